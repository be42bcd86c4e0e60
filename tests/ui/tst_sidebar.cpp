// The navigation sidebar and its collapsible sections inside the real window, against the
// reference server: role and screen differences, folder choice, groups, footer and logout.

#include "app/routes.h"
#include "session/app_state.h"
#include "app/corvane_app.h"
#include "session/secure_store.h"
#include "await_task.h"
#include "ref_server.h"
#include "screen_harness.h"
#include "screens/browser_screen.h"
#include "screens/login_screen.h"
#include "utils/translations.h"
#include "widgets/collapsible_sidebar_section.h"
#include "widgets/folder_tree_node_widget.h"
#include "widgets/sidebar.h"

#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <memory>

using testsupport::waitUntil;

// Lets SidebarKind be a column of test data, which is kept in QVariants. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(SidebarKind)

namespace {

// Groups in the form the sidebar takes them, handed to setGroups without asking the server. The
// user owns the first and is only a member of the second, which decides who gets the members
// button.
QJsonArray twoGroups()
{
    return QJsonArray {
        QJsonObject { { "id", "g1" }, { "name", "Ekonomi" }, { "my_role", "owner" } },
        QJsonObject { { "id", "g2" }, { "name", "Lager" }, { "my_role", "member" } },
    };
}

// Finds rows at any depth by their exact text, hidden ones too, so a hit does not mean that the
// user sees the row; pass it to shows() for that. Null when there is none.
SidebarRow *rowWithText(QWidget *root, const QString &text)
{
    for (SidebarRow *row : root->findChildren<SidebarRow *>()) {
        if (row->text() == text)
            return row;
    }
    return nullptr;
}

// False both for a missing widget and for a hidden one, so "absent" in the tables covers either.
// isVisibleTo looks only at the widgets between the two, not at whether the window itself is
// shown.
bool shows(QWidget *root, QWidget *widget)
{
    return widget && widget->isVisibleTo(root);
}

} // namespace

// The server, its users and folders are made once in initTestCase and shared, while each data row
// gets its own window in init. A test then calls showSidebar, which signs in and puts a page with
// the sidebar on top, and most feed it groups by hand.
class TestSidebar : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void roleDifferences_data();
    void roleDifferences();
    void screenDifferences_data();
    void screenDifferences();
    void groupsListAndKeepTheirNodes();
    void groupButtonsAskTheScreen();
    void tabOrderFollowsTheLayout();
    void folderChoiceReplacesTheScreen();
    void treeFollowsTheCurrentPath();
    void footerShowsUserAndSwitchesTheme();
    void textsFollowTheLanguage();

    void sectionStartsFromTheRememberedSets();
    void sectionTitleTapRunsItsActionArrowToggles();

    void logoutLeavesOnlyTheLoginScreen_data();
    void logoutLeavesOnlyTheLoginScreen();

private:
    // Signs in as `user` (a fresh token) and shows a page hosting a sidebar of `kind` on top of
    // an unrelated first page.
    Sidebar *showSidebar(const QString &user, SidebarKind kind = SidebarKind::Browser);

    std::unique_ptr<testsupport::ScreenHarness> m_ui;
    RefServer *m_server = nullptr;
    // Chosen by the server, so it is read back in initTestCase. folderChoiceReplacesTheScreen
    // builds the path of the group's folder from it.
    QString m_bobGroupId;
    MemoryStore *m_store = nullptr; // the window's
};

void TestSidebar::initTestCase()
{
    m_ui = std::make_unique<testsupport::ScreenHarness>();
    m_server = &m_ui->server();
    QVERIFY2(m_ui->isRunning(), qPrintable(m_server->errorString()));
    // Gives the two roles besides the administrator: bob can write, rita can only read.
    QVERIFY(m_ui->addBobAndRita());
    const auto bob = m_ui->api("bob");
    // One call after the other, because "2024" is created inside "Docs". treeFollowsTheCurrentPath
    // opens this path.
    AWAIT_DONE(bob->createDir("Users/bob", "Docs"));
    AWAIT_DONE(bob->createDir("Users/bob/Docs", "2024"));
    AWAIT_DONE(bob->createGroup("Bobs grupp", ""));
    AWAIT_OK(groups, bob->getGroups());
    // Exactly one group makes groups[0] certain to be the one just created.
    QCOMPARE(groups.size(), 1);
    m_bobGroupId = groups[0].toObject().value("id").toString();
    // Ends up in the sidebar's role line, as in "Användare • v1.2.3".
    AppState::appVersion = QStringLiteral("1.2.3");
}

void TestSidebar::init()
{
    // Both sets are static and keep what earlier tests opened or closed. A section reads them when
    // it is created, so leftovers would change how it starts.
    AppState::openSections.clear();
    AppState::closedSections.clear();
    // footerShowsUserAndSwitchesTheme counts on starting in the dark theme.
    AppState::themeModeNotifier->setValue(ThemeMode::Dark);
    // This page stays below whatever the tests push, so the sidebar's page is not the only one and
    // logout has something to clear away.
    m_ui->show(new QLabel(QStringLiteral("first page")));
    // The store belongs to the window just shown, so it can be fetched only now.
    m_store = m_ui->store();
}

void TestSidebar::cleanup()
{
    m_ui->closeWindow();
}

// Signs in before the sidebar is created, because the sidebar takes the user and role from
// AppState. The layout makes the sidebar a child of the page, and the page goes to the navigator;
// the returned pointer is good only while that page is there.
Sidebar *TestSidebar::showSidebar(const QString &user, SidebarKind kind)
{
    m_ui->signIn(user);
    auto *page = new QWidget;
    auto *row = new QHBoxLayout(page);
    auto *sidebar = new Sidebar(kind);
    row->addWidget(sidebar);
    // Takes up the rest of the width, so the sidebar is not stretched across the page.
    row->addStretch(1);
    CorvaneApp::navigator().push(page);
    return sidebar;
}

// One row for each role. Users who can write and users who can only read have the same role line;
// what sets them apart here is the row for creating a group.
void TestSidebar::roleDifferences_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("homePath");
    QTest::addColumn<bool>("createGroup");
    QTest::addColumn<bool>("adminEntry");
    QTest::addColumn<QString>("roleLine");
    QTest::addColumn<bool>("memberButtonOnMemberGroup");

    QTest::newRow("admin") << "admin"
                           << "" << true << true << "Systemadministratör • v1.2.3" << true;
    QTest::newRow("read-write") << "bob"
                                << "Users/bob" << true << false << "Användare • v1.2.3" << false;
    QTest::newRow("read-only") << "rita"
                               << "Users/rita" << false << false << "Användare • v1.2.3" << false;
}

void TestSidebar::roleDifferences()
{
    QFETCH(QString, user);
    QFETCH(QString, homePath);
    QFETCH(bool, createGroup);
    QFETCH(bool, adminEntry);
    QFETCH(QString, roleLine);
    QFETCH(bool, memberButtonOnMemberGroup);

    Sidebar *sidebar = showSidebar(user);
    sidebar->setGroups(twoGroups());
    // The home folder is the current one, so its node must be the marked one.
    sidebar->setCurrentPath(homePath);

    QCOMPARE(sidebar->findChild<FolderTreeNodeWidget *>("homeNode")->path(), homePath);
    QCOMPARE(sidebar->findChild<FolderTreeNodeWidget *>("homeNode")->name(), QStringLiteral("Filträd"));
    QVERIFY(sidebar->findChild<FolderTreeNodeWidget *>("homeNode")->isMarked());
    QCOMPARE(shows(sidebar, rowWithText(sidebar, "Skapa ny grupp")), createGroup);
    QCOMPARE(shows(sidebar, rowWithText(sidebar, "Administratörspanel")), adminEntry);
    // The heading is looked for by its text among all labels. It must be missing altogether for
    // other users, since a hidden label would be found too.
    bool adminHeading = false;
    for (QLabel *label : sidebar->findChildren<QLabel *>())
        adminHeading = adminHeading || label->text() == QStringLiteral("ADMINISTRATÖR");
    QCOMPARE(adminHeading, adminEntry);
    QCOMPARE(sidebar->findChild<QLabel *>("sidebarRoleLine")->toolTip(), roleLine);
    // The owner's group always has the member button; another group only for an administrator.
    QVERIFY(sidebar->findChild<QToolButton *>("manageMembers:g1"));
    // Compares whether the button exists: for a group where the user is only a member, it is not
    // created unless the user is an administrator.
    QCOMPARE(sidebar->findChild<QToolButton *>("manageMembers:g2") != nullptr,
        memberButtonOnMemberGroup);
}

// `present` and `absent` are row texts, checked with both sections open. A text in `absent` is
// therefore really not offered, and not just folded away.
void TestSidebar::screenDifferences_data()
{
    QTest::addColumn<SidebarKind>("kind");
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("sync");
    QTest::addColumn<bool>("groupFolders");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    QTest::newRow("browser") << SidebarKind::Browser << "bob" << true << true
                             << QStringList { "Skapa ny grupp" }
                             << QStringList { "Skapa ny lista", "Ny Kanban-tavla...", "Inköp" };
    // Rita may create lists and boards from here, but on the kanban screen the row for a new board
    // is absent for her; see the last row of this table.
    QTest::newRow("todo, read-only")
        << SidebarKind::Todo << "rita" << true << false
        << QStringList { "Inköp", "Skapa ny lista", "Ny Kanban-tavla...", "Plan", "Ekonomi" }
        << QStringList { "Skapa ny grupp" };
    QTest::newRow("kanban") << SidebarKind::Kanban << "bob" << false << false
                            << QStringList { "Plan", "Ny Kanban-tavla...", "Inköp", "Ekonomi" }
                            << QStringList { "Skapa ny grupp", "Skapa ny lista" };
    QTest::newRow("kanban, read-only")
        << SidebarKind::Kanban << "rita" << false << false << QStringList { "Plan" }
        << QStringList { "Ny Kanban-tavla...", "Skapa ny grupp" };
}

void TestSidebar::screenDifferences()
{
    QFETCH(SidebarKind, kind);
    QFETCH(QString, user);
    QFETCH(bool, sync);
    QFETCH(bool, groupFolders);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);

    Sidebar *sidebar = showSidebar(user, kind);
    sidebar->setGroups(twoGroups());
    sidebar->setTodoLists({ "Inköp" }, false, QStringLiteral("Inköp"));
    sidebar->setKanbanBoards({ "Plan" }, false, QStringLiteral("Plan"));
    // Open both sections, as a user would, to see every row.
    for (CollapsibleSidebarSection *section :
        { sidebar->findChild<CollapsibleSidebarSection *>("todoSection"), sidebar->findChild<CollapsibleSidebarSection *>("kanbanSection") }) {
        if (!section->expanded())
            section->toggle();
    }

    QCOMPARE(shows(sidebar, rowWithText(sidebar, "Synkronisering")), sync);
    for (const QString &text : present)
        QVERIFY2(shows(sidebar, rowWithText(sidebar, text)), qPrintable(text));
    for (const QString &text : absent)
        QVERIFY2(!shows(sidebar, rowWithText(sidebar, text)), qPrintable(text));
    int groupNodes = 0;
    for (auto *node : sidebar->findChildren<FolderTreeNodeWidget *>())
        groupNodes += node->path().startsWith("Groups/") ? 1 : 0;
    QCOMPARE(groupNodes > 0, groupFolders);

    // The tree of the todo and kanban screens marks nothing.
    sidebar->setCurrentPath(AppState::homePath());
    QCOMPARE(sidebar->findChild<FolderTreeNodeWidget *>("homeNode")->isMarked(), kind == SidebarKind::Browser);

    // The screen's own section is active and opens by itself; its open item is highlighted.
    const bool todoScreen = kind == SidebarKind::Todo;
    const bool kanbanScreen = kind == SidebarKind::Kanban;
    QCOMPARE(sidebar->findChild<CollapsibleSidebarSection *>("todoSection")->isActive(), todoScreen);
    QCOMPARE(sidebar->findChild<CollapsibleSidebarSection *>("kanbanSection")->isActive(), kanbanScreen);
    // The row is highlighted because its name was passed as the last argument of setTodoLists;
    // setKanbanBoards works the same way.
    if (todoScreen)
        QVERIFY(rowWithText(sidebar, "Inköp")->isHighlighted());
    if (kanbanScreen)
        QVERIFY(rowWithText(sidebar, "Plan")->isHighlighted());
}

void TestSidebar::groupsListAndKeepTheirNodes()
{
    Sidebar *sidebar = showSidebar("bob");
    auto *none = sidebar->findChild<QLabel *>("noGroups");
    // No groups have been handed over yet, so the sidebar shows its placeholder.
    QVERIFY(shows(sidebar, none));
    QCOMPARE(none->text(), S::text("no_groups"));

    sidebar->setGroups(twoGroups());
    // The placeholder may live until the event loop has run, so its removal is waited for.
    QTRY_VERIFY(!sidebar->findChild<QLabel *>("noGroups"));
    QList<FolderTreeNodeWidget *> nodes;
    for (auto *node : sidebar->findChildren<FolderTreeNodeWidget *>()) {
        if (node->path().startsWith("Groups/"))
            nodes.append(node);
    }
    QCOMPARE(nodes.size(), 2);
    // Picks the node by its path, so the test does not depend on the order in which the nodes are
    // found.
    FolderTreeNodeWidget *ekonomi = nodes[0]->path() == "Groups/g1" ? nodes[0] : nodes[1];
    QCOMPARE(ekonomi->name(), QStringLiteral("Ekonomi"));

    // A reload with a renamed group keeps the node (and so its open state); a gone group goes.
    QPointer<FolderTreeNodeWidget> kept(ekonomi);
    sidebar->setGroups(QJsonArray {
        QJsonObject { { "id", "g1" }, { "name", "Ekonomi AB" }, { "my_role", "owner" } } });
    const auto groupNodes = [sidebar] {
        int count = 0;
        for (auto *node : sidebar->findChildren<FolderTreeNodeWidget *>())
            count += node->path().startsWith("Groups/") ? 1 : 0;
        return count;
    };
    QTRY_COMPARE(groupNodes(), 1); // the gone group's node is deleted later
    QVERIFY(kept);
    QCOMPARE(kept->name(), QStringLiteral("Ekonomi AB"));

    // The members button follows the latest "my_role" of a kept node, both ways.
    const auto withRole = [](const char *role) {
        return QJsonArray {
            QJsonObject { { "id", "g1" }, { "name", "Ekonomi AB" }, { "my_role", role } } };
    };
    QVERIFY(kept->findChild<QToolButton *>("manageMembers:g1"));
    sidebar->setGroups(withRole("member"));
    // Not waited for: the old button must have left the node by the time setGroups returns.
    QVERIFY(!kept->findChild<QToolButton *>("manageMembers:g1"));
    sidebar->setGroups(withRole("owner"));
    QVERIFY(kept->findChild<QToolButton *>("manageMembers:g1"));
    QCOMPARE(kept, QPointer<FolderTreeNodeWidget>(ekonomi));
}

// The language changes while the sidebar is on display, so the texts must be renewed in place,
// including the tool tip inside a group's node.
void TestSidebar::textsFollowTheLanguage()
{
    Sidebar *sidebar = showSidebar("bob");
    sidebar->setGroups(twoGroups());
    AppState::setLanguage("en");
    QVERIFY(rowWithText(sidebar, "Create New Group"));
    QVERIFY(sidebar->findChild<QLabel *>("sidebarRoleLine")->toolTip().startsWith("User • v"));
    QCOMPARE(sidebar->findChild<QToolButton *>("manageMembers:g1")->toolTip(),
        QStringLiteral("Manage Members"));
    // Tests the way back, and also leaves Swedish behind for the tests that follow: init does not
    // set the language, and they compare Swedish texts.
    AppState::setLanguage("sv");
    QVERIFY(rowWithText(sidebar, "Skapa ny grupp"));
    QVERIFY(sidebar->findChild<QLabel *>("sidebarRoleLine")->toolTip().startsWith("Användare • v"));
}

void TestSidebar::groupButtonsAskTheScreen()
{
    Sidebar *sidebar = showSidebar("bob");
    sidebar->setGroups(twoGroups());
    // The sidebar opens no dialog itself. It sends a signal and leaves the rest to the screen, so
    // recording the two signals is enough here.
    QSignalSpy members(sidebar, &Sidebar::manageMembersRequested);
    QSignalSpy create(sidebar, &Sidebar::createGroupRequested);

    auto *button = sidebar->findChild<QToolButton *>("manageMembers:g1");
    QCOMPARE(button->toolTip(), S::text("manage_members"));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(members.size(), 1);
    // The signal carries the id first and then the name, so the screen can show the name without
    // looking the group up.
    QCOMPARE(members[0][0].toString(), QStringLiteral("g1"));
    QCOMPARE(members[0][1].toString(), QStringLiteral("Ekonomi"));

    QTest::mouseClick(rowWithText(sidebar, "Skapa ny grupp"), Qt::LeftButton);
    QCOMPARE(create.size(), 1);
}

// Groups arrive after the sidebar was built; Tab still reaches them where they are shown.
void TestSidebar::tabOrderFollowsTheLayout()
{
    Sidebar *sidebar = showSidebar("bob");
    sidebar->setGroups(twoGroups());
    QStringList chain;
    // The walk begins at the top of the tree, on the arrow of the home folder, and follows the
    // focus chain from there.
    QWidget *widget = sidebar->findChild<FolderTreeNodeWidget *>("homeNode")->arrowButton();
    // The focus chain is a ring without an end. The limit of 200 steps stops the walk if the
    // logout button is not in it.
    for (int i = 0; i < 200 && widget; ++i, widget = widget->nextInFocusChain()) {
        // Leaves out widgets of other pages and those that Tab does not stop at. Hidden widgets
        // are not left out.
        if (!sidebar->isAncestorOf(widget) || !(widget->focusPolicy() & Qt::TabFocus))
            continue;
        // Rows are listed by their text and other controls by object name; a control without a
        // name is passed over.
        if (auto *row = qobject_cast<SidebarRow *>(widget))
            chain.append(row->text());
        else if (!widget->objectName().isEmpty())
            chain.append(widget->objectName());
        if (widget->objectName() == QLatin1String("logoutButton"))
            break;
    }
    // "Lager" has no members button after it because bob is only a member there. Both groups come
    // before the row for creating one, although they were added after it.
    const QStringList expected { "Filträd", "Att-göra-listor", "Kanban", "Synkronisering",
        "Ekonomi", "manageMembers:g1", "Lager", "Skapa ny grupp", "themeButton", "logoutButton" };
    QCOMPARE(chain, expected);
}

void TestSidebar::folderChoiceReplacesTheScreen()
{
    Sidebar *sidebar = showSidebar("bob");
    // Compared after each click: the same depth means that the new screen took the old one's place
    // instead of being stacked on it.
    const int depth = CorvaneApp::navigator().depth();

    QTest::mouseClick(sidebar->findChild<FolderTreeNodeWidget *>("homeNode")->findChild<SidebarRow *>("folderLine"), Qt::LeftButton);
    // The change of screen happens within the click. The old page is replaced, so `sidebar` is not
    // used from here on.
    auto *browser = qobject_cast<BrowserScreen *>(CorvaneApp::navigator().top());
    QVERIFY(browser);
    QCOMPARE(browser->currentPath(), QStringLiteral("Users/bob"));
    QCOMPARE(CorvaneApp::navigator().depth(), depth);

    // The new screen feeds its sidebar the groups it loaded; bob owns one.
    const QString groupPath = QStringLiteral("Groups/") + m_bobGroupId;
    FolderTreeNodeWidget *groupNode = nullptr;
    // The groups come from the server, so the node appears some time after the screen. It is
    // remembered as soon as its path matches.
    QVERIFY(waitUntil([&] {
        for (auto *node : browser->sidebar()->findChildren<FolderTreeNodeWidget *>()) {
            if (node->path() == groupPath)
                groupNode = node;
        }
        return groupNode != nullptr;
    }));
    QCOMPARE(groupNode->name(), QStringLiteral("Bobs grupp"));
    QVERIFY(browser->sidebar()->findChild<QToolButton *>("manageMembers:" + m_bobGroupId));
    QTest::mouseClick(groupNode->findChild<SidebarRow *>("folderLine"), Qt::LeftButton);
    auto *groupBrowser = qobject_cast<BrowserScreen *>(CorvaneApp::navigator().top());
    // `browser` has been replaced by now; its address is only compared, not followed.
    QVERIFY(groupBrowser && groupBrowser != browser);
    QCOMPARE(groupBrowser->currentPath(), groupPath);
    QCOMPARE(CorvaneApp::navigator().depth(), depth);
}

void TestSidebar::treeFollowsTheCurrentPath()
{
    Sidebar *sidebar = showSidebar("bob");
    sidebar->setCurrentPath("Users/bob");
    QVERIFY(sidebar->findChild<FolderTreeNodeWidget *>("homeNode")->isMarked());
    sidebar->setCurrentPath("Users/bob/Docs/2024");
    // Only the current folder is marked, not the folders above it, and the mark leaves the home
    // folder at once.
    QVERIFY(!sidebar->findChild<FolderTreeNodeWidget *>("homeNode")->isMarked());
    // The nodes for Docs and 2024 are loaded step by step from the server, so the sidebar has to
    // remember the path and mark the last node when it arrives.
    QVERIFY(waitUntil([&] { return sidebar->findChild<FolderTreeNodeWidget *>("homeNode")->findNode("Users/bob/Docs/2024"); }));
    QVERIFY(sidebar->findChild<FolderTreeNodeWidget *>("homeNode")->findNode("Users/bob/Docs/2024")->isMarked());
}

void TestSidebar::footerShowsUserAndSwitchesTheme()
{
    Sidebar *sidebar = showSidebar("bob");
    QCOMPARE(sidebar->findChild<QLabel *>("sidebarUserName")->toolTip(), QStringLiteral("bob"));
    // The avatar is recognised by its accessible name, which is the first letter of the user name
    // in upper case: "bob" gives "B".
    bool letterB = false;
    for (QWidget *widget : sidebar->findChildren<QWidget *>())
        letterB = letterB || widget->accessibleName() == QLatin1String("B");
    QVERIFY(letterB);

    auto *theme = sidebar->findChild<QToolButton *>("themeButton");
    // The first tip is kept for comparison, so the test needs no fixed texts: it must change with
    // one click and return with the second.
    const QString darkTip = theme->toolTip();
    QTest::mouseClick(theme, Qt::LeftButton);
    QCOMPARE(AppState::themeModeNotifier->value(), ThemeMode::Light);
    QVERIFY(theme->toolTip() != darkTip);
    // The button's accessible name must change along with the tip, or a screen reader would
    // announce the wrong action.
    QCOMPARE(theme->accessibleName(), theme->toolTip());
    QTest::mouseClick(theme, Qt::LeftButton);
    QCOMPARE(AppState::themeModeNotifier->value(), ThemeMode::Dark);
    QCOMPARE(theme->toolTip(), darkTip);

    // With an empty user name the avatar shows "U".
    AppState::username.clear();
    // A second sidebar is needed because the user name is read when it is created. It is not
    // shown, which does not matter for an accessible name.
    Sidebar anonymous(SidebarKind::Browser);
    bool letterU = false;
    for (QWidget *widget : anonymous.findChildren<QWidget *>())
        letterU = letterU || widget->accessibleName() == QLatin1String("U");
    QVERIFY(letterU);
}

// Each block creates a section and destroys it at the end, as a change of screen does. What one
// block leaves in the two sets, looked up by title, decides how the section in the next block
// starts.
void TestSidebar::sectionStartsFromTheRememberedSets()
{
    const QString title = S::text("todo_lists");
    {
        // The todo screen's own section starts open, and that is remembered.
        CollapsibleSidebarSection todoOwn(title, "check_box", true, true);
        QVERIFY(todoOwn.expanded());
        QVERIFY(AppState::openSections.contains(title));
    }
    {
        // The browser's section, which never opens by itself, follows; it has no rows, so only
        // its title shows.
        CollapsibleSidebarSection browserOwn(title, "check_box", false, false, [] {});
        // Asked to start closed, but the title is in openSections since the first block, and that
        // counts for more.
        QVERIFY(browserOwn.expanded());
        QVERIFY(browserOwn.rows().isEmpty());
        // A toggle moves the title from one set to the other, so it is not in both at once.
        browserOwn.toggle();
        QVERIFY(!AppState::openSections.contains(title));
        QVERIFY(AppState::closedSections.contains(title));
    }
    {
        // Closed by the user: stays closed although the screen asks for it open.
        CollapsibleSidebarSection todoAgain(title, "check_box", true, true);
        QVERIFY(!todoAgain.expanded());
        todoAgain.toggle();
        QVERIFY(AppState::openSections.contains(title));
        QVERIFY(!AppState::closedSections.contains(title));
    }
    // A title in neither set starts as its screen asks, here closed, whatever happened to the
    // other section.
    CollapsibleSidebarSection other("Kanban", "view_kanban", false, false);
    QVERIFY(!other.expanded());
}

// Compares a section with an action and one without. With an action, a click on the title runs
// only that and the arrow is the way to open the section; without one, both open and close it.
void TestSidebar::sectionTitleTapRunsItsActionArrowToggles()
{
    int taps = 0;
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    auto *withAction
        = new CollapsibleSidebarSection("Kanban", "view_kanban", false, false, [&taps] { ++taps; });
    auto *plain = new CollapsibleSidebarSection("Plain", "list", true, false);
    auto *row = new SidebarRow("list", "A row");
    plain->setChildren({ row });
    layout->addWidget(withAction);
    layout->addWidget(plain);
    // The sections must be on display, because the clicks and the isVisible() checks below depend
    // on it.
    CorvaneApp::navigator().push(page);

    QTest::mouseClick(withAction->findChild<SidebarRow *>("sectionTitle"), Qt::LeftButton);
    QCOMPARE(taps, 1);
    QVERIFY(!withAction->expanded());
    QTest::mouseClick(withAction->arrowButton(), Qt::LeftButton);
    QCOMPARE(taps, 1);
    QVERIFY(withAction->expanded());

    // The row was added to a closed section, so it must be hidden although its page is shown.
    QVERIFY(!row->isVisible());
    QTest::mouseClick(plain->findChild<SidebarRow *>("sectionTitle"), Qt::LeftButton); // no action: the title toggles
    QVERIFY(plain->expanded());
    QVERIFY(row->isVisible());
    QTest::mouseClick(plain->arrowButton(), Qt::LeftButton);
    QVERIFY(!row->isVisible());
    QVERIFY(!plain->arrowButton()->accessibleName().isEmpty());
}

void TestSidebar::logoutLeavesOnlyTheLoginScreen_data()
{
    QTest::addColumn<bool>("storeFails");
    QTest::newRow("store works") << false;
    // A store that cannot delete (no keyring) must not leave the user stuck signed in.
    QTest::newRow("store fails") << true;
}

void TestSidebar::logoutLeavesOnlyTheLoginScreen()
{
    QFETCH(bool, storeFails);
    Sidebar *sidebar = showSidebar("bob");
    // Copied now because logout clears AppState, and the last check needs the old token.
    const QString token = AppState::token;
    // Gives logout something to delete; otherwise the empty store below would prove nothing.
    m_store->values.insert("token", token);
    m_store->failing = storeFails;
    AppState::openSections.insert("Kanban");
    // Makes the later check for a depth of 1 meaningful: there really were screens to remove.
    QVERIFY(CorvaneApp::navigator().depth() > 1);

    QTest::mouseClick(sidebar->findChild<QPushButton *>("logoutButton"), Qt::LeftButton);
    QTRY_VERIFY(qobject_cast<LoginScreen *>(CorvaneApp::navigator().top()));
    QCOMPARE(CorvaneApp::navigator().depth(), 1);
    QVERIFY(!CorvaneApp::navigator().canGoBack());
    // A failing store cannot be expected to be empty, so only the working one is checked.
    // Everything else has to hold in both rows.
    if (!storeFails) {
        QVERIFY(m_store->log.contains("deleteAll"));
        QVERIFY(m_store->values.isEmpty());
    }
    // May come after the change of screen, so it is waited for separately.
    QTRY_VERIFY(AppState::token.isEmpty() && !AppState::api);
    // Logout ends the session but keeps which sections were open.
    QVERIFY(AppState::openSections.contains("Kanban"));

    // The server has ended the session: the old token is refused.
    QTRY_COMPARE(m_server->request("GET", "/api/browse/Users/bob", token.toUtf8()).status, 401);
}

// As the class stands in a source file, its moc code is included below it; without that the test
// does not link.
QTEST_MAIN(TestSidebar)
#include "tst_sidebar.moc"
