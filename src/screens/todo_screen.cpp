#include "screens/todo_screen.h"

#include "api/api_errors.h"
#include "app/app_state.h"
#include "app/corvane_app.h"
#include "app/icons.h"
#include "app/theme.h"
#include "utils/translations.h"
#include "widgets/collapsible_sidebar_section.h"
#include "widgets/file_dialogs.h"
#include "widgets/question_dialog.h"
#include "widgets/focus_order.h"
#include "widgets/sidebar.h"

#include <QCheckBox>
#include <QCoro/QCoroSignal>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>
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
QString editTaskTitle()
{
    return S::pick(u"Redigera uppgift"_s, u"Edit Task"_s);
}
QString noTasksText()
{
    return S::pick(u"Inga uppgifter. Lägg till en nedan!"_s, u"No tasks. Add one below!"_s);
}

const QColor kDeleteRed(0xD3, 0x2F, 0x2F);

// A refusal by the server shows its own message; any other failure the operation's fixed text.
QString refusalOrFixed(const std::exception &error, const QString &fixed)
{
    if (const auto *refusal = dynamic_cast<const ApiException *>(&error))
        return refusal->message;
    return fixed;
}

QString css(const QColor &color)
{
    return color.name(color.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb);
}

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(alpha);
    return color;
}

bool isCtrlEnter(QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
        && key->modifiers().testFlag(Qt::ControlModifier);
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
        u"background-color: %1; border: none;"_s.arg(css(Theme::colors().divider)));
    return frame;
}

// ---- Saving ----------------------------------------------------------------------------------
//
// Saves are not awaited by the changes that start them, so several can be asked for while one
// is on its way. Per list (and session client) at most one request is in flight; the saves asked
// for meanwhile wait, and only the newest of them is sent next. An older text can thus never
// land after a newer one, and the server ends with the text of the latest change. The queue
// outlives the screen: a change made just before leaving the screen is still written.

struct PendingSave
{
    QString text;
    std::function<void(const QString &)> onFailure; // the message to show
};

using SaveKey = QPair<const CorvaneApi *, QString>;

// Announces that the saves of some list are all done, for list loads that wait for them.
class SaveQueueSignals : public QObject
{
    Q_OBJECT
public:
    static SaveQueueSignals &instance()
    {
        static auto *signalsObject = new SaveQueueSignals; // lives as long as the process
        return *signalsObject;
    }

signals:
    void drained();
};

// Lists with a request in flight; the entry holds the save waiting for it, if any.
QHash<SaveKey, std::optional<PendingSave>> &listSaves()
{
    static QHash<SaveKey, std::optional<PendingSave>> saves;
    return saves;
}

QCoro::Task<> sendWaitingSaves(std::shared_ptr<CorvaneApi> api, QString list)
{
    const SaveKey key(api.get(), list);
    for (;;) {
        auto waiting = listSaves().find(key);
        if (waiting == listSaves().end() || !waiting.value()) {
            listSaves().remove(key);
            emit SaveQueueSignals::instance().drained();
            co_return;
        }
        const PendingSave save = std::move(*waiting.value());
        waiting.value().reset();
        try {
            co_await api->saveTodoContent(list, save.text);
        } catch (const std::exception &error) {
            save.onFailure(refusalOrFixed(error, saveFailed()));
        } catch (...) {
            save.onFailure(saveFailed());
        }
    }
}

bool savesOnTheirWay(const CorvaneApi *api, const QString &list)
{
    return listSaves().contains(SaveKey(api, list));
}

void saveInOrder(std::shared_ptr<CorvaneApi> api, const QString &list, PendingSave save)
{
    const SaveKey key(api.get(), list);
    const bool sending = listSaves().contains(key);
    listSaves()[key] = std::move(save); // replaces an older waiting text
    if (!sending)
        startDetached(sendWaitingSaves(std::move(api), list), u"saving a todo list"_s);
}

// ---- Task rows -------------------------------------------------------------------------------

// One task: check box, text (struck through when done) and a small close button. A click on the
// row edits the task; dragging it from the end towards the start reveals a red delete
// background, and letting go beyond 40 % of the width deletes the task.
class TaskRow : public QWidget
{
public:
    struct Actions
    {
        std::function<void(bool)> toggle;
        std::function<void()> edit;
        std::function<void()> remove;
    };

    TaskRow(const TodoItem &item, Actions actions, QWidget *parent)
        : QWidget(parent)
        , m_actions(std::move(actions))
    {
        setObjectName(u"taskRow"_s);
        setCursor(Qt::PointingHandCursor);
        // Reachable by keyboard too: Enter or Space edits, Delete removes.
        setFocusPolicy(Qt::TabFocus);
        // Named for what the row does, so that it is told apart from its check box.
        setAccessibleName(editTaskTitle() + u": "_s + item.text);
        const ThemeColors &colors = Theme::colors();

        auto *outer = new QHBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        m_content = new QWidget(this);
        m_content->setObjectName(u"taskContent"_s);
        m_content->setAttribute(Qt::WA_StyledBackground);
        showFocus(false);
        outer->addWidget(m_content);

        auto *row = new QHBoxLayout(m_content);
        row->setContentsMargins(12, 8, 8, 8);
        row->setSpacing(10);
        m_check = new QCheckBox(m_content);
        m_check->setObjectName(u"taskCheck"_s);
        m_check->setChecked(item.done);
        m_check->setAccessibleName(item.text);
        QObject::connect(m_check, &QCheckBox::toggled, this,
            [this](bool checked) { m_actions.toggle(checked); });
        row->addWidget(m_check, 0, Qt::AlignTop);

        m_text = new QLabel(item.text, m_content);
        m_text->setObjectName(u"taskText"_s);
        m_text->setTextFormat(Qt::PlainText);
        m_text->setWordWrap(true);
        m_text->setAttribute(Qt::WA_TransparentForMouseEvents); // the row takes the clicks
        QFont font = m_text->font();
        font.setPixelSize(15);
        font.setStrikeOut(item.done);
        m_text->setFont(font);
        m_text->setStyleSheet(u"color: %1;"_s.arg(
            css(item.done ? withAlpha(colors.onSurface, 0.5) : colors.onSurface)));
        row->addWidget(m_text, 1);

        m_close = new QToolButton(m_content);
        m_close->setObjectName(u"taskDelete"_s);
        m_close->setAutoRaise(true);
        m_close->setIconSize(QSize(16, 16));
        m_close->setIcon(Icons::icon(u"close"_s, colors.onSurfaceVariant, 16));
        const QString tip = S::text(u"delete"_s);
        m_close->setToolTip(tip);
        m_close->setAccessibleName(tip + u": "_s + item.text);
        QObject::connect(m_close, &QToolButton::clicked, this, [this] { m_actions.remove(); });
        row->addWidget(m_close, 0, Qt::AlignTop);
    }

    int swipeOffset() const { return m_offset; }

protected:
    void focusInEvent(QFocusEvent *event) override
    {
        QWidget::focusInEvent(event);
        showFocus(true);
    }

    void focusOutEvent(QFocusEvent *event) override
    {
        QWidget::focusOutEvent(event);
        showFocus(false);
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            m_actions.edit();
            break;
        case Qt::Key_Delete:
            m_actions.remove();
            break;
        default:
            QWidget::keyPressEvent(event);
        }
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton) {
            QWidget::mousePressEvent(event);
            return;
        }
        m_pressed = true;
        m_moved = false;
        m_swiping = false;
        m_pressX = event->position().x();
        event->accept();
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (!m_pressed)
            return;
        const int dx = int(event->position().x() - m_pressX);
        if (qAbs(dx) > kSwipeStart)
            m_moved = true; // a drag is no click
        if (!m_swiping && dx < -kSwipeStart)
            m_swiping = true;
        if (m_swiping)
            setOffset(qMin(0, dx)); // only from the end side towards the start side
        event->accept();
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (!m_pressed || event->button() != Qt::LeftButton)
            return;
        m_pressed = false;
        event->accept();
        if (m_swiping) {
            m_swiping = false;
            if (-m_offset > width() * 0.4) {
                m_content->hide();
                m_actions.remove();
            } else {
                setOffset(0);
            }
            return;
        }
        if (!m_moved && rect().contains(event->position().toPoint()))
            m_actions.edit();
    }

    void paintEvent(QPaintEvent *) override
    {
        if (m_offset == 0)
            return;
        QPainter painter(this);
        painter.fillRect(rect(), kDeleteRed);
        const int size = 22;
        const QPixmap icon = Icons::pixmap(u"delete"_s, Qt::white, size);
        painter.drawPixmap(width() - 20 - size, (height() - size) / 2, size, size, icon);
    }

private:
    static constexpr int kSwipeStart = 8;

    void showFocus(bool focused)
    {
        const ThemeColors &colors = Theme::colors();
        m_content->setStyleSheet(
            u"#taskContent { background-color: %1; border: 1px solid %2; }"_s.arg(
                css(colors.card), focused ? css(colors.primary) : u"transparent"_s));
    }

    void setOffset(int offset)
    {
        m_offset = offset;
        m_content->move(offset, m_content->y());
        update();
    }

    Actions m_actions;
    QWidget *m_content = nullptr;
    QCheckBox *m_check = nullptr;
    QLabel *m_text = nullptr;
    QToolButton *m_close = nullptr;
    bool m_pressed = false;
    bool m_moved = false;
    bool m_swiping = false;
    qreal m_pressX = 0;
    int m_offset = 0;
};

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

    const auto iconButton = [header](const QString &name) {
        auto *button = new QToolButton(header);
        button->setObjectName(name);
        button->setAutoRaise(true);
        button->setIconSize(QSize(22, 22));
        button->setCursor(Qt::PointingHandCursor);
        return button;
    };
    m_refresh = iconButton(u"refreshButton"_s);
    connect(m_refresh, &QToolButton::clicked, this, &TodoScreen::refresh);
    layout->addWidget(m_refresh);
    m_deleteList = iconButton(u"deleteListButton"_s);
    connect(m_deleteList, &QToolButton::clicked, this,
        [this] { startDetached(deleteActiveList(), u"deleting a todo list"_s); });
    layout->addWidget(m_deleteList);
    return header;
}

QWidget *TodoScreen::buildMainContent()
{
    m_body = new QStackedWidget(this);
    m_body->setObjectName(u"todoBody"_s);

    m_messagePage = new QWidget(m_body);
    auto *messageLayout = new QVBoxLayout(m_messagePage);
    messageLayout->addStretch(1);
    m_message = new QLabel(m_messagePage);
    m_message->setObjectName(u"todoMessage"_s);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont messageFont = m_message->font();
    messageFont.setPixelSize(15);
    m_message->setFont(messageFont);
    messageLayout->addWidget(m_message);
    m_tryAgain = new QPushButton(m_messagePage);
    m_tryAgain->setObjectName(u"tryAgainButton"_s);
    m_tryAgain->setProperty("primary", true);
    m_tryAgain->setCursor(Qt::PointingHandCursor);
    connect(m_tryAgain, &QPushButton::clicked, this, [this] { startLoadLists(); });
    messageLayout->addSpacing(12);
    messageLayout->addWidget(m_tryAgain, 0, Qt::AlignHCenter);
    messageLayout->addStretch(1);
    m_body->addWidget(m_messagePage);

    m_progressPage = new QWidget(m_body);
    auto *progressLayout = new QVBoxLayout(m_progressPage);
    progressLayout->addWidget(new SpinnerWidget(32, 3, m_progressPage), 0, Qt::AlignCenter);
    m_body->addWidget(m_progressPage);

    m_listPage = new QWidget(m_body);
    auto *listLayout = new QVBoxLayout(m_listPage);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    m_taskArea = new QStackedWidget(m_listPage);
    m_noTasks = new QLabel(m_taskArea);
    m_noTasks->setObjectName(u"noTasks"_s);
    m_noTasks->setAlignment(Qt::AlignCenter);
    m_noTasks->setWordWrap(true);
    m_noTasks->setFont(messageFont);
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
    m_body->addWidget(m_listPage);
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
    m_body->setStyleSheet(u"#todoBody { background-color: %1; }"_s.arg(css(colors.card)));
    for (QFrame *frame : findChildren<QFrame *>(u"todoSeparator"_s))
        frame->setStyleSheet(u"background-color: %1; border: none;"_s.arg(css(colors.divider)));
    const QString muted = u"color: %1;"_s.arg(css(withAlpha(colors.onSurface, 0.5)));
    m_noTasks->setStyleSheet(muted);
    m_refresh->setIcon(Icons::icon(u"refresh"_s, colors.onSurface, 22));
    m_deleteList->setIcon(Icons::icon(u"delete"_s, kDeleteRed, 22));
    m_add->setIcon(Icons::icon(u"add"_s, colors.onPrimary, 24));
    m_add->setStyleSheet(
        u"QToolButton { background-color: %1; border: none; border-radius: 22px; }"_s.arg(
            css(colors.primary)));
    m_newTaskField->setStyleSheet(u"QPlainTextEdit { border: 1px solid %1; border-radius: 20px;"
                                  " padding: 4px 12px; background-color: %2; }"_s.arg(
                                      css(colors.outline), css(colors.surface)));

    const QString refreshTip = S::text(u"refresh"_s);
    m_refresh->setToolTip(refreshTip);
    m_refresh->setAccessibleName(refreshTip);
    const QString deleteTip = S::text(u"delete"_s);
    m_deleteList->setToolTip(deleteTip);
    m_deleteList->setAccessibleName(deleteTip);
    const QString placeholder = S::text(u"add_task_placeholder"_s);
    m_newTaskField->setPlaceholderText(placeholder);
    m_newTaskField->setAccessibleName(placeholder);
    m_add->setToolTip(placeholder);
    m_add->setAccessibleName(placeholder);
    m_tryAgain->setText(S::text(u"try_again"_s));
    m_tryAgain->setAccessibleName(m_tryAgain->text());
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
        m_message->setStyleSheet(u"color: %1;"_s.arg(css(colors.onSurface)));
        m_tryAgain->show();
        m_body->setCurrentWidget(m_messagePage);
    } else if (m_loadingLists || m_loadingItems) {
        m_body->setCurrentWidget(m_progressPage);
    } else if (!m_activeList) {
        m_message->setText(S::text(u"no_lists"_s));
        m_message->setStyleSheet(u"color: %1;"_s.arg(css(withAlpha(colors.onSurface, 0.5))));
        m_tryAgain->hide();
        m_body->setCurrentWidget(m_messagePage);
    } else {
        m_body->setCurrentWidget(m_listPage);
    }

    m_sidebar->setTodoLists(m_lists, m_loadingLists, m_activeList);
    m_sidebar->setKanbanBoards(m_boards);
}

void TodoScreen::renderTasks()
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
    if (!guard.stale())
        emit listsLoaded();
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
        while (savesOnTheirWay(api.get(), name)) {
            co_await qCoro(&SaveQueueSignals::instance(), &SaveQueueSignals::drained);
            if (guard.stale() || m_activeList != name)
                co_return;
        }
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
    m_items[index].done = value.value_or(false);
    orderByDone(m_items);
    renderTasks();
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
    renderTasks();
    saveCurrentList();
}

void TodoScreen::deleteItem(int index)
{
    if (!tasksShown() || index < 0 || index >= m_items.size())
        return;
    m_items.removeAt(index);
    renderTasks();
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
    // A failure shows on this screen while it is there; the tasks stay as the user left them.
    const QPointer<TodoScreen> self(this);
    PendingSave save { serializeTodoItems(m_items), [self](const QString &message) {
                          if (self)
                              self->showError(message);
                      } };
    saveInOrder(api, *m_activeList, std::move(save));
}

// ---- TodoEditDialog --------------------------------------------------------------------------

TodoEditDialog::TodoEditDialog(const QString &text, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(u"todoEditDialog"_s);
    const QString title = editTaskTitle();
    setWindowTitle(title);
    setAccessibleName(title);
    setMinimumWidth(480);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(12);
    auto *titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(u"dialogTitle"_s);
    QFont font = titleLabel->font();
    font.setPixelSize(20);
    font.setWeight(QFont::DemiBold);
    titleLabel->setFont(font);
    layout->addWidget(titleLabel);

    m_field = new QPlainTextEdit(text, this);
    m_field->setObjectName(u"taskField"_s);
    m_field->setAccessibleName(title);
    m_field->setTabChangesFocus(true);
    const int lineHeight = m_field->fontMetrics().lineSpacing();
    const int frame = int(m_field->document()->documentMargin() * 2) + 2 * m_field->frameWidth();
    m_field->setMinimumHeight(10 * lineHeight + frame);
    m_field->setMaximumHeight(15 * lineHeight + frame);
    m_field->installEventFilter(this);
    m_field->moveCursor(QTextCursor::End);
    layout->addWidget(m_field, 1);

    m_cancel = new QPushButton(S::text(u"cancel"_s), this);
    m_cancel->setFlat(true);
    m_cancel->setAccessibleName(m_cancel->text());
    m_cancel->setAutoDefault(false);
    m_confirm = new QPushButton(S::pick(u"Spara"_s, u"Save"_s), this);
    m_confirm->setProperty("primary", true);
    m_confirm->setAccessibleName(m_confirm->text());
    m_confirm->setAutoDefault(false);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    layout->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, &QDialog::accept);
    setTabOrder(m_field, m_cancel);
    setTabOrder(m_cancel, m_confirm);
    m_field->setFocus();
}

bool TodoEditDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && isCtrlEnter(event)) {
        accept();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

QCoro::Task<std::optional<QString>> TodoEditDialog::ask(QString text)
{
    auto *dialog = new TodoEditDialog(text, dialogParent());
    const int result = co_await runDialog(dialog);
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    co_return dialog->field()->toPlainText();
}

#include "todo_screen.moc"
