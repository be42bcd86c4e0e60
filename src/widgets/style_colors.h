#pragma once

#include <QColor>
#include <QString>

// Colours as style sheets take them, for the widgets that tint themselves from the theme.
namespace StyleColors {

// "#rrggbb" for an opaque colour, "#aarrggbb" otherwise.
inline QString css(const QColor &color)
{
    return color.name(color.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb);
}

inline QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(alpha);
    return color;
}

} // namespace StyleColors
