#pragma once

#include "models/todo_item.h"
#include "session/async.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class LoadStateStack;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class Sidebar;

// The todo lists of the user: the sidebar with the lists on the left; on the right the shown
// list's name, its tasks with check boxes and an input row for new tasks. Every change of a
// task writes the whole list back at once.
class TodoScreen : public QWidget
{
    Q_OBJECT
public:
    explicit TodoScreen(std::optional<QString> initialList, QWidget *parent = nullptr);
    ~TodoScreen() override;

    // State
    std::optional<QString> initialList() const { return m_initialList; }
    const QStringList &lists() const { return m_lists; }
    const QStringList &boards() const { return m_boards; }
    const QJsonArray &groups() const { return m_groups; }
    std::optional<QString> activeList() const { return m_activeList; }
    const QList<TodoItem> &items() const { return m_items; }
    bool loadingLists() const { return m_loadingLists; }
    bool loadingItems() const { return m_loadingItems; }
    std::optional<QString> error() const { return m_error; }

    // Loads the names and shows a list: `selectList`, else initialList, the remembered list or
    // the shown one, when present among the names; else the first name.
    QCoro::Task<> loadLists(std::optional<QString> selectList = {});
    QCoro::Task<> loadGroups();
    QCoro::Task<> selectList(QString name);
    QCoro::Task<> createListDialog();
    QCoro::Task<> deleteActiveList();

    // Changes of the shown list's tasks; `index` is a position in items(). Each one saves.
    void addItem(); // the text of the new-task field
    void toggleItem(int index, std::optional<bool> value);
    QCoro::Task<> editItem(int index);
    void deleteItem(int index);
    // Writes the shown list back. Saves of one list go out one at a time, and of those waiting
    // only the newest is sent, so the server always ends with the latest text.
    void saveCurrentList();

    // Widgets, for tests.
    Sidebar *sidebar() const { return m_sidebar; }
    QLabel *titleLabel() const { return m_title; }
    QToolButton *refreshButton() const { return m_refresh; }
    QPushButton *tryAgainButton() const { return m_tryAgain; }
    QList<QWidget *> taskRows() const;

signals:
    void itemsLoaded(); // after every list load that was not superseded

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildMainContent();
    QWidget *buildInputRow();
    void render(); // header, panel and sidebar from the state
    // Where the keyboard focus stands among the task rows, to find it again after a rebuild.
    struct TaskFocus
    {
        int row = -1;
        bool onCheckBox = false;
    };
    void renderTasks(std::optional<TaskFocus> keepFocus = std::nullopt);
    TaskFocus taskFocus() const;
    void restoreTaskFocus(TaskFocus focus);
    void refreshLook();
    void fitNewTaskField();
    void showError(const QString &text);
    void refresh();
    void startLoadLists(std::optional<QString> selectList = {});
    void startSelectList(const QString &name);
    bool tasksShown() const;
    void clearActiveList();

    std::optional<QString> m_initialList;
    QStringList m_lists;
    QStringList m_boards;
    QJsonArray m_groups;
    std::optional<QString> m_activeList;
    QList<TodoItem> m_items;
    bool m_itemsLoaded = false; // m_items holds the content of m_activeList
    bool m_loadingLists = true;
    bool m_loadingItems = false;
    std::optional<QString> m_error;

    Generation m_listsGeneration;
    Generation m_itemsGeneration;
    bool m_shownOnce = false;

    Sidebar *m_sidebar = nullptr;
    QLabel *m_title = nullptr;
    QToolButton *m_refresh = nullptr;
    QToolButton *m_deleteList = nullptr;
    LoadStateStack *m_body = nullptr;
    QLabel *m_message = nullptr;
    QPushButton *m_tryAgain = nullptr;
    QWidget *m_listPage = nullptr;
    QStackedWidget *m_taskArea = nullptr;
    QLabel *m_noTasks = nullptr;
    QWidget *m_rowsBox = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QWidget *m_inputRow = nullptr;
    QPlainTextEdit *m_newTaskField = nullptr;
    QToolButton *m_add = nullptr;
};
