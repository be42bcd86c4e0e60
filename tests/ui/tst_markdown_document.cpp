// The document builder against Qt's own import of the rendered HTML, the page the viewer showed
// before: for every sample the same plain text, and per run of text the same bold, italic,
// underline, strike-out, code, heading level and link target. Built in small steps and at once
// the page is the same.

#include "markdown_html.h"
#include "utils/markdown_document.h"
#include "widgets/document_views.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <limits>

namespace {

struct Run
{
    QString text;
    QString format;
    bool operator==(const Run &) const = default;
};

QString formatKey(const QTextCharFormat &format, const QTextBlock &block)
{
    QStringList key;
    if (format.fontWeight() >= QFont::DemiBold)
        key << QStringLiteral("bold");
    if (format.fontItalic())
        key << QStringLiteral("italic");
    if (format.fontUnderline())
        key << QStringLiteral("underline");
    if (format.fontStrikeOut())
        key << QStringLiteral("strike");
    if (format.fontFixedPitch() || format.fontFamilies().toStringList().contains(u"monospace"_qs))
        key << QStringLiteral("code");
    if (const int level = block.blockFormat().headingLevel())
        key << QStringLiteral("h%1").arg(level);
    if (format.isAnchor() && !format.anchorHref().isEmpty())
        key << QStringLiteral("link=") + format.anchorHref();
    if (format.isImageFormat())
        key << QStringLiteral("image=") + format.toImageFormat().name();
    return key.join(u' ');
}

// The document's text in runs of one format; adjacent fragments of the same format are one run.
QList<Run> runs(const QTextDocument &document)
{
    QList<Run> out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QString key = formatKey(fragment.charFormat(), block);
            if (!out.isEmpty() && out.last().format == key)
                out.last().text += fragment.text();
            else
                out.append({ fragment.text(), key });
        }
    }
    return out;
}

QString describe(const QList<Run> &list)
{
    QStringList lines;
    for (const Run &run : list)
        lines << QStringLiteral("[%1] %2").arg(run.format, run.text);
    return lines.join(u'\n');
}

// The page as Qt imported the HTML, with two flaws of that import mended. A line break between
// blocks of the HTML, or at the end of a code block, is no part of the text, as a browser shows
// it; Qt took each for a space at the end of a block or for an empty block of its own. And Qt
// does not know "<del>": struck text showed as plain text.
QString pageHtml(const QString &markdown)
{
    static const QRegularExpression betweenBlocks(QStringLiteral(
        "\\n(?=</?(?:p|h[1-6]|ul|ol|li|pre|blockquote|table|thead|tbody|tr|th|td|hr)\\b)"));
    QString html = testsupport::markdownHtml(markdown);
    html.remove(betweenBlocks);
    html.replace(QStringLiteral("\n</code></pre>"), QStringLiteral("</code></pre>"));
    html.replace(QStringLiteral("<del>"), QStringLiteral("<s>"));
    html.replace(QStringLiteral("</del>"), QStringLiteral("</s>"));
    if (html.endsWith(u'\n'))
        html.chop(1);
    return html;
}

void prepare(QTextDocument &document)
{
    document.setDefaultStyleSheet(
        RichTextView::markdownStyleSheet(QColor(0x20, 0x20, 0x20), QColor(0x50, 0x50, 0x50)));
    document.setDocumentMargin(16);
}

// At once, or one top-level block a step.
enum class Steps { AtOnce, OneBlock };

void build(QTextDocument &document, const QString &markdown, Steps steps)
{
    Markdown::DocumentBuilder builder(&document);
    builder.start(std::make_shared<Markdown::Tree>(markdown, Markdown::Underline::On));
    while (builder.append(steps == Steps::AtOnce ? std::numeric_limits<int>::max() : 0)) { }
}

// A long document of every kind of block, as the benchmark's.
QString longDocument()
{
    QString text;
    for (int section = 1; section <= 30; ++section) {
        text += QStringLiteral(
            "# Avsnitt %1\n\nEtt stycke med **fet**, *kursiv* och "
            "<u>understruken</u> text, `kod` och en [länk](https://example.org/%1)."
            "\n\n| Namn | Värde |\n|---|---:|\n| rad | <u>not</u> |\n\n"
            "```cpp\nint main() { return %1; }\n```\n\n- punkt\n- [x] klar\n\n")
                    .arg(section);
    }
    return text;
}

} // namespace

class TestMarkdownDocument : public QObject
{
    Q_OBJECT

private slots:
    void sameAsTheHtmlPage_data();
    void sameAsTheHtmlPage();
    void stepsBuildTheSamePage();
};

void TestMarkdownDocument::sameAsTheHtmlPage_data()
{
    QTest::addColumn<QString>("markdown");

    // The underline syntax and raw HTML, as the Markdown tests have them.
    QTest::newRow("underline") << "a <u>word</u> b";
    QTest::newRow("underline keeps bold markers") << "<u>**bold**</u>";
    QTest::newRow("underline in capitals") << "<U>x</U>";
    QTest::newRow("underline across lines") << "a <u>one\ntwo</u> b";
    QTest::newRow("two underlines") << "<u>a</u> and <u>b</u>";
    QTest::newRow("empty underline") << "x<u></u>y";
    QTest::newRow("tag inside underline") << "<u><img src=x> & co</u>";
    QTest::newRow("underline in code span") << "`<u>x</u>`";
    QTest::newRow("underline in code block") << "```\n<u>x</u>\n```";
    QTest::newRow("underline in heading and bold") << "# T <u>u</u>\n\n**b <u>u</u>**";
    QTest::newRow("underline in table") << "| a |\n|---|\n| <u>x</u> |";
    QTest::newRow("escaped underline") << "\\<u>a</u> <u>b</u>";
    QTest::newRow("void inline tag") << "a <br> z";
    QTest::newRow("html block") << "<div>\nhidden?\n</div>";
    QTest::newRow("script") << "<script>alert(1)</script>";
    QTest::newRow("remote image tag") << "x <img src=\"http://example.invalid/a.png\"> y";

    // CommonMark and GitHub samples.
    QTest::newRow("headings")
        << "# One\n## Two\n### Three\n#### Four\n##### Five\n###### Six\n\nSetext\n===\n\nAnd\n---";
    QTest::newRow("emphasis nested") << "*a **b** c* and ***d*** and _e_ __f__";
    QTest::newRow("strike and autolink") << "~~gone~~ https://example.org and www.example.com";
    QTest::newRow("links") << "[a](http://x.org \"title\") [ref][r] <http://y.org>\n\n[r]: /z";
    QTest::newRow("images") << "![alt *text*](pic.png \"t\") and ![](../up.png)";
    QTest::newRow("breaks") << "hard  \nbreak\\\nagain\nsoft";
    QTest::newRow("white space") << "a    b\t c\n\n  lead   trail  ";
    QTest::newRow("entities and escapes") << "&amp; &copy; &#x41; \\* \\_ \\` &nbsp;x";
    QTest::newRow("code spans") << "`` a ` b `` and `  two  spaces  `";
    QTest::newRow("fenced code")
        << "```cpp\nint a;\n\n  indented\ttab\n```\n\n    four spaces\n    code";
    QTest::newRow("bullets nested") << "- a\n  - b\n    - c\n- d";
    QTest::newRow("ordered") << "3. three\n4. four\n\n1) x";
    QTest::newRow("loose list") << "- a\n\n  second paragraph\n\n- b";
    QTest::newRow("tasks") << "- [x] done\n- [ ] open *now*";
    QTest::newRow("quote") << "> a\n> > b\n>\n> - c\n\n> **d**";
    QTest::newRow("rule") << "a\n\n***\n\nb\n\n___";
    QTest::newRow("table aligned")
        << "| l | c | r |\n|:--|:-:|--:|\n| *1* | `2` | [3](x) |\n| | empty | |";
    QTest::newRow("table then text") << "| a |\n|---|\n| b |\nafter";
    QTest::newRow("table then heading") << "| a |\n|---|\n| b |\n\n# H";
    QTest::newRow("table then code") << "| a |\n|---|\n| b |\n\n    code";
    QTest::newRow("table then list") << "| a |\n|---|\n| b |\n\n- item";
    QTest::newRow("table then quote") << "| a |\n|---|\n| b |\n\n> q";
    QTest::newRow("table then rule") << "| a |\n|---|\n| b |\n\n---";
    QTest::newRow("table then table") << "| a |\n|---|\n| b |\n\n| c |\n|---|\n| d |";
    QTest::newRow("table in a list") << "- x\n\n  | a |\n  |---|\n  | b |\n- y";
    QTest::newRow("text then table") << "before\n\n| a | b |\n|---|---|\n| 1 |";
    QTest::newRow("unicode") << "Åäö — “citat” 😀 \u00e9\u0301";
    QTest::newRow("empty") << "";
    QTest::newRow("long document") << longDocument();
}

void TestMarkdownDocument::sameAsTheHtmlPage()
{
    QFETCH(QString, markdown);
    QTextDocument imported;
    prepare(imported);
    imported.setHtml(pageHtml(markdown));

    QTextDocument built;
    prepare(built);
    build(built, markdown, Steps::AtOnce);

    QCOMPARE(built.toPlainText(), imported.toPlainText());
    const QList<Run> expected = runs(imported);
    const QList<Run> actual = runs(built);
    QVERIFY2(actual == expected,
        qPrintable(QStringLiteral("built:\n%1\n\nimported:\n%2")
                       .arg(describe(actual), describe(expected))));
}

void TestMarkdownDocument::stepsBuildTheSamePage()
{
    const QString markdown = longDocument();
    QTextDocument atOnce;
    prepare(atOnce);
    build(atOnce, markdown, Steps::AtOnce);
    QTextDocument inSteps;
    prepare(inSteps);
    build(inSteps, markdown, Steps::OneBlock);
    QCOMPARE(inSteps.toPlainText(), atOnce.toPlainText());
    QCOMPARE(runs(inSteps), runs(atOnce));
}

QTEST_MAIN(TestMarkdownDocument)
#include "tst_markdown_document.moc"
