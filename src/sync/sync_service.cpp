// The background service: the folder watch, the periodic server check and the quiet time after
// local changes, which start engine runs one at a time.

#include "sync/folder_syncer.h"

#include "app/app_state.h"
#include "app/async.h"
#include "sync/tree_watcher.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <utility>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString stateFileName = u".sync_state.json"_s;

// What the watch reported while a run was in progress; judged when the run ends.
QSet<QString> heardDuringRun;
bool missedDuringRun = false;
// The last reason the watch could not start, said once per start of the service: the service
// tries again after every run while it has no watch.
QString lastWatchFailure;

// Whether `path` is still what the run left there.
bool isStillOwnWrite(const QString &path, const FolderSyncer::LocalWrite &write)
{
    using Write = FolderSyncer::LocalWrite;
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return write.kind == Write::Absent && (errno == ENOENT || errno == ENOTDIR);
    switch (write.kind) {
    case Write::File:
        return S_ISREG(info.st_mode) && info.st_size == write.size
            && qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000
            == write.mtimeMs;
    case Write::Folder:
        return S_ISDIR(info.st_mode);
    case Write::Absent:
        break;
    }
    return false;
}

} // namespace


QPointer<TreeWatcher> FolderSyncer::watchSubscription;
QPointer<QTimer> FolderSyncer::periodicTimer;
QPointer<QTimer> FolderSyncer::debounceTimer;
bool FolderSyncer::syncRunning = false;
FlagNotifier *FolderSyncer::isSyncingNotifier = new FlagNotifier;
bool FolderSyncer::autoSyncChecked = false;
TreeWatcher::Options FolderSyncer::watchOptions;
std::shared_ptr<CorvaneApi> FolderSyncer::s_serviceApi;
QString FolderSyncer::s_serviceLocal;
QString FolderSyncer::s_serviceRemote;
const QString FolderSyncer::localPathKey = u"sync_local_path"_s;
const QString FolderSyncer::remotePathKey = u"sync_remote_path"_s;
const QString FolderSyncer::autoStartupKey = u"sync_auto_startup"_s;

namespace {

void consoleLine(const QString &line)
{
    std::fputs((line + u'\n').toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

} // namespace

void FolderSyncer::startRealtimeSync(
    std::shared_ptr<CorvaneApi> api, QString localPath, QString remotePath)
{
    stopRealtimeSync();
    log(u"Startar realtidsbevakning..."_s);
    s_serviceApi = std::move(api);
    s_serviceLocal = std::move(localPath);
    s_serviceRemote = std::move(remotePath);

    lastWatchFailure.clear();
    startWatch();

    periodicTimer = new QTimer(QCoreApplication::instance());
    periodicTimer->setInterval(periodicCheckMs);
    QObject::connect(periodicTimer, &QTimer::timeout, [] {
        consoleLine(u"[REALTIME-SYNC] Periodisk kontroll mot servern..."_s);
        triggerServiceRun();
    });
    periodicTimer->start();
    log(u"Periodisk serverkontroll (2m) aktiverad."_s);

    triggerServiceRun();
}

void FolderSyncer::startWatch()
{
    try {
        watchSubscription
            = new TreeWatcher(s_serviceLocal, watchOptions, QCoreApplication::instance());
        QObject::connect(watchSubscription, &TreeWatcher::changed, &onLocalChange);
        QObject::connect(watchSubscription, &TreeWatcher::error, [](const QString &text) {
            log(u"Lokal mappbevakning stötte på ett fel: "_s + text);
        });
        QObject::connect(watchSubscription, &TreeWatcher::changesMissed, &onChangesMissed);
        log(u"Bevakar lokal mapp för ändringar."_s);
    } catch (const std::exception &e) {
        const QString reason = QString::fromUtf8(e.what());
        if (reason != std::exchange(lastWatchFailure, reason))
            log(u"Kunde inte starta lokal mappbevakning: "_s + reason);
    }
}

void FolderSyncer::stopRealtimeSync()
{
    delete watchSubscription;
    delete periodicTimer;
    delete debounceTimer;
    heardDuringRun.clear();
    missedDuringRun = false;
    log(u"Realtidsbevakning stoppad."_s);
}

void FolderSyncer::onLocalChange(const QString &path, int kind)
{
    if (path.contains(stateFileName) || path.endsWith(u".part"_s) || path.endsWith(u".tmp"_s))
        return;
    consoleLine(u"[REALTIME-SYNC] Lokal förändring: %1 på %2"_s.arg(kind).arg(path));
    // During a run the change may be the run's own write; that is decided when it ends.
    if (syncRunning) {
        heardDuringRun.insert(path);
        return;
    }
    startQuietTime();
}

void FolderSyncer::onChangesMissed()
{
    if (syncRunning)
        missedDuringRun = true;
    else
        startQuietTime();
}

void FolderSyncer::startQuietTime()
{
    if (!debounceTimer) {
        debounceTimer = new QTimer(QCoreApplication::instance());
        debounceTimer->setSingleShot(true);
        debounceTimer->setTimerType(Qt::PreciseTimer);
        debounceTimer->setInterval(quietTimeMs);
        QObject::connect(debounceTimer, &QTimer::timeout, [] {
            debounceTimer->deleteLater();
            debounceTimer = nullptr;
            triggerServiceRun();
        });
    }
    debounceTimer->start(); // a pending quiet time starts again
}

void FolderSyncer::triggerServiceRun()
{
    startDetached(triggerSyncInBackground(s_serviceApi, s_serviceLocal, s_serviceRemote),
        u"synchronising in the background"_s);
}

QCoro::Task<> FolderSyncer::triggerSyncInBackground(
    std::shared_ptr<CorvaneApi> api, QString localPath, QString remotePath)
{
    if (syncRunning)
        co_return;
    syncRunning = true;
    isSyncingNotifier->setValue(true);
    syncProgressNotifier->setValue(0);
    FolderSyncer syncer(std::move(api), localPath, std::move(remotePath), AppState::username);
    try {
        co_await syncer.run();
    } catch (const std::exception &e) {
        log(u"Synkfel i bakgrunden: "_s + describeError(e));
    }
    settleChangesOfRun(syncer.ownWrites());
    // A root that was missing, deleted or moved away may exist now (the run creates it).
    if (localPath == s_serviceLocal && isServiceActive()
        && (!watchSubscription || !watchSubscription->isWatching())
        && QFileInfo(localPath).isDir()) {
        delete watchSubscription;
        startWatch();
    }
    syncRunning = false;
    isSyncingNotifier->setValue(false);
}

void FolderSyncer::settleChangesOfRun(const QHash<QString, LocalWrite> &ownWrites)
{
    if (watchSubscription)
        watchSubscription->readPending(); // the run's last writes are queued by now
    const QSet<QString> heard = std::exchange(heardDuringRun, {});
    bool foreign = std::exchange(missedDuringRun, false);
    if (!foreign && !heard.isEmpty()) {
        // Compared in clean form: a root given with a trailing "/" gives "//" in one of them.
        QHash<QString, LocalWrite> own;
        for (auto it = ownWrites.cbegin(); it != ownWrites.cend(); ++it)
            own.insert(QDir::cleanPath(it.key()), it.value());
        for (auto it = heard.cbegin(); !foreign && it != heard.cend(); ++it) {
            const auto found = own.constFind(QDir::cleanPath(*it));
            foreign = found == own.cend() || !isStillOwnWrite(*it, *found);
        }
    }
    if (foreign && isServiceActive())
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

QCoro::Task<> FolderSyncer::checkAndRunAutoSync()
{
    if (autoSyncChecked)
        co_return;
    autoSyncChecked = true;
    const auto api = AppState::api;
    if (!api)
        co_return; // no session: nothing to start and nothing to say
    const QString username = AppState::username;
    const QString role = AppState::role;
    QString localPath;
    QString remotePath;
    QString autoStartup;
    try {
        localPath = (co_await AppState::store().read(localPathKey)).value_or(QString());
        remotePath = (co_await AppState::store().read(remotePathKey))
                         .value_or(u"Users/"_s + username);
        autoStartup = (co_await AppState::store().read(autoStartupKey)).value_or(u"false"_s);
    } catch (const std::exception &e) {
        qWarning().noquote() << "Could not read the sync settings:" << describeError(e);
        co_return;
    }
    if (role != u"admin"_s && !isAllowedRemotePath(remotePath, username)) {
        log(u"Säkerhetsfel: Synk avbruten. Ogiltig fjärrmapp för vanlig användare."_s);
        co_return;
    }
    if (autoStartup == u"true"_s && !localPath.isEmpty())
        startRealtimeSync(api, localPath, remotePath);
}
