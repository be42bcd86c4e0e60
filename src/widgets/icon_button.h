#pragma once

#include <QString>

class QToolButton;
class QWidget;

// The app's icon-only button: flat until hovered, a pointing hand, icons of `iconSize` pixels,
// and `name` as both its tooltip and its accessible name (an icon alone says nothing to a screen
// reader). The caller sets the icon, in the colour its place needs. A button whose name is
// only known later gets it through setIconButtonName.
QToolButton *makeIconButton(
    const QString &objectName, const QString &name, int iconSize, QWidget *parent);
void setIconButtonName(QToolButton *button, const QString &name);
