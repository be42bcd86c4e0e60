// The sync screen in the real window against the reference server: the remote path rule and its
// messages, what is stored, the main button's states, the log card, starting and stopping the
// service, and the sidebar entry that opens the screen.

#include "session/app_state.h"
#include "app/corvane_app.h"
#include "app/routes.h"
#include "session/secure_store.h"
#include "await_task.h"
#include "ref_server.h"
#include "screen_harness.h"
#include "screens/sync_screen.h"
#include "session_reset.h"
#include "sync/folder_syncer.h"
#include "sync/sync_service.h"
#include "widgets/collapsible_sidebar_section.h"
#include "widgets/sidebar.h"

#include <QCoro/QCoroTimer>

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>

using namespace Qt::Literals::StringLiterals;
using testsupport::awaitTask;
using testsupport::waitUntil;

namespace {

// The condition most waits in these tests end on. It is a plain function, so it can be handed to
// waitUntil() without a lambda.
bool syncIdle()
{
    return !SyncService::instance().isRunning();
}

// A run that does nothing but last until `gate` times out.
QCoro::Task<SyncService::OwnWrites> runUntilTimeout(QTimer *gate)
{
    // QCoro resumes this at the timer's next timeout. The timer has to be running before the run
    // begins, as awaiting an inactive one doesn't suspend and the run would end at once.
    co_await gate;
    co_return SyncService::OwnWrites {};
}

} // namespace

// One harness, with its window and server, serves all the tests, while the session, the log, the
// progress and the window's page are set up anew in init(). FolderSyncer and SyncService hold
// static state that outlives a test, so cleanup() must bring them to rest before the next one
// begins.
class TestSyncScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void validateRemotePath_data();
    void validateRemotePath();
    void typingStoresOnlyValidPaths();
    void loadsStoredSettings();
    void noLocalFolderDisablesTheButton();
    void runInProgressShowsLogAndPercentage();
    void autoSwitchOnlyStores();
    void pickFolderStartAndStop();
    void sidebarEntryOpensTheScreenOnTop();
    void heldDeletionsAskAndRestore();

private:
    // Returns null when the page on top is not a SyncScreen, so callers check the result before
    // use. Settings a test wants loaded must be in m_store before this call.
    SyncScreen *openScreen(const QString &user, const QString &role);

    std::unique_ptr<testsupport::ScreenHarness> m_ui;
    // Borrowed from m_ui, which must outlive it.
    RefServer *m_server = nullptr;
    MemoryStore *m_store = nullptr; // the window's
    QTimer m_runGate; // a run played by the test lasts until this times out
};

void TestSyncScreen::initTestCase()
{
    // A single shot turns inactive once it has fired, and cleanup() relies on that to tell a held
    // run from one that has ended.
    m_runGate.setSingleShot(true);
    m_ui = std::make_unique<testsupport::ScreenHarness>();
    m_server = &m_ui->server();
    QVERIFY2(m_ui->isRunning(), qPrintable(m_server->errorString()));
    QVERIFY(m_ui->addUser(u"bob"_s, u"read-write"_s));
}

void TestSyncScreen::init()
{
    testsupport::resetSession();
    // Both values are static and would carry over: noLocalFolderDisablesTheButton() needs an empty
    // log for the card to stay hidden, and runInProgressShowsLogAndPercentage() counts exact
    // lines.
    FolderSyncer::globalLogs.clear();
    FolderSyncer::syncProgressNotifier->setValue(0);
    // This label is the page beneath a pushed sync screen, so back() has somewhere to return to.
    m_ui->show(new QLabel(u"first page"_s));
    // Fetched again for each test, as cleanup() closes the window the store belongs to.
    m_store = m_ui->store();
}

void TestSyncScreen::cleanup()
{
    // Some tests, such as heldDeletionsAskAndRestore(), end with the service still on. It is
    // stopped first, so that the wait for idle below isn't disturbed by further watching.
    FolderSyncer::stopRealtimeSync();
    // Happens when a check fails before the test releases its run. Without this the one-hour timer
    // would keep the run going past the 20 seconds allowed below.
    if (m_runGate.isActive())
        m_runGate.start(0); // a run the test held and did not let end
    QVERIFY(waitUntil(syncIdle, 20000));
    // Takes away the run a test put in place, once nothing is running any more. Later tests need
    // real syncing, since they look for files on the server.
    SyncService::instance().setRun({});
    // A screen closed at once still has its settings reads on the way: they end here, not after
    // the store and the process are gone.
    QVERIFY(waitUntil([this] { return m_store->inFlight == 0; }));
    m_ui->closeWindow(); // and every page handed to deleteLater goes
}

SyncScreen *TestSyncScreen::openScreen(const QString &user, const QString &role)
{
    m_ui->signIn(user, {}, role);
    Routes::push(Route::sync());
    auto *screen = qobject_cast<SyncScreen *>(CorvaneApp::navigator().top());
    // The path field is filled after the screen opens, once the stored settings are read. Only
    // that field is waited for and a timeout is not reported, so a test that depends on the local
    // path may have to wait for it itself.
    if (screen)
        waitUntil([screen] { return !screen->remoteField()->text().isEmpty(); }, 2000);
    return screen;
}

// Each row is judged for the user bob, whom validateRemotePath() logs in with the row's role.
void TestSyncScreen::validateRemotePath_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error"); // "" when valid

    const QString onlyOwn = u"Som användare kan du endast synka din egen mapp eller dina grupper."_s;
    const QString dots = u"Sökvägen får inte innehålla \"..\""_s;
    QTest::newRow("own folder") << u"read-write"_s << u"Users/bob"_s << QString();
    // Blanks and slashes at either end don't count: this is judged as "Users/bob/Sync".
    QTest::newRow("below own, blanks and slashes") << u"read-write"_s << u" /Users/bob/Sync/ "_s << QString();
    // "Users/bobby" starts with the text "Users/bob", so comparing plain prefixes would wrongly
    // let it through. The match has to end at a slash or at the end of the path.
    QTest::newRow("another user's folder") << u"read-write"_s << u"Users/bobby"_s << onlyOwn;
    QTest::newRow("group folder") << u"read-write"_s << u"Groups/g1"_s << QString();
    // A group path needs a name after the slash; the prefix alone would mean the folder of all
    // groups.
    QTest::newRow("\"Groups/\" alone") << u"read-only"_s << u"Groups/"_s << onlyOwn;
    QTest::newRow("empty for a user") << u"read-write"_s << QString() << onlyOwn;
    // The path does begin with bob's own folder, so the ownership rule alone would accept it
    // although it leads to alice's.
    QTest::newRow("\"..\" below own") << u"read-write"_s << u"Users/bob/../alice"_s << dots;
    QTest::newRow("\"..\" for an admin") << u"admin"_s << u"Users/bob/../alice"_s << dots;
    // An empty path means the whole server, which is valid for an admin but gives a user the
    // ownership message, as in the row for an empty path above.
    QTest::newRow("admin, whole server") << u"admin"_s << QString() << QString();
    QTest::newRow("admin, any folder") << u"admin"_s << u"/Users/alice/"_s << QString();
    // Two dots are refused only as a whole path segment, not as part of a name like "a..b".
    QTest::newRow("\"..\" inside a name is fine") << u"read-write"_s << u"Users/bob/a..b"_s << QString();
}

void TestSyncScreen::validateRemotePath()
{
    QFETCH(QString, role);
    QFETCH(QString, path);
    QFETCH(QString, error);
    // The rule takes only the path as argument and gets user and role from the session, so no
    // screen is needed here.
    AppState::login(u"t"_s, m_server->baseUrlText(), u"bob"_s, role);
    // A valid path gives no value, which becomes the empty string the rows use for "no error".
    QCOMPARE(SyncScreen::validateRemotePath(path).value_or(QString()), error);
}

void TestSyncScreen::typingStoresOnlyValidPaths()
{
    SyncScreen *screen = openScreen(u"bob"_s, u"read-write"_s);
    QVERIFY(screen);
    QLineEdit *field = screen->remoteField();
    field->clear();
    field->setFocus();
    // Keys arrive one at a time and each step is validated. No prefix of "Users/eve" is valid for
    // bob, from "U" onwards, so nothing may be stored on the way either.
    QTest::keyClicks(field, u"Users/eve"_s);
    QCOMPARE(screen->remoteErrorLabel()->text(),
        u"Som användare kan du endast synka din egen mapp eller dina grupper."_s);
    QVERIFY(screen->remoteErrorLabel()->isVisible());
    QVERIFY(!screen->mainButton()->isEnabled());
    // Waiting until no store operation is under way gives a wrongly started write time to land, so
    // the check below can't pass just by being early.
    QVERIFY(waitUntil([this] { return m_store->inFlight == 0; }));
    QVERIFY(!m_store->values.contains(u"sync_remote_path"_s));

    field->clear();
    QTest::keyClicks(field, u"Groups/g1"_s);
    QVERIFY(!screen->remoteErrorLabel()->isVisible());
    QCOMPARE(field->text(), u"Groups/g1"_s); // the typed text stays as typed
    // "Groups/g" is already valid and may be stored first, hence the wait for the full text.
    QVERIFY(waitUntil([this] { return m_store->values.value(u"sync_remote_path"_s) == u"Groups/g1"_s; }));
    // The steps are "Groups/g1/", "Groups/g1/." and "Groups/g1/..", and only the last has a ".."
    // segment.
    QTest::keyClicks(field, u"/.."_s);
    QCOMPARE(screen->remoteErrorLabel()->text(), u"Sökvägen får inte innehålla \"..\""_s);
    QVERIFY(waitUntil([this] { return m_store->inFlight == 0; }));
    // The last valid text stays stored: "Groups/g1/." on the way to the "..".
    QCOMPARE(m_store->values.value(u"sync_remote_path"_s), u"Groups/g1/."_s);
}

void TestSyncScreen::loadsStoredSettings()
{
    m_store->values.insert(u"sync_local_path"_s, u"/home/bob/Sync"_s);
    m_store->values.insert(u"sync_remote_path"_s, u"Users/bob/Sync"_s);
    m_store->values.insert(u"sync_auto_startup"_s, u"true"_s);
    SyncScreen *screen = openScreen(u"bob"_s, u"read-write"_s);
    QVERIFY(screen);
    QCOMPARE(screen->remoteField()->text(), u"Users/bob/Sync"_s);
    QCOMPARE(screen->localPath(), u"/home/bob/Sync"_s);
    QVERIFY(screen->autoSyncSwitch()->isChecked());
    QVERIFY(screen->mainButton()->isEnabled());
    QCOMPARE(screen->mainButton()->text(), u"Starta synkbevakning"_s);
    QCOMPARE(screen->statusTitle()->text(), u"Bevakning inaktiv"_s);
    // A stored automatic start of "true" sets the switch, but opening the screen doesn't start the
    // watching.
    QVERIFY(!screen->stopButton()->isVisible());
}

void TestSyncScreen::noLocalFolderDisablesTheButton()
{
    SyncScreen *screen = openScreen(u"bob"_s, u"read-write"_s);
    QVERIFY(screen);
    QCOMPARE(screen->remoteField()->text(), u"Users/bob"_s); // the default
    QVERIFY(!screen->remoteErrorLabel()->isVisible());
    QCOMPARE(screen->localPathLabel()->text(), u"Ingen mapp vald"_s);
    // The remote path is valid here, so the missing local folder alone keeps the button disabled.
    QVERIFY(!screen->mainButton()->isEnabled());
    QVERIFY(!screen->logCard()->isVisible()); // no run and no lines
}

void TestSyncScreen::runInProgressShowsLogAndPercentage()
{
    // Logged before the screen exists, to show that it picks up earlier lines when it opens.
    FolderSyncer::log(u"Synk startad: tidigare"_s);
    FolderSyncer::log(u"Skannar lokala filer..."_s);
    // Started before the run is triggered, and long enough that the run ends only when the test
    // lets it.
    m_runGate.start(std::chrono::hours(1));
    // The lambda accepts whatever arguments a run is given and ignores them, so no files are
    // touched. It captures a pointer to a member timer, which outlives the run.
    SyncService::instance().setRun(
        [gate = &m_runGate](auto &&...) { return runUntilTimeout(gate); });
    // The task is kept so that its result can be awaited once the gate opens.
    auto run = FolderSyncer::triggerSyncInBackground(nullptr, u"/tmp"_s, u"Users/bob"_s);
    // Also set before the screen opens, so the screen must read the current value and not only
    // follow changes.
    FolderSyncer::syncProgressNotifier->setValue(0.125);
    m_store->values.insert(u"sync_local_path"_s, u"/tmp"_s);
    SyncScreen *screen = openScreen(u"bob"_s, u"read-write"_s);
    QVERIFY(screen);

    QVERIFY(screen->logCard()->isVisible());
    QCOMPARE(screen->logLines().size(), 2);
    QCOMPARE(screen->percentLabel()->text(), u"13%"_s); // 12.5 rounds up
    QVERIFY(screen->progressBar()->isVisible());
    QCOMPARE(screen->mainButton()->text(), u"Synkroniserar..."_s);
    // Both folders are set and valid, so it is the run that disables the button.
    QVERIFY(!screen->mainButton()->isEnabled());

    // 66.67 rounds to 67. The label is checked without a wait, so it has to follow the notifier
    // directly.
    FolderSyncer::syncProgressNotifier->setValue(2.0 / 3);
    QCOMPARE(screen->percentLabel()->text(), u"67%"_s);
    FolderSyncer::log(u"Laddar upp: a.txt"_s);
    // Compared with the stored entry because log() puts a prefix ending in "] " before the text.
    QCOMPARE(screen->logLines().last(), FolderSyncer::globalLogs.last());
    QVERIFY(screen->logView()->toPlainText().endsWith(u"] Laddar upp: a.txt"_s));

    // Restarting with 0 makes the timer fire as soon as awaitTask() lets events run, which ends
    // the run.
    m_runGate.start(0);
    QVERIFY(awaitTask(std::move(run)).ok());
    QVERIFY(!screen->percentLabel()->isVisible());
    QVERIFY(!screen->progressBar()->isVisible());
    QVERIFY(screen->logCard()->isVisible()); // the lines stay
    QVERIFY(screen->mainButton()->isEnabled());

    // Once the screen is closed it no longer follows the log.
    QPointer<SyncScreen> closed(screen);
    CorvaneApp::navigator().back();
    FolderSyncer::log(u"efteråt"_s);
    // The page may be deleted at once or a little later, and either is accepted. If it still
    // exists it must hold the three lines from before: two logged early and one during the run.
    QVERIFY(!closed || closed->logLines().size() == 3);
}

void TestSyncScreen::autoSwitchOnlyStores()
{
    m_store->values.insert(u"sync_local_path"_s, u"/tmp"_s);
    SyncScreen *screen = openScreen(u"bob"_s, u"read-write"_s);
    QVERIFY(screen);
    // Aimed 8 pixels from the left edge at half height, instead of the widget's centre, where
    // mouseClick() would press by default.
    QTest::mouseClick(screen->autoSyncSwitch(), Qt::LeftButton, {},
        QPoint(8, screen->autoSyncSwitch()->height() / 2));
    QVERIFY(screen->autoSync());
    QVERIFY(waitUntil([this] { return m_store->values.value(u"sync_auto_startup"_s) == u"true"_s; }));
    // The switch only saves a setting; the service is started by the main button.
    QVERIFY(!FolderSyncer::isServiceActive());
}

void TestSyncScreen::pickFolderStartAndStop()
{
    QTemporaryDir temp;
    SyncScreen *screen = openScreen(u"bob"_s, u"read-write"_s);
    QVERIFY(screen);
    QTest::mouseClick(screen->selectFolderButton(), Qt::LeftButton);
    // The click returns while the picker is still open, so the test can drive the dialog from
    // here.
    auto *picker = testsupport::shownDialog<QFileDialog>();
    QVERIFY(picker);
    QCOMPARE(picker->objectName(), u"localFolderPicker"_s);
    picker->setDirectory(temp.path());
    picker->selectFile(temp.path());
    // accept() is protected in QFileDialog but public in QDialog. It is virtual, so the call
    // through the base class still runs the file dialog's own version.
    static_cast<QDialog *>(picker)->accept();
    QVERIFY(waitUntil([screen, &temp] { return screen->localPath() == temp.path(); }));
    // The screen takes the new path first and the store write follows on its own, so each has its
    // own wait.
    QVERIFY(waitUntil([this, &temp] { return m_store->values.value(u"sync_local_path"_s) == temp.path(); }));
    QVERIFY(screen->mainButton()->isEnabled());

    // Written and closed before the service starts, so the first run finds a complete file to
    // upload.
    QFile file(temp.filePath(u"hej.txt"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("hej");
    file.close();
    // This one click both turns the service on and starts a first run.
    QTest::mouseClick(screen->mainButton(), Qt::LeftButton);
    QVERIFY(FolderSyncer::isServiceActive());
    QCOMPARE(screen->statusTitle()->text(), u"Realtidsbevakning aktiv"_s);
    QCOMPARE(screen->findChild<QLabel *>(u"statusText"_s)->text(),
        u"Bevakar lokala filändringar och kollar servern varannan minut."_s);
    QVERIFY(screen->stopButton()->isVisible());
    QVERIFY(waitUntil(syncIdle, 20000));
    // The service stays on after the run, so the button now offers another sync instead of
    // starting the watching.
    QCOMPARE(screen->mainButton()->text(), u"Synkronisera nu"_s);
    // No remote path was stored, so the file lands in the default folder, "Users/bob".
    QVERIFY(QFile::exists(m_server->filesDir() + u"/Users/bob/hej.txt"_s));
    QVERIFY(screen->logLines().join(u'\n').contains(u"Laddar upp: hej.txt"_s));

    QTest::mouseClick(screen->stopButton(), Qt::LeftButton);
    QVERIFY(!FolderSyncer::isServiceActive());
    QCOMPARE(screen->statusTitle()->text(), u"Bevakning inaktiv"_s);
    QCOMPARE(screen->mainButton()->text(), u"Starta synkbevakning"_s);
}

void TestSyncScreen::sidebarEntryOpensTheScreenOnTop()
{
    AppState::login(u"t"_s, m_server->baseUrlText(), u"bob"_s, u"read-write"_s);
    auto *sidebar = new Sidebar(SidebarKind::Browser);
    // The sidebar takes the place of the first page, so the depth stays 1 and opening the sync
    // screen makes it 2.
    CorvaneApp::navigator().replace(sidebar);
    auto *row = sidebar->findChild<SidebarRow *>(u"syncRow"_s);
    QVERIFY(row);
    QVERIFY(row->isEnabled());
    QTest::mouseClick(row, Qt::LeftButton);
    QVERIFY(qobject_cast<SyncScreen *>(CorvaneApp::navigator().top()));
    QCOMPARE(CorvaneApp::navigator().depth(), 2);
    CorvaneApp::navigator().back();
    QCOMPARE(CorvaneApp::navigator().top(), sidebar);
}

void TestSyncScreen::heldDeletionsAskAndRestore()
{
    // Twelve files in step, then eleven deleted locally (as an unmounted drive would look): the
    // run holds the deletions back and the screen asks.
    QTemporaryDir temp;
    // Creates fil0.txt to fil11.txt, each holding its own number. Every QFile is closed when its
    // pass ends, so the contents are on disk before the sync.
    for (int i = 0; i < 12; ++i) {
        QFile file(temp.filePath(u"fil%1.txt"_s.arg(i)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::number(i));
    }
    m_store->values.insert(u"sync_local_path"_s, temp.path());
    m_store->values.insert(u"sync_remote_path"_s, u"Users/bob/Held"_s);
    const QString remote = m_server->filesDir() + u"/Users/bob/Held"_s;
    QVERIFY(QDir().mkpath(remote));
    SyncScreen *screen = openScreen(u"bob"_s, u"read-write"_s);
    QVERIFY(screen);
    // openScreen() waits only for the remote field, and the button needs the local path too.
    QVERIFY(waitUntil([screen, &temp] { return screen->localPath() == temp.path(); }));
    QVERIFY(!screen->heldDeletionsBar()->isVisible());
    QTest::mouseClick(screen->mainButton(), Qt::LeftButton);
    QVERIFY(waitUntil(syncIdle, 20000));
    // The log lines are printed if the count is wrong, to show which uploads took place.
    QVERIFY2(QDir(remote).entryList(QDir::Files).size() == 12, qPrintable(screen->logLines().join(u'\n')));

    // Removes fil0.txt to fil10.txt and leaves only fil11.txt.
    for (int i = 0; i < 11; ++i)
        QVERIFY(QFile::remove(temp.filePath(u"fil%1.txt"_s.arg(i))));
    QTest::mouseClick(screen->mainButton(), Qt::LeftButton);
    QVERIFY(waitUntil([screen] { return screen->heldDeletionsBar()->isVisible(); }, 20000));
    auto *text = screen->heldDeletionsBar()->findChild<QLabel *>(u"heldDeletionsText"_s);
    QCOMPARE(text->text(), u"11 filer har tagits bort på datorn. Radera även på servern?"_s);
    // While the question is open, nothing may have been deleted on the server.
    QCOMPARE(QDir(remote).entryList(QDir::Files).size(), 12);
    // With this variable set to a file path, the window is saved as a picture while the question
    // is showing.
    if (const QByteArray shot = qgetenv("CORVANE_SCREENSHOT"); !shot.isEmpty())
        m_ui->window()->grab().save(QString::fromLocal8Bit(shot));

    auto *restore = screen->heldDeletionsBar()->findChild<QPushButton *>(u"restoreDeletionsButton"_s);
    // The bar can appear before the run that held the deletions has ended, so the click waits for
    // it to finish.
    QVERIFY(waitUntil(syncIdle, 20000));
    QTest::mouseClick(restore, Qt::LeftButton);
    QVERIFY(!screen->heldDeletionsBar()->isVisible());
    // The eleven files come back from the server and join the one that was left, which makes
    // twelve.
    QVERIFY(waitUntil([&temp] { return QDir(temp.path()).entryList(QDir::Files).size() == 12; }, 20000));
    QVERIFY(waitUntil(syncIdle, 20000));
    // Checked again after the last run, since restoring must leave the server's copies in place.
    QCOMPARE(QDir(remote).entryList(QDir::Files).size(), 12);
}

// Runs the private slots in the order they are declared, with init() and cleanup() around each
// test. The moc include below is needed because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestSyncScreen)
#include "tst_sync_screen.moc"
