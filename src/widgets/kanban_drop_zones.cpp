/*
 * Implements the three nested places where a dragged card can land: a column, a single card and
 * the strip below the last card. For each, the view asks accepts(), switches the highlight with
 * setCandidate() and calls drop(). A drop moves nothing itself; it emits moveCardRequested on the
 * view, and the zones differ in the position they send. The zones use m_view without a check, so
 * they need a real view.
 */
#include "widgets/kanban_drop_zones.h"

#include "app/theme.h"
#include "widgets/kanban_style.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

using KanbanStyle::kColumnRadius;

namespace {

constexpr int kEndZoneHeight = 28;
constexpr int kEndZoneActiveHeight = 44;
constexpr int kEndZoneAnimationMs = 150;
constexpr int kInsertBarHeight = 4;

} // namespace

// ---- Column ----------------------------------------------------------------------------------

ColumnZone::ColumnZone(KanbanBoardView *view, QString columnId, bool readOnly)
    : m_view(view)
    , m_columnId(std::move(columnId))
    , m_readOnly(readOnly)
{
    // Uses the member, since the parameter has been moved from and may be empty.
    setObjectName(QStringLiteral("kanbanColumn:") + m_columnId);
    setProperty("columnId", m_columnId);
}

void ColumnZone::setEmptyLabel(QLabel *label)
{
    // Held in a QPointer, so a label deleted elsewhere reads as null and showEmptyText() then does
    // nothing.
    m_emptyLabel = label;
    showEmptyText();
}

bool ColumnZone::accepts(const KanbanCardDrag &) const
{
    return !m_readOnly;
}

void ColumnZone::drop(const KanbanCardDrag &drag)
{
    // Position -1 names no place among the cards, unlike the index sent by CardZone and EndZone.
    emit m_view->moveCardRequested(drag.cardId, drag.sourceColId, m_columnId, -1);
}

void ColumnZone::setCandidate(bool candidate)
{
    m_candidate = candidate;
    showEmptyText();
    update();
}

void ColumnZone::paintEvent(QPaintEvent *)
{
    const ThemeColors &colors = Theme::colors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal border = m_candidate ? 2 : 1;
    // The pen is centred on the outline, so the box is set in by half its width: 1 px for the 2 px
    // border, 0.5 px for the thin one. Otherwise the outer half would be cut off.
    const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    painter.setPen(QPen(m_candidate ? colors.primary : colors.outline, border));
    painter.setBrush(colors.card);
    painter.drawRoundedRect(box, kColumnRadius, kColumnRadius);
    if (m_candidate) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::withAlpha(colors.primary, 0.08));
        painter.drawRoundedRect(box, kColumnRadius, kColumnRadius);
    }
}

void ColumnZone::showEmptyText()
{
    if (!m_emptyLabel)
        return;
    const ThemeColors &colors = Theme::colors();
    m_emptyLabel->setText(
        m_candidate ? QStringLiteral("Släpp kort här") : QStringLiteral("Inga kort i kolumnen"));
    m_emptyLabel->setStyleSheet(
        QStringLiteral("color: %1; font-style: italic;")
            .arg(Theme::css(m_candidate ? colors.primary : colors.onSurfaceVariant)));
}

// ---- Card ------------------------------------------------------------------------------------

CardZone::CardZone(KanbanBoardView *view, QString columnId, QString cardId, int position)
    : m_view(view)
    , m_columnId(std::move(columnId))
    , m_cardId(std::move(cardId))
    , m_position(position)
{
    setObjectName(QStringLiteral("kanbanCard:") + m_cardId);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_bar = new QWidget(this);
    m_bar->setObjectName(QStringLiteral("insertBar"));
    m_bar->setFixedHeight(kInsertBarHeight);
    m_bar->setAttribute(Qt::WA_StyledBackground);
    // A hidden widget takes no room in the layout, so the bar pushes the card down only while it
    // is shown.
    m_bar->hide();
    layout->addWidget(m_bar);
}

bool CardZone::accepts(const KanbanCardDrag &drag) const
{
    // A card cannot be put in front of itself; the view then goes on to the zone outside this one.
    return drag.cardId != m_cardId;
}

void CardZone::drop(const KanbanCardDrag &drag)
{
    // m_position is fixed at construction, so the zone must be built anew when the order of the
    // cards changes.
    emit m_view->moveCardRequested(drag.cardId, drag.sourceColId, m_columnId, m_position);
}

void CardZone::setCandidate(bool candidate)
{
    m_bar->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 2px;").arg(Theme::css(Theme::colors().primary)));
    m_bar->setVisible(candidate);
}

// ---- End of a column -------------------------------------------------------------------------

EndZone::EndZone(KanbanBoardView *view, QString columnId, int count)
    : m_view(view)
    , m_columnId(std::move(columnId))
    , m_count(count)
{
    setObjectName(QStringLiteral("kanbanEndZone:") + m_columnId);
    setFixedHeight(kEndZoneHeight);
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(kEndZoneAnimationMs);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_progress = value.toReal();
        // The height follows the progress from 28 to 44 px: at 0.5 it is 28 + 16 * 0.5 = 36.
        setFixedHeight(
            qRound(kEndZoneHeight + (kEndZoneActiveHeight - kEndZoneHeight) * m_progress));
        update();
    });
}

bool EndZone::accepts(const KanbanCardDrag &) const
{
    return true;
}

void EndZone::drop(const KanbanCardDrag &drag)
{
    emit m_view->moveCardRequested(drag.cardId, drag.sourceColId, m_columnId, m_count);
}

void EndZone::setCandidate(bool candidate)
{
    // A repeated call with the same state must not restart the running animation.
    if (candidate == m_candidate)
        return;
    m_candidate = candidate;
    m_animation->stop();
    // Starts from the progress reached so far, so a pointer leaving halfway shrinks the strip from
    // 36 px without a jump. The stop() above is needed because start() does nothing on a running
    // animation.
    m_animation->setStartValue(m_progress);
    m_animation->setEndValue(candidate ? 1.0 : 0.0);
    m_animation->start();
}

void EndZone::paintEvent(QPaintEvent *)
{
    // At rest the strip keeps its height as a target for drops but paints nothing.
    if (m_progress <= 0)
        return;
    const ThemeColors &colors = Theme::colors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_progress);
    painter.setPen(QPen(colors.primary, 1.5));
    painter.setBrush(Theme::withAlpha(colors.primary, 0.10));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 8, 8);
    QFont bold = font();
    bold.setBold(true);
    painter.setFont(bold);
    painter.setPen(colors.primary);
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Placera sist i kolumnen"));
}
