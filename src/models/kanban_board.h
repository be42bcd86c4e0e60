#pragma once

// A kanban board as the server stores it: one JSON object with "columns", each column an object
// with "id", "title" and "cards", each card an object with "id", "title" and "description".
// The board is kept as that JSON tree, in a JSON type that keeps the order of members, so that
// members this client does not know and the order of every member go back to the server as they
// came. Each change works on a copy of the "columns" array (and of the "cards" arrays it changes)
// and sets the copies back into the document.

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace Kanban {

using Document = nlohmann::ordered_json;

// The document shown before any board has been loaded: {"title": "", "columns": []}.
Document placeholder();

// Reads a board document from the UTF-8 text of a JSON object; throws FormatError otherwise.
Document parse(const QByteArray &utf8);
// The compact JSON text of a document, members in their order, non-ASCII as UTF-8.
QByteArray serialize(const Document &document);

// Whether the document has the shape the board view can show and change: "columns" absent,
// null or an array of objects with a text "id" and "title" and "cards" absent, null or an array
// of objects with a text "id" and, when present, a text or null "title" and "description".
bool isWellFormed(const Document &document);

// Reading, with absent or null members counting as empty.
Document columnsOf(const Document &board); // an array
Document cardsOf(const Document &column); // an array
QString textOf(const Document &object, const char *member);

// Identifiers of new items: "col_" or "card_" and the milliseconds since the epoch.
QString newColumnId(qint64 nowMs);
QString newCardId(qint64 nowMs);
// New items with their members in this order: "id", "title", "cards" / "id", "title",
// "description". The texts are taken as given (callers trim).
Document newColumn(const QString &title, qint64 nowMs);
Document newCard(const QString &title, const QString &description, qint64 nowMs);

// Changes of the board view. Each answers whether the document changed.
bool addColumn(Document &board, const QString &title, qint64 nowMs);
bool moveColumn(Document &board, int index, int offset); // offset -1: left, +1: right
bool deleteColumn(Document &board, int index);
bool addCard(Document &board, const QString &columnId, const QString &title,
    const QString &description, qint64 nowMs);
// Sets "title" and "description" of the first card with that id, keeping its other members.
bool editCard(
    Document &board, const QString &cardId, const QString &title, const QString &description);
// Removes every card with that id from the first column with that id.
bool deleteCard(Document &board, const QString &columnId, const QString &cardId);
// Moves a card from one column to another (or within one). Without a target position the card
// goes to the end; with one it goes in front of the card that stands there now, counted before
// the card is taken out. Missing columns or card: no change.
bool moveCard(Document &board, const QString &cardId, const QString &sourceColumnId,
    const QString &targetColumnId, std::optional<int> targetPosition = std::nullopt);

// Drops repeats of one card move: a move of the card moved last, less than 250 ms after it, is
// refused. Every admitted request counts as a move, whether or not the card is then found.
struct CardMoveGuard
{
    static constexpr qint64 kRepeatMs = 250;

    qint64 lastMoveAt = 0;
    std::optional<QString> lastMovedCardId;

    bool admit(const QString &cardId, qint64 nowMs);
};

} // namespace Kanban
