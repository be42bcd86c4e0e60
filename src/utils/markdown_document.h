#pragma once

#include "utils/markdown.h"

#include <QString>

#include <memory>

class QTextDocument;

namespace Markdown {

// Where a long document may be cut for its first screen: at a blank line after about `chars`
// characters; -1 when the document is short or has no such line.
qsizetype firstScreenCut(const QString &source, qsizetype chars);

// Builds a rich text document straight from the Markdown tree, a few top-level blocks at a time,
// so a long document shows its first screen at once and fills in from the event loop.
//
// The page looks as Qt's own import of the rendered HTML would: each element takes the formats
// that import gives one sample of it under the document's default style sheet and font. Text
// reads as in that import too: white space collapses outside code blocks, a soft break is a
// space, a hard break a line separator, and a task item starts with a ballot box.
//
// A long document may show its head (the text up to firstScreenCut) first: startWithHead() builds
// every top-level block of the head but the last, which may go on past the cut.
class DocumentBuilder
{
public:
    // Clears `document`; its default style sheet and font are the page's.
    explicit DocumentBuilder(QTextDocument *document);
    ~DocumentBuilder();
    DocumentBuilder(const DocumentBuilder &) = delete;
    DocumentBuilder &operator=(const DocumentBuilder &) = delete;

    // Each start clears the document.
    void start(std::shared_ptr<Tree> whole);
    // Answers the number of blocks it will build.
    int startWithHead(std::shared_ptr<Tree> head);
    // Appends whole top-level blocks for about `milliseconds`, and at least `blocks` of them;
    // answers whether any are left to append now.
    bool append(int milliseconds, int blocks = 1);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace Markdown
