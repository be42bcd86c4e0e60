// The todo screen in the real window against the reference server: choosing the list at opening,
// creating and deleting lists, adding, checking, editing and removing tasks, the order in which
// quick saves land, quick list switches, failures, and the ways into the screen (browser
// sidebar, start-up screen).

#include "api/corvane_api.h"
#include "session/app_state.h"
#include "app/corvane_app.h"
#include "app/routes.h"
#include "session/secure_store.h"
#include "await_task.h"
#include "ref_server.h"
#include "screen_harness.h"
#include "screens/browser_screen.h"
#include "screens/login_screen.h"
#include "screens/todo_edit_dialog.h"
#include "screens/todo_screen.h"
#include "scripted_server.h"
#include "session_reset.h"
#include "utils/translations.h"
#include "widgets/collapsible_sidebar_section.h"
#include "widgets/file_dialogs.h"
#include "widgets/load_state_stack.h"
#include "widgets/question_dialog.h"
#include "widgets/sidebar.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace Qt::Literals::StringLiterals;
using testsupport::waitUntil;

namespace {

// The tasks as the rows show them: "[x] " or "[ ] " and the row's text.
QStringList shownTasks(TodoScreen *screen)
{
    // Reads the widgets, not screen->items(), so a comparison covers what is drawn and in which
    // order. A row must hold both a taskCheck and a taskText child, since the lookups are
    // dereferenced at once.
    QStringList tasks;
    for (QWidget *row : screen->taskRows()) {
        const bool done = row->findChild<QCheckBox *>(u"taskCheck"_s)->isChecked();
        tasks.append(
            (done ? u"[x] "_s : u"[ ] "_s) + row->findChild<QLabel *>(u"taskText"_s)->text());
    }
    return tasks;
}

// Model-side counterpart of shownTasks: it needs no rows, so it also works inside a signal
// handler. toString keeps a real line break inside a task, unlike the text serverText returns,
// where the break is a backslash and an n.
QStringList itemTexts(const QList<TodoItem> &items)
{
    QStringList texts;
    for (const TodoItem &item : items)
        texts.append(item.toString());
    return texts;
}

// The highlighted row gets an asterisk, so lists A, B, C with B shown give "A", "B*", "C" and then
// the row for creating a list. A widget that is no SidebarRow is recorded too, so that it makes a
// comparison fail instead of being skipped.
QStringList sidebarTodoRows(TodoScreen *screen)
{
    QStringList rows;
    for (QWidget *row : screen->sidebar()->findChild<CollapsibleSidebarSection *>("todoSection")->rows()) {
        if (auto *sidebarRow = qobject_cast<SidebarRow *>(row))
            rows.append(sidebarRow->text() + (sidebarRow->isHighlighted() ? u"*"_s : QString()));
        else
            rows.append(u"<spinner>"_s);
    }
    return rows;
}

// Searches the whole subtree below `section`. isHidden looks only at the row's own flag, so a row
// inside a hidden parent still matches. Returns null when no row has the label, which some tests
// use to check that a row is absent.
SidebarRow *sidebarRow(QWidget *section, const QString &label)
{
    for (SidebarRow *row : section->findChildren<SidebarRow *>()) {
        if (row->text() == label && !row->isHidden())
            return row;
    }
    return nullptr;
}

// Plain Return only breaks the line in the new-task field; with Ctrl it submits. The edit dialog
// confirms on the same keys.
void pressCtrlEnter(QWidget *field)
{
    QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
}

// The row of the task at `index`, once it is shown and laid out as the user would see it.
QWidget *taskRow(TodoScreen *screen, int index)
{
    // `row` is looked up again on every pass, so the pointer belongs to the rows as they are now.
    // The width limit matters because tests click at x = 200, which must lie on the row. The
    // outcome of the wait is not reported: after a timeout the last pass decides, which means null
    // for an index past the end.
    QWidget *row = nullptr;
    waitUntil([&] {
        const QList<QWidget *> rows = screen->taskRows();
        row = index < rows.size() ? rows.at(index) : nullptr;
        return row && row->isVisible() && row->width() > 200
            && row->findChild<QCheckBox *>(u"taskCheck"_s)->isVisible();
    });
    return row;
}

} // namespace

// One server and one harness serve the whole run, while init and cleanup run around each test
// function and each of its data rows. Tests stay apart because they sign in a fresh user with
// newUser, or, for the failing load, use a server of their own. The usual order is newUser, seed,
// open, ready, and only then the checks.
class TestTodoScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void withoutListsShowsNoLists();
    void opensTheListChosenByTheRules_data();
    void opensTheListChosenByTheRules();
    void createsListUnderTrimmedName();
    void addsChecksEditsAndRemovesTasks();
    void keyboardChangesKeepTheFocusOnTheTask_data();
    void keyboardChangesKeepTheFocusOnTheTask();
    void editingToTheSameTextSendsNothing();
    void multiLineTaskRoundTrip();
    void quickChangesLeaveTheLatestTextOnTheServer();
    void reloadingWhileSavingShowsTheLatestTasks();
    void quickListSwitchesNeverMixLists();
    void deletingTheShownListShowsAnother();
    void failingSaveShowsItsMessageAndKeepsTheTasks_data();
    void failingSaveShowsItsMessageAndKeepsTheTasks();
    void failingLoadShowsItsTextAndTryAgain_data();
    void failingLoadShowsItsTextAndTryAgain();
    void englishFixedTexts();
    void browserSidebarAndStartUpOpenTheScreen();

private:
    QString newUser(); // signs a fresh user in; its lists are its own
    void seed(const QString &list, const QString &content);
    QString serverText(const QString &list);
    TodoScreen *open(std::optional<QString> initialList);
    // The list names and the tasks are separate loads, and both must be over before a test looks
    // at the rows. Boards and groups are not covered. Returns false on a timeout, so call it
    // inside QVERIFY.
    bool ready(TodoScreen *screen)
    {
        return waitUntil([&] { return !screen->loadingLists() && !screen->loadingItems(); });
    }
    int saveRequests(const QString &list);


    // Owns the server that m_server points to, so m_server is valid only as long as this lives.
    std::unique_ptr<testsupport::ScreenHarness> m_ui;
    RefServer *m_server = nullptr;
    // Copied out of AppState at sign-in, so serverText and the start-up test can still use it
    // after the session is reset.
    QString m_token;
    std::unique_ptr<CorvaneApi> m_api; // the signed-in user's, for seeding and reading back
    // Never reset between tests: the server keeps its users for the whole run, and a repeated name
    // would bring back an earlier test's lists.
    int m_users = 0;
};

void TestTodoScreen::initTestCase()
{
    RefServer::Options options;
    // saveRequests counts lines of this log, so the tests that compare request counts depend on
    // it.
    options.logRequests = true;
    m_ui = std::make_unique<testsupport::ScreenHarness>(options);
    m_server = &m_ui->server();
    // A failure here makes Qt Test skip every test function, so none of them has to check the
    // server again.
    QVERIFY2(m_ui->isRunning(), qPrintable(m_server->errorString()));
}

void TestTodoScreen::init()
{
    // AppState is static and would otherwise carry the token, the remembered list and the like
    // from one test into the next. The in-memory store lets a test read back what the app has
    // stored.
    testsupport::resetSession();
    AppState::setStore(std::make_unique<MemoryStore>());
}

void TestTodoScreen::cleanup()
{
    m_ui->closeWindow(); // and every page handed to deleteLater goes
}

QString TestTodoScreen::newUser()
{
    // The counter is raised first, so the names run user1, user2 and so on.
    const QString name = u"user%1"_s.arg(++m_users);
    // The empty name is the failure signal; the tests check it with QVERIFY before they seed
    // anything.
    if (!m_ui->addUser(name, u"read-write"_s))
        return {};
    // The token exists only after signing in, so it is copied afterwards. m_api is a client apart
    // from AppState::api: changes made through it happen without the screen knowing, and it keeps
    // working when a test replaces the app's client.
    m_ui->signIn(name);
    m_token = AppState::token;
    m_api = std::make_unique<CorvaneApi>(m_server->baseUrlText(), u"Bearer "_s + m_token);
    return name;
}

void TestTodoScreen::seed(const QString &list, const QString &content)
{
    // These requests reach the same log that saveRequests reads, so a test that compares counts
    // takes its baseline after seeding.
    AWAIT_DONE(m_api->createTodoList(list));
    AWAIT_DONE(m_api->saveTodoContent(list, content));
}

QString TestTodoScreen::serverText(const QString &list)
{
    // The name has to be percent-encoded for the path: "Inköp" becomes "Ink%C3%B6p".
    const RefServer::Response answer
        = m_server->request("GET", "/api/todo/" + QUrl::toPercentEncoding(list), m_token.toUtf8());
    // Any status but 200 comes back in angle brackets, such as "<404>", so a missing list cannot
    // be mistaken for an empty one, which gives an empty string.
    return answer.status == 200 ? QString::fromUtf8(answer.body) : u"<%1>"_s.arg(answer.status);
}

TodoScreen *TestTodoScreen::open(std::optional<QString> initialList)
{
    auto *screen = new TodoScreen(std::move(initialList));
    // A fixed size keeps the row widths, and with them the click and drag positions, alike from
    // run to run.
    m_ui->show(screen)->resize(1100, 700);
    return screen;
}

// POST requests that saved `list` so far, as the server logged them.
int TestTodoScreen::saveRequests(const QString &list)
{
    // Encoded in the same way as in serverText, because the log is compared with the target as it
    // was sent.
    const QString target = u"/api/todo/"_s + QString::fromUtf8(QUrl::toPercentEncoding(list));
    m_server->logMark(); // the server logs a request after answering it: wait for the lines
    int count = 0;
    for (const QString &line : m_server->requestLog()) {
        const QStringList parts = line.split(u' ');
        if (parts.size() >= 2 && parts[0] == u"POST"_s && parts[1].section(u'?', 0, 0) == target)
            ++count;
    }
    return count;
}

void TestTodoScreen::withoutListsShowsNoLists()
{
    QVERIFY(!newUser().isEmpty());
    AWAIT_DONE(m_api->createGroup(u"Team"_s, QString()));
    AWAIT_OK(board, m_api->createKanbanBoard(u"Tavla"_s));
    // AWAIT_OK declares the variable; only the board's existence matters here.
    Q_UNUSED(board);
    TodoScreen *screen = open(std::nullopt);
    QVERIFY(ready(screen));
    // The sidebar: the boards with the new-board row, groups as plain rows, the sync row.
    QStringList boards;
    for (QWidget *row : screen->sidebar()->findChild<CollapsibleSidebarSection *>("kanbanSection")->rows())
        boards.append(static_cast<SidebarRow *>(row)->text());
    QCOMPARE(boards, (QStringList { u"Tavla"_s, u"Ny Kanban-tavla..."_s }));
    // Waited for separately, as ready() says nothing about the groups.
    QVERIFY(waitUntil([&] { return sidebarRow(screen->sidebar(), u"Team"_s) != nullptr; }));
    QCOMPARE(sidebarRow(screen->sidebar(), u"Team"_s)->iconName(), u"groups"_s);
    QVERIFY(sidebarRow(screen->sidebar(), u"Synkronisering"_s));
    QVERIFY(!sidebarRow(screen->sidebar(), S::text(u"create_new_group"_s)));
    // The stack's pages are compared through the message label, which sits directly on the page
    // that has to be in front.
    QCOMPARE(screen->findChild<LoadStateStack *>("todoBody")->currentWidget(), screen->findChild<QLabel *>("todoMessage")->parentWidget());
    QCOMPARE(screen->findChild<QLabel *>("todoMessage")->text(), S::text(u"no_lists"_s));
    QVERIFY(!screen->tryAgainButton()->isVisible());
    QCOMPARE(screen->titleLabel()->text(), u"Att-göra"_s);
    QVERIFY(screen->refreshButton()->isVisible());
    QVERIFY(!screen->findChild<QToolButton *>("deleteListButton")->isVisible());
    QVERIFY(!screen->findChild<QWidget *>("todoInputRow")->isVisible());
    QCOMPARE(sidebarTodoRows(screen), QStringList { u"Skapa ny lista"_s });
    QVERIFY(screen->sidebar()->findChild<CollapsibleSidebarSection *>("todoSection")->isActive());

    // Adding does nothing without a list; the field keeps its text.
    screen->findChild<QPlainTextEdit *>("newTaskField")->setPlainText(u"x"_s);
    // Called directly, because the input row is hidden without a list and offers nothing to click.
    screen->addItem();
    QVERIFY(screen->items().isEmpty());
    QCOMPARE(screen->findChild<QPlainTextEdit *>("newTaskField")->toPlainText(), u"x"_s);
    // The cast holds because init installed a MemoryStore for this test.
    auto &store = static_cast<MemoryStore &>(AppState::store());
    // The view is remembered even when there is no list to show; the start-up screen relies on
    // this value to come back here.
    QVERIFY(waitUntil([&] { return store.values.value(u"last_view"_s) == u"todo"_s; }));
}

void TestTodoScreen::opensTheListChosenByTheRules_data()
{
    QTest::addColumn<QString>("initial"); // empty: none
    QTest::addColumn<QString>("remembered"); // empty: none
    QTest::addColumn<QString>("shown");

    QTest::newRow("the given list") << "Bravo"
                                    << "Charlie"
                                    << "Bravo";
    // A given list that is gone does not fall back to the remembered one: Charlie exists and is
    // remembered, yet Alfa is shown.
    QTest::newRow("a given list that is gone: the first") << "Gone"
                                                          << "Charlie"
                                                          << "Alfa";
    QTest::newRow("none given: the remembered one") << ""
                                                    << "Charlie"
                                                    << "Charlie";
    // A remembered name is only a wish; it counts when the server still has a list of that name.
    QTest::newRow("remembered one gone: the first") << ""
                                                    << "Gone"
                                                    << "Alfa";
    QTest::newRow("nothing: the first") << ""
                                        << ""
                                        << "Alfa";
}

void TestTodoScreen::opensTheListChosenByTheRules()
{
    QFETCH(QString, initial);
    QFETCH(QString, remembered);
    QFETCH(QString, shown);
    QVERIFY(!newUser().isEmpty());
    // Seeded out of alphabetical order, so that "the first" has to mean the first in the server's
    // order, Alfa, and not the first one created, Charlie.
    for (const QString &list : { u"Charlie"_s, u"Alfa"_s, u"Bravo"_s })
        seed(list, u"[ ] task of "_s + list);
    // Has to be in place before open(), because the screen makes its choice while it opens.
    if (!remembered.isEmpty())
        AppState::lastTodoList = remembered;

    // An empty column becomes nullopt. Passed on as a string it would count as a given list with
    // an empty name, which is another case.
    TodoScreen *screen = open(initial.isEmpty() ? std::nullopt : std::optional<QString>(initial));
    QVERIFY(ready(screen));
    QCOMPARE(screen->activeList(), std::optional<QString>(shown));
    QCOMPARE(screen->titleLabel()->text(), shown);
    QCOMPARE(shownTasks(screen), QStringList { u"[ ] task of "_s + shown });
    // The choice is written back whichever rule made it: where "Gone" was remembered, "Alfa" takes
    // its place.
    QCOMPARE(AppState::lastTodoList, std::optional<QString>(shown));
    QCOMPARE(sidebarTodoRows(screen),
        (QStringList { shown == u"Alfa"_s ? u"Alfa*"_s : u"Alfa"_s,
            shown == u"Bravo"_s ? u"Bravo*"_s : u"Bravo"_s,
            shown == u"Charlie"_s ? u"Charlie*"_s : u"Charlie"_s, u"Skapa ny lista"_s }));
    QVERIFY(screen->findChild<QToolButton *>("deleteListButton")->isVisible());
    QVERIFY(screen->findChild<QWidget *>("todoInputRow")->isVisible());
}

void TestTodoScreen::createsListUnderTrimmedName()
{
    QVERIFY(!newUser().isEmpty());
    seed(u"Annat"_s, u"[ ] gammal"_s);
    TodoScreen *screen = open(std::nullopt);
    QVERIFY(ready(screen));

    QTest::mouseClick(sidebarRow(screen->sidebar(), u"Skapa ny lista"_s), Qt::LeftButton);
    auto *dialog = testsupport::shownDialog<NameDialog>();
    QVERIFY(dialog);
    // Set directly, since a typed tab would move the focus instead of entering the field. The
    // no-break space must be trimmed along with the blanks and the tab, leaving "Inköp".
    dialog->field()->setText(u"  \u00A0Inköp \t"_s);
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    // The new list becomes the active one without a click on its row.
    QVERIFY(
        waitUntil([&] { return screen->activeList() == u"Inköp"_s && !screen->loadingItems(); }));
    QVERIFY(ready(screen));
    QCOMPARE(screen->lists(), (QStringList { u"Annat"_s, u"Inköp"_s }));
    // An empty string means that the list is there with no content; a refused request would give a
    // status in angle brackets.
    QCOMPARE(serverText(u"Inköp"_s), QString());
    QVERIFY(screen->items().isEmpty());
    QCOMPARE(screen->findChild<QLabel *>(u"noTasks"_s)->text(),
        u"Inga uppgifter. Lägg till en nedan!"_s);
    QVERIFY(screen->findChild<QLabel *>(u"noTasks"_s)->isVisible());
    QCOMPARE(
        sidebarTodoRows(screen), (QStringList { u"Annat"_s, u"Inköp*"_s, u"Skapa ny lista"_s }));

    // A name of blanks only creates nothing.
    QTest::mouseClick(sidebarRow(screen->sidebar(), u"Skapa ny lista"_s), Qt::LeftButton);
    dialog = testsupport::shownDialog<NameDialog>();
    QVERIFY(dialog);
    QTest::keyClicks(dialog->field(), u"   "_s);
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return !dialog->isVisible(); }));
    // Asks the server and not the screen, so a list created but not shown would be noticed as
    // well.
    AWAIT_OK(lists, m_api->getTodoLists());
    QCOMPARE(lists, (QStringList { u"Annat"_s, u"Inköp"_s }));

    // A name that exists: the server's refusal shows, nothing changes.
    QTest::mouseClick(sidebarRow(screen->sidebar(), u"Skapa ny lista"_s), Qt::LeftButton);
    dialog = testsupport::shownDialog<NameDialog>();
    QTest::keyClicks(dialog->field(), u"Annat"_s);
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    QVERIFY(waitUntil([&] { return !m_ui->messageTexts(true).isEmpty(); }));
    QCOMPARE(m_ui->messageTexts(true), QStringList { u"Det finns redan en lista med det namnet"_s });
    // The refused name is an existing list, but the screen does not switch to it.
    QCOMPARE(screen->activeList(), std::optional<QString>(u"Inköp"_s));
}

void TestTodoScreen::addsChecksEditsAndRemovesTasks()
{
    QVERIFY(!newUser().isEmpty());
    seed(u"Jobb"_s, u"[x] klar\n[ ] a"_s);
    TodoScreen *screen = open(u"Jobb"_s);
    QVERIFY(ready(screen));
    // The done task was seeded first, yet the open one is shown first: loading puts the open tasks
    // before the done ones.
    QCOMPARE(shownTasks(screen), (QStringList { u"[ ] a"_s, u"[x] klar"_s }));

    // Adding: trimmed, after the open tasks; blanks only do nothing and stay in the field.
    QPlainTextEdit *field = screen->findChild<QPlainTextEdit *>("newTaskField");
    QTest::keyClicks(field, u"  b  "_s);
    pressCtrlEnter(field);
    // Compared without waiting: the change shows at once, and only the server's copy has to be
    // waited for.
    QCOMPARE(shownTasks(screen), (QStringList { u"[ ] a"_s, u"[ ] b"_s, u"[x] klar"_s }));
    QVERIFY(field->toPlainText().isEmpty());
    QVERIFY(waitUntil([&] { return serverText(u"Jobb"_s) == u"[ ] a\n[ ] b\n[x] klar"_s; }));
    QTest::keyClicks(field, u"   "_s);
    QTest::mouseClick(screen->findChild<QToolButton *>("addTaskButton"), Qt::LeftButton);
    QCOMPARE(screen->items().size(), 3);
    // The refused blanks stay, in contrast to an added text, after which the field is emptied.
    QCOMPARE(field->toPlainText(), u"   "_s);
    field->clear();
    QTest::keyClicks(field, u"c"_s);
    QTest::mouseClick(screen->findChild<QToolButton *>("addTaskButton"), Qt::LeftButton);
    QCOMPARE(
        shownTasks(screen), (QStringList { u"[ ] a"_s, u"[ ] b"_s, u"[ ] c"_s, u"[x] klar"_s }));

    // Checking moves below every open task; unchecking above every done one.
    QTest::mouseClick(taskRow(screen, 0)->findChild<QCheckBox *>(u"taskCheck"_s), Qt::LeftButton);
    // The ticked task goes to the top of the done ones and not to the end: "a" lands before
    // "klar".
    QCOMPARE(
        shownTasks(screen), (QStringList { u"[ ] b"_s, u"[ ] c"_s, u"[x] a"_s, u"[x] klar"_s }));
    // Index 3 is "klar". Unticked, it lands at index 2, right after "c", the last open task, and
    // "a" moves down to index 3.
    QTest::mouseClick(taskRow(screen, 3)->findChild<QCheckBox *>(u"taskCheck"_s), Qt::LeftButton);
    QCOMPARE(
        shownTasks(screen), (QStringList { u"[ ] b"_s, u"[ ] c"_s, u"[ ] klar"_s, u"[x] a"_s }));
    QVERIFY(taskRow(screen, 3)->findChild<QLabel *>(u"taskText"_s)->font().strikeOut());
    QVERIFY(!taskRow(screen, 0)->findChild<QLabel *>(u"taskText"_s)->font().strikeOut());

    // Editing by a click on the row; the order stays even for a done task.
    QTest::mouseClick(taskRow(screen, 3), Qt::LeftButton, {}, QPoint(200, 10));
    auto *dialog = testsupport::shownDialog<TodoEditDialog>();
    QVERIFY(dialog);
    QCOMPARE(dialog->field()->toPlainText(), u"a"_s);
    QCOMPARE(dialog->confirmButton()->text(), u"Spara"_s);
    // The text is trimmed on saving, line break included, so "Avslutad" is what remains.
    dialog->field()->setPlainText(u"  Avslutad \n"_s);
    pressCtrlEnter(dialog->field());
    // Read at index 3, the place the task had before: an edit changes the text and neither the
    // order nor the check mark.
    QVERIFY(waitUntil([&] { return screen->items().at(3).text == u"Avslutad"_s; }));
    QCOMPARE(shownTasks(screen),
        (QStringList { u"[ ] b"_s, u"[ ] c"_s, u"[ ] klar"_s, u"[x] Avslutad"_s }));
    // Cancelling changes nothing.
    QTest::mouseClick(taskRow(screen, 0), Qt::LeftButton, {}, QPoint(200, 10));
    dialog = testsupport::shownDialog<TodoEditDialog>();
    dialog->field()->setPlainText(u"nej"_s);
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    // Waits for the dialog to be gone first, so that the comparison comes after its result, if it
    // had one, was delivered.
    QVERIFY(waitUntil([&] { return !dialog->isVisible(); }));
    QCOMPARE(screen->items().at(0).text, u"b"_s);

    // By keyboard: Enter on a focused row edits it. A screen reader tells the row, its check
    // box and its delete button apart.
    QCOMPARE(taskRow(screen, 0)->accessibleName(), u"Redigera uppgift: b"_s);
    QCOMPARE(taskRow(screen, 0)->findChild<QCheckBox *>(u"taskCheck"_s)->accessibleName(), u"b"_s);
    QCOMPARE(taskRow(screen, 0)->findChild<QToolButton *>(u"taskDelete"_s)->accessibleName(),
        u"Ta bort: b"_s);
    taskRow(screen, 0)->setFocus();
    QTest::keyClick(taskRow(screen, 0), Qt::Key_Return);
    dialog = testsupport::shownDialog<TodoEditDialog>();
    QVERIFY(dialog);
    QCOMPARE(dialog->field()->toPlainText(), u"b"_s);
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return !dialog->isVisible(); }));

    // Removing by the close button, then by swiping from the end side.
    QTest::mouseClick(
        taskRow(screen, 1)->findChild<QToolButton *>(u"taskDelete"_s), Qt::LeftButton);
    QCOMPARE(shownTasks(screen), (QStringList { u"[ ] b"_s, u"[ ] klar"_s, u"[x] Avslutad"_s }));
    QWidget *row = taskRow(screen, 0);
    const int y = row->height() / 2;
    // A short drag springs back; a drag towards the end side does nothing.
    QTest::mousePress(row, Qt::LeftButton, {}, QPoint(row->width() - 60, y));
    // A move of 30 pixels, from 60 to 90 pixels off the right edge, which is too short to remove
    // the task.
    QTest::mouseMove(row, QPoint(row->width() - 90, y));
    QTest::mouseRelease(row, Qt::LeftButton, {}, QPoint(row->width() - 90, y));
    QTest::mousePress(row, Qt::LeftButton, {}, QPoint(100, y));
    // From x = 100 almost to the right edge: the length would do, but the direction is the wrong
    // one.
    QTest::mouseMove(row, QPoint(row->width() - 10, y));
    QTest::mouseRelease(row, Qt::LeftButton, {}, QPoint(row->width() - 10, y));
    QCOMPARE(screen->items().size(), 3);
    for (auto *stray : m_ui->window()->findChildren<TodoEditDialog *>())
        QVERIFY(!stray->isVisible()); // a drag is no click
    // Looked up again before the real swipe, so the pointer is to the row now shown.
    row = taskRow(screen, 0);
    QTest::mousePress(row, Qt::LeftButton, {}, QPoint(row->width() - 20, y));
    QTest::mouseMove(row, QPoint(row->width() - 200, y));
    // The whole way is 0.6 of the width plus 40 pixels: in a row 800 wide it runs from 780 through
    // 600 to 260, which is 520 pixels. Counting from the width keeps the swipe long enough for any
    // row size.
    QTest::mouseMove(row, QPoint(row->width() * 0.4 - 60, y));
    QTest::mouseRelease(row, Qt::LeftButton, {}, QPoint(row->width() * 0.4 - 60, y));
    QCOMPARE(shownTasks(screen), (QStringList { u"[ ] klar"_s, u"[x] Avslutad"_s }));
    QVERIFY(waitUntil([&] { return serverText(u"Jobb"_s) == u"[ ] klar\n[x] Avslutad"_s; }));
    // Covers the whole test: none of the saves along the way may have shown an error.
    QVERIFY(m_ui->messageTexts(true).isEmpty());
}

// clang-format off
void TestTodoScreen::keyboardChangesKeepTheFocusOnTheTask_data()
{
    QTest::addColumn<QString>("content");
    // An index into the rows as shown. Each content below already lists its open tasks first, so
    // it is also the position in the text.
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("tick"); // Space on the check box; else Delete on the row
    QTest::addColumn<QString>("focusedTask"); // the task focused after it; "" the new-task field
    QTest::addColumn<bool>("onCheckBox");
    // Ticking "a" turns a, b, c into b, a, c. Keeping the focus at index 0 would put it on "b", so
    // it has to follow the task to index 1.
    QTest::newRow("tick: the focus follows the task down")
        << u"[ ] a\n[ ] b\n[x] c"_s << 0 << true << u"a"_s << true;
    // Unticking "c" turns a, b, c into a, c, b, so the focus moves up from index 2 to index 1.
    QTest::newRow("untick: the focus follows the task up")
        << u"[ ] a\n[x] b\n[x] c"_s << 2 << true << u"c"_s << true;
    // After "b" is gone, "c" takes over index 1 and gets the focus, on the row itself and not on
    // its check box.
    QTest::newRow("delete: the next task") << u"[ ] a\n[ ] b\n[ ] c"_s << 1 << false << u"c"_s << false;
    // No row is left at index 1, so the focus goes back to index 0.
    QTest::newRow("delete the last: the one before") << u"[ ] a\n[ ] b"_s << 1 << false << u"a"_s << false;
    QTest::newRow("delete the only one: the new-task field") << u"[ ] a"_s << 0 << false << QString() << false;
}
// clang-format on

void TestTodoScreen::keyboardChangesKeepTheFocusOnTheTask()
{
    QFETCH(QString, content);
    QFETCH(int, row);
    QFETCH(bool, tick);
    QFETCH(QString, focusedTask);
    QFETCH(bool, onCheckBox);
    QVERIFY(!newUser().isEmpty());
    seed(u"Fokus"_s, content);
    TodoScreen *screen = open(u"Fokus"_s);
    QVERIFY(ready(screen));
    // QApplication::focusWidget gives null while no window of the application is active, so the
    // focus checks need an active window first.
    m_ui->window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_ui->window()));

    QWidget *target = taskRow(screen, row);
    QVERIFY(target);
    if (tick)
        target = target->findChild<QCheckBox *>(u"taskCheck"_s);
    target->setFocus(Qt::TabFocusReason);
    // The focus may arrive a little later, and the key press should start from a settled state.
    QTRY_COMPARE(QApplication::focusWidget(), target);
    QTest::keyClick(target, tick ? Qt::Key_Space : Qt::Key_Delete);

    // Read right after the key press, without waiting: the list change and the move of the focus
    // must both be done by then.
    QWidget *focused = QApplication::focusWidget();
    if (focusedTask.isEmpty()) {
        QCOMPARE(focused, static_cast<QWidget *>(screen->findChild<QPlainTextEdit *>("newTaskField")));
        return;
    }
    QVERIFY(focused);
    // The check box sits two levels below its row, the row itself none. A change to the row's
    // nesting has to be followed here.
    QWidget *focusedRow = onCheckBox ? focused->parentWidget()->parentWidget() : focused;
    QVERIFY(screen->taskRows().contains(focusedRow));
    QCOMPARE(focusedRow->findChild<QLabel *>(u"taskText"_s)->text(), focusedTask);
    // The type tells whether the focus stayed on a check box or is on a row, since the text alone
    // is the same for both.
    QCOMPARE(qobject_cast<QCheckBox *>(focused) != nullptr, onCheckBox);
}

void TestTodoScreen::editingToTheSameTextSendsNothing()
{
    QVERIFY(!newUser().isEmpty());
    seed(u"Samma"_s, u"[ ] mjölk"_s);
    TodoScreen *screen = open(u"Samma"_s);
    QVERIFY(ready(screen));
    // Taken after the list has loaded, so the seeding is in the baseline and opening the screen is
    // not held against the edits.
    const int before = saveRequests(u"Samma"_s);

    QTest::mouseClick(taskRow(screen, 0), Qt::LeftButton, {}, QPoint(200, 10));
    auto *dialog = testsupport::shownDialog<TodoEditDialog>();
    QVERIFY(dialog);
    // Trimmed, this is "mjölk" again. The comparison with the old text has to come after the
    // trimming, or the blanks would cause a save.
    dialog->field()->setPlainText(u"  mjölk\n"_s);
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return !dialog->isVisible(); }));
    // A blank text is no edit either.
    QTest::mouseClick(taskRow(screen, 0), Qt::LeftButton, {}, QPoint(200, 10));
    dialog = testsupport::shownDialog<TodoEditDialog>();
    dialog->field()->setPlainText(u" \n "_s);
    pressCtrlEnter(dialog->field());
    QVERIFY(waitUntil([&] { return !dialog->isVisible(); }));

    // A click beside the dialog dismisses it without a result.
    QTest::mouseClick(taskRow(screen, 0), Qt::LeftButton, {}, QPoint(200, 10));
    dialog = testsupport::shownDialog<TodoEditDialog>();
    dialog->field()->setPlainText(u"annat"_s);
    testsupport::clickBeside(dialog);
    QVERIFY(waitUntil([&] { return !dialog->isVisible(); }));

    // One more round trip, then the log holds everything sent before it.
    AWAIT_DONE(m_api->getTodoLists());
    QCOMPARE(saveRequests(u"Samma"_s), before);
    QCOMPARE(screen->items().at(0).text, u"mjölk"_s);
}

void TestTodoScreen::multiLineTaskRoundTrip()
{
    QVERIFY(!newUser().isEmpty());
    // Empty content gives a list without tasks, not one with a single empty task.
    seed(u"Rader"_s, QString());
    TodoScreen *screen = open(u"Rader"_s);
    QVERIFY(ready(screen));
    QPlainTextEdit *field = screen->findChild<QPlainTextEdit *>("newTaskField");
    // The height with one line, to see the field grow once the text has two.
    const int oneLine = field->height();
    QTest::keyClicks(field, u"forsta"_s);
    QTest::keyClick(field, Qt::Key_Return); // Enter breaks the line
    // In the C++ literal this is a backslash followed by an n, two typed characters and no line
    // break.
    QTest::keyClicks(field, u"andra\\nej"_s);
    QCOMPARE(field->toPlainText(), u"forsta\nandra\\nej"_s);
    QVERIFY(field->height() > oneLine);
    QVERIFY(screen->items().isEmpty());
    pressCtrlEnter(field);
    // The model keeps the two apart: a real break after "forsta", and a backslash with an n after
    // "andra".
    QCOMPARE(itemTexts(screen->items()), QStringList { u"[ ] forsta\nandra\\nej"_s });
    // On the server both look the same, because the break is written as a backslash and an n. That
    // is why the reload below gives three lines.
    QVERIFY(waitUntil([&] { return serverText(u"Rader"_s) == u"[ ] forsta\\nandra\\nej"_s; }));

    // Reloading the list (refresh) shows it on several lines; the stored backslash-n is a
    // line break now, as the format has no escape for the backslash.
    QTest::mouseClick(screen->refreshButton(), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return !screen->loadingItems(); }));
    QCOMPARE(shownTasks(screen), QStringList { u"[ ] forsta\nandra\nej"_s });
}

void TestTodoScreen::quickChangesLeaveTheLatestTextOnTheServer()
{
    QVERIFY(!newUser().isEmpty());
    seed(u"Snabb"_s, QString());
    TodoScreen *screen = open(u"Snabb"_s);
    QVERIFY(ready(screen));
    // Many changes in one go, each starting a save while earlier ones are on their way.
    for (int i = 0; i < 30; ++i) {
        screen->findChild<QPlainTextEdit *>("newTaskField")->setPlainText(u"uppgift %1"_s.arg(i));
        screen->addItem();
        // True for i = 0, 3, up to 27, so ten times. The task at index 0 is open each time, as
        // ticked ones move below the open ones, so every call is a real change.
        if (i % 3 == 0)
            screen->toggleItem(0, true);
        if (i % 7 == 0)
            QCoreApplication::processEvents(); // let some requests leave in between
    }
    // Taken after the last change: whatever was sent in between, the server must end up with this
    // text.
    const QString latest = serializeTodoItems(screen->items());
    QVERIFY(waitUntil([&] { return serverText(u"Snabb"_s) == latest; }));
    // Nothing older lands afterwards.
    AWAIT_DONE(m_api->getTodoLists());
    // Read a second time after another round trip, because an older save that landed late would
    // have replaced the text by now.
    QCOMPARE(serverText(u"Snabb"_s), latest);
    // 30 additions and 10 ticks make 40 changes, so fewer than 40 requests means that at least two
    // changes went out together. The seeding counts in the total as well.
    QVERIFY2(saveRequests(u"Snabb"_s) < 30 + 10, "saves waiting together are sent once");
    QVERIFY(m_ui->messageTexts(true).isEmpty());
}

void TestTodoScreen::reloadingWhileSavingShowsTheLatestTasks()
{
    QVERIFY(!newUser().isEmpty());
    seed(u"Ladda"_s, QString());
    TodoScreen *screen = open(u"Ladda"_s);
    QVERIFY(ready(screen));
    // Grows by one line per round: after the third round the screen must show "steg 0", "steg 1"
    // and "steg 2".
    QStringList added;
    for (int round = 0; round < 8; ++round) {
        added.append(u"[ ] steg %1"_s.arg(round));
        screen->findChild<QPlainTextEdit *>("newTaskField")->setPlainText(u"steg %1"_s.arg(round));
        screen->addItem();
        QTest::mouseClick(screen->refreshButton(), Qt::LeftButton); // while the save is out
        QVERIFY(ready(screen));
        // A reload that overtook the save would bring back the list without its newest task.
        QCOMPARE(itemTexts(screen->items()), added);
    }
    // Compared without waiting: once the last reload is over, the save before it must have reached
    // the server.
    QCOMPARE(serverText(u"Ladda"_s), added.join(u'\n'));
}

void TestTodoScreen::quickListSwitchesNeverMixLists()
{
    QVERIFY(!newUser().isEmpty());
    const QStringList names { u"A"_s, u"B"_s, u"C"_s };
    for (const QString &name : names)
        seed(name, u"[ ] bara "_s + name);
    // All three lists are seeded by the same calls, so the count taken for A is used for C further
    // down as well.
    const int seedingSaves = saveRequests(u"A"_s);
    TodoScreen *screen = open(u"A"_s);
    QVERIFY(ready(screen));

    // Every list load that lands shows the tasks of the list shown at that moment.
    QStringList mixed;
    // Mismatches are collected and checked after the loop, because a QVERIFY in here would only
    // leave the lambda and not the test.
    connect(screen, &TodoScreen::itemsLoaded, this, [&] {
        const QString expected = u"[ ] bara "_s + screen->activeList().value_or(QString());
        if (!screen->error() && itemTexts(screen->items()) != QStringList { expected })
            mixed.append(*screen->activeList() + u": "_s + itemTexts(screen->items()).join(u'|'));
    });
    // 25 choices with no wait in between, so loads overlap. Each round ends with B and the next
    // begins with B, so choosing the shown list again is covered too.
    for (int round = 0; round < 5; ++round) {
        for (const QString &name : { u"B"_s, u"C"_s, u"A"_s, u"C"_s, u"B"_s }) {
            emit screen->sidebar()->todoListChosen(name);
            // While a list loads, no change reaches it: the previous list's tasks are gone.
            QVERIFY(screen->items().isEmpty());
            // There are no tasks at this point, so index 0 is past the end and the call must
            // change nothing.
            screen->toggleItem(0, true);
            screen->findChild<QPlainTextEdit *>("newTaskField")->setPlainText(u"fel lista"_s);
            screen->addItem();
        }
    }
    QVERIFY(ready(screen));
    QCOMPARE(screen->activeList(), std::optional<QString>(u"B"_s));
    // Neither a task of A or C nor a "fel lista" from the loop may have ended up here.
    QCOMPARE(shownTasks(screen), QStringList { u"[ ] bara B"_s });
    QVERIFY2(mixed.isEmpty(), qPrintable(mixed.join(u", "_s)));
    QCOMPARE(
        sidebarTodoRows(screen), (QStringList { u"A"_s, u"B*"_s, u"C"_s, u"Skapa ny lista"_s }));

    // A change now is saved under B only.
    screen->findChild<QPlainTextEdit *>("newTaskField")->setPlainText(u"ny"_s);
    screen->addItem();
    QVERIFY(waitUntil([&] { return serverText(u"B"_s) == u"[ ] bara B\n[ ] ny"_s; }));
    AWAIT_DONE(m_api->getTodoLists());
    for (const QString &name : { u"A"_s, u"C"_s }) {
        // A late load or save under the wrong name would show up here, either as a changed text or
        // as an additional POST.
        QCOMPARE(serverText(name), u"[ ] bara "_s + name);
        QCOMPARE(saveRequests(name), seedingSaves);
    }
}

void TestTodoScreen::deletingTheShownListShowsAnother()
{
    QVERIFY(!newUser().isEmpty());
    seed(u"Första"_s, u"[ ] 1"_s);
    seed(u"Andra"_s, u"[ ] 2"_s);
    TodoScreen *screen = open(std::nullopt);
    QVERIFY(ready(screen));
    // "Första" was seeded first, yet "Andra" is shown.
    QCOMPARE(screen->activeList(), std::optional<QString>(u"Andra"_s)); // the server's order

    // Declining keeps the list.
    QTest::mouseClick(screen->findChild<QToolButton *>("deleteListButton"), Qt::LeftButton);
    auto *confirm = testsupport::shownDialog<ConfirmDialog>();
    QVERIFY(confirm);
    // The question names the list that would go, so the user can see which one is meant.
    QVERIFY(confirm->findChild<QLabel *>(u"dialogBody"_s)
                ->text()
                .contains(u"Vill du radera listan \"Andra\" permanent?"_s));
    QTest::mouseClick(confirm->cancelButton(), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return !confirm->isVisible(); }));
    QCOMPARE(serverText(u"Andra"_s), u"[ ] 2"_s);

    // The remembered list names the deleted one and no longer matches: the first remaining.
    QTest::mouseClick(screen->findChild<QToolButton *>("deleteListButton"), Qt::LeftButton);
    confirm = testsupport::shownDialog<ConfirmDialog>();
    QTest::mouseClick(confirm->deleteButton(), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return screen->activeList() == u"Första"_s; }));
    QVERIFY(ready(screen));
    QCOMPARE(screen->lists(), QStringList { u"Första"_s });
    QCOMPARE(shownTasks(screen), QStringList { u"[ ] 1"_s });

    QTest::mouseClick(screen->findChild<QToolButton *>("deleteListButton"), Qt::LeftButton);
    confirm = testsupport::shownDialog<ConfirmDialog>();
    QTest::mouseClick(confirm->deleteButton(), Qt::LeftButton);
    // Both conditions are needed: the names have to be gone, and the load that follows the
    // deletion has to be over.
    QVERIFY(waitUntil([&] { return screen->lists().isEmpty() && !screen->loadingLists(); }));
    QCOMPARE(screen->activeList(), std::nullopt);
    QCOMPARE(screen->findChild<QLabel *>("todoMessage")->text(), S::text(u"no_lists"_s));
    // Without a list the title falls back to the screen's own name, just as it does when the
    // screen opens with none.
    QCOMPARE(screen->titleLabel()->text(), u"Att-göra"_s);
    QVERIFY(!screen->findChild<QToolButton *>("deleteListButton")->isVisible());
    QVERIFY(m_ui->messageTexts(true).isEmpty());
}

void TestTodoScreen::failingSaveShowsItsMessageAndKeepsTheTasks_data()
{
    // Two ways for a save to fail: the server answers with an error, or no answer comes at all.
    // Each has a message of its own.
    QTest::addColumn<bool>("refused"); // by the server, else no connection
    QTest::addColumn<QString>("message");
    QTest::newRow("refused by the server") << true << u"Hittades inte"_s;
    QTest::newRow("no connection") << false << u"Kunde inte spara listan"_s;
}

void TestTodoScreen::failingSaveShowsItsMessageAndKeepsTheTasks()
{
    QFETCH(bool, refused);
    QFETCH(QString, message);
    QVERIFY(!newUser().isEmpty());
    seed(u"Borta"_s, u"[ ] kvar"_s);
    TodoScreen *screen = open(u"Borta"_s);
    QVERIFY(ready(screen));
    if (refused) {
        // Deleted through m_api, so the screen still shows the list and its next save is refused
        // by the server.
        AWAIT_DONE(m_api->deleteTodoList(u"Borta"_s)); // removed behind the screen's back
    } else {
        // Replaced only after the list has loaded, so that the load succeeds and just the save
        // meets the dead connection.
        AppState::api = std::make_shared<CorvaneApi>(
            u"http://127.0.0.1:%1"_s.arg(ScriptedServer::closedPort()), u"Bearer x"_s);
    }
    screen->findChild<QPlainTextEdit *>("newTaskField")->setPlainText(u"ny"_s);
    screen->addItem();
    QVERIFY(waitUntil([&] { return !m_ui->messageTexts(true).isEmpty(); }));
    QCOMPARE(m_ui->messageTexts(true), QStringList { message });
    // The new task stays although it was not saved: a failed save does not roll the screen back.
    QCOMPARE(shownTasks(screen), (QStringList { u"[ ] kvar"_s, u"[ ] ny"_s }));
    QCOMPARE(screen->activeList(), std::optional<QString>(u"Borta"_s));
    // error() belongs to failed loads and brings up the page with the try-again button. A failed
    // save only shows a message and leaves the tasks in view.
    QVERIFY(!screen->error());
}

void TestTodoScreen::failingLoadShowsItsTextAndTryAgain_data()
{
    QTest::addColumn<QByteArray>("answer"); // every request's answer
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    // The text inside the JSON error is shown as the server wrote it.
    QTest::newRow("refused") << QByteArray(R"({"error":"Servern är trött"})") << 500
                             << u"Servern är trött"_s;
    // The status is 200 but the body is no JSON, so there is no server text to show and the app's
    // own message takes over.
    QTest::newRow("unreadable") << QByteArray("<html>") << 200 << u"Kunde inte hämta listor"_s;
}

void TestTodoScreen::failingLoadShowsItsTextAndTryAgain()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, status);
    QFETCH(QString, message);
    ScriptedServer scripted;
    scripted.setDefaultResponse(ScriptedServer::Response::json(status, answer));
    // The session is set up by hand, without newUser, because the scripted server gives the same
    // answer to whatever is asked.
    AppState::login(u"t"_s, scripted.baseUrl(), u"bob"_s, u"read-write"_s);
    TodoScreen *screen = open(u"X"_s);
    QVERIFY(waitUntil([&] { return screen->error().has_value(); }));
    QVERIFY(ready(screen));
    QCOMPARE(screen->findChild<QLabel *>("todoMessage")->text(), message);
    QVERIFY(screen->tryAgainButton()->isVisible());
    // With the load failed, only the row for creating a list is there: no names, and no spinner
    // left over.
    QCOMPARE(sidebarTodoRows(screen), QStringList { u"Skapa ny lista"_s });

    // Try again with a server that answers: the names load and the list given at opening shows.
    // Answered by path: the first load's board request may still be on its way.
    scripted.setResponseFor("/api/todo", ScriptedServer::Response::json(200, R"({"lists":["W","X"]})"));
    scripted.setResponseFor("/api/kanban", ScriptedServer::Response::json(200, R"({"boards":["Tavla"]})"));
    // Plain text in the stored format, not JSON like the two answers above.
    scripted.setResponseFor("/api/todo/X",
        ScriptedServer::Response::text(200, "[ ] från X", "text/plain; charset=utf-8"));
    QTest::mouseClick(screen->tryAgainButton(), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return !screen->loadingLists() && !screen->loadingItems(); }));
    QVERIFY(!screen->error());
    // "W" comes first in the answer, so "X" shows that the list given at opening has survived the
    // failed load.
    QCOMPARE(screen->activeList(), std::optional<QString>(u"X"_s));
    // Trying again loads the boards as well, not only the lists.
    QCOMPARE(screen->boards(), QStringList { u"Tavla"_s });
    QCOMPARE(shownTasks(screen), QStringList { u"[ ] från X"_s });
}

void TestTodoScreen::englishFixedTexts()
{
    QVERIFY(!newUser().isEmpty());
    seed(u"Tom"_s, QString());
    // Set before the screen is built, so the fixed texts are in English from the start.
    AppState::setLanguage(u"en"_s);
    TodoScreen *screen = open(u"Tom"_s);
    QVERIFY(ready(screen));
    QCOMPARE(screen->findChild<QLabel *>(u"noTasks"_s)->text(), u"No tasks. Add one below!"_s);
    QCOMPARE(screen->findChild<QPlainTextEdit *>("newTaskField")->placeholderText(), u"Add a new task..."_s);
    QCOMPARE(screen->refreshButton()->toolTip(), u"Refresh"_s);
    // A task is needed to reach the edit dialog, whose texts are checked next.
    screen->findChild<QPlainTextEdit *>("newTaskField")->setPlainText(u"t"_s);
    screen->addItem();
    QTest::mouseClick(taskRow(screen, 0), Qt::LeftButton, {}, QPoint(200, 10));
    auto *dialog = testsupport::shownDialog<TodoEditDialog>();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), u"Edit Task"_s);
    QCOMPARE(dialog->confirmButton()->text(), u"Save"_s);
    QCOMPARE(dialog->cancelButton()->text(), u"Cancel"_s);
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    QCOMPARE(screen->sidebar()->findChild<CollapsibleSidebarSection *>("todoSection")->title(), u"Todo Lists"_s);
}

void TestTodoScreen::browserSidebarAndStartUpOpenTheScreen()
{
    // Kept, since both the browser's path and the stored user name below are built from it.
    const QString user = newUser();
    QVERIFY(!user.isEmpty());
    seed(u"Hem"_s, u"[ ] hemma"_s);
    seed(u"Senast"_s, u"[ ] sist"_s);

    // The browser's todo section title opens the screen with the remembered list.
    AppState::lastTodoList = u"Senast"_s;
    auto *browser = new BrowserScreen(u"Users/"_s + user);
    m_ui->show(browser);
    CollapsibleSidebarSection *section = browser->sidebar()->findChild<CollapsibleSidebarSection *>("todoSection");
    QVERIFY(section->findChild<SidebarRow *>("sectionTitle")->isEnabled());
    QTest::mouseClick(section->findChild<SidebarRow *>("sectionTitle"), Qt::LeftButton);
    QVERIFY(waitUntil([] { return qobject_cast<TodoScreen *>(CorvaneApp::navigator().top()); }));
    auto *screen = qobject_cast<TodoScreen *>(CorvaneApp::navigator().top());
    // The browser passes the remembered list on as the given one; the screen does not have to look
    // it up itself.
    QCOMPARE(screen->initialList(), std::optional<QString>(u"Senast"_s));
    QVERIFY(ready(screen));
    QCOMPARE(screen->activeList(), std::optional<QString>(u"Senast"_s));
    QCOMPARE(CorvaneApp::navigator().depth(), 1);
    m_ui->closeWindow();

    // The start-up screen opens it for the last view "todo": with the stored list, or none.
    for (const std::optional<QString> &stored :
        { std::optional<QString>(u"Hem"_s), std::optional<QString>() }) {
        // Clears the signed-in state, so the start-up screen has only the store to go by, as in a
        // new start of the program.
        testsupport::resetSession();
        MemoryStore *memory = m_ui->prepareStore();
        // Filled before Splash is shown, because the values decide where the start-up leads. The
        // token is the one from the sign-in above, so the server still accepts it.
        memory->values = { { u"server_url"_s, m_server->baseUrlText() }, { u"username"_s, user },
            { u"token"_s, m_token }, { u"role"_s, u"read-write"_s },
            { u"last_view"_s, u"todo"_s } };
        // Without a list the key is left out altogether, not stored as an empty text.
        if (stored)
            memory->values.insert(u"last_todo_list"_s, *stored);
        m_ui->show(new Splash);
        QVERIFY(waitUntil(
            [] { return qobject_cast<TodoScreen *>(CorvaneApp::navigator().top()); }, 10000));
        screen = qobject_cast<TodoScreen *>(CorvaneApp::navigator().top());
        // In the second pass this is nullopt: the start-up opens the screen without naming a list.
        QCOMPARE(screen->initialList(), stored);
        QVERIFY(ready(screen));
        // With nothing stored the first list in the server's order is shown, which is "Hem" and
        // not "Senast".
        QCOMPARE(screen->activeList(), std::optional<QString>(stored.value_or(u"Hem"_s)));
        m_ui->closeWindow();
    }
}

// Supplies a main with a QApplication, which the widgets need. The moc include after it is
// required because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestTodoScreen)
#include "tst_todo_screen.moc"
