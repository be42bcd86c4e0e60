#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

// Material Icons glyphs by ligature name ("folder", "history", "edit_note", ...), drawn from the
// system's Material Design Icons font into icons. A missing font gives an empty icon.
// Icons are drawn at whatever size a widget asks for (`size` is only a hint); an icon without a
// colour takes the palette's text colour when it is painted, so it follows the theme.
namespace Icons {
QIcon icon(const QString &name, const QColor &color = {}, int size = 24);
QPixmap pixmap(const QString &name, const QColor &color, int size);
} // namespace Icons
