#pragma once

#include <QColor>
#include <QString>

class QToolButton;
class QWidget;

// What the kanban board's pieces share of their look.
namespace KanbanStyle {

inline constexpr int kColumnRadius = 12;
inline constexpr int kCardRadius = 10;

// A small flat icon button of a card or a column header; named by `accessibleName`, else by
// its tooltip.
QToolButton *iconButton(const QString &icon, const QColor &color, const QString &tooltip,
    const QString &accessibleName, QWidget *parent);

} // namespace KanbanStyle
