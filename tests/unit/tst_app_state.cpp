/*
 * Runs the static session state in AppState against an in-memory key store and a scripted local
 * HTTP server, and checks what ends up in memory, in the store and in the request sent. That state
 * outlives a single test, so a new store and a session reset come before each test function and
 * each data row. A test then fills the store or sets it failing, awaits an AppState task, and
 * compares the members, the store's log of operations and, in places, the highest number of
 * overlapping ones. Order of declaration matters: Qt Test runs the slots top to bottom, and the
 * theme listener installed near the end stays in place.
 */
#include "session/app_state.h"
#include "utils/translations.h"

#include "await_task.h"
#include "scripted_server.h"
#include "session_reset.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using Values = QHash<QString, QString>;
using testsupport::awaitTask;
using testsupport::waitUntil;


class TstAppState : public QObject
{
    Q_OBJECT

    MemoryStore *store = nullptr;

private slots:
    // Qt Test calls this before each test function and, for the data-driven ones, before each row,
    // so stored values and the log never carry over from one row to the next.
    void init()
    {
        auto fresh = std::make_unique<MemoryStore>();
        // The raw pointer has to be taken before the move, because fresh is null afterwards.
        // AppState receives the ownership; the test only borrows the store to set values and read
        // the log.
        store = fresh.get();
        AppState::setStore(std::move(fresh));
        testsupport::resetSession();
    }

    // The rows up to the last start from one complete set and change a single key, so a failing
    // row points at that key. Address, user name and token are required for a restore; role and
    // language are not. The language is expected even in rows that do not restore.
    void tryRestore_data()
    {
        QTest::addColumn<Values>("stored");
        QTest::addColumn<bool>("restored");
        QTest::addColumn<QString>("serverUrl");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("lang");

        const Values full{{"server_url", "https://docs.example"},
                          {"username", "bob"},
                          {"token", "tok"},
                          {"role", "read-only"},
                          {"lang", "en"}};
        QTest::newRow("complete session")
            << full << true << "https://docs.example" << "read-only" << "en";

        Values noToken = full;
        noToken.remove("token");
        QTest::newRow("absent token") << noToken << false << "" << "" << "en";
        // An empty token counts the same as an absent one: no session is restored.
        Values emptyToken = full;
        emptyToken["token"] = "";
        QTest::newRow("empty token") << emptyToken << false << "" << "" << "en";
        Values noUrl = full;
        noUrl.remove("server_url");
        QTest::newRow("absent URL") << noUrl << false << "" << "" << "en";
        Values noUser = full;
        noUser.remove("username");
        QTest::newRow("absent user name") << noUser << false << "" << "" << "en";

        Values noRole = full;
        noRole.remove("role");
        QTest::newRow("absent role is an ordinary user")
            << noRole << true << "https://docs.example" << "" << "en";
        Values noLang = full;
        noLang.remove("lang");
        QTest::newRow("absent language is Swedish")
            << noLang << true << "https://docs.example" << "read-only" << "sv";
        Values otherLang = full;
        otherLang["lang"] = "de";
        QTest::newRow("other language code is kept")
            << otherLang << true << "https://docs.example" << "read-only" << "de";
        Values slashUrl = full;
        slashUrl["server_url"] = "https://docs.example/base// ";
        QTest::newRow("stored URL is normalised")
            << slashUrl << true << "https://docs.example/base" << "read-only" << "en";
        QTest::newRow("empty store") << Values{} << false << "" << "" << "sv";
    }

    void tryRestore()
    {
        // The alias is needed here: the comma in QHash<QString, QString> would be taken as a
        // separator between macro arguments.
        QFETCH(Values, stored);
        QFETCH(bool, restored);
        QFETCH(QString, serverUrl);
        QFETCH(QString, role);
        QFETCH(QString, lang);
        store->values = stored;

        // False is an ordinary result that means no session was found. A store that cannot be read
        // is an error instead, as storeFailuresReachTheCaller() checks.
        AWAIT_OK(result, AppState::tryRestore());
        QCOMPARE(result, restored);
        QCOMPARE(AppState::serverUrl, serverUrl);
        QCOMPARE(AppState::role, role);
        // The language is held in two places, the notifier and S::lang, and both must agree
        // whether or not a session was restored.
        QCOMPARE(AppState::languageNotifier->value(), lang);
        QCOMPARE(S::lang, lang);
        // The client object exists exactly when there is a session, so its presence serves as the
        // signed-in test.
        QCOMPARE(bool(AppState::api), restored);
        if (restored) {
            QCOMPARE(AppState::username, QString("bob"));
            QCOMPARE(AppState::token, QString("tok"));
            QCOMPARE(AppState::api->baseUrl, serverUrl);
            QCOMPARE(AppState::api->authorization, QString("Bearer tok"));
        } else {
            // Nothing is restored by halves: in the row without a token the store does hold "bob",
            // yet the user name must stay empty.
            QVERIFY(AppState::username.isEmpty() && AppState::token.isEmpty());
        }
        // One read at a time, in this order.
        QCOMPARE(store->log,
                 QStringList({"read:server_url", "read:username", "read:token", "read:role",
                              "read:lang", "read:last_kanban_board", "read:last_todo_list"}));
        // The log shows only the order of the reads. The peak of 1 shows that none started before
        // the previous one had ended.
        QCOMPARE(store->maxInFlight, 1);
    }

    // The remembered board and list are loaded even when there is no session to restore.
    void tryRestoreReadsRememberedBoardAndList()
    {
        store->values = {{"last_kanban_board", "Sprint"}};
        // The store has no last_todo_list, so the restore must replace this value with nullopt and
        // not leave it standing.
        AppState::lastTodoList = QStringLiteral("stale");
        AWAIT_OK(result, AppState::tryRestore());
        QVERIFY(!result);
        QCOMPARE(AppState::lastKanbanBoard, std::optional<QString>("Sprint"));
        QCOMPARE(AppState::lastTodoList, std::optional<QString>());
    }

    // These four calls pass a store error on, unlike logout() and initialiseTheme(), which finish
    // normally when the store fails. awaitTask() hands back the outcome so that the error type can
    // be checked.
    void storeFailuresReachTheCaller()
    {
        store->failing = true;
        const auto restore = awaitTask(AppState::tryRestore());
        QVERIFY(restore.errorAs<SecureStoreError>());
        const auto save = awaitTask(AppState::save());
        QVERIFY(save.errorAs<SecureStoreError>());
        const auto clear = awaitTask(AppState::clearSaved());
        QVERIFY(clear.errorAs<SecureStoreError>());
        const auto view = awaitTask(AppState::setLastView("todo"));
        QVERIFY(view.errorAs<SecureStoreError>());
    }

    // The rows pin down two steps for the URL, done once each and in this order: remove trailing
    // whitespace, then remove all trailing slashes. The name is trimmed at both ends.
    void login_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expectedUrl");
        QTest::addColumn<QString>("expectedName");

        QTest::newRow("unchanged") << "https://h:8443/p" << "bob" << "https://h:8443/p" << "bob";
        QTest::newRow("slash then blank lose both")
            << "https://h/ " << "bob" << "https://h" << "bob";
        QTest::newRow("three slashes all go") << "https://h///" << "bob" << "https://h" << "bob";
        QTest::newRow("trailing tab and newline")
            << "https://h/\t\n" << "bob" << "https://h" << "bob";
        QTest::newRow("blanks are removed before slashes only")
            << "https://h/ /" << "bob" << "https://h/ " << "bob";
        QTest::newRow("leading blank stays") << " https://h" << "bob" << " https://h" << "bob";
        QTest::newRow("name trimmed at both ends")
            << "https://h" << " \tbob  " << "https://h" << "bob";
    }

    void login()
    {
        QFETCH(QString, url);
        QFETCH(QString, name);
        QFETCH(QString, expectedUrl);
        QFETCH(QString, expectedName);

        // Takes effect at once, with no task to await. The token has blanks around it to show
        // that, unlike the URL and the name, it is not trimmed.
        AppState::login(" tok ", url, name, "read-write");
        QCOMPARE(AppState::serverUrl, expectedUrl);
        QCOMPARE(AppState::username, expectedName);
        QCOMPARE(AppState::token, QString(" tok ")); // taken as given
        QCOMPARE(AppState::role, QString("read-write"));
        QVERIFY(AppState::api);
        QCOMPARE(AppState::api->baseUrl, expectedUrl);
        // Two blanks follow "Bearer": one belongs to the prefix, the other is the token's own
        // leading blank.
        QCOMPARE(AppState::api->authorization, QString("Bearer  tok "));
        QVERIFY(store->log.isEmpty()); // stores nothing
    }

    // An admin's home is the root, an empty path; other roles get "Users/" plus the trimmed name,
    // so " bob " gives "Users/bob".
    void roles()
    {
        AppState::login("t", "https://h", " bob ", "admin");
        QVERIFY(AppState::isAdmin() && !AppState::isReadOnly());
        QCOMPARE(AppState::homePath(), QString(""));
        AppState::login("t", "https://h", " bob ", "read-only");
        QVERIFY(!AppState::isAdmin() && AppState::isReadOnly());
        QCOMPARE(AppState::homePath(), QString("Users/bob"));
        AppState::login("t", "https://h", "bob", "Admin"); // exact text only
        QVERIFY(!AppState::isAdmin());
        QCOMPARE(AppState::homePath(), QString("Users/bob"));
    }

    void saveWritesOneKeyAtATimeAndRestores()
    {
        AppState::login("tok", "https://h/", " bob", "admin");
        AppState::languageNotifier->setValue("en");
        // Changes the theme to show that save() leaves theme_mode out. The exact log below relies
        // on the theme listener not being installed yet, since it would add a write of its own.
        AppState::themeModeNotifier->setValue(ThemeMode::Light);
        AWAIT_DONE(AppState::save());
        QCOMPARE(store->log, QStringList({"write:server_url", "write:username", "write:token",
                                          "write:role", "write:lang"}));
        QCOMPARE(store->maxInFlight, 1);
        QCOMPARE(store->values, Values({{"server_url", "https://h"},
                                        {"username", "bob"},
                                        {"token", "tok"},
                                        {"role", "admin"},
                                        {"lang", "en"}}));

        // A later start finds the same session.
        testsupport::resetSession();
        AWAIT_OK(restored, AppState::tryRestore());
        QVERIFY(restored);
        QCOMPARE(AppState::serverUrl, QString("https://h"));
        QCOMPARE(AppState::username, QString("bob"));
        QCOMPARE(AppState::role, QString("admin"));
        QCOMPARE(S::lang, QString("en"));
    }

    void logoutTellsServerClearsSessionAndDeletesEveryKey()
    {
        ScriptedServer server;
        // Every known key gets a value, so the empty store at the end proves that the deletion
        // misses none of them.
        for (const QString &key : SecureStore::keys())
            store->values.insert(key, "x");
        AppState::login("tok", server.baseUrl(), "bob", "read-write");
        AppState::lastKanbanBoard = "Sprint";
        AppState::lastTodoList = "Inköp";
        AppState::openSections = {"todo"};
        AppState::closedSections = {"kanban"};
        AppState::themeModeNotifier->setValue(ThemeMode::Light);
        AppState::setLanguage("en");

        AWAIT_DONE(AppState::logout());

        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.lastRequest().method, QByteArray("POST"));
        QCOMPARE(server.lastRequest().path(), QByteArray("/api/auth/logout"));
        // The request still carries the token of the session being ended, although the members are
        // empty once logout() is done.
        QCOMPARE(server.lastRequest().header("Authorization"), QByteArray("Bearer tok"));
        QVERIFY(AppState::serverUrl.isEmpty() && AppState::username.isEmpty());
        QVERIFY(AppState::token.isEmpty() && AppState::role.isEmpty());
        QVERIFY(!AppState::api);
        QCOMPARE(AppState::lastKanbanBoard, std::optional<QString>());
        QCOMPARE(AppState::lastTodoList, std::optional<QString>());
        // An exact match, so it also shows that setLanguage() and the theme change above wrote
        // nothing to the store.
        QCOMPARE(store->log, QStringList{"deleteAll"});
        QVERIFY2(store->values.isEmpty(), qPrintable(store->values.keys().join(',')));
        // What lives only in memory keeps its value until the process ends.
        QCOMPARE(AppState::themeModeNotifier->value(), ThemeMode::Light);
        QCOMPARE(AppState::languageNotifier->value(), QString("en"));
        QCOMPARE(S::lang, QString("en"));
        QCOMPARE(AppState::openSections, QSet<QString>{"todo"});
        QCOMPARE(AppState::closedSections, QSet<QString>{"kanban"});
        // logout() leaves these static sets filled, so they are emptied here to keep them from
        // reaching later tests.
        AppState::openSections.clear();
        AppState::closedSections.clear();
    }

    // A logout whose server answer is late must not end a session signed in meanwhile: the
    // session ends before the server is told, and the server is told with the ended one.
    void lateLogoutAnswerKeepsTheNextSession()
    {
        ScriptedServer server;
        // The held answer keeps logout() suspended until releaseHeld(), which opens a gap in which
        // a second login can take place.
        server.enqueue(ScriptedServer::Response::heldBack(ScriptedServer::Response()));
        AppState::login("old-token", server.baseUrl(), "bob", "read-write");
        // Started but not awaited: waiting here would block, as the answer is released only
        // further down.
        const auto logout = testsupport::startTask(AppState::logout());
        QVERIFY(server.waitForRequests(1)); // the logout request waits for its answer
        QVERIFY(!AppState::api);

        AppState::login("new-token", server.baseUrl(), "carol", "admin");
        // Saved while the old logout is still pending. The token check at the end holds only if
        // logout() deleted the keys before this point; a deletion after the late answer would take
        // the new token with it.
        AWAIT_DONE(AppState::save());
        server.releaseHeld();
        // Waiting for the task to finish lets whatever logout() does after the answer happen
        // before the checks, so a late overwrite would be seen.
        QVERIFY(waitUntil([&] { return logout->finished; }));

        QCOMPARE(server.requests().at(0).header("Authorization"), QByteArray("Bearer old-token"));
        QCOMPARE(AppState::token, QString("new-token"));
        QCOMPARE(AppState::username, QString("carol"));
        QVERIFY(AppState::api);
        QCOMPARE(AppState::api->authorization, QString("Bearer new-token"));
        QCOMPARE(store->values.value("token"), QString("new-token"));
    }

    // Neither an unreachable server nor a failing store makes logout fail or hang; the session
    // is gone either way.
    void logoutNeverFails()
    {
        AppState::login("tok", QStringLiteral("http://127.0.0.1:%1").arg(ScriptedServer::closedPort()), "bob", "");
        store->failing = true;
        AWAIT_DONE(AppState::logout());
        QVERIFY(!AppState::api && AppState::token.isEmpty());
        // The deletion was attempted although the server could not be reached, and the log records
        // it even though it failed.
        QCOMPARE(store->log, QStringList{"deleteAll"});

        // Without a session nothing is sent, and the keys are still deleted.
        store->failing = false;
        // The first logout removed the client, so this one runs without a session. theme_mode
        // belongs to the keys that must be deleted.
        store->values.insert("theme_mode", "light");
        AWAIT_DONE(AppState::logout());
        QVERIFY(store->values.isEmpty());
    }

    // Deletes by the list in SecureStore::keys(), not by emptying the whole store, so an entry
    // outside that list survives.
    void clearSavedDeletesEveryKeyOnly()
    {
        for (const QString &key : SecureStore::keys())
            store->values.insert(key, "x");
        store->values.insert("not_ours", "kept");
        AppState::login("tok", "https://h", "bob", "");
        AWAIT_DONE(AppState::clearSaved());
        QCOMPARE(store->values, Values({{"not_ours", "kept"}}));
        QCOMPARE(AppState::token, QString("tok")); // the session in memory is not touched
    }

    void rememberedBoardAndList()
    {
        // Read once from the store, then answered from memory.
        store->values = {{"last_kanban_board", "Sprint"}};
        AWAIT_OK(board, AppState::getLastKanbanBoard());
        QCOMPARE(board, std::optional<QString>("Sprint"));
        // With the store emptied, the second answer can come only from memory, and the log must
        // still show a single read.
        store->values.clear();
        AWAIT_OK(again, AppState::getLastKanbanBoard());
        QCOMPARE(again, std::optional<QString>("Sprint"));
        QCOMPARE(store->log, QStringList{"read:last_kanban_board"});

        // An absent key gives nullopt, not an error and not an empty string.
        AWAIT_OK(list, AppState::getLastTodoList());
        QCOMPARE(list, std::optional<QString>());

        AWAIT_DONE(AppState::setLastTodoList("Inköp"));
        QCOMPARE(AppState::lastTodoList, std::optional<QString>("Inköp"));
        QCOMPARE(store->values.value("last_todo_list"), QString("Inköp"));

        // The member is set before the write, and stays set when the write fails.
        store->failing = true;
        const auto failed = awaitTask(AppState::setLastKanbanBoard("Backlog"));
        QVERIFY(failed.errorAs<SecureStoreError>());
        QCOMPARE(AppState::lastKanbanBoard, std::optional<QString>("Backlog"));

        store->failing = false;
        AWAIT_DONE(AppState::setLastView("kanban"));
        QCOMPARE(store->values.value("last_view"), QString("kanban"));
    }

    // Only the exact text "light" selects the light theme. Absent, differently cased and
    // unreadable values all end in Dark.
    void initialiseTheme_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<bool>("failing");
        QTest::addColumn<ThemeMode>("expected");

        QTest::newRow("absent") << std::optional<QString>() << false << ThemeMode::Dark;
        QTest::newRow("light") << std::optional<QString>("light") << false << ThemeMode::Light;
        QTest::newRow("Light in other case")
            << std::optional<QString>("Light") << false << ThemeMode::Dark;
        QTest::newRow("dark") << std::optional<QString>("dark") << false << ThemeMode::Dark;
        // The stored value is "light", so the expected Dark shows that a failed read falls back to
        // the default. The task itself must still complete without an error.
        QTest::newRow("store fails") << std::optional<QString>("light") << true << ThemeMode::Dark;
    }

    void initialiseTheme()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(bool, failing);
        QFETCH(ThemeMode, expected);
        if (stored)
            store->values.insert("theme_mode", *stored);
        store->failing = failing;

        AWAIT_DONE(AppState::initialiseTheme());
        QCOMPARE(AppState::themeModeNotifier->value(), expected);
        QCOMPARE(store->log, QStringList{"read:theme_mode"}); // restoring writes nothing
    }

    // initialiseTheme() also sets the version: it takes the one from QCoreApplication when that is
    // not empty and otherwise keeps the built-in value.
    void appVersionFromTheApplication()
    {
        const QString builtIn = AppState::appVersion;
        QVERIFY(!builtIn.isEmpty());
        QCoreApplication::setApplicationVersion(QString());
        AWAIT_DONE(AppState::initialiseTheme());
        QCOMPARE(AppState::appVersion, builtIn);
        QCoreApplication::setApplicationVersion("2.4.1");
        AWAIT_DONE(AppState::initialiseTheme());
        QCOMPARE(AppState::appVersion, QString("2.4.1"));
        // The version is static, so the built-in value is put back for the tests that follow.
        AppState::appVersion = builtIn;
    }

    // Runs last among the theme tests: the listener stays installed for the process.
    void themeListenerStoresEveryChange()
    {
        AppState::installThemeListener();
        AppState::installThemeListener(); // a second install adds no second writer

        AppState::themeModeNotifier->setValue(ThemeMode::Light);
        // The listener's write gives the caller no task to await, so the test polls the store for
        // its effect.
        QVERIFY(waitUntil([&] { return store->values.value("theme_mode") == "light"; }));
        // Exactly one entry after two installs; a second listener would have logged a second
        // write.
        QCOMPARE(store->log, QStringList{"write:theme_mode"});

        // A failing write is ignored; the next change writes again.
        store->failing = true;
        AppState::themeModeNotifier->setValue(ThemeMode::Dark);
        // A failed write leaves no new value to wait for, so the test waits until nothing is in
        // flight and the log has grown to two entries.
        QVERIFY(waitUntil([&] { return store->inFlight == 0 && store->log.size() == 2; }));
        store->failing = false;
        AppState::themeModeNotifier->setValue(ThemeMode::Light);
        AppState::themeModeNotifier->setValue(ThemeMode::Dark); // not awaited: both in flight
        // Four entries are one for the first change, one for the failed write and two for this
        // pair. The last change must win, so the stored text ends as "dark".
        QVERIFY(waitUntil([&] { return store->inFlight == 0 && store->log.size() == 4; }));
        QCOMPARE(store->values.value("theme_mode"), QString("dark")); // each carries its mode
    }
};

// Creates a QCoreApplication without any GUI, which supplies the event loop that sockets and tasks
// need. The moc include after it is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TstAppState)
#include "tst_app_state.moc"
