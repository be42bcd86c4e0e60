/*
 * Queues board documents and sends them from a single coroutine: save() starts run() when none is
 * going, run() empties the queue from the front, one request at a time, and then emits becameIdle,
 * the signal idle() waits for.
 */
#include "app/kanban_saves.h"

#include "api/corvane_api.h"
#include "app/async.h"

#include <QCoro/QCoroSignal>
#include <QDebug>

KanbanSaves &KanbanSaves::instance()
{
    static KanbanSaves saves;
    return saves;
}

void KanbanSaves::save(std::shared_ptr<CorvaneApi> api, QString board, Kanban::Document document)
{
    if (!api)
        return;
    // The save being sent has left the queue; only a save still waiting is replaced.
    if (!m_queue.isEmpty() && m_queue.last().board == board && m_queue.last().api == api)
        m_queue.last().document = std::move(document);
    else
        m_queue.append({ std::move(api), std::move(board), std::move(document) });
    if (!m_running)
        startDetached(run(), QStringLiteral("saving kanban boards"));
}

QCoro::Task<> KanbanSaves::run()
{
    m_running = true;
    while (!m_queue.isEmpty()) {
        const Save next = m_queue.takeFirst();
        try {
            // Caught inside the loop, so one failure does not hold up the other boards; an
            // exception leaving run() would keep m_running true, and save() would start no further
            // run.
            co_await next.api->saveKanbanBoard(next.board, next.document);
        } catch (const std::exception &error) {
            qDebug().noquote() << "Kanban board not saved:" << next.board << describeError(error);
        }
    }
    m_running = false;
    emit becameIdle();
}

QCoro::Task<> KanbanSaves::idle()
{
    if (m_running)
        co_await qCoro(this, &KanbanSaves::becameIdle);
}
