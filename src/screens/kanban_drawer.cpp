/*
 * Slides a panel in and out over its parent widget and covers the rest with a veil that closes it
 * when pressed. The open flag changes as soon as a slide begins, while hiding waits for the
 * slide's end, so a closing drawer is still visible yet already counts as closed. Content has to
 * be taken back with release() before it can live elsewhere.
 */
#include "screens/kanban_drawer.h"

#include "app/theme.h"

#include <QEvent>
#include <QPropertyAnimation>
#include <QVBoxLayout>

namespace {
constexpr int kSlideMs = 200;
} // namespace

KanbanDrawer::KanbanDrawer(int width, QWidget *screen)
    : QWidget(screen)
    , m_width(width)
    , m_veil(new QWidget(screen))
    , m_slide(new QPropertyAnimation(this, "pos", this))
{
    setObjectName(QStringLiteral("kanbanDrawer"));
    setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    hide();

    m_veil->setObjectName(QStringLiteral("drawerScrim"));
    m_veil->setAttribute(Qt::WA_StyledBackground);
    m_veil->installEventFilter(this);
    m_veil->hide();

    refreshLook();

    m_slide->setDuration(kSlideMs);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
    // The end of an opening slide arrives here too, so the flag decides whether to hide. Stopping
    // a slide early does not emit finished, so reversing one cannot hide the drawer.
    connect(m_slide, &QPropertyAnimation::finished, this, [this] {
        if (!m_open) {
            hide();
            m_veil->hide();
        }
    });
}

void KanbanDrawer::refreshLook()
{
    const ThemeColors &colors = Theme::colors();
    m_veil->setStyleSheet(
        QStringLiteral("#drawerScrim { background: %1; }").arg(Theme::css(colors.scrim)));
    setStyleSheet(
        QStringLiteral("#kanbanDrawer { background: %1; }").arg(Theme::css(colors.pageBackground)));
}

void KanbanDrawer::hold(QWidget *content)
{
    layout()->addWidget(content);
}

void KanbanDrawer::release(QWidget *content)
{
    layout()->removeWidget(content);
}

void KanbanDrawer::open()
{
    if (m_open)
        return;
    m_open = true;
    m_veil->setGeometry(parentWidget()->rect());
    m_veil->show();
    m_veil->raise();
    // Reopened halfway through closing, the drawer continues from where it is: with a width of 280
    // and x at -100 it slides from -100 to 0, not from -280.
    setGeometry(isVisible() ? x() : -m_width, 0, m_width, parentWidget()->height());
    show();
    raise();
    slideTo(0);
}

void KanbanDrawer::close()
{
    if (!m_open)
        return;
    m_open = false;
    slideTo(-m_width);
}

void KanbanDrawer::shut()
{
    m_slide->stop();
    m_open = false;
    hide();
    m_veil->hide();
}

void KanbanDrawer::fitScreen()
{
    m_veil->setGeometry(parentWidget()->rect());
    setGeometry(m_open ? 0 : -m_width, 0, m_width, parentWidget()->height());
}

void KanbanDrawer::slideTo(int x)
{
    m_slide->stop();
    m_slide->setStartValue(pos());
    m_slide->setEndValue(QPoint(x, 0));
    m_slide->start();
}

bool KanbanDrawer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_veil && event->type() == QEvent::MouseButtonPress) {
        close();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
