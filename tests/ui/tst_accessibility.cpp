// Keyboard and screen-reader walk over every screen and every dialog of the app: each control
// that takes the focus by Tab has a name a screen reader can say, and Tab, starting on the first
// control, reaches every control in reading order and comes back to the first (the reading
// order is the order of the layout, see focus_walk.h). Screens run against the reference
// server, with enough content that their rows, cards and sections are shown, and again in their
// empty, failed and read-only states.

#include "session/app_state.h"
#include "session/async.h"
#include "app/corvane_app.h"
#include "app/routes.h"
#include "session/secure_store.h"
#include "models/kanban_board.h"
#include "await_task.h"
#include "focus_walk.h"
#include "screen_harness.h"
#include "screens/admin_screen.h"
#include "screens/browser_screen.h"
#include "screens/file_view_screen.h"
#include "screens/history_screen.h"
#include "screens/kanban_screen.h"
#include "screens/login_screen.h"
#include "screens/sync_screen.h"
#include "screens/todo_edit_dialog.h"
#include "screens/todo_screen.h"
#include "session_reset.h"
#include "utils/translations.h"
#include "widgets/desktop_file_row.h"
#include "widgets/file_dialogs.h"
#include "widgets/folder_tree_node_widget.h"
#include "widgets/group_dialogs.h"
#include "widgets/kanban_card_dialog.h"
#include "widgets/manage_user_groups_dialog.h"
#include "widgets/question_dialog.h"
#include "widgets/sidebar.h"
#include "widgets/user_dialogs.h"
#include "widgets/web_page.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>
#include <functional>
#include <memory>

using testsupport::waitUntil;

// Declared ahead because Opener takes the test object as its argument and the class itself comes
// later.
class TestAccessibility;

// Opens one screen or dialog and answers the widget whose window the walk covers (nullptr when
// it could not be opened).
using Opener = std::function<QWidget *(TestAccessibility &)>;
// Qt Test keeps the cells of a data table by meta type, so a column of functions needs this
// declaration before addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(Opener)
// Builds a small window of plain widgets, for checking what the walk itself finds.
using Fixture = std::function<QWidget *()>;
Q_DECLARE_METATYPE(Fixture)

class TestAccessibility : public QObject
{
    Q_OBJECT

public:
    // A screen on its own in the window, signed in as `user` ("" for no session).
    QWidget *showScreen(const QString &user, const Route &route);
    // A screen pushed over the browser, as opening a document does.
    QWidget *pushScreen(const QString &user, const Route &route);
    // The dialog that `ask` (which starts a task) opens, once it shows, over the browser of a
    // window signed in as `user`.
    template<typename Ask>
    QWidget *dialogOf(const QString &user, Ask ask);
    // The dialog a click on the browser's button opens.
    QWidget *dialogFromBrowser(QToolButton *(BrowserScreen::*button)() const);

    // Builds an entry under bob's folder without asking the server, so it can also name a file
    // that does not exist.
    FileEntry entry(const QString &name) const;
    QString groupId() const { return m_groupId; }
    // Logs in anew on each call and leaves AppState's session alone.
    std::shared_ptr<CorvaneApi> apiOf(const QString &user) const;

private slots:
    // Qt Test runs this once before the tests, while init and cleanup run around every data row.
    // Accounts and documents made here are therefore shared by all rows, and a row that changed
    // them would affect the later ones.
    void initTestCase();
    void init();
    void cleanup();

    void walkFindsFaults_data();
    void walkFindsFaults();
    void walk_data();
    void walk();
    void rowActionsByKeyboard_data();
    void rowActionsByKeyboard();

private:
    void signIn(const QString &user);
    // Waits for the top dialog and also stores in m_closeDialog how to close it, so callers need
    // no clean-up of their own.
    QDialog *shownDialog();

    std::unique_ptr<testsupport::ScreenHarness> m_ui;
    // The id of the group bob creates in initTestCase; the row for group members opens its dialog
    // with it.
    QString m_groupId;
    // Closes the dialog the current row opened, and for dialogOf also waits for its task. Empty
    // while no dialog has been opened; cleanup calls and clears it.
    std::function<void()> m_closeDialog;
};

namespace {

// Two columns, so the walk has to cross from one to the next. Card A has a description and card B
// has none, so both kinds of card are shown.
const QByteArray kBoard = R"({"columns":[{"id":"c1","title":"Att göra","cards":[)"
                          R"({"id":"A","title":"Skriv","description":"första utkastet"},)"
                          R"({"id":"B","title":"Läs"}]},)"
                          R"({"id":"c2","title":"Klart","cards":[{"id":"C","title":"Plan"}]}]})";

// A dialog is one of the application's windows for a screen reader, said as a dialog with its
// title (a popup window is not listed at all).
bool listedAsDialog(QDialog *dialog)
{
    // The interface may be null, in which case the loop does not run and the answer is false.
    QAccessibleInterface *application = QAccessible::queryAccessibleInterface(qApp);
    for (int i = 0; application && i < application->childCount(); ++i) {
        QAccessibleInterface *window = application->child(i);
        // The window is recognised by its object, not by its title, so a wrong role or title gives
        // false instead of a search for another match.
        if (window && window->object() == dialog)
            return window->role() == QAccessible::Dialog
                && window->text(QAccessible::Name) == dialog->windowTitle();
    }
    return false;
}

// Waits until the page has finished its first load; a page without one is ready at once.
bool loaded(QWidget *page)
{
    // A failed load ends the loading state too, so true means finished, not succeeded; rows that
    // expect an error check for it themselves. A null page fails every cast below and comes out as
    // false on the last line.
    if (auto *browser = qobject_cast<BrowserScreen *>(page))
        return waitUntil([&] { return !browser->loading(); });
    if (auto *viewer = qobject_cast<FileViewScreen *>(page))
        return waitUntil([&] { return !viewer->loading(); });
    if (auto *history = qobject_cast<HistoryScreen *>(page))
        return waitUntil([&] { return !history->loading(); });
    // Lists and items have separate flags, and both must be off at the same moment. The board list
    // and the open board of the kanban page are handled alike.
    if (auto *todo = qobject_cast<TodoScreen *>(page))
        return waitUntil([&] { return !todo->loadingLists() && !todo->loadingItems(); });
    if (auto *kanban = qobject_cast<KanbanScreen *>(page))
        return waitUntil([&] { return !kanban->loading() && !kanban->loadingBoard(); });
    if (auto *admin = qobject_cast<AdminScreen *>(page))
        return waitUntil([&] { return !admin->loading(); });
    return page != nullptr;
}

} // namespace

void TestAccessibility::initTestCase()
{
    WebPages::setPluginFile(QStringLiteral(CORVANE_WEBVIEW_PLUGIN));
    RefServer::Options options;
    // rowActionsByKeyboard reads the server's request log, so logging must be on before the server
    // starts.
    options.logRequests = true;
    m_ui = std::make_unique<testsupport::ScreenHarness>(options);
    QVERIFY2(m_ui->isRunning(), qPrintable(m_ui->server().errorString()));
    QVERIFY(m_ui->addUser("bob", "read-write"));
    QVERIFY(m_ui->addUser("alice", "read-write"));
    QVERIFY(m_ui->addUser("rolf", "read-only"));

    const auto bob = apiOf("bob");
    // Stays empty: one row opens it as an empty folder, another looks for its node in the folder
    // tree.
    AWAIT_DONE(bob->createDir("Users/bob", "Mapp"));
    const QList<QPair<QString, QString>> documents {
        { "doc.md", "# Rubrik\n\nEtt stycke med [länk](https://example.org/).\n" },
        { "notes.txt", "rad ett\nrad två\n" },
    };
    for (const auto &[name, text] : documents) {
        AWAIT_DONE(bob->createFile("Users/bob", name));
        AWAIT_DONE(bob->saveFile("Users/bob/" + name, text));
    }
    // A second save with other text gives the history screen an earlier version to go back to.
    AWAIT_DONE(bob->saveFile("Users/bob/doc.md", "# Rubrik\n\nAndra versionen.\n"));
    // The directory is removed when this function returns; the upload from it is awaited before
    // that.
    QTemporaryDir local;
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    QVERIFY(picture.save(local.filePath("pic.png"), "PNG"));
    AWAIT_DONE(bob->uploadFile("Users/bob", local.filePath("pic.png"), "pic.png"));

    AWAIT_DONE(bob->createTodoList("Inköp"));
    // One open and one finished task, so the list shows both states.
    AWAIT_DONE(bob->saveTodoContent("Inköp", "[ ] mjölk\n[x] bröd\n"));
    const auto board = testsupport::awaitTask(bob->createKanbanBoard("Tavla"));
    QVERIFY2(board.ok(), qPrintable(board.errorText()));
    AWAIT_DONE(bob->saveKanbanBoard("Tavla", Kanban::parse(kBoard)));

    // The group must exist and its id be known before alice can be invited, and the id is read
    // back from the listing. Bob has created just this one group, so the first entry is taken.
    AWAIT_DONE(bob->createGroup("Lag", "Vi som skriver"));
    AWAIT_OK(groups, bob->getGroups());
    QVERIFY(!groups.isEmpty());
    m_groupId = groups.first().toObject().value("id").toString();
    AWAIT_DONE(bob->inviteGroupMember(m_groupId, "alice"));
    // A read-only user cannot create files; the administrator gives rolf one to read.
    AWAIT_DONE(apiOf(m_ui->server().adminName())->createFile("Users/rolf", "läs.txt"));
}

void TestAccessibility::init()
{
    // Every row starts without a session and in Swedish. Rows depend on the language: the folder
    // tree row finds its button by a Swedish accessible name.
    testsupport::resetSession();
    S::lang = QStringLiteral("sv");
}

void TestAccessibility::cleanup()
{
    // The dialog goes first, while its window still exists, so the task waiting on it can finish.
    // Only then is the window closed.
    if (m_closeDialog)
        m_closeDialog();
    // Cleared so that the next row does not run the closer of a dialog that is gone.
    m_closeDialog = nullptr;
    m_ui->closeWindow();
}

std::shared_ptr<CorvaneApi> TestAccessibility::apiOf(const QString &user) const
{
    // Follows the harness's rule for passwords: the administrator has the server's own, and an
    // added user such as bob has "bob-pw".
    const bool admin = user == m_ui->server().adminName();
    const QString token = m_ui->server().login(
        user, admin ? m_ui->server().adminPassword() : user + QStringLiteral("-pw"));
    return std::make_shared<CorvaneApi>(m_ui->server().baseUrlText(), "Bearer " + token);
}

FileEntry TestAccessibility::entry(const QString &name) const
{
    FileEntry file;
    file.name = name;
    // The path is relative to the server's root: "doc.md" gives "Users/bob/doc.md".
    file.rel = QStringLiteral("Users/bob/") + name;
    return file;
}

void TestAccessibility::signIn(const QString &user)
{
    // With an empty name nothing is signed in, and the session stays as empty as init left it; the
    // login row uses this.
    if (!user.isEmpty())
        m_ui->signIn(user);
}

// Answers the window and not the page, so the walk also covers what the window puts around the
// page. nullptr means that the route gave no page or that loading did not end in time.
QWidget *TestAccessibility::showScreen(const QString &user, const Route &route)
{
    signIn(user);
    QWidget *page = Routes::create(route);
    if (!page)
        return nullptr;
    // A fixed size keeps the layout, and with it the reading order, the same from run to run.
    m_ui->show(page)->resize(1100, 720);
    return loaded(page) ? m_ui->window() : nullptr;
}

// The browser stays below the pushed page in the navigator, so the walk also shows whether widgets
// of the covered page still take the focus.
QWidget *TestAccessibility::pushScreen(const QString &user, const Route &route)
{
    QWidget *browser = showScreen(user, Route::browser(QStringLiteral("Users/bob")));
    if (!browser)
        return nullptr;
    Routes::push(route);
    // Right after the push the new page is on top; loaded must wait for that page, not for the
    // browser.
    QWidget *page = CorvaneApp::navigator().top();
    return loaded(page) ? m_ui->window() : nullptr;
}

QDialog *TestAccessibility::shownDialog()
{
    QDialog *dialog = testsupport::shownDialog();
    if (!dialog)
        return nullptr;
    // The pointer is guarded because the dialog may be deleted at any time after it closes, even
    // during the wait. The wait ends when the dialog is gone or hidden.
    m_closeDialog = [dialog = QPointer<QDialog>(dialog)] {
        if (dialog)
            dialog->reject();
        waitUntil([&] { return !dialog || !dialog->isVisible(); });
    };
    return dialog;
}

// Shows the browser first so the dialog has a window to open over, then starts the task that `ask`
// returns. The task is not awaited here: it ends only once the dialog has been answered.
template<typename Ask>
QWidget *TestAccessibility::dialogOf(const QString &user, Ask ask)
{
    if (!showScreen(user, Route::browser(QStringLiteral("Users/bob"))))
        return nullptr;
    auto running = testsupport::startTask(ask());
    QDialog *dialog = shownDialog();
    if (!dialog)
        return nullptr;
    // Wraps the closer that shownDialog just stored, so it must come after that call. The dialog
    // is closed first and the task awaited second; the other way round would wait for an answer
    // nobody gives. The captured `running` keeps the task alive until then.
    m_closeDialog = [close = m_closeDialog, running] {
        close();
        waitUntil([&] { return running->finished; });
    };
    return dialog;
}

// Takes the button as a pointer to a member function, such as &BrowserScreen::newFolderButton,
// because the browser exists only once the row runs.
QWidget *TestAccessibility::dialogFromBrowser(QToolButton *(BrowserScreen::*button)() const)
{
    if (!showScreen("bob", Route::browser("Users/bob")))
        return nullptr;
    // The button is looked up on the page now on top, which is the browser showScreen has just
    // opened.
    auto *browser = qobject_cast<BrowserScreen *>(CorvaneApp::navigator().top());
    QTest::mouseClick((browser->*button)(), Qt::LeftButton);
    return shownDialog();
}

// clang-format off
void TestAccessibility::walkFindsFaults_data()
{
    QTest::addColumn<Fixture>("build");
    QTest::addColumn<QString>("found"); // the start of the report's first line; "" for none

    // The common part of each window: a labelled field that has no fault of its own. The buddy
    // gives the field its name; without it every row would report the field as unnamed first.
    const auto form = [](QWidget *window) {
        auto *layout = new QVBoxLayout(window);
        auto *label = new QLabel("Namn", window);
        auto *field = new QLineEdit(window);
        label->setBuddy(field);
        layout->addWidget(label);
        layout->addWidget(field);
        return layout;
    };
    // The counter-test: a window without faults must give an empty report, or the other rows would
    // prove little.
    QTest::newRow("labelled form") << Fixture([form] {
        auto *window = new QWidget;
        QVBoxLayout *layout = form(window);
        layout->addWidget(new QPushButton("Spara", window));
        return window; }) << "";
    // The button does have a text, but spokenName drops private-use characters, which leaves an
    // empty name.
    QTest::newRow("icon-font glyph only") << Fixture([form] {
        auto *window = new QWidget;
        auto *icon = new QToolButton(window);
        icon->setText(QString(QChar(0xe5cd))); // a glyph of the icon font
        icon->setFocusPolicy(Qt::StrongFocus);
        form(window)->addWidget(icon);
        return window; }) << "no accessible name: QToolButton";
    // Here creation order and layout order differ. Tab follows creation and goes field, "Ny",
    // "Rad", while the layout puts "Rad" above "Ny", so the reading order is field, "Rad", "Ny".
    QTest::newRow("row added after the button below it") << Fixture([form] {
        auto *window = new QWidget;
        QVBoxLayout *layout = form(window);
        auto *rows = new QVBoxLayout;
        layout->addLayout(rows);
        layout->addWidget(new QPushButton("Ny", window));
        rows->addWidget(new QPushButton("Rad", window));
        return window; }) << "Tab order differs from the reading order";
    // A QTextEdit takes Tab as input by default, so the walk tries Ctrl+Tab, which moves nothing
    // here, and the focus stays in the field.
    QTest::newRow("field that keeps Tab") << Fixture([form] {
        auto *window = new QWidget;
        auto *text = new QTextEdit(window);
        // With a name set, no missing-name line comes ahead of the Tab problem in the report.
        text->setAccessibleName("Text");
        form(window)->addWidget(text);
        return window; }) << "Tab does not leave QTextEdit";
    // A label takes no focus, so the pointing hand alone is what gives it away; the rest of the
    // window is in order.
    QTest::newRow("clickable plain widget") << Fixture([form] {
        auto *window = new QWidget;
        auto *row = new QLabel("Öppna", window);
        row->setCursor(Qt::PointingHandCursor);
        form(window)->addWidget(row);
        return window; }) << "clickable, but Tab cannot reach it: QLabel";
}

void TestAccessibility::walkFindsFaults()
{
    QFETCH(Fixture, build);
    QFETCH(QString, found);
    // The builder hands over a window without a parent, so the test owns it and deletes it also
    // when a check below returns early.
    const std::unique_ptr<QWidget> window(build());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const testsupport::FocusWalk walk = testsupport::walkFocus(window.get());
    // Checked in both directions: a window without faults must pass and a faulty one must not.
    QCOMPARE(walk.ok(), found.isEmpty());
    // Only the start is compared, because the line goes on with the widget's name and position.
    QVERIFY2(found.isEmpty() || walk.report().startsWith(found), qPrintable(walk.report()));
}

void TestAccessibility::walk_data()
{
    // The cells are functions, not open windows: Qt Test fills the table before init runs for the
    // first row. Each window is thus opened inside walk(), after the session and language have
    // been reset for its row.
    QTest::addColumn<Opener>("open");
    using T = TestAccessibility;

    // The screens.
    QTest::newRow("login") << Opener([](T &t) { return t.showScreen({}, Route::login()); });
    QTest::newRow("browser") << Opener([](T &t) {
        return t.showScreen("bob", Route::browser("Users/bob")); });
    // Opens the sidebar's tree down to a folder below bob's, so that the walk meets nested nodes
    // and their arrows.
    QTest::newRow("browser, folder tree open") << Opener([](T &t) -> QWidget * {
        QWidget *window = t.showScreen("bob", Route::browser("Users/bob"));
        if (!window)
            return nullptr;
        auto *sidebar = window->findChild<Sidebar *>();
        QToolButton *opener = nullptr;
        for (auto *button : window->findChildren<QToolButton *>()) {
            if (button->accessibleName() == "Fäll ut Filträd")
                opener = button;
        }
        if (!sidebar || !opener)
            return nullptr;

        QTest::mouseClick(opener, Qt::LeftButton);
        FolderTreeNodeWidget *home = nullptr;
        // The search is repeated on each try, since the node may appear only some time after the
        // click. The lambda sets `home`, which is still nullptr if the node never came.
        waitUntil([&] { return (home = sidebar->findChild<FolderTreeNodeWidget *>("homeNode")) && home->isVisible(); });
        // The arrow is clicked only when the node is still closed, so that a tree already open is
        // not touched.
        if (home && !home->expanded())
            QTest::mouseClick(home->arrowButton(), Qt::LeftButton);
        // Loaded is not enough: the child node must also be visible, or the walk would cover a
        // tree that shows no more than its top.
        const bool open = home && waitUntil([&] {
            return home->loaded() && home->findNode("Users/bob/Mapp")
                && home->findNode("Users/bob/Mapp")->isVisible(); });
        return open ? window : nullptr; });
    QTest::newRow("viewer, Markdown") << Opener([](T &t) {
        return t.pushScreen("bob", Route::fileView(t.entry("doc.md"))); });
    QTest::newRow("viewer, text") << Opener([](T &t) {
        return t.pushScreen("bob", Route::fileView(t.entry("notes.txt"))); });
    QTest::newRow("viewer, image") << Opener([](T &t) {
        return t.pushScreen("bob", Route::fileView(t.entry("pic.png"))); });
    // The editor is given its text with the route, so this row does not depend on what the server
    // has stored.
    QTest::newRow("editor, text") << Opener([](T &t) {
        return t.pushScreen("bob", Route::fileEdit(t.entry("notes.txt"), "rad ett\n")); });
    QTest::newRow("editor, Markdown") << Opener([](T &t) {
        return t.pushScreen("bob", Route::fileEdit(t.entry("doc.md"), "# Rubrik\n")); });
    QTest::newRow("history") << Opener([](T &t) {
        return t.pushScreen("bob", Route::history(t.entry("doc.md"))); });
    // The screen opens first in its normal state and is then asked for the last entry of its list.
    // An empty list makes the row fail instead of walking the wrong state.
    QTest::newRow("history, an older version") << Opener([](T &t) -> QWidget * {
        QWidget *window = t.pushScreen("bob", Route::history(t.entry("doc.md")));
        auto *history = qobject_cast<HistoryScreen *>(CorvaneApp::navigator().top());
        if (!window || !history || history->versions().isEmpty())
            return nullptr;
        startDetached(history->load(history->versions().last().version), "an older version");
        // Both conditions are needed: a version must have been chosen and its loading must have
        // ended.
        return waitUntil([&] { return history->version() && !history->loading(); }) ? window
                                                                                       : nullptr;
    });
    QTest::newRow("todo") << Opener([](T &t) {

        return t.showScreen("bob", Route::todo("Inköp")); });
    QTest::newRow("kanban") << Opener([](T &t) {
        return t.showScreen("bob", Route::kanban("Tavla")); });
    QTest::newRow("sync") << Opener([](T &t) { return t.showScreen("bob", Route::sync()); });
    // The name is written out, so the row holds only while adminName() is "admin"; for another
    // name the harness would try the password "admin-pw".
    QTest::newRow("admin") << Opener([](T &t) { return t.showScreen("admin", Route::admin()); });

    // The screens in their other states: empty, failed, read-only, filled in.
    QTest::newRow("browser, empty folder") << Opener([](T &t) {
        return t.showScreen("bob", Route::browser("Users/bob/Mapp")); });
    // The folder is never created, so the listing fails. The error is checked so that the row
    // cannot pass on an ordinary listing.
    QTest::newRow("browser, failed listing") << Opener([](T &t) -> QWidget * {
        QWidget *window = t.showScreen("bob", Route::browser("Users/bob/saknas"));
        auto *browser = qobject_cast<BrowserScreen *>(CorvaneApp::navigator().top());
        return browser && browser->error() ? window : nullptr; });
    // Rolf's folder holds the one file the administrator made for him, so the table has a row to
    // show to a user who may not change it.
    QTest::newRow("browser, read-only user") << Opener([](T &t) {
        return t.showScreen("rolf", Route::browser("Users/rolf")); });
    QTest::newRow("viewer, failed") << Opener([](T &t) -> QWidget * {
        QWidget *window = t.pushScreen("bob", Route::fileView(t.entry("saknas.txt")));
        auto *viewer = qobject_cast<FileViewScreen *>(CorvaneApp::navigator().top());
        return viewer && viewer->error() ? window : nullptr; });
    QTest::newRow("todo, no lists") << Opener([](T &t) {
        return t.showScreen("alice", Route::todo(std::nullopt)); });
    QTest::newRow("kanban, no boards") << Opener([](T &t) {
        return t.showScreen("alice", Route::kanban(std::nullopt)); });
    // Reaches this state in two steps: a local folder through the store and the settings, then a
    // remote folder typed into the field.
    QTest::newRow("sync, folder chosen, remote refused") << Opener([](T &t) -> QWidget * {
        QWidget *window = t.showScreen("bob", Route::sync());
        auto *sync = qobject_cast<SyncScreen *>(CorvaneApp::navigator().top());
        if (!window || !sync)
            return nullptr;
        // Written after the screen is shown, because show() decides which store AppState holds; a
        // value written earlier could end up in a store that is replaced.
        if (!testsupport::awaitTask(AppState::store().write("sync_local_path", QDir::tempPath())).ok())
            return nullptr;
        // The screen was opened before the value was written, so the settings are read again. The
        // wait below ends when the path has arrived in the screen.
        startDetached(sync->loadSettings(), "reading the sync settings");
        if (!waitUntil([&] { return sync->localPath() == QDir::tempPath(); }))
            return nullptr;
        // Emptied first, or the keys would be added to the text already there. Typing goes through
        // the field's key handling, as a user's input does.
        sync->remoteField()->clear();
        QTest::keyClicks(sync->remoteField(), "Users/alice"); // another user's folder
        return sync->remoteError() ? window : nullptr; });

    // The dialogs, opened the way their screens open them.
    QTest::newRow("new folder") << Opener([](T &t) {
        return t.dialogFromBrowser(&BrowserScreen::newFolderButton); });
    QTest::newRow("new file") << Opener([](T &t) {
        return t.dialogFromBrowser(&BrowserScreen::newFileButton); });
    // The options are put together inside the function, so S::text uses the language init has set
    // for the row.
    QTest::newRow("rename") << Opener([](T &t) {
        return t.dialogOf("bob", [] {
            NameDialogOptions options;
            options.title = S::text("rename_title", { { "name", "notes.txt" } });
            options.initialText = "notes.txt";
            options.confirmText = S::text("rename");
            return NameDialog::ask(options); }); });
    QTest::newRow("delete confirm") << Opener([](T &t) {
        return t.dialogOf("bob", [] { return ConfirmDialog::ask(S::text("delete"), "Radera?"); });
    });
    QTest::newRow("question") << Opener([](T &t) {
        return t.dialogOf("bob", [] { return QuestionDialog::ask("Osparade", "Spara?", "Spara"); });
    });
    QTest::newRow("new group") << Opener([](T &t) {
        return t.dialogOf("bob", [] { return CreateGroupDialog::ask(); }); });
    // The dialog shows before its members have arrived, so the row waits for the loading to end; a
    // walk before that would miss the controls in the member rows. A dialog of another type
    // becomes nullptr and fails the row.
    QTest::newRow("group members") << Opener([](T &t) -> QWidget * {
        auto *dialog = qobject_cast<ManageMembersDialog *>(t.dialogOf("bob", [&] {
            return ManageMembersDialog::showFor(t.groupId(), "Lag"); }));
        return dialog && waitUntil([&] { return !dialog->loading(); }) ? dialog : nullptr; });
    QTest::newRow("remove member") << Opener([](T &t) {
        return t.dialogOf("bob", [] { return confirmRemoveMember("alice"); }); });
    QTest::newRow("todo task") << Opener([](T &t) {
        return t.dialogOf("bob", [] { return TodoEditDialog::ask("mjölk"); }); });
    QTest::newRow("new kanban card") << Opener([](T &t) {
        return t.dialogOf("bob", [] { return KanbanCardDialog::ask(KanbanCardDialog::Kind::New); });
    });
    // Opens with a title and a description filled in, unlike the row for a new card.
    QTest::newRow("edit kanban card") << Opener([](T &t) {
        return t.dialogOf("bob", [] {
            return KanbanCardDialog::ask(KanbanCardDialog::Kind::Edit, { "Skriv", "utkast" }); });
    });
    QTest::newRow("new user") << Opener([](T &t) {
        return t.dialogOf("admin", [] { return CreateUserDialog::ask(); }); });
    QTest::newRow("change role") << Opener([](T &t) {
        return t.dialogOf("admin", [] { return ChangeRoleDialog::ask("bob", "read-write"); }); });
    QTest::newRow("new password") << Opener([](T &t) {
        return t.dialogOf("admin", [] { return NewPasswordDialog::ask("Nytt lösenord"); }); });
    // As with group members, the dialog loads after it opens. The client made here is shared with
    // the dialog's task, so it lives as long as that task needs it.
    QTest::newRow("user's groups") << Opener([](T &t) -> QWidget * {
        auto *dialog = qobject_cast<ManageUserGroupsDialog *>(t.dialogOf("admin", [&] {
            return ManageUserGroupsDialog::showFor("alice", t.apiOf("admin")); }));
        return dialog && waitUntil([&] { return !dialog->loading(); }) ? dialog : nullptr; });
}
// clang-format on

void TestAccessibility::walk()
{
    QFETCH(Opener, open);
    QWidget *root = open(*this);
    QVERIFY2(root, "the screen or dialog did not open");
    // Dialogs and screens have different starting rules: a dialog must be listed as one and hold
    // the focus, a screen must start on a control with a name.
    if (auto *dialog = qobject_cast<QDialog *>(root)) {
        QVERIFY2(listedAsDialog(dialog), "the dialog is not listed as a dialog of the application");
        // isAncestorOf is false for the dialog itself and for nullptr, so the focus has to be on a
        // widget inside the dialog.
        QVERIFY2(waitUntil([&] { return dialog->isAncestorOf(QApplication::focusWidget()); }),
            "the dialog did not take the keyboard when it opened");
    } else {
        // A screen that opens puts the keyboard on a control a screen reader can name.
        root->activateWindow();
        // The result is not used, since the check below reports a missing focus with a clearer
        // message.
        waitUntil([] { return QApplication::focusWidget() != nullptr; });
        QWidget *focus = QApplication::focusWidget();
        QVERIFY2(focus && !testsupport::spokenName(focus).isEmpty(),
            qPrintable(QStringLiteral("the keyboard starts on ")
                + (focus ? testsupport::describeWidget(focus) : QStringLiteral("nothing"))));
    }
    // Comes after the focus checks, because the walk sets the focus itself and would hide where
    // the keyboard started.
    const testsupport::FocusWalk walk = testsupport::walkFocus(root);
    if (!walk.ok()) // in full: the test log shortens long messages
        std::fprintf(stderr, "%s\n", qPrintable(walk.report()));
    // Only the first line goes into the failure message; the full report has been written to
    // stderr above.
    QVERIFY2(walk.ok(), qPrintable(walk.report().section(QLatin1Char('\n'), 0, 0)));
}

// The file table's rename and delete buttons show only under the pointer; the keyboard has F2
// and Delete on the current row for them, which open the same dialogs and send nothing else.
void TestAccessibility::rowActionsByKeyboard_data()
{
    // The key is kept as an int, which Qt Test can store without a declaration, and turned back
    // into Qt::Key where it is pressed.
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("title");
    QTest::newRow("F2 renames") << int(Qt::Key_F2)
                                << S::text("rename_title", { { "name", "notes.txt" } });
    // The title has the file's name filled in, so comparing it also shows that the dialog is about
    // the current row and not another file.
    QTest::newRow("Delete removes")
        << int(Qt::Key_Delete) << S::text("confirm_delete_single", { { "name", "notes.txt" } });
}

void TestAccessibility::rowActionsByKeyboard()
{
    QFETCH(int, key);
    QFETCH(QString, title);
    QVERIFY(showScreen("bob", Route::browser("Users/bob")));
    auto *browser = qobject_cast<BrowserScreen *>(CorvaneApp::navigator().top());
    FileTableView *table = browser->table();
    // A negative row means that the file is not in the table.
    const int row = table->fileModel()->rowOf("Users/bob/notes.txt");
    QVERIFY(row >= 0);
    table->setFocus(Qt::TabFocusReason);
    // The keys act on the current row, so it is set before the key is pressed; focus alone would
    // not choose notes.txt.
    table->setCurrentIndex(table->model()->index(row, 0));
    // Taken after the listing has loaded, so requests made to open the screen are not counted
    // against the key.
    const int mark = m_ui->server().logMark();
    QTest::keyClick(table, Qt::Key(key));
    QDialog *dialog = shownDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), title);
    QTest::keyClick(dialog, Qt::Key_Escape);
    // The dialog is hidden before the focus and the log are looked at, as both are about what
    // remains once it has been dismissed.
    QTRY_VERIFY(!dialog->isVisible());
    QVERIFY(waitUntil([&] { return QApplication::focusWidget() == table; })); // focus given back
    QCOMPARE(m_ui->server().requestsAfter(mark), QStringList()); // dismissed: nothing sent
}

// Written out instead of using a Qt Test macro, because the attribute below has to be set before
// the QApplication exists.
int main(int argc, char *argv[])
{
    // As the app does before its window: the web view of the history screen shares contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestAccessibility test;
    // The result is the exit code: 0 when every test passed, otherwise not 0.
    return QTest::qExec(&test, argc, argv);
}
#include "tst_accessibility.moc"
