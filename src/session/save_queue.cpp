/*
 * Runs one sending loop per document: save() leaves the newest request in m_inFlight, and
 * sendInTurn() takes requests from there until none waits.
 */
#include "session/save_queue.h"

#include "session/async.h"

#include <QCoro/QCoroSignal>

#include <stdexcept>

size_t qHash(const SaveQueue::Target &target, size_t seed)
{
    return qHashMulti(seed, target.client, target.kind, target.name);
}

SaveQueue &SaveQueue::instance()
{
    static auto *queue = new SaveQueue; // lives as long as the process
    return *queue;
}

void SaveQueue::save(const Target &target, Send send, OnFailure onFailure)
{
    // Read before the next line creates the entry; an existing entry, even an empty one, means a
    // loop is running.
    const bool sending = m_inFlight.contains(target);
    m_inFlight[target] = Save { std::move(send), std::move(onFailure) }; // replaces one waiting
    if (!sending)
        startDetached(sendInTurn(target), QStringLiteral("saving a ") + target.kind);
}

QCoro::Task<> SaveQueue::sendInTurn(Target target)
{
    for (;;) {
        // Looked up afresh each round, since a save() during the request can rehash the table and
        // invalidate iterators.
        auto waiting = m_inFlight.find(target);
        if (waiting == m_inFlight.end() || !waiting.value()) {
            m_inFlight.remove(target);
            emit drained();
            co_return;
        }
        // Kept in this frame until answered: the request may refer to what the closure holds.
        const Save save = std::move(*waiting.value());
        // The emptied entry stays as the in-flight mark. If B and then C arrive while A is sent, C
        // replaces B and goes next.
        waiting.value().reset();
        try {
            co_await save.send();
        } catch (const std::exception &error) {
            save.onFailure(error);
        } catch (...) {
            save.onFailure(std::runtime_error("unknown failure"));
        }
    }
}

QCoro::Task<> SaveQueue::settled(Target target)
{
    // drained() does not name its document, so each wake-up checks again.
    while (pending(target))
        co_await qCoro(this, &SaveQueue::drained);
}
