// The background sync service against the reference server: its start and stop, the quiet
// time after local changes, one run at a time, changes heard during a run, the watch's limit,
// the automatic start and logout.

#include "await_task.h"
#include "ref_server.h"
#include "scripted_server.h"
#include "session_reset.h"

#include "session/app_state.h"
#include "session/secure_store.h"
#include "sync/folder_syncer.h"
#include "sync/sync_service.h"
#include "sync/tree_watcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>


using namespace Qt::Literals::StringLiterals;
using testsupport::awaitTask;
using testsupport::waitUntil;

namespace {

void writeFile(const QString &path, const QByteArray &content = "x")
{
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

int countStarts(const QStringList &lines)
{
    int starts = 0;
    for (const QString &line : lines)
        starts += line.contains(u"] Synk startad: "_s) ? 1 : 0;
    return starts;
}

QStringList messages(const QStringList &lines)
{
    QStringList result;
    for (const QString &line : lines)
        result.append(line.mid(11));
    return result;
}

int countLines(const QStringList &lines, const QString &start)
{
    int count = 0;
    for (const QString &line : lines)
        count += line.mid(11).startsWith(start) ? 1 : 0;
    return count;
}

// "mkdir p", "rmdir p", "write p" (appends), "remove p", on paths below `root`.
void applyStep(const QString &root, const QString &step)
{
    const QString verb = step.section(u' ', 0, 0);
    const QString path = root + u'/' + step.section(u' ', 1);
    if (verb == u"mkdir"_s) {
        QVERIFY(QDir().mkpath(path));
    } else if (verb == u"rmdir"_s) {
        QVERIFY(QDir().rmdir(path));
    } else if (verb == u"write"_s) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
        file.write("x");
    } else if (verb == u"remove"_s) {
        QVERIFY(QFile::remove(path));
    } else {
        QFAIL(qPrintable(u"unknown step "_s + step));
    }
}

SyncService &service()
{
    return SyncService::instance();
}

bool quietTimePending()
{
    return service().isQuietTimePending();
}

// A run played by the test: its writes and the user's are queued by the kernel, unread, until
// the end of the run reads them.
QCoro::Task<SyncService::OwnWrites> playRun(
    QString root, QStringList runSteps, QStringList own, QStringList userSteps)
{
    for (const QString &step : std::as_const(runSteps))
        applyStep(root, step);
    SyncService::OwnWrites ownWrites;
    for (const QString &rel : std::as_const(own))
        ownWrites.insert(root + u'/' + rel, FolderSyncer::LocalWrite::at(root + u'/' + rel));
    for (const QString &step : std::as_const(userSteps))
        applyStep(root, step);
    co_return ownWrites;
}

} // namespace

class TestSyncService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startLogsInOrderAndRunsAtOnce();
    void burstOfChangesGivesOneRunAfterTheQuietTime();
    void ownFilesDoNotTrigger();
    void triggerDuringARunIsDropped();
    void runAskedForDuringARunFollowsIt();
    void stopDuringARunLetsItFinish();
    void watchLimitIsLoggedAndStartsARun();
    void changeDuringARunStartsOneMoreRunAfterIt();
    void runsOwnWritesStartNoRun_data();
    void runsOwnWritesStartNoRun();
    void failingDownloadInANewFolderDoesNotRepeat();
    void autoStart_data();
    void autoStart();
    void autoStartOncePerProcess();
    void logoutStopsTheService();

private:
    bool waitForIdle() { return waitUntil([] { return !service().isRunning(); }, 20000); }
    bool waitForAPeriodicRun();

    std::unique_ptr<RefServer> m_server;
    std::shared_ptr<CorvaneApi> m_api;
    std::unique_ptr<QTemporaryDir> m_temp;
    QString m_local;
    QString m_remote;
    int m_case = 0;
    QStringList m_lines; // the log lines of the current test
};

void TestSyncService::initTestCase()
{
    m_server = std::make_unique<RefServer>();
    QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
    const QString token = m_server->login(m_server->adminName(), m_server->adminPassword());
    QVERIFY(!token.isEmpty());
    m_api = std::make_shared<CorvaneApi>(m_server->baseUrlText(), u"Bearer "_s + token);
    connect(FolderSyncer::logStreamController, &SyncLogStream::line, this,
        [this](const QString &line) { m_lines.append(line); });
}

void TestSyncService::init()
{
    m_lines.clear();
    m_temp = std::make_unique<QTemporaryDir>();
    m_local = m_temp->path() + u"/local"_s;
    QDir().mkpath(m_local);
    m_remote = u"Users/admin/service%1"_s.arg(++m_case);
    QDir().mkpath(m_server->filesDir() + u'/' + m_remote);
}

void TestSyncService::cleanup()
{
    FolderSyncer::stopRealtimeSync();
    service().setWatchOptions({});
    service().setPeriodicInterval(SyncService::periodicCheckMs);
    QVERIFY(waitForIdle());
    service().setRun({});
    testsupport::resetSession();
}

// Lets the periodic check come once, a second after the quiet time, and waits until the run it
// started has ended. Whatever a quiet time from before would have started has started by then.
bool TestSyncService::waitForAPeriodicRun()
{
    const int before = countStarts(m_lines);
    bool ticked = false;
    const auto connection = connect(&service(), &SyncService::periodicCheckDue, this,
        [&ticked] { ticked = true; });
    service().setPeriodicInterval(SyncService::quietTimeMs + 1000);
    const bool done = waitUntil(
        [&] { return ticked && countStarts(m_lines) > before && !service().isRunning(); },
        20000);
    disconnect(connection);
    service().setPeriodicInterval(SyncService::periodicCheckMs);
    return done;
}

void TestSyncService::startLogsInOrderAndRunsAtOnce()
{
    FolderSyncer::startRealtimeSync(m_api, m_local, m_remote);
    QVERIFY(FolderSyncer::isServiceActive());
    QVERIFY(service().isRunning());
    QVERIFY(waitForIdle());
    const QStringList lines = messages(m_lines);
    QCOMPARE(lines.mid(0, 4),
        (QStringList { u"Realtidsbevakning stoppad."_s, u"Startar realtidsbevakning..."_s,
            u"Bevakar lokal mapp för ändringar."_s, u"Periodisk serverkontroll (2m) aktiverad."_s }));
    QVERIFY(lines.value(4).startsWith(u"Synk startad: "_s));
    QVERIFY(lines.last().startsWith(u"Synkronisering färdig! Tog "_s));
    QCOMPARE(service().periodicInterval(), 120000);

    // A folder that cannot be watched leaves the periodic check alone.
    m_lines.clear();
    FolderSyncer::startRealtimeSync(m_api, m_temp->path() + u"/missing"_s, m_remote);
    QVERIFY(!service().hasWatch());
    QVERIFY(FolderSyncer::isServiceActive());
    QVERIFY(messages(m_lines).value(2).startsWith(u"Kunde inte starta lokal mappbevakning: "_s));
    QCOMPARE(messages(m_lines).value(3), u"Periodisk serverkontroll (2m) aktiverad."_s);

    // The first run makes the folder; the watch starts then, and a change starts a run.
    QVERIFY(waitForIdle());
    QVERIFY(service().hasWatch());
    QCOMPARE(messages(m_lines).last(), u"Bevakar lokal mapp för ändringar."_s);
    writeFile(m_temp->path() + u"/missing/late.txt"_s);
    QVERIFY(waitUntil([this] { return countStarts(m_lines) == 2; }, 10000));
    QVERIFY(waitForIdle());
    QVERIFY(QFile::exists(m_server->filesDir() + u'/' + m_remote + u"/late.txt"_s));
}

void TestSyncService::burstOfChangesGivesOneRunAfterTheQuietTime()
{
    FolderSyncer::startRealtimeSync(m_api, m_local, m_remote);
    QVERIFY(waitForIdle());
    m_lines.clear();

    QElapsedTimer sinceLast;
    for (int i = 0; i < 10; ++i) {
        writeFile(m_local + u"/sub/f%1.txt"_s.arg(i));
        sinceLast.start();
    }
    QVERIFY(waitUntil([this] { return countStarts(m_lines) == 1; }, 10000));
    const qint64 quiet = sinceLast.elapsed();
    QVERIFY2(quiet >= 2900, qPrintable(QString::number(quiet)));
    QVERIFY(waitForIdle());
    QVERIFY(!quietTimePending());
    QCOMPARE(countStarts(m_lines), 1);
    QCOMPARE(QDir(m_server->filesDir() + u'/' + m_remote + u"/sub"_s).entryList(QDir::Files).size(),
        10);
}

void TestSyncService::ownFilesDoNotTrigger()
{
    FolderSyncer::startRealtimeSync(m_api, m_local, m_remote);
    QVERIFY(waitForIdle());
    QSignalSpy quietTimes(&service(), &SyncService::quietTimeStarted);
    QDir().mkpath(m_local + u"/d"_s);
    // A watch of its own shows when the events have been delivered.
    QVERIFY(waitUntil([&quietTimes] { return !quietTimes.isEmpty(); }));
    quietTimes.clear();

    TreeWatcher probe(m_local);
    QSignalSpy seen(&probe, &TreeWatcher::changed);
    writeFile(m_local + u"/a.part"_s);
    writeFile(m_local + u"/b.tmp"_s);
    writeFile(m_local + u"/d/.sync_state.json"_s);
    writeFile(m_local + u"/.sync_state.json"_s);
    QVERIFY(waitUntil([&seen] { return seen.size() >= 4; }));
    QCoreApplication::processEvents();
    QVERIFY(quietTimes.isEmpty());
}

void TestSyncService::triggerDuringARunIsDropped()
{
    writeFile(m_local + u"/a.txt"_s);
    auto first = FolderSyncer::triggerSyncInBackground(m_api, m_local, m_remote);
    QVERIFY(service().isRunning());
    // The second trigger completes at once, without a run of its own.
    const auto second = awaitTask(FolderSyncer::triggerSyncInBackground(m_api, m_local, m_remote));
    QVERIFY(second.ok());
    QVERIFY(service().isRunning());
    QVERIFY(awaitTask(std::move(first)).ok());
    QVERIFY(!service().isRunning());
    QCOMPARE(countStarts(m_lines), 1);

    // A failed run is reported and leaves the service ready for the next.
    m_lines.clear();
    QVERIFY(awaitTask(FolderSyncer::triggerSyncInBackground(nullptr, m_local, m_remote)).ok());
    QVERIFY(messages(m_lines).last().startsWith(u"Synkfel i bakgrunden: "_s));
    QVERIFY(!service().isRunning());
}

// A run the user asks for by hand while one is going follows it, once, however often asked; a
// trigger of the watch or the timer is still dropped.
void TestSyncService::runAskedForDuringARunFollowsIt()
{
    writeFile(m_local + u"/a.txt"_s);
    QSignalSpy syncing(&service(), &SyncService::runningChanged);
    FolderSyncer::startRealtimeSync(m_api, m_local, m_remote);
    QVERIFY(service().isRunning());
    service().runNowOrNext();
    service().runNowOrNext();
    QTRY_COMPARE_WITH_TIMEOUT(syncing.size(), 4, 30000); // two runs, each on and off
    QVERIFY(waitForIdle());
    QCOMPARE(countStarts(m_lines), 2);
}

void TestSyncService::stopDuringARunLetsItFinish()
{
    for (int i = 0; i < 5; ++i)
        writeFile(m_local + u"/f%1.txt"_s.arg(i));
    QSignalSpy syncing(&service(), &SyncService::runningChanged);
    FolderSyncer::startRealtimeSync(m_api, m_local, m_remote);
    QVERIFY(service().isRunning());
    FolderSyncer::stopRealtimeSync();
    QVERIFY(!FolderSyncer::isServiceActive());
    QVERIFY(service().isRunning());
    QVERIFY(waitForIdle());
    QVERIFY(messages(m_lines).last().startsWith(u"Synkronisering färdig! Tog "_s));
    QCOMPARE(syncing.size(), 2);
    QCOMPARE(QDir(m_server->filesDir() + u'/' + m_remote).entryList(QDir::Files).size(), 5);
    QVERIFY(!quietTimePending() && !FolderSyncer::isServiceActive());
}

void TestSyncService::watchLimitIsLoggedAndStartsARun()
{
    const QString limitLine = u"Lokal mappbevakning stötte på ett fel: Systemets gräns"_s;
    writeFile(m_local + u"/a/b/f.txt"_s); // a file, so that runs keep the folders
    TreeWatcher::Options options;
    options.maxWatches = 2; // the root and "a"
    service().setWatchOptions(options);
    FolderSyncer::startRealtimeSync(m_api, m_local, m_remote);
    // Changes in "a/b" may go unseen: said once, and one more run after the first.
    QVERIFY(waitUntil([this] { return countStarts(m_lines) == 2; }, 15000));
    QVERIFY(waitForIdle());
    QCOMPARE(countLines(m_lines, limitLine), 1);

    // A folder refused later is not said again in the same start of the service.
    writeFile(m_local + u"/c/f.txt"_s);
    QVERIFY(waitUntil([this] { return countStarts(m_lines) == 3; }, 15000));
    QVERIFY(waitForIdle());
    QCOMPARE(countLines(m_lines, limitLine), 1);

    // Every start says it anew.
    FolderSyncer::startRealtimeSync(m_api, m_local, m_remote);
    QVERIFY(waitUntil([&] { return countLines(m_lines, limitLine) == 2; }));
}

void TestSyncService::changeDuringARunStartsOneMoreRunAfterIt()
{
    // The first run's server scan is held back while a change is made and its quiet time runs
    // out; the change must still lead to one run, a quiet time after the first run's end.
    ScriptedServer server;
    server.setDefaultResponse(ScriptedServer::Response::json(200, R"({"entries":[]})"));
    server.enqueue(ScriptedServer::Response::heldBack(
        ScriptedServer::Response::json(200, R"({"entries":[]})")));
    const auto api = std::make_shared<CorvaneApi>(server.baseUrl(), u"Bearer t"_s);
    FolderSyncer::startRealtimeSync(api, m_local, u"Users/admin/held"_s);
    QVERIFY(waitUntil([&server] { return server.heldCount() == 1; }));

    writeFile(m_local + u"/during.txt"_s);
    QElapsedTimer held;
    held.start();
    QVERIFY(waitUntil([&held] { return held.elapsed() > SyncService::quietTimeMs + 500; }));
    QCOMPARE(countStarts(m_lines), 1);
    server.releaseHeld();
    QVERIFY(waitForIdle());
    QElapsedTimer sinceEnd;
    sinceEnd.start();

    QVERIFY(waitUntil([this] { return countStarts(m_lines) == 2; }, 10000));
    QVERIFY2(sinceEnd.elapsed() >= SyncService::quietTimeMs - 100,
        qPrintable(QString::number(sinceEnd.elapsed())));
    QVERIFY(waitForIdle());
    QVERIFY(messages(m_lines).contains(u"Laddar upp: during.txt"_s));
    QVERIFY(!quietTimePending());
    QVERIFY(waitForAPeriodicRun());
    QCOMPARE(countStarts(m_lines), 3); // the two runs and the periodic check's
}

void TestSyncService::runsOwnWritesStartNoRun_data()
{
    QTest::addColumn<QStringList>("existing"); // before the service starts
    QTest::addColumn<QStringList>("runSteps"); // what "the run" does
    QTest::addColumn<QStringList>("own"); // the paths it records, as they are after its steps
    QTest::addColumn<QStringList>("userSteps"); // what the user does during the run after that
    QTest::addColumn<bool>("anotherRun");

    QTest::newRow("folder made and removed")
        << QStringList {} << QStringList { u"mkdir sub"_s, u"rmdir sub"_s }
        << QStringList { u"sub"_s } << QStringList {} << false;
    QTest::newRow("recorded under a root with a trailing \"/\"")
        << QStringList {} << QStringList { u"mkdir sub"_s, u"rmdir sub"_s }
        << QStringList { u"/sub"_s } << QStringList {} << false;
    QTest::newRow("file downloaded into a new folder")
        << QStringList {} << QStringList { u"mkdir sub"_s, u"write sub/f.txt"_s }
        << QStringList { u"sub"_s, u"sub/f.txt"_s } << QStringList {} << false;
    QTest::newRow("file deleted")
        << QStringList { u"old.txt"_s } << QStringList { u"remove old.txt"_s }
        << QStringList { u"old.txt"_s } << QStringList {} << false;
    QTest::newRow("partial download and state only")
        << QStringList {} << QStringList { u"write f.txt.part"_s, u"write .sync_state.json.tmp"_s }
        << QStringList {} << QStringList {} << false;
    QTest::newRow("user changed the run's file after it")
        << QStringList {} << QStringList { u"write f.txt"_s } << QStringList { u"f.txt"_s }
        << QStringList { u"write f.txt"_s } << true;
    QTest::newRow("user's own file beside the run's")
        << QStringList {} << QStringList { u"write f.txt"_s } << QStringList { u"f.txt"_s }
        << QStringList { u"write g.txt"_s } << true;
    QTest::newRow("user made again what the run removed")
        << QStringList {} << QStringList { u"mkdir sub"_s, u"rmdir sub"_s }
        << QStringList { u"sub"_s } << QStringList { u"mkdir sub"_s } << true;
}

void TestSyncService::runsOwnWritesStartNoRun()
{
    QFETCH(QStringList, existing);
    QFETCH(QStringList, runSteps);
    QFETCH(QStringList, own);
    QFETCH(QStringList, userSteps);
    QFETCH(bool, anotherRun);

    for (const QString &file : std::as_const(existing))
        writeFile(m_local + u'/' + file);
    FolderSyncer::startRealtimeSync(m_api, m_local, m_remote);
    QVERIFY(waitForIdle());
    QVERIFY(!quietTimePending());

    service().setRun([&](auto &&...) { return playRun(m_local, runSteps, own, userSteps); });
    QVERIFY(awaitTask(FolderSyncer::triggerSyncInBackground(m_api, m_local, m_remote)).ok());
    QCOMPARE(quietTimePending(), anotherRun);
}

void TestSyncService::failingDownloadInANewFolderDoesNotRepeat()
{
    // The server lists a file in a folder the local side lacks and then fails to send it: each
    // run makes the folder, fails the download and removes the folder again as empty.
    ScriptedServer server;
    auto api = std::make_shared<CorvaneApi>(server.baseUrl(), u"Bearer t"_s);
    for (int run = 0; run < 2; ++run) {
        server.enqueue(ScriptedServer::Response::json(200,
            R"({"entries":[{"name":"sub","is_dir":true,"size":null,"mtime":1,"rel":"S/sub"}]})"));
        server.enqueue(ScriptedServer::Response::json(200,
            R"({"entries":[{"name":"f.txt","is_dir":false,"size":1,"mtime":1700000000,)"
            R"("rel":"S/sub/f.txt"}]})"));
        server.enqueue(ScriptedServer::Response::json(500, R"({"error":"Trasig"})"));
    }
    m_lines.clear();

    FolderSyncer::startRealtimeSync(api, m_local, u"S"_s);
    QVERIFY(waitForIdle());
    QVERIFY(messages(m_lines).contains(u"Raderade tom lokal mapp: "_s + m_local + u"/sub"_s));
    QVERIFY(!quietTimePending());
    QVERIFY(waitForAPeriodicRun());
    QCOMPARE(countStarts(m_lines), 2); // the first run and the periodic check's
    QVERIFY(!quietTimePending());
}

void TestSyncService::autoStart_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("storedRemote"); // "<none>" for no stored value
    QTest::addColumn<QString>("autoStartup");
    QTest::addColumn<bool>("withLocal");
    QTest::addColumn<bool>("started");
    QTest::addColumn<bool>("securityLine");

    QTest::newRow("own folder, on") << u"read-write"_s << u"<none>"_s << u"true"_s << true << true << false;
    QTest::newRow("group folder, on") << u"read-write"_s << u"/Groups/g1/ "_s << u"true"_s << true << true << false;
    QTest::newRow("other user's folder, on") << u"read-write"_s << u"Users/eve"_s << u"true"_s << true << false << true;
    QTest::newRow("other user's folder, off") << u"read-write"_s << u"Users/eve"_s << u"false"_s << true << false << true;
    QTest::newRow("admin, whole server") << u"admin"_s << QString() << u"true"_s << true << true << false;
    QTest::newRow("only \"true\" counts") << u"admin"_s << QString() << u"TRUE"_s << true << false << false;
    QTest::newRow("no local folder") << u"read-write"_s << u"<none>"_s << u"true"_s << false << false << false;
}

void TestSyncService::autoStart()
{
    QFETCH(QString, role);
    QFETCH(QString, storedRemote);
    QFETCH(QString, autoStartup);
    QFETCH(bool, withLocal);
    QFETCH(bool, started);
    QFETCH(bool, securityLine);

    auto store = std::make_unique<MemoryStore>();
    if (withLocal)
        store->values.insert(u"sync_local_path"_s, m_local);
    if (storedRemote != u"<none>"_s)
        store->values.insert(u"sync_remote_path"_s, storedRemote);
    store->values.insert(u"sync_auto_startup"_s, autoStartup);
    AppState::setStore(std::move(store));
    AppState::login(u"t"_s, m_server->baseUrlText(), u"bob"_s, role);
    AppState::api = m_api;
    service().resetAutoSyncCheck();

    QVERIFY(awaitTask(AppState::checkAndRunAutoSync()).ok());
    QVERIFY(service().autoSyncChecked());
    QCOMPARE(FolderSyncer::isServiceActive(), started);
    QCOMPARE(m_lines.isEmpty(), !started && !securityLine);
    QCOMPARE(messages(m_lines).contains(
                 u"Säkerhetsfel: Synk avbruten. Ogiltig fjärrmapp för vanlig användare."_s),
        securityLine);
}

void TestSyncService::autoStartOncePerProcess()
{
    auto store = std::make_unique<MemoryStore>();
    store->values.insert(u"sync_local_path"_s, m_local);
    store->values.insert(u"sync_remote_path"_s, m_remote);
    store->values.insert(u"sync_auto_startup"_s, u"true"_s);
    AppState::setStore(std::move(store));
    AppState::login(u"t"_s, m_server->baseUrlText(), u"admin"_s, u"admin"_s);
    AppState::api = m_api;

    // Without a session nothing starts and nothing is said, but the one check is used up.
    AppState::api.reset();
    service().resetAutoSyncCheck();
    QVERIFY(awaitTask(AppState::checkAndRunAutoSync()).ok());
    QVERIFY(m_lines.isEmpty());
    AppState::api = m_api;
    QVERIFY(awaitTask(AppState::checkAndRunAutoSync()).ok());
    QVERIFY(!FolderSyncer::isServiceActive());
    QVERIFY(m_lines.isEmpty());
}

void TestSyncService::logoutStopsTheService()
{
    AppState::setStore(std::make_unique<MemoryStore>());
    AppState::login(u"t"_s, m_server->baseUrlText(), u"admin"_s, u"admin"_s);
    AppState::api = m_api;
    FolderSyncer::startRealtimeSync(m_api, m_local, m_remote);
    QVERIFY(waitForIdle());
    QVERIFY(FolderSyncer::isServiceActive());
    QVERIFY(awaitTask(AppState::logout()).ok());
    QVERIFY(!FolderSyncer::isServiceActive());
    QVERIFY(messages(m_lines).contains(u"Realtidsbevakning stoppad."_s));
}

QTEST_GUILESS_MAIN(TestSyncService)
#include "tst_sync_service.moc"
