/*
 * Draws the sidebar's foldable sections and their parts: clickable rows, a tinted box, a spinner,
 * and a helper that orders keyboard focus. A section puts an arrow and a title row in a box above
 * a body that holds the child rows. Its folding state is kept in AppState's sets of open and
 * closed sections, so a section built anew with the same id starts as the user left it. Changes of
 * state, rows or theme all end in showState(), which brings the body and the arrow in line.
 */
#include "widgets/collapsible_sidebar_section.h"

#include "app/icons.h"
#include "app/theme.h"
#include "session/app_state.h"
#include "utils/translations.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QStyleOptionFocusRect>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {


QString foldText(bool expanded)
{
    return expanded ? S::pick(QStringLiteral("Fäll ihop"), QStringLiteral("Collapse"))
                    : S::pick(QStringLiteral("Fäll ut"), QStringLiteral("Expand"));
}

// Declared ahead because the two overloads call each other: a layout leads to its widgets, and a
// widget to its own layout.
void collectFocusable(QWidget *widget, QList<QWidget *> &out);

void collectFocusable(QLayout *layout, QList<QWidget *> &out)
{
    // Goes by layout order, not by the order in which the widgets were created; spacers are
    // neither widget nor layout and are passed over.
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QWidget *widget = item->widget())
            collectFocusable(widget, out);
        else if (QLayout *inner = item->layout())
            collectFocusable(inner, out);
    }
}

void collectFocusable(QWidget *widget, QList<QWidget *> &out)
{
    // Tests the Tab bit alone, so Qt::StrongFocus counts and Qt::ClickFocus does not. The widget
    // goes in before its contents, so a parent comes ahead of its children.
    if (widget->focusPolicy() & Qt::TabFocus)
        out.append(widget);
    // A scroll area holds its content through widget() and not in a layout, so it needs a branch
    // of its own or the rows inside would be missed.
    if (auto *scroll = qobject_cast<QScrollArea *>(widget)) {
        if (scroll->widget())
            collectFocusable(scroll->widget(), out);
    } else if (widget->layout()) {
        collectFocusable(widget->layout(), out);
    }
}

} // namespace

// Makes Tab follow the visual order below `root`. Widgets A, B and C are linked as A to B, then B
// to C; with none or one the loop does nothing. It must run again whenever widgets are added, as
// setChildren() does.
void chainTabOrder(QWidget *root)
{
    QList<QWidget *> widgets;
    collectFocusable(root, widgets);
    for (qsizetype i = 1; i < widgets.size(); ++i)
        QWidget::setTabOrder(widgets[i - 1], widgets[i]);
}

// ---- SidebarRow ----------------------------------------------------------------------------

SidebarRow::SidebarRow(const QString &iconName, const QString &label, QWidget *parent)
    : QAbstractButton(parent)
    , m_iconName(iconName)
{
    setText(label);
    setAccessibleName(label);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SidebarRow::setHighlighted(bool highlighted)
{
    if (m_highlighted == highlighted)
        return;
    m_highlighted = highlighted;
    update();
}

void SidebarRow::setHighlightBackground(const QColor &color)
{
    m_background = color;
    update();
}

void SidebarRow::setIconColor(const QColor &color)
{
    m_iconColor = color;
    update();
}

void SidebarRow::setTextSize(int pixelSize)
{
    m_textSize = pixelSize;
    // The size hints depend on this value, so the layout must be told to ask for them again; a
    // repaint alone would keep the old row height.
    updateGeometry();
    update();
}

void SidebarRow::setIconSize(int pixelSize)
{
    m_iconSize = pixelSize;
    updateGeometry();
    update();
}

QSize SidebarRow::sizeHint() const
{
    QFont f = font();
    f.setPixelSize(m_textSize);
    const QFontMetrics metrics(f);
    // The taller of icon and text decides, plus 6 pixels above and below: a 20 pixel icon beside
    // 17 pixel text gives 32.
    const int height = qMax(m_iconSize, metrics.height()) + 12;
    // Left margin, icon, gap, text and right margin; these must match the offsets used in
    // paintEvent().
    return { 8 + m_iconSize + 10 + metrics.horizontalAdvance(text()) + 8, height };
}

QSize SidebarRow::minimumSizeHint() const
{
    // Leaves 24 pixels for the text, so a narrow sidebar can squeeze the row and paintEvent() cuts
    // the label instead.
    return { 8 + m_iconSize + 10 + 24, sizeHint().height() };
}

void SidebarRow::paintEvent(QPaintEvent *)
{
    const ThemeColors &colors = Theme::colors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    QColor background;
    // The highlight's own background wins over the hover tint. A highlighted row without a valid
    // one still gets the tint under the mouse or while pressed, and otherwise no fill.
    if (m_highlighted && m_background.isValid())
        background = m_background;
    else if (m_hovered || isDown())
        background = Theme::withAlpha(colors.onSurface, 0.06);
    if (background.isValid()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(background);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }

    // The highlight overrides a colour set with setIconColor(), which in turn overrides the
    // theme's default.
    const QColor iconColor = m_highlighted ? colors.primary
        : m_iconColor.isValid()            ? m_iconColor
                                           : colors.onSurfaceVariant;
    const QColor textColor = m_highlighted ? colors.primary : colors.onSurface;
    int x = 8;
    if (!m_iconName.isEmpty()) {
        const QPixmap glyph = Icons::pixmap(m_iconName, iconColor, m_iconSize);
        painter.drawPixmap(QRect(x, (height() - m_iconSize) / 2, m_iconSize, m_iconSize), glyph);
        x += m_iconSize + 10;
    }

    QFont f = font();
    f.setPixelSize(m_textSize);
    f.setWeight(m_highlighted ? QFont::Bold : QFont::Normal);
    painter.setFont(f);
    painter.setPen(textColor);
    const QRect textRect(x, 0, width() - x - 8, height());
    // Must measure with the font used for painting, as the bold weight of a highlighted row is
    // wider.
    const QString shown = QFontMetrics(f).elidedText(text(), Qt::ElideRight, textRect.width());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, shown);

    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Theme::withAlpha(colors.primary, 0.7), 1.5));
        // The inset of 1 pixel keeps the whole ring inside the widget, since half of the 1.5 pixel
        // pen, 0.75, falls outside the path.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
}

void SidebarRow::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SidebarRow::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// ---- RoundedBox ----------------------------------------------------------------------------

RoundedBox::RoundedBox(QWidget *parent, qreal radius)
    : QWidget(parent)
    , m_radius(radius)
{ }

void RoundedBox::setBackground(const QColor &color)
{
    m_background = color;
    update();
}

void RoundedBox::paintEvent(QPaintEvent *)
{
    // An invalid colour means no box at all; refreshLook() passes one for a section that is not
    // active.
    if (!m_background.isValid())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_background);
    painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
}

// ---- SpinnerWidget -------------------------------------------------------------------------

SpinnerWidget::SpinnerWidget(int size, qreal stroke, QWidget *parent)
    : QWidget(parent)
    , m_size(size)
    , m_stroke(stroke)
    , m_timer(new QTimer(this))
{
    setFixedSize(size, size);
    setAccessibleName(S::pick(QStringLiteral("Laddar"), QStringLiteral("Loading")));
    m_timer->setInterval(40);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Steps of 24 degrees every 40 ms make a full turn in 15 steps, about 600 ms; 336 + 24
        // wraps to 0.
        m_angle = (m_angle + 24) % 360;
        update();
    });
}

QSize SpinnerWidget::sizeHint() const
{
    return { m_size, m_size };
}

void SpinnerWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Theme::colors().primary, m_stroke);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Half the pen lies outside the arc's path, so the ring is drawn in by that much and a little
    // more for smooth edges: a stroke of 3 gives 2.
    const qreal inset = m_stroke / 2 + 0.5;
    const QRectF ring = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // Qt counts angles in sixteenths of a degree, counter-clockwise, so the negated start turns
    // the arc clockwise. A span of 270 degrees leaves a quarter open.
    painter.drawArc(ring, -m_angle * 16, 270 * 16);
}

void SpinnerWidget::showEvent(QShowEvent *event)
{
    // The timer runs only between show and hide events, so a hidden spinner causes no wake-ups.
    m_timer->start();
    QWidget::showEvent(event);
}

void SpinnerWidget::hideEvent(QHideEvent *event)
{
    m_timer->stop();
    QWidget::hideEvent(event);
}

// ---- CollapsibleSidebarSection -------------------------------------------------------------

CollapsibleSidebarSection::CollapsibleSidebarSection(const QString &title, const QString &iconName,
    bool isActive, bool initiallyExpanded, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
    , m_isActive(isActive)
    , m_onTap(std::move(onTap))
    , m_arrow(new QToolButton)
    , m_titleRow(new SidebarRow(iconName, title))
    , m_titleLine(new RoundedBox)
    , m_body(new QWidget)
    , m_bodyLayout(new QVBoxLayout(m_body))
{
    // The first state comes from what the user chose earlier in this run, then from the wish
    // of the screen; an opening by that wish is remembered like a user's.
    if (AppState::openSections.contains(id())) {
        m_expanded = true;
    } else if (!AppState::closedSections.contains(id()) && initiallyExpanded) {
        // Reached only when the id is in neither set, so a section the user has closed stays
        // closed whatever the screen wishes.
        m_expanded = true;
        AppState::openSections.insert(id());
    }

    m_arrow->setAutoRaise(true);
    m_arrow->setFixedSize(24, 24);
    m_arrow->setIconSize(QSize(20, 20));
    m_arrow->setStyleSheet(QStringLiteral("QToolButton { padding: 0px; }"));
    m_arrow->setFocusPolicy(Qt::StrongFocus);
    m_titleRow->setObjectName(QStringLiteral("sectionTitle"));
    m_titleRow->setHighlighted(m_isActive);
    m_titleRow->setTextSize(14);

    auto *line = new QHBoxLayout(m_titleLine);
    line->setContentsMargins(2, 0, 0, 0);
    line->setSpacing(0);
    // The arrow, like the other parts, was made without a parent; adding it to the layout gives it
    // one, which then owns it.
    line->addWidget(m_arrow);
    line->addWidget(m_titleRow, 1);

    m_bodyLayout->setContentsMargins(24, 0, 0, 0);
    m_bodyLayout->setSpacing(0);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_titleLine);
    layout->addWidget(m_body);

    connect(m_arrow, &QToolButton::clicked, this, &CollapsibleSidebarSection::toggle);
    connect(m_titleRow, &SidebarRow::clicked, this, &CollapsibleSidebarSection::tapTitle);
    // Colours are built into the arrow icon and the box, so a theme change has to set them again.
    // With `this` as context the connection ends with the section.
    connect(AppState::themeModeNotifier, &ThemeModeNotifier::changed, this,
        &CollapsibleSidebarSection::refreshLook);
    refreshLook();
    showState();
}

void CollapsibleSidebarSection::toggle()
{
    m_expanded = !m_expanded;
    // Moves the id from one set to the other, so that it is never left in both.
    if (m_expanded) {
        AppState::openSections.insert(id());
        AppState::closedSections.remove(id());
    } else {
        AppState::openSections.remove(id());
        AppState::closedSections.insert(id());
    }
    showState();
}

// Takes over the rows and drops the earlier ones. Each call needs new widgets: a row passed a
// second time would be deleted with the old set. An empty list hides the body.
void CollapsibleSidebarSection::setChildren(const QList<QWidget *> &rows)
{
    // Deletion waits for the event loop, so a row whose own click led to this call is still alive
    // when its handler returns.
    for (QWidget *row : std::as_const(m_rows))
        row->deleteLater();
    m_rows = rows;
    for (QWidget *row : rows) {
        m_bodyLayout->addWidget(row);
        row->show(); // at once, not on the layout's next turn
    }
    chainTabOrder(this);
    showState();
}

void CollapsibleSidebarSection::tapTitle()
{
    // With a handler the title performs that action and only the arrow folds the section; without
    // one both fold it.
    if (m_onTap)
        m_onTap();
    else
        toggle();
}

void CollapsibleSidebarSection::showState()
{
    // An expanded section without rows shows no body but stays expanded, so rows set later appear
    // at once.
    m_body->setVisible(m_expanded && !m_rows.isEmpty());
    const QString text = foldText(m_expanded);
    m_arrow->setToolTip(text);
    m_arrow->setAccessibleName(text + QStringLiteral(" ") + m_title);
    m_arrow->setIcon(
        Icons::icon(m_expanded ? QStringLiteral("arrow_drop_down") : QStringLiteral("arrow_right"),
            Theme::colors().onSurfaceVariant, 20));
}

void CollapsibleSidebarSection::refreshLook()
{
    QColor faint = Theme::colors().primary;
    faint.setAlphaF(0.08);
    // The active section gets the primary colour at 8 percent opacity; the invalid QColor() clears
    // the box for others.
    m_titleLine->setBackground(m_isActive ? faint : QColor());
    showState();
    update();
}
