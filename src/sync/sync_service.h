#pragma once

#include "api/corvane_api.h"
#include "sync/folder_syncer.h"
#include "sync/tree_watcher.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>

// The process-wide background service: a watch of the local folder, a periodic server check and
// a quiet time after local changes, which start engine runs one at a time. It is a child of the
// application object, so that its watch and timers go with it at exit.
// Says on the window's thread that a run on the worker thread has ended.
class RunDone : public QObject
{
    Q_OBJECT
signals:
    void finished();
};

class SyncService : public QObject
{
    Q_OBJECT
public:
    static constexpr int periodicCheckMs = 120 * 1000;
    static constexpr int quietTimeMs = 3 * 1000;

    static SyncService &instance();

    // Stops what runs, then watches `localPath`, starts the periodic check and starts a first
    // run. Runs use these values until the service is stopped or started again.
    void start(std::shared_ptr<CorvaneApi> api, QString localPath, QString remotePath,
        QString user);
    // A run in progress is not interrupted.
    void stop();
    // While the service has a watch or the periodic check.
    bool isActive() const;
    // From the start of a run until its end.
    bool isRunning() const { return m_running; }
    // Starts a run unless one is in progress (then the request is dropped); completes when the
    // run it started has ended. Never throws.
    QCoro::Task<> trigger(std::shared_ptr<CorvaneApi> api, QString localPath, QString remotePath,
        QString user);
    // A run with the service's own values, not awaited; nothing while the service is stopped.
    void runNow();
    // What the user asks for by hand: a run now, or, while one is in progress, one more right
    // after it (a run that began earlier may have missed what the user wants carried over).
    void runNowOrNext();
    // Once per process: starts the service when automatic start is stored and allowed.
    QCoro::Task<> checkAndRunAutoSync(std::shared_ptr<CorvaneApi> api, QString username,
        QString role, FolderSyncer::SettingReader readSetting);

    bool hasWatch() const { return !m_watch.isNull(); }
    int periodicInterval() const;
    bool isQuietTimePending() const { return m_quietTimer && m_quietTimer->isActive(); }
    bool autoSyncChecked() const { return m_autoSyncChecked; }

    // For tests: a watch with other limits, a shorter periodic check (a running check starts
    // anew with it), an automatic start as in a new process, and a run played by the test in
    // place of the engine's (none: the engine's). A run gives the paths it wrote itself.
    using OwnWrites = QHash<QString, FolderSyncer::LocalWrite>;
    using Run = std::function<QCoro::Task<OwnWrites>(
        std::shared_ptr<CorvaneApi> api, QString localPath, QString remotePath, QString user)>;
    void setWatchOptions(const TreeWatcher::Options &options) { m_watchOptions = options; }
    void setPeriodicInterval(int ms);
    void resetAutoSyncCheck() { m_autoSyncChecked = false; }
    void setRun(Run run);

    // Where the engine's runs go: an object of the service's worker thread, started on first
    // use, to queue work on.
    QObject *workerContext();
    ~SyncService() override;

signals:
    void activeChanged(bool active);
    void runningChanged(bool running);
    // A tick of the periodic check, just before it asks for a run.
    void periodicCheckDue();
    // A local change started the quiet time, or started a pending one anew.
    void quietTimeStarted();

private:
    explicit SyncService(QObject *parent);

    void cancelWatchAndTimers();
    void emitActiveChange(bool wasActive);
    void setRunning(bool running);
    void startWatch();
    void onLocalChange(const QString &path, int kind);
    void onChangesMissed();
    void startQuietTime();
    // At the end of a run, while it still counts as in progress: reads what the watch has
    // queued, then starts the quiet time when a change heard during the run was not the run's
    // own (a path in `ownWrites` still as the run left it) or changes may have gone unseen.
    void settleChangesOfRun(const OwnWrites &ownWrites);

    std::shared_ptr<CorvaneApi> m_api;
    QString m_local;
    QString m_remote;
    QString m_user;
    QPointer<TreeWatcher> m_watch;
    QPointer<QTimer> m_periodicTimer;
    QPointer<QTimer> m_quietTimer; // only while a quiet time is pending
    bool m_runNext = false; // asked for by hand during a run
    bool m_running = false;
    bool m_autoSyncChecked = false; // never cleared in the process, not even by logout
    // What the watch reported while a run was in progress; judged when the run ends.
    QSet<QString> m_heardDuringRun;
    bool m_missedDuringRun = false;
    // The last reason the watch could not start, said once per start of the service: the
    // service tries again after every run while it has no watch.
    QString m_lastWatchFailure;
    TreeWatcher::Options m_watchOptions;
    int m_periodicMs = periodicCheckMs;
    Run m_run;
    QThread *m_worker = nullptr;
    QObject *m_workerContext = nullptr; // lives in m_worker
};
