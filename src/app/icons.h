#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

// Material Icons glyphs by ligature name ("folder", "history", "edit_note", ...), drawn from the
// system's Material Design Icons font into icons. A missing font gives an empty icon.
namespace Icons {
QIcon icon(const QString &name, const QColor &color = {}, int size = 24);
QPixmap pixmap(const QString &name, const QColor &color, int size);
} // namespace Icons
