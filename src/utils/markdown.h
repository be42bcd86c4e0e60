#pragma once

#include <QString>

struct cmark_node;
struct cmark_parser;
struct _cmark_llist;

// Markdown for the document views, through cmark-gfm with the GitHub extensions (tables,
// strikethrough, autolinks, task lists, tag filter).
//
// Raw HTML in a document is never passed on as markup: an HTML block becomes a code block of its
// source and inline HTML its literal text, so no tag can hide text or pull in a resource. The one
// exception is the underline syntax: "<u>text</u>" on one line (the shortest such span, tags in
// lower case) becomes an underlined span whose inside is plain text, not Markdown. Inside code
// spans and code blocks the tags stay literal.
namespace Markdown {

enum class Underline { On, Off };

// A parsed document. An underlined span is a text node between two raw HTML nodes, "<u>" and
// "</u>"; no other raw HTML node is left in the tree.
class Tree
{
public:
    Tree(const QString &source, Underline underline);
    ~Tree();
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;

    cmark_node *root() const { return m_root; }
    // The syntax extensions the parser used, for cmark's renderers.
    _cmark_llist *extensions() const;

    enum class Mark { None, UnderlineStart, UnderlineEnd };
    static Mark mark(cmark_node *node);

private:
    cmark_parser *m_parser = nullptr;
    cmark_node *m_root = nullptr;
};

} // namespace Markdown
