/*
 * Makes the small icon buttons shared by the board's pieces.
 */
#include "widgets/kanban_style.h"

#include "app/icons.h"
#include "widgets/icon_button.h"

#include <QToolButton>

namespace KanbanStyle {

QToolButton *iconButton(const QString &icon, const QColor &color, const QString &tooltip,
    const QString &accessibleName, QWidget *parent)
{
    QToolButton *button = makeIconButton({}, tooltip, 18, parent);
    button->setIcon(Icons::icon(icon, color, 18));
    button->setFixedSize(26, 26);
    // An empty name leaves whatever accessible name makeIconButton() gave the button.
    if (!accessibleName.isEmpty())
        button->setAccessibleName(accessibleName);
    return button;
}

} // namespace KanbanStyle
