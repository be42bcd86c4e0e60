// A document's line breaks survive the editor: the field works with "\n" only, and every break
// the user did not touch goes back to the file as it stood there, whatever the file's mix of
// "\r\n", "\r", "\n" and U+2029. A break the user types takes the file's most common one.

#include "utils/line_breaks.h"

#include <QTest>

#include <functional>

using namespace Qt::Literals::StringLiterals;
using Edit = std::function<QString(QString)>; // the field's text before → after
Q_DECLARE_METATYPE(Edit)

class TestLineBreaks : public QObject
{
    Q_OBJECT

private slots:
    void editsKeepTheFilesBreaks_data();
    void editsKeepTheFilesBreaks();
    void severalEditsInARow();
};

void TestLineBreaks::editsKeepTheFilesBreaks_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<QString>("saved");

    const Edit none = [](QString text) { return text; };
    // One character typed at the start of the second line.
    const Edit typeOnLineTwo = [](QString text) {
        return text.insert(text.indexOf(u'\n') + 1, u'X');
    };
    // Enter pressed after the first character.
    const Edit splitFirstLine = [](QString text) { return text.insert(1, u'\n'); };
    // The first line break deleted: the first two lines become one.
    const Edit joinFirstLines = [](QString text) { return text.remove(text.indexOf(u'\n'), 1); };
    // A list marker with a break inside it inserted at the end, as a toolbar format does.
    const Edit formatAtEnd = [](QString text) { return text + u"<ul>\n  <li></li>\n</ul>"_s; };

    QTest::newRow("LF, no edit") << u"a\nb\nc\n"_s << none << u"a\nb\nc\n"_s;
    QTest::newRow("CRLF, no edit") << u"a\r\nb\r\nc\r\n"_s << none << u"a\r\nb\r\nc\r\n"_s;
    QTest::newRow("CR, no edit") << u"a\rb"_s << none << u"a\rb"_s;
    QTest::newRow("mixed, no edit") << u"a\r\nb\nc\n"_s << none << u"a\r\nb\nc\n"_s;
    QTest::newRow("paragraph separator, no edit")
        << u"a\u2029b\nc"_s << none << u"a\u2029b\nc"_s;
    QTest::newRow("line separator and no final break")
        << u"a\u2028b\r\nc"_s << none << u"a\u2028b\r\nc"_s;
    QTest::newRow("no break at all") << u"abc"_s << typeOnLineTwo << u"Xabc"_s;

    QTest::newRow("mixed, one character")
        << u"a\r\nb\nc\n"_s << typeOnLineTwo << u"a\r\nXb\nc\n"_s;
    QTest::newRow("CRLF, one character")
        << u"a\r\nb\r\n"_s << typeOnLineTwo << u"a\r\nXb\r\n"_s;
    QTest::newRow("CR, one character") << u"a\rb"_s << typeOnLineTwo << u"a\rXb"_s;
    QTest::newRow("mixed, a break typed takes the most common one")
        << u"ab\r\nc\nd\n"_s << splitFirstLine << u"a\nb\r\nc\nd\n"_s;
    QTest::newRow("CRLF, a break typed") << u"ab\r\nc\r\n"_s << splitFirstLine
                                          << u"a\r\nb\r\nc\r\n"_s;
    QTest::newRow("mixed, lines joined keep the second line's break")
        << u"a\r\nb\nc\r\n"_s << joinFirstLines << u"ab\nc\r\n"_s;
    QTest::newRow("CRLF, a toolbar format")
        << u"a\r\nb"_s << formatAtEnd << u"a\r\nb<ul>\r\n  <li></li>\r\n</ul>"_s;
    QTest::newRow("no breaks, a toolbar format takes LF")
        << u"a"_s << formatAtEnd << u"a<ul>\n  <li></li>\n</ul>"_s;
}

void TestLineBreaks::editsKeepTheFilesBreaks()
{
    QFETCH(QString, file);
    QFETCH(Edit, edit);
    QFETCH(QString, saved);
    LineBreaks breaks(file);
    QVERIFY(!breaks.normalized().contains(u'\r'));
    QVERIFY(!breaks.normalized().contains(QChar::ParagraphSeparator));
    const QString field = edit(breaks.normalized());
    breaks.follow(field);
    QCOMPARE(breaks.restore(field), saved);
}

// Edits far apart in a mixed file, one after another, and one undone: only the edited lines
// change, and undoing an edit gives the file back byte for byte.
void TestLineBreaks::severalEditsInARow()
{
    const QString file = u"one\r\ntwo\nthree\r\nfour\rfive\n"_s;
    LineBreaks breaks(file);
    QString field = breaks.normalized();

    field.insert(0, u"> "_s); // on the first line
    breaks.follow(field);
    field.replace(u"four"_s, u"4\n4"_s); // a line split far below
    breaks.follow(field);
    // CRLF and LF come twice each; the first seen, CRLF, is what a typed break becomes.
    QCOMPARE(breaks.restore(field), u"> one\r\ntwo\nthree\r\n4\r\n4\rfive\n"_s);

    field.replace(u"4\n4"_s, u"four"_s); // undone
    breaks.follow(field);
    field.remove(0, 2);
    breaks.follow(field);
    QCOMPARE(breaks.restore(field), file);
}

QTEST_APPLESS_MAIN(TestLineBreaks)
#include "tst_line_breaks.moc"
