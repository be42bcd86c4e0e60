#pragma once

#include <QHash>
#include <QJsonArray>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class CollapsibleSidebarSection;
class FolderTreeNodeWidget;

// The three main screens that host a sidebar.
enum class SidebarKind { Browser, Todo, Kanban };

// What one screen's sidebar does differently from the others.
struct SidebarConfig
{
    SidebarKind kind = SidebarKind::Browser;
    QString treeMarker; // current path given to the folder tree; empty: the screen's path
    bool showSync = true; // the "Synkronisering" row
    bool groupsAsFolders = true; // groups as expandable folder nodes (with the member button)
    QString groupIcon; // symbol of a plain group row
    bool showCreateGroup = true; // the create-group row (never for read-only users)
    bool translatedAdminLabel = true;
    bool highlightOnContainer = false; // highlighted rows also get the primary-container background
    int width = 270; // the kanban screen's is narrower, 260

    static SidebarConfig forKind(SidebarKind kind);
};

// The navigation sidebar of the browser, todo and kanban screens: title, folder tree, the todo
// and kanban sections, sync, groups, administration and a footer with user, theme and logout.
// The hosting screen feeds it its data; the sidebar navigates by itself (folders, groups, the
// other main screens, logout) and asks the screen, by signals, for what the screen does in place.
class Sidebar : public QWidget
{
    Q_OBJECT
public:
    explicit Sidebar(SidebarKind kind, QWidget *parent = nullptr);
    ~Sidebar() override;

    const SidebarConfig &config() const { return m_config; }

    // Browser: the folder the screen lists now; the tree marks it and opens the way to it.
    void setCurrentPath(const QString &path);
    // Records of CorvaneApi::getGroups ("id", "name", "my_role").
    void setGroups(const QJsonArray &groups);
    // Todo and kanban screens: their lists, whether their own list is loading, the open item.
    void setTodoLists(const QStringList &names, bool loading = false,
        const std::optional<QString> &openList = {});
    void setKanbanBoards(const QStringList &names, bool loading = false,
        const std::optional<QString> &openBoard = {});


signals:
    // Browser: a group's member button (connect to BrowserScreen::manageMembers).
    void manageMembersRequested(const QString &groupId, const QString &groupName);
    // Browser: the create-group row (connect to BrowserScreen::createGroupDialog).
    void createGroupRequested();
    // Todo screen: open a list in place; the create-list row.
    void todoListChosen(const QString &name);
    void createTodoListRequested();
    // Kanban screen: open a board in place (then close the drawer); the new-board row (close the
    // drawer, then open the new-board dialog).
    void kanbanBoardChosen(const QString &name);
    void createKanbanBoardRequested();

private:
    QWidget *buildTitle();
    QWidget *buildFooter();
    QLabel *heading(const QString &text);
    void rebuildGroups();
    void showMembersButton(QWidget *slot, const QString &id, const QString &name, bool shown);
    void rebuildTodoRows();
    void rebuildKanbanRows();
    void refreshLook();
    void retranslate();
    static QString roleLineText();
    QString treeCurrentPath() const;
    void logout();

    SidebarConfig m_config;
    QString m_currentPath;
    QJsonArray m_groups;
    QStringList m_todoLists;
    bool m_todoLoading = false;
    std::optional<QString> m_openList;
    QStringList m_kanbanBoards;
    bool m_kanbanLoading = false;
    std::optional<QString> m_openBoard;

    QVBoxLayout *m_body = nullptr;
    FolderTreeNodeWidget *m_homeNode = nullptr;
    CollapsibleSidebarSection *m_todoSection = nullptr;
    CollapsibleSidebarSection *m_kanbanSection = nullptr;
    QWidget *m_groupsBox = nullptr;
    QHash<QString, QPointer<FolderTreeNodeWidget>> m_groupNodes; // kept across reloads by id
    QToolButton *m_themeButton = nullptr;
    QPushButton *m_logoutButton = nullptr;
};
