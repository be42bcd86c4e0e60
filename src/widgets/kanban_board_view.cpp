/*
 * Builds a board's columns and cards as widgets from the document given to the constructor, and
 * turns clicks on their controls into signals. While building, it records the column zones and the
 * scroll area of each filled column, which scroll saving, focus restoring and dragging look up
 * later. A drag runs through beginDrag, moveDrag and endDrag, and counts as in progress while
 * m_drag is set. In between, a timer scrolls near the edges and the zone that would take the card
 * is kept marked.
 */
#include "widgets/kanban_board_view.h"

#include "app/icons.h"
#include "app/theme.h"
#include "utils/translations.h"
#include "widgets/elided_label.h"
#include "widgets/kanban_card_face.h"
#include "widgets/kanban_drop_zones.h"
#include "widgets/kanban_style.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using Kanban::Document;
using KanbanStyle::iconButton;

namespace {

constexpr int kAutoScrollEdge = 48; // a held card this close to an edge scrolls the view
// Pixels per tick. With a tick every 16 ms, about 62 a second, the view moves some 750 pixels a
// second.
constexpr int kAutoScrollStep = 12;
constexpr int kAutoScrollIntervalMs = 16;

} // namespace



// ---- Board view ------------------------------------------------------------------------------

KanbanBoardView::Measures KanbanBoardView::Measures::of(bool narrow)
{
    Measures measures;
    measures.columnWidth = narrow ? 280 : 310;
    measures.columnGap = narrow ? 28 : 20;
    measures.dragByLongPress = narrow;
    return measures;
}

KanbanBoardView::KanbanBoardView(const Document &board, bool readOnly, bool narrow, QWidget *parent)
    : QWidget(parent)
    , m_measures(Measures::of(narrow))
    , m_readOnly(readOnly)
{
    setObjectName(QStringLiteral("kanbanBoardView"));
    setFocusPolicy(Qt::ClickFocus);
    setAccessibleName(S::text(QStringLiteral("kanban_board_area")));
    m_autoScroll = new QTimer(this);
    m_autoScroll->setInterval(kAutoScrollIntervalMs);
    connect(m_autoScroll, &QTimer::timeout, this, &KanbanBoardView::autoScroll);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    const Document columns = Kanban::columnsOf(board);
    // Without columns the constructor ends here, so m_scroll stays null and m_columns and
    // m_columnScrolls stay empty. The methods below have to allow for that.
    if (columns.empty()) {
        layout->addWidget(buildEmptyBoard());
        return;
    }

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("kanbanColumnsScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setFocusPolicy(Qt::NoFocus); // Tab goes to the columns' controls
    auto *row = new QWidget(m_scroll);
    row->setObjectName(QStringLiteral("kanbanColumns"));
    auto *rowLayout = new QHBoxLayout(row);
    // Each column is followed by a gap, the last one too, so the right margin is reduced by it. In
    // the wide layout 16 - 20 + 4 = 0, and the 20 pixels after the last column serve as the
    // margin.
    rowLayout->setContentsMargins(16, 16, 16 - m_measures.columnGap + 4, 16);
    rowLayout->setSpacing(0);
    for (int i = 0; i < int(columns.size()); ++i) {
        rowLayout->addWidget(buildColumn(columns, i));
        rowLayout->addSpacing(m_measures.columnGap);
    }
    rowLayout->addStretch(1);
    m_scroll->setWidget(row);
    layout->addWidget(m_scroll);
}

KanbanBoardView::~KanbanBoardView()
{
    delete m_picture;
}

QWidget *KanbanBoardView::buildEmptyBoard()
{
    auto *box = new QWidget(this);
    auto *layout = new QVBoxLayout(box);
    layout->addStretch(1);
    auto *text = new QLabel(QStringLiteral("Inga kolumner hittades."), box);
    text->setObjectName(QStringLiteral("noColumnsText"));
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    if (!m_readOnly) {
        auto *create = new QPushButton(QStringLiteral("Skapa första kolumnen"), box);
        create->setObjectName(QStringLiteral("createFirstColumnButton"));
        create->setProperty("primary", true);
        create->setIcon(Icons::icon(QStringLiteral("add"), Theme::colors().onPrimary, 18));
        create->setCursor(Qt::PointingHandCursor);
        create->setAccessibleName(create->text());
        connect(create, &QPushButton::clicked, this, &KanbanBoardView::addColumnRequested);
        layout->addSpacing(12);
        layout->addWidget(create, 0, Qt::AlignHCenter);
    }
    layout->addStretch(1);
    return box;
}

// `count` is the number of columns and tells whether there is a neighbour on either side. The
// lambdas capture `index` by value, so a header is right only as long as its column keeps its
// place; a changed order needs a new view.
QWidget *KanbanBoardView::buildHeader(const Document &column, int index, int count)
{
    const ThemeColors &colors = Theme::colors();
    auto *header = new QWidget;
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(10, 8, 6, 8);
    row->setSpacing(4);
    // Of three columns the first gets just the right arrow, the middle one both and the last just
    // the left. A sole column gets neither.
    if (!m_readOnly && index > 0) {
        auto *left = iconButton(QStringLiteral("chevron_left"), colors.onSurfaceVariant,
            QStringLiteral("Flytta kolumn vänster"), {}, header);
        left->setObjectName(QStringLiteral("moveColumnLeft"));
        connect(left, &QToolButton::clicked, this,
            [this, index] { emit moveColumnRequested(index, -1); });
        row->addWidget(left);
    }
    if (!m_readOnly && index < count - 1) {
        auto *right = iconButton(QStringLiteral("chevron_right"), colors.onSurfaceVariant,
            QStringLiteral("Flytta kolumn höger"), {}, header);
        right->setObjectName(QStringLiteral("moveColumnRight"));
        connect(right, &QToolButton::clicked, this,
            [this, index] { emit moveColumnRequested(index, +1); });
        row->addWidget(right);
    }
    auto *title = new ElidedLabel(Kanban::textOf(column, "title"), header);
    title->setObjectName(QStringLiteral("columnTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    row->addWidget(title, 1);

    const int cards = int(Kanban::cardsOf(column).size());
    auto *badge = new QLabel(QString::number(cards), header);
    badge->setObjectName(QStringLiteral("cardCountBadge"));
    badge->setAlignment(Qt::AlignCenter);
    badge->setMinimumWidth(22);
    badge->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 9px;"
                                        " padding: 1px 6px; font-size: 11px;")
                             .arg(Theme::css(colors.primaryContainer), Theme::css(colors.onPrimaryContainer)));
    row->addWidget(badge);

    if (!m_readOnly) {
        auto *remove = iconButton(QStringLiteral("close"), Theme::colors().dangerIcon, {},
            S::pick(QStringLiteral("Radera kolumn"), QStringLiteral("Delete column")), header);
        remove->setObjectName(QStringLiteral("deleteColumnButton"));
        connect(remove, &QToolButton::clicked, this,
            [this, index] { emit deleteColumnRequested(index); });
        row->addWidget(remove);
    }
    return header;
}

QWidget *KanbanBoardView::buildColumn(const Document &columns, int index)
{
    const Document &column = columns[std::size_t(index)];
    const QString columnId = Kanban::textOf(column, "id");
    const Document cards = Kanban::cardsOf(column);
    const ThemeColors &colors = Theme::colors();

    auto *zone = new ColumnZone(this, columnId, m_readOnly);
    zone->setFixedWidth(m_measures.columnWidth);
    // Appended in the order the constructor builds the columns, so a position in m_columns equals
    // the column's index. focusSpot and columnAt depend on it.
    m_columns.append(zone);
    auto *layout = new QVBoxLayout(zone);
    layout->setContentsMargins(2, 2, 2, 8);
    layout->setSpacing(0);
    layout->addWidget(buildHeader(column, index, int(columns.size())));
    auto *divider = new QWidget(zone);
    divider->setFixedHeight(1);
    divider->setAttribute(Qt::WA_StyledBackground);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(Theme::css(colors.divider)));
    layout->addWidget(divider);

    // An empty column has no scroll area and no entry in m_columnScrolls, so the scroll methods
    // pass it over.
    if (cards.empty()) {
        auto *empty = new QLabel(zone);
        empty->setObjectName(QStringLiteral("emptyColumnText"));
        empty->setAlignment(Qt::AlignCenter);
        layout->addWidget(empty, 1);
        zone->setEmptyLabel(empty);
    } else {
        auto *scroll = new QScrollArea(zone);
        scroll->setObjectName(QStringLiteral("kanbanCardsScroll"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        scroll->setFocusPolicy(Qt::NoFocus); // Tab goes to the cards
        auto *list = new QWidget(scroll);
        list->setObjectName(QStringLiteral("kanbanCards"));
        list->setStyleSheet(QStringLiteral("#kanbanCards { background: transparent; }"));
        auto *listLayout = new QVBoxLayout(list);
        listLayout->setContentsMargins(6, 8, 6, 4);
        listLayout->setSpacing(6);
        for (int j = 0; j < int(cards.size()); ++j) {
            const Document &card = cards[std::size_t(j)];
            auto *face = new KanbanCardFace(card, columnId, columns, m_readOnly, this);
            if (m_readOnly) {
                listLayout->addWidget(face);
                continue;
            }
            auto *cardZone = new CardZone(this, columnId, Kanban::textOf(card, "id"), j);
            // focusSpot reads this from the face's parent widget, so the face has to sit directly
            // in its CardZone, as adding it to the zone's layout arranges.
            cardZone->setProperty("cardIndex", j);
            cardZone->layout()->addWidget(face);
            listLayout->addWidget(cardZone);
        }
        // Placed after the last card and before the stretch. It is given the card count: with
        // three cards, at 0 to 2, it gets 3.
        if (!m_readOnly)
            listLayout->addWidget(new EndZone(this, columnId, int(cards.size())));
        listLayout->addStretch(1);
        scroll->setWidget(list);
        // Keyed by column id rather than index, so a position can be carried to a view where the
        // columns stand in another order. Ids have to be distinct, since a second insert under one
        // id replaces the first.
        m_columnScrolls.insert(columnId, scroll);
        layout->addWidget(scroll, 1);
    }

    if (!m_readOnly) {
        auto *add = new QPushButton(QStringLiteral("+ Lägg till kort"), zone);
        add->setObjectName(QStringLiteral("addCardButton"));
        add->setIcon(Icons::icon(QStringLiteral("add"), colors.primary, 18));
        add->setAccessibleName(add->text());
        add->setCursor(Qt::PointingHandCursor);
        add->setAutoDefault(false);
        connect(add, &QPushButton::clicked, this,
            [this, columnId] { emit addCardRequested(columnId); });
        auto *addRow = new QHBoxLayout;
        addRow->setContentsMargins(8, 6, 8, 0);
        addRow->addWidget(add);
        layout->addLayout(addRow);
    }
    return zone;
}

KanbanBoardView::ScrollState KanbanBoardView::scrollState() const
{
    ScrollState state;
    if (m_scroll)
        state.horizontal = m_scroll->horizontalScrollBar()->value();
    for (auto it = m_columnScrolls.cbegin(); it != m_columnScrolls.cend(); ++it)
        state.columns.insert(it.key(), it.value()->verticalScrollBar()->value());
    return state;
}

// A column that is gone or now empty has no scroll area and is skipped. The bars limit values
// beyond their range, so a list that got shorter is shown at its end. With `this` as context, the
// delayed call is dropped if the view is destroyed first.
void KanbanBoardView::restoreScrollState(const ScrollState &state)
{
    // The ranges are known once the new view has been laid out.
    QTimer::singleShot(0, this, [this, state] {
        if (m_scroll)
            m_scroll->horizontalScrollBar()->setValue(state.horizontal);
        for (auto it = state.columns.cbegin(); it != state.columns.cend(); ++it) {
            if (QScrollArea *scroll = m_columnScrolls.value(it.key()))
                scroll->verticalScrollBar()->setValue(it.value());
        }
    });
}

// ---- Keyboard focus across a rebuild ----------------------------------------------------------

std::optional<KanbanBoardView::FocusSpot> KanbanBoardView::focusSpot() const
{
    QWidget *focused = QApplication::focusWidget();
    if (!focused || !isAncestorOf(focused))
        return std::nullopt;
    FocusSpot spot;
    spot.control = focused->objectName();
    // Climbs from the focused control to the view, passing the card face, if any, before the
    // column zone. A control on the second card of the third column gives cardIndex 1 and
    // columnIndex 2; a column's own button leaves cardId empty.
    for (QWidget *widget = focused; widget && widget != this; widget = widget->parentWidget()) {
        if (auto *face = qobject_cast<KanbanCardFace *>(widget)) {
            spot.cardId = face->cardId();
            spot.cardIndex = face->parentWidget()->property("cardIndex").toInt();
        }
        if (const int column = m_columns.indexOf(widget); column >= 0) {
            spot.columnIndex = column;
            spot.columnId = widget->property("columnId").toString();
        }
    }
    if (spot.columnIndex < 0)
        return std::nullopt;
    return spot;
}

// Tries ever wider places: the same card wherever it now is, the card at its old place in the
// column, then the column itself. The column is found by id first, as it may have moved, and by
// index if it is gone.
void KanbanBoardView::restoreFocus(const FocusSpot &spot)
{
    if (m_columns.isEmpty()) {
        focusControlIn(this, QStringLiteral("createFirstColumnButton"));
        return;
    }
    if (!spot.cardId.isEmpty()) {
        auto *face = findChild<KanbanCardFace *>(QStringLiteral("kanbanCardFace:") + spot.cardId);
        if (face && focusControlIn(face, spot.control))
            return;
    }
    QWidget *column = findChild<QWidget *>(QStringLiteral("kanbanColumn:") + spot.columnId);
    if (!column)
        column = columnAt(spot.columnIndex);
    if (!spot.cardId.isEmpty()) { // the card is gone: the one at its place, else the last one
        // With place 4 and three cards left, qBound(0, 4, 2) picks the card at 2.
        const QList<KanbanCardFace *> faces = column->findChildren<KanbanCardFace *>();
        if (!faces.isEmpty()) {
            KanbanCardFace *neighbour
                = faces.at(qBound(0, spot.cardIndex, int(faces.size()) - 1));
            if (focusControlIn(neighbour, spot.control))
                return;
        }
    }
    // The name of a card's control means nothing among the column's own, so it is dropped and the
    // first control that takes Tab focus is used.
    focusControlIn(column, spot.cardId.isEmpty() ? spot.control : QString());
}

// Limits `index` to the existing columns: 5 of three gives the one at 2. There must be at least
// one column, which restoreFocus checks beforehand.
QWidget *KanbanBoardView::columnAt(int index) const
{
    return m_columns.at(qBound(0, index, int(m_columns.size()) - 1));
}

// Focuses the control named `objectName` in `container`, else its first control that takes the
// focus by Tab; false when there is none.
bool KanbanBoardView::focusControlIn(QWidget *container, const QString &objectName)
{
    QWidget *first = nullptr;
    for (QWidget *child : container->findChildren<QWidget *>()) {
        // isVisibleTo asks whether the child would show if the container did, so this also works
        // in a new view that is not on screen yet, where isVisible would be false.
        if (!child->isVisibleTo(container) || !child->isEnabled()
            || !(child->focusPolicy() & Qt::TabFocus))
            continue;
        if (!objectName.isEmpty() && child->objectName() == objectName) {
            child->setFocus(Qt::OtherFocusReason);
            return true;
        }
        if (!first)
            first = child;
    }
    if (first)
        first->setFocus(Qt::OtherFocusReason);
    return first != nullptr;
}

// ---- Dragging a card -------------------------------------------------------------------------

void KanbanBoardView::beginDrag(
    KanbanCardFace *face, const QPoint &grabOffset, const QPoint &globalPos)
{
    if (m_readOnly || m_drag)
        return;
    // Set first, because moveDrag and acceptingZoneAt give up without it.
    m_drag = KanbanCardDrag { face->cardId(), face->columnId() };
    m_dragSource = face;
    setFocus(Qt::OtherFocusReason); // Escape cancels

    // The picture: the card's face at the drag width, lifted with a shadow.
    Document card = Document::object();
    const Document columns = Document::array();
    // The view keeps no document, so the card is put together again from the labels on the face. A
    // label that is not found leaves its field out.
    if (auto *title = face->findChild<QLabel *>(QStringLiteral("cardTitle")))
        card["title"] = title->text().toStdString();
    if (auto *text = face->findChild<QLabel *>(QStringLiteral("cardDescription")))
        card["description"] = text->text().toStdString();
    card["id"] = face->cardId().toStdString();
    auto *picture = new QWidget(this);
    picture->setObjectName(QStringLiteral("kanbanDragPicture"));
    // childAt skips widgets with this attribute. Without it the picture, which lies under the
    // pointer, would be found in acceptingZoneAt instead of the zones below it.
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *pictureLayout = new QVBoxLayout(picture);
    // This frame leaves room around the face for the shadow. The same 12 pixels are added to
    // m_grabOffset below, so the two have to change together.
    pictureLayout->setContentsMargins(12, 12, 12, 12);
    auto *lifted = new KanbanCardFace(card, face->columnId(), columns, false, nullptr, picture);
    lifted->setFixedWidth(m_measures.pictureWidth());
    auto *shadow = new QGraphicsDropShadowEffect(lifted);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 8);
    shadow->setColor(Theme::colors().shadow);
    lifted->setGraphicsEffect(shadow);
    pictureLayout->addWidget(lifted);
    picture->adjustSize();
    m_picture = picture;
    // The face in the column can be wider than the picture, so x is kept inside the picture before
    // the frame is added. In the wide layout a grab at (290, 20) becomes (273 + 12, 20 + 12) =
    // (285, 32).
    m_grabOffset = QPoint(std::min(grabOffset.x(), m_measures.pictureWidth() - 1), grabOffset.y())
        + QPoint(12, 12);

    auto *faded = new QGraphicsOpacityEffect(face);
    faded->setOpacity(0.25);
    face->setGraphicsEffect(faded);

    picture->show();
    picture->raise();
    moveDrag(globalPos);
}

// Subtracting the grab offset keeps the grabbed point of the picture under the pointer. The timer
// is started at any position and runs on through the drag, since a pointer resting near an edge
// sends no further moves.
void KanbanBoardView::moveDrag(const QPoint &globalPos)
{
    if (!m_drag)
        return;
    m_pointer = globalPos;
    if (m_picture)
        m_picture->move(mapFromGlobal(globalPos) - m_grabOffset);
    setCandidate(acceptingZoneAt(globalPos));
    if (!m_autoScroll->isActive())
        m_autoScroll->start();
}

// Works from the last position moveDrag stored, so scrolling goes on while the pointer rests. The
// board and a column can both move in one tick when the pointer is near an edge of each.
void KanbanBoardView::autoScroll()
{
    if (!m_drag) {
        m_autoScroll->stop();
        return;
    }
    // The step towards the edge the pointer is near, along one axis of a scroll area.
    const auto step = [](int position, int length) {
        // In a viewport 400 pixels high, 30 gives -12, 200 gives 0 and 360, past 400 - 48 = 352,
        // gives 12. Below 96 pixels the two edge strips overlap and this first test wins.
        if (position < kAutoScrollEdge)
            return -kAutoScrollStep;
        if (position > length - kAutoScrollEdge)
            return kAutoScrollStep;
        return 0;
    };
    bool scrolled = false;
    if (m_scroll) {
        const QPoint at = m_scroll->viewport()->mapFromGlobal(m_pointer);
        if (m_scroll->viewport()->rect().contains(at)) {
            QScrollBar *bar = m_scroll->horizontalScrollBar();
            const int before = bar->value();
            bar->setValue(before + step(at.x(), m_scroll->viewport()->width()));
            // The bar stops at its ends, so comparing the values tells whether anything really
            // moved.
            scrolled = bar->value() != before;
        }
    }
    for (QScrollArea *column : std::as_const(m_columnScrolls)) {
        const QPoint at = column->viewport()->mapFromGlobal(m_pointer);
        if (!column->viewport()->rect().contains(at))
            continue;
        QScrollBar *bar = column->verticalScrollBar();
        const int before = bar->value();
        bar->setValue(before + step(at.y(), column->viewport()->height()));
        scrolled = scrolled || bar->value() != before;
    }
    if (scrolled) // other zones have come under the pointer
        setCandidate(acceptingZoneAt(m_pointer));
}

// The order matters. The zone is looked up while m_drag is still set, as acceptingZoneAt needs it,
// and the drag is copied before it is reset. The drop comes last, once picture, fading and
// candidate are cleared, and no member is touched after it, so whatever the drop sets off finds no
// drag in progress.
void KanbanBoardView::endDrag(const QPoint &globalPos, bool drop)
{
    if (!m_drag)
        return;
    KanbanDropZone *zone = drop ? acceptingZoneAt(globalPos) : nullptr;
    const KanbanCardDrag drag = *m_drag;
    m_drag.reset();
    m_autoScroll->stop();
    setCandidate(nullptr);
    delete m_picture;
    if (m_dragSource)
        m_dragSource->setGraphicsEffect(nullptr);
    m_dragSource.clear();
    if (zone)
        zone->drop(drag);
}

// Starts at the innermost widget under the pointer and climbs, so a zone that refuses the card
// leaves it to the zones around it. Null when none accepts or the position is outside the view.
KanbanDropZone *KanbanBoardView::acceptingZoneAt(const QPoint &globalPos) const
{
    if (!m_drag)
        return nullptr;
    for (QWidget *widget = childAt(mapFromGlobal(globalPos)); widget && widget != this;
         widget = widget->parentWidget()) {
        auto *zone = dynamic_cast<KanbanDropZone *>(widget);
        if (zone && zone->accepts(*m_drag))
            return zone;
    }
    return nullptr;
}

// Keeps at most one zone marked; null clears the mark. Moves within the same zone return early and
// do not touch it.
void KanbanBoardView::setCandidate(KanbanDropZone *zone)
{
    if (zone == m_candidate)
        return;
    if (m_candidate)
        m_candidate->setCandidate(false);
    m_candidate = zone;
    if (m_candidate)
        m_candidate->setCandidate(true);
}

void KanbanBoardView::keyPressEvent(QKeyEvent *event)
{
    // The position is not used when nothing is dropped, so an empty one will do. During a drag
    // Escape ends here and is not passed on to the parent.
    if (m_drag && event->key() == Qt::Key_Escape) {
        endDrag({}, false);
        return;
    }
    QWidget::keyPressEvent(event);
}
