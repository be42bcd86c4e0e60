/*
 * Builds and paints the hint that covers the screen while files are dragged over it. The
 * constructor only lays out an icon and two labels: the icon and the text colours arrive with
 * refreshLook, and the folder line stays blank until setFolder, so both have to run before the
 * overlay is shown.
 */
#include "screens/browser_drop_overlay.h"

#include "app/icons.h"
#include "app/theme.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>


namespace {

// The card in the overlay's centre: a soft shadow and a rounded border in the primary colour.
class OverlayCard : public QWidget
{
public:
    explicit OverlayCard(QWidget *parent)
        : QWidget(parent)
    { }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ThemeColors &colors = Theme::colors();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Eight stacked shapes shrink towards the card and share one brush, so a translucent
        // colour builds up inwards. The extra 3 lowers only the top edge: at i = 8 the insets are
        // 0, 3, 0, 0 with radius 24, at i = 1 they are 7, 10, 7, 7 with radius 17.
        for (int i = 8; i > 0; --i) {
            painter.setBrush(Theme::colors().shadowLayer);
            painter.drawRoundedRect(
                QRectF(rect()).adjusted(8 - i, 8 - i + 3, i - 8, i - 8), 16 + i, 16 + i);
        }
        painter.setPen(QPen(colors.primary, 2.5));
        painter.setBrush(colors.surface);
        // Half of the 2.5 pen falls outside the rectangle, so the inset of 9.25 puts the border's
        // outer edge at 9.25 - 1.25 = 8.
        painter.drawRoundedRect(QRectF(rect()).adjusted(9.25, 9.25, -9.25, -9.25), 16, 16);
    }
};

} // namespace

BrowserDropOverlay::BrowserDropOverlay(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("dropOverlay"));
    // Drag events pass through to the widgets below (and from there to the screen).
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *outer = new QVBoxLayout(this);
    auto *card = new OverlayCard(this);
    card->setObjectName(QStringLiteral("dropCard"));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(48, 36, 48, 36);
    layout->setSpacing(10);
    m_icon = new QLabel(card);
    m_icon->setAlignment(Qt::AlignCenter);
    m_title = new QLabel(QStringLiteral("Släpp filer här för att ladda upp"), card);
    m_title->setAlignment(Qt::AlignCenter);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(17);
    titleFont.setWeight(QFont::Bold);
    m_title->setFont(titleFont);
    m_text = new QLabel(card);
    m_text->setObjectName(QStringLiteral("dropOverlayText"));
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setTextFormat(Qt::PlainText); // a folder's name is the user's text
    layout->addWidget(m_icon);
    layout->addWidget(m_title);
    layout->addWidget(m_text);
    // The alignment keeps the card at its size hint; without it the layout would stretch the card
    // over the overlay.
    outer->addWidget(card, 0, Qt::AlignCenter);
}

void BrowserDropOverlay::setFolder(const QString &path)
{
    m_text->setText(QStringLiteral("Filerna sparas i ")
        + (path.isEmpty() ? QStringLiteral("rotmappen") : path));
}

void BrowserDropOverlay::refreshLook()
{
    const ThemeColors &colors = Theme::colors();
    m_icon->setPixmap(Icons::pixmap(QStringLiteral("cloud_upload"), colors.primary, 44));
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(colors.onSurface)));
    m_text->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(colors.onSurfaceVariant)));
}

void BrowserDropOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::withAlpha(Theme::colors().primary, 0.15));
}
