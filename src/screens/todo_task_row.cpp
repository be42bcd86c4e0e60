/*
 * Builds one row of the task list and turns mouse, swipe and keyboard input into the three
 * callbacks it was given. The row never changes the task itself: a callback goes to the screen,
 * which changes its list and replaces the rows with new ones. A press, its moves and the release
 * form one gesture, carried between the handlers by shared flags and the horizontal offset. That
 * offset slides the content aside and bares the delete background painted beneath it.
 */
#include "screens/todo_task_row.h"

#include "app/icons.h"
#include "app/theme.h"
#include "screens/todo_edit_dialog.h"
#include "utils/translations.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

using namespace Qt::Literals::StringLiterals;

// The callbacks in `actions` are called without a check, so toggle, edit and remove must all be
// set.
TaskRow::TaskRow(const TodoItem &item, Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
{
    setObjectName(u"taskRow"_s);
    setCursor(Qt::PointingHandCursor);
    // Reachable by keyboard too: Enter or Space edits, Delete removes.
    setFocusPolicy(Qt::TabFocus);
    // Named for what the row does, so that it is told apart from its check box.
    setAccessibleName(TodoEditDialog::title() + u": "_s + item.text);
    const ThemeColors &colors = Theme::colors();

    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_content = new QWidget(this);
    m_content->setObjectName(u"taskContent"_s);
    m_content->setAttribute(Qt::WA_StyledBackground);
    // Gives the content its card background from the start, which hides what paintEvent draws
    // under it.
    showFocus(false);
    outer->addWidget(m_content);

    auto *row = new QHBoxLayout(m_content);
    row->setContentsMargins(12, 8, 8, 8);
    row->setSpacing(10);
    m_check = new QCheckBox(m_content);
    m_check->setObjectName(u"taskCheck"_s);
    // Set before toggled is connected: a done task would otherwise report a toggle while its row
    // is still being built, and the screen would save and rebuild for it.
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
        Theme::css(item.done ? Theme::withAlpha(colors.onSurface, 0.5) : colors.onSurface)));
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

void TaskRow::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    showFocus(true);
}

void TaskRow::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    showFocus(false);
}

// Keys that the focused check box or delete button leaves unhandled arrive here too, since Qt
// passes them on to the parent.
void TaskRow::keyPressEvent(QKeyEvent *event)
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

void TaskRow::mousePressEvent(QMouseEvent *event)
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

void TaskRow::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed)
        return;
    // Measured in the row's coordinates, so sliding the content does not disturb the distance.
    const int dx = int(event->position().x() - m_pressX);
    if (qAbs(dx) > kSwipeStart)
        m_moved = true; // a drag is no click
    // Once begun, a swipe lasts until release: dragging back to the right only returns the offset
    // to 0 and does not become a click.
    if (!m_swiping && dx < -kSwipeStart)
        m_swiping = true;
    if (m_swiping)
        setOffset(qMin(0, dx)); // only from the end side towards the start side
    event->accept();
}

void TaskRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_pressed || event->button() != Qt::LeftButton)
        return;
    m_pressed = false;
    event->accept();
    if (m_swiping) {
        m_swiping = false;
        // In a row 500 wide the limit is 200: an offset of -201 deletes, while -200 slides back.
        if (-m_offset > width() * 0.4) {
            m_content->hide();
            // The screen replaces the rows during this call, but drops the old ones with
            // deleteLater, so this object outlives the handler.
            m_actions.remove();
        } else {
            setOffset(0);
        }
        return;
    }
    if (!m_moved && rect().contains(event->position().toPoint()))
        m_actions.edit();
}

void TaskRow::paintEvent(QPaintEvent *)
{
    if (m_offset == 0)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), Theme::colors().danger);
    const int size = 22;
    const QPixmap icon = Icons::pixmap(u"delete"_s, Theme::colors().onDanger, size);
    // Keeps 20 pixels free at the right edge: in a row 500 by 50 the icon starts at x 458, y 14.
    painter.drawPixmap(width() - 20 - size, (height() - size) / 2, size, size, icon);
}

// The border is transparent rather than absent without focus, so its pixel stays reserved and the
// content does not shift.
void TaskRow::showFocus(bool focused)
{
    const ThemeColors &colors = Theme::colors();
    m_content->setStyleSheet(
        u"#taskContent { background-color: %1; border: 1px solid %2; }"_s.arg(
            Theme::css(colors.card), focused ? Theme::css(colors.primary) : u"transparent"_s));
}

void TaskRow::setOffset(int offset)
{
    m_offset = offset;
    m_content->move(offset, m_content->y());
    // The row itself needs repainting too, as paintEvent draws only for an offset other than 0.
    update();
}
