#include "app/icons.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>

namespace {

const QString kFamily = QStringLiteral("Material Icons");

// Loads the font file once; answers whether the family can be drawn.
bool fontAvailable()
{
    static const bool available = [] {
        static const char *const candidates[] = {
            "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf",
            "/usr/share/fonts/opentype/material-design-icons-iconfont/MaterialIcons-Regular.otf",
        };
        for (const char *path : candidates) {
            if (QFile::exists(QString::fromLatin1(path))
                && QFontDatabase::addApplicationFont(QString::fromLatin1(path)) >= 0)
                return true;
        }
        // Installed elsewhere, the system's font configuration may still know it.
        return QFontDatabase::families().contains(kFamily);
    }();
    return available;
}

QFont glyphFont(int pixelSize)
{
    QFont font(kFamily);
    font.setPixelSize(std::max(1, pixelSize));
    font.setStyleStrategy(QFont::NoFontMerging); // a missing ligature must not fall back to text
    return font;
}

void drawGlyph(QPainter &painter, const QRect &rect, const QString &name, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(glyphFont(std::min(rect.width(), rect.height())));
    painter.setPen(color);
    painter.drawText(rect, Qt::AlignCenter, name);
    painter.restore();
}

// Draws the glyph at whatever size a widget asks for. Without a fixed colour it takes the
// palette's text colour at paint time, so such icons follow theme changes by themselves.
class GlyphIconEngine : public QIconEngine
{
public:
    GlyphIconEngine(QString name, QColor color)
        : m_name(std::move(name))
        , m_color(std::move(color))
    { }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        drawGlyph(*painter, rect, m_name, colorFor(mode));
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    QPixmap scaledPixmap(
        const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        QPixmap scaled = pixmap(size * scale, mode, state);
        scaled.setDevicePixelRatio(scale);
        return scaled;
    }

    QIconEngine *clone() const override { return new GlyphIconEngine(m_name, m_color); }
    QString key() const override { return QStringLiteral("GlyphIconEngine"); }
    QString iconName() override { return m_name; }

private:
    QColor colorFor(QIcon::Mode mode) const
    {
        QColor color
            = m_color.isValid() ? m_color : QApplication::palette().color(QPalette::WindowText);
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * 0.38f);
        return color;
    }

    QString m_name;
    QColor m_color;
};

} // namespace

namespace Icons {

QIcon icon(const QString &name, const QColor &color, int size)
{
    Q_UNUSED(size); // the engine draws at every size a widget asks for
    if (!fontAvailable())
        return {};
    return QIcon(new GlyphIconEngine(name, color));
}

QPixmap pixmap(const QString &name, const QColor &color, int size)
{
    if (!fontAvailable())
        return {};
    const qreal scale = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(size, size) * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    drawGlyph(painter, QRect(0, 0, size, size), name,
        color.isValid() ? color : QApplication::palette().color(QPalette::WindowText));
    return pixmap;
}

} // namespace Icons
