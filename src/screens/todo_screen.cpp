#include "screens/todo_screen.h"

#include "api/api_errors.h"
#include "api/corvane_api.h"
#include "app/corvane_app.h"
#include "app/icons.h"
#include "app/theme.h"
#include "screens/todo_edit_dialog.h"
#include "screens/todo_task_row.h"
#include "session/app_state.h"
#include "session/save_queue.h"
#include "utils/translations.h"
#include "widgets/collapsible_sidebar_section.h"
#include "widgets/file_dialogs.h"
#include "widgets/focus_order.h"
#include "widgets/icon_button.h"
#include "widgets/load_state_stack.h"
#include "widgets/question_dialog.h"
#include "widgets/sidebar.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// The screen's own fixed texts in both languages.
QString listsLoadFailed()
{
    return S::pick(u"Kunde inte hämta listor"_s, u"Could not load lists"_s);
}
QString contentLoadFailed()
{
    return S::pick(u"Kunde inte hämta listans innehåll"_s, u"Could not load list content"_s);
}
QString createFailed()
{
    return S::pick(u"Kunde inte skapa listan"_s, u"Failed to create list"_s);
}
QString deleteFailed()
{
    return S::pick(u"Kunde inte radera listan"_s, u"Failed to delete list"_s);
}
QString saveFailed()
{
    return S::pick(u"Kunde inte spara listan"_s, u"Failed to save list"_s);
}
QString noTasksText()
{
    return S::pick(u"Inga uppgifter. Lägg till en nedan!"_s, u"No tasks. Add one below!"_s);
}

// A refusal by the server shows its own message; any other failure the operation's fixed text.
QString refusalOrFixed(const std::exception &error, const QString &fixed)
{
    if (const auto *refusal = dynamic_cast<const ApiException *>(&error))
        return refusal->message;
    return fixed;
}

QFrame *line(QWidget *parent, Qt::Orientation orientation = Qt::Horizontal)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(u"todoSeparator"_s);
    if (orientation == Qt::Horizontal)
        frame->setFixedHeight(1);
    else
        frame->setFixedWidth(1);
    frame->setStyleSheet(
        u"background-color: %1; border: none;"_s.arg(Theme::css(Theme::colors().divider)));
    return frame;
}

// Where a task list's saves queue: one document of the process-wide save queue.
SaveQueue::Target saveTarget(const std::shared_ptr<CorvaneApi> &api, const QString &list)
{
    return { api.get(), u"todo list"_s, list };
}

// Where the task at `index` stands once orderByDone has run (done tasks go last, each part
// keeping its order).
int indexAfterOrdering(const QList<TodoItem> &items, int index)
{
    const bool done = items.at(index).done;
    int position = 0;
    for (int i = 0; i < items.size(); ++i) {
        if (i == index)
            continue;
        if (!items.at(i).done ? (done || i < index) : (done && i < index))
            ++position;
    }
    return position;
}

} // namespace

// ---- TodoScreen ------------------------------------------------------------------------------

TodoScreen::TodoScreen(std::optional<QString> initialList, QWidget *parent)
    : QWidget(parent)
    , m_initialList(std::move(initialList))
{
    setObjectName(u"todoScreen"_s);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_sidebar = new Sidebar(SidebarKind::Todo, this);
    connect(m_sidebar, &Sidebar::todoListChosen, this, &TodoScreen::startSelectList);
    connect(m_sidebar, &Sidebar::createTodoListRequested, this,
        [this] { startDetached(createListDialog(), u"creating a todo list"_s); });
    row->addWidget(m_sidebar);
    row->addWidget(line(this, Qt::Vertical));

    auto *panel = new QWidget(this);
    panel->setObjectName(u"todoPanel"_s);
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(line(panel));
    column->addWidget(buildMainContent(), 1);
    row->addWidget(panel, 1);

    connect(
        AppState::themeModeNotifier, &ThemeModeNotifier::changed, this, [this] { refreshLook(); });
    // The screen's texts follow the language.
    connect(AppState::languageNotifier, &StringNotifier::changed, this, [this] {
        refreshLook();
        render();
        renderTasks();
    });
    refreshLook();
    render();
}

TodoScreen::~TodoScreen() = default;

// Layout

QWidget *TodoScreen::buildHeader()
{
    auto *header = new QWidget(this);
    header->setObjectName(u"todoHeader"_s);
    auto *layout = new QHBoxLayout(header);
    layout->setContentsMargins(24, 16, 16, 16);
    layout->setSpacing(6);

    m_title = new QLabel(header);
    m_title->setObjectName(u"todoTitle"_s);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred); // a long name is cut
    QFont font = m_title->font();
    font.setPixelSize(26);
    font.setBold(true);
    m_title->setFont(font);
    layout->addWidget(m_title, 1);

    m_refresh = makeIconButton(u"refreshButton"_s, {}, 22, header);
    connect(m_refresh, &QToolButton::clicked, this, &TodoScreen::refresh);
    layout->addWidget(m_refresh);
    m_deleteList = makeIconButton(u"deleteListButton"_s, {}, 22, header);
    connect(m_deleteList, &QToolButton::clicked, this,
        [this] { startDetached(deleteActiveList(), u"deleting a todo list"_s); });
    layout->addWidget(m_deleteList);
    return header;
}

QWidget *TodoScreen::buildMainContent()
{
    m_body = new LoadStateStack(this);
    m_body->setObjectName(u"todoBody"_s);
    // The failure page also says that there are no lists, then without "Försök igen".
    m_message = m_body->errorLabel();
    m_message->setObjectName(u"todoMessage"_s);
    m_tryAgain = m_body->tryAgainButton();
    connect(m_tryAgain, &QPushButton::clicked, this, [this] { startLoadLists(); });

    m_listPage = m_body->contentPage();
    auto *listLayout = static_cast<QVBoxLayout *>(m_listPage->layout());
    m_taskArea = new QStackedWidget(m_listPage);
    m_noTasks = new QLabel(m_taskArea);
    m_noTasks->setObjectName(u"noTasks"_s);
    m_noTasks->setAlignment(Qt::AlignCenter);
    m_noTasks->setWordWrap(true);
    m_noTasks->setFont(m_message->font());
    m_taskArea->addWidget(m_noTasks);
    auto *scroll = new QScrollArea(m_taskArea);
    scroll->setObjectName(u"taskScroll"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus); // Tab goes to the rows
    m_rowsBox = new QWidget(scroll);
    m_rowsBox->setObjectName(u"taskRows"_s);
    m_rowsLayout = new QVBoxLayout(m_rowsBox);
    m_rowsLayout->setContentsMargins(16, 8, 16, 8);
    m_rowsLayout->setSpacing(0);
    scroll->setWidget(m_rowsBox);
    m_taskArea->addWidget(scroll);
    listLayout->addWidget(m_taskArea, 1);
    listLayout->addWidget(buildInputRow());
    return m_body;
}

QWidget *TodoScreen::buildInputRow()
{
    m_inputRow = new QWidget(m_listPage);
    m_inputRow->setObjectName(u"todoInputRow"_s);
    auto *layout = new QHBoxLayout(m_inputRow);
    layout->setContentsMargins(16, 12, 16, 16);
    layout->setSpacing(10);

    // Enter inserts a line break; Ctrl+Enter adds the task.
    m_newTaskField = new QPlainTextEdit(m_inputRow);
    m_newTaskField->setObjectName(u"newTaskField"_s);
    m_newTaskField->setTabChangesFocus(true);
    m_newTaskField->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_newTaskField->installEventFilter(this);
    connect(m_newTaskField->document(), &QTextDocument::contentsChanged, this,
        &TodoScreen::fitNewTaskField);
    layout->addWidget(m_newTaskField, 1, Qt::AlignBottom);

    m_add = new QToolButton(m_inputRow);
    m_add->setObjectName(u"addTaskButton"_s);
    m_add->setFixedSize(44, 44);
    m_add->setIconSize(QSize(24, 24));
    m_add->setCursor(Qt::PointingHandCursor);
    connect(m_add, &QToolButton::clicked, this, &TodoScreen::addItem);
    layout->addWidget(m_add, 0, Qt::AlignBottom);
    fitNewTaskField();
    return m_inputRow;
}

// The field grows with its text from one to five lines, then scrolls.
void TodoScreen::fitNewTaskField()
{
    const int lines = qBound(1, int(m_newTaskField->document()->size().height()), 5);
    const QMargins margins = m_newTaskField->contentsMargins();
    const int frame = int(m_newTaskField->document()->documentMargin() * 2) + margins.top()
        + margins.bottom() + 2 * m_newTaskField->frameWidth() + 12;
    m_newTaskField->setFixedHeight(lines * m_newTaskField->fontMetrics().lineSpacing() + frame);
}

void TodoScreen::refreshLook()
{
    const ThemeColors &colors = Theme::colors();
    m_body->setStyleSheet(u"#todoBody { background-color: %1; }"_s.arg(Theme::css(colors.card)));
    for (QFrame *frame : findChildren<QFrame *>(u"todoSeparator"_s))
        frame->setStyleSheet(u"background-color: %1; border: none;"_s.arg(Theme::css(colors.divider)));
    const QString muted = u"color: %1;"_s.arg(Theme::css(Theme::withAlpha(colors.onSurface, 0.5)));
    m_noTasks->setStyleSheet(muted);
    m_refresh->setIcon(Icons::icon(u"refresh"_s, colors.onSurface, 22));
    m_deleteList->setIcon(Icons::icon(u"delete"_s, Theme::colors().danger, 22));
    m_add->setIcon(Icons::icon(u"add"_s, colors.onPrimary, 24));
    m_add->setStyleSheet(
        u"QToolButton { background-color: %1; border: none; border-radius: 22px; }"_s.arg(
            Theme::css(colors.primary)));
    m_newTaskField->setStyleSheet(u"QPlainTextEdit { border: 1px solid %1; border-radius: 20px;"
                                  " padding: 4px 12px; background-color: %2; }"_s.arg(
                                      Theme::css(colors.outline), Theme::css(colors.surface)));

    const QString refreshTip = S::text(u"refresh"_s);
    setIconButtonName(m_refresh, refreshTip);
    const QString deleteTip = S::text(u"delete"_s);
    setIconButtonName(m_deleteList, deleteTip);
    const QString placeholder = S::text(u"add_task_placeholder"_s);
    m_newTaskField->setPlaceholderText(placeholder);
    m_newTaskField->setAccessibleName(placeholder);
    m_add->setToolTip(placeholder);
    m_add->setAccessibleName(placeholder);
}

// Header, panel and sidebar as the state says. The panel shows the first case that applies:
// a failed load, loading, no list, the shown list.
void TodoScreen::render()
{
    m_title->setText(m_activeList.value_or(S::text(u"todo_title"_s)));
    m_deleteList->setVisible(m_activeList.has_value());

    const ThemeColors &colors = Theme::colors();
    if (m_error) {
        m_message->setText(*m_error);
        m_message->setStyleSheet(u"color: %1;"_s.arg(Theme::css(colors.onSurface)));
        m_tryAgain->show();
        m_body->setCurrentWidget(m_body->errorPage());
    } else if (m_loadingLists || m_loadingItems) {
        m_body->setCurrentWidget(m_body->progressPage());
    } else if (!m_activeList) {
        m_message->setText(S::text(u"no_lists"_s));
        m_message->setStyleSheet(u"color: %1;"_s.arg(Theme::css(Theme::withAlpha(colors.onSurface, 0.5))));
        m_tryAgain->hide();
        m_body->setCurrentWidget(m_body->errorPage());
    } else {
        m_body->setCurrentWidget(m_listPage);
    }

    m_sidebar->setTodoLists(m_lists, m_loadingLists, m_activeList);
    m_sidebar->setKanbanBoards(m_boards);
}

void TodoScreen::renderTasks(std::optional<TaskFocus> keepFocus)
{
    // The row being clicked may be among the old ones: they go once their events are done.
    while (QLayoutItem *item = m_rowsLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    for (int index = 0; index < m_items.size(); ++index) {
        if (index > 0)
            m_rowsLayout->addWidget(line(m_rowsBox));
        TaskRow::Actions actions;
        actions.toggle = [this, index](bool done) { toggleItem(index, done); };
        actions.edit = [this, index] { startDetached(editItem(index), u"editing a task"_s); };
        actions.remove = [this, index] { deleteItem(index); };
        auto *row = new TaskRow(m_items.at(index), std::move(actions), m_rowsBox);
        m_rowsLayout->addWidget(row);
        row->show(); // at once, not on the layout's next turn
    }
    m_rowsLayout->addStretch(1);
    followInTabOrder(m_rowsBox->parentWidget(), m_rowsBox); // before the field below the list
    m_noTasks->setText(noTasksText());
    m_taskArea->setCurrentIndex(m_items.isEmpty() ? 0 : 1);
    if (keepFocus && keepFocus->row >= 0)
        restoreTaskFocus(*keepFocus);
}

// The row (and on it the check box or the row itself) that holds the keyboard focus; row -1
// when the focus is elsewhere.
TodoScreen::TaskFocus TodoScreen::taskFocus() const
{
    const QWidget *focused = QApplication::focusWidget();
    const QList<QWidget *> rows = taskRows();
    for (int index = 0; index < rows.size(); ++index) {
        auto *row = static_cast<TaskRow *>(rows.at(index));
        if (focused && (focused == row || row->isAncestorOf(focused)))
            return { index, focused == row->checkBox() };
    }
    return {};
}

// Rebuilding the rows deletes the focused one, and the focus would fall to the new-task field:
// it goes to the same place on the row now at `focus.row` (the last row when the list got
// shorter), or to the new-task field when no task is left.
void TodoScreen::restoreTaskFocus(TaskFocus focus)
{
    const QList<QWidget *> rows = taskRows();
    if (rows.isEmpty()) {
        m_newTaskField->setFocus(Qt::OtherFocusReason);
        return;
    }
    auto *row = static_cast<TaskRow *>(rows.at(qBound(0, focus.row, int(rows.size()) - 1)));
    QWidget *target = focus.onCheckBox ? static_cast<QWidget *>(row->checkBox()) : row;
    target->setFocus(Qt::OtherFocusReason);
}

QList<QWidget *> TodoScreen::taskRows() const
{
    QList<QWidget *> rows;
    for (int i = 0; i < m_rowsLayout->count(); ++i) {
        QWidget *widget = m_rowsLayout->itemAt(i)->widget();
        if (widget && widget->objectName() == u"taskRow"_s)
            rows.append(widget);
    }
    return rows;
}

void TodoScreen::showError(const QString &text)
{
    CorvaneApp::showMessage(text, true);
}

// Opening

void TodoScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    startDetached(AppState::setLastView(u"todo"_s), u"storing the last view"_s);
    startLoadLists(m_initialList);
    startDetached(loadGroups(), u"loading the groups"_s);
    // Once the first frame is drawn, the background sync may start by itself (once a process).
    QTimer::singleShot(0, this, [] {
        startDetached(AppState::checkAndRunAutoSync(),
            u"checking the automatic start of synchronisation"_s);
    });
}

bool TodoScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_newTaskField && isCtrlEnter(event)) {
        addItem();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TodoScreen::startLoadLists(std::optional<QString> selectList)
{
    startDetached(loadLists(std::move(selectList)), u"loading the todo lists"_s);
}

void TodoScreen::startSelectList(const QString &name)
{
    startDetached(selectList(name), u"loading a todo list"_s);
}

// The header's refresh: the names when no list is shown, otherwise the shown list only.
void TodoScreen::refresh()
{
    if (m_activeList)
        startSelectList(*m_activeList);
    else
        startLoadLists();
}

// Loading

QCoro::Task<> TodoScreen::loadGroups()
{
    const Guard guard(this);
    const auto api = AppState::api;
    if (!api)
        co_return;
    try {
        QJsonArray groups = co_await api->getGroups();
        if (guard.stale())
            co_return;
        m_groups = std::move(groups);
        m_sidebar->setGroups(m_groups);
    } catch (const std::exception &) {
        // The sidebar then shows no groups.
    }
}

QCoro::Task<> TodoScreen::loadLists(std::optional<QString> wanted)
{
    const Guard guard(this, m_listsGeneration); // a newer load of the names wins
    const auto api = AppState::api;
    m_loadingLists = true;
    m_error.reset();
    render();
    try {
        if (!api)
            throw std::runtime_error("no session");
        QStringList lists = co_await api->getTodoLists();
        QStringList boards;
        try {
            boards = co_await api->getKanbanBoards();
        } catch (const std::exception &) {
            // Without boards the sidebar shows none.
        }
        if (guard.stale())
            co_return;
        m_lists = std::move(lists);
        m_boards = std::move(boards);
        m_loadingLists = false;
        if (m_lists.isEmpty()) {
            clearActiveList();
            render();
        } else {
            // The first name given decides; one that is no longer there falls back to the first.
            std::optional<QString> choice = wanted;
            for (const auto &candidate : { m_initialList, AppState::lastTodoList, m_activeList }) {
                if (!choice)
                    choice = candidate;
            }
            const QString chosen
                = choice && m_lists.contains(*choice) ? *choice : m_lists.constFirst();
            co_await selectList(chosen);
        }
    } catch (const std::exception &error) {
        if (guard.stale())
            co_return;
        m_error = refusalOrFixed(error, listsLoadFailed());
        m_loadingLists = false;
        render();
    }
}

// Shows the list `name`. Only the answer of the newest choice counts, and only while that list
// is still the shown one; the tasks of the previous list are gone at once, so they can never be
// shown or saved under the new name.
QCoro::Task<> TodoScreen::selectList(QString name)
{
    startDetached(AppState::setLastTodoList(name), u"remembering the todo list"_s);
    const Guard guard(this, m_itemsGeneration);
    const auto api = AppState::api;
    m_activeList = name;
    m_items.clear();
    m_itemsLoaded = false;
    m_loadingItems = true;
    m_error.reset();
    render();
    renderTasks();
    try {
        if (!api)
            throw std::runtime_error("no session");
        // Read back only once the list's own saves have landed: a read that overtook them would
        // show the list without its latest change, and the next save would then drop it.
        co_await SaveQueue::instance().settled(saveTarget(api, name));
        if (guard.stale() || m_activeList != name)
            co_return;
        const QString content = co_await api->getTodoContent(name);
        if (guard.stale() || m_activeList != name)
            co_return;
        m_items = parseTodoItems(content);
        m_itemsLoaded = true;
    } catch (const std::exception &error) {
        if (guard.stale() || m_activeList != name)
            co_return;
        m_error = refusalOrFixed(error, contentLoadFailed());
    }
    m_loadingItems = false;
    render();
    renderTasks();
    emit itemsLoaded();
}

void TodoScreen::clearActiveList()
{
    m_activeList.reset();
    m_items.clear();
    m_itemsLoaded = false;
    m_loadingItems = false;
    m_itemsGeneration.invalidate(); // a list load still on its way is for no shown list
    renderTasks();
}

// Lists

QCoro::Task<> TodoScreen::createListDialog()
{
    const Guard guard(this);
    const auto api = AppState::api;
    NameDialogOptions options;
    options.title = S::text(u"new_list_title"_s);
    options.label = S::text(u"list_name_label"_s);
    options.confirmText = S::text(u"create"_s);
    const auto text = co_await NameDialog::ask(options);
    if (guard.stale() || !text)
        co_return;
    const QString name = trimWhiteSpace(*text);
    if (name.isEmpty())
        co_return;
    try {
        if (!api)
            throw std::runtime_error("no session");
        co_await api->createTodoList(name);
    } catch (const std::exception &error) {
        if (!guard.stale())
            showError(refusalOrFixed(error, createFailed()));
        co_return;
    }
    if (!guard.stale())
        startLoadLists(name); // shows the new list
}

QCoro::Task<> TodoScreen::deleteActiveList()
{
    if (!m_activeList)
        co_return;
    const QString name = *m_activeList;
    const Guard guard(this);
    const auto api = AppState::api;
    const QString question = S::text(u"delete_list_confirm"_s, { { u"name"_s, name } });
    const bool confirmed = co_await ConfirmDialog::ask(S::text(u"delete"_s), question);
    if (guard.stale() || !confirmed)
        co_return;
    try {
        if (!api)
            throw std::runtime_error("no session");
        co_await api->deleteTodoList(name);
    } catch (const std::exception &error) {
        if (!guard.stale())
            showError(refusalOrFixed(error, deleteFailed()));
        co_return;
    }
    if (guard.stale())
        co_return;
    if (m_activeList == name)
        clearActiveList();
    startLoadLists(); // shows another list, or no_lists
}

// Tasks

// The tasks can be changed only while they are those of the shown list: not while it loads,
// nor after its load failed (a save would then overwrite the list on the server).
bool TodoScreen::tasksShown() const
{
    return m_activeList && m_itemsLoaded;
}

void TodoScreen::addItem()
{
    const QString text = trimWhiteSpace(m_newTaskField->toPlainText());
    if (text.isEmpty() || !tasksShown())
        return;
    m_items.append(TodoItem { text, false });
    orderByDone(m_items);
    m_newTaskField->clear();
    renderTasks();
    saveCurrentList();
}

void TodoScreen::toggleItem(int index, std::optional<bool> value)
{
    if (!tasksShown() || index < 0 || index >= m_items.size())
        return;
    TaskFocus focus = taskFocus();
    m_items[index].done = value.value_or(false);
    if (focus.row == index) // the focus goes with the task to where it is sorted
        focus.row = indexAfterOrdering(m_items, index);
    orderByDone(m_items);
    renderTasks(focus);
    saveCurrentList();
}

QCoro::Task<> TodoScreen::editItem(int index)
{
    if (!tasksShown() || index < 0 || index >= m_items.size())
        co_return;
    const Guard guard(this);
    const quint64 loadedRun = m_itemsGeneration.current();
    const TodoItem before = m_items.at(index);
    const auto text = co_await TodoEditDialog::ask(before.text);
    if (guard.stale() || !text)
        co_return;
    // The list may have been reloaded or switched while the dialog was open.
    if (m_itemsGeneration.current() != loadedRun || !tasksShown() || index >= m_items.size()
        || m_items.at(index) != before)
        co_return;
    const QString edited = trimWhiteSpace(*text);
    if (edited.isEmpty() || edited == before.text)
        co_return;
    m_items[index].text = edited; // the order stays as it is
    renderTasks(taskFocus());
    saveCurrentList();
}

void TodoScreen::deleteItem(int index)
{
    if (!tasksShown() || index < 0 || index >= m_items.size())
        return;
    TaskFocus focus = taskFocus();
    if (focus.row > index)
        --focus.row; // the task focused moves up; a focused deleted one hands over to the next
    else if (focus.row == index)
        focus.onCheckBox = false;
    m_items.removeAt(index);
    renderTasks(focus);
    saveCurrentList();
}

void TodoScreen::saveCurrentList()
{
    if (!tasksShown())
        return;
    const auto api = AppState::api;
    if (!api) {
        showError(saveFailed());
        return;
    }
    const QString list = *m_activeList;
    const QString text = serializeTodoItems(m_items);
    // A failure shows on this screen while it is there; the tasks stay as the user left them.
    const QPointer<TodoScreen> self(this);
    SaveQueue::instance().save(
        saveTarget(api, list), [api, list, text] { return api->saveTodoContent(list, text); },
        [self](const std::exception &error) {
            if (self)
                self->showError(refusalOrFixed(error, saveFailed()));
        });
}

