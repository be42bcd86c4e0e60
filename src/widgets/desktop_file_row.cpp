/*
 * Paints the rows of a file table and turns pointer, keyboard and drag input on them into signals;
 * the table itself opens, renames, deletes and moves nothing. The view keeps the hovered row, the
 * pressed row, the dragged entry and the drop target, and the delegate reads the hover, drag and
 * drop state back while painting, so a change of state has to be followed by a viewport update.
 * Rename and delete are two real buttons that are moved to the hovered row. A press is remembered
 * first and then becomes either a click on release or a drag once the pointer has moved far
 * enough.
 */
#include "widgets/desktop_file_row.h"

#include "app/icons.h"
#include "app/theme.h"
#include "session/app_state.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolButton>

using namespace BrowserListing;
using namespace FileTableLayout;

namespace {


// Mixes channel by channel: 0 gives `base`, 1 gives `over`, and a channel going from 0.2 to 0.8 at
// 0.5 gives 0.5. Alpha is not carried over, so the result is opaque.
QColor blend(const QColor &base, const QColor &over, qreal amount)
{
    return QColor::fromRgbF(base.redF() + (over.redF() - base.redF()) * amount,
        base.greenF() + (over.greenF() - base.greenF()) * amount,
        base.blueF() + (over.blueF() - base.blueF()) * amount);
}

const QColor kUpArrowBlue(0x21, 0x96, 0xF3);

// Used both for painting the cells and for placing the hover buttons, so the two stay aligned when
// a width changes.
struct RowColumns
{
    QRect name, size, time, action;
};

// The columns of a row (and of the header): name takes the free width, then 120, 180 and 80.
RowColumns columnsOf(const QRect &row)
{
    // Columns are laid out from the right edge. A row 800 wide starting at 0 has content from 16
    // to 783, which puts action at 704, time at 524 and size at 404; name gets 404 - 16 - 8 = 380.
    // The + 1 below is needed because QRect::right() is the last pixel inside the rectangle. Below
    // a row width of 420 the name width stays at 0 instead of going negative.
    const QRect content = row.adjusted(kSidePadding, 0, -kSidePadding, 0);
    RowColumns columns;
    columns.action
        = QRect(content.right() + 1 - kActionWidth, row.top(), kActionWidth, row.height());
    columns.time = QRect(columns.action.left() - kTimeWidth, row.top(), kTimeWidth, row.height());
    columns.size = QRect(columns.time.left() - kSizeWidth, row.top(), kSizeWidth, row.height());
    columns.name = QRect(
        content.left(), row.top(), qMax(0, columns.size.left() - content.left() - 8), row.height());
    return columns;
}

} // namespace

// DesktopFileRow

DesktopFileRow::DesktopFileRow(FileTableView *view)
    : QStyledItemDelegate(view)
    , m_view(view)
{ }

QColor DesktopFileRow::hoverColor()
{
    // The palettes name no "highest surface container"; it is the surface lifted towards the
    // text colour, as the Material schemes derive it.
    const ThemeColors &colors = Theme::colors();
    return blend(colors.surface, colors.onSurface, 0.12);
}

// Rendered icons are kept because paint() asks for them on each repaint. The key holds everything
// that affects the pixels, so a new theme colour or a move to a screen with another scale makes a
// new entry instead of reusing a wrong one. Entries are not evicted here.
QPixmap DesktopFileRow::icon(const QString &name, const QColor &color, int size, qreal dpr) const
{
    const QString key = name + QLatin1Char('|') + color.name(QColor::HexArgb) + QLatin1Char('|')
        + QString::number(size) + QLatin1Char('|') + QString::number(dpr);
    auto found = m_icons.constFind(key);
    if (found != m_icons.cend())
        return *found;
    // Rendered in device pixels and then tagged with the ratio: size 20 at ratio 1.5 gives 30
    // pixels that still draw as 20 logical ones.
    QPixmap pixmap = Icons::pixmap(name, color, qRound(size * dpr));
    pixmap.setDevicePixelRatio(dpr);
    m_icons.insert(key, pixmap);
    return pixmap;
}

// The height must stay the same for each row, since the view is set to uniform item sizes and
// measures only one. The list stretches rows to its viewport, so 400 acts as a minimum width.
QSize DesktopFileRow::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return { 400, kRowHeight };
}

void DesktopFileRow::paint(
    QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const ThemeColors &colors = Theme::colors();
    const FileTableModel *model = m_view->fileModel();
    const int row = index.row();
    const FileEntry *entry = model->entryAt(row);
    const QRect rect = option.rect;
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const RowColumns columns = columnsOf(rect);

    // The painter is shared with the other rows, so each way out of this method must call
    // restore(); otherwise the opacity, pen and font would leak into the next row.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (entry && entry->rel == m_view->draggingRel())
        painter->setOpacity(0.4);

    if (row == m_view->hoveredRow())
        painter->fillRect(rect, Theme::withAlpha(hoverColor(), 0.3));
    // The empty check matters because an empty string means that there is no drop target. The
    // outline is inset by half its 1.5 pen width, which keeps it inside the row.
    if (entry && !m_view->dropTargetRel().isEmpty() && entry->rel == m_view->dropTargetRel()) {
        painter->setPen(QPen(colors.primary, 1.5));
        painter->setBrush(Theme::withAlpha(colors.primary, 0.12));
        painter->drawRect(QRectF(rect).adjusted(0.75, 0.75, -0.75, -0.75));
    }
    // The separator stays within its own row: for a row covering 0 to 43 it is centred on 43.75
    // and covers 43.5 to 44, so repainting a single row does not cut into its neighbour.
    painter->setPen(QPen(Theme::withAlpha(colors.outline, 0.2), 0.5));
    painter->drawLine(QPointF(rect.left(), rect.bottom() + 0.75),
        QPointF(rect.right() + 1, rect.bottom() + 0.75));

    QFont font = option.font;
    font.setPixelSize(14);
    const int iconSize = 20;
    const QRect iconRect(
        columns.name.left(), rect.top() + (rect.height() - iconSize) / 2, iconSize, iconSize);
    const QRect textRect = columns.name.adjusted(iconSize + 12, 0, 0, 0);

    if (model->isUpRow(row)) {
        painter->drawPixmap(iconRect, icon(QStringLiteral("arrow_upward"), kUpArrowBlue, 20, dpr));
        font.setWeight(QFont::Bold);
        painter->setFont(font);
        painter->setPen(colors.primary);
        painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral(".."));
        painter->restore();
        return;
    }
    // A row with neither an up marker nor an entry shows just its background and separator.
    if (!entry) {
        painter->restore();
        return;
    }

    const KindIcon kind = kindIcon(*entry);
    painter->drawPixmap(iconRect, icon(kind.name, kind.color, iconSize, dpr));
    font.setWeight(entry->isDir ? QFont::DemiBold : QFont::Normal);
    painter->setFont(font);
    painter->setPen(colors.onSurface);
    const QString name
        = QFontMetrics(font).elidedText(entry->name, Qt::ElideRight, textRect.width());
    painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, name);

    // Starts again from the option's font so that the weight chosen for the name does not carry
    // over to the size and time.
    QFont small = option.font;
    small.setPixelSize(13);
    painter->setFont(small);
    painter->setPen(colors.onSurfaceVariant);
    painter->drawText(columns.size, Qt::AlignVCenter | Qt::AlignRight, rowSizeLabel(*entry));
    painter->drawText(columns.time, Qt::AlignVCenter | Qt::AlignRight, rowTimeLabel(entry->mtime));
    painter->restore();
}

// Builds a card with a 6 pixel margin for the shadow on each side. A name 100 wide gives a card of
// 152 by 36 and a picture of 164 by 48 logical pixels; names are cut at 280. startRowDrag()
// repeats the margin in its hot spot, so both must change together.
QPixmap DesktopFileRow::dragCard(const FileEntry &entry, qreal dpr)
{
    const ThemeColors &colors = Theme::colors();
    QFont font = QApplication::font();
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    const QFontMetrics metrics(font);
    const int textWidth = qMin(metrics.horizontalAdvance(entry.name), 280);
    const int shadow = 6;
    const QSize card(12 + 18 + 8 + textWidth + 14, 36);

    QPixmap pixmap((card + QSize(2 * shadow, 2 * shadow)) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // A soft shadow below the raised card.
    for (int i = shadow; i > 0; --i) {
        // The layers shrink from the outside in, so they pile up towards the card. The largest one
        // starts 2 below the top edge and ends exactly at the bottom edge of the picture, which
        // shifts the shadow downwards.
        painter.setBrush(Theme::colors().shadowLayer);
        painter.drawRoundedRect(
            QRectF(shadow - i, shadow - i + 2, card.width() + 2 * i, card.height() + 2 * i - 2),
            8 + i, 8 + i);
    }
    const QRectF cardRect(shadow, shadow, card.width(), card.height());
    painter.setBrush(hoverColor());
    painter.drawRoundedRect(cardRect, 8, 8);

    const KindIcon kind = kindIcon(entry);
    QPixmap glyph = Icons::pixmap(kind.name, kind.color, qRound(18 * dpr));
    glyph.setDevicePixelRatio(dpr);
    painter.drawPixmap(QPointF(shadow + 12, shadow + (card.height() - 18) / 2.0), glyph);
    painter.setFont(font);
    painter.setPen(colors.onSurface);
    painter.drawText(QRectF(shadow + 12 + 18 + 8, shadow, textWidth, card.height()),
        Qt::AlignVCenter | Qt::AlignLeft,
        metrics.elidedText(entry.name, Qt::ElideRight, textWidth));
    return pixmap;
}

// FileTableView

FileTableView::FileTableView(FileTableModel *model, QWidget *parent)
    : QListView(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("fileTable"));
    setAccessibleName(QStringLiteral("Filer"));
    setModel(model);
    m_delegate = new DesktopFileRow(this);
    setItemDelegate(m_delegate);
    setUniformItemSizes(true);
    setLayoutMode(QListView::SinglePass);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    // The view's built-in drag and drop is switched off because startRowDrag() and the drag
    // handlers below replace it. The viewport must still accept drops, or those handlers would get
    // no events.
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setAcceptDrops(false);
    viewport()->setAcceptDrops(true);
    viewport()->setAutoFillBackground(false);

    // The buttons are children of the viewport, so moving the pointer onto one does not send the
    // viewport a Leave event and the row stays hovered.
    const auto makeButton = [this](const QString &text) {
        auto *button = new QToolButton(viewport());
        button->setToolTip(text);
        button->setAccessibleName(text);
        button->setAutoRaise(true);
        button->setFixedSize(36, 36);
        button->setIconSize(QSize(16, 16));
        button->setCursor(Qt::PointingHandCursor);
        button->hide();
        return button;
    };
    m_renameButton = makeButton(QStringLiteral("Byt namn"));
    m_renameButton->setObjectName(QStringLiteral("renameButton"));
    m_deleteButton = makeButton(QStringLiteral("Ta bort"));
    m_deleteButton->setObjectName(QStringLiteral("deleteButton"));
    refreshHoverButtons();

    // The row is looked up at click time, which lets one pair of buttons serve whichever row is
    // hovered. The entry is copied because the pointer leads into the model, which a handler may
    // reset.
    connect(m_renameButton, &QToolButton::clicked, this, [this] {
        if (const FileEntry *entry = m_model->entryAt(m_hoveredRow)) {
            const FileEntry copy = *entry;
            emit renameRequested(copy);
        }
    });
    connect(m_deleteButton, &QToolButton::clicked, this, [this] {
        if (const FileEntry *entry = m_model->entryAt(m_hoveredRow)) {
            const FileEntry copy = *entry;
            emit deleteRequested(copy);
        }
    });
    // Connected after setModel(), so the view has handled the reset itself before the row under
    // the resting pointer is looked up again.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        setHoveredRow(viewport()->rect().contains(m_lastMousePos) ? rowAt(m_lastMousePos) : -1);
    });
    // Button icons have their colours baked in and must be rebuilt; the rows pick up the new
    // colours when they are repainted.
    connect(AppState::themeModeNotifier, &ThemeModeNotifier::changed, this, [this] {
        refreshHoverButtons();
        viewport()->update();
    });
}

int FileTableView::rowAt(const QPoint &viewportPos) const
{
    const QModelIndex index = indexAt(viewportPos);
    return index.isValid() ? index.row() : -1;
}

QRect FileTableView::rowRect(int row) const
{
    return visualRect(m_model->index(row));
}

// Only the old and the new row are repainted. The buttons are placed even when the row number is
// unchanged, because after a scroll or a reset the same number can have another position or
// another entry.
void FileTableView::setHoveredRow(int row)
{
    if (row >= m_model->rowCount())
        row = -1;
    if (row != m_hoveredRow) {
        const int old = m_hoveredRow;
        m_hoveredRow = row;
        if (old >= 0)
            viewport()->update(rowRect(old));
        if (row >= 0)
            viewport()->update(rowRect(row));
    }
    placeHoverButtons();
}

void FileTableView::placeHoverButtons()
{
    // The buttons are also hidden while a drag runs, which is why startRowDrag() calls this both
    // after setting and after clearing the dragged entry.
    const bool shown = m_hoveredRow >= 0 && !m_model->isUpRow(m_hoveredRow)
        && m_model->entryAt(m_hoveredRow) && m_draggingRel.isEmpty();
    if (!shown) {
        m_renameButton->hide();
        m_deleteButton->hide();
        return;
    }
    const RowColumns columns = columnsOf(rowRect(m_hoveredRow));
    const int top = columns.action.top() + (columns.action.height() - 36) / 2;
    const int right = columns.action.right() + 1;
    // Both buttons are 36 wide and sit flush right: with an action column from 704 to 783, delete
    // goes to 748 and rename to 712. In a row 44 high they start 4 below its top.
    m_deleteButton->move(right - 36, top);
    m_renameButton->move(right - 72, top);
    m_renameButton->show();
    m_deleteButton->show();
}

void FileTableView::refreshHoverButtons()
{
    const ThemeColors &colors = Theme::colors();
    m_renameButton->setIcon(
        Icons::icon(QStringLiteral("drive_file_rename_outline"), colors.onSurfaceVariant, 16));
    m_deleteButton->setIcon(Icons::icon(QStringLiteral("delete"), Theme::colors().dangerIcon, 16));
}

// Shared by mouse clicks and the Enter key. A negative row is what an invalid current index gives,
// and it does nothing.
void FileTableView::activateRow(int row)
{
    if (row < 0)
        return;
    if (m_model->isUpRow(row)) {
        emit upRowClicked();
        return;
    }
    if (const FileEntry *entry = m_model->entryAt(row)) {
        const FileEntry copy = *entry; // the handler may change the model
        emit openRequested(copy);
    }
}

void FileTableView::mousePressEvent(QMouseEvent *event)
{
    // Rows are not selected: a press only remembers where a click or a drag may start.
    if (event->button() == Qt::LeftButton) {
        m_pressedRow = rowAt(event->position().toPoint());
        m_pressPos = event->position().toPoint();
        // Makes the pressed row current so that Enter, F2 and Delete afterwards act on it.
        if (m_pressedRow >= 0)
            setCurrentIndex(m_model->index(m_pressedRow));
        setFocus(Qt::MouseFocusReason);
    }
    event->accept();
}

void FileTableView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    m_lastMousePos = pos;
    if ((event->buttons() & Qt::LeftButton) && m_pressedRow >= 0 && m_draggingRel.isEmpty()
        && (pos - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        const int row = m_pressedRow;
        // Cleared before the drag starts so that a later release is not taken for a click. A row
        // without an entry starts no drag, but its press is dropped as well.
        m_pressedRow = -1;
        if (m_model->entryAt(row))
            startRowDrag(row, m_pressPos);
        return;
    }
    setHoveredRow(rowAt(pos));
    event->accept();
}

// A click counts only if press and release hit the same row. The pressed row is cleared before
// activateRow(), whose handlers may change the model.
void FileTableView::mouseReleaseEvent(QMouseEvent *event)
{
    const int pressed = m_pressedRow;
    m_pressedRow = -1;
    if (event->button() == Qt::LeftButton && pressed >= 0
        && rowAt(event->position().toPoint()) == pressed)
        activateRow(pressed);
    event->accept();
}

// The pressed row is left at -1 here, so the release that ends the double click activates nothing.
void FileTableView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The first click has opened the row already; a second one starts nothing new.
    event->accept();
}

void FileTableView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        activateRow(currentIndex().row());
        event->accept();
        return;
    }
    // What the row's hover buttons do, by keyboard: F2 renames the current row, Delete removes it.
    if (event->key() == Qt::Key_F2 || event->key() == Qt::Key_Delete) {
        const int row = currentIndex().row();
        const FileEntry *entry = m_model->isUpRow(row) ? nullptr : m_model->entryAt(row);
        // During a drag the keys are not acted on and fall through to the base class, as do the
        // keys not handled here.
        if (entry && m_draggingRel.isEmpty()) {
            const FileEntry copy = *entry;
            if (event->key() == Qt::Key_F2)
                emit renameRequested(copy);
            else
                emit deleteRequested(copy);
            event->accept();
            return;
        }
    }
    QListView::keyPressEvent(event);
}

bool FileTableView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Leave) {
        // A point outside the viewport makes later scrolls and model resets leave the table
        // without a hovered row.
        m_lastMousePos = QPoint(-1, -1);
        setHoveredRow(-1);
    }
    return QListView::viewportEvent(event);
}

void FileTableView::scrollContentsBy(int dx, int dy)
{
    // The base class must scroll first, so that rowAt() sees the new offset. The pointer may be
    // still while the rows move under it, so the hovered row is worked out again from its last
    // position.
    QListView::scrollContentsBy(dx, dy);
    setHoveredRow(viewport()->rect().contains(m_lastMousePos) ? rowAt(m_lastMousePos) : -1);
}

void FileTableView::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
    // The action column hangs on the right edge, so the buttons have to follow a change of width.
    placeHoverButtons();
}

// The caller must make sure that the row has an entry, since it is dereferenced unchecked. The
// entry is copied because the model may change while the drag runs.
void FileTableView::startRowDrag(int row, const QPoint &grabPos)
{
    const FileEntry entry = *m_model->entryAt(row);
    auto *drag = new QDrag(this);
    drag->setMimeData(m_model->mimeData({ m_model->index(row) }));
    drag->setPixmap(DesktopFileRow::dragCard(entry, devicePixelRatioF()));
    // The card keeps the offset at which the row was grabbed (plus the card's shadow margin).
    drag->setHotSpot(QPoint(6, 6) + grabPos - rowRect(row).topLeft());
    m_draggingRel = entry.rel;
    placeHoverButtons();
    viewport()->update();

    // exec() blocks in its own event loop, where a handler may destroy this view. The guard keeps
    // the clean-up below from touching a deleted object.
    QPointer<FileTableView> self(this);
    drag->exec(Qt::MoveAction);
    if (!self)
        return;
    m_draggingRel.clear();
    setDropTarget({});
    placeHoverButtons();
    // Needed even though setDropTarget() can repaint: that call returns early when no target was
    // set, and the dragged row would stay faded.
    viewport()->update();
}

// Gives nothing for a foreign format, data that does not decode, a point without an entry, or a
// pair that acceptsDrop() refuses. entryAt() is also asked with -1 when no row is under the point,
// so it must answer that with null. The target is returned as a copy, independent of later model
// changes.
std::optional<FileEntry> FileTableView::acceptedTarget(
    const QMimeData *mime, const QPoint &pos) const
{
    if (!mime || !mime->hasFormat(QString::fromLatin1(kEntryMimeType)))
        return std::nullopt;
    const auto dragged = decodeEntry(mime->data(QString::fromLatin1(kEntryMimeType)));
    const FileEntry *target = m_model->entryAt(rowAt(pos));
    if (!dragged || !target || !acceptsDrop(*dragged, *target))
        return std::nullopt;
    return *target;
}

void FileTableView::setDropTarget(const QString &rel)
{
    // Move events arrive in quick succession during a drag, so a repaint is requested only when
    // the target changes.
    if (rel == m_dropTargetRel)
        return;
    m_dropTargetRel = rel;
    viewport()->update();
}

void FileTableView::dragEnterEvent(QDragEnterEvent *event)
{
    // Only rows of this table are moved here; files from the desktop go on to the screen.
    if (event->mimeData()->hasFormat(QString::fromLatin1(kEntryMimeType))) {
        // Accepted for the view as a whole, whatever row is under the pointer, because Qt sends
        // move events only after an accepted enter. dragMoveEvent() then decides row by row.
        event->setDropAction(Qt::MoveAction);
        event->accept();
        return;
    }
    event->ignore();
}

void FileTableView::dragMoveEvent(QDragMoveEvent *event)
{
    if (!event->mimeData()->hasFormat(QString::fromLatin1(kEntryMimeType))) {
        event->ignore();
        return;
    }
    const auto target = acceptedTarget(event->mimeData(), event->position().toPoint());
    setDropTarget(target ? target->rel : QString());
    if (target) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void FileTableView::dragLeaveEvent(QDragLeaveEvent *event)
{
    setDropTarget({});
    event->accept();
}

void FileTableView::dropEvent(QDropEvent *event)
{
    // Worked out afresh from the drop position instead of relying on the highlighted target.
    const auto target = acceptedTarget(event->mimeData(), event->position().toPoint());
    setDropTarget({});
    if (!target) {
        event->ignore();
        return;
    }
    const auto dragged = decodeEntry(event->mimeData()->data(QString::fromLatin1(kEntryMimeType)));
    event->setDropAction(Qt::MoveAction);
    event->accept();
    // Dereferencing `dragged` holds because acceptedTarget() has already decoded the same data
    // successfully. The signal comes last, after the highlight is cleared, so nothing here depends
    // on the model once handlers have run.
    emit entryDropped(*dragged, *target);
}
