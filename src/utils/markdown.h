#pragma once

#include <QString>

// Markdown to HTML for the document views, through cmark-gfm with the GitHub extensions (tables,
// strikethrough, autolinks, task lists, tag filter).
//
// Raw HTML in a document is never passed on as markup: an HTML block shows as a code block of
// its source and inline HTML as its literal text, so no tag can hide text or pull in a
// resource. The one exception is the underline syntax: "<u>text</u>" on one line (the shortest
// such span, tags in lower case) becomes an underlined span whose inside is plain text, not
// Markdown. Inside code spans and code blocks the tags stay literal.
namespace Markdown {

enum class Underline { On, Off };

QString toHtml(const QString &source, Underline underline = Underline::On);

} // namespace Markdown
