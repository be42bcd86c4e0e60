// The administration screen and the group memberships dialog against the reference server:
// accounts created, changed and removed through the dialogs reach the server as typed (or
// trimmed where the screen trims), refusals show, and a new account can sign in with the rights
// it was given. Exact request bodies and odd answers come from a scripted server.

#include "api/corvane_api.h"
#include "app/dialog_host.h"
#include "session/app_state.h"
#include "app/corvane_app.h"
#include "app/routes.h"
#include "await_task.h"
#include "ref_server.h"
#include "screens/admin_screen.h"
#include "screens/browser_screen.h"
#include "screen_harness.h"
#include "scripted_server.h"
#include "session_reset.h"
#include "widgets/collapsible_sidebar_section.h"
#include "widgets/load_state_stack.h"
#include "widgets/question_dialog.h"
#include "widgets/manage_user_groups_dialog.h"
#include "widgets/sidebar.h"
#include "widgets/user_dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <memory>

using testsupport::shownDialog;
using testsupport::waitUntil;

// loadStates_data keeps whole scripted answers in a table column, and QTest stores column values
// as metatypes. The macro has to stand at global scope, so it comes before the anonymous
// namespace.
Q_DECLARE_METATYPE(ScriptedServer::Response)

namespace {

using Message = QPair<QString, bool>; // text, error

// Looks once and does not wait, so it proves that no dialog came up only when the work that could
// open one has finished. A dialog that was closed but not yet deleted is still found as a child,
// hence the test for visibility.
template<typename T>
bool anyDialogShown(QWidget *window)
{
    for (T *dialog : window->findChildren<T *>()) {
        if (dialog->isVisible())
            return true;
    }
    return false;
}

// The child of that name that is shown: rows replaced by a redraw are hidden at once.
QWidget *visibleChild(QWidget *parent, const QString &objectName)
{
    for (QWidget *child : parent->findChildren<QWidget *>(objectName)) {
        if (child->isVisible())
            return child;
    }
    // Null means that nothing of that name is shown at the moment, which lets callers poll with
    // QTRY_VERIFY until a redraw brings the widget.
    return nullptr;
}

// Collects the visible labels' texts. A null widget gives a marker text instead of an empty list,
// so a check that a row has no such label fails when the row itself is missing.
QStringList labelTexts(QWidget *widget, const QString &objectName)
{
    if (!widget)
        return { QStringLiteral("<no such widget>") };
    QStringList texts;
    for (QLabel *label : widget->findChildren<QLabel *>(objectName)) {
        if (label->isVisible())
            texts.append(label->text());
    }
    return texts;
}

// Sets the flag once the task has ended. Both parameters are taken by value because they must live
// in the coroutine frame across the suspension; the shared flag also stays valid if the test
// function returns early.
QCoro::Task<> markDone(QCoro::Task<> task, std::shared_ptr<bool> done)
{
    co_await std::move(task);
    *done = true;
}

} // namespace

// Tests of two kinds share this fixture. Those against the reference server drive the dialogs and
// then ask the server itself, through m_adminApi or a fresh login, what has changed. Those against
// a ScriptedServer fix the answers and their order. Accounts and groups made on the reference
// server stay there from one test to the next, so tests use names of their own and do not expect
// exact totals.
class TestAdminScreen : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once, but init and cleanup around every test function and again for every
    // row of a data table. A slot ending in _data fills the table for the slot of the same name.
    void initTestCase();
    void init();
    void cleanup();

    void listShowsOwnAccountAndEveryUser();
    void roleLabels_data();
    void roleLabels();
    void menuOffersOnlyThePasswordOnTheOwnRow();
    void newUserSignsInWithTheRightsGiven();
    void dialogsSendWhatWasTyped_data();
    void dialogsSendWhatWasTyped();
    void emptyFieldsSendNothing_data();
    void emptyFieldsSendNothing();
    void refusedChangesShowTheServersMessage_data();
    void refusedChangesShowTheServersMessage();
    void roleSavedUnchangedIsStillSent();
    void ownPasswordKeepsItsSpaces();
    void ownAccountCannotBeDeleted();
    void deleteAsksFirst_data();
    void deleteAsksFirst();
    void loadStates_data();
    void loadStates();
    void supersededLoadIsDropped();
    void membershipsToggleBothWays();
    void refusedMembershipChangeKeepsTheBox();
    void groupRowsShowDescriptionsAndEmptyList();
    void supersededGroupReloadIsDropped();
    void sidebarOpensTheScreenOnTop();

private:
    AdminScreen *openScreen();
    bool waitLoaded(AdminScreen *screen);
    QWidget *userRow(AdminScreen *screen, const QString &username);
    QMenu *userMenu(AdminScreen *screen, const QString &username);
    void choose(AdminScreen *screen, const QString &username, const QString &value);
    bool waitForMessage(const Message &message);
    QString roleOnServer(const QString &username);
    bool memberOnServer(const QString &username, const QString &groupId);
    QString newGroup(const QString &name, const QString &description);
    QStringList requestsAfterRoundTrip();
    ManageUserGroupsDialog *openGroupsDialog(
        const QString &username, std::shared_ptr<CorvaneApi> api);

    std::unique_ptr<testsupport::ScreenHarness> m_ui;
    // Points into the harness held by m_ui and is not owned here, so it is valid only as long as
    // m_ui is.
    RefServer *m_server = nullptr;
    // A client for the reference server used by the helpers. It does not follow the session, so it
    // still answers as the administrator when a test signs somebody else in.
    std::shared_ptr<CorvaneApi> m_adminApi;
    // Number for throwaway account names, raised before each use so that no two tests or data rows
    // share a name. In a full run in declared order it gives boss1, then temp2 and temp3.
    int m_userCount = 0;
    int m_logSeen = 0; // request log lines already looked at
};

// Starts the one reference server that all tests share and adds the two accounts that they name
// directly: bob, who is read-write, and rita, who is read-only.
void TestAdminScreen::initTestCase()
{
    RefServer::Options options;
    // requestsAfterRoundTrip reads this log, and the tests that expect no request at all rest on
    // it.
    options.logRequests = true;
    m_ui = std::make_unique<testsupport::ScreenHarness>(options);
    // Set before the check below, because the failure text is read from the server object.
    m_server = &m_ui->server();
    QVERIFY2(m_ui->isRunning(), qPrintable(m_server->errorString()));
    m_adminApi = m_ui->api(m_server->adminName());
    QVERIFY(m_ui->addBobAndRita());
}

void TestAdminScreen::init()
{
    // Each test begins with a clean session signed in to the reference server. A test that needs
    // another user or a scripted server calls signIn again before it opens the screen.
    testsupport::resetSession();
    m_ui->signIn(m_server->adminName());
    // A plain first page, so that the administration screen is pushed on top of something.
    m_ui->show(new QLabel("home"));
}

void TestAdminScreen::cleanup()
{
    m_ui->closeWindow(); // and any dialog a failed test left open
}

// Returns at once, usually with the first load still running, which supersededLoadIsDropped
// depends on. The result is null when the top page is not an AdminScreen; waitLoaded accepts that
// and answers false.
AdminScreen *TestAdminScreen::openScreen()
{
    Routes::push(Route::admin());
    return qobject_cast<AdminScreen *>(CorvaneApp::navigator().top());
}

// True means only that loading has ended, not that it succeeded: a failed load ends it too, so
// tests that care look at error() as well.
bool TestAdminScreen::waitLoaded(AdminScreen *screen)
{
    return screen && waitUntil([screen] { return !screen->loading(); });
}

// Finds the account's row in the user list, not the separate ownAccountRow. Look the row up again
// after every change, since a reload replaces the row widgets and an older pointer then refers to
// a hidden one.
QWidget *TestAdminScreen::userRow(AdminScreen *screen, const QString &username)
{
    return visibleChild(screen->list(), "user:" + username);
}

QMenu *TestAdminScreen::userMenu(AdminScreen *screen, const QString &username)
{
    QWidget *row = userRow(screen, username);
    return row ? row->findChild<QMenu *>("userMenu") : nullptr;
}

// Opens the row's menu as a click on its button does and picks the entry reporting `value`.
void TestAdminScreen::choose(AdminScreen *screen, const QString &username, const QString &value)
{
    // The QVERIFY checks here leave only this helper, not the test that called it. The test
    // therefore goes on after a failure and stops at its own check for the dialog.
    QWidget *row = userRow(screen, username);
    QVERIFY2(row, qPrintable("no row for " + username));
    auto *button = row->findChild<QToolButton *>("userMenuButton");
    QVERIFY(button);
    button->click();
    QMenu *menu = userMenu(screen, username);
    QVERIFY(menu);
    QTRY_VERIFY(menu->isVisible());
    for (QAction *action : menu->actions()) {
        // Entries are matched by their data, such as "role" or "delete", and not by the Swedish
        // text on them.
        if (action->data().toString() == value) {
            // trigger() does not close the menu as a real pick does, so it is hidden first;
            // otherwise the popup would stay open while the dialog comes up.
            menu->hide();
            action->trigger();
            return;
        }
    }
    QFAIL(qPrintable("no menu entry " + value));
}

// Both the text and the error flag must match, so a refusal shown as an ordinary message does not
// count. The order of messages and any others beside it do not matter.
bool TestAdminScreen::waitForMessage(const Message &message)
{
    return waitUntil([&] { return m_ui->messages.contains(message); });
}

// Reads the role past the screen. An empty answer means that the account does not exist, while a
// failed request gives its error in angle brackets, so a failure cannot pass for a deleted
// account.
QString TestAdminScreen::roleOnServer(const QString &username)
{
    auto users = testsupport::awaitTask(m_adminApi->getUsers());
    if (!users.ok())
        return "<" + users.errorText() + ">";
    for (const QJsonValue &user : *users.value) {
        if (user.toObject().value("username").toString() == username)
            return user.toObject().value("role").toString();
    }
    return {};
}

// Asks as the administrator whatever user the dialog under test acts for. A group missing from the
// answer and a failed request both give false, like a group the user is not in.
bool TestAdminScreen::memberOnServer(const QString &username, const QString &groupId)
{
    auto groups = testsupport::awaitTask(m_adminApi->getUserGroups(username));
    if (!groups.ok())
        return false;
    for (const QJsonValue &group : *groups.value) {
        if (group.toObject().value("id").toString() == groupId)
            return group.toObject().value("is_member").toBool();
    }
    return false;
}

// Creates the group and then finds its id by name in the group list. The first match wins, so
// every call needs a name not used before. An empty result means that one of the steps failed.
QString TestAdminScreen::newGroup(const QString &name, const QString &description)
{
    auto created = testsupport::awaitTask(m_adminApi->createGroup(name, description));
    if (!created.ok())
        return {};
    auto groups = testsupport::awaitTask(m_adminApi->getGroups());
    if (!groups.ok())
        return {};
    for (const QJsonValue &group : *groups.value) {
        if (group.toObject().value("name").toString() == name)
            return group.toObject().value("id").toString();
    }
    return {};
}

// The request lines since the last call, once whatever the screen was going to send has
// arrived (after a probe round trip).
QStringList TestAdminScreen::requestsAfterRoundTrip()
{
    // The log is read from the old mark and only then is the mark moved to its end; the other way
    // round the lines to report would already count as seen. A call whose result is ignored just
    // sets the starting point for the next one.
    const QStringList lines = m_server->requestsAfter(m_logSeen);
    m_logSeen = m_server->logMark();
    return lines;
}

// Opens the dialog without the administration screen, so that a test can pick the client, and with
// it the rights or the server, independently of the session. It returns when the first load has
// ended, also when that load failed, so tests check error() or the rows themselves.
ManageUserGroupsDialog *TestAdminScreen::openGroupsDialog(
    const QString &username, std::shared_ptr<CorvaneApi> api)
{
    auto *dialog = new ManageUserGroupsDialog(username, std::move(api), m_ui->window());
    // Detached because the test has to go on and click in the dialog while it is open.
    startDetached(runDialog(dialog), "groups dialog");
    waitUntil([dialog] { return !dialog->loading(); });
    return dialog;
}

// ---- The list --------------------------------------------------------------------------------

void TestAdminScreen::listShowsOwnAccountAndEveryUser()
{
    AdminScreen *screen = openScreen();
    QVERIFY(waitLoaded(screen));
    QVERIFY(!screen->error());
    QStringList names;
    for (const User &user : screen->users())
        names.append(user.username);
    // Looks for the names it needs instead of comparing the whole list, so accounts left by other
    // tests do no harm.
    QVERIFY(names.contains("admin") && names.contains("bob") && names.contains("rita"));

    // The signed-in account is shown twice: in this block of its own and as an ordinary row of the
    // user list.
    QWidget *own = screen->list()->findChild<QWidget *>("ownAccountRow");
    QVERIFY(own);
    QCOMPARE(labelTexts(own, "userName"), QStringList { "admin" });
    QCOMPARE(labelTexts(own, "roleLabel"), QStringList { "Administratör" });
    QVERIFY(own->findChild<QPushButton *>("ownPasswordButton"));
    QCOMPARE(labelTexts(screen->list(), "usersHeading"), QStringList { "Användare" });
    QVERIFY(labelTexts(screen->list(), "noUsers").isEmpty());

    QVERIFY(userRow(screen, "rita") && userRow(screen, "bob") && userRow(screen, "admin"));
    QCOMPARE(labelTexts(userRow(screen, "rita"), "roleLabel"), QStringList { "Skrivskyddad" });
    QCOMPARE(labelTexts(userRow(screen, "bob"), "roleLabel"), QStringList { "Läs & skriv" });
    // Only the signed-in user's row carries the chip.
    QCOMPARE(labelTexts(userRow(screen, "admin"), "ownChip"), QStringList { "Du" });
    // A missing row for bob would give the marker text, so an empty list here means that the row
    // is there without the chip.
    QVERIFY(labelTexts(userRow(screen, "bob"), "ownChip").isEmpty());
}

void TestAdminScreen::roleLabels_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("label");
    QTest::newRow("admin") << "admin"
                           << "Administratör";
    QTest::newRow("read-write") << "read-write"
                                << "Läs & skriv";
    QTest::newRow("read-only") << "read-only"
                               << "Skrivskyddad";
    // A role the client has no label for is shown by its own name, so an account with such a role
    // still displays and can be saved without losing it.
    QTest::newRow("unknown as it is") << "auditor"
                                      << "auditor";
}

void TestAdminScreen::roleLabels()
{
    QFETCH(QString, role);
    QFETCH(QString, label);
    QCOMPARE(roleLabel(role), label);
    // The drop-down shows the role by its label, an unknown one too, and answers the role.
    RoleDropDown dropDown(role);
    QCOMPARE(dropDown.currentText(), label);
    QCOMPARE(dropDown.role(), role);
}

void TestAdminScreen::menuOffersOnlyThePasswordOnTheOwnRow()
{
    AdminScreen *screen = openScreen();
    QVERIFY(waitLoaded(screen));
    // Reads the entries without opening the menu. Separators carry no value and are left out, and
    // a missing menu gives a marker that matches neither expected list.
    const auto entries = [&](const QString &user) {
        QStringList values;
        QMenu *menu = userMenu(screen, user);
        if (!menu)
            return QStringList { "<no menu>" };
        for (QAction *action : menu->actions()) {
            if (!action->isSeparator())
                values.append(action->data().toString());
        }
        return values;
    };
    QCOMPARE(entries("admin"), QStringList { "password" });
    // The order is checked too: the loop below takes the last action of this menu as the removal
    // entry.
    QCOMPARE(entries("bob"), (QStringList { "password", "role", "groups", "delete" }));
    // The own row's "Byt lösenord" is the administrator's change for that name.
    choose(screen, "admin", "password");
    auto *dialog = shownDialog<NewPasswordDialog>();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QString("Byt lösenord för admin"));
    dialog->reject();

    // The red removal entry answers a click and the keyboard like the others.
    for (const bool byKeyboard : { false, true }) {
        // Looked up anew in each round, as the row from the round before may have been replaced.
        QWidget *row = userRow(screen, "bob");
        QVERIFY(row);
        row->findChild<QToolButton *>("userMenuButton")->click();
        QMenu *menu = userMenu(screen, "bob");
        QTRY_VERIFY(menu->isVisible());
        QAction *remove = menu->actions().constLast();
        QCOMPARE(remove->text(), QString("Ta bort konto"));
        if (byKeyboard) {
            QTest::keyClick(menu, Qt::Key_Up); // wraps round to the last entry
            QCOMPARE(menu->activeAction(), remove);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            const QPoint centre = menu->actionGeometry(remove).center();
            // The pointer moves onto the entry before the click, as a real one would, so the entry
            // is highlighted first. actionGeometry and the mouse events both use the menu's own
            // coordinates.
            QTest::mouseMove(menu, centre);
            QTest::mouseClick(menu, Qt::LeftButton, {}, centre);
        }
        auto *confirm = shownDialog<ConfirmDialog>();
        QVERIFY(confirm);
        QCOMPARE(confirm->windowTitle(), QString("Ta bort \"bob\"?"));
        // Cancelled in both rounds, since bob is needed by the second round and by other tests.
        confirm->cancelButton()->click();
        // Without this wait the second round could pick up the dialog of the first.
        QTRY_VERIFY(!confirm->isVisible());
    }
}

// ---- Changes ---------------------------------------------------------------------------------

// The whole road of an administrator: a new read-only account, a group, a new role and a new
// password, all through the screen; then the account signs in with what it was given.
void TestAdminScreen::newUserSignsInWithTheRightsGiven()
{
    const QString groupId = newGroup("Revision", "");
    QVERIFY(!groupId.isEmpty());
    AdminScreen *screen = openScreen();
    QVERIFY(waitLoaded(screen));

    screen->findChild<QPushButton *>("newUserButton")->click();
    auto *create = shownDialog<CreateUserDialog>();
    QVERIFY(create);
    QCOMPARE(create->roleDropDown()->role(), QString("read-write"));
    // The two fields are treated differently: the name is trimmed to "vera", while the password
    // keeps its outer spaces, which the login further down confirms.
    create->usernameField()->setText("  vera ");
    create->passwordField()->setText(" first pw ");
    create->roleDropDown()->setRole("read-only");
    create->createButton()->click();
    QVERIFY(waitForMessage({ "Användare skapad", false }));
    // The row comes with the reload of the list, which may end after the message is shown, so it
    // is waited for.
    QTRY_VERIFY(userRow(screen, "vera"));
    QCOMPARE(labelTexts(userRow(screen, "vera"), "roleLabel"), QStringList { "Skrivskyddad" });
    QVERIFY(!m_server->login("vera", " first pw ").isEmpty()); // kept as typed

    choose(screen, "vera", "groups");
    auto *groups = shownDialog<ManageUserGroupsDialog>();
    QVERIFY(groups);
    QCOMPARE(groups->windowTitle(), QString("Gruppmedlemskap för vera"));
    QTRY_VERIFY(!groups->loading());
    QWidget *row = visibleChild(groups, "group:" + groupId);
    QVERIFY(row);
    row->findChild<QCheckBox *>()->click();
    // The box is locked while the change and the reload after it run; once busy() is empty the
    // server has the new membership and can be asked.
    QTRY_VERIFY(groups->busy().isEmpty());
    QVERIFY(memberOnServer("vera", groupId));
    groups->findChild<QPushButton *>("closeButton")->click();
    QTRY_VERIFY(!groups->isVisible());

    choose(screen, "vera", "role");
    auto *role = shownDialog<ChangeRoleDialog>();
    QVERIFY(role);
    QCOMPARE(role->windowTitle(), QString("Ändra behörighet för vera"));
    QCOMPARE(role->roleDropDown()->role(), QString("read-only"));
    role->roleDropDown()->setRole("read-write");
    role->saveButton()->click();
    QVERIFY(waitForMessage({ "Rollen för vera har uppdaterats", false }));
    // The row is looked up again at each attempt, so the comparison follows the redraw instead of
    // watching the old row.
    QTRY_COMPARE(labelTexts(userRow(screen, "vera"), "roleLabel"), QStringList { "Läs & skriv" });

    choose(screen, "vera", "password");
    auto *password = shownDialog<NewPasswordDialog>();
    QVERIFY(password);
    password->passwordField()->setText("  second-pw  ");
    password->findChild<QPushButton *>("changeButton")->click();
    // The message shows that the server has answered, so the sign-in below cannot overtake the
    // change.
    QVERIFY(waitForMessage({ "Lösenordet för vera har ändrats", false }));

    // The new account signs in, trimmed password and all, with its new role and its group.
    auto login
        = testsupport::awaitTask(CorvaneApi::login(m_server->baseUrlText(), "vera", "second-pw"));
    QVERIFY2(login.ok(), qPrintable(login.errorText()));
    QCOMPARE(login.value->role, QString("read-write"));
    AWAIT_OK(veraGroups, login.value->api->getGroups());
    QCOMPARE(veraGroups.size(), 1);
    QCOMPARE(veraGroups[0].toObject().value("id").toString(), groupId);
    AWAIT_DONE(login.value->api->createFile("Users/vera", "notes.md")); // may write now
    // The first password must have stopped working, not merely have gained a second one beside it.
    QVERIFY(m_server->login("vera", " first pw ").isEmpty());
}

// What each dialog sends, byte for byte, for what was typed.
void TestAdminScreen::dialogsSendWhatWasTyped_data()
{
    QTest::addColumn<QString>("action"); // "create", "password", "own-password"
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("new user: name trimmed, password as typed")
        << "create"
        << " nils  "
        << " p w " << QByteArray("username=nils&password=%20p%20w%20&role=read-write");
    // Three spaces are not an empty field, so the dialog lets them through; trimming then leaves
    // "username=" and the server has to judge it. A field that is really empty sends nothing, as
    // emptyFieldsSendNothing shows.
    QTest::newRow("new user: a name of spaces goes as the empty name")
        << "create"
        << "   "
        << "pw" << QByteArray("username=&password=pw&role=read-write");
    // Only the outer spaces go: "  new pw  " becomes "new pw", and the inner space is sent as %20.
    QTest::newRow("administrator's change trims")
        << "password"
        << "bob"
        << "  new pw  " << QByteArray("username=bob&password=new%20pw");
    // The request for the own password names no account, so the name column stays empty here.
    QTest::newRow("own change keeps the spaces")
        << "own-password"
        << ""
        << "  new pw  " << QByteArray("password=%20%20new%20pw%20%20");
}

void TestAdminScreen::dialogsSendWhatWasTyped()
{
    QFETCH(QString, action);
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QByteArray, body);
    ScriptedServer scripted;
    // The first answer feeds the list and has to contain bob, because the password row opens the
    // menu on his row.
    scripted.enqueue(ScriptedServer::Response::json(
        200, R"([{"username":"admin","role":"admin"},{"username":"bob","role":"read-write"}])"));
    // Answers whatever follows the list, that is the change itself and any reload after it.
    scripted.setDefaultResponse(ScriptedServer::Response::json(200, "[]"));
    // Replaces the session from init and must come before openScreen, which starts the first load
    // against the session's server.
    m_ui->signIn(m_server->adminName(), scripted.baseUrl());
    AdminScreen *screen = openScreen();
    QVERIFY(waitLoaded(screen));

    if (action == "create") {
        screen->findChild<QPushButton *>("newUserButton")->click();
        auto *dialog = shownDialog<CreateUserDialog>();
        QVERIFY(dialog);
        dialog->usernameField()->setText(name);
        dialog->passwordField()->setText(password);
        dialog->createButton()->click();
    } else {
        if (action == "password")
            choose(screen, name, "password");
        else
            screen->findChild<QPushButton *>("ownPasswordButton")->click();
        auto *dialog = shownDialog<NewPasswordDialog>();
        QVERIFY(dialog);
        dialog->passwordField()->setText(password);
        dialog->findChild<QPushButton *>("changeButton")->click();
    }
    // Request 0 is the loading of the list and request 1 is the change, so two have to arrive
    // before the body can be read.
    QVERIFY(scripted.waitForRequests(2));
    QCOMPARE(scripted.requests()[1].body, body);
}

void TestAdminScreen::emptyFieldsSendNothing_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::newRow("new user without a name") << "create"
                                             << ""
                                             << "pw";
    QTest::newRow("new user without a password") << "create"
                                                 << "nils"
                                                 << "";
    // For both password changes the test leaves the field as the dialog opens it and uses bob for
    // the administrator's one, so the name and password columns only complete the row.
    QTest::newRow("administrator's change, empty") << "password"
                                                   << ""
                                                   << "";
    QTest::newRow("own change, empty") << "own-password"
                                       << ""
                                       << "";
}

void TestAdminScreen::emptyFieldsSendNothing()
{
    QFETCH(QString, action);
    QFETCH(QString, name);
    QFETCH(QString, password);
    AdminScreen *screen = openScreen();
    QVERIFY(waitLoaded(screen));
    // Moves the log mark past the loading of the list, so that the comparison at the end sees only
    // what the dialog sent.
    requestsAfterRoundTrip();

    QDialog *dialog = nullptr;
    if (action == "create") {
        screen->findChild<QPushButton *>("newUserButton")->click();
        auto *create = shownDialog<CreateUserDialog>();
        QVERIFY(create);
        create->usernameField()->setText(name);
        create->passwordField()->setText(password);
        create->createButton()->click();
        dialog = create;
    } else {
        if (action == "password")
            choose(screen, "bob", "password");
        else
            screen->findChild<QPushButton *>("ownPasswordButton")->click();
        auto *change = shownDialog<NewPasswordDialog>();
        QVERIFY(change);
        change->findChild<QPushButton *>("changeButton")->click();
        dialog = change;
    }
    QVERIFY(dialog->isVisible()); // stays open, without a word
    QCOMPARE(requestsAfterRoundTrip(), QStringList {});
    QVERIFY(m_ui->messages.isEmpty());
}

void TestAdminScreen::refusedChangesShowTheServersMessage_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("message");
    QTest::newRow("a name of spaces") << "create-spaces"
                                      << "Ogiltigt användarnamn";
    QTest::newRow("a name taken") << "create-taken"
                                  << "Användaren finns redan";
    QTest::newRow("the role of an account that is gone") << "role-gone"
                                                         << "Hittades inte";
}

void TestAdminScreen::refusedChangesShowTheServersMessage()
{
    QFETCH(QString, action);
    QFETCH(QString, message);
    AdminScreen *screen = openScreen();
    QVERIFY(waitLoaded(screen));
    const QList<User> before = screen->users();

    if (action.startsWith("create")) {
        screen->findChild<QPushButton *>("newUserButton")->click();
        auto *dialog = shownDialog<CreateUserDialog>();
        QVERIFY(dialog);
        // The name bob is taken since initTestCase. The three spaces pass the dialog's check for
        // an empty field, are trimmed to an empty name and are then refused by the server.
        dialog->usernameField()->setText(action == "create-taken" ? "bob" : "   ");
        dialog->passwordField()->setText("pw");
        dialog->createButton()->click();
    } else {
        // An account removed since the list was loaded.
        startDetached(screen->changeUserRoleDialog(User { "ghost", "read-write" }), "role");
        // There is no row for "ghost" to open a menu on, so the dialog was started through the
        // screen's own method.
        auto *dialog = shownDialog<ChangeRoleDialog>();
        QVERIFY(dialog);
        dialog->roleDropDown()->setRole("read-only");
        dialog->saveButton()->click();
    }
    QVERIFY(waitForMessage({ message, true }));
    QCOMPARE(screen->users().size(), before.size());
}

void TestAdminScreen::roleSavedUnchangedIsStillSent()
{
    AdminScreen *screen = openScreen();
    QVERIFY(waitLoaded(screen));
    // Leaves the first load out of the lines looked at below.
    requestsAfterRoundTrip();
    choose(screen, "rita", "role");
    auto *dialog = shownDialog<ChangeRoleDialog>();
    QVERIFY(dialog);
    dialog->saveButton()->click();
    QVERIFY(waitForMessage({ "Rollen för rita har uppdaterats", false }));
    QTRY_VERIFY(!screen->loading());
    const QStringList sent = requestsAfterRoundTrip();
    // A log line ends with the status, so this shows both that the request was sent and that the
    // server accepted it.
    QVERIFY2(sent.contains("POST /users/update-role 200"), qPrintable(sent.join('\n')));
    // Saving the preselected role must leave rita as she was; other tests expect her to be
    // read-only.
    QCOMPARE(roleOnServer("rita"), QString("read-only"));
}

void TestAdminScreen::ownPasswordKeepsItsSpaces()
{
    // A throwaway administrator gets the new password, so the account that the other tests sign in
    // with keeps its own.
    const QString name = QStringLiteral("boss%1").arg(++m_userCount);
    QVERIFY(m_ui->addUser(name, "admin"));
    m_ui->signIn(name);
    AdminScreen *screen = openScreen();
    QVERIFY(waitLoaded(screen));
    screen->findChild<QPushButton *>("ownPasswordButton")->click();
    auto *dialog = shownDialog<NewPasswordDialog>();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QString("Byt lösenord"));
    QCOMPARE(dialog->passwordField()->echoMode(), QLineEdit::Password);
    dialog->passwordField()->setText(" mine ");
    dialog->findChild<QPushButton *>("changeButton")->click();
    QVERIFY(waitForMessage({ "Lösenord ändrat", false }));
    QVERIFY(!m_server->login(name, " mine ").isEmpty());
    // The trimmed form must fail as well; together with the line above this shows that the spaces
    // belong to the stored password.
    QVERIFY(m_server->login(name, "mine").isEmpty());
}

void TestAdminScreen::ownAccountCannotBeDeleted()
{
    AdminScreen *screen = openScreen();
    QVERIFY(waitLoaded(screen));
    requestsAfterRoundTrip();
    auto done = std::make_shared<bool>(false);
    // The menu on the own row has no removal entry, so the method is called directly.
    markDone(screen->deleteUser("admin"), done);
    // If the screen asked for confirmation, the task would wait for an answer and this would time
    // out. Once it has ended, the single look for a dialog below is conclusive.
    QTRY_VERIFY(*done);
    QVERIFY(!anyDialogShown<ConfirmDialog>(m_ui->window())); // refused without asking
    QVERIFY(waitForMessage({ "Du kan inte ta bort ditt eget konto", false }));
    QCOMPARE(requestsAfterRoundTrip(), QStringList {});
}

void TestAdminScreen::deleteAsksFirst_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::newRow("Ta bort") << true;
    QTest::newRow("Avbryt") << false;
}

void TestAdminScreen::deleteAsksFirst()
{
    QFETCH(bool, confirm);
    // A fresh account for each row: the first row deletes its own and the second leaves its own on
    // the server.
    const QString name = QStringLiteral("temp%1").arg(++m_userCount);
    QVERIFY(m_ui->addUser(name, "read-write"));
    AdminScreen *screen = openScreen();
    QVERIFY(waitLoaded(screen));
    // The requests made so far, including the loading of the list, must not count in the cancelled
    // case.
    requestsAfterRoundTrip();

    choose(screen, name, "delete");
    auto *dialog = shownDialog<ConfirmDialog>();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), "Ta bort \"" + name + "\"?");
    QCOMPARE(labelTexts(dialog, "dialogBody"), QStringList { "Denna åtgärd kan inte ångras." });
    (confirm ? dialog->deleteButton() : dialog->cancelButton())->click();
    if (confirm) {
        QTRY_VERIFY(!userRow(screen, name));
        // Empty stands for no such account; a failed request would give a text in angle brackets
        // and fail the comparison.
        QCOMPARE(roleOnServer(name), QString());
        QVERIFY(m_ui->messages.isEmpty()); // no success message
    } else {
        QCOMPARE(requestsAfterRoundTrip(), QStringList {});
        QVERIFY(userRow(screen, name));
    }
}

// ---- Loading ---------------------------------------------------------------------------------

void TestAdminScreen::loadStates_data()
{
    // The answer to the first load. It plays no part in the unreachable row, where the client is
    // pointed at another port.
    QTest::addColumn<ScriptedServer::Response>("answer");
    QTest::addColumn<bool>("unreachable"); // nothing listens on the server's port
    QTest::addColumn<QString>("error"); // how the message starts; empty: the list is shown
    QTest::newRow("empty list") << ScriptedServer::Response::json(200, "[]") << false << QString();
    QTest::newRow("refused") << ScriptedServer::Response::json(403, "{}") << false
                             << "Behörighet saknas";
    QTest::newRow("not JSON") << ScriptedServer::Response::json(200, "[{") << false
                              << "Kunde inte ladda användarna: ";
    // Valid JSON whose user name is a number. One such record makes the whole load fail; it is not
    // skipped or shown with an empty name.
    QTest::newRow("record without a text name")
        << ScriptedServer::Response::json(200, R"([{"username":1,"role":"admin"}])") << false
        << "Kunde inte ladda användarna: ";
    QTest::newRow("server unreachable")
        << ScriptedServer::Response {} << true << "Kunde inte nå servern: ";
}

void TestAdminScreen::loadStates()
{
    QFETCH(ScriptedServer::Response, answer);
    QFETCH(bool, unreachable);
    QFETCH(QString, error);
    ScriptedServer scripted;
    scripted.enqueue(answer);
    const QString url = unreachable
        ? QStringLiteral("http://127.0.0.1:%1").arg(ScriptedServer::closedPort())
        : scripted.baseUrl();
    m_ui->signIn(m_server->adminName(), url);
    AdminScreen *screen = openScreen();
    QVERIFY(waitLoaded(screen)); // never left spinning
    auto *body = screen->findChild<LoadStateStack *>("adminBody");
    if (error.isEmpty()) {
        QVERIFY(!screen->error());
        QCOMPARE(body->currentWidget(), body->contentPage());
        // The answer was an empty list, so the block for the own account cannot come from it and
        // has to be there regardless.
        QVERIFY(screen->list()->findChild<QWidget *>("ownAccountRow"));
        QCOMPARE(labelTexts(screen->list(), "usersHeading"), QStringList { "Användare" });
        QCOMPARE(labelTexts(screen->list(), "noUsers"), QStringList { "Inga användare hittades" });
        return;
    }
    QVERIFY(screen->error());
    // Only the beginning is compared, because the messages for broken data and for a failed
    // connection go on with a detail text.
    QVERIFY2(screen->error()->startsWith(error), qPrintable(*screen->error()));
    QCOMPARE(body->currentWidget(), body->errorPage());
    QCOMPARE(body->errorLabel()->text(), *screen->error());
    // Nothing listens on that port, so a second try could not succeed.
    if (unreachable)
        return;

    // The refresh action tries again; a success replaces the message by the list.
    scripted.enqueue(
        ScriptedServer::Response::json(200, R"([{"username":"admin","role":"admin"}])"));
    screen->refreshButton()->click();
    // The old error still stands when the button is clicked, so asking for both conditions keeps
    // the wait from ending on the state before the retry.
    QTRY_VERIFY(!screen->loading() && !screen->error());
    QCOMPARE(screen->users().size(), 1);
    QVERIFY(userRow(screen, "admin"));
}

// A load answered after a later one has been shown does not replace the list.
void TestAdminScreen::supersededLoadIsDropped()
{
    ScriptedServer scripted;
    // Answers are handed out in the order in which requests arrive: the held "old" list to the
    // first load, "new" to the second and "newest" to the third.
    scripted.enqueue(ScriptedServer::Response::heldBack(
        ScriptedServer::Response::json(200, R"([{"username":"old","role":"admin"}])")));
    scripted.enqueue(ScriptedServer::Response::json(
        200, R"([{"username":"admin","role":"admin"},{"username":"new","role":"read-only"}])"));
    scripted.enqueue(ScriptedServer::Response::json(
        200, R"([{"username":"admin","role":"admin"},{"username":"newest","role":"read-only"}])"));
    m_ui->signIn(m_server->adminName(), scripted.baseUrl());
    AdminScreen *screen = openScreen(); // its first load is held back
    // The first request has to reach the server before the refresh is clicked, or the two loads
    // could receive each other's answers.
    QVERIFY(scripted.waitForRequests(1));
    screen->refreshButton()->click();
    // Loading ends with the second answer although the first is still outstanding, so the newest
    // load alone decides the state.
    QTRY_VERIFY(!screen->loading());
    QVERIFY(userRow(screen, "new"));

    // Created after the second list is on screen, so it counts only what is shown from here on.
    QSignalSpy shown(screen, &AdminScreen::usersShown);
    scripted.releaseHeld();
    // A third load, answered after the late one, shows that it has come and gone meanwhile.
    screen->refreshButton()->click();
    QTRY_VERIFY(!screen->loading());
    QCOMPARE(scripted.requests().size(), 3);
    QCOMPARE(shown.count(), 1); // only the third load was shown
    QVERIFY(!userRow(screen, "old"));
    QVERIFY(userRow(screen, "newest"));
}

// ---- Memberships -----------------------------------------------------------------------------

void TestAdminScreen::membershipsToggleBothWays()
{
    const QString groupId = newGroup("Styrelsen", "");
    QVERIFY(!groupId.isEmpty());
    ManageUserGroupsDialog *dialog = openGroupsDialog("bob", m_adminApi);
    QVERIFY(!dialog->error());
    // The value is the membership before the click. The first round goes from false to true and
    // the second back from true to false, so each expects the opposite afterwards and bob ends
    // outside the group.
    for (const bool member : { false, true }) {
        QWidget *row = visibleChild(dialog, "group:" + groupId);
        QVERIFY(row);
        auto *check = row->findChild<QCheckBox *>();
        QCOMPARE(check->isChecked(), member);
        check->click();
        // The row is busy while its request runs; a click on it then does nothing.
        QVERIFY(dialog->busy().contains(groupId));
        QWidget *busyRow = visibleChild(dialog, "group:" + groupId);
        QVERIFY(busyRow && !busyRow->isEnabled());
        QTRY_VERIFY(dialog->busy().isEmpty());
        QCOMPARE(memberOnServer("bob", groupId), !member);
        // The reload has drawn new rows, so the pointers from before the click are not used again.
        row = visibleChild(dialog, "group:" + groupId);
        QVERIFY(row && row->isEnabled());
        QCOMPARE(row->findChild<QCheckBox *>()->isChecked(), !member);
    }
    // Membership changes that succeed are not announced; the ticked box is the only sign.
    QVERIFY(m_ui->messages.isEmpty());
}

// The server refuses a member who manages nothing: the box keeps its state and the bar says why.
void TestAdminScreen::refusedMembershipChangeKeepsTheBox()
{
    const QString groupId = newGroup("Ledningen", "");
    QVERIFY(!groupId.isEmpty());
    // The session still belongs to the administrator, but the dialog sends its requests through
    // this client and so has only bob's rights.
    std::shared_ptr<CorvaneApi> bob = m_ui->api("bob");
    ManageUserGroupsDialog *dialog = openGroupsDialog("bob", bob);
    QVERIFY(!dialog->error());
    QWidget *row = visibleChild(dialog, "group:" + groupId);
    QVERIFY(row);
    // A click ticks the check box by itself, so the unticked box at the end shows that the dialog
    // has put the server's state back.
    row->findChild<QCheckBox *>()->click();
    QVERIFY(waitForMessage({ "Fel: ApiException(403): Behörighet saknas", true }));
    QTRY_VERIFY(dialog->busy().isEmpty()); // the reload after the refusal has been shown too
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // rows of the earlier drawing go
    row = visibleChild(dialog, "group:" + groupId);
    QVERIFY(row && row->isEnabled());
    // The box and the server are checked separately: the first could be right by the redraw alone,
    // the second shows that nothing was changed.
    QVERIFY(!row->findChild<QCheckBox *>()->isChecked());
    QVERIFY(!memberOnServer("bob", groupId));
}

void TestAdminScreen::groupRowsShowDescriptionsAndEmptyList()
{
    // A server without groups says so.
    ScriptedServer scripted;
    scripted.enqueue(ScriptedServer::Response::json(200, "[]"));
    auto empty = std::make_shared<CorvaneApi>(scripted.baseUrl(), "Bearer t");
    ManageUserGroupsDialog *dialog = openGroupsDialog("bob", empty);
    QCOMPARE(labelTexts(dialog, "groupsMessage"), QStringList { "Inga grupper tillgängliga" });
    QCOMPARE(scripted.lastRequest().path(), QByteArray("/api/users/bob/groups"));
    // Closed before the same client and server are used for the next dialog.
    dialog->reject();

    // A failed first load shows the failure's text form.
    scripted.enqueue(ScriptedServer::Response::json(404, "{}"));
    dialog = openGroupsDialog("nobody", empty);
    QCOMPARE(dialog->error(), std::optional<QString>("ApiException(404): Hittades inte"));
    QCOMPARE(
        labelTexts(dialog, "groupsMessage"), QStringList { "ApiException(404): Hittades inte" });
    dialog->reject();

    // If a group could not be created its id is empty, no row is found for it, and the marker from
    // labelTexts fails the comparisons below.
    const QString described = newGroup("Med text", "Gruppens beskrivning");
    const QString bare = newGroup("Utan text", "");
    dialog = openGroupsDialog("bob", m_adminApi);
    QCOMPARE(labelTexts(visibleChild(dialog, "group:" + described), "groupDescription"),
        QStringList { "Gruppens beskrivning" });
    // An empty description gets no visible label at all, not an empty one.
    QCOMPARE(labelTexts(visibleChild(dialog, "group:" + bare), "groupDescription"), QStringList {});
}

// Two changes run at once; the reload of the first is answered after that of the second and
// must not bring back the older view, which would choose the wrong request on the next click.
void TestAdminScreen::supersededGroupReloadIsDropped()
{
    using Response = ScriptedServer::Response;
    ScriptedServer scripted;
    // The five answers are used in the order of arrival: first load, change of g1, its reload,
    // change of g2, its reload. The list compared further down confirms that the requests came in
    // that order.
    scripted.enqueue(Response::json(200,
        R"([{"id":"g1","name":"Ett","is_member":false},)"
        R"({"id":"g2","name":"Två","is_member":false}])"));
    scripted.enqueue(Response::json(200, "{}")); // the first invitation
    // The older view, in which g1 is a member and g2 is not yet. It is delivered last, after the
    // answer that has both as members.
    scripted.enqueue(Response::heldBack(Response::json(200,
        R"([{"id":"g1","name":"Ett","is_member":true},)"
        R"({"id":"g2","name":"Två","is_member":false}])")));
    scripted.enqueue(Response::json(200, "{}")); // the second invitation
    scripted.enqueue(Response::json(200,
        R"([{"id":"g1","name":"Ett","is_member":true},)"
        R"({"id":"g2","name":"Två","is_member":true}])"));
    auto api = std::make_shared<CorvaneApi>(scripted.baseUrl(), "Bearer t");
    ManageUserGroupsDialog *dialog = openGroupsDialog("bob", api);
    QVERIFY(visibleChild(dialog, "group:g2"));

    QVERIFY(visibleChild(dialog, "group:g1"));
    visibleChild(dialog, "group:g1")->findChild<QCheckBox *>()->click();
    // Waiting for this request makes sure that the held answer goes to the reload for g1. Clicking
    // g2 sooner could let its invitation take that place in the queue.
    QVERIFY(scripted.waitForRequests(3)); // the first change's reload, held back
    QVERIFY(visibleChild(dialog, "group:g2"));
    visibleChild(dialog, "group:g2")->findChild<QCheckBox *>()->click();
    // Waits for g2 alone, as the reload belonging to g1 is still held back and the whole set need
    // not become empty yet.
    QTRY_VERIFY(!dialog->busy().contains("g2"));
    QStringList sent;
    for (const ScriptedServer::Request &request : scripted.requests())
        sent.append(request.method + ' ' + request.path());
    QCOMPARE(sent,
        (QStringList { "GET /api/users/bob/groups", "POST /api/groups/g1/invite",
            "GET /api/users/bob/groups", "POST /api/groups/g2/invite",
            "GET /api/users/bob/groups" }));
    scripted.releaseHeld();
    QTRY_VERIFY(dialog->busy().isEmpty());
    QWidget *g2 = visibleChild(dialog, "group:g2");
    QVERIFY(g2 && g2->findChild<QCheckBox *>()->isChecked());
    // Checks the stored list as well as the box, as the entry for g2 is the second in both
    // scripted lists.
    QVERIFY(dialog->groups()[1].toObject().value("is_member").toBool());
    QVERIFY(m_ui->messages.isEmpty());
}

// ---- Navigation ------------------------------------------------------------------------------

void TestAdminScreen::sidebarOpensTheScreenOnTop()
{
    // Puts the browser in place of the page shown by init, so the stack holds one page and opening
    // the administration screen must make it two.
    Routes::replace(Route::browser(""));
    auto *browser = qobject_cast<BrowserScreen *>(CorvaneApp::navigator().top());
    QVERIFY(browser);
    // The sidebar is used only after the browser has finished its first load.
    QTRY_VERIFY(!browser->loading());
    auto *row = browser->sidebar()->findChild<SidebarRow *>("adminRow");
    QVERIFY(row);
    QVERIFY(row->isEnabled());
    row->click();
    auto *screen = qobject_cast<AdminScreen *>(CorvaneApp::navigator().top());
    QVERIFY(screen);
    QCOMPARE(CorvaneApp::navigator().depth(), 2);
    QVERIFY(waitLoaded(screen));
    screen->findChild<QToolButton *>("backButton")->click();
    // Compares pointers: going back must uncover the same browser page, not build a new one.
    QTRY_COMPARE(CorvaneApp::navigator().top(), browser);
}

// Supplies main() with a QApplication, which the widgets need, and runs the private slots. The moc
// output is included after it because the Q_OBJECT class is defined in this source file and not in
// a header.
QTEST_MAIN(TestAdminScreen)
#include "tst_admin_screen.moc"
