/*
 * Shows one kanban board at a time beside a sidebar of boards and saves changes as whole
 * documents. The first show loads the lists, which picks a board; selectBoard() then reads its
 * document into m_board, and refreshArea() builds a fresh view from it. Signals of the view come
 * back as commands that alter m_board in place and end in changed(), which redraws and queues a
 * save. Slow work runs in coroutines, which check before touching the screen again that it still
 * exists and, where it matters, that the same board is still shown.
 */
#include "screens/kanban_screen.h"

#include "api/corvane_api.h"
#include "app/corvane_app.h"
#include "app/dialog_host.h"
#include "app/icons.h"
#include "app/theme.h"
#include "screens/kanban_drawer.h"
#include "session/app_state.h"
#include "session/save_queue.h"
#include "utils/translations.h"
#include "widgets/collapsible_sidebar_section.h"
#include "widgets/file_dialogs.h"
#include "widgets/icon_button.h"
#include "widgets/kanban_card_dialog.h"
#include "widgets/load_state_stack.h"
#include "widgets/question_dialog.h"
#include "widgets/sidebar.h"

#include <QDateTime>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QAbstractButton>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {


// Where a board's saves queue: one document of the process-wide save queue.
SaveQueue::Target saveTarget(const std::shared_ptr<CorvaneApi> &api, const QString &board)
{
    // Waiting for saves only works when the waiter names the same target as the saver, so
    // saveBoard(), selectBoard() and renameActiveBoard() all build it here. The board's name is
    // part of it, which is why a rename has to wait under the old name.
    return { api.get(), QStringLiteral("kanban board"), board };
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}


QToolButton *headerButton(const QString &objectName, const QString &tooltip, QWidget *parent)
{
    return makeIconButton(objectName, tooltip, 20, parent);
}

QLabel *boldTitle(QWidget *parent, const QString &objectName)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    QFont font = label->font();
    font.setPixelSize(18);
    font.setWeight(QFont::Bold);
    label->setFont(font);
    // Board names are typed by users; as plain text, a name such as "<b>Plan</b>" is shown
    // literally instead of being read as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

KanbanScreen::KanbanScreen(std::optional<QString> initialBoard, QWidget *parent)
    : QWidget(parent)
    , m_initialBoard(std::move(initialBoard))
    , m_board(Kanban::placeholder())
{
    setObjectName(QStringLiteral("kanbanScreen"));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_sidebar = new Sidebar(SidebarKind::Kanban, this);
    row->addWidget(m_sidebar);
    m_sidebarBorder = new QWidget(this);
    m_sidebarBorder->setObjectName(QStringLiteral("kanbanSidebarBorder"));
    m_sidebarBorder->setFixedWidth(1);
    m_sidebarBorder->setAttribute(Qt::WA_StyledBackground);
    row->addWidget(m_sidebarBorder);

    auto *right = new QWidget(this);
    auto *column = new QVBoxLayout(right);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildWideHeader());
    column->addWidget(buildNarrowBar());
    column->addWidget(buildArea(), 1);
    row->addWidget(right, 1);
    m_narrowBar->hide();

    // The drawer takes its width from the sidebar it will hold, so the sidebar has to exist first.
    // The refresh calls at the end of the constructor reach the drawer, both bars and the area,
    // and so must stay after all of them are built.
    m_drawer = new KanbanDrawer(m_sidebar->config().width, this);

    connect(m_sidebar, &Sidebar::kanbanBoardChosen, this, [this](const QString &name) {
        startDetached(selectBoard(name), QStringLiteral("showing a kanban board"));
        closeDrawer();
    });
    // The drawer closes before the coroutine starts, so it is already sliding away when the name
    // dialog opens.
    connect(m_sidebar, &Sidebar::createKanbanBoardRequested, this, [this] {
        closeDrawer();
        startDetached(createBoard(), QStringLiteral("creating a kanban board"));
    });
    connect(AppState::themeModeNotifier, &ThemeModeNotifier::changed, this, [this] {
        refreshLook();
        refreshArea();
    });

    refreshLook();
    refreshSidebar();
    refreshHeader();
    refreshArea();
}

KanbanScreen::~KanbanScreen() = default;

// ---- Layout ----------------------------------------------------------------------------------

QWidget *KanbanScreen::buildWideHeader()
{
    m_wideHeader = new QWidget(this);
    m_wideHeader->setObjectName(QStringLiteral("kanbanHeader"));
    m_wideHeader->setAttribute(Qt::WA_StyledBackground);
    m_wideHeader->setFixedHeight(kHeaderHeight);
    auto *row = new QHBoxLayout(m_wideHeader);
    row->setContentsMargins(20, 0, 16, 1); // the last pixel is the thin border below
    row->setSpacing(4);
    m_wideTitle = boldTitle(m_wideHeader, QStringLiteral("kanbanTitle"));
    row->addWidget(m_wideTitle);
    m_renameButton = headerButton(
        QStringLiteral("renameBoardButton"), QStringLiteral("Döp om tavla"), m_wideHeader);
    m_deleteButton = headerButton(
        QStringLiteral("deleteBoardButton"), QStringLiteral("Radera tavla"), m_wideHeader);
    row->addSpacing(4);
    row->addWidget(m_renameButton);
    row->addWidget(m_deleteButton);
    row->addStretch(1);
    m_newColumnButton = new QPushButton(QStringLiteral("Ny kolumn"), m_wideHeader);
    m_newColumnButton->setObjectName(QStringLiteral("newColumnButton"));
    m_newColumnButton->setProperty("primary", true);
    m_newColumnButton->setAccessibleName(m_newColumnButton->text());
    m_newColumnButton->setCursor(Qt::PointingHandCursor);
    m_newColumnButton->setAutoDefault(false);
    row->addWidget(m_newColumnButton);

    connect(m_renameButton, &QToolButton::clicked, this,
        [this] { startDetached(renameActiveBoard(), QStringLiteral("renaming a kanban board")); });
    connect(m_deleteButton, &QToolButton::clicked, this,
        [this] { startDetached(deleteActiveBoard(), QStringLiteral("deleting a kanban board")); });
    connect(m_newColumnButton, &QPushButton::clicked, this,
        [this] { startDetached(addColumn(), QStringLiteral("adding a column")); });
    return m_wideHeader;
}

QWidget *KanbanScreen::buildNarrowBar()
{
    m_narrowBar = new QWidget(this);
    m_narrowBar->setObjectName(QStringLiteral("kanbanTitleBar"));
    m_narrowBar->setAttribute(Qt::WA_StyledBackground);
    m_narrowBar->setFixedHeight(kHeaderHeight);
    auto *row = new QHBoxLayout(m_narrowBar);
    row->setContentsMargins(8, 0, 8, 1);
    row->setSpacing(4);
    m_menuButton = headerButton(QStringLiteral("drawerButton"),
        S::pick(QStringLiteral("Öppna menyn"), QStringLiteral("Open the menu")), m_narrowBar);
    row->addWidget(m_menuButton);
    m_narrowTitle = boldTitle(m_narrowBar, QStringLiteral("kanbanNarrowTitle"));
    row->addWidget(m_narrowTitle, 1);
    m_narrowRenameButton = headerButton(
        QStringLiteral("narrowRenameBoardButton"), QStringLiteral("Döp om tavla"), m_narrowBar);
    m_narrowNewColumnButton = headerButton(
        QStringLiteral("narrowNewColumnButton"), QStringLiteral("Ny kolumn"), m_narrowBar);
    row->addWidget(m_narrowRenameButton);
    row->addWidget(m_narrowNewColumnButton);

    connect(m_menuButton, &QToolButton::clicked, this, &KanbanScreen::openDrawer);
    connect(m_narrowRenameButton, &QToolButton::clicked, this,
        [this] { startDetached(renameActiveBoard(), QStringLiteral("renaming a kanban board")); });
    connect(m_narrowNewColumnButton, &QToolButton::clicked, this,
        [this] { startDetached(addColumn(), QStringLiteral("adding a column")); });
    return m_narrowBar;
}

QWidget *KanbanScreen::buildArea()
{
    m_area = new LoadStateStack(this);
    m_area->setObjectName(QStringLiteral("kanbanArea"));
    m_area->progressPage()->setObjectName(QStringLiteral("kanbanProgress"));
    m_area->contentPage()->setObjectName(QStringLiteral("kanbanBoardPage"));
    m_area->errorLabel()->setObjectName(QStringLiteral("kanbanProblem"));

    m_hintPage = new QWidget(m_area);
    auto *hint = new QVBoxLayout(m_hintPage);
    m_hint = new QLabel(QStringLiteral("Välj en Kanban-tavla i menyn till vänster."), m_hintPage);
    m_hint->setObjectName(QStringLiteral("kanbanHint"));
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setWordWrap(true);
    hint->addWidget(m_hint);
    m_area->addWidget(m_hintPage);

    // The failed board is still m_activeBoard, so trying again is simply choosing it once more,
    // with the same reset and wait for saves as a choice in the sidebar.
    connect(m_area->tryAgainButton(), &QPushButton::clicked, this, [this] {
        if (!m_activeBoard.isEmpty())
            startDetached(selectBoard(m_activeBoard), QStringLiteral("showing a kanban board"));
    });
    return m_area;
}

void KanbanScreen::refreshLook()
{
    m_drawer->refreshLook();
    const ThemeColors &colors = Theme::colors();
    const QString border = Theme::css(colors.outline);
    m_sidebarBorder->setStyleSheet(QStringLiteral("background: %1;").arg(border));
    // The rule is bound to the bar's object name, as in "#kanbanHeader { ... }", so the background
    // and the bottom border do not spread to the labels and buttons inside. Renaming a bar is safe
    // here because the name is read from the widget.
    for (QWidget *bar : { m_wideHeader, m_narrowBar }) {
        bar->setStyleSheet(QStringLiteral("#%1 { background: %2; border-bottom: 1px solid %3; }")
                               .arg(bar->objectName(), Theme::css(colors.card), border));
    }
    m_renameButton->setIcon(Icons::icon(QStringLiteral("edit"), colors.onSurfaceVariant, 20));
    m_deleteButton->setIcon(Icons::icon(QStringLiteral("delete"), Theme::colors().dangerIcon, 20));
    m_newColumnButton->setIcon(Icons::icon(QStringLiteral("add"), colors.onPrimary, 18));
    m_menuButton->setIcon(Icons::icon(QStringLiteral("menu"), colors.onSurface, 22));
    m_narrowRenameButton->setIcon(Icons::icon(QStringLiteral("edit"), colors.onSurfaceVariant, 20));
    m_narrowNewColumnButton->setIcon(Icons::icon(QStringLiteral("add"), colors.onSurface, 20));
    m_hint->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(colors.onSurfaceVariant)));
}

QWidget *KanbanScreen::boardArea() const
{
    return m_area->currentWidget();
}

QLabel *KanbanScreen::titleLabel() const
{
    return m_narrow ? m_narrowTitle : m_wideTitle;
}

QToolButton *KanbanScreen::renameButton() const
{
    QToolButton *button = m_narrow ? m_narrowRenameButton : m_renameButton;
    // isVisibleTo() asks whether the button would show if the screen did, so the answer also holds
    // before the screen is on display. Without a board, or for a read-only user, the result is
    // null and callers have to check it.
    return button->isVisibleTo(this) ? button : nullptr;
}

QAbstractButton *KanbanScreen::newColumnButton() const
{
    if (m_narrow)
        return m_narrowNewColumnButton;
    return m_newColumnButton;
}

void KanbanScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The layout is settled first, so that the drawer is then fitted in its final state. The limit
    // itself counts as wide: only a width below kNarrowBelow gives the narrow layout.
    setNarrow(width() < kNarrowBelow);
    m_drawer->fitScreen();
}

void KanbanScreen::setNarrow(bool narrow)
{
    // Resizing delivers many events in a row; without this return each of them would rebuild the
    // board view, even when the layout stays the same.
    if (narrow == m_narrow)
        return;
    m_narrow = narrow;
    // The cast relies on the constructor having given the screen a QHBoxLayout; another kind of
    // layout there would make it undefined behaviour.
    auto *row = static_cast<QHBoxLayout *>(layout());
    if (narrow) {
        row->removeWidget(m_sidebar);
        m_drawer->hold(m_sidebar);
    } else {
        // The drawer is shut at once, since a slide still running would move a panel that no
        // longer has its content. Taking a widget out of a layout does not change its parent, so
        // the sidebar is handed back to the screen explicitly, then put at index 0, to the left of
        // the border line.
        m_drawer->shut();
        m_drawer->release(m_sidebar);
        m_sidebar->setParent(this);
        row->insertWidget(0, m_sidebar);
    }
    // setParent() hides the widget it moves, so without this call the sidebar would be missing
    // after a change back to the wide layout.
    m_sidebar->show();
    m_sidebarBorder->setVisible(!narrow);
    m_wideHeader->setVisible(!narrow);
    m_narrowBar->setVisible(narrow);
    refreshHeader();
    refreshArea(); // the columns take the narrow or the wide measures
}

QWidget *KanbanScreen::drawer() const
{
    return m_drawer;
}

bool KanbanScreen::isDrawerOpen() const
{
    return m_drawer->isOpen();
}

void KanbanScreen::openDrawer()
{
    // In the wide layout the sidebar stands in the row and the drawer is empty, so opening it is
    // refused. Closing needs no such check, because a drawer that is not open ignores it.
    if (m_narrow)
        m_drawer->open();
}

void KanbanScreen::closeDrawer()
{
    m_drawer->close();
}

// ---- What is shown ---------------------------------------------------------------------------

bool KanbanScreen::boardEditable() const
{
    return !m_activeBoard.isEmpty() && !m_loadingBoard && m_problem == Problem::None
        && !AppState::isReadOnly();
}

void KanbanScreen::refreshSidebar()
{
    m_sidebar->setKanbanBoards(m_boards, m_loading,
        m_activeBoard.isEmpty() ? std::nullopt : std::optional<QString>(m_activeBoard));
}

void KanbanScreen::refreshHeader()
{
    m_wideTitle->setText(m_activeBoard.isEmpty() ? QStringLiteral("Välj en tavla") : m_activeBoard);
    m_narrowTitle->setText(m_activeBoard.isEmpty() ? QStringLiteral("Kanban") : m_activeBoard);
    // Visibility and enabling answer different questions: the commands disappear when there is no
    // board or no right to write, and are merely greyed out while a board loads. Both bars are
    // updated together, so a change of layout finds the hidden one up to date.
    const bool commands = !m_activeBoard.isEmpty() && !AppState::isReadOnly();
    const QList<QWidget *> buttons { m_renameButton, m_narrowRenameButton, m_newColumnButton,
        m_narrowNewColumnButton };
    for (QWidget *button : buttons) {
        button->setVisible(commands);
    }
    // The narrow layout offers no delete.
    m_deleteButton->setVisible(commands && !m_narrow);
    m_renameButton->setEnabled(!m_loadingBoard);
    m_narrowRenameButton->setEnabled(!m_loadingBoard);
    m_deleteButton->setEnabled(!m_loadingBoard);
    // A column can only be added to a board whose document is shown.
    m_newColumnButton->setEnabled(boardEditable());
    m_narrowNewColumnButton->setEnabled(boardEditable());
}

// Rebuilds the area from the current state instead of patching it, so every caller sets the
// members first and calls this last. The states are tested in order: loading wins over all else,
// then no board, then a problem, and only what remains shows the document.
void KanbanScreen::refreshArea()
{
    const bool showView = !m_loadingBoard && !m_activeBoard.isEmpty() && m_problem == Problem::None;
    KanbanBoardView::ScrollState scroll;
    std::optional<KanbanBoardView::FocusSpot> focus;
    // Scroll position and focus are read before the old view is hidden, because hiding a widget
    // takes the focus from it and the spot would be lost.
    if (m_view) {
        scroll = m_view->scrollState();
        focus = m_view->focusSpot();
        // The old view may be the sender of the change being handled: deleted later.
        m_view->hide();
        m_view->deleteLater();
        m_view = nullptr;
    }
    if (m_loadingBoard) {
        m_area->setCurrentWidget(m_area->progressPage());
    } else if (m_activeBoard.isEmpty()) {
        m_area->setCurrentWidget(m_hintPage);
    } else if (m_problem != Problem::None) {
        m_area->errorLabel()->setText(m_problem == Problem::LoadFailed
                ? S::pick(QStringLiteral("Tavlan kunde inte laddas."),
                    QStringLiteral("The board could not be loaded."))
                : S::pick(QStringLiteral("Tavlan har ett format som inte kan visas."),
                    QStringLiteral("The board has a shape that cannot be shown.")));
        m_area->setCurrentWidget(m_area->errorPage());
    }
    if (!showView)
        return;

    m_view = new KanbanBoardView(m_board, AppState::isReadOnly(), m_narrow, m_area->contentPage());
    m_area->contentPage()->layout()->addWidget(m_view);
    m_view->restoreScrollState(scroll);
    connect(m_view, &KanbanBoardView::moveCardRequested, this,
        [this](const QString &card, const QString &from, const QString &to, int position) {
            // The signal carries a plain int, where a negative number means that no position was
            // given: -1 becomes an empty optional, while 0 stays a real position.
            moveCard(card, from, to, position < 0 ? std::nullopt : std::optional<int>(position));
        });
    connect(m_view, &KanbanBoardView::addColumnRequested, this,
        [this] { startDetached(addColumn(), QStringLiteral("adding a column")); });
    connect(m_view, &KanbanBoardView::moveColumnRequested, this, &KanbanScreen::moveColumn);
    connect(m_view, &KanbanBoardView::deleteColumnRequested, this, &KanbanScreen::deleteColumn);
    connect(m_view, &KanbanBoardView::addCardRequested, this, [this](const QString &column) {
        startDetached(addCard(column), QStringLiteral("adding a card"));
    });
    connect(m_view, &KanbanBoardView::editCardRequested, this, [this](const QString &card) {
        startDetached(editCard(card), QStringLiteral("editing a card"));
    });
    connect(m_view, &KanbanBoardView::deleteCardRequested, this, &KanbanScreen::deleteCard);
    m_area->setCurrentWidget(m_area->contentPage());
    // The view is made visible before focus is restored, since a hidden widget cannot take the
    // keyboard focus at once.
    m_view->show();
    // The old view took the focus with it: it goes to the same card or column in the new one.
    if (focus)
        m_view->restoreFocus(*focus);
}

// ---- Loading ---------------------------------------------------------------------------------

void KanbanScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A widget is shown again each time its page or window returns, but the lists are loaded only
    // the first time. Later reloads come from creating, renaming and deleting boards.
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    startDetached(
        AppState::setLastView(QStringLiteral("kanban")), QStringLiteral("storing the last view"));
    startDetached(loadInitialData(), QStringLiteral("loading the kanban boards"));
}

QCoro::Task<> KanbanScreen::loadInitialData()
{
    const Guard guard(this, m_listsGeneration);
    m_loading = true;
    refreshSidebar();
    // The local copy shares ownership of the client, which keeps it alive across the waits below
    // even if AppState lets go of it meanwhile.
    const auto api = AppState::api;
    if (!api) {
        m_loading = false; // without a session there is nothing to wait for
        refreshSidebar();
        co_return;
    }

    // The three answers are gathered in locals and taken over together. If the boards arrive but
    // the groups fail, none of the members change, so the sidebar never mixes new lists with old
    // ones.
    QStringList boards;
    QStringList lists;
    QJsonArray groups;
    try {
        boards = co_await api->getKanbanBoards();
        lists = co_await api->getTodoLists();
        groups = co_await api->getGroups();
    } catch (const std::exception &error) {
        qDebug().noquote() << "Kanban: the lists were not loaded:" << describeError(error);
        // A stale run leaves without clearing m_loading, because the flag then belongs to the
        // newer load, or the screen is gone.
        if (guard.stale())
            co_return;
        m_loading = false; // the lists keep what they held
        refreshSidebar();
        co_return;
    }
    if (guard.stale())
        co_return;
    m_boards = boards;
    m_lists = lists;
    m_groups = groups;
    m_loading = false;
    refreshSidebar();
    m_sidebar->setTodoLists(m_lists);
    m_sidebar->setGroups(m_groups);
    if (m_boards.isEmpty())
        co_return;

    // The board asked for, else the one remembered, else the one shown; the first when that
    // one is gone.
    const std::optional<QString> wanted = m_initialBoard ? m_initialBoard
        : AppState::lastKanbanBoard                      ? AppState::lastKanbanBoard
                                                         : std::optional<QString>(m_activeBoard);
    // A wanted name counts only if the server still lists it. With boards A and C and B
    // remembered, A is chosen; indexing the first is fine because an empty list has returned
    // above.
    const QString chosen
        = wanted && !wanted->isEmpty() && m_boards.contains(*wanted) ? *wanted : m_boards.first();
    // The board loads on its own, so callers waiting for the lists are not held up by it. It has
    // nevertheless begun, and a caller that wants another board has to call selectBoard()
    // afterwards to replace it.
    startDetached(selectBoard(chosen), QStringLiteral("showing a kanban board"));
}

// The name is taken by value because the coroutine outlives the caller's string: a reference would
// dangle after the first wait.
QCoro::Task<> KanbanScreen::selectBoard(QString name)
{
    // Creating this guard makes earlier loads stale. If A is chosen and then B, and A's answer
    // comes last, A's run ends at its check and B stays on screen.
    const Guard guard(this, m_boardGeneration);
    startDetached(AppState::setLastKanbanBoard(name), QStringLiteral("remembering the board"));
    m_activeBoard = name;
    m_loadingBoard = true;
    m_problem = Problem::None;
    // From here on the document of the board shown before is neither shown nor saved.
    m_board = Kanban::placeholder();
    refreshSidebar();
    refreshHeader();
    refreshArea();

    // An empty optional stands for every way of not getting a document, whether there is no
    // session or a request threw, and becomes LoadFailed below. A document that came but has the
    // wrong form is told apart as Unreadable.
    std::optional<Kanban::Document> document;
    if (const auto api = AppState::api) {
        try {
            // Saves sent before are answered first, so the document read has their changes.
            co_await SaveQueue::instance().settled(saveTarget(api, name));
            if (guard.stale())
                co_return;
            document = co_await api->getKanbanBoard(name);
        } catch (const std::exception &error) {
            qDebug().noquote() << "Kanban: board" << name << "not loaded:" << describeError(error);
        }
    }
    if (guard.stale())
        co_return; // closed, or another board was chosen meanwhile
    m_loadingBoard = false;
    if (!document)
        m_problem = Problem::LoadFailed;
    else if (!Kanban::isWellFormed(*document))
        m_problem = Problem::Unreadable;
    else
        m_board = std::move(*document);
    refreshHeader();
    refreshArea();
    // Sent after failures as well: it says that the choice has been carried through, not that a
    // document is visible.
    emit boardShown();
}

// ---- Boards ----------------------------------------------------------------------------------

QCoro::Task<> KanbanScreen::createBoard()
{
    if (AppState::isReadOnly())
        co_return;
    const Guard guard(this);
    NameDialogOptions options;
    options.title = QStringLiteral("Ny Kanban-tavla");
    options.hint = QStringLiteral("Tavlans namn...");
    options.confirmText = QStringLiteral("Skapa");
    const std::optional<QString> typed = co_await NameDialog::ask(options);
    const auto api = AppState::api;
    // The guard is tested before anything else, as the screen may have been destroyed while the
    // dialog was open. A cancelled dialog gives no name, and the session may have ended in the
    // meantime.
    if (guard.stale() || !typed || !api)
        co_return;
    const QString name = typed->trimmed();
    if (name.isEmpty())
        co_return;

    QString created;
    try {
        created = co_await api->createKanbanBoard(name);
    } catch (const std::exception &error) {
        if (!guard.stale())
            CorvaneApp::showMessage(
                QStringLiteral("Kunde inte skapa tavla: ") + describeError(error), true);
        co_return;
    }
    if (guard.stale())
        co_return;
    // Reloading puts the new board in the sidebar, but also starts showing the remembered or first
    // board. The selection below has to come after it, since the later choice is the one that
    // holds.
    co_await loadInitialData();
    if (guard.stale())
        co_return;
    co_await selectBoard(created); // the name the server gave the board
}

QCoro::Task<> KanbanScreen::renameActiveBoard()
{
    if (m_activeBoard.isEmpty() || m_loadingBoard || AppState::isReadOnly())
        co_return;
    const Guard guard(this);
    const QString old = m_activeBoard;
    NameDialogOptions options;
    options.title = QStringLiteral("Döp om Kanban-tavla");
    options.initialText = old;
    options.confirmText = QStringLiteral("Spara");
    const std::optional<QString> typed = co_await NameDialog::ask(options);
    const auto api = AppState::api;
    // The dialog may stay open for long. If another board has been chosen or is loading by now,
    // the typed name was meant for a different one and is dropped.
    if (guard.stale() || !typed || !api || m_activeBoard != old || m_loadingBoard)
        co_return;
    const QString renamed = typed->trimmed();
    if (renamed.isEmpty() || renamed == old)
        co_return;

    // While the name changes no change may be saved under either name: the board waits behind
    // the spinner, and saves asked for before reach the server under the old name first.
    const Guard selection(this, m_boardGeneration);
    // Setting the flag makes boardEditable() false, so commands and saves are refused until the
    // rename is over. On success it stays set until selectBoard() has read the renamed board.
    m_loadingBoard = true;
    refreshHeader();
    refreshArea();
    try {
        co_await SaveQueue::instance().settled(saveTarget(api, old));
        co_await api->renameKanbanBoard(old, renamed);
    } catch (const std::exception &error) {
        if (guard.stale())
            co_return;
        CorvaneApp::showMessage(
            QStringLiteral("Kunde inte döpa om tavla: ") + describeError(error), true);
        // If another board was chosen while the rename failed, the loading flag and the area
        // belong to that choice, and clearing the flag would show a board that has not arrived.
        if (!selection.stale()) { // the board stays shown under its old name
            m_loadingBoard = false;
            refreshHeader();
            refreshArea();
        }
        co_return;
    }
    if (guard.stale())
        co_return;
    // The new name is set before the reload so that the sidebar marks the right entry. The reload
    // may still remember the old name, miss it in the list and start on the first board;
    // selectBoard() below overrides that.
    m_activeBoard = renamed;
    co_await loadInitialData();
    if (guard.stale())
        co_return;
    co_await selectBoard(renamed);
}

QCoro::Task<> KanbanScreen::deleteActiveBoard()
{
    // A problem with the board is no obstacle here: one that cannot be loaded or shown can still
    // be deleted.
    if (m_activeBoard.isEmpty() || AppState::isReadOnly())
        co_return;
    const Guard guard(this);
    const QString name = m_activeBoard;
    auto *dialog = new ConfirmDialog(QStringLiteral("Radera tavla"),
        QStringLiteral("Vill du radera Kanban-tavlan \"") + name + QStringLiteral("\"?"));
    dialog->deleteButton()->setText(QStringLiteral("Radera"));
    dialog->deleteButton()->setAccessibleName(QStringLiteral("Radera"));
    const int result = co_await runDialog(dialog);
    const bool confirmed = result == QDialog::Accepted;
    const auto api = AppState::api;
    if (guard.stale() || !confirmed || !api)
        co_return;

    try {
        co_await api->deleteKanbanBoard(name);
    } catch (const std::exception &error) {
        if (!guard.stale())
            CorvaneApp::showMessage(
                QStringLiteral("Kunde inte radera tavla: ") + describeError(error), true);
        co_return;
    }
    if (guard.stale())
        co_return;
    // The user may have moved on to another board while the request ran; that one is left alone,
    // and only the lists are read again.
    if (m_activeBoard == name) {
        m_boardGeneration.invalidate(); // a load of the deleted board still under way is dropped
        m_activeBoard.clear();
        m_loadingBoard = false;
        m_problem = Problem::None;
        refreshSidebar();
        refreshHeader();
        refreshArea();
    }
    co_await loadInitialData();
}

void KanbanScreen::saveBoard()
{
    // Only the document shown for activeBoard is ever saved, and only under that name.
    if (!boardEditable())
        return;
    const auto api = AppState::api;
    if (!api)
        return;
    // Board name and document are copied because the save may run after further edits, a change of
    // board or the end of the screen. The lambdas capture the copies and the client, not this, so
    // they need nothing from the screen.
    const QString board = m_activeBoard;
    const Kanban::Document document = m_board;
    // A failed save is dropped without a word; the next change carries the whole board again.
    SaveQueue::instance().save(
        saveTarget(api, board),
        [api, board, document] { return api->saveKanbanBoard(board, document); },
        [board](const std::exception &error) {
            qDebug().noquote() << "Kanban board not saved:" << board << describeError(error);
        });
}

// ---- Board commands --------------------------------------------------------------------------

void KanbanScreen::changed()
{
    // The view is redrawn without waiting for the server, so the user sees the change immediately.
    // Callers come here only after m_board has really been altered; otherwise an unchanged
    // document would be drawn and saved again.
    refreshArea();
    saveBoard();
}

void KanbanScreen::moveCard(const QString &cardId, const QString &sourceColumnId,
    const QString &targetColumnId, std::optional<int> targetPosition)
{
    // The move guard is asked only when the board can be edited, so a move refused for that reason
    // is not reported to it. It judges by the card's id and the time.
    if (!boardEditable() || !m_moveGuard.admit(cardId, nowMs()))
        return;
    if (Kanban::moveCard(m_board, cardId, sourceColumnId, targetColumnId, targetPosition))
        changed();
}

QCoro::Task<> KanbanScreen::addColumn()
{
    if (!boardEditable())
        co_return;
    const Guard guard(this);
    // The number is read without making a guard on it, so asking for a name does not disturb a
    // load. Every selection changes it: choosing another board and coming back while the dialog is
    // open also drops the column, as the document has been read anew.
    const quint64 shown = m_boardGeneration.current();
    NameDialogOptions options;
    options.title = QStringLiteral("Ny kolumn");
    options.hint = QStringLiteral("Kolumnens titel...");
    options.confirmText = QStringLiteral("Lägg till");
    const std::optional<QString> typed = co_await NameDialog::ask(options);
    // The column goes to the board it was asked for, or nowhere.
    if (guard.stale() || !typed || m_boardGeneration.current() != shown || !boardEditable())
        co_return;
    const QString title = typed->trimmed();
    if (!title.isEmpty() && Kanban::addColumn(m_board, title, nowMs()))
        changed();
}

QCoro::Task<> KanbanScreen::addCard(QString columnId)
{
    if (!boardEditable())
        co_return;
    const Guard guard(this);
    const quint64 shown = m_boardGeneration.current();
    const auto draft = co_await KanbanCardDialog::ask(KanbanCardDialog::Kind::New);
    if (guard.stale() || !draft || m_boardGeneration.current() != shown || !boardEditable())
        co_return;
    const QString title = draft->title.trimmed();
    // A title of blanks alone is dropped silently, while an empty description is accepted. The
    // column may have been removed while the dialog was open, so the result decides whether there
    // is anything to redraw and save.
    if (!title.isEmpty()
        && Kanban::addCard(m_board, columnId, title, draft->description.trimmed(), nowMs()))
        changed();
}

QCoro::Task<> KanbanScreen::editCard(QString cardId)
{
    if (!boardEditable())
        co_return;
    // The dialog starts from copies of the card's texts, found by searching every column for the
    // id. An id that is not found leaves both fields blank.
    KanbanCardDraft start;
    for (const Kanban::Document &column : Kanban::columnsOf(m_board)) {
        for (const Kanban::Document &card : Kanban::cardsOf(column)) {
            if (Kanban::textOf(card, "id") == cardId) {
                start = { Kanban::textOf(card, "title"), Kanban::textOf(card, "description") };
                break;
            }
        }
    }
    const Guard guard(this);
    const quint64 shown = m_boardGeneration.current();
    const auto draft = co_await KanbanCardDialog::ask(KanbanCardDialog::Kind::Edit, start);
    if (guard.stale() || !draft || m_boardGeneration.current() != shown || !boardEditable())
        co_return;
    const QString title = draft->title.trimmed();
    // The card is looked up again by its id rather than through anything kept from the search,
    // because m_board may have been changed while the dialog was open.
    if (!title.isEmpty() && Kanban::editCard(m_board, cardId, title, draft->description.trimmed()))
        changed();
}

void KanbanScreen::deleteCard(const QString &columnId, const QString &cardId)
{
    // Nothing is awaited here or in the two column commands below, so no guard is needed: the
    // state tested is the state changed.
    if (boardEditable() && Kanban::deleteCard(m_board, columnId, cardId))
        changed();
}

void KanbanScreen::moveColumn(int index, int offset)
{
    if (boardEditable() && Kanban::moveColumn(m_board, index, offset))
        changed();
}

void KanbanScreen::deleteColumn(int index)
{
    if (boardEditable() && Kanban::deleteColumn(m_board, index))
        changed();
}
