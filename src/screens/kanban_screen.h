#pragma once

#include "models/kanban_board.h"
#include "session/async.h"
#include "widgets/kanban_board_view.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QAbstractButton;
class LoadStateStack;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class KanbanDrawer;
class Sidebar;

// The kanban screen: the sidebar with the user's boards and one board at a time, with a header
// holding its name and commands and the board view. Boards are identified by their names. Every
// change to the shown board is saved whole at once (through the process-wide save queue, so the
// server ends with the latest document). Below 700 px the sidebar moves into a drawer.
class KanbanScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kNarrowBelow = 700;
    static constexpr int kHeaderHeight = 56;

    explicit KanbanScreen(std::optional<QString> initialBoard, QWidget *parent = nullptr);
    ~KanbanScreen() override;

    // State
    const QStringList &boards() const { return m_boards; }
    const QStringList &lists() const { return m_lists; }
    const QJsonArray &groups() const { return m_groups; }
    bool loading() const { return m_loading; }
    QString activeBoard() const { return m_activeBoard; }
    const Kanban::Document &board() const { return m_board; }
    bool loadingBoard() const { return m_loadingBoard; }
    // The shown board's document could not be loaded or has a shape the view cannot show.
    bool boardUnavailable() const { return m_problem != Problem::None; }
    qint64 lastMoveAt() const { return m_moveGuard.lastMoveAt; }
    std::optional<QString> lastMovedCardId() const { return m_moveGuard.lastMovedCardId; }
    bool isNarrow() const { return m_narrow; }

    QCoro::Task<> loadInitialData();
    QCoro::Task<> selectBoard(QString name);
    QCoro::Task<> createBoard();
    QCoro::Task<> renameActiveBoard();
    QCoro::Task<> deleteActiveBoard();
    void saveBoard();

    // Board commands (the board view and the header call them).
    void moveCard(const QString &cardId, const QString &sourceColumnId,
        const QString &targetColumnId, std::optional<int> targetPosition = std::nullopt);
    QCoro::Task<> addColumn();
    QCoro::Task<> addCard(QString columnId);
    QCoro::Task<> editCard(QString cardId);
    void deleteCard(const QString &columnId, const QString &cardId);
    void moveColumn(int index, int offset);
    void deleteColumn(int index);

    // Widgets, for tests.
    Sidebar *sidebar() const { return m_sidebar; }
    KanbanBoardView *boardView() const { return m_view; }
    QWidget *boardArea() const; // the page shown in the board area now
    QLabel *titleLabel() const; // of the layout shown now
    QLabel *hintLabel() const { return m_hint; }
    QToolButton *renameButton() const; // of the layout shown now; null when not offered
    QToolButton *deleteButton() const { return m_deleteButton; }
    QAbstractButton *newColumnButton() const; // of the layout shown now
    QWidget *drawer() const;
    bool isDrawerOpen() const;
    void openDrawer();
    void closeDrawer();

signals:
    void boardShown(); // after a board's document is shown or found unavailable (tests wait)

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    enum class Problem { None, LoadFailed, Unreadable };

    QWidget *buildWideHeader();
    QWidget *buildNarrowBar();
    QWidget *buildArea();
    void setNarrow(bool narrow);
    void refreshSidebar();
    void refreshHeader();
    void refreshArea();
    void refreshLook();
    // The document shown now belongs to activeBoard and may be changed.
    bool boardEditable() const;
    void changed(); // after a board command: redraw and save

    std::optional<QString> m_initialBoard;
    QStringList m_boards;
    QStringList m_lists;
    QJsonArray m_groups;
    bool m_loading = true;
    QString m_activeBoard;
    Kanban::Document m_board;
    bool m_loadingBoard = false;
    Problem m_problem = Problem::None;
    Kanban::CardMoveGuard m_moveGuard;

    Generation m_listsGeneration;
    Generation m_boardGeneration; // a new selection makes answers for the previous one stale
    bool m_shownOnce = false;
    bool m_narrow = false;

    Sidebar *m_sidebar = nullptr;
    QWidget *m_sidebarBorder = nullptr;
    QWidget *m_wideHeader = nullptr;
    QLabel *m_wideTitle = nullptr;
    QToolButton *m_renameButton = nullptr;
    QToolButton *m_deleteButton = nullptr;
    QPushButton *m_newColumnButton = nullptr;
    QWidget *m_narrowBar = nullptr;
    QLabel *m_narrowTitle = nullptr;
    QToolButton *m_menuButton = nullptr;
    QToolButton *m_narrowRenameButton = nullptr;
    QToolButton *m_narrowNewColumnButton = nullptr;
    LoadStateStack *m_area = nullptr;
    QWidget *m_hintPage = nullptr;
    QLabel *m_hint = nullptr;
    KanbanBoardView *m_view = nullptr;
    KanbanDrawer *m_drawer = nullptr;
};
