/*
 * Builds a row of clickable column titles and keeps it lined up with a table that scrolls
 * separately. A click only emits sortRequested with the cell's key; the arrow moves when showSort
 * is called, which stores key and direction so that refreshLook can draw the arrow again in new
 * theme colours. followRowsOf must run before there is a table to measure, and from then on an
 * event filter on its vertical scroll bar repeats the measurement.
 */
#include "screens/browser_table_header.h"

#include "app/icons.h"
#include "app/theme.h"
#include "widgets/desktop_file_row.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>


BrowserTableHeader::BrowserTableHeader(QWidget *parent)
    : QWidget(parent)
{
    using namespace FileTableLayout;
    setObjectName(QStringLiteral("tableHeader"));
    // Without this attribute a QWidget subclass does not paint the style sheet background that
    // refreshLook sets.
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(36);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(kSidePadding, 0, kSidePadding, 0);
    layout->setSpacing(0);
    // Width 0 leaves this cell unfixed, and stretch 1 gives it whatever the fixed columns leave
    // over.
    layout->addWidget(sortCell(QStringLiteral("NAMN"), 0, false, QStringLiteral("name")), 1);
    layout->addSpacing(8);
    layout->addWidget(sortCell(QStringLiteral("STORLEK"), kSizeWidth, true, QStringLiteral("size")));
    layout->addWidget(sortCell(QStringLiteral("ÄNDRAD"), kTimeWidth, true, QStringLiteral("mtime")));
    // An empty placeholder: without it the size and time cells would sit kActionWidth too far to
    // the right.
    auto *actionColumn = new QWidget(this);
    actionColumn->setFixedWidth(kActionWidth);
    layout->addWidget(actionColumn);
}

QWidget *BrowserTableHeader::sortCell(
    const QString &title, int width, bool rightAlign, const QString &sortKey)
{
    auto *cell = new QPushButton(this);
    cell->setObjectName(QStringLiteral("headerCell_") + sortKey);
    cell->setFlat(true);
    cell->setAccessibleName(title);
    // The key is kept twice: here for showSort to compare with, and in the click handler's capture
    // for the signal.
    cell->setProperty("sortKey", sortKey);
    cell->setCursor(Qt::PointingHandCursor);
    cell->setStyleSheet(QStringLiteral("QPushButton { padding: 0px; border: none; }"));
    if (width > 0)
        cell->setFixedWidth(width);
    auto *layout = new QHBoxLayout(cell);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *label = new QLabel(title, cell);
    label->setObjectName(QStringLiteral("headerTitle"));
    // Mouse events fall through to the button, so a click on the title counts as a click on the
    // cell.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = label->font();
    font.setPixelSize(12);
    font.setWeight(QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    label->setFont(font);
    auto *arrow = new QLabel(cell);
    arrow->setObjectName(QStringLiteral("sortArrow"));
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    arrow->setFixedSize(12, 12);
    // The stretch goes on the side away from the text. A hidden arrow takes no room, so a
    // right-aligned title moves left by 16 pixels (12 for the arrow, 4 for the spacing) when its
    // arrow appears.
    if (rightAlign)
        layout->addStretch(1);
    layout->addWidget(label);
    layout->addWidget(arrow);
    if (!rightAlign)
        layout->addStretch(1);
    connect(cell, &QPushButton::clicked, this, [this, sortKey] { emit sortRequested(sortKey); });
    m_cells.append(cell);
    return cell;
}

void BrowserTableHeader::showSort(const QString &key, bool ascending)
{
    m_sortKey = key;
    m_ascending = ascending;
    const QColor color = Theme::colors().primary;
    const QPixmap arrowPicture = Icons::pixmap(
        ascending ? QStringLiteral("arrow_upward") : QStringLiteral("arrow_downward"), color, 12);
    // At most the cells with a matching key get the arrow; a key that matches none hides them all.
    for (QPushButton *cell : std::as_const(m_cells)) {
        auto *arrow = cell->findChild<QLabel *>(QStringLiteral("sortArrow"));
        const bool active = cell->property("sortKey").toString() == key;
        arrow->setPixmap(active ? arrowPicture : QPixmap());
        arrow->setVisible(active);
    }
}

void BrowserTableHeader::refreshLook()
{
    const ThemeColors &colors = Theme::colors();
    // The header stands on the page background, the table below it on the card colour.
    setStyleSheet(
        QStringLiteral("#tableHeader { background-color: %1; }").arg(Theme::css(colors.pageBackground)));
    for (QPushButton *cell : std::as_const(m_cells)) {
        if (auto *label = cell->findChild<QLabel *>(QStringLiteral("headerTitle")))
            label->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(colors.onSurfaceVariant)));
    }
    // The arrow's colour is part of its pixmap, so the picture is made again from the stored sort
    // state.
    showSort(m_sortKey, m_ascending);
}

void BrowserTableHeader::followRowsOf(QAbstractScrollArea *table)
{
    m_table = table;
    table->verticalScrollBar()->installEventFilter(this);
    alignWithRows();
}

// The rows lose the width of the table's scroll bar while it shows, so the header does too.
void BrowserTableHeader::alignWithRows()
{
    const QScrollBar *bar = m_table->verticalScrollBar();
    // isVisible() is also false while a parent is hidden; the bar's Show event then brings another
    // pass. With a 14 pixel bar showing, the right margin becomes kSidePadding + 14.
    const int barWidth = bar->isVisible() ? bar->width() : 0;
    layout()->setContentsMargins(
        FileTableLayout::kSidePadding, 0, FileTableLayout::kSidePadding + barWidth, 0);
}

bool BrowserTableHeader::eventFilter(QObject *watched, QEvent *event)
{
    // The events are only observed: they go on to the base class, and the bar still handles them.
    if (m_table && watched == m_table->verticalScrollBar()) {
        const QEvent::Type type = event->type();
        if (type == QEvent::Show || type == QEvent::Hide || type == QEvent::Resize)
            alignWithRows();
    }
    return QWidget::eventFilter(watched, event);
}
