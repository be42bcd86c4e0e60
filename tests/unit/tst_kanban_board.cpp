// The kanban board document: card moves, the repeat guard, the column and card commands, new
// identifiers and member order, members the client does not know, and the shapes it refuses.

#include "api/api_errors.h"
#include "models/kanban_board.h"

#include <QTest>

using namespace Kanban;

// Declared first: the JSON texts below are raw strings, which the meta-object compiler
// cannot read past.
class TestKanbanBoard : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name plus "_data" and runs it once for each
    // row that slot adds, so both names of a pair have to change together.
    void moveCard_data();
    void moveCard();
    void moveGuardDropsRepeatsOfOneCard();
    void columnCommands();
    void cardCommands();
    void newItemsInTheirMemberOrder();
    void unknownMembersSurviveChanges();
    void missingMembersCountAsEmpty();
    void shapesTheViewRefuses_data();
    void shapesTheViewRefuses();
    void parseRefusesWhatIsNoObject_data();
    void parseRefusesWhatIsNoObject();
};

namespace {

// Columns c1 [A, B, C], c2 [D] and the empty c3, each card with a description.
Document threeColumns()
{
    // All four cards carry "description", and moveCard() counts that name after each row and
    // expects 4. Adding a card or dropping the member here makes those rows fail.
    return parse(
        R"({"columns":[)"
        R"({"id":"c1","title":"Ett","cards":[{"id":"A","title":"a","description":""},)"
        R"({"id":"B","title":"b","description":""},{"id":"C","title":"c","description":""}]},)"
        R"({"id":"c2","title":"Två","cards":[{"id":"D","title":"d","description":""}]},)"
        R"({"id":"c3","title":"Tre","cards":[]}]})");
}

// The card ids of every column, columns separated by "|": "A,B,C|D|".
QString layoutOf(const Document &board)
{
    // An empty column adds an empty string, so the bars number one less than the columns and the
    // last bar in "A,B,C|D|" stands for the empty c3. A board with no columns and a board with one
    // empty column both give "", so tell those two apart with columnsOf().
    QStringList columns;
    for (const Document &column : columnsOf(board)) {
        QStringList ids;
        for (const Document &card : cardsOf(column))
            ids.append(textOf(card, "id"));
        columns.append(ids.join(u','));
    }
    return columns.join(u'|');
}

} // namespace

// A position counts places in the target column as it stands before the card is taken out.
// Dropping A on C in [A, B, C] gives 2; once A is gone C sits at 1, so the index has to drop by
// one to give B,A,C. Without that correction the result would be B,C,A.
void TestKanbanBoard::moveCard_data()
{
    QTest::addColumn<QString>("card");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<int>("position"); // -1: none (column zone, move menu)
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("changed");

    // Drops within one column: a card lands in front of the card it was dropped on.
    QTest::newRow("A onto C") << "A"
                              << "c1"
                              << "c1" << 2 << "B,A,C|D|" << true;
    // Moving towards the front needs no correction: the places before the card do not shift when
    // it is removed, so 0 stays 0.
    QTest::newRow("C onto A") << "C"
                              << "c1"
                              << "c1" << 0 << "C,A,B|D|" << true;
    // Position 1 becomes 0 once A is out, which puts A back where it was. The move still reports
    // true: the result says that the card and both columns were found, not that the order differs.
    QTest::newRow("A onto B keeps the order") << "A"
                                              << "c1"
                                              << "c1" << 1 << "A,B,C|D|" << true;
    QTest::newRow("B onto A") << "B"
                              << "c1"
                              << "c1" << 0 << "B,A,C|D|" << true;
    // The end zone sends the column's length, 3 here, which becomes 2 after the removal and so
    // appends to [B, C].
    QTest::newRow("A onto the end zone") << "A"
                                         << "c1"
                                         << "c1" << 3 << "B,C,A|D|" << true;
    // Without a position the card is appended even in its own column, so B leaves the middle and
    // the order becomes A,C,B.
    QTest::newRow("own place: the column takes it, to the end") << "B"
                                                                << "c1"
                                                                << "c1" << -1 << "A,C,B|D|" << true;
    QTest::newRow("position past the end is clamped") << "A"
                                                      << "c1"
                                                      << "c1" << 99 << "B,C,A|D|" << true;
    // Across columns.
    QTest::newRow("onto a card of another column") << "B"
                                                   << "c1"
                                                   << "c2" << 0 << "A,C|B,D|" << true;
    // Between two columns the target loses no card, so the position is used as it is: 1 is the
    // length of [D] and appends.
    QTest::newRow("onto the end zone of another column") << "B"
                                                         << "c1"
                                                         << "c2" << 1 << "A,C|D,B|" << true;
    QTest::newRow("onto another column, no position") << "A"
                                                      << "c1"
                                                      << "c2" << -1 << "B,C|D,A|" << true;
    QTest::newRow("into the empty column") << "D"
                                           << "c2"
                                           << "c3" << -1 << "A,B,C||D" << true;
    // The position is -5 because moveCard() turns -1 into "no position", which would append.
    // Clamped to 0, C lands in front of D.
    QTest::newRow("negative position is clamped") << "C"
                                                  << "c1"
                                                  << "c2" << -5 << "A,B|C,D|" << true;
    // Nothing found, nothing changed.
    QTest::newRow("unknown card") << "X"
                                  << "c1"
                                  << "c2" << -1 << "A,B,C|D|" << false;
    // D exists, but in c2. The card is looked up only in the column the request names, so a
    // request with an outdated source changes nothing.
    QTest::newRow("card not in the source column") << "D"
                                                   << "c1"
                                                   << "c3" << -1 << "A,B,C|D|" << false;
    QTest::newRow("unknown source column") << "A"
                                           << "zz"
                                           << "c2" << 0 << "A,B,C|D|" << false;
    // The card is found here and only the target is missing. A must still be in c1 afterwards, so
    // a failed target lookup must not cost the board a card.
    QTest::newRow("unknown target column") << "A"
                                           << "c1"
                                           << "zz" << 0 << "A,B,C|D|" << false;
}

void TestKanbanBoard::moveCard()
{
    QFETCH(QString, card);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(int, position);
    QFETCH(QString, expected);
    QFETCH(bool, changed);
    Document board = threeColumns();
    // Kept for the refused rows: comparing the serialized bytes also catches changes that
    // layoutOf() cannot show, such as a title or the order of members.
    const Document before = board;
    const std::optional<int> at = position == -1 ? std::nullopt : std::optional(position);
    // The slot's own name hides the function from the using directive, so the call has to be
    // qualified; a plain moveCard would find the slot, which takes no arguments.
    QCOMPARE(Kanban::moveCard(board, card, from, to, at), changed);
    QCOMPARE(layoutOf(board), expected);
    if (!changed)
        QCOMPARE(serialize(board), serialize(before));
    // A moved card keeps its id and its members.
    QCOMPARE(serialize(board).count("\"description\""), 4);
}

void TestKanbanBoard::moveGuardDropsRepeatsOfOneCard()
{
    CardMoveGuard guard;
    QVERIFY(guard.admit("A", 10'000));
    QVERIFY(!guard.admit("A", 10'249)); // the same card within 250 ms
    QCOMPARE(guard.lastMoveAt, qint64(10'000)); // a refused request leaves the guard as it was
    // Exactly 250 ms after the admitted move is enough. This also depends on the refusal at 10'249
    // not having moved the time: counted from there, only 1 ms would have passed.
    QVERIFY(guard.admit("A", 10'250));
    QVERIFY(guard.admit("B", 10'251)); // another card at once
    // A was last admitted only 2 ms earlier, but the guard remembers one card, and since the line
    // above that is B. Alternating cards are therefore not held back.
    QVERIFY(guard.admit("A", 10'252));
    QCOMPARE(guard.lastMovedCardId, std::optional<QString>("A"));
}

// The steps share one board and each index refers to the order the previous steps left, so a step
// cannot be moved or removed on its own.
void TestKanbanBoard::columnCommands()
{
    Document board = threeColumns();
    // Columns are addressed by index and moved by a step of one place: c1 at 0 changes places with
    // c2, giving c2, c1, c3.
    QVERIFY(moveColumn(board, 0, +1));
    QCOMPARE(layoutOf(board), QStringLiteral("D|A,B,C|"));
    // Index 2 is the empty c3, which passes c1. Only the place of the bars shows it in the layout.
    QVERIFY(moveColumn(board, 2, -1));
    QCOMPARE(layoutOf(board), QStringLiteral("D||A,B,C"));
    QVERIFY(!moveColumn(board, 0, -1)); // the first has no left
    QVERIFY(!moveColumn(board, 2, +1)); // the last has no right
    // Index 2 is c1 by now, so A, B and C go with it and c2 and c3 remain.
    QVERIFY(deleteColumn(board, 2)); // with its cards
    QCOMPARE(layoutOf(board), QStringLiteral("D|"));
    QVERIFY(!deleteColumn(board, 5));
    // The layout "D|" shows only that the second column is empty; the title proves that it is c3.
    QCOMPARE(textOf(columnsOf(board)[1], "title"), QStringLiteral("Tre"));
}

void TestKanbanBoard::cardCommands()
{
    Document board = threeColumns();
    // The last argument becomes the number in the new card's identifier, so 5 appears as "card_5"
    // in the layout below.
    QVERIFY(addCard(board, "c3", "Ny", "", 5));
    QVERIFY(!addCard(board, "zz", "Ny", "", 6));
    QVERIFY(deleteCard(board, "c1", "B"));
    QVERIFY(!deleteCard(board, "c2", "A")); // not in that column
    QCOMPARE(layoutOf(board), QStringLiteral("A,C|D|card_5"));
    // Unlike deleteCard(), editCard() is given no column and has to find D anywhere on the board.
    QVERIFY(editCard(board, "D", "Titel", "Text"));
    QVERIFY(!editCard(board, "X", "Titel", "Text"));
    const Document card = cardsOf(columnsOf(board)[1])[0];
    QCOMPARE(serialize(card), QByteArray(R"({"id":"D","title":"Titel","description":"Text"})"));
}

void TestKanbanBoard::newItemsInTheirMemberOrder()
{
    Document board = placeholder();
    QCOMPARE(serialize(board), QByteArray(R"({"title":"","columns":[]})"));
    // The number goes into the identifier digit for digit. It is far beyond the range of 32 bits,
    // so it has to stay a 64-bit value all the way.
    QVERIFY(addColumn(board, "Att göra", 1'700'000'000'123));
    QVERIFY(addColumn(board, "Klart", 1'700'000'000'124));
    // The card gets the same number as the first column; the prefixes "card_" and "col_" keep the
    // two identifiers apart.
    QVERIFY(addCard(board, "col_1700000000123", "Kort", "", 1'700'000'000'123));
    // Comparing the text rather than single members also pins their order: "id" and "title" first,
    // then "cards" for a column or "description" for a card.
    QCOMPARE(serialize(board),
        QByteArray(R"({"title":"","columns":[)"
                   R"({"id":"col_1700000000123","title":"Att göra","cards":[)"
                   R"({"id":"card_1700000000123","title":"Kort","description":""}]},)"
                   R"({"id":"col_1700000000124","title":"Klart","cards":[]}]})"));
    QCOMPARE(newColumnId(7), QStringLiteral("col_7"));
    QCOMPARE(newCardId(7), QStringLiteral("card_7"));
}

void TestKanbanBoard::unknownMembersSurviveChanges()
{
    // Board, column and card members the client does not know, in an order that is not
    // sorted, with numbers and text that a detour through other JSON types would alter.
    const QByteArray stored
        = R"({"version":3,"columns":[{"title":"Ett","id":"c1","color":"#f00","cards":[)"
          R"({"title":"a","id":"A","labels":["x"],"due":12345678901234567890},)"
          R"({"id":"B","title":"b","description":"å \"q\"","size":1.5}]},)"
          R"({"id":"c2","title":"Två","cards":[],"wip":2}],"owner":"bob"})";
    // The value of "due" is above the signed 64-bit maximum, and a double would round it, so it
    // survives only if the number is kept as an unsigned 64-bit integer or as its own text.
    Document board = parse(stored);
    QCOMPARE(serialize(board), stored); // read and written unchanged: the same bytes

    // With the position left out the card goes to the end of c2. It travels as a whole: A keeps
    // "title" before "id" as well as its "labels" and "due".
    QVERIFY(Kanban::moveCard(board, "A", "c1", "c2"));
    // Both texts are replaced where they stand, so "size" stays last in B and no member is added
    // twice.
    QVERIFY(editCard(board, "B", "b2", "ny"));
    QCOMPARE(serialize(board),
        QByteArray(R"({"version":3,"columns":[{"title":"Ett","id":"c1","color":"#f00","cards":[)"
                   R"({"id":"B","title":"b2","description":"ny","size":1.5}]},)"
                   R"({"id":"c2","title":"Två","cards":[)"
                   R"({"title":"a","id":"A","labels":["x"],"due":12345678901234567890}],)"
                   R"("wip":2}],"owner":"bob"})"));
}

void TestKanbanBoard::missingMembersCountAsEmpty()
{
    // No "columns": a board without columns; the first column creates the array.
    Document board = parse(R"({"name":"x"})");
    QCOMPARE(columnsOf(board).size(), std::size_t(0));
    // The new array goes behind the members already there, so "name" stays first.
    QVERIFY(addColumn(board, "Ett", 1));
    QCOMPARE(serialize(board),
        QByteArray(R"({"name":"x","columns":[{"id":"col_1","title":"Ett","cards":[]}]})"));

    // No "cards" and a null one: empty columns; the first card creates the array.
    board = parse(
        R"({"columns":[{"id":"c1","title":"Ett"},{"id":"c2","title":"Två","cards":null}]})");
    // A missing or null "cards" is a valid shape, and the layout "|" below shows both columns as
    // empty.
    QVERIFY(isWellFormed(board));
    QCOMPARE(layoutOf(board), QStringLiteral("|"));
    QVERIFY(addCard(board, "c1", "K", "", 2));
    QCOMPARE(serialize(columnsOf(board)[0]),
        QByteArray(
            R"({"id":"c1","title":"Ett","cards":[{"id":"card_2","title":"K","description":""}]})"));

    // A card without "title" or "description" shows empty texts; editing writes both.
    board = parse(R"({"columns":[{"id":"c1","title":"Ett","cards":[{"id":"A","x":1}]}]})");
    const Document card = cardsOf(columnsOf(board)[0])[0];
    // QString compares a null and an empty string as equal, so this holds for either.
    QCOMPARE(textOf(card, "title"), QString());
    QCOMPARE(textOf(card, "description"), QString());
    QVERIFY(editCard(board, "A", "T", "D"));
    // The card is read from the board again, since the one fetched above dates from before the
    // edit. The two texts were missing and are appended after "x", title first.
    QCOMPARE(serialize(cardsOf(columnsOf(board)[0])[0]),
        QByteArray(R"({"id":"A","x":1,"title":"T","description":"D"})"));
}

// Null passes for "columns" and for a card's texts, while a value of another type is refused.
// Columns are held to more than cards: their "id" and "title" must both be present.
void TestKanbanBoard::shapesTheViewRefuses_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("wellFormed");
    QTest::newRow("placeholder") << QByteArray(R"({"title":"","columns":[]})") << true;
    QTest::newRow("null columns") << QByteArray(R"({"columns":null})") << true;
    QTest::newRow("null card texts") << QByteArray(
        R"({"columns":[{"id":"c","title":"t","cards":[{"id":"k","title":null,"description":null}]}]})")
                                     << true;
    QTest::newRow("columns not an array") << QByteArray(R"({"columns":{}})") << false;
    QTest::newRow("column not an object") << QByteArray(R"({"columns":[1]})") << false;
    QTest::newRow("column without id") << QByteArray(R"({"columns":[{"title":"t"}]})") << false;
    QTest::newRow("column id a number")
        << QByteArray(R"({"columns":[{"id":1,"title":"t"}]})") << false;
    QTest::newRow("column without title") << QByteArray(R"({"columns":[{"id":"c"}]})") << false;
    QTest::newRow("cards not an array")
        << QByteArray(R"({"columns":[{"id":"c","title":"t","cards":"x"}]})") << false;
    QTest::newRow("card without id")
        << QByteArray(R"({"columns":[{"id":"c","title":"t","cards":[{"title":"k"}]}]})") << false;
    QTest::newRow("card title a number")
        << QByteArray(R"({"columns":[{"id":"c","title":"t","cards":[{"id":"k","title":2}]}]})")
        << false;
}

void TestKanbanBoard::shapesTheViewRefuses()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, wellFormed);
    // Each row has an object at the top, so parse() has to accept it and leave the verdict to
    // isWellFormed(). If parse() threw here, the row would fail with an exception instead of
    // comparing.
    QCOMPARE(isWellFormed(parse(document)), wellFormed);
}

// The top level has to be an object, so "[]" is refused although it is valid JSON. The byte 0xFF
// cannot occur in UTF-8, which makes the last row invalid even though its braces and quotes match.
void TestKanbanBoard::parseRefusesWhatIsNoObject_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("array") << QByteArray("[]");
    QTest::newRow("not JSON") << QByteArray("{\"columns\":");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("invalid UTF-8") << QByteArray("{\"a\":\"\xff\"}");
}

void TestKanbanBoard::parseRefusesWhatIsNoObject()
{
    QFETCH(QByteArray, text);
    // Another exception type fails the test too, so callers can rely on catching FormatError for
    // all four kinds of bad text.
    QVERIFY_THROWS_EXCEPTION(FormatError, parse(text));
}

// This main creates a QCoreApplication and needs no display. The moc include after it is required
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestKanbanBoard)
#include "tst_kanban_board.moc"
