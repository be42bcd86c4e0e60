#include "utils/markdown.h"

#include <QList>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstring>
#include <vector>

// The underline syntax is applied before cmark sees the text: each "<u>…</u>" span is replaced by
// a token of private-use characters that Markdown leaves alone (absent from the document, so a
// token can never be confused with its text). After parsing, a token in ordinary text becomes the
// underlined span, and a token that landed where text is shown verbatim (code, raw HTML, link
// targets) is put back as it was written.

namespace {

struct Spans
{
    QChar open; // starts a token; absent from the source
    QChar close; // ends it
    QByteArray openUtf8;
    QStringList insides; // token n stands for "<u>" + insides[n] + "</u>"

    QString token(qsizetype index) const { return open + QString::number(index) + close; }
    // Whether cmark's text holds a token; cheaper than decoding each text of the tree.
    bool inside(const char *utf8) const
    {
        return !insides.isEmpty() && utf8 && std::strstr(utf8, openUtf8.constData());
    }
};

// Whether the "<u>" at `at` is escaped: an odd run of backslashes stands before it.
bool escaped(const QString &text, qsizetype at)
{
    qsizetype backslashes = 0;
    while (at - backslashes > 0 && text[at - backslashes - 1] == QLatin1Char('\\'))
        ++backslashes;
    return backslashes % 2 == 1;
}

// The next place of `needle` from a position on; searched again only once a scan that moves
// forward has passed it, so that a scan over many positions stays linear.
struct NextMatch
{
    QString needle;
    qsizetype at = -2; // not searched yet; -1: none further on

    qsizetype from(const QString &text, qsizetype pos)
    {
        if (at != -1 && at < pos)
            at = text.indexOf(needle, pos);
        return at;
    }
};

QString tokeniseUnderlines(const QString &source, Spans &spans)
{
    ushort code = 0xE000;
    while (code < 0xF8FE
        && (source.contains(QChar(code)) || source.contains(QChar(ushort(code + 1)))))
        code += 2;
    spans.open = QChar(code);
    spans.close = QChar(ushort(code + 1));
    spans.openUtf8 = QString(spans.open).toUtf8();

    // Case-sensitive, the shortest span, never across a line break. An opening tag after an odd
    // run of backslashes is an escaped "<", not a tag; an even run is kept as it stands.
    static const QLatin1String openTag("<u>");
    static const QLatin1String closeTag("</u>");
    NextMatch close { closeTag }, lineFeed { QStringLiteral("\n") },
        carriageReturn { QStringLiteral("\r") };
    QString out;
    qsizetype from = 0; // copied up to here
    for (qsizetype at = source.indexOf(openTag); at >= 0; at = source.indexOf(openTag, at + 1)) {
        if (at < from || escaped(source, at))
            continue;
        const qsizetype inside = at + openTag.size();
        const qsizetype end = close.from(source, inside);
        if (end < 0)
            break;
        const qsizetype lf = lineFeed.from(source, inside);
        const qsizetype cr = carriageReturn.from(source, inside);
        if ((lf >= 0 && lf < end) || (cr >= 0 && cr < end))
            continue;
        if (out.isEmpty())
            out.reserve(source.size());
        out += QStringView(source).mid(from, at - from);
        out += spans.token(spans.insides.size());
        spans.insides.append(source.mid(inside, end - inside));
        from = end + closeTag.size();
    }
    if (from == 0)
        return source;
    out += QStringView(source).mid(from);
    return out;
}

// A piece of text between tokens, or the inside of one token.
struct Piece
{
    QString text;
    bool underlined = false;
};

QList<Piece> splitAtTokens(const QString &text, const Spans &spans)
{
    QList<Piece> pieces;
    qsizetype from = 0;
    while (true) {
        const qsizetype open = text.indexOf(spans.open, from);
        const qsizetype close = open < 0 ? -1 : text.indexOf(spans.close, open);
        bool ok = false;
        const qsizetype index
            = close < 0 ? -1 : QStringView(text).mid(open + 1, close - open - 1).toLongLong(&ok);
        if (!ok || index < 0 || index >= spans.insides.size()) {
            pieces.append({ text.mid(from), false });
            return pieces;
        }
        if (open > from)
            pieces.append({ text.mid(from, open - from), false });
        pieces.append({ spans.insides[index], true });
        from = close + 1;
    }
}

QString restoreTokens(const QString &text, const Spans &spans)
{
    if (spans.insides.isEmpty() || !text.contains(spans.open))
        return text;
    QString out;
    for (const Piece &piece : splitAtTokens(text, spans))
        out += piece.underlined ? QStringLiteral("<u>") + piece.text + QStringLiteral("</u>")
                                : piece.text;
    return out;
}

QString literal(cmark_node *node)
{
    const char *text = cmark_node_get_literal(node);
    return text ? QString::fromUtf8(text) : QString();
}

cmark_node *newNode(cmark_node_type type, const QString &text)
{
    cmark_node *node = cmark_node_new(type);
    cmark_node_set_literal(node, text.toUtf8().constData());
    return node;
}

void replaceNode(cmark_node *old, cmark_node *replacement)
{
    cmark_node_insert_before(old, replacement);
    cmark_node_free(old); // unlinks it first
}

constexpr const char *kUnderlineOpen = "<u>";
constexpr const char *kUnderlineClose = "</u>";

// Ordinary text: tokens become underlined spans, their inside a text node between the two tags
// as raw HTML nodes. (Only nodes that every container of text takes: a table cell, for one, takes
// no custom node.)
void underlineText(cmark_node *node, const Spans &spans)
{
    if (!spans.inside(cmark_node_get_literal(node)))
        return;
    const QString text = literal(node);
    for (const Piece &piece : splitAtTokens(text, spans)) {
        if (piece.underlined) {
            cmark_node_insert_before(node, newNode(CMARK_NODE_HTML_INLINE, QString::fromLatin1(kUnderlineOpen)));
            cmark_node_insert_before(node, newNode(CMARK_NODE_TEXT, piece.text));
            cmark_node_insert_before(node, newNode(CMARK_NODE_HTML_INLINE, QString::fromLatin1(kUnderlineClose)));
        } else if (!piece.text.isEmpty()) {
            cmark_node_insert_before(node, newNode(CMARK_NODE_TEXT, piece.text));
        }
    }
    cmark_node_free(node);
}

void restoreAttribute(cmark_node *node, const char *(*get)(cmark_node *),
    int (*set)(cmark_node *, const char *), const Spans &spans)
{
    const char *value = get(node);
    if (spans.inside(value))
        set(node, restoreTokens(QString::fromUtf8(value), spans).toUtf8().constData());
}

// Rewrites the tree: raw HTML becomes visible source text, tokens become underlines in text and
// their own source elsewhere.
void rewrite(cmark_node *root, const Spans &spans)
{
    std::vector<cmark_node *> nodes;
    cmark_iter *iter = cmark_iter_new(root);
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        if (event == CMARK_EVENT_ENTER)
            nodes.push_back(cmark_iter_get_node(iter));
    }
    cmark_iter_free(iter);

    for (cmark_node *node : nodes) {
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT:
            underlineText(node, spans);
            break;
        case CMARK_NODE_CODE:
        case CMARK_NODE_CODE_BLOCK:
            if (spans.inside(cmark_node_get_literal(node)))
                cmark_node_set_literal(node, restoreTokens(literal(node), spans).toUtf8().constData());
            break;
        case CMARK_NODE_HTML_INLINE:
            replaceNode(node, newNode(CMARK_NODE_TEXT, restoreTokens(literal(node), spans)));
            break;
        case CMARK_NODE_HTML_BLOCK:
            replaceNode(node, newNode(CMARK_NODE_CODE_BLOCK, restoreTokens(literal(node), spans)));
            break;
        case CMARK_NODE_LINK:
        case CMARK_NODE_IMAGE:
            restoreAttribute(node, cmark_node_get_url, cmark_node_set_url, spans);
            restoreAttribute(node, cmark_node_get_title, cmark_node_set_title, spans);
            break;
        default:
            break;
        }
    }
}

} // namespace

namespace Markdown {

Tree::Tree(const QString &source, Underline underline)
{
    cmark_gfm_core_extensions_ensure_registered();
    Spans spans;
    const QString text
        = underline == Underline::On ? tokeniseUnderlines(source, spans) : source;

    // Raw HTML is rewritten into text after parsing, so the only raw markup left is our own
    // underline span; that is why an HTML renderer of the tree may pass raw HTML through.
    m_parser = cmark_parser_new(CMARK_OPT_UNSAFE);
    for (const char *name : { "table", "strikethrough", "autolink", "tagfilter", "tasklist" }) {
        if (cmark_syntax_extension *extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(m_parser, extension);
    }
    const QByteArray utf8 = text.toUtf8();
    cmark_parser_feed(m_parser, utf8.constData(), size_t(utf8.size()));
    m_root = cmark_parser_finish(m_parser);
    rewrite(m_root, spans);
}

Tree::~Tree()
{
    cmark_node_free(m_root);
    cmark_parser_free(m_parser);
}

_cmark_llist *Tree::extensions() const
{
    return cmark_parser_get_syntax_extensions(m_parser);
}

Tree::Mark Tree::mark(cmark_node *node)
{
    if (cmark_node_get_type(node) != CMARK_NODE_HTML_INLINE)
        return Mark::None;
    const char *text = cmark_node_get_literal(node);
    if (qstrcmp(text, kUnderlineOpen) == 0)
        return Mark::UnderlineStart;
    return qstrcmp(text, kUnderlineClose) == 0 ? Mark::UnderlineEnd : Mark::None;
}

} // namespace Markdown
