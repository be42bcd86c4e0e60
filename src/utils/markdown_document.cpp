/*
 * Writes a parsed Markdown tree into a QTextDocument through a cursor, block by block, without
 * going through HTML for the document itself. The formats come from a small HTML sample that Qt
 * imports once per builder. start() or startWithHead() sets the tree and clears the document, and
 * repeated calls of append() then add top-level blocks in slices. Between blocks the cursor and
 * the flags beside it say whether the current block is still empty and whether white space
 * collapses, while a Context handed down the recursion carries quotes, lists and the bullet still
 * to be placed.
 */
#include "utils/markdown_document.h"

#include <QElapsedTimer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <array>
#include <cstring>

namespace {

// The formats of each element, as Qt's HTML import gives them under the document's style sheet.
struct Looks
{
    QTextBlockFormat paragraph;
    QTextCharFormat text;
    std::array<QTextBlockFormat, 6> heading;
    std::array<QTextCharFormat, 6> headingText;
    QTextBlockFormat codeBlock;
    QTextCharFormat codeBlockText;
    QTextCharFormat code;
    QTextCharFormat link;
    QTextBlockFormat rule;
    QTextBlockFormat quote; // the margins of one level of quoting
    QTextBlockFormat item;
    QTextListFormat bullets;
    QTextListFormat numbers;
    QTextTableFormat table;
    QTextTableCellFormat headerCell;
    QTextBlockFormat headerCellBlock;
    QTextCharFormat headerCellText;
    QTextTableCellFormat cell;
    QTextBlockFormat cellBlock;
    QTextCharFormat cellText;
};

// One sample of each element; the blocks come out in this order.
constexpr const char *kSample
    = "<p>p</p><h1>1</h1><h2>2</h2><h3>3</h3><h4>4</h4><h5>5</h5><h6>6</h6>"
      "<pre><code>c</code></pre><p><code>i</code><a href=\"x\">a</a></p><hr />"
      "<blockquote><p>q</p></blockquote><ul><li>u</li></ul><ol><li>o</li></ol>"
      "<table><thead><tr><th>h</th></tr></thead><tbody><tr><td>d</td></tr></tbody></table>";

// Counts fragments, the runs of text in one format. A block with no fragment at `index` gives its
// own character format instead, so the caller gets a usable format either way.
QTextCharFormat firstFragmentFormat(const QTextBlock &block, int index = 0)
{
    int at = 0;
    for (auto it = block.begin(); !it.atEnd(); ++it, ++at) {
        if (at == index)
            return it.fragment().charFormat();
    }
    return block.charFormat();
}

// A format of the sample may name an object of the sample document (the list a block belongs
// to, the table a cell is in); in another document that index means nothing, or something else.
template<typename... Formats>
void forgetObjects(Formats &...formats)
{
    (formats.setObjectIndex(-1), ...);
}

// Each format kept in Looks has to be listed here; a field added there and forgotten here would
// carry an object index of the sample into the real document.
void forgetSample(Looks &looks)
{
    forgetObjects(looks.paragraph, looks.text, looks.codeBlock, looks.codeBlockText, looks.code,
        looks.link, looks.rule, looks.quote, looks.item, looks.bullets, looks.numbers, looks.table,
        looks.headerCell, looks.headerCellBlock, looks.headerCellText, looks.cell, looks.cellBlock,
        looks.cellText);
    for (int level = 0; level < 6; ++level)
        forgetObjects(looks.heading[level], looks.headingText[level]);
}

Looks sampleLooks(const QTextDocument &document)
{
    // The style sheet and the font have to be in place before setHtml(), because the import works
    // them into the formats while it reads the HTML.
    QTextDocument sample;
    sample.setDefaultStyleSheet(document.defaultStyleSheet());
    sample.setDefaultFont(document.defaultFont());
    sample.setHtml(QString::fromLatin1(kSample));

    Looks looks;
    QTextBlock block = sample.begin();
    // Hands out the sample's blocks one after the other. The reads below depend on the order of
    // kSample, so an element added to or moved in one has to be added or moved in the other.
    auto next = [&block] {
        const QTextBlock current = block;
        block = block.next();
        return current;
    };
    QTextBlock b = next();
    looks.paragraph = b.blockFormat();
    looks.text = firstFragmentFormat(b);
    for (int level = 0; level < 6; ++level) {
        b = next();
        looks.heading[level] = b.blockFormat();
        looks.headingText[level] = firstFragmentFormat(b);
    }
    b = next();
    looks.codeBlock = b.blockFormat();
    looks.codeBlockText = firstFragmentFormat(b);
    b = next();
    // The sample's second paragraph holds two fragments: the code span at index 0 and the link at
    // index 1.
    looks.code = firstFragmentFormat(b, 0);
    looks.link = firstFragmentFormat(b, 1);
    // Drops the sample's own target; appendInline() sets the real one after merging this format.
    looks.link.clearProperty(QTextFormat::AnchorHref);
    looks.rule = next().blockFormat();
    looks.quote = next().blockFormat();
    b = next();
    looks.item = b.blockFormat();
    if (b.textList())
        looks.bullets = b.textList()->format();
    b = next();
    if (b.textList())
        looks.numbers = b.textList()->format();

    // The table is found as a child frame of the root, not by counting blocks. At least two rows
    // are needed, since row 0 gives the header's looks and row 1 those of an ordinary cell.
    for (QTextFrame *frame : sample.rootFrame()->childFrames()) {
        auto *table = qobject_cast<QTextTable *>(frame);
        if (!table || table->rows() < 2)
            continue;
        looks.table = table->format();
        const QTextTableCell header = table->cellAt(0, 0);
        looks.headerCell = header.format().toTableCellFormat();
        looks.headerCellBlock = header.firstCursorPosition().block().blockFormat();
        looks.headerCellText = firstFragmentFormat(header.firstCursorPosition().block());
        const QTextTableCell cell = table->cellAt(1, 0);
        looks.cell = cell.format().toTableCellFormat();
        looks.cellBlock = cell.firstCursorPosition().block().blockFormat();
        looks.cellText = firstFragmentFormat(cell.firstCursorPosition().block());
        break;
    }
    forgetSample(looks);
    return looks;
}

QString literal(cmark_node *node)
{
    const char *text = cmark_node_get_literal(node);
    return text ? QString::fromUtf8(text) : QString();
}

// Tables, strikethrough and task items come from cmark's extensions, whose node types are assigned
// at run time and cannot be case labels; they are told apart by this name.
QString typeName(cmark_node *node)
{
    const char *name = cmark_node_get_type_string(node);
    return name ? QString::fromLatin1(name) : QString();
}

// The non-breaking space is not among these, so appendText() keeps it and does not fold it into
// its neighbours.
bool isHtmlSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')
        || c == QLatin1Char('\r') || c == QLatin1Char('\f');
}

// A column without an alignment gives an empty value, which appendTable() takes as a sign to leave
// the cell's own format alone.
Qt::Alignment cellAlignment(uint8_t alignment)
{
    switch (alignment) {
    case 'c':
        return Qt::AlignHCenter;
    case 'r':
        return Qt::AlignRight;
    case 'l':
        return Qt::AlignLeft;
    default:
        return {};
    }
}

} // namespace

namespace Markdown {

// The position just after the first blank line at or beyond `chars`, or -1 when the text is too
// short to be worth cutting or has no such line. With `chars` 1000, a text of 3999 gives -1, while
// one of 5000 whose next "\n\n" stands at 1200 gives 1202.
qsizetype firstScreenCut(const QString &source, qsizetype chars)
{
    if (source.size() < 4 * chars)
        return -1;
    const qsizetype blank = source.indexOf(QLatin1String("\n\n"), chars);
    return blank < 0 ? -1 : blank + 2;
}

// Where a block stands: how deep in quotes and lists, and the list item waiting for its first
// block (that block carries the bullet; the item's later blocks are indented under it).
struct Context
{
    int quotes = 0;
    int lists = 0;
    // This and `list` point at locals of the appendList() call that set them, so a Context must
    // not outlive that call. startBlock() sets this one to null once the item has its bullet.
    QTextListFormat *itemList = nullptr; // the list of the waiting item
    QTextList **list = nullptr; // where that list is kept once made
    bool inCell = false;
    QTextBlockFormat cellBlock;
};

struct DocumentBuilder::Impl
{
    // The looks are taken once, here. A style sheet or default font given to the document later
    // does not reach this builder. The document is also cleared at once, before there is a tree.
    explicit Impl(QTextDocument *document)
        : document(document)
        , looks(sampleLooks(*document))
    {
        restart();
    }

    // Shared ownership keeps the nodes alive that `next` points into between two calls of
    // append().
    std::shared_ptr<Tree> tree;
    QTextDocument *document;
    Looks looks;
    QTextCursor cursor;
    cmark_node *next = nullptr; // the next top-level block to append
    int built = 0; // top-level blocks appended
    int limit = -1; // of top-level blocks to append from this tree; -1: all
    bool reuseBlock = true; // the block under the cursor is empty and takes the next block
    bool afterTable = false; // the block under the cursor is the one after a table
    bool spaceBefore = true; // white space here collapses into what came before

    void restart();
    void appendBlock(cmark_node *node, Context &context);
    void startBlock(QTextBlockFormat format, const QTextCharFormat &text, Context &context);
    void appendChildren(cmark_node *node, Context &context);
    void appendList(cmark_node *node, Context &context);
    void appendCodeBlock(cmark_node *node, Context &context);
    void appendTable(cmark_node *node, Context &context);
    void appendInlines(cmark_node *node, const QTextCharFormat &format);
    void appendInline(cmark_node *node, const QTextCharFormat &format);
    void appendText(const QString &text, const QTextCharFormat &format);
    QTextBlockFormat placed(QTextBlockFormat format, const Context &context) const;
};

// Needs `tree` to be set already, since `next` is taken from it; without a tree there is nothing
// to append. `limit` is left to the callers, and `spaceBefore` is set by startBlock() before text
// is added.
void DocumentBuilder::Impl::restart()
{
    document->clear();
    cursor = QTextCursor(document);
    next = tree ? cmark_node_first_child(tree->root()) : nullptr;
    built = 0;
    reuseBlock = true;
    afterTable = false;
}

DocumentBuilder::DocumentBuilder(QTextDocument *document)
    : d(std::make_unique<Impl>(document))
{ }

DocumentBuilder::~DocumentBuilder() = default;

// Assigning the tree may free the old one and leave `next` pointing into it, so restart() has to
// follow before anything else uses `next`.
void DocumentBuilder::start(std::shared_ptr<Tree> whole)
{
    d->tree = std::move(whole);
    d->limit = -1;
    d->restart();
}

// Returns how many blocks will be appended from this head: 5 top-level blocks give 4, and 1 or 0
// give 0, in which case append() adds nothing and returns false.
int DocumentBuilder::startWithHead(std::shared_ptr<Tree> head)
{
    d->tree = std::move(head);
    int blocks = 0;
    for (cmark_node *node = cmark_node_first_child(d->tree->root()); node;
         node = cmark_node_next(node))
        ++blocks;
    d->limit = std::max(0, blocks - 1); // the last block may go on past the cut
    d->restart();
    return d->limit;
}

// Stops once at least `blocks` blocks were added in this call and the time is up as well.
// append(10, 5) goes on past the fifth block while 10 ms have not gone by, and stops there if they
// have. The clock is read between top-level blocks, so one long block can overrun it. Returns
// whether blocks remain within the limit.
bool DocumentBuilder::append(int milliseconds, int blocks)
{
    QElapsedTimer clock;
    clock.start();
    const int until = d->built + blocks;
    // One edit block around the slice lets the document handle its insertions as a single change,
    // not one by one.
    d->cursor.beginEditBlock();
    // `built` starts at 0 and only grows, so a limit of -1 is never met and the whole tree is
    // appended.
    while (d->next && d->built != d->limit) {
        Context context;
        d->appendBlock(d->next, context);
        d->next = cmark_node_next(d->next);
        ++d->built;
        if (d->built >= until && clock.elapsed() >= milliseconds)
            break;
    }
    d->cursor.endEditBlock();
    return d->next && d->built != d->limit;
}

// The block's own format with the margins of the quotes around it.
QTextBlockFormat DocumentBuilder::Impl::placed(
    QTextBlockFormat format, const Context &context) const
{
    // Margins add up per level: with a quote margin of 40, a block two quotes deep moves in by 80
    // on top of its own margin.
    if (context.quotes > 0) {
        format.setLeftMargin(format.leftMargin() + context.quotes * looks.quote.leftMargin());
        format.setRightMargin(format.rightMargin() + context.quotes * looks.quote.rightMargin());
        format.setProperty(QTextFormat::BlockQuoteLevel, context.quotes);
    }
    // The block that carries the bullet gets its indent from the list's format. The item's later
    // blocks belong to no list and are indented here to stand under it, so this must run while
    // `itemList` still tells the two apart.
    if (context.lists > 0 && !context.itemList)
        format.setIndent(format.indent() + context.lists);
    return format;
}

void DocumentBuilder::Impl::startBlock(
    QTextBlockFormat format, const QTextCharFormat &text, Context &context)
{
    if (context.inCell) {
        const Qt::Alignment alignment = context.cellBlock.alignment();
        format = context.cellBlock;
        if (alignment)
            format.setAlignment(alignment);
    }
    format = placed(format, context);
    // The cursor may already stand in an empty block: at the start of the document, in a new table
    // cell or after a table. Filling that one avoids a stray blank line; in other cases a new
    // block is inserted.
    if (reuseBlock) {
        cursor.setBlockFormat(format);
        cursor.setBlockCharFormat(text);
        reuseBlock = false;
    } else {
        cursor.insertBlock(format, text);
    }
    spaceBefore = true;
    // The item's first block joins the list. The first item creates it and stores it through
    // `context.list`, and the items after it add to that same list, which keeps them numbered
    // together. Clearing `itemList` makes the item's next blocks indented ones without a bullet.
    if (context.itemList) {
        if (*context.list)
            (*context.list)->add(cursor.block());
        else
            *context.list = cursor.createList(*context.itemList);
        context.itemList = nullptr;
    }
}

// The children share one context by reference, so once the first of them has used up the waiting
// bullet, the next ones see that it is gone.
void DocumentBuilder::Impl::appendChildren(cmark_node *node, Context &context)
{
    for (cmark_node *child = cmark_node_first_child(node); child; child = cmark_node_next(child))
        appendBlock(child, context);
}

void DocumentBuilder::Impl::appendBlock(cmark_node *node, Context &context)
{
    const cmark_node_type type = cmark_node_get_type(node);
    const bool isTable = typeName(node) == QLatin1String("table");
    // The empty block after a table takes a paragraph or another table; anything else starts
    // below it, as in the HTML import.
    if (afterTable && !(type == CMARK_NODE_PARAGRAPH && !context.itemList) && !isTable)
        reuseBlock = false;
    // The flag concerns just the block that directly follows a table; appendTable() sets it again
    // when this block is a table too.
    afterTable = false;
    switch (type) {
    case CMARK_NODE_PARAGRAPH:
        startBlock(context.itemList ? looks.item : looks.paragraph, looks.text, context);
        appendInlines(node, looks.text);
        return;
    case CMARK_NODE_HEADING: {
        const int level = std::clamp(cmark_node_get_heading_level(node), 1, 6) - 1;
        startBlock(looks.heading[level], looks.headingText[level], context);
        appendInlines(node, looks.headingText[level]);
        return;
    }
    case CMARK_NODE_CODE_BLOCK:
    case CMARK_NODE_HTML_BLOCK:
        appendCodeBlock(node, context);
        return;
    case CMARK_NODE_THEMATIC_BREAK:
        startBlock(looks.rule, looks.text, context);
        return;
    case CMARK_NODE_BLOCK_QUOTE: {
        Context inner = context;
        ++inner.quotes;
        appendChildren(node, inner);
        // The quote worked on a copy. If its first block took the item's bullet, that has to be
        // passed back, or the block after the quote would get a second one.
        context.itemList = inner.itemList;
        return;
    }
    case CMARK_NODE_LIST:
        appendList(node, context);
        return;
    default:
        break;
    }
    if (isTable) {
        appendTable(node, context);
        return;
    }
    appendChildren(node, context); // anything else shows what it holds
}

void DocumentBuilder::Impl::appendList(cmark_node *node, Context &context)
{
    const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
    QTextListFormat format = ordered ? looks.numbers : looks.bullets;
    // The outermost list, at `lists` 0, has indent 1. Bullets change with depth as well: disc at
    // 0, circle at 1, and square from 2 on.
    format.setIndent(context.lists + 1);
    if (!ordered) {
        static constexpr QTextListFormat::Style styles[] = { QTextListFormat::ListDisc,
            QTextListFormat::ListCircle, QTextListFormat::ListSquare };
        format.setStyle(styles[std::min(context.lists, 2)]);
    }
    // Stays null until startBlock() makes the list for the first item; being outside the loop, it
    // is shared by the items that follow.
    QTextList *list = nullptr;
    for (cmark_node *item = cmark_node_first_child(node); item; item = cmark_node_next(item)) {
        Context inner = context;
        ++inner.lists;
        inner.itemList = &format;
        inner.list = &list;
        const bool task = typeName(item) == QLatin1String("tasklist");
        cmark_node *first = cmark_node_first_child(item);
        if (task || !first) {
            // The ballot box (or an empty item) stands in a block of its own making.
            startBlock(looks.item, looks.text, inner);
            if (task) {
                const bool checked = cmark_gfm_extensions_get_tasklist_item_checked(item);
                appendText(
                    checked ? QStringLiteral("\u2611 ") : QStringLiteral("\u2610 "), looks.text);
            }
            // In a tight list the paragraph runs on in the line of its ballot box. In a loose one
            // it is left to the loop below and gets a block of its own, indented because the box
            // has already used the bullet.
            if (first && cmark_node_get_type(first) == CMARK_NODE_PARAGRAPH
                && cmark_node_get_list_tight(node)) {
                appendInlines(first, looks.text);
                first = cmark_node_next(first);
            }
        }
        for (cmark_node *child = first; child; child = cmark_node_next(child))
            appendBlock(child, inner);
    }
}

// Gives every line of code its own block. The newline that ends the literal is cut first, so
// "a\n\nb\n" becomes three blocks and not four, and an empty literal still shows one empty block.
// The lines bypass appendText(), which would collapse their spaces.
void DocumentBuilder::Impl::appendCodeBlock(cmark_node *node, Context &context)
{
    QString text = literal(node);
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        startBlock(looks.codeBlock, looks.codeBlockText, context);
        if (!line.isEmpty())
            cursor.insertText(line, looks.codeBlockText);
    }
}

void DocumentBuilder::Impl::appendTable(cmark_node *node, Context &context)
{
    // insertTable() needs the size up front, so the rows are counted in a pass of their own.
    int rows = 0;
    for (cmark_node *row = cmark_node_first_child(node); row; row = cmark_node_next(row))
        ++rows;
    const int columns = cmark_gfm_extensions_get_table_columns(node);
    if (rows == 0 || columns == 0)
        return;
    const uint8_t *alignments = cmark_gfm_extensions_get_table_alignments(node);

    // The table stands in the empty block under the cursor, or right after the block before it.
    if (!reuseBlock)
        cursor.movePosition(QTextCursor::EndOfBlock);
    QTextTableFormat format = looks.table;
    // The header count is found while the rows are filled, so the table starts with 0 and takes
    // the finished format at the end.
    format.setHeaderRowCount(0);
    QTextTable *table = cursor.insertTable(rows, columns, format);
    int r = 0;
    for (cmark_node *row = cmark_node_first_child(node); row; row = cmark_node_next(row), ++r) {
        const bool header = cmark_gfm_extensions_get_table_row_is_header(row);
        if (header && r == 0)
            format.setHeaderRowCount(1);
        int c = 0;
        for (cmark_node *content = cmark_node_first_child(row); content && c < columns;
             content = cmark_node_next(content), ++c) {
            QTextTableCell cell = table->cellAt(r, c);
            cell.setFormat(header ? looks.headerCell : looks.cell);
            Context inCell = context;
            inCell.inCell = true;
            inCell.cellBlock = header ? looks.headerCellBlock : looks.cellBlock;
            if (const Qt::Alignment alignment
                = alignments ? cellAlignment(alignments[c]) : Qt::Alignment())
                inCell.cellBlock.setAlignment(alignment);
            cursor = cell.firstCursorPosition();
            // A new cell already holds an empty block. Without this startBlock() would insert
            // another, and the cell would begin with a blank line.
            reuseBlock = true;
            const QTextCharFormat &text = header ? looks.headerCellText : looks.cellText;
            startBlock(inCell.cellBlock, text, inCell);
            appendInlines(content, text);
        }
        // Goes on from where the loop above stopped, so that a row with fewer cells than columns
        // is styled to its end.
        for (; c < columns; ++c)
            table->cellAt(r, c).setFormat(header ? looks.headerCell : looks.cell);
    }
    table->setFormat(format);
    // Leaves the last cell for the end of the document, where Qt keeps a block after the table;
    // building goes on from there.
    cursor.movePosition(QTextCursor::End);
    reuseBlock = true; // the empty block after the table
    afterTable = true;
}

// The two underline marks stand among the same siblings as the text between them, so a local flag
// is enough. The marks themselves insert nothing.
void DocumentBuilder::Impl::appendInlines(cmark_node *node, const QTextCharFormat &format)
{
    QTextCharFormat underlined = format;
    underlined.setFontUnderline(true);
    bool underline = false;
    for (cmark_node *child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
        switch (Tree::mark(child)) {
        case Tree::Mark::UnderlineStart:
            underline = true;
            break;
        case Tree::Mark::UnderlineEnd:
            underline = false;
            break;
        case Tree::Mark::None:
            appendInline(child, underline ? underlined : format);
            break;
        }
    }
}

// Formats pile up on the way down: each level changes a copy and passes it to its children, so
// emphasis inside strong text comes out bold and italic.
void DocumentBuilder::Impl::appendInline(cmark_node *node, const QTextCharFormat &format)
{
    QTextCharFormat inner = format;
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_TEXT:
        appendText(literal(node), format);
        return;
    case CMARK_NODE_SOFTBREAK:
        appendText(QStringLiteral(" "), format);
        return;
    case CMARK_NODE_LINEBREAK:
        // A line separator breaks the line within the block, where a new block would bring its own
        // margins and leave the list item. White space at the start of the new line is then
        // dropped.
        cursor.insertText(QString(QChar::LineSeparator), format);
        spaceBefore = true;
        return;
    case CMARK_NODE_CODE:
        inner.merge(looks.code);
        appendText(literal(node), inner);
        return;
    case CMARK_NODE_EMPH:
        inner.setFontItalic(true);
        break;
    case CMARK_NODE_STRONG:
        inner.setFontWeight(QFont::Bold);
        break;
    case CMARK_NODE_LINK: {
        inner.merge(looks.link);
        inner.setAnchor(true);
        inner.setAnchorHref(QString::fromUtf8(cmark_node_get_url(node)));
        if (const char *title = cmark_node_get_title(node); title && *title)
            inner.setToolTip(QString::fromUtf8(title));
        break;
    }
    case CMARK_NODE_IMAGE: {
        QTextImageFormat image;
        // Starting from the surrounding format keeps what encloses the image, such as a link's
        // target. The image's children, its alternative text, are not shown.
        image.merge(format);
        image.setName(QString::fromUtf8(cmark_node_get_url(node)));
        if (const char *title = cmark_node_get_title(node); title && *title)
            image.setToolTip(QString::fromUtf8(title));
        cursor.insertImage(image);
        spaceBefore = false;
        return;
    }
    default:
        // An inline of any other kind adds no format of its own but still shows its children.
        if (typeName(node) == QLatin1String("strikethrough"))
            inner.setFontStrikeOut(true);
        break;
    }
    appendInlines(node, inner);
}

// Text as HTML shows it: every run of white space one space, none at the start of a block.
void DocumentBuilder::Impl::appendText(const QString &text, const QTextCharFormat &format)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        if (isHtmlSpace(c)) {
            // `spaceBefore` outlives the call, so a run of white space collapses across nodes too:
            // "a " followed by emphasised " b" shows a single space. The first space of a run is
            // kept in the format of the node it stands in.
            if (!spaceBefore)
                shown += QLatin1Char(' ');
            spaceBefore = true;
            continue;
        }
        shown += c;
        spaceBefore = false;
    }
    if (!shown.isEmpty())
        cursor.insertText(shown, format);
}

} // namespace Markdown
