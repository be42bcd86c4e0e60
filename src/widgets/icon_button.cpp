/*
 * Builds flat, icon-only tool buttons. The builder names them through the same function callers
 * use for a late name, so tooltip and accessible name stay equal.
 */
#include "widgets/icon_button.h"

#include <QToolButton>

QToolButton *makeIconButton(
    const QString &objectName, const QString &name, int iconSize, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setIconSize(QSize(iconSize, iconSize));
    button->setCursor(Qt::PointingHandCursor);
    setIconButtonName(button, name);
    return button;
}

void setIconButtonName(QToolButton *button, const QString &name)
{
    button->setToolTip(name);
    button->setAccessibleName(name);
}
