#pragma once

#include "utils/markdown.h"

#include <QString>

namespace testsupport {

// The parsed Markdown tree as HTML, with task boxes as ballot boxes: a readable form of the tree
// for tests, and what Qt's HTML import turns into the page the document builder must match.
QString markdownHtml(
    const QString &source, Markdown::Underline underline = Markdown::Underline::On);

} // namespace testsupport
