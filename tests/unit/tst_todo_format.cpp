// The todo list text format: reading (trimming, check boxes, escapes, open before done), writing
// (escapes, order kept, no trailing line feed) and a seeded round trip over generated tasks.

#include "models/todo_item.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;
Q_DECLARE_METATYPE(TodoItem)

namespace {

TodoItem open(const QString &text)
{
    return TodoItem { text, false };
}

TodoItem done(const QString &text)
{
    return TodoItem { text, true };
}

QString describe(const QList<TodoItem> &items)
{
    QStringList parts;
    for (const TodoItem &item : items) {
        QString text = item.toString();
        // Line breaks inside a task are made visible, so a failure message stays on one line and
        // shows whether a line feed or a carriage return is meant.
        text.replace(u'\n', u"<LF>"_s).replace(u'\r', u"<CR>"_s);
        parts.append(text);
    }
    return u"{"_s + parts.join(u" | "_s) + u"}"_s;
}

// A task text from characters that stress the format: check-box pieces, backslashes, n and r
// beside them, line breaks, and white space of several kinds, the byte order mark included.
QString randomText(QRandomGenerator &random)
{
    static const QList<QString> pieces { u"a"_s, u"Ö"_s, u"n"_s, u"r"_s, u"x"_s, u"X"_s, u"["_s,
        u"]"_s, u"[ ] "_s, u"[x] "_s, u"\\"_s, u"\n"_s, u"\r"_s, u"\r\n"_s, u" "_s, u"\t"_s,
        QString(QChar(0xFEFF)), QString(QChar(0x00A0)), QString(QChar(0x3000)), u"- "_s, u"😀"_s };
    QString text;
    // The upper bound is exclusive, so a text has 1 to 11 pieces; it can be longer in characters,
    // as "[ ] " is one piece.
    const int length = random.bounded(1, 12);
    for (int i = 0; i < length; ++i)
        text += pieces.at(random.bounded(int(pieces.size())));
    return text;
}

} // namespace

class TestTodoFormat : public QObject
{
    Q_OBJECT

private slots:
    void parses_data();
    void parses();
    void serializes_data();
    void serializes();
    void trimsEveryUnicodeWhiteSpace();
    void roundTripKeepsTrimmedTexts();
};

void TestTodoFormat::parses_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QList<TodoItem>>("expected");

    QTest::newRow("empty") << u""_s << QList<TodoItem> {};
    QTest::newRow("only line breaks and spaces") << u"\n  \n\t\r\n \n"_s << QList<TodoItem> {};
    QTest::newRow("one line without line feed")
        << u"[x] milk"_s << QList<TodoItem> { done("milk") };
    // Lines are split at the line feed, and trimming removes the carriage return left at the end.
    // Otherwise the first task would read "a\r".
    QTest::newRow("carriage-return line endings")
        << u"[ ] a\r\n[x] b\r\n[ ] c\r\n"_s << QList<TodoItem> { open("a"), open("c"), done("b") };
    QTest::newRow("capital X is no check box")
        << u"[X] shout"_s << QList<TodoItem> { open("[X] shout") };
    QTest::newRow("other list styles keep their beginning")
        << u"- eggs\n* ham\nplain"_s
        << QList<TodoItem> { open("- eggs"), open("* ham"), open("plain") };
    // A box counts only with a space and text behind it. "[x] " loses its space in trimming, so it
    // too is an open task whose text is "[x]".
    QTest::newRow("bare check boxes are the task text")
        << u"[ ]\n[x] \n[x]"_s << QList<TodoItem> { open("[ ]"), open("[x]"), open("[x]") };
    QTest::newRow("done in the middle moves last, order kept within groups")
        << u"[x] d1\n[ ] a\n[x] d2\n[ ] b"_s
        << QList<TodoItem> { open("a"), open("b"), done("d1"), done("d2") };
    QTest::newRow("only one check box is removed")
        << u"[ ] [x] looks done\n[x] [ ] looks open"_s
        << QList<TodoItem> { open("[x] looks done"), done("[ ] looks open") };
    // Trimming has to come before the look for a box, or the byte order mark and the no-break
    // space would hide it.
    QTest::newRow("surrounding white space and byte order mark")
        << u"\uFEFF  [ ] a \t\n\u00A0[x] b\u3000"_s << QList<TodoItem> { open("a"), done("b") };
    // Exactly one space belongs to the box. The second one is part of the text, which is not
    // trimmed again after the box is removed.
    QTest::newRow("text after the box keeps inner spaces")
        << u"[ ]  two  spaces"_s << QList<TodoItem> { open(" two  spaces") };
    QTest::newRow("escapes become line breaks")
        << u"[ ] one\\ntwo\\rthree"_s << QList<TodoItem> { open("one\ntwo\rthree") };
    // The stored text has two backslashes and an n. The first backslash stands for itself and the
    // second forms the escape, so backslashes are not paired up.
    QTest::newRow("backslash before an escaped line feed")
        << u"[ ] end\\\\n"_s << QList<TodoItem> { open("end\\\n") };
    // Only \n and \r are escapes; \t and \x remain two characters each.
    QTest::newRow("backslash alone stays")
        << u"[ ] C:\\temp\\x"_s << QList<TodoItem> { open("C:\\temp\\x") };
    QTest::newRow("backslash before an escaped carriage return")
        << u"[ ] \\\\rn"_s << QList<TodoItem> { open("\\\rn") };
}

void TestTodoFormat::parses()
{
    QFETCH(QString, content);
    QFETCH(QList<TodoItem>, expected);
    const QList<TodoItem> items = parseTodoItems(content);
    QVERIFY2(items == expected, qPrintable(describe(items) + u" != "_s + describe(expected)));
}

void TestTodoFormat::serializes_data()
{
    QTest::addColumn<QList<TodoItem>>("items");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty list is the empty text") << QList<TodoItem> {} << u""_s;
    QTest::newRow("no line feed after the last line")
        << QList<TodoItem> { open("a"), done("b") } << u"[ ] a\n[x] b"_s;
    QTest::newRow("order kept, not sorted")
        << QList<TodoItem> { done("b"), open("a") } << u"[x] b\n[ ] a"_s;
    // A carriage return and line feed pair becomes two escapes, which lets reading restore both
    // characters.
    QTest::newRow("line breaks escaped")
        << QList<TodoItem> { open("x\ny\rz\r\n") } << u"[ ] x\\ny\\rz\\r\\n"_s;
    // Backslashes are not doubled. One in front of a line break gives two backslashes and an n,
    // the same text that parses_data() reads back as a backslash and a line feed.
    QTest::newRow("backslash written as it is")
        << QList<TodoItem> { open("a\\b"), open("end\\\n") } << u"[ ] a\\b\n[ ] end\\\\n"_s;
    QTest::newRow("text that begins with a box")
        << QList<TodoItem> { open("[x] a") } << u"[ ] [x] a"_s;
}

void TestTodoFormat::serializes()
{
    QFETCH(QList<TodoItem>, items);
    QFETCH(QString, expected);
    QCOMPARE(serializeTodoItems(items), expected);
}

void TestTodoFormat::trimsEveryUnicodeWhiteSpace()
{
    // Tab to carriage return, space, NEL, no-break space, ogham, the en quad to hair space run,
    // line and paragraph separators, narrow no-break, medium mathematical, ideographic, BOM.
    const QList<char16_t> spaces { 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000,
        0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF };
    for (char16_t space : spaces) {
        const QString pad { QChar(space) };
        // The padding is put on both sides, doubled at the end, so trimming has to repeat; the
        // space within "a b" must stay.
        QCOMPARE(trimWhiteSpace(pad + u"a b"_s + pad + pad), u"a b"_s);
    }
    // Zero-width space is no white space.
    QCOMPARE(trimWhiteSpace(u"\u200Ba\u200B"_s), u"\u200Ba\u200B"_s);
}

void TestTodoFormat::roundTripKeepsTrimmedTexts()
{
    // The fixed seed gives the same tasks on every run, so the round number in a failure message
    // is enough to find the case again.
    QRandomGenerator random(20240611);
    for (int round = 0; round < 500; ++round) {
        QList<TodoItem> items;
        const int count = random.bounded(0, 8);
        // Rejected texts do not count, so the loop draws until the list has its 0 to 7 tasks.
        while (items.size() < count) {
            const QString text = trimWhiteSpace(randomText(random));
            // These texts cannot come back unchanged. An empty one is written as "[ ] ", which is
            // trimmed and read as a task called "[ ]"; a backslash followed by a plain n or r
            // would be read as a line break.
            if (text.isEmpty() || text.contains(u"\\n"_s) || text.contains(u"\\r"_s))
                continue;
            items.append(TodoItem { text, random.bounded(2) == 1 });
        }
        QList<TodoItem> expected = items;
        // Reading puts open tasks before done ones and keeps the order within each group, so the
        // expected list needs a stable partition. The list that is written stays unsorted.
        std::stable_partition(
            expected.begin(), expected.end(), [](const TodoItem &item) { return !item.done; });
        const QString stored = serializeTodoItems(items);
        QVERIFY(!stored.endsWith(u'\n'));
        // One line feed between neighbouring tasks: three tasks give 2, and an empty list gives 0
        // rather than -1. A line break left unescaped in a text would raise the count.
        QCOMPARE(stored.count(u'\n'), qMax(0, int(items.size()) - 1));
        const QList<TodoItem> back = parseTodoItems(stored);
        QVERIFY2(back == expected,
            qPrintable(
                u"round %1: "_s.arg(round) + describe(back) + u" != "_s + describe(expected)));
    }
}

QTEST_GUILESS_MAIN(TestTodoFormat)
#include "tst_todo_format.moc"
