// Markdown to HTML for the viewer: the underline syntax (one line, shortest span, inside shown
// as plain text, not inside code) and raw HTML that must neither vanish nor reach the renderer.

#include "markdown_html.h"

#include <QTest>

// Sends Markdown through testsupport::markdownHtml() and checks the HTML that comes back. The two
// row-driven tests compare the whole output, including the line feeds the renderer puts after
// blocks, so a change in block layout fails them just as a change in underline handling does. The
// last two tests use fixed texts: one switches the underline syntax off, the other looks only for
// fragments. Rows share no state and can be added or removed freely.
class TestMarkdown : public QObject
{
    Q_OBJECT

private slots:
    void underline_data();
    void underline();
    void rawHtmlIsShownAsText_data();
    void rawHtmlIsShownAsText();
    void previewLeavesUnderlineTagsLiteral();
    void githubExtensions();
};

void TestMarkdown::underline_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("html");

    QTest::newRow("plain") << "a <u>word</u> b" << "<p>a <u>word</u> b</p>\n";
    QTest::newRow("bold inside shown literally")
        << "<u>**bold**</u>" << "<p><u>**bold**</u></p>\n";
    // Only the lower-case tag is the underline syntax; the capital pair is treated like other raw
    // HTML and shown as text.
    QTest::newRow("capitals ignored")
        << "<U>x</U>" << "<p>&lt;U&gt;x&lt;/U&gt;</p>\n";
    // With no partner on the same line, both halves are shown as text.
    QTest::newRow("across lines not joined")
        << "a <u>one\ntwo</u> b" << "<p>a &lt;u&gt;one\ntwo&lt;/u&gt; b</p>\n";
    QTest::newRow("two spans, shortest match")
        << "<u>a</u> and <u>b</u>" << "<p><u>a</u> and <u>b</u></p>\n";
    QTest::newRow("empty span") << "x<u></u>y" << "<p>x<u></u>y</p>\n";
    // The text inside is escaped exactly once: "&" becomes "&amp;", and the image tag cannot turn
    // into an element.
    QTest::newRow("inside is escaped")
        << "<u><img src=x> & co</u>" << "<p><u>&lt;img src=x&gt; &amp; co</u></p>\n";
    QTest::newRow("inside a code span")
        << "`<u>x</u>`" << "<p><code>&lt;u&gt;x&lt;/u&gt;</code></p>\n";
    QTest::newRow("inside a code block")
        << "```\n<u>x</u>\n```" << "<pre><code>&lt;u&gt;x&lt;/u&gt;\n</code></pre>\n";
    QTest::newRow("within bold and a heading")
        << "# T <u>u</u>\n\n**b <u>u</u>**"
        << "<h1>T <u>u</u></h1>\n<p><strong>b <u>u</u></strong></p>\n";
    QTest::newRow("in a table cell")
        << "| a |\n|---|\n| <u>x</u> |"
        << "<table>\n<thead>\n<tr>\n<th>a</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n"
           "<td><u>x</u></td>\n</tr>\n</tbody>\n</table>\n";
    QTest::newRow("escaped opening tag") << "\\<u>x</u>" << "<p>&lt;u&gt;x&lt;/u&gt;</p>\n";
    // In Markdown this is two backslashes before the tag. The first escapes the second, so one is
    // shown and the tag stays active, whereas the single backslash in the row above disables it.
    QTest::newRow("escaped backslash before the tag")
        << "\\\\<u>x</u>" << "<p>\\<u>x</u></p>\n";
    // The escaped opening tag must not claim a closing one: its "</u>" is shown as text, and the
    // span after it still works.
    QTest::newRow("escaped tag, then a real one")
        << "\\<u>a</u> <u>b</u>" << "<p>&lt;u&gt;a&lt;/u&gt; <u>b</u></p>\n";
    QTest::newRow("private-use characters in the text stay")
        << "\uE000" "0\uE001 <u>a</u>" << "<p>\uE000" "0\uE001 <u>a</u></p>\n";
}

void TestMarkdown::underline()
{
    QFETCH(QString, markdown);
    QFETCH(QString, html);
    QCOMPARE(testsupport::markdownHtml(markdown), html);
}

void TestMarkdown::rawHtmlIsShownAsText_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("html");

    QTest::newRow("void inline tag keeps the rest")
        << "a <br> z" << "<p>a &lt;br&gt; z</p>\n";
    // A tag that starts a block becomes a code block holding its source, while "<br>" within a
    // sentence stays in its paragraph as escaped text.
    QTest::newRow("html block as its source")
        << "<div>\nhidden?\n</div>" << "<pre><code>&lt;div&gt;\nhidden?\n&lt;/div&gt;\n</code></pre>\n";
    QTest::newRow("remote image tag")
        << "x <img src=\"http://example.invalid/a.png\"> y"
        << "<p>x &lt;img src=&quot;http://example.invalid/a.png&quot;&gt; y</p>\n";
    QTest::newRow("script") << "<script>alert(1)</script>"
                            << "<pre><code>&lt;script&gt;alert(1)&lt;/script&gt;\n</code></pre>\n";
}

void TestMarkdown::rawHtmlIsShownAsText()
{
    QFETCH(QString, markdown);
    QFETCH(QString, html);
    QCOMPARE(testsupport::markdownHtml(markdown), html);
}

void TestMarkdown::previewLeavesUnderlineTagsLiteral()
{
    // The same input with the default mode would give a real underline; with it off, the tags fall
    // under the raw HTML rule.
    QCOMPARE(testsupport::markdownHtml("a <u>b</u>", Markdown::Underline::Off),
        QStringLiteral("<p>a &lt;u&gt;b&lt;/u&gt;</p>\n"));
}

void TestMarkdown::githubExtensions()
{
    const QString html = testsupport::markdownHtml("~~gone~~ https://example.org\n\n- [x] done\n- [ ] open");
    QVERIFY2(html.contains("<del>gone</del>"), qPrintable(html));
    QVERIFY2(html.contains("<a href=\"https://example.org\">"), qPrintable(html));
    // The state of a task item appears as a character in front of its text: U+2611 for checked,
    // U+2610 for open.
    QVERIFY2(html.contains(QStringLiteral("\u2611 done")), qPrintable(html));
    QVERIFY2(html.contains(QStringLiteral("\u2610 open")), qPrintable(html));
}

QTEST_GUILESS_MAIN(TestMarkdown)
#include "tst_markdown.moc"
