/*
 * Turns sync events into desktop notifications, limiting how often each kind appears. Log lines,
 * run starts and stops, and held deletions arrive as signals; what is worth saying is queued per
 * kind by add(), timed by schedule() and sent by flush() through notify(). Log lines must come in
 * before the run's end is signalled, because the run's record decides then what is said. Ids
 * returned by the service are kept so that a clicked action can be traced back to its kind.
 */
#include "app/desktop_notifications.h"

#include "sync/folder_syncer.h"
#include "sync/sync_service.h"
#include "utils/translations.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString service = u"org.freedesktop.Notifications"_s;
const QString path = u"/org/freedesktop/Notifications"_s;
const QString interface = u"org.freedesktop.Notifications"_s;
const QString showAction = u"show"_s;
constexpr int listedItems = 5; // a summary names this many, then "…"

QString lastSegment(const QString &rel)
{
    return rel.section(u'/', -1);
}

QString folderOf(const QString &rel)
{
    // For "a/b/c.txt" this gives "a/b"; a path without a slash lies in the root, which has no name
    // to show.
    return rel.contains(u'/') ? rel.section(u'/', 0, -2)
                              : S::pick(u"den synkade mappen"_s, u"the synchronised folder"_s);
}

// A log line without its "[hh:mm:ss] " stamp.
QString messageOf(const QString &line)
{
    return line.size() > 11 && line.startsWith(u'[') ? line.mid(11) : line;
}

} // namespace

DesktopNotifications::DesktopNotifications(QObject *parent)
    : QObject(parent)
{
    connect(FolderSyncer::logStreamController, &SyncLogStream::line, this,
        &DesktopNotifications::onLogLine);
    connect(&SyncService::instance(), &SyncService::runningChanged, this,
        &DesktopNotifications::onRunningChanged);
    connect(FolderSyncer::heldDeletions, &HeldDeletions::changed, this,
        &DesktopNotifications::onHeldDeletionsChanged);
    // An object created in the middle of a run gets no start signal for it, so the state is read
    // once here.
    m_running = SyncService::instance().isRunning();

    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(
        service, path, interface, u"ActionInvoked"_s, this, SLOT(onActionInvoked(uint, QString)));
    auto *capabilities = new QDBusPendingCallWatcher(
        bus.asyncCall(
            QDBusMessage::createMethodCall(service, path, interface, u"GetCapabilities"_s)),
        this);
    connect(capabilities, &QDBusPendingCallWatcher::finished, this,
        [this](QDBusPendingCallWatcher *call) {
            const QDBusPendingReply<QStringList> reply = *call;
            // Until this reply arrives, or if it is an error, bodies are sent as they stand.
            m_bodyMarkup = reply.isValid() && reply.value().contains(u"body-markup"_s);
            call->deleteLater();
        });
}

void DesktopNotifications::onLogLine(const QString &line)
{
    const SyncLogEvent event = SyncLogEvent::parse(line);
    m_run.add(event);
    if (event.kind == SyncLogEvent::ConflictCopy) {
        const QString copy = lastSegment(event.copy);
        add(ConflictCopy, copy,
            S::pick(u"Din ändrade %1 sparades som %2 i %3, bredvid serverns version."_s,
                u"Your changed %1 was kept as %2 in %3, beside the server's version."_s)
                .arg(lastSegment(event.path), copy, folderOf(event.path)));
    } else if (event.kind == SyncLogEvent::RunFailed) {
        m_runFailure = messageOf(line);
    }
}

void DesktopNotifications::onRunningChanged(bool running)
{
    // Set before schedule() below, which holds conflict copies back while a run is on.
    m_running = running;
    if (running) {
        m_run.clear();
        m_runFailure.clear();
        return;
    }
    schedule(ConflictCopy);
    // An ended session is looked at first and returns, so the same run is not also reported as
    // failed.
    if (m_run.sessionEnded()) {
        if (!std::exchange(m_sessionEndSaid, true))
            add(SessionEnded, {},
                S::pick(u"Servern godtar inte längre inloggningen. Logga in igen i Corvane för "
                        u"att synkroniseringen ska fortsätta."_s,
                    u"The server no longer accepts the sign-in. Sign in again in Corvane to "
                    u"keep synchronising."_s));
        return;
    }
    if (m_run.finished()) {
        m_workedBefore = true;
        m_failureSaid = false;
        m_sessionEndSaid = false;
        return;
    }
    // The order of the tests matters: m_failureSaid is set only when the failure really is said.
    // With runs that fail, work, fail and fail again, only the third is reported.
    if (!m_runFailure.isEmpty() && m_workedBefore && !std::exchange(m_failureSaid, true))
        add(RunFailed, {}, m_runFailure);
}

void DesktopNotifications::onHeldDeletionsChanged()
{
    // Before :: only types and namespaces are looked up, so this is the class and not the
    // enumerator of the same name used below.
    const HeldDeletions::Question question = FolderSyncer::heldDeletions->question();
    if (question.count == 0)
        return;
    add(HeldDeletions, {},
        (question.removedOn == HeldDeletions::Local
                ? S::pick(u"%1 filer har tagits bort i den lokala mappen. Inget raderas på "
                          u"servern förrän du svarar."_s,
                    u"%1 files were removed from the local folder. Nothing is deleted on the "
                    u"server until you answer."_s)
                : S::pick(u"%1 filer har tagits bort på servern. Inget raderas lokalt förrän "
                          u"du svarar."_s,
                    u"%1 files were removed on the server. Nothing is deleted locally until "
                    u"you answer."_s))
            .arg(question.count));
}

void DesktopNotifications::add(Kind kind, const QString &item, const QString &body)
{
    Pending &pending = m_pending[kind];
    // An empty item still adds an entry, and the number of entries is what marks a kind as
    // waiting.
    pending.items.append(item);
    pending.lastBody = body;
    schedule(kind);
}

void DesktopNotifications::schedule(Kind kind)
{
    if (m_pending.value(kind).items.isEmpty())
        return;
    if (kind == ConflictCopy && m_running)
        return; // said when the run ends, all together
    // A reference into the hash, so the timer created below is stored there; each kind keeps one
    // timer for good.
    QTimer *&timer = m_timers[kind];
    if (!timer) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, kind] { flush(kind); });
    }
    if (timer->isActive())
        return; // the minute is not over yet
    const QElapsedTimer &last = m_lastSent[kind];
    // With the default 60000 ms and the last notification 20000 ms ago, the wait is 40000 ms; a
    // kind not sent before has an invalid timer and waits 0.
    const qint64 wait = last.isValid() ? qMax<qint64>(0, m_intervalMs - last.elapsed()) : 0;
    timer->start(int(wait)); // even at once, on the next turn: what comes with it joins it
}

void DesktopNotifications::flush(Kind kind)
{
    // Taking the batch out empties the queue, so later events start a new one.
    const Pending pending = m_pending.take(kind);
    if (pending.items.isEmpty())
        return;
    const int count = int(pending.items.size());
    if (kind == ConflictCopy && count > 1) {
        // Seven copies give five names and the ellipsis, while the summary still says 7.
        QStringList names = pending.items.mid(0, listedItems);
        if (count > listedItems)
            names.append(u"…"_s);
        notify(kind, summaryOf(kind, count), names.join(u", "_s));
    } else {
        notify(kind, summaryOf(kind, 1), pending.lastBody); // a state: its newest word counts
    }
    // The interval runs from this moment, whether or not the service accepts the call.
    m_lastSent[kind].start();
}

QString DesktopNotifications::summaryOf(Kind kind, int count) const
{
    switch (kind) {
    case ConflictCopy:
        return count == 1 ? S::pick(u"Konfliktkopia sparad"_s, u"Conflict copy kept"_s)
                          : S::pick(u"%1 konfliktkopior"_s, u"%1 conflict copies"_s).arg(count);
    case HeldDeletions:
        return S::pick(u"Raderingar väntar på ditt svar"_s, u"Deletions wait for your answer"_s);
    case RunFailed:
        return S::pick(u"Synkroniseringen misslyckades"_s, u"Synchronisation failed"_s);
    case SessionEnded:
        return S::pick(u"Sessionen har avslutats"_s, u"The session has ended"_s);
    }
    return {};
}

void DesktopNotifications::notify(Kind kind, const QString &summary, const QString &body)
{
    QStringList actions;
    // Actions go as pairs of key and label; the key is what onActionInvoked() gets back.
    if (kind == HeldDeletions)
        actions << showAction << S::pick(u"Visa frågan"_s, u"Show the question"_s);
    else if (kind == SessionEnded)
        actions << showAction << S::pick(u"Logga in"_s, u"Sign in"_s);
    QVariantMap hints;
    hints.insert(u"desktop-entry"_s, u"corvane"_s);
    // The service expects this hint as a byte, hence uchar: 1 is normal urgency, 2 critical.
    hints.insert(u"urgency"_s, QVariant::fromValue(uchar(kind == ConflictCopy ? 1 : 2)));
    // File names are the user's: with a markup-reading service they must stay plain text.
    const QString shownBody = m_bodyMarkup ? body.toHtmlEscaped() : body;
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, u"Notify"_s);
    // The 0 means that no earlier notification is replaced, and -1 leaves the display time to the
    // service.
    call << u"Corvane"_s << uint(0) << u"corvane"_s << summary << shownBody << actions << hints
         << int(-1);
    auto *watcher
        = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this, kind](QDBusPendingCallWatcher *reply) {
            const QDBusPendingReply<uint> id = *reply;
            if (id.isValid())
                m_sent.insert(id.value(), kind);
            else
                qWarning().noquote() << "Could not notify:" << id.error().message();
            reply->deleteLater();
        });
}

void DesktopNotifications::onActionInvoked(uint id, const QString &action)
{
    // The signal may concern another program's notification, so ids not recorded in m_sent are
    // ignored.
    const auto found = m_sent.constFind(id);
    if (found == m_sent.cend() || action != showAction)
        return;
    if (*found == HeldDeletions)
        emit heldDeletionsAnswerWanted();
    else if (*found == SessionEnded)
        emit signInWanted();
}
