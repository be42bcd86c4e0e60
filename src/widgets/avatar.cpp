/*
 * Paints a filled circle with one centred letter, taking the colours from the theme at each paint,
 * so a repaint is enough to follow a theme change.
 */
#include "widgets/avatar.h"

#include "app/theme.h"

#include <QPainter>

Avatar::Avatar(const QString &username, int diameter, Whose whose, QWidget *parent)
    : QWidget(parent)
    , m_letter(username.isEmpty() ? QStringLiteral("U") : username.left(1).toUpper())
    , m_whose(whose)
{
    setObjectName(QStringLiteral("userAvatar"));
    setFixedSize(diameter, diameter);
    setAccessibleName(m_letter);
}

void Avatar::paintEvent(QPaintEvent *)
{
    const ThemeColors &colors = Theme::colors();
    const bool own = m_whose == Whose::Own;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(own ? colors.primaryContainer : colors.outlineVariant);
    painter.drawEllipse(rect());
    QFont font = this->font();
    // Multiplies before dividing to keep the integer result: a height of 36 gives 16 pixels,
    // whereas 4 / 9 alone would be 0.
    font.setPixelSize(height() * 4 / 9);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(own ? colors.onPrimaryContainer : colors.onSurface);
    painter.drawText(rect(), Qt::AlignCenter, m_letter);
}
