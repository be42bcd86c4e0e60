#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

class CorvaneApi;

// Sends the saves of whole documents (a todo list, a kanban board), each of which replaces the
// document on the server. Changes do not await their saves, so several can be asked for while
// one is on its way. Per document at most one save is in flight; of the saves asked for
// meanwhile only the newest waits, replacing an older waiting one. An older text can thus never
// land after a newer one, and the server ends with the latest document. The queue belongs to the
// process, not to a screen: a save asked for just before its screen closes is still sent.
class SaveQueue : public QObject
{
    Q_OBJECT
public:
    // The document a save writes: its kind ("todo", "kanban") and name, on the server of the
    // session's client that sends it.
    struct Target
    {
        const CorvaneApi *client = nullptr;
        QString kind;
        QString name;

        bool operator==(const Target &other) const = default;
    };
    // Starts the request that writes the document. It may hold what it sends: it lives until
    // the request is answered.
    using Send = std::function<QCoro::Task<>()>;
    // Told how a save failed; the next save of the document carries it whole again.
    using OnFailure = std::function<void(const std::exception &)>;

    static SaveQueue &instance();

    void save(const Target &target, Send send, OnFailure onFailure);
    // A save of `target` is on its way or waiting.
    bool pending(const Target &target) const { return m_inFlight.contains(target); }
    bool busy() const { return !m_inFlight.isEmpty(); }
    // Completes once no save of `target` is left (at once when none is): a read of the document
    // after it sees every change saved before.
    QCoro::Task<> settled(Target target);

signals:
    void drained(); // the saves of some document are all answered

private:
    struct Save
    {
        Send send;
        OnFailure onFailure;
    };

    QCoro::Task<> sendInTurn(Target target);

    // The documents with a save in flight, each with the save waiting behind it, if any.
    QHash<Target, std::optional<Save>> m_inFlight;
};

size_t qHash(const SaveQueue::Target &target, size_t seed = 0);
