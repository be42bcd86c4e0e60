/*
 * Edits a kanban board held as one JSON document: a "columns" array whose items carry an "id" and
 * their own "cards" array. Text comes in through parse, isWellFormed is a separate check of the
 * inner structure, and serialize turns the edited document back into text. Apart from editCard,
 * which writes in place, the edits copy the columns, change the copy and assign it back as the
 * last step, so a false return leaves the board as it was. Columns and cards are found by id, or
 * by index for moving and deleting columns.
 */
#include "models/kanban_board.h"

#include "models/format_error.h"

#include <algorithm>

namespace Kanban {

namespace {

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// A missing member counts like null. On a value that is not an object find also yields end(),
// which would pass here, so isWellFormed tests is_object first.
bool isNullOrArray(const Document &object, const char *member)
{
    const auto it = object.find(member);
    return it == object.end() || it->is_null() || it->is_array();
}

bool isNullOrText(const Document &object, const char *member)
{
    const auto it = object.find(member);
    return it == object.end() || it->is_null() || it->is_string();
}

bool hasText(const Document &object, const char *member)
{
    const auto it = object.find(member);
    return it != object.end() && it->is_string();
}

// Index of the first object in `array` whose "id" is `id`, or -1.
int indexOfId(const Document &array, const QString &id)
{
    // Converted once, so the loop compares the stored UTF-8 bytes directly; the match is exact and
    // case-sensitive.
    const std::string wanted = utf8(id);
    for (std::size_t i = 0; i < array.size(); ++i) {
        const Document &item = array[i];
        // The order of the tests matters: reading "id" from a const object needs the key to exist,
        // and get_ref throws on anything but a string.
        if (item.is_object() && hasText(item, "id")
            && item["id"].get_ref<const std::string &>() == wanted)
            return int(i);
    }
    return -1;
}

// A position outside the array is clamped: with 3 items, -1 inserts at the front and 9 appends.
void insertAt(Document &array, int position, Document item)
{
    const int clamped = std::clamp(position, 0, int(array.size()));
    array.insert(array.begin() + clamped, std::move(item));
}

} // namespace

// An empty board that already satisfies isWellFormed.
Document placeholder()
{
    Document board = Document::object();
    board["title"] = "";
    board["columns"] = Document::array();
    return board;
}

// Syntax errors, empty input included, and valid JSON of another kind, such as [] or null, both
// end as FormatError. What the object contains is left to isWellFormed.
Document parse(const QByteArray &utf8Text)
{
    Document document;
    try {
        document = Document::parse(utf8Text.constData(), utf8Text.constData() + utf8Text.size());
    } catch (const nlohmann::json::exception &error) {
        throw FormatError(QStringLiteral("The answer is not valid JSON: %1")
                              .arg(QString::fromUtf8(error.what())));
    }
    if (!document.is_object())
        throw FormatError(QStringLiteral("The answer is not a JSON object"));
    return document;
}

QByteArray serialize(const Document &document)
{
    // Text the parser accepted is valid UTF-8, and so is every text this client sets.
    return QByteArray::fromStdString(document.dump());
}

// Columns need a text id and title, cards only a text id. Missing or null "columns", "cards", card
// titles and descriptions pass, because the readers below turn them into empty arrays or texts.
// Repeated ids are not looked for.
bool isWellFormed(const Document &document)
{
    if (!document.is_object() || !isNullOrArray(document, "columns"))
        return false;
    for (const Document &column : columnsOf(document)) {
        if (!column.is_object() || !hasText(column, "id") || !hasText(column, "title")
            || !isNullOrArray(column, "cards"))
            return false;
        for (const Document &card : cardsOf(column)) {
            if (!card.is_object() || !hasText(card, "id") || !isNullOrText(card, "title")
                || !isNullOrText(card, "description"))
                return false;
        }
    }
    return true;
}

// Returns a copy, so a caller that changes it must assign it back to the board. Anything but an
// array reads as empty, which lets addColumn work on a board whose "columns" is null.
Document columnsOf(const Document &board)
{
    if (board.is_object()) {
        const auto it = board.find("columns");
        if (it != board.end() && it->is_array())
            return *it;
    }
    return Document::array();
}

Document cardsOf(const Document &column)
{
    if (column.is_object()) {
        const auto it = column.find("cards");
        if (it != column.end() && it->is_array())
            return *it;
    }
    return Document::array();
}

QString textOf(const Document &object, const char *member)
{
    if (!object.is_object())
        return {};
    const auto it = object.find(member);
    if (it == object.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get_ref<const std::string &>());
}

// The id depends on the time alone: nowMs 5000 gives "col_5000", and a second call with 5000 gives
// the same id. The prefix keeps it apart from a card made in that millisecond.
QString newColumnId(qint64 nowMs)
{
    return QStringLiteral("col_") + QString::number(nowMs);
}

QString newCardId(qint64 nowMs)
{
    return QStringLiteral("card_") + QString::number(nowMs);
}

Document newColumn(const QString &title, qint64 nowMs)
{
    Document column = Document::object();
    column["id"] = utf8(newColumnId(nowMs));
    column["title"] = utf8(title);
    column["cards"] = Document::array();
    return column;
}

Document newCard(const QString &title, const QString &description, qint64 nowMs)
{
    Document card = Document::object();
    card["id"] = utf8(newCardId(nowMs));
    card["title"] = utf8(title);
    card["description"] = utf8(description);
    return card;
}

bool addColumn(Document &board, const QString &title, qint64 nowMs)
{
    Document columns = columnsOf(board);
    columns.push_back(newColumn(title, nowMs));
    board["columns"] = std::move(columns);
    return true;
}

// The target is the column's final index, so no correction is needed after the erase: moving A of
// A B C by 2 leaves B C, and inserting at 2 gives B C A. A target beyond either end is refused,
// not clamped.
bool moveColumn(Document &board, int index, int offset)
{
    Document columns = columnsOf(board);
    const int target = index + offset;
    const int count = int(columns.size());
    if (index < 0 || index >= count || target < 0 || target >= count)
        return false;
    Document column = columns[std::size_t(index)];
    columns.erase(columns.begin() + index);
    insertAt(columns, target, std::move(column));
    board["columns"] = std::move(columns);
    return true;
}

bool deleteColumn(Document &board, int index)
{
    Document columns = columnsOf(board);
    if (index < 0 || index >= int(columns.size()))
        return false;
    columns.erase(columns.begin() + index);
    board["columns"] = std::move(columns);
    return true;
}

bool addCard(Document &board, const QString &columnId, const QString &title,
    const QString &description, qint64 nowMs)
{
    Document columns = columnsOf(board);
    const int index = indexOfId(columns, columnId);
    if (index < 0)
        return false;
    // This refers into the local copy, so the cards must be stored through it before columns is
    // moved into the board.
    Document &column = columns[std::size_t(index)];
    Document cards = cardsOf(column);
    cards.push_back(newCard(title, description, nowMs));
    column["cards"] = std::move(cards);
    board["columns"] = std::move(columns);
    return true;
}

// Searches the columns in order and changes the first card with this id; its other members stay as
// they are.
bool editCard(
    Document &board, const QString &cardId, const QString &title, const QString &description)
{
    // The one change made on the card object inside the document itself.
    const auto columns = board.find("columns");
    if (columns == board.end() || !columns->is_array())
        return false;
    for (Document &column : *columns) {
        // For a column that is not an object, end() stands in for "not found", so the next test
        // covers both cases.
        const auto cards = column.is_object() ? column.find("cards") : column.end();
        if (cards == column.end() || !cards->is_array())
            continue;
        const int index = indexOfId(*cards, cardId);
        if (index < 0)
            continue;
        Document &card = (*cards)[std::size_t(index)];
        card["title"] = utf8(title);
        card["description"] = utf8(description);
        return true;
    }
    return false;
}

bool deleteCard(Document &board, const QString &columnId, const QString &cardId)
{
    Document columns = columnsOf(board);
    const int index = indexOfId(columns, columnId);
    if (index < 0)
        return false;
    Document &column = columns[std::size_t(index)];
    Document cards = cardsOf(column);
    const std::size_t before = cards.size();
    const std::string id = utf8(cardId);
    Document kept = Document::array();
    // Drops all cards of this column with the id, not just the first. The kept ones are moved out
    // of a local copy, so the board is still whole if nothing matched.
    for (Document &card : cards) {
        if (!(card.is_object() && hasText(card, "id")
                && card["id"].get_ref<const std::string &>() == id))
            kept.push_back(std::move(card));
    }
    if (kept.size() == before)
        return false;
    column["cards"] = std::move(kept);
    board["columns"] = std::move(columns);
    return true;
}

// Both columns and the card must be found before anything is written. Without a target position
// the card goes to the end.
bool moveCard(Document &board, const QString &cardId, const QString &sourceColumnId,
    const QString &targetColumnId, std::optional<int> targetPosition)
{
    Document columns = columnsOf(board);
    const int source = indexOfId(columns, sourceColumnId);
    const int target = indexOfId(columns, targetColumnId);
    if (source < 0 || target < 0)
        return false;

    Document sourceCards = cardsOf(columns[std::size_t(source)]);
    const int from = indexOfId(sourceCards, cardId);
    if (from < 0)
        return false;
    Document card = sourceCards[std::size_t(from)];
    sourceCards.erase(sourceCards.begin() + from);

    // One column needs one array: with two separate copies, the second assignment would overwrite
    // the first.
    if (source == target) {
        // In A B C D, moving A to position 2 erases it and inserts at 1, giving B A C D, just
        // before C, which stood at 2. Moving D to 1 needs no shift and gives A D B C.
        if (!targetPosition)
            sourceCards.push_back(std::move(card));
        else // the position counts the card itself while it stands above the target
            insertAt(sourceCards, *targetPosition > from ? *targetPosition - 1 : *targetPosition,
                std::move(card));
        columns[std::size_t(source)]["cards"] = std::move(sourceCards);
    } else {
        Document targetCards = cardsOf(columns[std::size_t(target)]);
        if (!targetPosition)
            targetCards.push_back(std::move(card));
        else
            insertAt(targetCards, *targetPosition, std::move(card));
        columns[std::size_t(source)]["cards"] = std::move(sourceCards);
        columns[std::size_t(target)]["cards"] = std::move(targetCards);
    }
    board["columns"] = std::move(columns);
    return true;
}

// Refuses a repeated move of the same card until kRepeatMs have passed since its last admitted
// move. A refusal does not restart the wait, and only the latest card is remembered, so moving
// another card in between admits the first again at once.
bool CardMoveGuard::admit(const QString &cardId, qint64 nowMs)
{
    if (lastMovedCardId == cardId && nowMs - lastMoveAt < kRepeatMs)
        return false;
    lastMoveAt = nowMs;
    lastMovedCardId = cardId;
    return true;
}

} // namespace Kanban
