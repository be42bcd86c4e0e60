// The create-group dialog and the members dialog against the reference server: listing,
// inviting, removing with confirmation, their messages, and how each dialog closes.

#include "app/dialog_host.h"
#include "app/routes.h"
#include "session/app_state.h"
#include "session/async.h"
#include "app/corvane_app.h"
#include "app/message_bar.h"
#include "session/secure_store.h"
#include "await_task.h"
#include "screen_harness.h"
#include "ref_server.h"
#include "screens/browser_screen.h"
#include "utils/translations.h"
#include "widgets/collapsible_sidebar_section.h"
#include "widgets/folder_tree_node_widget.h"
#include "widgets/group_dialogs.h"
#include "widgets/sidebar.h"

#include <QApplication>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>

#include <memory>

using testsupport::waitUntil;

namespace {

// The task is taken by value so that the coroutine owns it while waiting. The flag is shared
// because the coroutine may end after the test function has returned. Callers drop the returned
// task and watch the flag instead.
QCoro::Task<> markDone(QCoro::Task<> task, std::shared_ptr<bool> done)
{
    co_await std::move(task);
    *done = true;
}

// The two optionals tell three states apart: an empty outer one means the dialog is still open, a
// filled outer one with an empty inner one means it closed without a group, and a filled inner one
// holds the typed draft.
QCoro::Task<> keepDraft(std::shared_ptr<std::optional<std::optional<NewGroupDraft>>> out)
{
    out->emplace(co_await CreateGroupDialog::ask());
}

QStringList memberNames(const QJsonArray &members)
{
    QStringList names;
    for (const QJsonValue &member : members)
        names.append(member.toObject().value("username").toString());
    // Sorted so that the comparisons do not depend on the order in which the members are listed.
    names.sort();
    return names;
}

// Reads from the buttons on screen which members the viewer may remove. The user name follows the
// seven characters of the prefix: "remove:bob" gives "bob".
QStringList removableMembers(QDialog *dialog)
{
    QStringList names;
    for (QToolButton *button : dialog->findChildren<QToolButton *>()) {
        if (button->objectName().startsWith("remove:"))
            names.append(button->objectName().mid(7));
    }
    names.sort();
    return names;
}

} // namespace

// The server and its users last for the whole run, but every test and every data row starts with a
// group of its own, so a test may invite and remove members without disturbing the next one.
class TestGroupDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void membersListMarksOwnerAndSelf_data();
    void membersListMarksOwnerAndSelf();
    void inviteAddsTheMemberAndEmptiesTheField();
    void failedInviteKeepsTheText_data();
    void failedInviteKeepsTheText();
    void removeAsksFirst();
    void failedRemoveSaysSoInTheLanguage_data();
    void failedRemoveSaysSoInTheLanguage();
    void failedLoadSaysSo();
    void everyWayOfClosingEndsTheDialog_data();
    void everyWayOfClosingEndsTheDialog();

    void createDialogAnswersTheTypedTexts();
    void createDialogGivesNothingWhenClosedOtherwise_data();
    void createDialogGivesNothingWhenClosedOtherwise();
    void groupFromTheSidebarOfTheBrowser();

private:
    ManageMembersDialog *openMembers(const QString &groupId, std::shared_ptr<bool> closed = {});
    QStringList serverMembers();

    std::unique_ptr<testsupport::ScreenHarness> m_ui;
    RefServer *m_server = nullptr;
    QString m_groupId; // a fresh group of alice with the member bob, for each test
    // Goes into the group's name, which makes it unique on the shared server: "Grupp 1", then
    // "Grupp 2".
    int m_groupCount = 0;
};

void TestGroupDialogs::initTestCase()
{
    // removeAsksFirst() reads the request log to show that nothing was sent.
    RefServer::Options options;
    options.logRequests = true;
    m_ui = std::make_unique<testsupport::ScreenHarness>(options);
    m_server = &m_ui->server();
    QVERIFY2(m_ui->isRunning(), qPrintable(m_server->errorString()));
    // Alice owns the groups and bob is a member from the start; carol exists but belongs to none
    // of them, so she can be invited.
    for (const char *user : { "alice", "bob", "carol" })
        QVERIFY(m_ui->addUser(user, "read-write"));
    AppState::setStore(std::make_unique<MemoryStore>());
}

void TestGroupDialogs::init()
{
    // The expected texts are Swedish, except where a test picks another language itself.
    AppState::setLanguage(QStringLiteral("sv"));
    // Gives the test a working session again: some tests sign in as someone else or put a failing
    // client in AppState::api.
    m_ui->signIn("alice");
    const QString name = QStringLiteral("Grupp %1").arg(++m_groupCount);
    AWAIT_DONE(AppState::api->createGroup(name, ""));
    AWAIT_OK(groups, AppState::api->getGroups());
    // Cleared first, so that a group missing from the list fails the check below and the id of the
    // previous test is not used by mistake.
    m_groupId.clear();
    for (const QJsonValue &group : groups) {
        if (group.toObject().value("name").toString() == name)
            m_groupId = group.toObject().value("id").toString();
    }
    QVERIFY(!m_groupId.isEmpty());
    AWAIT_DONE(AppState::api->inviteGroupMember(m_groupId, "bob"));

    m_ui->show(new QLabel("home"))->messageBar()->setDuration(20);
}

void TestGroupDialogs::cleanup()
{
    m_ui->closeWindow(); // and any dialog a failed test left open
    AppState::setLanguage("sv");
}

// Opens the dialog and returns once its list has loaded or failed to load. The result is null when
// no dialog appeared, so callers check it first. A caller that wants to know when the dialog's
// task ends passes its own flag.
ManageMembersDialog *TestGroupDialogs::openMembers(
    const QString &groupId, std::shared_ptr<bool> closed)
{
    if (!closed)
        closed = std::make_shared<bool>(false);
    // The name is only what the dialog is told to show. The group is called "Grupp 1" or the like
    // on the server, yet the title reads "Medlemmar i Ekonomi".
    markDone(ManageMembersDialog::showFor(groupId, "Ekonomi"), closed);
    auto *dialog = testsupport::shownDialog<ManageMembersDialog>();
    // The outcome of the wait is not passed on; tests that depend on it check loading()
    // themselves.
    if (dialog)
        waitUntil([dialog] { return !dialog->loading(); });
    return dialog;
}

// Asks the server through a separate client for alice, so the answer depends neither on what the
// dialog shows nor on the client a test has put in AppState::api.
QStringList TestGroupDialogs::serverMembers()
{
    const auto alice = m_ui->api("alice");
    auto members = testsupport::awaitTask(alice->getGroupMembers(m_groupId));
    // An error comes back as a single entry in angle brackets. It can't equal an expected list of
    // names, and the failed comparison prints the reason.
    return members.ok() ? memberNames(*members.value)
                        : QStringList { "<" + members.errorText() + ">" };
}

void TestGroupDialogs::membersListMarksOwnerAndSelf_data()
{
    QTest::addColumn<QString>("viewer");
    QTest::addColumn<QStringList>("removable");
    // Alice, the owner, can remove bob but not herself. Bob gets no button at all: one line is the
    // owner's and the other his own.
    QTest::newRow("owner") << "alice" << QStringList { "bob" };
    QTest::newRow("member") << "bob" << QStringList {};
}

void TestGroupDialogs::membersListMarksOwnerAndSelf()
{
    QFETCH(QString, viewer);
    QFETCH(QStringList, removable);
    // Takes over from alice's session before the dialog opens, so the list is built for this
    // viewer.
    m_ui->signIn(viewer);
    ManageMembersDialog *dialog = openMembers(m_groupId);
    QVERIFY(dialog);
    QVERIFY(!dialog->loading());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Medlemmar i Ekonomi"));
    QCOMPARE(memberNames(dialog->members()), QStringList({ "alice", "bob" }));
    // The owner's line and the viewer's own line have no remove button.
    QCOMPARE(removableMembers(dialog), removable);
    auto roleOf = [dialog](const QString &user) {
        return dialog->findChild<QWidget *>("member:" + user)
            ->findChild<QLabel *>("memberRole")
            ->text();
    };
    // The roles do not depend on who is looking; only the remove buttons do.
    QCOMPARE(roleOf("alice"), QStringLiteral("Ägare"));
    QCOMPARE(roleOf("bob"), QStringLiteral("Medlem"));
}

void TestGroupDialogs::inviteAddsTheMemberAndEmptiesTheField()
{
    ManageMembersDialog *dialog = openMembers(m_groupId);
    QVERIFY(dialog);
    // An empty (or blank) field makes the button do nothing.
    QTest::keyClicks(dialog->findChild<QLineEdit *>("inviteField"), "   ");
    QTest::mouseClick(dialog->inviteButton(), Qt::LeftButton);
    // Can be checked without waiting, because a real invitation sets inviting() during the click,
    // as seen further down.
    QVERIFY(!dialog->inviting());
    // Enter in the field neither invites nor closes.
    dialog->findChild<QLineEdit *>("inviteField")->setText("  carol ");
    QTest::keyClick(dialog->findChild<QLineEdit *>("inviteField"), Qt::Key_Return);
    QVERIFY(dialog->isVisible());
    QVERIFY(!dialog->inviting());

    // The field still holds "  carol " with its spaces, but the member is listed as "carol", both
    // here and on the server.
    QTest::mouseClick(dialog->inviteButton(), Qt::LeftButton);
    QVERIFY(dialog->inviting());
    QVERIFY(waitUntil([dialog] { return !dialog->inviting(); }));
    QCOMPARE(dialog->findChild<QLineEdit *>("inviteField")->text(), QString());
    QCOMPARE(memberNames(dialog->members()), QStringList({ "alice", "bob", "carol" }));
    QVERIFY(dialog->findChild<QToolButton *>("remove:carol"));
    QCOMPARE(serverMembers(), QStringList({ "alice", "bob", "carol" }));
    // A successful invitation is shown by the longer list alone, without a message.
    QCOMPARE(m_ui->messages.size(), 0);
}

void TestGroupDialogs::failedInviteKeepsTheText_data()
{
    QTest::addColumn<bool>("serverAnswers");
    QTest::newRow("refused by the server") << true;
    QTest::newRow("no connection") << false;
}

void TestGroupDialogs::failedInviteKeepsTheText()
{
    QFETCH(bool, serverAnswers);
    ManageMembersDialog *dialog = openMembers(m_groupId);
    QVERIFY(dialog);
    QString expectedStart;
    if (serverAnswers) {
        // No user of this name was added in initTestCase(), so the server answers and refuses.
        dialog->findChild<QLineEdit *>("inviteField")->setText("nobody");
    } else {
        // Carol could be invited, so the missing connection is the only reason left for a failure.
        dialog->findChild<QLineEdit *>("inviteField")->setText("carol");
        // A port nobody listens on: the session's client fails below HTTP.
        QTcpServer probe;
        // Listening without a given port makes the system pick a free one. Once closed, nothing
        // answers there and a connection is refused.
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 deadPort = probe.serverPort();
        probe.close();
        // Swapped after the list has loaded, so only the invitation fails. The dialog has to use
        // the client found in AppState::api at the click, not one kept from when it opened.
        AppState::api = std::make_shared<CorvaneApi>(
            QStringLiteral("http://127.0.0.1:%1").arg(deadPort), "Bearer x");
        expectedStart = S::text("invite_error") + ": ";
        // Makes sure the text is a real translation and not the key itself, which would make the
        // comparison below say little.
        QVERIFY(S::text("invite_error") != QLatin1String("invite_error"));
    }
    QTest::mouseClick(dialog->inviteButton(), Qt::LeftButton);
    QVERIFY(waitUntil([dialog] { return !dialog->inviting(); }));
    QTRY_COMPARE(m_ui->messages.size(), 1);
    const QString text = m_ui->messages.at(0).first;
    QCOMPARE(m_ui->messages.at(0).second, false); // a plain bar, never red
    // A refusal shows a text that does not begin with the exception's name. A failed connection
    // shows the translated prefix and has to add some detail after it.
    if (serverAnswers) {
        QVERIFY2(!text.isEmpty() && !text.startsWith("ApiException"), qPrintable(text));
    } else {
        QVERIFY2(
            text.startsWith(expectedStart) && text.size() > expectedStart.size(), qPrintable(text));
    }
    QVERIFY(dialog->findChild<QLineEdit *>("inviteField")->text() == "nobody" || dialog->findChild<QLineEdit *>("inviteField")->text() == "carol");
    // The list must not show a member the server never accepted.
    QCOMPARE(memberNames(dialog->members()), QStringList({ "alice", "bob" }));
}

void TestGroupDialogs::removeAsksFirst()
{
    ManageMembersDialog *dialog = openMembers(m_groupId);
    QVERIFY(dialog);
    auto *remove = dialog->findChild<QToolButton *>("remove:bob");
    QVERIFY(remove);
    QVERIFY(!remove->accessibleName().isEmpty());

    // No: nothing is sent.
    QTest::mouseClick(remove, Qt::LeftButton);
    // The confirmation opens as a second dialog above the members dialog; topDialog() is asked
    // again until it is there.
    QTRY_VERIFY(topDialog() && topDialog()->objectName() == "removeMemberConfirm");
    QWidget *confirm = topDialog();
    QCOMPARE(confirm->windowTitle(), QStringLiteral("Ta bort medlem"));
    // The question is looked for among all labels of the confirmation by its text, so any label
    // may carry it.
    bool bodyShown = false;
    for (QLabel *label : confirm->findChildren<QLabel *>())
        bodyShown = bodyShown || label->text() == QStringLiteral("Ta bort bob från gruppen?");
    QVERIFY(bodyShown);
    QPushButton *cancel = nullptr;
    for (QPushButton *button : confirm->findChildren<QPushButton *>()) {
        if (button->text() == QLatin1String("Avbryt"))
            cancel = button;
    }
    QVERIFY(cancel);
    // Marked before the click, so the log is read only from there on. The check of the log also
    // has to come before serverMembers(), which sends a request of its own.
    const int mark = m_server->logMark();
    QTest::mouseClick(cancel, Qt::LeftButton);
    // The members dialog has to be on top again, which shows that the confirmation closed and took
    // nothing else with it.
    QTRY_COMPARE(topDialog(), dialog);
    QCOMPARE(m_server->requestsAfter(mark), QStringList());
    QCOMPARE(serverMembers(), QStringList({ "alice", "bob" }));

    // Yes: removed on the server, and the list follows.
    QTest::mouseClick(remove, Qt::LeftButton);
    QTRY_VERIFY(topDialog() && topDialog()->objectName() == "removeMemberConfirm");
    auto *yes = topDialog()->findChild<QPushButton *>("confirmDelete");
    QCOMPARE(yes->text(), QStringLiteral("Ta bort"));
    QTest::mouseClick(yes, Qt::LeftButton);
    // The list changes only after the server has answered, hence the waiting.
    QTRY_COMPARE(memberNames(dialog->members()), QStringList({ "alice" }));
    QCOMPARE(serverMembers(), QStringList({ "alice" }));
    // Looked up by name again, since the button found earlier belongs to a line that is now gone.
    QVERIFY(!dialog->findChild<QToolButton *>("remove:bob"));
}

void TestGroupDialogs::failedRemoveSaysSoInTheLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("sv") << "sv"
                        << "Kunde inte ta bort medlem: ";
    QTest::newRow("en") << "en"
                        << "Could not remove member: ";
}

void TestGroupDialogs::failedRemoveSaysSoInTheLanguage()
{
    QFETCH(QString, language);
    QFETCH(QString, prefix);
    // Set before the dialog opens; cleanup() turns it back to Swedish even when the test fails.
    AppState::setLanguage(language);
    ManageMembersDialog *dialog = openMembers(m_groupId);
    QVERIFY(dialog);
    // The session ends behind the dialog's back: the server refuses the removal.
    AppState::api = std::make_shared<CorvaneApi>(m_server->baseUrlText(), "Bearer not-a-token");

    // The list came in while the session was still good, so bob's button is there and only the
    // removal meets the refused token.
    QTest::mouseClick(dialog->findChild<QToolButton *>("remove:bob"), Qt::LeftButton);
    QTRY_VERIFY(topDialog() && topDialog()->objectName() == "removeMemberConfirm");
    QTest::mouseClick(topDialog()->findChild<QPushButton *>("confirmDelete"), Qt::LeftButton);
    QTRY_COMPARE(m_ui->messages.size(), 1);
    // Only the prefix follows the language. The rest is the same Swedish text in both rows.
    QCOMPARE(m_ui->messages.at(0).first,
        prefix + QStringLiteral("ApiException(401): Fel användarnamn eller lösenord"));
    QCOMPARE(m_ui->messages.at(0).second, false);
    QCOMPARE(memberNames(dialog->members()), QStringList({ "alice", "bob" }));
    // Still works with the session broken, because serverMembers() brings its own client.
    QCOMPARE(serverMembers(), QStringList({ "alice", "bob" }));
}

void TestGroupDialogs::failedLoadSaysSo()
{
    // Replaced before the dialog opens, unlike in the test above, so here loading the list is what
    // fails.
    AppState::api = std::make_shared<CorvaneApi>(m_server->baseUrlText(), "Bearer not-a-token");
    ManageMembersDialog *dialog = openMembers(m_groupId);
    QVERIFY(dialog);
    QVERIFY(!dialog->loading()); // the progress indicator is gone
    // After a failed load the dialog stays open with an empty list, and the reason is given in a
    // message.
    QVERIFY(dialog->members().isEmpty());
    QTRY_COMPARE(m_ui->messages.size(), 1);
    QCOMPARE(m_ui->messages.at(0).first,
        QStringLiteral("Fel vid laddning av medlemmar: ApiException(401): Fel användarnamn "
                       "eller lösenord"));
    QCOMPARE(m_ui->messages.at(0).second, false);
}

void TestGroupDialogs::everyWayOfClosingEndsTheDialog_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Stäng") << "close";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("back mouse button") << "back";
    QTest::newRow("click beside") << "beside";
}

void TestGroupDialogs::everyWayOfClosingEndsTheDialog()
{
    QFETCH(QString, how);
    auto closed = std::make_shared<bool>(false);
    // The QPointer turns null when the dialog is destroyed, so the end of the dialog can be
    // watched without touching a deleted object.
    QPointer<ManageMembersDialog> dialog = openMembers(m_groupId, closed);
    QVERIFY(dialog);
    QVERIFY(CorvaneApp::navigator().canGoBack());
    // The last branch stands for the row "back". A press without a release is enough there to
    // close the dialog.
    if (how == "close")
        QTest::mouseClick(dialog->findChild<QPushButton *>("closeButton"), Qt::LeftButton);
    else if (how == "escape")
        QTest::keyClick(dialog, Qt::Key_Escape);
    else if (how == "beside")
        testsupport::clickBeside(dialog);
    else
        QTest::mousePress(dialog, Qt::BackButton);
    // Two separate things are awaited: the task of showFor() has to end, or whoever awaits it
    // would hang, and the dialog itself has to be deleted.
    QTRY_VERIFY(*closed);
    QTRY_VERIFY(!dialog);
    QVERIFY(!topDialog());
}

void TestGroupDialogs::createDialogAnswersTheTypedTexts()
{
    auto out = std::make_shared<std::optional<std::optional<NewGroupDraft>>>();
    keepDraft(out);
    auto *dialog = testsupport::shownDialog<CreateGroupDialog>();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Skapa ny grupp"));
    // The name field has the focus from the start, so typing can begin without a click.
    QTRY_COMPARE(QApplication::focusWidget(), dialog->nameField());
    QTest::keyClicks(dialog->nameField(), "  Team X ");
    QTest::keyClick(dialog->nameField(), Qt::Key_Return); // Enter does not close
    QVERIFY(dialog->isVisible());
    QTest::keyClicks(dialog->descriptionField(), "   ");
    QTest::keyClick(dialog->descriptionField(), Qt::Key_Enter);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->nameField()->accessibleName(), QStringLiteral("Gruppnamn"));
    QCOMPARE(
        dialog->descriptionField()->accessibleName(), QStringLiteral("Beskrivning (valfritt)"));

    // Enter was pressed in both fields above and closed nothing, so it is this click that ends the
    // dialog.
    QTest::mouseClick(dialog->createButton(), Qt::LeftButton);
    QTRY_VERIFY(out->has_value());
    QVERIFY(out->value().has_value());
    // The dialog hands the texts over exactly as typed: spaces around the name stay, and a
    // description of blanks is not turned into an empty one.
    QCOMPARE(out->value()->name, QStringLiteral("  Team X "));
    QCOMPARE(out->value()->description, QStringLiteral("   "));
}

void TestGroupDialogs::createDialogGivesNothingWhenClosedOtherwise_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Avbryt") << "cancel";
    QTest::newRow("Escape") << "escape";
}

void TestGroupDialogs::createDialogGivesNothingWhenClosedOtherwise()
{
    QFETCH(QString, how);
    auto out = std::make_shared<std::optional<std::optional<NewGroupDraft>>>();
    keepDraft(out);
    auto *dialog = testsupport::shownDialog<CreateGroupDialog>();
    QVERIFY(dialog);
    // Something is typed first, to show that the text is dropped and not returned when the dialog
    // is given up.
    QTest::keyClicks(dialog->nameField(), "Team Y");
    if (how == "cancel")
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    else
        QTest::keyClick(dialog->nameField(), Qt::Key_Escape);
    // The outer optional fills when the dialog has ended, and the inner one has to be empty. Both
    // are needed, because an empty inner value alone could not be told from a dialog still open.
    QTRY_VERIFY(out->has_value());
    QVERIFY(!out->value().has_value());
}

// The whole road: the browser's sidebar offers group creation; the new group appears in the
// sidebar; its member button opens the members dialog, and closing it reloads the browser.
void TestGroupDialogs::groupFromTheSidebarOfTheBrowser()
{
    auto *browser = new BrowserScreen(AppState::homePath());
    // Connected before the screen is put in place, so the first load can't be missed.
    QSignalSpy loads(browser, &BrowserScreen::loadFinished);
    CorvaneApp::navigator().replace(browser);
    QTRY_VERIFY(loads.size() >= 1);
    Sidebar *sidebar = browser->sidebar();
    QVERIFY(sidebar);

    // The row is found by its translated text, in whatever language is set, and not by an object
    // name.
    SidebarRow *createRow = nullptr;
    for (SidebarRow *row : sidebar->findChildren<SidebarRow *>()) {
        if (row->text() == S::text("create_new_group"))
            createRow = row;
    }
    QVERIFY(createRow);
    QTest::mouseClick(createRow, Qt::LeftButton);
    CreateGroupDialog *dialog = nullptr;
    // The assignment sits inside the check, so the test stops here when no dialog appears.
    QVERIFY((dialog = testsupport::shownDialog<CreateGroupDialog>()));
    QTest::keyClicks(dialog->nameField(), " Projekt Z ");
    QTest::mouseClick(dialog->createButton(), Qt::LeftButton);

    QTRY_VERIFY(m_ui->messages.size() >= 1);
    QCOMPARE(
        m_ui->messages.at(0).first, QStringLiteral("Gruppen \" Projekt Z \" har skapats"));
    FolderTreeNodeWidget *node = nullptr;
    // The sidebar is searched afresh on each try, because the node for the new group turns up only
    // after the creation. It is named "Projekt Z" without the typed spaces, while the message
    // quotes the name with them.
    QVERIFY(waitUntil([&] {
        for (auto *candidate : sidebar->findChildren<FolderTreeNodeWidget *>()) {
            if (candidate->name() == QLatin1String("Projekt Z"))
                node = candidate;
        }
        return node != nullptr;
    }));

    QTRY_VERIFY(loads.size() >= 2); // the first load and the one after the creation

    // The owner's member button opens the dialog; closing it reloads the browser.
    const QString groupId = node->path().mid(QStringLiteral("Groups/").size());
    auto *button = sidebar->findChild<QToolButton *>("manageMembers:" + groupId);
    QVERIFY(button);
    // Counted just before the dialog opens, so that only loads from here on can satisfy the last
    // check.
    const int loadsBefore = loads.size();
    QTest::mouseClick(button, Qt::LeftButton);
    ManageMembersDialog *members = nullptr;
    QVERIFY((members = testsupport::shownDialog<ManageMembersDialog>()));
    QTRY_VERIFY(!members->loading());
    QCOMPARE(members->windowTitle(), QStringLiteral("Medlemmar i Projekt Z"));
    // Whoever creates a group is its member from the start, and nobody else is.
    QCOMPARE(memberNames(members->members()), QStringList({ "alice" }));
    testsupport::clickBeside(members); // dismissed by a click beside it, as by Escape
    QTRY_VERIFY(loads.size() > loadsBefore);
}

// Supplies a main() of its own, so this test is built as a separate program. The moc output
// follows because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestGroupDialogs)
#include "tst_group_dialogs.moc"
