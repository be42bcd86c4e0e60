#include "utils/markdown.h"

#include <QList>
#include <QRegularExpression>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstdlib>
#include <memory>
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
    QStringList insides; // token n stands for "<u>" + insides[n] + "</u>"

    QString token(qsizetype index) const { return open + QString::number(index) + close; }
};

QString tokeniseUnderlines(const QString &source, Spans &spans)
{
    ushort code = 0xE000;
    while (code < 0xF8FE
        && (source.contains(QChar(code)) || source.contains(QChar(ushort(code + 1)))))
        code += 2;
    spans.open = QChar(code);
    spans.close = QChar(ushort(code + 1));

    // Case-sensitive, the shortest span, never across a line break. An opening tag after an odd
    // run of backslashes is an escaped "<", not a tag; an even run is kept as it stands. One
    // pass over the text (each separate match() call would check the whole text again).
    static const QRegularExpression pattern(
        QStringLiteral("(?<!\\\\)((?:\\\\\\\\)*)<u>([^\\n\\r]*?)</u>"));
    QString out;
    out.reserve(source.size());
    qsizetype from = 0; // copied up to here
    for (auto it = pattern.globalMatch(source); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += QStringView(source).mid(from, match.capturedStart() - from);
        out += match.capturedView(1);
        out += spans.token(spans.insides.size());
        spans.insides.append(match.captured(2));
        from = match.capturedEnd();
    }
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

// Ordinary text: tokens become underlined spans (the only raw HTML in the output).
void underlineText(cmark_node *node, const Spans &spans)
{
    const QString text = literal(node);
    if (!text.contains(spans.open))
        return;
    for (const Piece &piece : splitAtTokens(text, spans)) {
        if (!piece.underlined) {
            cmark_node_insert_before(node, newNode(CMARK_NODE_TEXT, piece.text));
            continue;
        }
        const QString html
            = QStringLiteral("<u>") + piece.text.toHtmlEscaped() + QStringLiteral("</u>");
        cmark_node_insert_before(node, newNode(CMARK_NODE_HTML_INLINE, html));
    }
    cmark_node_free(node);
}

void restoreAttribute(cmark_node *node, const char *(*get)(cmark_node *),
    int (*set)(cmark_node *, const char *), const Spans &spans)
{
    const char *value = get(node);
    if (!value)
        return;
    const QString text = QString::fromUtf8(value);
    if (text.contains(spans.open))
        set(node, restoreTokens(text, spans).toUtf8().constData());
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

struct ParserDeleter
{
    void operator()(cmark_parser *parser) const { cmark_parser_free(parser); }
};
struct NodeDeleter
{
    void operator()(cmark_node *node) const { cmark_node_free(node); }
};

// Task list items render as disabled check boxes, which rich text cannot show: a ballot box
// stands for each.
QString showTaskBoxes(QString html)
{
    html.replace(QStringLiteral("<input type=\"checkbox\" checked=\"\" disabled=\"\" />"),
        QStringLiteral("\u2611"));
    html.replace(
        QStringLiteral("<input type=\"checkbox\" disabled=\"\" />"), QStringLiteral("\u2610"));
    return html;
}

} // namespace

namespace Markdown {

QString toHtml(const QString &source, Underline underline)
{
    cmark_gfm_core_extensions_ensure_registered();
    Spans spans;
    const QString text
        = underline == Underline::On ? tokeniseUnderlines(source, spans) : source;

    // Raw HTML is rewritten into text before rendering, so the only raw HTML left is our own
    // underline markup; that is why the renderer may pass raw HTML through.
    const int options = CMARK_OPT_UNSAFE;
    std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(options));
    for (const char *name : { "table", "strikethrough", "autolink", "tagfilter", "tasklist" }) {
        if (cmark_syntax_extension *extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
    const QByteArray utf8 = text.toUtf8();
    cmark_parser_feed(parser.get(), utf8.constData(), size_t(utf8.size()));
    std::unique_ptr<cmark_node, NodeDeleter> root(cmark_parser_finish(parser.get()));
    rewrite(root.get(), spans);

    char *html = cmark_render_html(
        root.get(), options, cmark_parser_get_syntax_extensions(parser.get()));
    const QString result = QString::fromUtf8(html);
    std::free(html);
    return showTaskBoxes(result);
}

} // namespace Markdown
