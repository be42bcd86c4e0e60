#include "widgets/kanban_style.h"

#include "app/icons.h"

#include <QToolButton>

namespace KanbanStyle {

QToolButton *iconButton(const QString &icon, const QColor &color, const QString &tooltip,
    const QString &accessibleName, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setIcon(Icons::icon(icon, color, 18));
    button->setIconSize(QSize(18, 18));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(26, 26);
    if (!tooltip.isEmpty())
        button->setToolTip(tooltip);
    button->setAccessibleName(accessibleName.isEmpty() ? tooltip : accessibleName);
    return button;
}

} // namespace KanbanStyle
