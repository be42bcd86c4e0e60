/*
 * Builds one kanban card and turns mouse input on it into requests to the board view. The
 * constructor lays out title, buttons and description; the buttons emit signals of m_view and
 * change nothing here themselves. A left press stores m_pressPos, and a drag then starts on
 * movement or, if the view's measures ask for it, after a long press. From there m_dragging sends
 * the moves to the view until the release ends the drag. m_longPress is created only for a face
 * that has a view and is not read-only, so a non-null timer also means the card can be dragged.
 */
#include "widgets/kanban_card_face.h"

#include "app/theme.h"
#include "utils/translations.h"
#include "widgets/kanban_board_view.h"
#include "widgets/kanban_style.h"
#include "widgets/mnemonic_free.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using Kanban::Document;
using KanbanStyle::iconButton;
using KanbanStyle::kCardRadius;

namespace {

constexpr int kShadow = 3; // room around a card face for its soft shadow

} // namespace

KanbanCardFace::KanbanCardFace(const Document &card, const QString &columnId,
    const Document &columns, bool readOnly, KanbanBoardView *view, QWidget *parent)
    : QWidget(parent)
    , m_cardId(Kanban::textOf(card, "id"))
    , m_columnId(columnId)
    , m_view(view)
{
    setObjectName(QStringLiteral("kanbanCardFace:") + m_cardId);
    const ThemeColors &colors = Theme::colors();
    auto *layout = new QVBoxLayout(this);
    // paintEvent() sets the card's box in by 2 px at the top and 4 px at the bottom, so the
    // margins of 11 and 13 leave 9 px of padding at both ends.
    layout->setContentsMargins(kShadow + 10, kShadow + 8, kShadow + 8, kShadow + 10);
    layout->setSpacing(4);

    auto *firstRow = new QHBoxLayout;
    firstRow->setSpacing(0);
    auto *title = new QLabel(Kanban::textOf(card, "title"), this);
    title->setObjectName(QStringLiteral("cardTitle"));
    title->setTextFormat(Qt::PlainText); // the user's text, never markup
    title->setWordWrap(true);
    // Mouse events on the text go straight to the face, so a press on the title starts the same
    // drag as one beside it.
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    firstRow->addWidget(title, 1, Qt::AlignTop);

    if (!readOnly) {
        auto *move = iconButton(QStringLiteral("drive_file_move"), colors.onSurfaceVariant,
            QStringLiteral("Flytta till kolumn"), {}, this);
        move->setObjectName(QStringLiteral("moveCardButton"));
        move->setPopupMode(QToolButton::InstantPopup);
        move->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
        auto *menu = new QMenu(move);
        menu->setObjectName(QStringLiteral("moveCardMenu"));
        // The card's own column is left out: with columns A and B, a card in A gets the single
        // entry B.
        for (const Document &column : columns) {
            const QString targetId = Kanban::textOf(column, "id");
            if (targetId == m_columnId)
                continue;
            QAction *action = menu->addAction(QStringLiteral("Flytta till: ")
                + mnemonicFree(Kanban::textOf(column, "title")));
            // targetId is captured by value because the action fires after the loop's variable is
            // gone. The position -1 is the one ColumnZone::drop() sends too, for a move without a
            // chosen place.
            connect(action, &QAction::triggered, this, [this, targetId] {
                if (m_view)
                    emit m_view->moveCardRequested(m_cardId, m_columnId, targetId, -1);
            });
        }
        move->setMenu(menu);
        // With a single column there is nowhere to move to: the button shows it is not usable.
        // (A drag picture has no menu but shows the button as its card does.)
        move->setEnabled(!menu->isEmpty() || !m_view);

        auto *edit = iconButton(QStringLiteral("edit"), colors.onSurfaceVariant, {},
            S::pick(QStringLiteral("Redigera kort"), QStringLiteral("Edit card")), this);
        edit->setObjectName(QStringLiteral("editCardButton"));
        connect(edit, &QToolButton::clicked, this, [this] {
            if (m_view)
                emit m_view->editCardRequested(m_cardId);
        });
        auto *remove = iconButton(QStringLiteral("close"), Theme::colors().dangerIcon, {},
            S::pick(QStringLiteral("Radera kort"), QStringLiteral("Delete card")), this);
        remove->setObjectName(QStringLiteral("deleteCardButton"));
        connect(remove, &QToolButton::clicked, this, [this] {
            if (m_view)
                emit m_view->deleteCardRequested(m_columnId, m_cardId);
        });
        firstRow->addWidget(move, 0, Qt::AlignTop);
        firstRow->addWidget(edit, 0, Qt::AlignTop);
        firstRow->addWidget(remove, 0, Qt::AlignTop);
    }
    layout->addLayout(firstRow);

    const QString description = Kanban::textOf(card, "description");
    if (!description.isEmpty()) {
        auto *text = new QLabel(description, this);
        text->setObjectName(QStringLiteral("cardDescription"));
        text->setTextFormat(Qt::PlainText); // line breaks kept, no markup
        text->setWordWrap(true);
        text->setAttribute(Qt::WA_TransparentForMouseEvents);
        QFont small = text->font();
        small.setPointSizeF(small.pointSizeF() * 0.9);
        text->setFont(small);
        text->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(colors.onSurfaceVariant)));
        layout->addWidget(text);
    }

    if (m_view && !readOnly) {
        setCursor(Qt::OpenHandCursor);
        m_longPress = new QTimer(this);
        m_longPress->setSingleShot(true);
        m_longPress->setInterval(KanbanBoardView::kLongPressMs);
        // The drag starts from the stored press point, as the pointer may have drifted a little
        // (less than startDragDistance()) during the wait.
        connect(m_longPress, &QTimer::timeout, this, [this] {
            if (m_pressPos)
                startDrag(mapToGlobal(*m_pressPos));
        });
    }
}

void KanbanCardFace::paintEvent(QPaintEvent *)
{
    const ThemeColors &colors = Theme::colors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(kShadow, kShadow - 1, -kShadow, -kShadow - 1);
    painter.setPen(Qt::NoPen);
    // The largest layer, i = 3, reaches 3 px out at the sides, 1 px above the box and 4 px below
    // it, which is exactly the widget's lower edge. The card is painted last and covers the middle
    // of the layers.
    for (int i = kShadow; i > 0; --i) { // a soft shadow, a little below the card
        painter.setBrush(Theme::colors().shadowLayer);
        painter.drawRoundedRect(
            box.adjusted(-i, -i + 2, i, i + 1), kCardRadius + i, kCardRadius + i);
    }
    painter.setPen(QPen(colors.outlineVariant, 1));
    painter.setBrush(colors.surface);
    painter.drawRoundedRect(box, kCardRadius, kCardRadius);
}

void KanbanCardFace::mousePressEvent(QMouseEvent *event)
{
    if (!m_longPress || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressPos = event->position().toPoint();
    if (m_view->measures().dragByLongPress)
        m_longPress->start();
    event->accept();
}

void KanbanCardFace::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint global = event->globalPosition().toPoint();
    if (m_dragging) {
        m_view->moveDrag(global);
        return;
    }
    if (!m_pressPos)
        return;
    // Small movements still count as a click: with a drag distance of 10, a move of 6 across and 3
    // down gives 9 and is ignored, while 6 and 4 pass.
    const bool moved = (event->position().toPoint() - *m_pressPos).manhattanLength()
        >= QApplication::startDragDistance();
    if (!moved)
        return;
    if (m_view->measures().dragByLongPress) {
        m_longPress->stop(); // moved before the press was long enough: no drag
        // Without a press point the later moves of this press return early, so a new press is
        // needed for a drag.
        m_pressPos.reset();
        return;
    }
    startDrag(global);
    m_view->moveDrag(global);
}

void KanbanCardFace::mouseReleaseEvent(QMouseEvent *event)
{
    // Stopped first, so that a short tap cannot start a drag after the button is up.
    if (m_longPress)
        m_longPress->stop();
    m_pressPos.reset();
    if (!m_dragging) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_dragging = false;
    // The drop may rebuild the board: this face is deleted later, not now.
    m_view->endDrag(event->globalPosition().toPoint(), true);
}

void KanbanCardFace::startDrag(const QPoint &globalPos)
{
    // m_pressPos is set only when m_longPress exists, which in turn needs a view; that is why
    // m_view is used unchecked below.
    if (m_dragging || !m_pressPos)
        return;
    m_dragging = true;
    m_view->beginDrag(this, *m_pressPos, globalPos);
}
