// A kanban board document as the server sends it. Reading gives a document or throws
// FormatError; a well-formed board survives every change and writes back as JSON that reads
// again to the same document.
#include "api/api_errors.h"
#include "models/kanban_board.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    Kanban::Document board;
    try {
        board = Kanban::parse(input);
    } catch (const FormatError &) {
        return 0;
    }
    if (Kanban::serialize(board).isEmpty())
        std::abort();
    if (!Kanban::isWellFormed(board))
        return 0;
    const Kanban::Document columns = Kanban::columnsOf(board);
    if (!columns.empty()) {
        const QString first = Kanban::textOf(columns.at(0), "id");
        const QString last = Kanban::textOf(columns.at(columns.size() - 1), "id");
        Kanban::addCard(board, first, QStringLiteral("Ny"), QStringLiteral("Text"), 1);
        const Kanban::Document cards = Kanban::cardsOf(Kanban::columnsOf(board).at(0));
        if (!cards.empty())
            Kanban::moveCard(board, Kanban::textOf(cards.at(0), "id"), first, last, 0);
        Kanban::moveColumn(board, 0, 1);
        Kanban::deleteColumn(board, 0);
    }
    Kanban::addColumn(board, QStringLiteral("Klar"), 2);
    if (!Kanban::isWellFormed(board) || Kanban::parse(Kanban::serialize(board)) != board)
        std::abort();
    return 0;
}
