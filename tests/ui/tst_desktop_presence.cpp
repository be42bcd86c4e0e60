// The app beyond its window, offscreen (no panel hosts the icon here): the icon's state and
// menu follow the service, pausing and resuming, the held-deletions notification's action opens
// the sync screen's question, and closing the window during a run asks first.

#include "screen_harness.h"

#include "app/corvane_app.h"
#include "app/desktop_notifications.h"
#include "app/desktop_presence.h"
#include "app/routes.h"
#include "session/app_state.h"
#include "session/secure_store.h"
#include "sync/folder_syncer.h"
#include "sync/sync_service.h"
#include "widgets/question_dialog.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QCoro/QCoroTimer>

using namespace Qt::Literals::StringLiterals;
using testsupport::awaitTask;
using testsupport::waitUntil;

namespace {

// A run that lasts until `gate` times out (at once when it is not running).
QCoro::Task<SyncService::OwnWrites> runUntil(QTimer *gate)
{
    // The timer has to outlive the run; cleanup() lets it time out and waits for the run to end.
    co_await gate;
    co_return SyncService::OwnWrites {};
}

// Waits for nothing, so the run is over as soon as its lines are logged. It adds no closing line:
// whether the run counts as good or failed depends on what the caller passes.
QCoro::Task<SyncService::OwnWrites> logRun(QStringList lines)
{
    FolderSyncer::log(u"Synk startad: 2026-12-17"_s);
    for (const QString &line : lines)
        FolderSyncer::log(line);
    co_return SyncService::OwnWrites {};
}

// Finds hidden entries as well. The text has to be in the language set at the moment; if none
// matches the result is null, and the callers use it unchecked.
QAction *action(DesktopPresence &presence, const QString &text)
{
    for (QAction *action : presence.menu()->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// Keeps the order of the menu, so comparing the whole list checks the order of the entries too.
QStringList visibleActions(DesktopPresence &presence)
{
    QStringList texts;
    for (QAction *action : presence.menu()->actions())
        if (action->isVisible() && !action->isSeparator())
            texts.append(action->text());
    return texts;
}

} // namespace

// One harness with its server serves all tests. Each test has its own DesktopPresence on the
// stack, gone before cleanup() ends the run and closes the window.
class TestDesktopPresence : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(m_ui.isRunning(), "the reference server did not start");
        // An ordinary user, so that another user's folder can serve as the forbidden one.
        QVERIFY(m_ui.addUser(u"bob"_s, u"read-write"_s));
    }

    void init()
    {
        // Once a single-shot timer has fired it is inactive, and later runs that wait for it end
        // at once until init() starts it again.
        m_gate.setSingleShot(true);
        m_gate.start(10 * 60 * 1000); // a run lasts until the test lets it end
        SyncService::instance().setRun([this](auto &&...) { return runUntil(&m_gate); });
        m_store = m_ui.prepareStore();
        m_ui.signIn(u"bob"_s);
    }

    void cleanup()
    {
        // The watch stops first, so that it cannot start another run while the present one is let
        // go. Only when that has ended are the run function and the window taken away.
        FolderSyncer::stopRealtimeSync();
        // Times out on the next turn of the event loop, which the wait below provides.
        m_gate.start(0);
        QVERIFY(waitUntil([] { return !SyncService::instance().isRunning(); }));
        SyncService::instance().setRun({});
        FolderSyncer::heldDeletions->setQuestion({});
        m_ui.closeWindow();
    }

    void iconAndMenuFollowTheService()
    {
        m_ui.show(Routes::create(Route::browser(u"Users/bob"_s)));
        // The second argument is the question put before quitting; it is empty in tests that do
        // not close the window.
        DesktopPresence presence([] {}, {});
        QCOMPARE(presence.state(), DesktopPresence::Paused);
        QCOMPARE(visibleActions(presence),
            QStringList({ u"Öppna Corvane"_s, u"Synka nu"_s, u"Återuppta"_s, u"Öppna lokal mapp"_s,
                u"Avsluta"_s }));
        QVERIFY(!presence.keepsRunningOnClose()); // nothing to keep running for

        // "Återuppta" starts the watch with the stored folders.
        m_store->values.insert(u"sync_local_path"_s, m_local.path());
        // Both folders have to be stored before the action is triggered, as it reads them then.
        m_store->values.insert(u"sync_remote_path"_s, u"Users/bob"_s);
        action(presence, u"Återuppta"_s)->trigger();
        QVERIFY(waitUntil([] { return SyncService::instance().isRunning(); }));
        QCOMPARE(presence.state(), DesktopPresence::Syncing);
        QCOMPARE(presence.trayIcon()->toolTip(), u"Corvane – Synkroniserar… 0 %"_s);
        // 42.5 % is shown as 43: the value is rounded, not cut off.
        FolderSyncer::syncProgressNotifier->setValue(0.425);
        QCOMPARE(presence.trayIcon()->toolTip(), u"Corvane – Synkroniserar… 43 %"_s);
        QVERIFY(visibleActions(presence).contains(u"Pausa synkronisering"_s));
        QVERIFY(!visibleActions(presence).contains(u"Återuppta"_s));

        // Ends the run but not the watch, which is why the state below is Idle and not Paused.
        m_gate.start(0);
        QVERIFY(waitUntil([] { return !SyncService::instance().isRunning(); }));
        QCOMPARE(presence.state(), DesktopPresence::Idle); // a run that logged nothing
        // A failure stays on show after its run has ended, until the good run below replaces it.
        playRun({ u"Fel vid skanning av servermapp: ApiException(500): trasig"_s });
        QCOMPARE(presence.state(), DesktopPresence::Failed);
        QCOMPARE(
            presence.trayIcon()->toolTip(), u"Corvane – Senaste synkroniseringen misslyckades"_s);
        playRun({ u"Synkronisering färdig! Tog 0s."_s });
        QCOMPARE(presence.state(), DesktopPresence::Idle);
        QCOMPARE(presence.trayIcon()->toolTip(), u"Corvane – Synkroniserad"_s);
        // An open question comes before the result of the last run: the state was Idle just now.
        FolderSyncer::heldDeletions->setQuestion({ m_local.path(), HeldDeletions::Server, 11, {}, {} });
        QCOMPARE(presence.state(), DesktopPresence::NeedsAttention);
        QCOMPARE(presence.trayIcon()->toolTip(), u"Corvane – Raderingar väntar på ditt svar"_s);
        // Withdrawn so that the tooltip further down tells of the last run again.
        FolderSyncer::heldDeletions->setQuestion({});

        // The existing menu and tooltip change their texts at once, with no turn of the event
        // loop.
        AppState::setLanguage(u"en"_s); // as a restored session may set it
        QCOMPARE(visibleActions(presence),
            QStringList({ u"Open Corvane"_s, u"Sync now"_s, u"Pause synchronisation"_s,
                u"Open local folder"_s, u"Quit"_s }));
        QCOMPARE(presence.trayIcon()->toolTip(), u"Corvane – Synchronised"_s);
        // Back to Swedish, since the action below is looked up by its Swedish text.
        AppState::setLanguage(u"sv"_s);

        action(presence, u"Pausa synkronisering"_s)->trigger();
        QVERIFY(!SyncService::instance().isActive());
        QCOMPARE(presence.state(), DesktopPresence::Paused);
        QCOMPARE(presence.trayIcon()->toolTip(), u"Corvane – Synkroniseringen är pausad"_s);
    }

    // The menu as a panel shows it when it asks the app to (CORVANE_SCREENSHOT=<file.png>).
    void menuPicture()
    {
        // Without the variable the test is skipped, so an ordinary run writes no picture.
        const QString target = qEnvironmentVariable("CORVANE_SCREENSHOT");
        if (target.isEmpty())
            QSKIP("CORVANE_SCREENSHOT names no file");
        m_ui.show(Routes::create(Route::browser(u"Users/bob"_s)));
        DesktopPresence presence([] {}, {});
        m_store->values.insert(u"sync_local_path"_s, m_local.path());
        action(presence, u"Återuppta"_s)->trigger();
        QVERIFY(waitUntil([] { return SyncService::instance().isActive(); }));
        // popup() returns at once, where exec() would block until the menu closes. The picture is
        // taken only after the window system has exposed the menu.
        presence.menu()->popup(QPoint(40, 40));
        QVERIFY(QTest::qWaitForWindowExposed(presence.menu()));
        QVERIFY(presence.menu()->grab().save(target));
        presence.menu()->hide();
    }

    // A stored folder the user may not synchronise is not watched: the sync screen opens.
    void resumeWithAForbiddenFolderOpensTheSyncScreen()
    {
        m_ui.show(Routes::create(Route::browser(u"Users/bob"_s)));
        DesktopPresence presence([] {}, {});
        m_store->values.insert(u"sync_local_path"_s, m_local.path());
        // Bob is signed in, and this folder belongs to the admin.
        m_store->values.insert(u"sync_remote_path"_s, u"Users/admin"_s);
        // "Synka nu" has to check the folder just as resuming does, instead of starting a run
        // right away.
        action(presence, u"Synka nu"_s)->trigger();
        QTRY_COMPARE(CorvaneApp::navigator().top()->objectName(), u"syncScreen"_s);
        QVERIFY(!SyncService::instance().isActive());
    }

    void heldDeletionsActionOpensTheQuestion()
    {
        m_ui.show(Routes::create(Route::browser(u"Users/bob"_s)));
        // The action has to bring the window back as well as open the screen.
        m_ui.window()->hide(); // in the background
        DesktopPresence presence([] {}, {});
        // Emitted by hand, so the test needs no notification service on the bus.
        emit presence.notifications()->heldDeletionsAnswerWanted();
        QTRY_COMPARE(CorvaneApp::navigator().top()->objectName(), u"syncScreen"_s);
        QVERIFY(m_ui.window()->isVisible());
        // Taken with the sync screen open; a second screen pushed on top would make it one more.
        const int depth = CorvaneApp::navigator().depth();
        emit presence.notifications()->heldDeletionsAnswerWanted(); // it is open already
        // Gives a second screen the time to appear, so that the unchanged depth means something.
        QCoreApplication::processEvents();
        QCOMPARE(CorvaneApp::navigator().depth(), depth);
    }

    // No panel here: the window closes and the app ends with it, during a run after asking.
    void closingDuringARunAsks()
    {
        CorvaneApp *window = m_ui.show(Routes::create(Route::browser(u"Users/bob"_s)));
        // The question returns a task, so close() comes back before the user has answered.
        DesktopPresence presence([] {},
            [] { return QuestionDialog::ask(u"Synkronisering pågår"_s, u"?"_s, u"Avsluta"_s); });
        // The run goes on for as long as the gate from init() does, so it is still under way at
        // both attempts to close.
        FolderSyncer::startRealtimeSync(AppState::api, m_local.path(), u"Users/bob"_s, u"bob"_s);
        QVERIFY(waitUntil([] { return SyncService::instance().isRunning(); }));

        window->close();
        auto *question = testsupport::shownDialog<QuestionDialog>();
        QVERIFY(question);
        QTest::mouseClick(question->cancelButton(), Qt::LeftButton);
        // The click is not yet the end of the question. Closing again before the answer has been
        // taken in would fall into the first question instead of asking a new one.
        QVERIFY(waitUntil([&] { return !presence.isAskingToQuit(); }));
        QVERIFY(window->isVisible());

        window->close();
        question = testsupport::shownDialog<QuestionDialog>();
        QVERIFY(question);
        QTest::mouseClick(question->confirmButton(), Qt::LeftButton);
        // The window goes although the run is still waiting at the gate; cleanup() ends that run.
        QVERIFY(waitUntil([&] { return !window->isVisible(); }));
    }

private:
    // A run that logs its start and `lines`.
    void playRun(QStringList lines)
    {
        // Replaces the gated run for the rest of the test; init() sets that one again for the
        // next.
        SyncService::instance().setRun([lines](auto &&...) { return logRun(lines); });
        SyncService::instance().runNow();
        QVERIFY(waitUntil([] { return !SyncService::instance().isRunning(); }));
    }

    testsupport::ScreenHarness m_ui;
    // Renewed by init() for each test and not deleted here. Tests put values into it as if they
    // had been stored earlier.
    MemoryStore *m_store = nullptr;
    // Shared by all tests and removed with the test object.
    QTemporaryDir m_local;
    // Declared last and so destroyed first, which is fine as long as cleanup() has ended the run
    // that waits for it.
    QTimer m_gate;
};

QTEST_MAIN(TestDesktopPresence)
#include "tst_desktop_presence.moc"
