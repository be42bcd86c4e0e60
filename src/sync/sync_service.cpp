// The background service: the folder watch, the periodic server check and the quiet time after
// local changes, which start engine runs one at a time.

#include "sync/sync_service.h"

#include "api/api_errors.h"
#include "sync/tree_watcher.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString stateFileName = u".sync_state.json"_s;

} // namespace


const QString FolderSyncer::localPathKey = u"sync_local_path"_s;
const QString FolderSyncer::remotePathKey = u"sync_remote_path"_s;
const QString FolderSyncer::autoStartupKey = u"sync_auto_startup"_s;

namespace {

void consoleLine(const QString &line)
{
    std::fputs((line + u'\n').toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

// What a run on the worker thread hands back to the window's thread.
struct WorkerRun
{
    SyncService::OwnWrites ownWrites;
    std::optional<QString> failure;
};

// One engine run on the calling thread; a failure is described, and what the run wrote up to it
// still counts.
QCoro::Task<> runSyncer(std::shared_ptr<WorkerRun> result, std::shared_ptr<CorvaneApi> api,
    QString localPath, QString remotePath, QString user, std::optional<HeldDeletions::Answer> heldAnswer)
{
    FolderSyncer syncer(std::move(api), std::move(localPath), std::move(remotePath),
        std::move(user));
    syncer.setHeldAnswer(heldAnswer);
    try {
        co_await syncer.run();
    } catch (const std::exception &e) {
        result->failure = describeError(e);
    }
    result->ownWrites = syncer.ownWrites();
}

// Started on the worker thread: the run, then word back to `done` on the window's thread. Its
// requests go through the worker's own network manager, so the run resumes on the worker.
QCoro::Task<> runOnWorker(std::shared_ptr<WorkerRun> result, RunDone *done,
    std::shared_ptr<CorvaneApi> api, QString localPath, QString remotePath, QString user,
    std::optional<HeldDeletions::Answer> heldAnswer)
{
    try {
        co_await runSyncer(result, std::move(api), std::move(localPath), std::move(remotePath),
            std::move(user), heldAnswer);
    } catch (const std::exception &e) {
        result->failure = describeError(e);
    }
    // Queued behind every line and progress step the run sent, so they all arrive first.
    QMetaObject::invokeMethod(done, &RunDone::finished, Qt::QueuedConnection);
}

// One engine run, on the service's worker thread, so that the window's thread stays free for
// the window; a failure is logged, and what the run wrote up to it still counts.
QCoro::Task<SyncService::OwnWrites> runEngine(
    std::shared_ptr<CorvaneApi> api, QString localPath, QString remotePath, QString user)
{
    auto result = std::make_shared<WorkerRun>();
    // Taken here, on the thread where the user answers, for the run that carries it out.
    const std::optional<HeldDeletions::Answer> heldAnswer = FolderSyncer::takeHeldAnswer(localPath);
    auto *done = new RunDone;
    QObject *worker = SyncService::instance().workerContext();
    QMetaObject::invokeMethod(
        worker,
        [=] {
            // Left to run alone: it catches everything and always says that it is done.
            [[maybe_unused]] const QCoro::Task<> run
                = runOnWorker(result, done, api, localPath, remotePath, user, heldAnswer);
        },
        Qt::QueuedConnection);
    co_await qCoro(done, &RunDone::finished);
    done->deleteLater();
    if (result->failure)
        FolderSyncer::log(u"Synkfel i bakgrunden: "_s + *result->failure);
    co_return result->ownWrites;
}

} // namespace

void FolderSyncer::startRealtimeSync(
    std::shared_ptr<CorvaneApi> api, QString localPath, QString remotePath, QString user)
{
    SyncService::instance().start(
        std::move(api), std::move(localPath), std::move(remotePath), std::move(user));
}

void FolderSyncer::stopRealtimeSync()
{
    SyncService::instance().stop();
}

bool FolderSyncer::isServiceActive()
{
    return SyncService::instance().isActive();
}

QCoro::Task<> FolderSyncer::triggerSyncInBackground(
    std::shared_ptr<CorvaneApi> api, QString localPath, QString remotePath, QString user)
{
    return SyncService::instance().trigger(
        std::move(api), std::move(localPath), std::move(remotePath), std::move(user));
}

QCoro::Task<> FolderSyncer::checkAndRunAutoSync(
    std::shared_ptr<CorvaneApi> api, QString username, QString role, SettingReader readSetting)
{
    return SyncService::instance().checkAndRunAutoSync(
        std::move(api), std::move(username), std::move(role), std::move(readSetting));
}

SyncService &SyncService::instance()
{
    static QPointer<SyncService> service;
    if (!service)
        service = new SyncService(QCoreApplication::instance());
    return *service;
}

SyncService::SyncService(QObject *parent)
    : QObject(parent)
    , m_run(runEngine)
{ }

SyncService::~SyncService()
{
    // A run in progress is left where it stands, as when the process ends.
    if (m_worker) {
        m_worker->quit();
        m_worker->wait();
        delete m_workerContext; // its thread has ended
    }
}

QObject *SyncService::workerContext()
{
    if (!m_worker) {
        m_worker = new QThread(this);
        m_worker->setObjectName(u"sync"_s);
        m_workerContext = new QObject;
        m_workerContext->moveToThread(m_worker);
        // On the worker itself, as it ends: its network manager and connections go with it.
        connect(
            m_worker, &QThread::finished, m_worker, [] { CorvaneApi::releaseThreadClients(); },
            Qt::DirectConnection);
        m_worker->start();
        // A run lists and fetches thousands of files: the client that costs least per request.
        QMetaObject::invokeMethod(
            m_workerContext, [] { CorvaneApi::setBulkClient(CorvaneApi::BulkClient::Curl); },
            Qt::QueuedConnection);
    }
    return m_workerContext;
}

void SyncService::setRun(Run run)
{
    m_run = run ? std::move(run) : Run(runEngine);
}

bool SyncService::isActive() const
{
    return !m_watch.isNull() || !m_periodicTimer.isNull();
}

int SyncService::periodicInterval() const
{
    return m_periodicTimer ? m_periodicTimer->interval() : m_periodicMs;
}

void SyncService::setPeriodicInterval(int ms)
{
    m_periodicMs = ms;
    if (m_periodicTimer)
        m_periodicTimer->start(ms);
}

void SyncService::start(
    std::shared_ptr<CorvaneApi> api, QString localPath, QString remotePath, QString user)
{
    const bool wasActive = isActive();
    cancelWatchAndTimers();
    FolderSyncer::log(u"Startar realtidsbevakning..."_s);
    m_api = std::move(api);
    m_local = std::move(localPath);
    m_remote = std::move(remotePath);
    m_user = std::move(user);

    m_lastWatchFailure.clear();
    startWatch();

    m_periodicTimer = new QTimer(this);
    m_periodicTimer->setInterval(m_periodicMs);
    connect(m_periodicTimer, &QTimer::timeout, this, [this] {
        consoleLine(u"[REALTIME-SYNC] Periodisk kontroll mot servern..."_s);
        emit periodicCheckDue();
        runNow();
    });
    m_periodicTimer->start();
    FolderSyncer::log(u"Periodisk serverkontroll (2m) aktiverad."_s);
    emitActiveChange(wasActive);

    runNow();
}

void SyncService::startWatch()
{
    try {
        m_watch = new TreeWatcher(m_local, m_watchOptions, this);
        connect(m_watch, &TreeWatcher::changed, this, &SyncService::onLocalChange);
        connect(m_watch, &TreeWatcher::error, this, [](const QString &text) {
            FolderSyncer::log(u"Lokal mappbevakning stötte på ett fel: "_s + text);
        });
        connect(m_watch, &TreeWatcher::changesMissed, this, &SyncService::onChangesMissed);
        FolderSyncer::log(u"Bevakar lokal mapp för ändringar."_s);
    } catch (const std::exception &e) {
        const QString reason = QString::fromUtf8(e.what());
        if (reason != std::exchange(m_lastWatchFailure, reason))
            FolderSyncer::log(u"Kunde inte starta lokal mappbevakning: "_s + reason);
    }
}

void SyncService::stop()
{
    const bool wasActive = isActive();
    cancelWatchAndTimers();
    emitActiveChange(wasActive);
}

void SyncService::cancelWatchAndTimers()
{
    delete m_watch;
    delete m_periodicTimer;
    delete m_quietTimer;
    m_runNext = false;
    m_heardDuringRun.clear();
    m_missedDuringRun = false;
    FolderSyncer::log(u"Realtidsbevakning stoppad."_s);
}

void SyncService::emitActiveChange(bool wasActive)
{
    if (isActive() != wasActive)
        emit activeChanged(!wasActive);
}

void SyncService::setRunning(bool running)
{
    m_running = running;
    emit runningChanged(running);
}

void SyncService::onLocalChange(const QString &path, int kind)
{
    if (path.contains(stateFileName) || path.endsWith(u".part"_s) || path.endsWith(u".tmp"_s))
        return;
    consoleLine(u"[REALTIME-SYNC] Lokal förändring: %1 på %2"_s.arg(kind).arg(path));
    // During a run the change may be the run's own write; that is decided when it ends.
    if (m_running) {
        m_heardDuringRun.insert(path);
        return;
    }
    startQuietTime();
}

void SyncService::onChangesMissed()
{
    if (m_running)
        m_missedDuringRun = true;
    else
        startQuietTime();
}

void SyncService::startQuietTime()
{
    if (!m_quietTimer) {
        m_quietTimer = new QTimer(this);
        m_quietTimer->setSingleShot(true);
        m_quietTimer->setTimerType(Qt::PreciseTimer);
        m_quietTimer->setInterval(quietTimeMs);
        connect(m_quietTimer, &QTimer::timeout, this, [this] {
            m_quietTimer->deleteLater();
            m_quietTimer = nullptr;
            runNow();
        });
    }
    m_quietTimer->start(); // a pending quiet time starts again
    emit quietTimeStarted();
}

void SyncService::runNow()
{
    if (!isActive())
        return;
    // Left to run alone: `trigger` catches what a run throws, so nothing escapes it unseen.
    [[maybe_unused]] const QCoro::Task<> run = trigger(m_api, m_local, m_remote, m_user);
}

void SyncService::runNowOrNext()
{
    if (m_running && isActive())
        m_runNext = true;
    else
        runNow();
}

QCoro::Task<> SyncService::trigger(
    std::shared_ptr<CorvaneApi> api, QString localPath, QString remotePath, QString user)
{
    if (m_running)
        co_return;
    setRunning(true);
    FolderSyncer::syncProgressNotifier->setValue(0);
    const OwnWrites ownWrites
        = co_await m_run(std::move(api), localPath, std::move(remotePath), std::move(user));
    settleChangesOfRun(ownWrites);
    // A root that was missing, deleted or moved away may exist now (the run creates it).
    if (localPath == m_local && isActive() && (!m_watch || !m_watch->isWatching())
        && QFileInfo(localPath).isDir()) {
        delete m_watch;
        startWatch();
    }
    setRunning(false);
    if (std::exchange(m_runNext, false))
        runNow();
}

void SyncService::settleChangesOfRun(const OwnWrites &ownWrites)
{
    if (m_watch)
        m_watch->readPending(); // the run's last writes are queued by now
    const QSet<QString> heard = std::exchange(m_heardDuringRun, {});
    bool foreign = std::exchange(m_missedDuringRun, false);
    if (!foreign && !heard.isEmpty()) {
        // Compared in clean form: a root given with a trailing "/" gives "//" in one of them.
        OwnWrites own;
        for (auto it = ownWrites.cbegin(); it != ownWrites.cend(); ++it)
            own.insert(QDir::cleanPath(it.key()), it.value());
        for (auto it = heard.cbegin(); !foreign && it != heard.cend(); ++it) {
            const auto found = own.constFind(QDir::cleanPath(*it));
            foreign = found == own.cend() || FolderSyncer::LocalWrite::at(*it) != *found;
        }
    }
    if (foreign && isActive())
        startQuietTime();
}

bool FolderSyncer::isAllowedRemotePath(const QString &remotePath, const QString &username)
{
    QString path = remotePath.trimmed();
    while (path.startsWith(u'/'))
        path.remove(0, 1);
    while (path.endsWith(u'/'))
        path.chop(1);
    const QString own = u"Users/"_s + username;
    return path == own || path.startsWith(own + u'/') || path.startsWith(u"Groups/"_s);
}

QCoro::Task<> SyncService::checkAndRunAutoSync(std::shared_ptr<CorvaneApi> api,
    QString username, QString role, FolderSyncer::SettingReader readSetting)
{
    if (m_autoSyncChecked)
        co_return;
    m_autoSyncChecked = true;
    if (!api)
        co_return; // no session: nothing to start and nothing to say
    QString localPath;
    QString remotePath;
    QString autoStartup;
    try {
        localPath = (co_await readSetting(FolderSyncer::localPathKey)).value_or(QString());
        remotePath = (co_await readSetting(FolderSyncer::remotePathKey))
                         .value_or(u"Users/"_s + username);
        autoStartup
            = (co_await readSetting(FolderSyncer::autoStartupKey)).value_or(u"false"_s);
    } catch (const std::exception &e) {
        qWarning().noquote() << "Could not read the sync settings:" << describeError(e);
        co_return;
    }
    if (role != u"admin"_s && !FolderSyncer::isAllowedRemotePath(remotePath, username)) {
        FolderSyncer::log(
            u"Säkerhetsfel: Synk avbruten. Ogiltig fjärrmapp för vanlig användare."_s);
        co_return;
    }
    if (autoStartup == u"true"_s && !localPath.isEmpty())
        start(api, localPath, remotePath, username);
}
