// The background sync service against the reference server: its start and stop, the quiet
// time after local changes, one run at a time, the automatic start and logout.

#include "await_task.h"
#include "ref_server.h"
#include "session_reset.h"

#include "app/app_state.h"
#include "app/secure_store.h"
#include "sync/folder_syncer.h"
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
    void stopDuringARunLetsItFinish();
    void autoStart_data();
    void autoStart();
    void autoStartOncePerProcess();
    void logoutStopsTheService();

private:
    bool waitForIdle() { return waitUntil([] { return !FolderSyncer::syncRunning; }, 20000); }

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
    QVERIFY(waitForIdle());
    testsupport::resetSession();
}

void TestSyncService::startLogsInOrderAndRunsAtOnce()
{
    FolderSyncer::startRealtimeSync(m_api, m_local, m_remote);
    QVERIFY(FolderSyncer::isServiceActive());
    QVERIFY(FolderSyncer::isSyncingNotifier->value());
    QVERIFY(waitForIdle());
    const QStringList lines = messages(m_lines);
    QCOMPARE(lines.mid(0, 4),
        (QStringList { u"Realtidsbevakning stoppad."_s, u"Startar realtidsbevakning..."_s,
            u"Bevakar lokal mapp för ändringar."_s, u"Periodisk serverkontroll (2m) aktiverad."_s }));
    QVERIFY(lines.value(4).startsWith(u"Synk startad: "_s));
    QVERIFY(lines.last().startsWith(u"Synkronisering färdig! Tog "_s));
    QCOMPARE(FolderSyncer::periodicTimer->interval(), 120000);

    // A folder that cannot be watched leaves the periodic check alone.
    m_lines.clear();
    FolderSyncer::startRealtimeSync(m_api, m_temp->path() + u"/missing"_s, m_remote);
    QVERIFY(!FolderSyncer::watchSubscription);
    QVERIFY(FolderSyncer::isServiceActive());
    QVERIFY(messages(m_lines).value(2).startsWith(u"Kunde inte starta lokal mappbevakning: "_s));
    QCOMPARE(messages(m_lines).value(3), u"Periodisk serverkontroll (2m) aktiverad."_s);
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
    QVERIFY(!FolderSyncer::debounceTimer || !FolderSyncer::debounceTimer->isActive());
    QCOMPARE(countStarts(m_lines), 1);
    QCOMPARE(QDir(m_server->filesDir() + u'/' + m_remote + u"/sub"_s).entryList(QDir::Files).size(),
        10);
}

void TestSyncService::ownFilesDoNotTrigger()
{
    FolderSyncer::startRealtimeSync(m_api, m_local, m_remote);
    QVERIFY(waitForIdle());
    QDir().mkpath(m_local + u"/d"_s);
    // A watch of its own shows when the events have been delivered.
    QVERIFY(waitUntil([] { return FolderSyncer::debounceTimer && FolderSyncer::debounceTimer->isActive(); }));
    FolderSyncer::debounceTimer->stop();

    TreeWatcher probe(m_local);
    QSignalSpy seen(&probe, &TreeWatcher::changed);
    writeFile(m_local + u"/a.part"_s);
    writeFile(m_local + u"/b.tmp"_s);
    writeFile(m_local + u"/d/.sync_state.json"_s);
    writeFile(m_local + u"/.sync_state.json"_s);
    QVERIFY(waitUntil([&seen] { return seen.size() >= 4; }));
    QCoreApplication::processEvents();
    QVERIFY(!FolderSyncer::debounceTimer->isActive());
}

void TestSyncService::triggerDuringARunIsDropped()
{
    writeFile(m_local + u"/a.txt"_s);
    auto first = FolderSyncer::triggerSyncInBackground(m_api, m_local, m_remote);
    QVERIFY(FolderSyncer::syncRunning);
    // The second trigger completes at once, without a run of its own.
    const auto second = awaitTask(FolderSyncer::triggerSyncInBackground(m_api, m_local, m_remote));
    QVERIFY(second.ok());
    QVERIFY(FolderSyncer::syncRunning);
    QVERIFY(awaitTask(std::move(first)).ok());
    QVERIFY(!FolderSyncer::isSyncingNotifier->value());
    QCOMPARE(countStarts(m_lines), 1);

    // A failed run is reported and leaves the service ready for the next.
    m_lines.clear();
    QVERIFY(awaitTask(FolderSyncer::triggerSyncInBackground(nullptr, m_local, m_remote)).ok());
    QVERIFY(messages(m_lines).last().startsWith(u"Synkfel i bakgrunden: "_s));
    QVERIFY(!FolderSyncer::syncRunning);
}

void TestSyncService::stopDuringARunLetsItFinish()
{
    for (int i = 0; i < 5; ++i)
        writeFile(m_local + u"/f%1.txt"_s.arg(i));
    QSignalSpy syncing(FolderSyncer::isSyncingNotifier, &FlagNotifier::changed);
    FolderSyncer::startRealtimeSync(m_api, m_local, m_remote);
    QVERIFY(FolderSyncer::syncRunning);
    FolderSyncer::stopRealtimeSync();
    QVERIFY(!FolderSyncer::isServiceActive());
    QVERIFY(FolderSyncer::syncRunning);
    QVERIFY(waitForIdle());
    QVERIFY(messages(m_lines).last().startsWith(u"Synkronisering färdig! Tog "_s));
    QCOMPARE(syncing.size(), 2);
    QCOMPARE(QDir(m_server->filesDir() + u'/' + m_remote).entryList(QDir::Files).size(), 5);
    QVERIFY(!FolderSyncer::debounceTimer && !FolderSyncer::periodicTimer);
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
    FolderSyncer::autoSyncChecked = false;

    QVERIFY(awaitTask(FolderSyncer::checkAndRunAutoSync()).ok());
    QVERIFY(FolderSyncer::autoSyncChecked);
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
    FolderSyncer::autoSyncChecked = false;
    QVERIFY(awaitTask(FolderSyncer::checkAndRunAutoSync()).ok());
    QVERIFY(m_lines.isEmpty());
    AppState::api = m_api;
    QVERIFY(awaitTask(FolderSyncer::checkAndRunAutoSync()).ok());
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
