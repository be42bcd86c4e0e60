// The sidebar's folder tree against the reference server: lazy loading one level per expansion,
// opening on the way to the current folder, marking it, and retrying failed loads.

#include "app/corvane_app.h"
#include "app/routes.h"
#include "session/app_state.h"
#include "session/secure_store.h"
#include "await_task.h"
#include "ref_server.h"
#include "screen_harness.h"
#include "widgets/collapsible_sidebar_section.h"
#include "widgets/folder_tree_node_widget.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

using testsupport::awaitTask;
using testsupport::waitUntil;

namespace {

// Keeps the order of the entries, so comparing the result checks the order of a listing as well as
// its contents.
QStringList names(const QList<FileEntry> &entries)
{
    QStringList result;
    for (const FileEntry &entry : entries)
        result.append(entry.name);
    return result;
}

} // namespace

// One server and one folder tree on it serve the whole run, while window and page are new for each
// test. Qt Test runs the slots in the order they are declared, so folders a test creates are still
// there for the tests after it.
class TestFolderTree : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Has to stay ahead of collapsingKeepsChildrenAndFailedLoadsRetry(), which leaves a folder
    // Later in Users/bob. The exact list Docs, Music expected here would then no longer match.
    void opensOnTheWayToTheCurrentFolder();
    void rootNodeOpensOnlyByItsArrow();
    void collapsingKeepsChildrenAndFailedLoadsRetry();
    void newCurrentPathOpensButNeverCollapses();
    void markerPathMarksAndOpensNothing();
    void lineClickRunsOnTapArrowDoesNot();
    void nodeRemovedWhileLoadingDropsTheAnswer();

private:
    // A shown node on the window's page.
    FolderTreeNodeWidget *showNode(const QString &name, const QString &path,
        const QString &currentPath, QStringList *taps = nullptr);
    int browseRequests(const QString &path);

    std::unique_ptr<testsupport::ScreenHarness> m_ui;
    // Points into m_ui, so it is valid only as long as the harness lives.
    RefServer *m_server = nullptr;
    QWidget *m_page = nullptr; // the window's, a column of nodes
};

void TestFolderTree::initTestCase()
{
    // browseRequests() counts lines of the server's log, so logging has to be switched on before
    // the server is made.
    RefServer::Options options;
    options.logRequests = true;
    m_ui = std::make_unique<testsupport::ScreenHarness>(options);
    m_server = &m_ui->server();
    // A failed check in initTestCase() makes Qt Test skip every test, so a server that did not
    // start is reported once, here.
    QVERIFY2(m_ui->isRunning(), qPrintable(m_server->errorString()));
    QVERIFY(m_ui->addUser(QStringLiteral("bob"), QStringLiteral("read-write")));

    AppState::setStore(std::make_unique<MemoryStore>());
    const auto bob = m_ui->api(QStringLiteral("bob"));
    // Parents are created before their children. The two files are there to show that the tree
    // leaves them out, and Q1 gives 2024 a subfolder that a needless load would bring in.
    AWAIT_DONE(bob->createDir(QStringLiteral("Users/bob"), QStringLiteral("Docs")));
    AWAIT_DONE(bob->createDir(QStringLiteral("Users/bob"), QStringLiteral("Music")));
    AWAIT_DONE(bob->createFile(QStringLiteral("Users/bob"), QStringLiteral("readme.md")));
    AWAIT_DONE(bob->createDir(QStringLiteral("Users/bob/Docs"), QStringLiteral("2024")));
    AWAIT_DONE(bob->createFile(QStringLiteral("Users/bob/Docs"), QStringLiteral("notes.md")));
    AWAIT_DONE(bob->createDir(QStringLiteral("Users/bob/Docs/2024"), QStringLiteral("Q1")));
}

void TestFolderTree::init()
{
    // Signing in again for each test matters because rootNodeOpensOnlyByItsArrow() leaves the
    // administrator signed in.
    m_ui->signIn(QStringLiteral("bob"));
    m_page = new QWidget;
    // Given the page as parent, the layout installs itself on it; showNode() fetches it again with
    // m_page->layout().
    new QVBoxLayout(m_page);
    m_ui->show(m_page)->resize(300, 600);
}

void TestFolderTree::cleanup()
{
    m_ui->closeWindow();
}

FolderTreeNodeWidget *TestFolderTree::showNode(
    const QString &name, const QString &path, const QString &currentPath, QStringList *taps)
{
    // Holds the bare pointer to the caller's list, which therefore has to outlive the last click
    // on the node. Without a list the taps are dropped.
    auto onTap = [taps](QString tapped) {
        if (taps)
            taps->append(tapped);
    };
    auto *node = new FolderTreeNodeWidget(
        name, path, currentPath, QStringLiteral("anchor"), Qt::blue, onTap, true);
    // The node was made without a parent; adding it to the layout gives it to the page, which
    // deletes it unless a test has done so first.
    m_page->layout()->addWidget(node);
    return node;
}

// GET requests for the listing of `path` the server has answered so far.
int TestFolderTree::browseRequests(const QString &path)
{
    m_server->logMark(); // the server logs a request after answering it: wait for the lines
    // The count runs over the log of the whole run, earlier tests included. Callers therefore take
    // a count beforehand and compare with that, not with zero.
    int count = 0;
    for (const QString &line : m_server->requestLog()) {
        // The first word of a line is the method and the second the request target; shorter lines
        // and other methods are passed over.
        const QStringList parts = line.split(QLatin1Char(' '));
        if (parts.size() < 2 || parts[0] != QLatin1String("GET"))
            continue;
        // The query is cut off before decoding, so an encoded question mark in a folder name is
        // not taken for the start of a query.
        QString target
            = QUrl::fromPercentEncoding(parts[1].section(QLatin1Char('?'), 0, 0).toUtf8());
        // Makes both spellings equal: /api/browse/Users%2Fbob/?a=1 is first decoded to
        // /api/browse/Users/bob/ and then loses its last slash. The root becomes /api/browse in
        // the same way.
        if (target.endsWith(QLatin1Char('/')))
            target.chop(1);
        const QString wanted = path.isEmpty() ? QStringLiteral("/api/browse")
                                              : QStringLiteral("/api/browse/") + path;
        // Only the whole target counts: a request for Users/bob/Docs adds nothing to the count for
        // Users/bob.
        if (target == wanted)
            ++count;
    }
    return count;
}

void TestFolderTree::opensOnTheWayToTheCurrentFolder()
{
    const int before2024 = browseRequests(QStringLiteral("Users/bob/Docs/2024"));
    FolderTreeNodeWidget *home = showNode(QStringLiteral("Filträd"), QStringLiteral("Users/bob"),
        QStringLiteral("Users/bob/Docs/2024"));
    // Two loads have to follow each other without a click: home lists Docs, and Docs, being on the
    // way, opens itself and lists 2024. findNode() gives null until then.
    QVERIFY(waitUntil([&] { return home->findNode(QStringLiteral("Users/bob/Docs/2024")); }));

    FolderTreeNodeWidget *docs = home->findNode(QStringLiteral("Users/bob/Docs"));
    FolderTreeNodeWidget *year = home->findNode(QStringLiteral("Users/bob/Docs/2024"));
    QVERIFY(home->expanded() && home->loaded());
    QVERIFY(docs->expanded() && docs->loaded());
    QVERIFY(year->isMarked());
    QVERIFY(!year->expanded());
    QVERIFY(!year->loaded());
    QVERIFY(!home->isMarked());
    QVERIFY(!docs->isMarked());
    QVERIFY(year->isVisible());
    // Folders only, in the listing's order; files never appear.
    QCOMPARE(names(home->childEntries()), QStringList({ "Docs", "Music" }));
    QCOMPARE(names(docs->childEntries()), QStringList({ "2024" }));
    QCOMPARE(year->name(), QStringLiteral("2024"));
    // The children are handed the current path of the node that made them, down through both
    // levels.
    QCOMPARE(year->currentPath(), QStringLiteral("Users/bob/Docs/2024"));
    // The marked folder is not opened, so its subfolders are not asked for.
    QCOMPARE(browseRequests(QStringLiteral("Users/bob/Docs/2024")), before2024);
}

void TestFolderTree::rootNodeOpensOnlyByItsArrow()
{
    // Replaces the sign-in as bob from init(); this test creates a group and lists the root as the
    // administrator.
    m_ui->signIn(m_server->adminName());
    const auto admin = m_ui->api(m_server->adminName());
    AWAIT_DONE(admin->createGroup(QStringLiteral("Ekonomi"), QString()));
    AWAIT_OK(groups, admin->getGroups());
    QVERIFY(!groups.isEmpty());
    // Takes the last group in the list as the one just created.
    const QString groupId = groups.last().toObject().value(QStringLiteral("id")).toString();
    QVERIFY(!groupId.isEmpty());

    // Counted before the node is shown, so a load started by its mere creation would be noticed
    // below.
    const int rootRequests = browseRequests(QString());
    FolderTreeNodeWidget *root
        = showNode(QStringLiteral("Filträd"), QString(), QStringLiteral("Users/bob/Docs"));
    // The current folder lies below the root, which would open any other node on the way. The
    // root, with its empty path, stays closed and sends nothing.
    QVERIFY(!root->expanded());
    QVERIFY(!root->loading());
    QCOMPARE(browseRequests(QString()), rootRequests);

    QTest::mouseClick(root->arrowButton(), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return root->loaded(); }));
    QVERIFY(names(root->childEntries()).contains(QStringLiteral("Groups")));
    QVERIFY(names(root->childEntries()).contains(QStringLiteral("Users")));

    // A group folder below Groups is labelled with its own name, the group id.
    FolderTreeNodeWidget *groupsNode = root->findNode(QStringLiteral("Groups"));
    QVERIFY(groupsNode);
    QTest::mouseClick(groupsNode->arrowButton(), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return groupsNode->loaded(); }));
    FolderTreeNodeWidget *group = root->findNode(QStringLiteral("Groups/") + groupId);
    QVERIFY(group);
    QCOMPARE(group->name(), groupId);
}

void TestFolderTree::collapsingKeepsChildrenAndFailedLoadsRetry()
{
    // The folder is not on the server yet. The current folder is its parent, so the node does not
    // open by itself and the click below makes the first request.
    FolderTreeNodeWidget *later = showNode(
        QStringLiteral("Later"), QStringLiteral("Users/bob/Later"), QStringLiteral("Users/bob"));
    QTest::mouseClick(later->arrowButton(), Qt::LeftButton);
    QVERIFY(later->expanded());
    QVERIFY(waitUntil([&] { return !later->loading(); }));
    // The folder does not exist: silent, open and empty.
    QVERIFY(later->expanded());
    // Expanded but not loaded is the state a failed load leaves behind, and it is what lets the
    // next expansion ask the server again.
    QVERIFY(!later->loaded());
    QVERIFY(later->childNodes().isEmpty());

    const auto bob = m_ui->api(QStringLiteral("bob"));
    AWAIT_DONE(bob->createDir(QStringLiteral("Users/bob"), QStringLiteral("Later")));
    AWAIT_DONE(bob->createDir(QStringLiteral("Users/bob/Later"), QStringLiteral("Sub")));

    // Includes the failed request, so the retry further down has to bring the count to exactly one
    // more.
    const int failedOnce = browseRequests(QStringLiteral("Users/bob/Later"));
    QVERIFY(failedOnce >= 1);
    QTest::mouseClick(later->arrowButton(), Qt::LeftButton); // collapse: no request
    QVERIFY(!later->expanded());
    QCOMPARE(browseRequests(QStringLiteral("Users/bob/Later")), failedOnce);
    QTest::mouseClick(later->arrowButton(), Qt::LeftButton); // expand: loads again
    QVERIFY(waitUntil([&] { return later->loaded(); }));
    QCOMPARE(names(later->childEntries()), QStringList({ "Sub" }));
    QCOMPARE(browseRequests(QStringLiteral("Users/bob/Later")), failedOnce + 1);

    // Once loaded, collapsing and expanding shows the kept children without asking again.
    QTest::mouseClick(later->arrowButton(), Qt::LeftButton);
    QVERIFY(!later->expanded());
    QCOMPARE(names(later->childEntries()), QStringList({ "Sub" }));
    QTest::mouseClick(later->arrowButton(), Qt::LeftButton);
    QVERIFY(later->expanded());
    // Checked straight after the click, without waiting: a new load would show as loading here.
    QVERIFY(!later->loading());
    QVERIFY(later->findNode(QStringLiteral("Users/bob/Later/Sub"))->isVisible());
    QCOMPARE(browseRequests(QStringLiteral("Users/bob/Later")), failedOnce + 1);
}

void TestFolderTree::newCurrentPathOpensButNeverCollapses()
{
    // The node's own path is the current one: that marks it but does not open it, since only
    // folders above the current one open.
    FolderTreeNodeWidget *home = showNode(
        QStringLiteral("Filträd"), QStringLiteral("Users/bob"), QStringLiteral("Users/bob"));
    QVERIFY(home->isMarked());
    QVERIFY(!home->expanded());

    home->setCurrentPath(QStringLiteral("Users/bob/Docs/2024"));
    // The mark leaves home at once, while the node that gets it next exists only after the loads
    // waited for below.
    QVERIFY(!home->isMarked());
    QVERIFY(waitUntil([&] { return home->findNode(QStringLiteral("Users/bob/Docs/2024")); }));
    QVERIFY(home->findNode(QStringLiteral("Users/bob/Docs/2024"))->isMarked());

    // Back at the home folder: it is marked again, nothing folds away.
    home->setCurrentPath(QStringLiteral("Users/bob"));
    // No waiting is needed this time, because the nodes are already there and only the mark has to
    // move.
    QVERIFY(home->isMarked());
    QVERIFY(home->expanded());
    QVERIFY(home->findNode(QStringLiteral("Users/bob/Docs"))->expanded());
    QVERIFY(!home->findNode(QStringLiteral("Users/bob/Docs/2024"))->isMarked());
}

void TestFolderTree::markerPathMarksAndOpensNothing()
{
    // This current path names no folder of the tree, so no node matches it and none lies on the
    // way to it.
    FolderTreeNodeWidget *home = showNode(
        QStringLiteral("Filträd"), QStringLiteral("Users/bob"), QStringLiteral("__KANBAN__"));
    QVERIFY(!home->isMarked());
    QVERIFY(!home->expanded());
    QTest::mouseClick(home->arrowButton(), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return home->loaded(); }));
    // The children made by the expansion get the same marker path and must ignore it just as their
    // parent does.
    for (FolderTreeNodeWidget *child : home->childNodes()) {
        QVERIFY(!child->isMarked());
        QVERIFY(!child->expanded());
    }
}

void TestFolderTree::lineClickRunsOnTapArrowDoesNot()
{
    QStringList taps;
    FolderTreeNodeWidget *home = showNode(QStringLiteral("Filträd"), QStringLiteral("Users/bob"),
        QStringLiteral("Users/bob/Docs"), &taps);
    QVERIFY(waitUntil([&] { return home->findNode(QStringLiteral("Users/bob/Docs")); }));
    // Home has opened itself on the way to Docs, so this click folds it and the second one opens
    // it again, which brings the Docs line back into view for its own click.
    QTest::mouseClick(home->arrowButton(), Qt::LeftButton);
    QVERIFY(taps.isEmpty());
    QTest::mouseClick(home->arrowButton(), Qt::LeftButton);
    FolderTreeNodeWidget *docs = home->findNode(QStringLiteral("Users/bob/Docs"));
    QTest::mouseClick(docs->findChild<SidebarRow *>("folderLine"), Qt::LeftButton);
    // The lines of the nested nodes carry the same object name. The second expected tap,
    // Users/bob, also shows that this search found home's own line and not one further down.
    QTest::mouseClick(home->findChild<SidebarRow *>("folderLine"), Qt::LeftButton);
    QCOMPARE(taps, QStringList({ "Users/bob/Docs", "Users/bob" }));
    // The line is reachable by keyboard and named by its label.
    QCOMPARE(docs->findChild<SidebarRow *>("folderLine")->accessibleName(), QStringLiteral("Docs"));
    QVERIFY(docs->findChild<SidebarRow *>("folderLine")->focusPolicy() & Qt::TabFocus);
    QVERIFY(!docs->arrowButton()->accessibleName().isEmpty());
}

void TestFolderTree::nodeRemovedWhileLoadingDropsTheAnswer()
{
    // With a current path outside the tree the node does not open by itself, so the load started
    // below is the only one.
    FolderTreeNodeWidget *home = showNode(
        QStringLiteral("Filträd"), QStringLiteral("Users/bob"), QStringLiteral("__NONE__"));
    // The task's state is held outside the node, so it can still be read after the node is
    // deleted.
    const auto expanding = testsupport::startTask(home->expand());
    // The loading state is set as soon as expand() starts, before any answer can come in. This
    // makes sure the node is deleted in the middle of a load.
    QVERIFY(home->loading());
    delete home;
    // The answer arrives after the node is gone: the load ends quietly, touching nothing.
    QVERIFY(waitUntil([&] { return expanding->finished; }));
    // A node that has gone away is no error: the task has to end with a good result, not merely
    // end.
    QVERIFY2(expanding->result.ok(), qPrintable(expanding->result.errorText()));
}

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(TestFolderTree)
#include "tst_folder_tree.moc"
