// The browser screen in the real window against the reference server (and a scripted server for
// failing listings): navigation by row, path bar and up row, search and sort by header clicks,
// groups, read-only differences, the desktop drop overlay and failing loads.

#include "app/routes.h"
#include "session/app_state.h"
#include "app/corvane_app.h"
#include "app/message_bar.h"
#include "session/secure_store.h"
#include "await_task.h"
#include "screen_harness.h"
#include "ref_server.h"
#include "screens/browser_screen.h"
#include <QScrollBar>
#include "widgets/file_dialogs.h"
#include "scripted_server.h"
#include "utils/translations.h"
#include "widgets/desktop_file_row.h"
#include "widgets/sidebar.h"

#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <memory>

using testsupport::ScreenHarness;
using testsupport::waitUntil;

namespace {

// The entries left after search and sort, in display order and without the up row. Unlike
// tableRows(), this asks the screen and not the table's model.
QStringList shownNames(BrowserScreen *screen)
{
    QStringList names;
    for (const FileEntry &entry : screen->filtered())
        names.append(entry.name);
    return names;
}

// The table as the user sees it, the up row as "..".
QStringList tableRows(BrowserScreen *screen)
{
    QStringList rows;
    const auto *model = screen->table()->fileModel();
    for (int row = 0; row < model->rowCount(); ++row)
        rows.append(model->data(model->index(row)).toString());
    return rows;
}

QStringList pathBar(BrowserScreen *screen)
{
    QStringList items;
    for (QWidget *child : screen->pathBar()->findChildren<QWidget *>()) {
        // findChildren() also returns hidden items and those marked as deleting, which are no
        // longer part of the bar the user sees.
        if (child->isHidden() || !child->parentWidget() || child->property("deleting").toBool())
            continue;
        // Buttons get a ">" so that a comparison also tells which parts can be clicked. In
        // Users/bob/Docs the result is "Rot>", "/", "Docs": the folder shown now is a label, and a
        // label without text is the separator.
        if (auto *button = qobject_cast<QPushButton *>(child))
            items.append(button->text() + QLatin1Char('>'));
        else if (auto *label = qobject_cast<QLabel *>(child))
            items.append(label->text().isEmpty() ? QStringLiteral("/") : label->text());
    }
    return items;
}

// Finds a clickable part of the path bar by its text, or null when there is none. The folder shown
// now is usually a label and is not found, so callers ask only for parts that pathBar() lists with
// a ">".
QPushButton *crumb(BrowserScreen *screen, const QString &label)
{
    for (auto *button : screen->pathBar()->findChildren<QPushButton *>()) {
        if (button->text() == label && button->isVisible())
            return button;
    }
    return nullptr;
}

void clickRow(BrowserScreen *screen, int row)
{
    FileTableView *table = screen->table();
    // rowRect() is in the viewport's coordinates, so the click has to go to the viewport and not
    // to the table around it.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->rowRect(row).center());
}

// The index counts the up row, so it can be passed to clickRow() and rowRect() as it is. A missing
// name gives -1, which is no valid row.
int rowNamed(BrowserScreen *screen, const QString &name)
{
    const auto *model = screen->table()->fileModel();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->data(model->index(row)).toString() == name)
            return row;
    }
    return -1;
}

// The body is a stack that shows one page at a time: the table, the empty text or the error text.
// Tests recognise the page by comparing it with the parent of a widget that lies on it.
QWidget *shownBody(BrowserScreen *screen)
{
    return screen->findChild<QStackedWidget *>(QStringLiteral("browserBody"))->currentWidget();
}

// Drag data with file URLs, as a file manager offers it. Drag and drop events only point to the
// data, so the caller has to keep the result alive for as long as it sends events. The paths need
// not exist.
std::unique_ptr<QMimeData> desktopFiles(const QStringList &paths)
{
    auto mime = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    mime->setUrls(urls);
    return mime;
}

} // namespace

// The server, its users and the folders made in initTestCase() are shared by the tests, while the
// window and the store are renewed around each one. A test that adds files should use a folder of
// its own, as "Many" does, because others compare whole listings.
class TestBrowserScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void navigatesByRowPathBarAndUpRow();
    void administratorGoesUpEverywhereButTheRoot();
    void searchAndSortByHeaderClicks();
    void groupsFeedSidebarAndNames();
    void openingAFileReloadsWhenItCloses();
    void readOnlyUserSeesNoCreateAndDropsDoNothing();
    void hoverShowsRowButtons_data();
    void hoverShowsRowButtons();
    void dropOverlayNamesTheFolder_data();
    void dropOverlayNamesTheFolder();
    void failingListingShowsItsTextAndRecovers_data();
    void failingListingShowsItsTextAndRecovers();
    void answersAfterTheScreenClosedAreDropped();
    void changesLostBelowHttpShowARedBar();
    void headerColumnsStayOverTheRowsWithAScrollBar();

private:
    BrowserScreen *open(const QString &user, const QString &path);
    // Waits for the running load to end and gives false on a timeout. It relies on loading() being
    // true as soon as a load is asked for, otherwise it would return at once with the old listing
    // still shown.
    bool loaded(BrowserScreen *screen)
    {
        return waitUntil([&] { return !screen->loading(); });
    }
    // Null when the top screen is not a browser screen, for example when a file is open.
    BrowserScreen *top() { return qobject_cast<BrowserScreen *>(CorvaneApp::navigator().top()); }

    std::unique_ptr<ScreenHarness> m_ui;
    // Borrowed from m_ui, which owns it.
    RefServer *m_server = nullptr;
    QString m_adminToken;
    // The server picks the id, so tests build the "Groups/" path and the expected texts from it.
    QString m_groupId;
};

void TestBrowserScreen::initTestCase()
{
    // The tests compare Swedish texts, so the language is set before the harness and its widgets
    // are made.
    AppState::setLanguage(QStringLiteral("sv"));
    m_ui = std::make_unique<ScreenHarness>();
    m_server = &m_ui->server();
    QVERIFY2(m_ui->isRunning(), qPrintable(m_server->errorString()));
    m_adminToken = m_ui->adminToken();
    QVERIFY(m_ui->addBobAndRita());

    const CorvaneApi bob(m_server->baseUrlText(), "Bearer " + m_server->login("bob", "bob-pw"));
    AWAIT_DONE(bob.createDir("Users/bob", "Docs"));
    AWAIT_DONE(bob.createDir("Users/bob/Docs", "2024"));
    AWAIT_DONE(bob.createFile("Users/bob", "my_document.md"));
    AWAIT_DONE(bob.createFile("Users/bob", "notes.md"));
    AWAIT_DONE(bob.createDir("Users/bob", "sort"));
    AWAIT_DONE(bob.createDir("Users/bob/sort", "Alpha"));
    AWAIT_DONE(bob.createDir("Users/bob/sort", "beta"));
    // Files of known sizes and times for the sort columns.
    QTemporaryDir local;
    // Each sort column gives these files another order, so a wrong key cannot pass by chance. By
    // name they come as a, B, c; by size as B (10), a (300), c (2000); by time as a (2020), c
    // (2021), B (2022).
    const QList<std::tuple<QString, int, int>> files { { "a.txt", 300, 2020 }, { "B.md", 10, 2022 },
        { "c.txt", 2000, 2021 } };
    for (const auto &[name, size, year] : files) {
        QFile out(local.filePath(name));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(size, 'x'));
        out.flush(); // a later flush would set the time to now
        out.setFileTime(
            QDateTime(QDate(year, 6, 1), QTime(12, 0)), QFileDevice::FileModificationTime);
        out.close();
        // The time sort relies on the upload keeping the file's modification time. With the time
        // of arrival instead, the order would be a, B, c and not a, c, B.
        AWAIT_DONE(bob.uploadFile("Users/bob/sort", local.filePath(name), name));
    }
    AWAIT_DONE(bob.createGroup("Ekonomi", ""));
    const CorvaneApi admin(m_server->baseUrlText(), "Bearer " + m_adminToken);
    // Rita may only read, so the administrator makes her file.
    AWAIT_DONE(admin.createFile("Users/rita", "readme.md"));
    AWAIT_OK(groups, bob.getGroups());
    // With exactly one group, the first element has to be the one just created.
    QCOMPARE(groups.size(), 1);
    m_groupId = groups[0].toObject().value("id").toString();
}

void TestBrowserScreen::init()
{
    // A new store in memory keeps settings and sign-in of one test from reaching the next.
    AppState::setStore(std::make_unique<MemoryStore>());
}

void TestBrowserScreen::cleanup()
{
    // Done here and not at the end of the tests, because a failed check returns early from the
    // test function.
    m_ui->closeWindow();
}

BrowserScreen *TestBrowserScreen::open(const QString &user, const QString &path)
{
    // Signing in comes first, since the screen loads its folder with the session that is current
    // at that time.
    m_ui->signIn(user);
    auto *screen = new BrowserScreen(path);
    m_ui->show(screen);
    return screen;
}

void TestBrowserScreen::navigatesByRowPathBarAndUpRow()
{
    BrowserScreen *screen = open("bob", "Users/bob");
    QVERIFY(loaded(screen));
    // Home: no up row, the path bar holds only the root item (leading home).
    QCOMPARE(tableRows(screen), (QStringList { "Docs", "sort", "my_document.md", "notes.md" }));
    QCOMPARE(pathBar(screen), QStringList { "Rot>" });
    // "Rot" leads to the user's home and not to the server's root, which for bob is Users/bob. For
    // the administrator the same item leads to the empty path.
    QCOMPARE(crumb(screen, "Rot")->property("path").toString(), QStringLiteral("Users/bob"));

    // A folder row opens in place; the search is emptied on the way.
    screen->searchField()->setText("o");
    // All four names contain an "o", so the filter hides nothing. The text is there to give the
    // navigation a search to empty.
    QCOMPARE(tableRows(screen), (QStringList { "Docs", "sort", "my_document.md", "notes.md" }));
    clickRow(screen, rowNamed(screen, "Docs"));
    QCOMPARE(screen->currentPath(), QStringLiteral("Users/bob/Docs"));
    QVERIFY(screen->searchField()->text().isEmpty());
    QVERIFY(loaded(screen));
    // The same screen object is still on top, so the folder was opened in place and not pushed as
    // a new screen.
    QCOMPARE(top(), screen);
    QCOMPARE(tableRows(screen), (QStringList { "..", "2024" }));
    QCOMPARE(pathBar(screen), (QStringList { "Rot>", "/", "Docs" }));

    clickRow(screen, rowNamed(screen, "2024"));
    QVERIFY(loaded(screen));
    QCOMPARE(pathBar(screen), (QStringList { "Rot>", "/", "Docs>", "/", "2024" }));
    // A folder without entries switches the body to the page with the empty text.
    QCOMPARE(shownBody(screen), screen->findChild<QLabel *>("emptyLabel")->parentWidget());
    QCOMPARE(screen->findChild<QLabel *>("emptyLabel")->text(), QStringLiteral("Tom mapp"));

    // A breadcrumb navigates the same screen; the folder shown now does not reload.
    QTest::mouseClick(crumb(screen, "Docs"), Qt::LeftButton);
    QCOMPARE(screen->currentPath(), QStringLiteral("Users/bob/Docs"));
    QVERIFY(loaded(screen));
    screen->navigateToFolder("Users/bob/Docs");
    // Checked directly after the call, without waiting: a reload would already have set loading().
    QVERIFY(!screen->loading());

    // The up row replaces the screen by one at the parent folder.
    QPointer<BrowserScreen> old(screen);
    // Row 0 is the up row whenever there is one.
    clickRow(screen, 0);
    // The pointer turns null when the old screen is destroyed, which happens later in the event
    // loop, hence the retrying check.
    QTRY_VERIFY(!old);
    // A depth of one shows that the parent's screen took the old one's place instead of being
    // stacked on it.
    QCOMPARE(CorvaneApp::navigator().depth(), 1);
    BrowserScreen *parent = top();
    QVERIFY(parent);
    QCOMPARE(parent->currentPath(), QStringLiteral("Users/bob"));
    QVERIFY(loaded(parent));
    QCOMPARE(tableRows(parent).first(), QStringLiteral("Docs"));

    // The root item of the path bar leads home from anywhere below it.
    parent->navigateToFolder("Users/bob/Docs/2024");
    QVERIFY(loaded(parent));
    QTest::mouseClick(crumb(parent, "Rot"), Qt::LeftButton);
    QCOMPARE(parent->currentPath(), QStringLiteral("Users/bob"));
}

void TestBrowserScreen::administratorGoesUpEverywhereButTheRoot()
{
    BrowserScreen *screen = open(m_server->adminName(), "");
    QVERIFY(loaded(screen));
    // The administrator's home is the root itself, so there is nothing to lead back to and the bar
    // is empty.
    QCOMPARE(pathBar(screen), QStringList {});
    QVERIFY(!tableRows(screen).contains(".."));
    QVERIFY(tableRows(screen).contains("Users"));

    clickRow(screen, rowNamed(screen, "Users"));
    QVERIFY(loaded(screen));
    QCOMPARE(tableRows(screen).first(), QStringLiteral(".."));
    QCOMPARE(pathBar(screen), (QStringList { "Rot>", "/", "Users" }));
    clickRow(screen, rowNamed(screen, "bob"));
    QVERIFY(loaded(screen));
    // The administrator gets an up row in Users/bob, while bob has none in the same folder. The
    // row depends on who is signed in, not on the path alone.
    QCOMPARE(tableRows(screen).first(), QStringLiteral(".."));
    QTest::mouseClick(crumb(screen, "Rot"), Qt::LeftButton);
    QCOMPARE(screen->currentPath(), QString());
}

void TestBrowserScreen::searchAndSortByHeaderClicks()
{
    BrowserScreen *screen = open("bob", "Users/bob");
    QVERIFY(loaded(screen));
    QTest::keyClicks(screen->searchField(), "DOC");
    QCOMPARE(screen->query(), QStringLiteral("DOC"));
    // The search ignores case and matches anywhere in the name: "DOC" finds "Docs" as well as
    // "my_document.md".
    QCOMPARE(shownNames(screen), (QStringList { "Docs", "my_document.md" }));
    screen->searchField()->clear();
    QTest::keyClicks(screen->searchField(), "zzz");
    QCOMPARE(shownBody(screen), screen->findChild<QLabel *>("emptyLabel")->parentWidget());
    QCOMPARE(screen->findChild<QLabel *>("emptyLabel")->text(), QStringLiteral("Inga träffar för \"zzz\""));
    screen->searchField()->clear();
    QCOMPARE(screen->query(), QString());
    QCOMPARE(shownBody(screen), screen->table()->parentWidget());

    screen->navigateToFolder("Users/bob/sort");
    QVERIFY(loaded(screen));
    // Header cells are found by object name, which ends in the sort key: "name", "size" or
    // "mtime".
    const auto header = [&](const QString &key) {
        return screen->findChild<QWidget *>("tableHeader")->findChild<QPushButton *>("headerCell_" + key);
    };
    const auto arrowShown = [&](const QString &key) {
        return header(key)->findChild<QLabel *>("sortArrow")->isVisible();
    };
    // Folders come before files, and case is ignored in both parts. In plain character order
    // "B.md" would come before "a.txt".
    QCOMPARE(shownNames(screen), (QStringList { "Alpha", "beta", "a.txt", "B.md", "c.txt" }));
    QVERIFY(arrowShown("name"));
    QVERIFY(!arrowShown("size"));

    QTest::mouseClick(header("name"), Qt::LeftButton); // active: flips to descending
    QCOMPARE(screen->sortAscending(), false);
    // Descending order turns folders and files round separately, so the folders stay on top.
    QCOMPARE(shownNames(screen), (QStringList { "beta", "Alpha", "c.txt", "B.md", "a.txt" }));

    QTest::mouseClick(header("size"), Qt::LeftButton); // another column: ascending
    QCOMPARE(screen->sortKey(), QStringLiteral("size"));
    QVERIFY(screen->sortAscending());
    QVERIFY(arrowShown("size"));
    QVERIFY(!arrowShown("name"));
    QCOMPARE(shownNames(screen), (QStringList { "Alpha", "beta", "B.md", "a.txt", "c.txt" }));
    QTest::mouseClick(header("size"), Qt::LeftButton);
    // The first two names are the folders, skipped here because only the files have known sizes.
    QCOMPARE(shownNames(screen).mid(2), (QStringList { "c.txt", "a.txt", "B.md" }));

    QTest::mouseClick(header("mtime"), Qt::LeftButton);
    QCOMPARE(shownNames(screen).mid(2), (QStringList { "a.txt", "c.txt", "B.md" }));
    // The table shows the same order, under the up row.
    QCOMPARE(tableRows(screen).mid(3), (QStringList { "a.txt", "c.txt", "B.md" }));

    // Sorting survives navigation; the search does not.
    QTest::keyClicks(screen->searchField(), "a");
    // The search field holds an "a" at this point, so the empty query below proves that the
    // navigation cleared it.
    screen->navigateToFolder("Users/bob");
    QVERIFY(loaded(screen));
    QCOMPARE(screen->sortKey(), QStringLiteral("mtime"));
    QCOMPARE(screen->query(), QString());
}

void TestBrowserScreen::groupsFeedSidebarAndNames()
{
    BrowserScreen *screen = open("bob", "Groups/" + m_groupId);
    QVERIFY(loaded(screen));
    QCOMPARE(screen->groups().size(), 1);
    // The names are static, so code without a screen at hand can turn a group's id into its name.
    QCOMPARE(BrowserScreen::groupNames().value(m_groupId), QStringLiteral("Ekonomi"));
    // The bar shows the group's name, although the path holds only its id.
    QCOMPARE(pathBar(screen), QStringList { "Grupp: Ekonomi>" });
    QVERIFY(!tableRows(screen).contains("..")); // a group's root folder: no way up
    QVERIFY(screen->sidebar()->findChild<QToolButton *>("manageMembers:" + m_groupId));
    // The window is closed before another user signs in, so that bob's screen does not live on
    // into the administrator's session.
    m_ui->closeWindow();

    // The administrator's listing of the Groups folder shows the name with the id.
    screen = open(m_server->adminName(), "Groups");
    QVERIFY(loaded(screen));
    QVERIFY2(tableRows(screen).contains("Ekonomi (" + m_groupId + ")"),
        qPrintable(tableRows(screen).join(", ")));
}

void TestBrowserScreen::openingAFileReloadsWhenItCloses()
{
    BrowserScreen *screen = open("bob", "Users/bob");
    QVERIFY(loaded(screen));
    // Created after the first load has ended, so the wait below can only be met by the reload.
    QSignalSpy reloads(screen, &BrowserScreen::loadFinished);
    // The browser's road only: a plain page stands in for the viewer, which has tests of its own.
    QString opened;
    Routes::registerScreen(Screen::FileView, [&opened](const Route &route) {
        opened = route.entry.rel;
        return new QLabel(route.entry.name);
    });
    clickRow(screen, rowNamed(screen, "notes.md"));
    QVERIFY(waitUntil([&] { return CorvaneApp::navigator().depth() == 2; }));
    registerScreens();
    QCOMPARE(opened, QStringLiteral("Users/bob/notes.md"));
    QVERIFY(CorvaneApp::navigator().top() != screen);
    QCOMPARE(screen->currentPath(), QStringLiteral("Users/bob")); // a file is not a folder
    CorvaneApp::navigator().back();
    // The reload finishes in the event loop after back() has returned, and wait() runs that loop
    // until the signal comes.
    QVERIFY(reloads.wait());
    QCOMPARE(CorvaneApp::navigator().top(), screen);
}

void TestBrowserScreen::readOnlyUserSeesNoCreateAndDropsDoNothing()
{
    BrowserScreen *screen = open("rita", "Users/rita");
    QVERIFY(loaded(screen));
    QVERIFY(screen->refreshButton()->isVisible());
    // For a read-only user the buttons are not merely hidden: the accessors give null, and the
    // search by object name further down finds nothing either.
    QVERIFY(!screen->newFileButton());
    QVERIFY(!screen->newFolderButton());
    QVERIFY(!screen->uploadButton());
    QVERIFY(!screen->findChild<QToolButton *>("newFileButton"));

    QTemporaryDir local;
    QFile out(local.filePath("dropped.txt"));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write("x");
    out.close();
    const auto mime = desktopFiles({ local.filePath("dropped.txt") });

    QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, mime.get(), Qt::LeftButton, {});
    // The events are sent straight to the screen, since a real drag from another program cannot be
    // started from here.
    QApplication::sendEvent(screen, &enter);
    QVERIFY(!enter.isAccepted());
    QVERIFY(!screen->isDragOver());
    QVERIFY(!screen->findChild<QWidget *>("dropOverlay")->isVisible());
    QDropEvent drop(QPointF(400, 300), Qt::CopyAction, mime.get(), Qt::LeftButton, {});
    QApplication::sendEvent(screen, &drop);
    QVERIFY(!drop.isAccepted());
    // Even handed the paths, the read-only upload sends nothing.
    AWAIT_DONE(screen->uploadDroppedFiles({ local.filePath("dropped.txt") }));
    // Asks the server and not the screen, so a file that arrived without being shown would be
    // noticed too.
    AWAIT_OK(listing, AppState::api->browse("Users/rita"));
    QCOMPARE(listing.size(), 1);
    QCOMPARE(listing.first().name, QStringLiteral("readme.md"));
    QVERIFY(m_ui->messages.isEmpty());
}

// clang-format off
void TestBrowserScreen::hoverShowsRowButtons_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    // Rita's home has no up row, so the last part of the test runs only for the second case.
    QTest::newRow("read-only user too") << "rita" << "Users/rita" << "readme.md";
    QTest::newRow("below home, with up row") << "bob" << "Users/bob/Docs" << "2024";
}
// clang-format on

void TestBrowserScreen::hoverShowsRowButtons()
{
    QFETCH(QString, user);
    QFETCH(QString, path);
    QFETCH(QString, name);
    BrowserScreen *screen = open(user, path);
    QVERIFY(loaded(screen));
    FileTableView *table = screen->table();
    const int row = rowNamed(screen, name);
    // rowNamed() gives -1 for a missing name, and the steps below need a real row.
    QVERIFY(row >= 0);
    QVERIFY(!table->renameButton()->isVisible());
    // From elsewhere first: a pointer that does not move reports nothing.
    QTest::mouseMove(table->viewport(), QPoint(1, table->viewport()->height() - 2));
    QTest::mouseMove(table->viewport(), table->rowRect(row).center());
    QVERIFY(waitUntil([&] { return table->hoveredRow() == row; }, 2000));
    QVERIFY(table->renameButton()->isVisible());
    QVERIFY(table->deleteButton()->isVisible());
    QCOMPARE(table->renameButton()->toolTip(), QStringLiteral("Byt namn"));
    QCOMPARE(table->deleteButton()->accessibleName(), QStringLiteral("Ta bort"));
    // The buttons have to lie wholly inside the hovered row, or they would appear to belong to its
    // neighbour.
    QVERIFY(table->rowRect(row).contains(table->deleteButton()->geometry()));
    QVERIFY(table->rowRect(row).contains(table->renameButton()->geometry()));
    // Leaving the row hides them; the up row never has them.
    QTest::mouseMove(table->viewport(), QPoint(1, table->viewport()->height() - 2));
    QVERIFY(waitUntil([&] { return table->hoveredRow() != row; }, 2000));
    QVERIFY(!table->renameButton()->isVisible());
    // The buttons are hidden again before the pointer goes to the up row, so showing them there
    // would be noticed.
    if (table->fileModel()->hasUpRow()) {
        QTest::mouseMove(table->viewport(), table->rowRect(0).center());
        QVERIFY(waitUntil([&] { return table->hoveredRow() == 0; }, 2000));
        QVERIFY(!table->renameButton()->isVisible());
    }
}

// clang-format off
void TestBrowserScreen::dropOverlayNamesTheFolder_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("overTable");
    QTest::addColumn<QString>("text");
    QTest::newRow("sub folder, over the toolbar")
        << "bob" << "Users/bob/Docs" << false << "Filerna sparas i Users/bob/Docs";
    QTest::newRow("over the table") << "bob" << "Users/bob" << true << "Filerna sparas i Users/bob";
    // The root's path is empty, so the overlay names it with a word instead of a path.
    QTest::newRow("root") << "admin" << "" << false << "Filerna sparas i rotmappen";
}
// clang-format on

void TestBrowserScreen::dropOverlayNamesTheFolder()
{
    QFETCH(QString, user);
    QFETCH(QString, path);
    QFETCH(bool, overTable);
    QFETCH(QString, text);
    BrowserScreen *screen = open(user, path);
    QVERIFY(loaded(screen));
    // Over the table the viewport receives the drag and not the screen around it, so both ways
    // have to lead to the overlay.
    QWidget *target = overTable ? screen->table()->viewport() : static_cast<QWidget *>(screen);
    const auto mime = desktopFiles({ "/tmp/somewhere.txt" });
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, mime.get(), Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QVERIFY(screen->isDragOver());
    QVERIFY(screen->findChild<QWidget *>("dropOverlay")->isVisible());
    // The overlay's geometry is given in its parent's coordinates, so equality with the screen's
    // own rectangle means that it covers the whole screen.
    QCOMPARE(screen->findChild<QWidget *>("dropOverlay")->geometry(), screen->rect());
    QCOMPARE(screen->findChild<QLabel *>("dropOverlayText")->text(), text);
    QDragLeaveEvent leave;
    QApplication::sendEvent(target, &leave);
    QVERIFY(!screen->isDragOver());
    QVERIFY(!screen->findChild<QWidget *>("dropOverlay")->isVisible());
}

// clang-format off
void TestBrowserScreen::failingListingShowsItsTextAndRecovers_data()
{
    // "groups" is the body of the first answer, "status" and "body" make up the second. With
    // "refused" no answer is queued and the address is a closed port. An empty "text" means that
    // the load should succeed.
    QTest::addColumn<QByteArray>("groups");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("text");
    const QByteArray none;
    QTest::newRow("500 with JSON error") << QByteArray("[]") << 500
                                         << QByteArray(R"({"error":"Disken är full"})") << false
                                         << "Disken är full";
    QTest::newRow("404") << QByteArray("[]") << 404 << QByteArray("{}") << false
                         << "Mapp hittades inte";
    // A status of 200 is not enough: a name that is a number makes the whole listing fail with the
    // general text.
    QTest::newRow("malformed listing") << QByteArray("[]") << 200
                                       << QByteArray(R"({"entries": [{"name": 1}]})") << false
                                       << "Kunde inte ladda mappen";
    QTest::newRow("connection refused") << none << 0 << none << true << "Kunde inte ladda mappen";
    // The groups answer cannot be parsed, yet the entries of the second answer are shown and no
    // error is set.
    QTest::newRow("failing groups do not block the listing")
        << QByteArray("not json") << 200
        << QByteArray(R"({"entries": [{"name": "x.md", "is_dir": false, "size": 1,)"
                      R"( "mtime": 1, "rel": "Users/bob/x.md"}]})")
        << false << QString();
}
// clang-format on

void TestBrowserScreen::failingListingShowsItsTextAndRecovers()
{
    QFETCH(QByteArray, groups);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, refused);
    QFETCH(QString, text);

    ScriptedServer scripted;
    if (!refused) {
        // Answers are handed out in the order they are queued. The screen asks for the groups
        // first and for the listing after that, so swapping these two lines would give each
        // request the other's answer.
        scripted.enqueue(ScriptedServer::Response::json(200, groups));
        scripted.enqueue(ScriptedServer::Response::json(status, body));
    }
    const QString url = refused
        ? QStringLiteral("http://127.0.0.1:%1").arg(ScriptedServer::closedPort())
        : scripted.baseUrl();
    // Sets the session directly with a made-up token. A request to sign in would use up the first
    // queued answer.
    AppState::login("t", url, "bob", "read-write");
    auto *screen = new BrowserScreen("Users/bob");
    m_ui->show(screen);
    QVERIFY(loaded(screen));

    if (text.isEmpty()) {
        QVERIFY(!screen->error());
        QCOMPARE(tableRows(screen), QStringList { "x.md" });
        // A load that succeeded has no error page and nothing to recover from.
        return;
    }
    QCOMPARE(screen->error(), std::optional<QString>(text));
    QCOMPARE(shownBody(screen), screen->errorLabel()->parentWidget());
    QCOMPARE(screen->errorLabel()->text(), text);
    QCOMPARE(screen->tryAgainButton()->text(), QStringLiteral("Försök igen"));
    // The toolbar and the path bar stay usable.
    QVERIFY(screen->searchField()->isEnabled());
    QCOMPARE(pathBar(screen), QStringList { "Rot>" });

    // The server answers again: "Försök igen" shows the table.
    AppState::login("t", scripted.baseUrl(), "bob", "read-write");
    // The first load has used up its two answers, or in the refused case none were queued, so
    // these are the next ones. Trying again asks for the groups anew, which is why two are needed.
    scripted.enqueue(ScriptedServer::Response::json(200, "[]"));
    scripted.enqueue(ScriptedServer::Response::json(200,
        R"({"entries": [{"name": "ok.md", "is_dir": false, "size": 3, "mtime": 1,)"
        R"( "rel": "Users/bob/ok.md"}]})"));
    QTest::mouseClick(screen->tryAgainButton(), Qt::LeftButton);
    // Checked before the event loop runs: the click itself has to start the load.
    QVERIFY(screen->loading());
    QVERIFY(loaded(screen));
    QVERIFY(!screen->error());
    QCOMPARE(tableRows(screen), QStringList { "ok.md" });
    QCOMPARE(shownBody(screen), screen->table()->parentWidget());
}

void TestBrowserScreen::answersAfterTheScreenClosedAreDropped()
{
    ScriptedServer scripted;
    // Holding back the groups answer keeps the load at its first step, so the screen can be closed
    // in the middle of it. The listing's answer is queued too, but should stay unused.
    scripted.enqueue(ScriptedServer::Response::heldBack(ScriptedServer::Response::json(200, "[]")));
    scripted.enqueue(ScriptedServer::Response::json(200, R"({"entries": []})"));
    AppState::login("t", scripted.baseUrl(), "bob", "read-write");
    // A plain page below the browser screen gives back() something to return to.
    m_ui->show(new QLabel("first"));
    QPointer<BrowserScreen> screen = new BrowserScreen("Users/bob");
    CorvaneApp::navigator().push(screen);
    QVERIFY(screen->loading());
    // Waits until the request has reached the server. Closing earlier would test a request that
    // was never sent.
    QTRY_COMPARE(scripted.heldCount(), 1);
    CorvaneApp::navigator().back(); // closed before any answer
    // The groups answer arrives while the closed screen still waits for its deletion.
    scripted.releaseHeld();
    // The round trips let the late answer be delivered, and give a wrongly sent listing request
    // time to arrive before the requests are counted.
    QVERIFY(scripted.roundTrip());
    QVERIFY(scripted.roundTrip());
    QTRY_VERIFY(!screen);
    QVERIFY(scripted.roundTrip());
    QCOMPARE(scripted.requests().size(), 1); // the listing was never asked for
    QCOMPARE(CorvaneApp::navigator().depth(), 1);
}

// A change or an upload that never reaches the server says so in a red bar, and an upload run
// goes on with its next file.
void TestBrowserScreen::changesLostBelowHttpShowARedBar()
{
    BrowserScreen *screen = open("bob", "Users/bob");
    QVERIFY(loaded(screen));
    // The server goes away: every later request meets a closed port.
    const QString gone = QStringLiteral("http://127.0.0.1:%1").arg(ScriptedServer::closedPort());
    // Swaps the address under the open screen, which was loaded while the server still answered.
    // Its toolbar therefore works, and only the new requests fail.
    AppState::login("t", gone, "bob", "read-write");

    QTest::mouseClick(screen->newFolderButton(), Qt::LeftButton);
    NameDialog *dialog = nullptr;
    // Assigns and checks in one step, so the test stops here if no dialog is shown.
    QVERIFY((dialog = testsupport::shownDialog<NameDialog>()));
    QTest::keyClicks(dialog->field(), "Ny");
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    QTRY_COMPARE(m_ui->messages.size(), 1);
    QVERIFY(m_ui->messages[0].first.startsWith(QStringLiteral("Kunde inte nå servern: ")));
    // The second half of a message is true for an error, which is what makes the bar red.
    QVERIFY(m_ui->messages[0].second);

    QTemporaryDir local;
    for (const char *name : { "a.txt", "b.txt" }) {
        // The file object ends with each turn of the loop, which writes and closes the file before
        // the upload reads it.
        QFile file(local.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    AWAIT_DONE(screen->uploadDroppedFiles({ local.filePath("a.txt"), local.filePath("b.txt") }));
    // One message comes from the new folder and one from each of the two files. A run that stopped
    // at the first failure would stay at two.
    QTRY_COMPARE(m_ui->messages.size(), 3);
    // Messages from an upload begin with the file's name, so the user can tell which one failed.
    // The folder's message above has no such prefix.
    QVERIFY(m_ui->messages[1].first.startsWith(QStringLiteral("a.txt: Kunde inte nå servern: ")));
    QVERIFY(m_ui->messages[2].first.startsWith(QStringLiteral("b.txt: Kunde inte nå servern: ")));
    QVERIFY(m_ui->messages[1].second && m_ui->messages[2].second);
}

void TestBrowserScreen::headerColumnsStayOverTheRowsWithAScrollBar()
{
    AppState::login("t", QString(), "bob", "read-write");
    const CorvaneApi bob(m_server->baseUrlText(), "Bearer " + m_server->login("bob", "bob-pw"));
    AWAIT_DONE(bob.createDir("Users/bob", "Many"));
    // Forty rows are meant to be more than the window can show, which brings up the scroll bar.
    for (int i = 0; i < 40; ++i)
        AWAIT_DONE(bob.createFile("Users/bob/Many", QStringLiteral("f%1.txt").arg(i)));
    BrowserScreen *screen = open("bob", "Users/bob/Many");
    QVERIFY(loaded(screen));
    QScrollBar *bar = screen->table()->verticalScrollBar();
    // The bar appears only once the layout has been worked out, so the check is repeated until
    // then.
    QTRY_VERIFY(bar->isVisible());

    // The right edge of the size column: in the header, and where the rows draw it.
    QPushButton *sizeCell = nullptr;
    for (auto *cell : screen->findChild<QWidget *>("tableHeader")->findChildren<QPushButton *>()) {
        if (cell->property("sortKey").toString() == QLatin1String("size"))
            sizeCell = cell;
    }
    QVERIFY(sizeCell);
    using namespace FileTableLayout;
    QWidget *viewport = screen->table()->viewport();
    // Counted from the right: padding, buttons and time column lie beyond the size column. The
    // viewport's width leaves out the scroll bar, so if the bar takes 15 pixels, the header has to
    // move its columns 15 pixels to the left to match. Screen coordinates make the two comparable,
    // as they lie in different widgets.
    const int rowsSizeRight = viewport->mapToGlobal(
        QPoint(viewport->width() - kSidePadding - kActionWidth - kTimeWidth, 0)).x();
    // Repeated until it holds, because the header may follow the scroll bar only after another
    // pass of the event loop.
    QTRY_COMPARE(sizeCell->mapToGlobal(QPoint(sizeCell->width(), 0)).x(), rowsSizeRight);
}

QTEST_MAIN(TestBrowserScreen)
#include "tst_browser_screen.moc"
