// The kanban screen in the real window against the reference server: which board is shown
// first, creating, renaming and deleting boards, quick switches between boards, boards that
// cannot be shown, read-only users, the board view's commands and card drags, and the narrow
// layout with its drawer. Each test works with a user of its own.

#include "session/app_state.h"
#include "app/corvane_app.h"
#include "app/message_bar.h"
#include "app/routes.h"
#include "session/save_queue.h"
#include "session/secure_store.h"
#include "await_task.h"
#include "models/kanban_board.h"
#include "ref_server.h"
#include "screen_harness.h"
#include "screens/kanban_screen.h"
#include "screens/login_screen.h"
#include "session_reset.h"
#include "widgets/collapsible_sidebar_section.h"
#include "widgets/file_dialogs.h"
#include "widgets/question_dialog.h"
#include "widgets/kanban_board_view.h"
#include "widgets/kanban_card_dialog.h"
#include "widgets/sidebar.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <memory>

using testsupport::waitUntil;

// Runs KanbanScreen in the harness window and compares the document the screen holds with what the
// server stores or was asked for. One server serves the whole run; userWith makes a new numbered
// user with the boards a test needs, and open signs that user in and shows the screen. Boards load
// and save asynchronously, so tests wait with boardShown before they touch a board and with
// savesDone before they read it from the server. Client state starts afresh for each test, and the
// save queue is drained after it.
class TestKanbanScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void withoutBoardsShowsTheHint();
    void firstBoardShown_data();
    void firstBoardShown();
    void createBoard_data();
    void createBoard();
    void rename_data();
    void rename();
    void deleteBoard_data();
    void deleteBoard();
    void quickSwitchesNeverSaveUnderAnotherName();
    void boardThatCannotBeShown_data();
    void boardThatCannotBeShown();
    void readOnlyUserChangesNothing();
    void boardCommandsAreSaved();
    void keyboardCommandsKeepTheFocus_data();
    void keyboardCommandsKeepTheFocus();
    void userTextIsShownAsItStands_data();
    void userTextIsShownAsItStands();
    void cardDragsLandWhereDropped_data();
    void cardDragsLandWhereDropped();
    void heldCardScrollsTheBoard();
    void savesKeepTheirOrder();
    void narrowLayoutUsesTheDrawer();
    void restartLandsOnTheSameBoard();

private:
    // A new user holding the given boards (name -> document text; "" for the server's default).
    QString userWith(const QList<QPair<QString, QByteArray>> &boards, bool readOnly = false);
    // Here `readOnly` sets only the role the client believes it has; the flag of userWith sets the
    // role on the server. A read-only test passes both.
    KanbanScreen *open(
        const QString &user, std::optional<QString> initialBoard = {}, bool readOnly = false);
    std::shared_ptr<CorvaneApi> apiOf(const QString &user) const;
    // The layout of the board as the server has it, or a text starting with "error" when it cannot
    // be read.
    QString layoutOn(const QString &user, const QString &board);
    QStringList kanbanRequestsSince(int logSize);
    // Where the log stands once every request sent so far is in it (the server logs a request
    // after answering it).
    int logSize() { return m_server->logMark(); }
    bool boardShown(KanbanScreen *screen, const QString &name)
    {
        // The name alone is not enough: a board can be the active one while its document is still
        // on the way, and commands given then are ignored.
        return waitUntil([&] {
            return screen->activeBoard() == name && !screen->loadingBoard() && !screen->loading();
        });
    }
    static bool savesDone()
    {
        // False when the queue is still busy at the end of the wait, so callers that depend on the
        // server's copy check the result.
        return waitUntil([] { return !SaveQueue::instance().busy(); });
    }
    // Gives null when no board view is shown, as with the hint or the problem page, and when the
    // view has no widget of that name.
    QWidget *find(KanbanScreen *screen, const QString &objectName);

    std::unique_ptr<testsupport::ScreenHarness> m_ui;
    RefServer *m_server = nullptr;
    // Only counts up, so no user name comes twice in a run, not even across the data rows of one
    // test.
    int m_users = 0;
};

// The meta-object compiler needs only the class above and cannot read raw strings in macros.
#ifndef Q_MOC_RUN

namespace {

// A board of two columns: c1 with A, B and C, c2 with D.
const QByteArray kBoard = R"({"columns":[{"id":"c1","title":"Ett","cards":[)"
                          R"({"id":"A","title":"a","description":"beskrivning"},)"
                          R"({"id":"B","title":"b"},{"id":"C","title":"c"}]},)"
                          R"({"id":"c2","title":"Två","cards":[{"id":"D","title":"d"}]}],"x":1})";

// "A,B,C|D": the card ids of each column.
QString layoutOf(const Kanban::Document &board)
{
    // An empty column gives an empty part, so "|A,B,C,D" is an empty column followed by one with
    // four cards. A document without columns and one with a single empty column both give an empty
    // text.
    QStringList columns;
    for (const Kanban::Document &column : Kanban::columnsOf(board)) {
        QStringList ids;
        for (const Kanban::Document &card : Kanban::cardsOf(column))
            ids.append(Kanban::textOf(card, "id"));
        columns.append(ids.join(u','));
    }
    return columns.join(u'|');
}

// Finds a row by its exact text and gives null when there is none. The row for a new board can be
// found in the same way as the boards.
SidebarRow *sidebarRow(KanbanScreen *screen, const QString &text)
{
    for (QWidget *row : screen->sidebar()->findChild<CollapsibleSidebarSection *>("kanbanSection")->rows()) {
        // The section's rows are plain widgets to the caller, so a row of another type is passed
        // over instead of being taken for a board.
        auto *sidebarRow = qobject_cast<SidebarRow *>(row);
        if (sidebarRow && sidebarRow->text() == text)
            return sidebarRow;
    }
    return nullptr;
}

// Keeps the order of the section, so tests can check the sorting of boards and that the row for a
// new board comes last.
QStringList sidebarBoards(KanbanScreen *screen)
{
    QStringList texts;
    for (QWidget *row : screen->sidebar()->findChild<CollapsibleSidebarSection *>("kanbanSection")->rows()) {
        if (auto *sidebarRow = qobject_cast<SidebarRow *>(row))
            texts.append(sidebarRow->text());
    }
    return texts;
}

// Where `at` of `target` lies for `face`. While a button is held the widget pressed receives
// every move and the release (the window's implicit grab); QTest sends an event straight to the
// widget it is given, so the events go to the face with positions taken from the target.
QPoint over(QWidget *face, QWidget *target, QPoint at = {})
{
    // A default QPoint is (0, 0) and counts as null, so leaving out `at` means the centre of the
    // target. The target's very corner can therefore not be asked for.
    return face->mapFromGlobal(target->mapToGlobal(at.isNull() ? target->rect().center() : at));
}

void drag(QWidget *face, QWidget *target, QPoint at = {})
{
    QTest::mousePress(face, Qt::LeftButton, {}, QPoint(20, 12));
    // This first move, 20 to the right and 18 down, is what starts a drag;
    // cardDragsLandWhereDropped checks the drag after the same move.
    QTest::mouseMove(face, QPoint(40, 30));
    // The pointer goes over the target before the release, so the view has seen where the card is
    // held when it is dropped.
    QTest::mouseMove(face, over(face, target, at));
    QTest::mouseRelease(face, Qt::LeftButton, {}, over(face, target, at));
}

} // namespace

void TestKanbanScreen::initTestCase()
{
    m_ui = std::make_unique<testsupport::ScreenHarness>(RefServer::Options { {}, true, {} });
    m_server = &m_ui->server();
    QVERIFY2(m_ui->isRunning(), qPrintable(m_server->errorString()));
}

void TestKanbanScreen::init()
{
    testsupport::resetSession();
    // A new store in memory for each test, so a board remembered by one test does not decide which
    // board the next one opens.
    AppState::setStore(std::make_unique<MemoryStore>());
}

void TestKanbanScreen::cleanup()
{
    m_ui->closeWindow(); // and every page handed to deleteLater goes
    // Saves can outlast the window that asked for them. Draining the queue here keeps them from
    // reaching into the next test.
    QVERIFY(savesDone());
}

QString TestKanbanScreen::userWith(const QList<QPair<QString, QByteArray>> &boards, bool readOnly)
{
    // Incremented before use, so the first user is "user1".
    const QString user = QStringLiteral("user%1").arg(++m_users);
    // Failures give an empty name instead of a failed check, because the QVERIFY macros return
    // without a value and cannot stand in a function that returns one.
    if (!m_ui->addUser(user, "read-write"))
        return {};
    const auto api = apiOf(user);
    for (const auto &[name, document] : boards) {
        const auto created = testsupport::awaitTask(api->createKanbanBoard(name));
        // The server may choose another name when the one asked for is taken, so the name it gives
        // back is compared as well.
        if (!created.ok() || *created.value != name)
            return {};
        // An empty document text skips the save and leaves the board as the server made it.
        if (!document.isEmpty()
            && !testsupport::awaitTask(api->saveKanbanBoard(name, Kanban::parse(document))).ok())
            return {};
    }
    // The role is lowered last, because the boards above are created and saved by the user's own
    // client.
    if (readOnly) {
        const auto admin = m_ui->api(m_server->adminName());
        if (!testsupport::awaitTask(admin->updateUserRole(user, "read-only")).ok())
            return {};
    }
    return user;
}

std::shared_ptr<CorvaneApi> TestKanbanScreen::apiOf(const QString &user) const
{
    return m_ui->api(user);
}

KanbanScreen *TestKanbanScreen::open(
    const QString &user, std::optional<QString> initialBoard, bool readOnly)
{
    // Signing in comes before the screen is made, so that the screen starts with this user and
    // role.
    m_ui->signIn(user, {}, readOnly ? "read-only" : "read-write");
    auto *screen = new KanbanScreen(std::move(initialBoard));
    // Returns without waiting for the boards; callers wait with boardShown or on loading().
    m_ui->show(screen);
    return screen;
}

QString TestKanbanScreen::layoutOn(const QString &user, const QString &board)
{
    // Reads through a client of the user's own and not through the screen, so a change that never
    // left the screen is noticed.
    auto document = testsupport::awaitTask(apiOf(user)->getKanbanBoard(board));
    if (!document.ok())
        return QStringLiteral("error: ") + document.errorText();
    return layoutOf(*document.value);
}

// The kanban requests the server answered after `since` lines of its log, after one more
// round trip that shows everything sent before it has arrived.
QStringList TestKanbanScreen::kanbanRequestsSince(int since)
{
    // The board asked for does not exist, so the marker request ends in a 404 and changes nothing
    // on the server.
    const QString marker = QStringLiteral("GET /api/kanban/round-trip-%1 404").arg(since);
    // Takes the path out of the marker line: "GET /api/kanban/round-trip-12 404" split at spaces
    // has the path as part 1. The request and the line waited for therefore always agree.
    m_server->request("GET", marker.section(u' ', 1, 1).toUtf8(),
        m_ui->adminToken().toUtf8());
    QStringList requests;
    // The answer alone does not prove that the line is written, since the server logs after
    // answering; hence the wait for the line itself.
    waitUntil([&] { return m_server->requestLog().contains(marker); });
    const QStringList log = m_server->requestLog();
    for (const QString &line : log.mid(since)) {
        // The marker is left out, so a test that expects no requests can compare with an empty
        // list.
        if (line.contains(QLatin1String("/api/kanban")) && line != marker)
            requests.append(line);
    }
    return requests;
}

QWidget *TestKanbanScreen::find(KanbanScreen *screen, const QString &objectName)
{
    return screen->boardView() ? screen->boardView()->findChild<QWidget *>(objectName) : nullptr;
}

// ---- Which board is shown --------------------------------------------------------------------

void TestKanbanScreen::withoutBoardsShowsTheHint()
{
    const QString user = userWith({});
    KanbanScreen *screen = open(user);
    QVERIFY(waitUntil([&] { return !screen->loading(); }));
    // The area on display is compared with the parent of the hint, so this holds only when the
    // hint is what the user sees and not merely present.
    QCOMPARE(screen->boardArea(), screen->hintLabel()->parentWidget());
    QCOMPARE(
        screen->hintLabel()->text(), QStringLiteral("Välj en Kanban-tavla i menyn till vänster."));
    QCOMPARE(screen->titleLabel()->text(), QStringLiteral("Välj en tavla"));
    // Without a board the rename button does not exist at all, whereas the delete and new-column
    // buttons exist but are hidden.
    QVERIFY(!screen->renameButton());
    QVERIFY(!screen->deleteButton()->isVisible());
    QVERIFY(!screen->newColumnButton()->isVisible());
    QCOMPARE(sidebarBoards(screen), QStringList { "Ny Kanban-tavla..." });
    QVERIFY(!AppState::lastKanbanBoard);
    // The store is written asynchronously, so the value is waited for. The view is remembered even
    // when there is no board to remember.
    QVERIFY(waitUntil([&] { return m_ui->store()->values.value("last_view") == "kanban"; }));
}

void TestKanbanScreen::firstBoardShown_data()
{
    QTest::addColumn<std::optional<QString>>("initial");
    QTest::addColumn<std::optional<QString>>("remembered");
    QTest::addColumn<QString>("shown");
    // Both boards exist, so this row shows that the board asked for goes before the remembered
    // one.
    QTest::newRow("the board asked for")
        << std::optional<QString>("B") << std::optional<QString>("C") << "B";
    // "X" is not on the server. The remembered "C" exists but is not the fallback: the first board
    // in the list is.
    QTest::newRow("asked for, but gone: the first")
        << std::optional<QString>("X") << std::optional<QString>("C") << "A";
    QTest::newRow("the remembered board")
        << std::optional<QString>() << std::optional<QString>("C") << "C";
    QTest::newRow("remembered, but gone: the first")
        << std::optional<QString>() << std::optional<QString>("X") << "A";
    QTest::newRow("nothing remembered: the first")
        << std::optional<QString>() << std::optional<QString>() << "A";
}

void TestKanbanScreen::firstBoardShown()
{
    QFETCH(std::optional<QString>, initial);
    QFETCH(std::optional<QString>, remembered);
    QFETCH(QString, shown);
    // B is created before A, so the expected list A, B, C shows that "first" goes by name and not
    // by creation.
    const QString user = userWith({ { "B", "" }, { "A", "" }, { "C", kBoard } });
    // Set before the screen opens, as it would be after a restart; the choice of the first board
    // depends on it.
    AppState::lastKanbanBoard = remembered;
    KanbanScreen *screen = open(user, initial);
    QVERIFY(boardShown(screen, shown));
    QCOMPARE(screen->boards(), (QStringList { "A", "B", "C" }));
    QCOMPARE(screen->titleLabel()->text(), shown);
    QCOMPARE(sidebarBoards(screen), (QStringList { "A", "B", "C", "Ny Kanban-tavla..." }));
    QVERIFY(sidebarRow(screen, shown)->isHighlighted());
    // The board shown replaces the remembered one, also when that was a missing "X", so the next
    // start does not look for it again.
    QCOMPARE(AppState::lastKanbanBoard, std::optional<QString>(shown));
    QVERIFY(waitUntil([&] { return m_ui->store()->values.value("last_kanban_board") == shown; }));
    QCOMPARE(screen->boardArea(), screen->boardView()->parentWidget());
    if (shown == "C")
        QCOMPARE(layoutOf(screen->board()), QStringLiteral("A,B,C|D"));
}

// ---- Creating, renaming and deleting boards --------------------------------------------------

void TestKanbanScreen::createBoard_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown"); // "" when nothing is created
    // The spaces are trimmed, which leaves "Plan"; that name is taken, and the server answers with
    // "Plan (2)".
    QTest::newRow("taken name: the server's name is used") << "  Plan "
                                                           << "Plan (2)";
    QTest::newRow("new name") << "Mål"
                              << "Mål";
    QTest::newRow("blank creates nothing") << "   "
                                           << "";
}

void TestKanbanScreen::createBoard()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    const QString user = userWith({ { "Plan", kBoard } });
    KanbanScreen *screen = open(user);
    QVERIFY(boardShown(screen, "Plan"));
    // Taken after the board is shown, so the requests of the first load are not counted against
    // the dialog.
    const int since = logSize();

    sidebarRow(screen, "Ny Kanban-tavla...")->click();
    auto *dialog = testsupport::shownDialog<NameDialog>();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Ny Kanban-tavla"));
    QCOMPARE(dialog->field()->placeholderText(), QStringLiteral("Tavlans namn..."));
    QCOMPARE(dialog->confirmButton()->text(), QStringLiteral("Skapa"));
    QTest::keyClicks(dialog->field(), typed);
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);

    // For a blank name the request log must stay empty as well; an unchanged screen alone would
    // not show that nothing was sent.
    if (shown.isEmpty()) {
        QCOMPARE(kanbanRequestsSince(since), QStringList {});
        QCOMPARE(screen->activeBoard(), QStringLiteral("Plan"));
        return;
    }
    // Waits for the name the server chose, so a screen that went on with the typed name would fail
    // here in the taken-name row.
    QVERIFY(boardShown(screen, shown));
    QVERIFY(screen->boards().contains(shown));
    QVERIFY(sidebarRow(screen, shown)->isHighlighted());
    QCOMPARE(Kanban::columnsOf(screen->board()).size(), std::size_t(3)); // the server's new board
    QCOMPARE(layoutOn(user, "Plan"), QStringLiteral("A,B,C|D")); // the other board is untouched
    QVERIFY(m_ui->messages.isEmpty());
}

void TestKanbanScreen::rename_data()
{
    QTest::addColumn<QString>("typed");
    // "refused" is a marker for the branch in the test and not a board name.
    QTest::addColumn<QString>("renamed"); // "" when nothing is sent
    QTest::newRow("new name, trimmed") << " Ny plan "
                                       << "Ny plan";
    // Confirming the old name unchanged must not send a rename to the server.
    QTest::newRow("same name") << "Plan"
                               << "";
    QTest::newRow("blank") << "  "
                           << "";
    QTest::newRow("taken name is refused") << "Annan"
                                           << "refused";
}

void TestKanbanScreen::rename()
{
    QFETCH(QString, typed);
    QFETCH(QString, renamed);
    // The second board takes the name "Annan", which the last data row then tries to use.
    const QString user = userWith({ { "Plan", kBoard }, { "Annan", "" } });
    KanbanScreen *screen = open(user, "Plan");
    QVERIFY(boardShown(screen, "Plan"));
    const int since = logSize();

    QTest::mouseClick(screen->renameButton(), Qt::LeftButton);
    auto *dialog = testsupport::shownDialog<NameDialog>();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Döp om Kanban-tavla"));
    QCOMPARE(dialog->field()->text(), QStringLiteral("Plan"));
    QCOMPARE(dialog->confirmButton()->text(), QStringLiteral("Spara"));
    // The field starts with the present name, so without clearing it the typed text would be added
    // to "Plan".
    dialog->field()->clear();
    QTest::keyClicks(dialog->field(), typed);
    QTest::keyClick(dialog->field(), Qt::Key_Return);

    if (renamed.isEmpty()) {
        QCOMPARE(kanbanRequestsSince(since), QStringList {});
        QCOMPARE(screen->activeBoard(), QStringLiteral("Plan"));
        return;
    }
    if (renamed == "refused") {
        QVERIFY(waitUntil([&] { return !m_ui->messages.isEmpty(); }));
        // The whole text is compared, so it covers both the screen's own words and the server's
        // reason after the 409.
        QCOMPARE(m_ui->messages.first().first,
            QStringLiteral("Kunde inte döpa om tavla: ApiException(409): Det finns redan en "
                           "tavla med det namnet"));
        QVERIFY(boardShown(screen, "Plan")); // still shown under its old name, and changeable
        QCOMPARE(screen->boardArea(), screen->boardView()->parentWidget());
        // A refused rename must leave the document in place, not only the title.
        QCOMPARE(layoutOf(screen->board()), QStringLiteral("A,B,C|D"));
        return;
    }
    QVERIFY(boardShown(screen, renamed));
    // The list is sorted again after the rename: "Annan" comes before "Ny plan", and the old name
    // is gone.
    QCOMPARE(screen->boards(), (QStringList { "Annan", renamed }));
    QCOMPARE(layoutOf(screen->board()), QStringLiteral("A,B,C|D"));
    // The remembered name follows the rename; otherwise the next start would look for a board that
    // no longer exists.
    QCOMPARE(AppState::lastKanbanBoard, std::optional<QString>(renamed));
}

void TestKanbanScreen::deleteBoard_data()
{
    QTest::addColumn<QStringList>("boards");
    QTest::addColumn<QString>("answer"); // "yes", "no"
    // After a deletion this is the first board left, or nothing when the last one went.
    QTest::addColumn<QString>("shownAfter"); // "" for the hint
    QTest::newRow("the last board") << QStringList { "Plan" } << "yes"
                                    << "";
    QTest::newRow("one of several") << QStringList { "Annan", "Plan" } << "yes"
                                    << "Annan";
    QTest::newRow("not confirmed") << QStringList { "Plan" } << "no"
                                   << "Plan";
}

void TestKanbanScreen::deleteBoard()
{
    QFETCH(QStringList, boards);
    QFETCH(QString, answer);
    QFETCH(QString, shownAfter);
    QList<QPair<QString, QByteArray>> made;
    for (const QString &name : boards)
        made.append({ name, "" });
    const QString user = userWith(made);
    KanbanScreen *screen = open(user, "Plan");
    QVERIFY(boardShown(screen, "Plan"));

    QTest::mouseClick(screen->deleteButton(), Qt::LeftButton);
    auto *dialog = testsupport::shownDialog<ConfirmDialog>();
    QVERIFY(dialog);
    // Taken with the dialog already open, so whatever follows the mark comes from the answer given
    // in it.
    const int mark = m_server->logMark();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Radera tavla"));
    QCOMPARE(dialog->findChild<QLabel *>("dialogBody")->text(),
        QStringLiteral("Vill du radera Kanban-tavlan \"Plan\"?"));
    QCOMPARE(dialog->deleteButton()->text(), QStringLiteral("Radera"));
    QTest::mouseClick(
        answer == "yes" ? dialog->deleteButton() : dialog->cancelButton(), Qt::LeftButton);
    QTRY_VERIFY(!dialog->isVisible());

    if (answer == "no") {
        QCOMPARE(m_server->requestsAfter(mark), QStringList()); // nothing was sent
        QCOMPARE(screen->activeBoard(), QStringLiteral("Plan"));
        // The server's own board has several columns, so its layout holds a "|" even without
        // cards. An error text has none, so this shows that the board still exists.
        QVERIFY(layoutOn(user, "Plan").contains("|"));
        return;
    }
    // Both conditions are needed: the list must have lost the board, and the screen must have
    // settled on what comes next.
    QVERIFY(waitUntil([&] { return !screen->boards().contains("Plan") && !screen->loading(); }));
    if (shownAfter.isEmpty()) {
        QCOMPARE(screen->activeBoard(), QString());
        QCOMPARE(screen->boardArea(), screen->hintLabel()->parentWidget());
        QCOMPARE(screen->titleLabel()->text(), QStringLiteral("Välj en tavla"));
        QVERIFY(!screen->deleteButton()->isVisible());
    } else {
        QVERIFY(boardShown(screen, shownAfter));
    }
    // The screen may show the right thing while the board lives on, so the server is asked, and it
    // has to answer with an error.
    QVERIFY(layoutOn(user, "Plan").startsWith("error"));
}

// ---- Board documents that belong to their names ----------------------------------------------

void TestKanbanScreen::quickSwitchesNeverSaveUnderAnotherName()
{
    // Ids and title differ from those of kBoard, so a document saved under the wrong name would be
    // recognised at once.
    const QByteArray other
        = R"({"columns":[{"id":"k","title":"Annan","cards":[{"id":"Z","title":"z"}]}]})";
    const QString user = userWith({ { "A", kBoard }, { "B", other } });
    KanbanScreen *screen = open(user, "A");
    QVERIFY(boardShown(screen, "A"));
    const int since = logSize();

    // Choices in quick succession; changes asked for while a board loads change nothing.
    for (const QString name : { "B", "A", "B", "A", "B" }) {
        sidebarRow(screen, name)->click();
        // Holds right after the click, before any answer can have come, so the two commands below
        // really meet a board that is loading.
        QVERIFY(screen->loadingBoard());
        // Column 0 exists in both boards, and the card and columns named below belong to board A.
        // A command that slipped through would therefore have something to change.
        screen->deleteColumn(0);
        screen->moveCard("A", "c1", "c2");
    }
    QVERIFY(boardShown(screen, "B"));
    QCOMPARE(layoutOf(screen->board()), QStringLiteral("Z"));
    // Five switches may load as often as they like, but any line other than a GET would mean that
    // a half-switched board was written.
    for (const QString &line : kanbanRequestsSince(since))
        QVERIFY2(line.startsWith("GET "), qPrintable(line));

    // The change shown goes to the board shown, and to no other.
    screen->deleteCard("k", "Z");
    QVERIFY(savesDone());
    // Board B has one column, now without cards, which gives an empty layout. A failed read would
    // give a text starting with "error" instead.
    QCOMPARE(layoutOn(user, "B"), QString());
    QCOMPARE(layoutOn(user, "A"), QStringLiteral("A,B,C|D"));
}

void TestKanbanScreen::boardThatCannotBeShown_data()
{
    QTest::addColumn<QString>("board");
    QTest::addColumn<QString>("text");
    // No board "Borta" is created, so the server answers with a 404.
    QTest::newRow("load fails") << "Borta"
                                << "Tavlan kunde inte laddas.";
    // The document is sound JSON, but its columns are an object where a list belongs, so it loads
    // and still cannot be shown.
    QTest::newRow("unreadable shape") << "Trasig"
                                      << "Tavlan har ett format som inte kan visas.";
}

void TestKanbanScreen::boardThatCannotBeShown()
{
    QFETCH(QString, board);
    QFETCH(QString, text);
    const QString user = userWith({ { "A", kBoard }, { "Trasig", R"({"columns":{"c":1}})" } });
    KanbanScreen *screen = open(user, "A");
    QVERIFY(boardShown(screen, "A"));
    const int since = logSize();

    // Made after board A is shown, so its first signal belongs to the selection below.
    QSignalSpy shown(screen, &KanbanScreen::boardShown);
    startDetached(screen->selectBoard(board), "test");
    QVERIFY(shown.wait());
    QVERIFY(screen->boardUnavailable());
    QCOMPARE(screen->titleLabel()->text(), board);
    QCOMPARE(screen->boardArea()->findChild<QLabel *>("kanbanProblem")->text(), text);
    QVERIFY(!screen->boardView()); // never A's document under this name
    // The screen's document is emptied too, so a later save has nothing of board A to write under
    // this name.
    QCOMPARE(layoutOf(screen->board()), QString());
    QVERIFY(!screen->newColumnButton()->isEnabled());
    // Both calls have to be without effect: saving now would overwrite a board on the server that
    // the screen never managed to read.
    screen->saveBoard();
    screen->deleteColumn(0);
    // Exactly one request is allowed, the load itself. It ends in 404 for the missing board and in
    // 200 for the unreadable one, so the second problem is found only in the client.
    QCOMPARE(kanbanRequestsSince(since),
        QStringList { "GET /api/kanban/" + board + (board == "Borta" ? " 404" : " 200") });
    QVERIFY(m_ui->messages.isEmpty());

    // The board may still be deleted; trying again loads it again.
    QVERIFY(screen->deleteButton()->isEnabled());
    QTest::mouseClick(
        screen->boardArea()->findChild<QPushButton *>("tryAgainButton"), Qt::LeftButton);
    // The signal comes again although the result is the same, so the retry did load and did not
    // merely keep the old page.
    QVERIFY(shown.wait());
    QVERIFY(screen->boardUnavailable());
}

void TestKanbanScreen::readOnlyUserChangesNothing()
{
    // The flag lowers the role on the server after the board is saved; the one passed to open
    // tells the client the same.
    const QString user = userWith({ { "A", kBoard } }, true);
    KanbanScreen *screen = open(user, {}, true);
    QVERIFY(boardShown(screen, "A"));
    const int since = logSize();

    QCOMPARE(sidebarBoards(screen), QStringList { "A" }); // no "Ny Kanban-tavla..."
    QVERIFY(!screen->renameButton());
    QVERIFY(!screen->deleteButton()->isVisible());
    QVERIFY(!screen->newColumnButton()->isVisible());
    KanbanBoardView *view = screen->boardView();
    QVERIFY(view);
    // The editing buttons must be missing and not merely hidden, since findChild also finds hidden
    // widgets.
    for (const char *name : { "addCardButton", "deleteColumnButton", "moveColumnRight",
             "moveCardButton", "editCardButton", "deleteCardButton" })
        QVERIFY2(!view->findChild<QWidget *>(name), name);
    QVERIFY(!view->findChild<QWidget *>("kanbanEndZone:c1"));
    QVERIFY(!view->findChild<QWidget *>("kanbanCard:A")); // no card zones
    // Titles, counts and descriptions are shown.
    QCOMPARE(view->findChild<QLabel *>("cardDescription")->text(), QStringLiteral("beskrivning"));
    QStringList counts;
    for (QLabel *badge : view->findChildren<QLabel *>("cardCountBadge"))
        counts.append(badge->text());
    // The badges come in column order: three cards in c1 and one in c2.
    QCOMPARE(counts, (QStringList { "3", "1" }));

    // No drag starts, no drop is taken, no command changes or saves anything.
    drag(find(screen, "kanbanCardFace:A"), find(screen, "kanbanColumn:c2"));
    QVERIFY(!view->currentDrag());
    // Called directly, past the missing buttons, to show that the screen itself refuses changes
    // from a read-only user.
    screen->moveCard("A", "c1", "c2");
    screen->deleteColumn(0);
    screen->saveBoard();
    // The task has to end by itself here; with a dialog opened, the wait would not finish.
    AWAIT_DONE(screen->createBoard());
    QCOMPARE(layoutOf(screen->board()), QStringLiteral("A,B,C|D"));
    // Covers everything since the board was shown, the attempted drag as well as the direct calls.
    QCOMPARE(kanbanRequestsSince(since), QStringList {});
}

// ---- The board view --------------------------------------------------------------------------

void TestKanbanScreen::boardCommandsAreSaved()
{
    const QString user = userWith({ { "A", kBoard } });
    KanbanScreen *screen = open(user, "A");
    QVERIFY(boardShown(screen, "A"));
    // Waits for the save queue before reading, so the text is the result of the command just
    // given. A failed read gives empty bytes, which match none of the expected texts.
    const auto serverText = [&] {
        savesDone();
        auto document = testsupport::awaitTask(apiOf(user)->getKanbanBoard("A"));
        return document.ok() ? Kanban::serialize(*document.value) : QByteArray();
    };

    // The first column has no left button, the last no right button.
    auto *first = find(screen, "kanbanColumn:c1");
    auto *last = find(screen, "kanbanColumn:c2");
    QVERIFY(!first->findChild<QToolButton *>("moveColumnLeft"));
    QVERIFY(!last->findChild<QToolButton *>("moveColumnRight"));
    QTest::mouseClick(first->findChild<QToolButton *>("moveColumnRight"), Qt::LeftButton);
    // Checked at once: the document on the screen changes with the click and does not wait for the
    // server.
    QCOMPARE(layoutOf(screen->board()), QStringLiteral("D|A,B,C"));
    // Compared byte by byte, so the order of the members has to survive a move, and so does "x",
    // which the board keeps though it is no column.
    QCOMPARE(serverText(),
        QByteArray(R"({"columns":[{"id":"c2","title":"Två","cards":[{"id":"D","title":"d"}]},)"
                   R"({"id":"c1","title":"Ett","cards":[{"id":"A","title":"a","description":)"
                   R"("beskrivning"},{"id":"B","title":"b"},{"id":"C","title":"c"}]}],"x":1})"));

    // The move menu lists the other columns; its entry puts the card at their end.
    auto *menuButton = find(screen, "kanbanCardFace:D")->findChild<QToolButton *>("moveCardButton");
    QCOMPARE(menuButton->toolTip(), QStringLiteral("Flytta till kolumn"));
    const QList<QAction *> entries = menuButton->menu()->actions();
    // With two columns the menu has a single entry, because the card's own column is not offered.
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0]->text(), QStringLiteral("Flytta till: Ett"));
    entries[0]->trigger();
    // D leaves c2 empty, hence nothing before the "|", and joins the end of c1.
    QCOMPARE(layoutOf(screen->board()), QStringLiteral("|A,B,C,D"));
    QCOMPARE(find(screen, "kanbanColumn:c2")->findChild<QLabel *>("emptyColumnText")->text(),
        QStringLiteral("Inga kort i kolumnen"));

    // A new card, trimmed, in its member order; an empty title adds nothing.
    QTest::mouseClick(
        find(screen, "kanbanColumn:c2")->findChild<QPushButton *>("addCardButton"), Qt::LeftButton);
    auto *cardDialog = testsupport::shownDialog<KanbanCardDialog>();
    QVERIFY(cardDialog);
    QCOMPARE(cardDialog->windowTitle(), QStringLiteral("Nytt kort"));
    QTest::keyClicks(cardDialog->titleField(), "  Ny  ");
    cardDialog->descriptionField()->setPlainText(" text ");
    QTest::mouseClick(cardDialog->saveButton(), Qt::LeftButton);
    // The dialog's answer is handled asynchronously, and the new id is not known beforehand; only
    // its "card_" prefix can be waited for.
    QVERIFY(waitUntil([&] { return layoutOf(screen->board()).startsWith("card_"); }));
    // The first column was empty, so its part of the layout is now exactly the new card's id.
    const QString cardId = layoutOf(screen->board()).section(u'|', 0, 0);
    // The typed spaces around both texts are gone, and the members stand in the order id, title,
    // description.
    QVERIFY(serverText().contains(
        R"({"id":")" + cardId.toUtf8() + R"(","title":"Ny","description":"text"})"));

    // Editing keeps the card's other members; the dialog starts with its texts.
    QTest::mouseClick(find(screen, "kanbanCardFace:A")->findChild<QToolButton *>("editCardButton"),
        Qt::LeftButton);
    cardDialog = testsupport::shownDialog<KanbanCardDialog>();
    QVERIFY(cardDialog);
    QCOMPARE(cardDialog->windowTitle(), QStringLiteral("Redigera kort"));
    QCOMPARE(cardDialog->titleField()->text(), QStringLiteral("a"));
    QCOMPARE(cardDialog->descriptionField()->toPlainText(), QStringLiteral("beskrivning"));
    cardDialog->titleField()->setText(" a2 ");
    cardDialog->descriptionField()->clear();
    QTest::keyClick(cardDialog->titleField(), Qt::Key_Return);
    // The cleared description is saved as an empty string and not dropped. The server's text is
    // read again on each try, since the edit arrives some time after Return.
    QVERIFY(waitUntil(
        [&] { return serverText().contains(R"({"id":"A","title":"a2","description":""})"); }));

    // Deleting a card and a column asks nothing; a new column is appended.
    QTest::mouseClick(
        find(screen, "kanbanCardFace:B")->findChild<QToolButton *>("deleteCardButton"),
        Qt::LeftButton);
    // Card B goes at once, without a dialog in between.
    QCOMPARE(layoutOf(screen->board()), cardId + "|A,C,D");
    QTest::mouseClick(
        find(screen, "kanbanColumn:c2")->findChild<QToolButton *>("deleteColumnButton"),
        Qt::LeftButton);
    // Column c2 goes together with the card in it, so only c1 is left and the layout has no "|".
    QCOMPARE(layoutOf(screen->board()), QStringLiteral("A,C,D"));
    QTest::mouseClick(screen->newColumnButton(), Qt::LeftButton);
    auto *columnDialog = testsupport::shownDialog<NameDialog>();
    QVERIFY(columnDialog);
    QCOMPARE(columnDialog->windowTitle(), QStringLiteral("Ny kolumn"));
    QCOMPARE(columnDialog->field()->placeholderText(), QStringLiteral("Kolumnens titel..."));
    QCOMPARE(columnDialog->confirmButton()->text(), QStringLiteral("Lägg till"));
    QTest::keyClicks(columnDialog->field(), " Klart ");
    QTest::keyClick(columnDialog->field(), Qt::Key_Return);
    QVERIFY(waitUntil([&] { return Kanban::columnsOf(screen->board()).size() == 2; }));
    const QByteArray saved = serverText();
    // The id of the new column is not known here, so the text is checked in two parts: the last
    // column has no cards and "x" still follows it, and the title is trimmed to "Klart".
    QVERIFY2(saved.contains(R"("cards":[]}],"x":1})")
            && saved.contains(R"(","title":"Klart","cards":[]})"),
        saved.constData());
    QVERIFY(m_ui->messages.isEmpty());
}

void TestKanbanScreen::cardDragsLandWhereDropped_data()
{
    QTest::addColumn<QString>("card");
    QTest::addColumn<QString>("target"); // an object name in the view
    QTest::addColumn<QString>("expected");
    // A card lands before the card it is dropped on. With A taken out, B and C remain, and A goes
    // in before C: B, A, C.
    QTest::newRow("A onto C") << "A"
                              << "kanbanCard:C"
                              << "B,A,C|D";
    QTest::newRow("C onto A") << "C"
                              << "kanbanCard:A"
                              << "C,A,B|D";
    // A goes in before B, which is where it was, so the order stays the same.
    QTest::newRow("A onto B: no change of order") << "A"
                                                  << "kanbanCard:B"
                                                  << "A,B,C|D";
    QTest::newRow("A onto the end zone") << "A"
                                         << "kanbanEndZone:c1"
                                         << "B,C,A|D";
    // The card cannot be put before itself, so dropping it on its own place moves it to the end of
    // its column.
    QTest::newRow("over its own place: to the end") << "A"
                                                    << "kanbanCard:A"
                                                    << "B,C,A|D";
    // The same rule holds across columns: B goes in before D.
    QTest::newRow("onto a card of another column") << "B"
                                                   << "kanbanCard:D"
                                                   << "A,C|B,D";
    // A header names no card to go before, so the card is added after D.
    QTest::newRow("onto the header of another column") << "B"
                                                       << "kanbanColumn:c2"
                                                       << "A,C|D,B";
}

void TestKanbanScreen::cardDragsLandWhereDropped()
{
    QFETCH(QString, card);
    QFETCH(QString, target);
    QFETCH(QString, expected);
    const QString user = userWith({ { "A", kBoard } });
    KanbanScreen *screen = open(user, "A");
    QVERIFY(boardShown(screen, "A"));
    // Drop positions are mapped through the screen, which needs a window that is really shown and
    // laid out.
    QVERIFY(QTest::qWaitForWindowExposed(m_ui->window()));
    KanbanBoardView *view = screen->boardView();
    QWidget *face = find(screen, "kanbanCardFace:" + card);
    QWidget *zone = find(screen, target);
    QVERIFY(face && zone);
    // The header of a column: its top, away from the cards.
    const QPoint at = target.startsWith("kanbanColumn") ? QPoint(zone->width() / 2, 12) : QPoint();

    // Written out instead of calling drag(), because the state between the press and the release
    // is checked as well.
    QTest::mousePress(face, Qt::LeftButton, {}, QPoint(20, 12));
    QTest::mouseMove(face, QPoint(40, 30));
    QVERIFY(view->currentDrag());
    QCOMPARE(view->currentDrag()->cardId, card);
    QCOMPARE(view->currentDrag()->sourceColId, QStringLiteral("c1"));
    QCOMPARE(view->dragPicture()->findChild<QWidget *>("kanbanCardFace:" + card)->width(), 274);
    QVERIFY(face->graphicsEffect()); // the card left in place is faded
    QTest::mouseMove(face, over(face, zone, at));
    // Only another card shows the bar for the insertion point; the end zone, a header and the
    // dragged card itself are left out of this check.
    if (target.startsWith("kanbanCard:") && target != "kanbanCard:" + card)
        QVERIFY(zone->findChild<QWidget *>("insertBar")->isVisible());
    QTest::mouseRelease(face, Qt::LeftButton, {}, over(face, zone, at));

    QCOMPARE(layoutOf(screen->board()), expected);
    // A second move of the same card at once is taken for a repeat.
    screen->moveCard(card, "c1", "c2");
    // One of the two calls names the column where the card lies now, wherever it was dropped, so
    // at least one would move it if it were not taken for a repeat.
    screen->moveCard(card, "c2", "c1");
    QCOMPARE(layoutOf(screen->board()), expected);
    QVERIFY(!screen->boardView()->currentDrag());
    QVERIFY(savesDone());
    // The server has to end with the same layout, so neither the repeated moves nor a later save
    // has changed the result.
    QCOMPARE(layoutOn(user, "A"), expected);
}

void TestKanbanScreen::heldCardScrollsTheBoard()
{
    QByteArray wide = R"({"columns":[{"id":"c0","title":"0","cards":[{"id":"A","title":"a"}]})";
    // Adds c1 to c7 without cards, which makes eight columns with c0, more than the window can
    // show side by side.
    for (int i = 1; i < 8; ++i)
        wide += QStringLiteral(R"(,{"id":"c%1","title":"%1","cards":[]})").arg(i).toUtf8();
    // Closes the list of columns and the document, both left open while the loop was adding to
    // them.
    const QString user = userWith({ { "A", wide + "]}" } });
    KanbanScreen *screen = open(user, "A");
    QVERIFY(boardShown(screen, "A"));
    QVERIFY(QTest::qWaitForWindowExposed(m_ui->window()));
    auto *board = screen->boardView()->findChild<QScrollArea *>("kanbanColumnsScroll");
    // The starting point matters: only a board that begins at its left end shows that the
    // scrolling was caused by the held card.
    QCOMPARE(board->horizontalScrollBar()->value(), 0);
    QWidget *face = find(screen, "kanbanCardFace:A");
    // Ten pixels inside the right edge of the visible part, at half its height.
    const QPoint edge(board->viewport()->width() - 10, board->viewport()->height() / 2);

    // Held near the right edge, the board scrolls until its end shows; a drop on the last
    // column, now in view, puts the card there.
    QTest::mousePress(face, Qt::LeftButton, {}, QPoint(20, 12));
    QTest::mouseMove(face, QPoint(40, 30));
    // The move before this one starts the drag; this one carries the card to the edge and leaves
    // it there.
    QTest::mouseMove(face, over(face, board->viewport(), edge));
    // No further move is sent while waiting, so the board has to go on scrolling by itself as long
    // as the card is held.
    QVERIFY(waitUntil([&] {
        return board->horizontalScrollBar()->value() == board->horizontalScrollBar()->maximum();
    }));
    // Looked up for its position only now, because scrolling has moved the column into view.
    QWidget *last = find(screen, "kanbanColumn:c7");
    QTest::mouseMove(face, over(face, last));
    QTest::mouseRelease(face, Qt::LeftButton, {}, over(face, last));
    // Eight columns give seven separators, and A stands after the last of them.
    QCOMPARE(layoutOf(screen->board()), QStringLiteral("|||||||A"));
}

void TestKanbanScreen::savesKeepTheirOrder()
{
    const QString user = userWith({ { "A", kBoard } });
    KanbanScreen *screen = open(user, "A");
    QVERIFY(boardShown(screen, "A"));
    // Many changes at once: the server ends with the last document, and closing the screen right
    // after the last change loses nothing.
    for (int i = 0; i < 20; ++i)
        screen->moveColumn(i % 2, i % 2 ? -1 : +1);
    // Each even step moves the first column right and each odd step moves it back, so after twenty
    // steps the order is as it was. With B deleted the last document is "A,C|D".
    screen->deleteCard("c1", "B");
    // Read before the window closes, since the screen goes with it.
    const QString last = layoutOf(screen->board());
    m_ui->closeWindow();
    // The queue belongs to the application and not to the screen, so saves still waiting are sent
    // after the window is gone.
    QVERIFY(savesDone());
    // If an earlier save arrived last, B would be back or the columns would stand the other way
    // round.
    QCOMPARE(layoutOn(user, "A"), last);
}

// clang-format off
void TestKanbanScreen::keyboardCommandsKeepTheFocus_data()
{
    QTest::addColumn<QString>("start");      // the card or column whose button is pressed
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("layout");     // the board after the command
    QTest::addColumn<QString>("focusIn");    // where the focus is then
    QTest::addColumn<QString>("focusOn");    // and on which control ("" any)
    QTest::newRow("delete a card: the next card")
        << "kanbanCardFace:B" << "deleteCardButton" << "A,C|D" << "kanbanCardFace:C" << "deleteCardButton";
    QTest::newRow("delete the last card: the one before")
        << "kanbanCardFace:C" << "deleteCardButton" << "A,B|D" << "kanbanCardFace:B" << "deleteCardButton";
    // No card is left to take the focus, so the column gets it, on whichever of its controls.
    QTest::newRow("delete a column's only card: the column")
        << "kanbanCardFace:D" << "deleteCardButton" << "A,B,C|" << "kanbanColumn:c2" << "";
    // c1 is now the last column and has no button to the right any more, so the focus goes to its
    // button to the left.
    QTest::newRow("move a column: the same column")
        << "kanbanColumn:c1" << "moveColumnRight" << "D|A,B,C" << "kanbanColumn:c1" << "moveColumnLeft";
    // c2 was the last column, so nothing moves up into its place and the focus goes to the one
    // before it.
    QTest::newRow("delete a column: the one now at its place")
        << "kanbanColumn:c2" << "deleteColumnButton" << "A,B,C" << "kanbanColumn:c1" << "deleteColumnButton";
}
// clang-format on

void TestKanbanScreen::keyboardCommandsKeepTheFocus()
{
    QFETCH(QString, start);
    QFETCH(QString, button);
    QFETCH(QString, layout);
    QFETCH(QString, focusIn);
    QFETCH(QString, focusOn);
    const QString user = userWith({ { "A", kBoard } });
    KanbanScreen *screen = open(user, "A");
    QVERIFY(boardShown(screen, "A"));
    m_ui->window()->activateWindow();
    // Keyboard focus is given only in an active window, so the test waits for that before it sets
    // any.
    QVERIFY(QTest::qWaitForWindowActive(m_ui->window()));

    auto *pressed = find(screen, start)->findChild<QToolButton *>(button);
    QVERIFY(pressed);
    pressed->setFocus(Qt::TabFocusReason);
    // Makes sure the button really has the focus first; otherwise the check after the command
    // could pass or fail for another reason.
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(pressed));
    QTest::keyClick(pressed, Qt::Key_Space);
    QCOMPARE(layoutOf(screen->board()), layout);

    // Asked for anew instead of using `pressed`, because the command may have removed the button
    // along with its card or column.
    QWidget *focused = QApplication::focusWidget();
    QVERIFY(focused);
    QWidget *container = find(screen, focusIn);
    QVERIFY(container);
    // Checks the place before the control, and names the widget that has the focus when it is the
    // wrong one.
    QVERIFY2(container->isAncestorOf(focused), qPrintable(focused->objectName()));
    if (!focusOn.isEmpty())
        QCOMPARE(focused->objectName(), focusOn);
    QVERIFY(savesDone());
}

// clang-format off
void TestKanbanScreen::userTextIsShownAsItStands_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("a tag") << "Fix the <div> layout";
    QTest::newRow("bold markup") << "<b>fet</b>";
    QTest::newRow("an ampersand") << "Q&A";
    // The five characters of the entity have to stay visible; decoding them would show "a & b",
    // which is not what the user typed.
    QTest::newRow("an entity") << "a &amp; b";
}
// clang-format on

// Titles and descriptions are the users' text: shown as typed, never as markup, and a column's
// title in the move menu shows its "&" rather than underlining the next letter.
void TestKanbanScreen::userTextIsShownAsItStands()
{
    QFETCH(QString, text);
    // Built as JSON objects and not as raw text, so the markup characters need no escaping by
    // hand. The line break checks that a description keeps its lines.
    QJsonObject card { { "id", "A" }, { "title", text }, { "description", text + "\nrad 2" } };
    QJsonObject first { { "id", "c1" }, { "title", text }, { "cards", QJsonArray { card } } };
    QJsonObject second { { "id", "c2" }, { "title", "Två" }, { "cards", QJsonArray {} } };
    const QByteArray board = QJsonDocument(QJsonObject { { "columns", QJsonArray { first, second } } })
                                 .toJson(QJsonDocument::Compact);
    const QString user = userWith({ { "A", board } });
    KanbanScreen *screen = open(user, "A");
    QVERIFY(boardShown(screen, "A"));

    QWidget *face = find(screen, "kanbanCardFace:A");
    auto *title = face->findChild<QLabel *>("cardTitle");
    // A QLabel guesses the format by default and would draw "<b>fet</b>" as bold text, so the
    // format has to be set, not only the text.
    QCOMPARE(title->textFormat(), Qt::PlainText);
    QCOMPARE(title->text(), text);
    auto *description = face->findChild<QLabel *>("cardDescription");
    QCOMPARE(description->textFormat(), Qt::PlainText);
    QCOMPARE(description->text(), text + "\nrad 2");
    auto *columnTitle = find(screen, "kanbanColumn:c1")->findChild<QLabel *>("columnTitle");
    QCOMPARE(columnTitle->textFormat(), Qt::PlainText);
    QCOMPARE(columnTitle->accessibleName(), text);

    // The card of the other column offers this one in its move menu.
    screen->moveCard("A", "c1", "c2");
    // The card now belongs to another column, so its face is looked up again once the board has
    // been updated.
    QTRY_VERIFY(find(screen, "kanbanCardFace:A"));
    auto *menuButton = find(screen, "kanbanCardFace:A")->findChild<QToolButton *>("moveCardButton");
    const QList<QAction *> entries = menuButton->menu()->actions();
    QCOMPARE(entries.size(), 1);
    // A menu takes a single "&" as the mark of a shortcut, so the title's own is doubled: "Q&A"
    // becomes "Q&&A" and is drawn as "Q&A". The copy is needed because replace changes the string
    // it is called on.
    QCOMPARE(entries[0]->text(), "Flytta till: " + QString(text).replace("&", "&&"));
    QVERIFY(savesDone());
}

// ---- Narrow layout ---------------------------------------------------------------------------

void TestKanbanScreen::narrowLayoutUsesTheDrawer()
{
    const QString user = userWith({ { "A", kBoard }, { "B", "" } });
    KanbanScreen *screen = open(user, "A");
    m_ui->window()->resize(650, 700);
    // The layout changes some time after the resize, so the test waits until the screen itself
    // reports it.
    QVERIFY(waitUntil([&] { return screen->isNarrow(); }));
    QVERIFY(boardShown(screen, "A"));
    QCOMPARE(screen->titleLabel()->text(), QStringLiteral("A"));
    QVERIFY(screen->renameButton());
    QCOMPARE(screen->newColumnButton()->toolTip(), QStringLiteral("Ny kolumn"));
    QVERIFY(!screen->deleteButton()->isVisible()); // no delete in the narrow layout
    QVERIFY(!screen->sidebar()->isVisible());
    QCOMPARE(screen->boardView()->measures().columnWidth, 280);

    // A board chosen in the drawer opens and the drawer closes.
    screen->findChild<QToolButton *>("drawerButton")->click();
    // The drawer counts as open at once, but it slides in, so its final position is waited for
    // separately.
    QVERIFY(screen->isDrawerOpen());
    QVERIFY(
        waitUntil([&] { return screen->sidebar()->isVisible() && screen->drawer()->x() == 0; }));
    sidebarRow(screen, "B")->click();
    // Closed in the same step as the choice, before board B has loaded; the drawer disappears from
    // view only later.
    QVERIFY(!screen->isDrawerOpen());
    QVERIFY(boardShown(screen, "B"));
    QVERIFY(waitUntil([&] { return !screen->drawer()->isVisible(); }));

    // The new-board row closes the drawer before its dialog opens.
    screen->findChild<QToolButton *>("drawerButton")->click();
    sidebarRow(screen, "Ny Kanban-tavla...")->click();
    QVERIFY(!screen->isDrawerOpen());
    auto *dialog = testsupport::shownDialog<NameDialog>();
    QVERIFY(dialog);
    // Escape leaves the dialog without a name, so no board is added for the steps that follow.
    QTest::keyClick(dialog->field(), Qt::Key_Escape);
    QTRY_VERIFY(!dialog->isVisible());

    // A card drag starts on a long press, not on a quick move.
    startDetached(screen->selectBoard("A"), "test");
    QVERIFY(boardShown(screen, "A"));
    QWidget *face = find(screen, "kanbanCardFace:A");
    QTest::mousePress(face, Qt::LeftButton, {}, QPoint(20, 12));
    QTest::mouseMove(face, QPoint(60, 40));
    // In the narrow layout the same kind of move that starts a drag on a wide board must not do
    // so.
    QVERIFY(!screen->boardView()->currentDrag());
    // Ends the first attempt, so the press below starts a new wait for the long press.
    QTest::mouseRelease(face, Qt::LeftButton, {}, QPoint(60, 40));
    QTest::mousePress(face, Qt::LeftButton, {}, QPoint(20, 12));
    // No move is sent here: holding the button is enough, and it has to take effect within two
    // seconds.
    QVERIFY(waitUntil([&] { return screen->boardView()->currentDrag().has_value(); }, 2000));
    QWidget *zone = find(screen, "kanbanEndZone:c1");
    QTest::mouseMove(face, over(face, zone));
    QTest::mouseRelease(face, Qt::LeftButton, {}, over(face, zone));
    // Only the second attempt counted: A has left its place and stands at the end of c1.
    QCOMPARE(layoutOf(screen->board()), QStringLiteral("B,C,A|D"));

    // Wide again: the sidebar is back beside the board.
    m_ui->window()->resize(1200, 800);
    QVERIFY(waitUntil([&] { return !screen->isNarrow(); }));
    // The sidebar was last hidden away in the drawer, so this shows that it has been moved back
    // and not just left open.
    QVERIFY(waitUntil([&] { return screen->sidebar()->isVisible(); }));
    QCOMPARE(screen->sidebar()->width(), 260);
    QVERIFY(screen->deleteButton()->isVisible());
}

void TestKanbanScreen::restartLandsOnTheSameBoard()
{
    // A comes first in the list and is opened at the start. B has to be chosen by hand, so landing
    // on B later can only come from the store.
    const QString user = userWith({ { "A", "" }, { "B", kBoard } });
    KanbanScreen *screen = open(user);
    // Writes the session to the store, which the restart below needs in order to get past the
    // sign-in.
    AWAIT_DONE(AppState::save());
    QVERIFY(boardShown(screen, "A"));
    sidebarRow(screen, "B")->click();
    QVERIFY(boardShown(screen, "B"));
    screen->moveCard("A", "c1", "c2");
    // The move has to be on the server before the restart, because the new screen loads the board
    // from there.
    QVERIFY(savesDone());

    // A new start with the same store: the start-up screen opens the kanban screen on B.
    m_ui->closeWindow();
    // Forgets the state held in memory, so what the start-up screen finds has to come from the
    // store.
    testsupport::resetSession();
    m_ui->keepStore();
    m_ui->show(new Splash);
    KanbanScreen *restored = nullptr;
    QVERIFY(waitUntil(
        [&] {
            // Gives null for as long as another page is on top, so the wait goes on until the
            // kanban screen has taken over.
            restored = qobject_cast<KanbanScreen *>(CorvaneApp::navigator().top());
            return restored != nullptr;
        },
        10000));
    QVERIFY(boardShown(restored, "B"));
    // A was added after D in c2, and the reloaded board still has it there.
    QCOMPARE(layoutOf(restored->board()), QStringLiteral("B,C|D,A"));
    // The start-up screen was replaced and does not lie beneath, so there is no way back to it.
    QCOMPARE(CorvaneApp::navigator().depth(), 1);
}

#endif // Q_MOC_RUN

// Creates the application object and runs the slots; unlike the history test, this one needs
// nothing set before that.
QTEST_MAIN(TestKanbanScreen)
#include "tst_kanban_screen.moc"
