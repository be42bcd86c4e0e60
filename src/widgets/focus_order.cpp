#include "widgets/focus_order.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

void followInTabOrder(QWidget *anchor, QWidget *content)
{
    // setTabOrder passes over a widget that takes no focus; here the anchor is only a place in
    // the chain (often a scroll area that hands the focus on), so it takes Tab for the moment.
    const Qt::FocusPolicy anchorPolicy = anchor->focusPolicy();
    if (anchorPolicy == Qt::NoFocus)
        anchor->setFocusPolicy(Qt::TabFocus);
    QWidget *previous = anchor;
    // Depth first, in the order the widgets were made: the order of the rows and their parts.
    for (QWidget *widget : content->findChildren<QWidget *>()) {
        if ((widget->focusPolicy() & Qt::TabFocus) != Qt::TabFocus || widget->isWindow())
            continue;
        QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
    anchor->setFocusPolicy(anchorPolicy);
}

namespace {

// Watches the view and the widgets inside it that take its keys (a web view renders into a
// child widget made once a page shows, which holds the focus for it).
class TabPasser : public QObject
{
public:
    explicit TabPasser(QWidget *view)
        : QObject(view)
        , m_view(view)
    {
        watch(view);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::ChildPolished) {
            if (auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child()))
                watch(child);
            return false;
        }
        if (event->type() != QEvent::KeyPress || !m_view->parentWidget())
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab)
            || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
            return false;
        // The parent moves the focus on from the focused view, as any widget does on Tab.
        QKeyEvent forwarded(QEvent::KeyPress, key->key(), key->modifiers(), key->text());
        QCoreApplication::sendEvent(m_view->parentWidget(), &forwarded);
        return true;
    }

private:
    void watch(QWidget *widget)
    {
        if (widget != m_view && widget->accessibleName().isEmpty())
            widget->setAccessibleName(m_view->accessibleName());
        widget->installEventFilter(this);
        for (QWidget *child : widget->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            watch(child);
    }

    QWidget *m_view;
};

} // namespace

void passTabOn(QWidget *view)
{
    new TabPasser(view);
}

void settleFocus(QWidget *screen, std::initializer_list<QWidget *> candidates)
{
    QWidget *target = nullptr;
    for (QWidget *candidate : candidates) {
        if (candidate && candidate->isVisibleTo(screen) && candidate->isEnabled()
            && candidate->focusPolicy() != Qt::NoFocus) {
            target = candidate;
            break;
        }
    }
    if (!target)
        return;
    QWidget *current = screen->window()->focusWidget();
    bool movable = !current || current == screen || !screen->isAncestorOf(current)
        || !current->isVisibleTo(screen);
    for (QWidget *candidate : candidates) {
        if (candidate == target)
            break;
        movable = movable || candidate == current;
    }
    if (movable && current != target)
        target->setFocus(Qt::OtherFocusReason);
}
