#include "widgets/kanban_board_view.h"

#include "app/icons.h"
#include "app/theme.h"
#include "utils/translations.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

using Kanban::Document;

// A place that takes dragged cards. The view asks the innermost zone under the pointer first
// and goes outwards until one accepts.
class KanbanDropZone
{
public:
    virtual ~KanbanDropZone() = default;
    virtual bool accepts(const KanbanCardDrag &drag) const = 0;
    virtual void drop(const KanbanCardDrag &drag) = 0;
    // Shows whether this zone would take the card being dragged over it now.
    virtual void setCandidate(bool candidate) = 0;
};

namespace {

constexpr int kColumnRadius = 12;
constexpr int kCardRadius = 10;
constexpr int kShadow = 3; // room around a card face for its soft shadow
constexpr int kEndZoneHeight = 28;
constexpr int kEndZoneActiveHeight = 44;
constexpr int kEndZoneAnimationMs = 150;
constexpr int kInsertBarHeight = 4;
constexpr int kAutoScrollEdge = 48; // a held card this close to an edge scrolls the view
constexpr int kAutoScrollStep = 12;
constexpr int kAutoScrollIntervalMs = 16;

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(alpha);
    return color;
}

QString css(const QColor &color)
{
    return color.name(QColor::HexArgb);
}

const QColor kDanger(0xE5, 0x39, 0x35);

QToolButton *iconButton(const QString &icon, const QColor &color, const QString &tooltip,
    const QString &accessibleName, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setIcon(Icons::icon(icon, color, 18));
    button->setIconSize(QSize(18, 18));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(26, 26);
    if (!tooltip.isEmpty())
        button->setToolTip(tooltip);
    button->setAccessibleName(accessibleName.isEmpty() ? tooltip : accessibleName);
    return button;
}

// A label that cuts its one line with an ellipsis instead of widening its column.
class ElidedLabel : public QLabel
{
public:
    ElidedLabel(const QString &text, QWidget *parent)
        : QLabel(parent)
        , m_full(text)
    {
        setAccessibleName(text);
        setToolTip(text);
        setMinimumWidth(10);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setText(text);
    }
    QString fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        setText(fontMetrics().elidedText(m_full, Qt::ElideRight, width()));
    }

private:
    QString m_full;
};

} // namespace

// ---- Zones -----------------------------------------------------------------------------------

namespace {

// The whole column: takes any card and puts it at the end. Tinted, with a 2 px border, while it
// would take the card dragged over it.
class ColumnZone : public QWidget, public KanbanDropZone
{
public:
    ColumnZone(KanbanBoardView *view, QString columnId, bool readOnly)
        : m_view(view)
        , m_columnId(std::move(columnId))
        , m_readOnly(readOnly)
    {
        setObjectName(QStringLiteral("kanbanColumn:") + m_columnId);
        setProperty("columnId", m_columnId);
    }

    void setEmptyLabel(QLabel *label)
    {
        m_emptyLabel = label;
        showEmptyText();
    }
    bool isCandidate() const { return m_candidate; }

    bool accepts(const KanbanCardDrag &) const override { return !m_readOnly; }
    void drop(const KanbanCardDrag &drag) override
    {
        emit m_view->moveCardRequested(drag.cardId, drag.sourceColId, m_columnId, -1);
    }
    void setCandidate(bool candidate) override
    {
        m_candidate = candidate;
        showEmptyText();
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ThemeColors &colors = Theme::colors();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal border = m_candidate ? 2 : 1;
        const QRectF box
            = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
        painter.setPen(QPen(m_candidate ? colors.primary : colors.outline, border));
        painter.setBrush(colors.card);
        painter.drawRoundedRect(box, kColumnRadius, kColumnRadius);
        if (m_candidate) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(withAlpha(colors.primary, 0.08));
            painter.drawRoundedRect(box, kColumnRadius, kColumnRadius);
        }
    }

private:
    void showEmptyText()
    {
        if (!m_emptyLabel)
            return;
        const ThemeColors &colors = Theme::colors();
        m_emptyLabel->setText(m_candidate ? QStringLiteral("Släpp kort här")
                                          : QStringLiteral("Inga kort i kolumnen"));
        m_emptyLabel->setStyleSheet(
            QStringLiteral("color: %1; font-style: italic;")
                .arg(css(m_candidate ? colors.primary : colors.onSurfaceVariant)));
    }

    KanbanBoardView *m_view;
    QString m_columnId;
    bool m_readOnly;
    bool m_candidate = false;
    QPointer<QLabel> m_emptyLabel;
};

// One card: takes any other card and puts it in front of this one; shows a 4 px bar above the
// card while it would.
class CardZone : public QWidget, public KanbanDropZone
{
public:
    CardZone(KanbanBoardView *view, QString columnId, QString cardId, int position)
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
        m_bar->hide();
        layout->addWidget(m_bar);
    }

    QWidget *bar() const { return m_bar; }

    bool accepts(const KanbanCardDrag &drag) const override { return drag.cardId != m_cardId; }
    void drop(const KanbanCardDrag &drag) override
    {
        emit m_view->moveCardRequested(drag.cardId, drag.sourceColId, m_columnId, m_position);
    }
    void setCandidate(bool candidate) override
    {
        m_bar->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;")
                                 .arg(css(Theme::colors().primary)));
        m_bar->setVisible(candidate);
    }

private:
    KanbanBoardView *m_view;
    QString m_columnId;
    QString m_cardId;
    int m_position;
    QWidget *m_bar;
};

// Below the last card: takes any card and puts it last. An invisible strip that grows, tinted
// and with its text, while it would take the card dragged over it.
class EndZone : public QWidget, public KanbanDropZone
{
public:
    EndZone(KanbanBoardView *view, QString columnId, int count)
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
            setFixedHeight(
                qRound(kEndZoneHeight + (kEndZoneActiveHeight - kEndZoneHeight) * m_progress));
            update();
        });
    }

    bool isCandidate() const { return m_candidate; }

    bool accepts(const KanbanCardDrag &) const override { return true; }
    void drop(const KanbanCardDrag &drag) override
    {
        emit m_view->moveCardRequested(drag.cardId, drag.sourceColId, m_columnId, m_count);
    }
    void setCandidate(bool candidate) override
    {
        if (candidate == m_candidate)
            return;
        m_candidate = candidate;
        m_animation->stop();
        m_animation->setStartValue(m_progress);
        m_animation->setEndValue(candidate ? 1.0 : 0.0);
        m_animation->start();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (m_progress <= 0)
            return;
        const ThemeColors &colors = Theme::colors();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(m_progress);
        painter.setPen(QPen(colors.primary, 1.5));
        painter.setBrush(withAlpha(colors.primary, 0.10));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 8, 8);
        QFont bold = font();
        bold.setBold(true);
        painter.setFont(bold);
        painter.setPen(colors.primary);
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Placera sist i kolumnen"));
    }

private:
    KanbanBoardView *m_view;
    QString m_columnId;
    int m_count;
    bool m_candidate = false;
    qreal m_progress = 0;
    QVariantAnimation *m_animation;
};

} // namespace

// ---- Card face -------------------------------------------------------------------------------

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
    layout->setContentsMargins(kShadow + 10, kShadow + 8, kShadow + 8, kShadow + 10);
    layout->setSpacing(4);

    auto *firstRow = new QHBoxLayout;
    firstRow->setSpacing(0);
    auto *title = new QLabel(Kanban::textOf(card, "title"), this);
    title->setObjectName(QStringLiteral("cardTitle"));
    title->setWordWrap(true);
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
        for (const Document &column : columns) {
            const QString targetId = Kanban::textOf(column, "id");
            if (targetId == m_columnId)
                continue;
            QAction *action = menu->addAction(
                QStringLiteral("Flytta till: ") + Kanban::textOf(column, "title"));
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
        auto *remove = iconButton(QStringLiteral("close"), kDanger, {},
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
        text->setWordWrap(true);
        text->setAttribute(Qt::WA_TransparentForMouseEvents);
        QFont small = text->font();
        small.setPointSizeF(small.pointSizeF() * 0.9);
        text->setFont(small);
        text->setStyleSheet(QStringLiteral("color: %1;").arg(css(colors.onSurfaceVariant)));
        layout->addWidget(text);
    }

    if (m_view && !readOnly) {
        setCursor(Qt::OpenHandCursor);
        m_longPress = new QTimer(this);
        m_longPress->setSingleShot(true);
        m_longPress->setInterval(KanbanBoardView::kLongPressMs);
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
    for (int i = kShadow; i > 0; --i) { // a soft shadow, a little below the card
        painter.setBrush(QColor(0, 0, 0, 14));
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
    const bool moved = (event->position().toPoint() - *m_pressPos).manhattanLength()
        >= QApplication::startDragDistance();
    if (!moved)
        return;
    if (m_view->measures().dragByLongPress) {
        m_longPress->stop(); // moved before the press was long enough: no drag
        m_pressPos.reset();
        return;
    }
    startDrag(global);
    m_view->moveDrag(global);
}

void KanbanCardFace::mouseReleaseEvent(QMouseEvent *event)
{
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
    if (m_dragging || !m_pressPos)
        return;
    m_dragging = true;
    m_view->beginDrag(this, *m_pressPos, globalPos);
}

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
    m_autoScroll = new QTimer(this);
    m_autoScroll->setInterval(kAutoScrollIntervalMs);
    connect(m_autoScroll, &QTimer::timeout, this, &KanbanBoardView::autoScroll);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    const Document columns = Kanban::columnsOf(board);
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

QWidget *KanbanBoardView::buildHeader(const Document &column, int index, int count)
{
    const ThemeColors &colors = Theme::colors();
    auto *header = new QWidget;
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(10, 8, 6, 8);
    row->setSpacing(4);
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
                             .arg(css(colors.primaryContainer), css(colors.onPrimaryContainer)));
    row->addWidget(badge);

    if (!m_readOnly) {
        auto *remove = iconButton(QStringLiteral("close"), kDanger, {},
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
    auto *layout = new QVBoxLayout(zone);
    layout->setContentsMargins(2, 2, 2, 8);
    layout->setSpacing(0);
    layout->addWidget(buildHeader(column, index, int(columns.size())));
    auto *divider = new QWidget(zone);
    divider->setFixedHeight(1);
    divider->setAttribute(Qt::WA_StyledBackground);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(css(colors.divider)));
    layout->addWidget(divider);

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
            cardZone->layout()->addWidget(face);
            listLayout->addWidget(cardZone);
        }
        if (!m_readOnly)
            listLayout->addWidget(new EndZone(this, columnId, int(cards.size())));
        listLayout->addStretch(1);
        scroll->setWidget(list);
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

// ---- Dragging a card -------------------------------------------------------------------------

void KanbanBoardView::beginDrag(
    KanbanCardFace *face, const QPoint &grabOffset, const QPoint &globalPos)
{
    if (m_readOnly || m_drag)
        return;
    m_drag = KanbanCardDrag { face->cardId(), face->columnId() };
    m_dragSource = face;
    setFocus(Qt::OtherFocusReason); // Escape cancels

    // The picture: the card's face at the drag width, lifted with a shadow.
    Document card = Document::object();
    const Document columns = Document::array();
    if (auto *title = face->findChild<QLabel *>(QStringLiteral("cardTitle")))
        card["title"] = title->text().toStdString();
    if (auto *text = face->findChild<QLabel *>(QStringLiteral("cardDescription")))
        card["description"] = text->text().toStdString();
    card["id"] = face->cardId().toStdString();
    auto *picture = new QWidget(this);
    picture->setObjectName(QStringLiteral("kanbanDragPicture"));
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *pictureLayout = new QVBoxLayout(picture);
    pictureLayout->setContentsMargins(12, 12, 12, 12);
    auto *lifted = new KanbanCardFace(card, face->columnId(), columns, false, nullptr, picture);
    lifted->setFixedWidth(m_measures.pictureWidth());
    auto *shadow = new QGraphicsDropShadowEffect(lifted);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 8);
    shadow->setColor(QColor(0, 0, 0, 90));
    lifted->setGraphicsEffect(shadow);
    pictureLayout->addWidget(lifted);
    picture->adjustSize();
    m_picture = picture;
    m_grabOffset = QPoint(std::min(grabOffset.x(), m_measures.pictureWidth() - 1), grabOffset.y())
        + QPoint(12, 12);

    auto *faded = new QGraphicsOpacityEffect(face);
    faded->setOpacity(0.25);
    face->setGraphicsEffect(faded);

    picture->show();
    picture->raise();
    moveDrag(globalPos);
}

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

void KanbanBoardView::autoScroll()
{
    if (!m_drag) {
        m_autoScroll->stop();
        return;
    }
    // The step towards the edge the pointer is near, along one axis of a scroll area.
    const auto step = [](int position, int length) {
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
    if (m_drag && event->key() == Qt::Key_Escape) {
        endDrag({}, false);
        return;
    }
    QWidget::keyPressEvent(event);
}
