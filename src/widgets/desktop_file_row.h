#pragma once

#include "models/browser_listing.h"

#include <QColor>
#include <QHash>
#include <QListView>
#include <QPixmap>
#include <QStyledItemDelegate>

class QToolButton;

// Column widths shared by the table header and the rows.
namespace FileTableLayout {
inline constexpr int kSizeWidth = 120;
inline constexpr int kTimeWidth = 180;
inline constexpr int kActionWidth = 80;
inline constexpr int kRowHeight = 44;
inline constexpr int kSidePadding = 16;
} // namespace FileTableLayout

class FileTableView;

// One line of the file table, painted: kind icon and name, size, modification time, and the
// action column where the view shows "Byt namn" and "Ta bort" on the hovered row. The up row
// is painted as an upward arrow and "..". A row being dragged is drawn at 40 % opacity; a folder
// row that accepts the entry held over it is highlighted. Rows exist only as they are painted,
// so a folder of any size costs only its visible lines.
class DesktopFileRow : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit DesktopFileRow(FileTableView *view);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
        const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The picture that travels under the pointer while a row is dragged.
    static QPixmap dragCard(const FileEntry &entry, qreal devicePixelRatio = 1.0);
    // The hover tint: the theme's highest surface container.
    static QColor hoverColor();

private:
    QPixmap icon(const QString &name, const QColor &color, int size, qreal dpr) const;

    FileTableView *m_view;
    mutable QHash<QString, QPixmap> m_icons;
};

// The table body: a list view over the FileTableModel with one DesktopFileRow per line. A click
// opens the row, hovering shows the rename and delete buttons on it, a row can be dragged onto a
// folder row (move), and dragged files from the desktop pass through to the screen.
class FileTableView : public QListView
{
    Q_OBJECT
public:
    explicit FileTableView(BrowserListing::FileTableModel *model, QWidget *parent = nullptr);

    BrowserListing::FileTableModel *fileModel() const { return m_model; }

    int hoveredRow() const { return m_hoveredRow; }
    QString draggingRel() const { return m_draggingRel; }
    QString dropTargetRel() const { return m_dropTargetRel; }
    QToolButton *renameButton() const { return m_renameButton; }
    QToolButton *deleteButton() const { return m_deleteButton; }

    // The row under a viewport point (-1 for none) and a row's rectangle in the viewport.
    int rowAt(const QPoint &viewportPos) const;
    QRect rowRect(int row) const;
    // Shows the hover buttons on `row` (-1: none), as the pointer does.
    void setHoveredRow(int row);

signals:
    void upRowClicked();
    void openRequested(const FileEntry &entry);
    void renameRequested(const FileEntry &entry);
    void deleteRequested(const FileEntry &entry);
    void entryDropped(const FileEntry &dropped, const FileEntry &target);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void activateRow(int row);
    void startRowDrag(int row, const QPoint &grabPos);
    void placeHoverButtons();
    void refreshHoverButtons();
    void setDropTarget(const QString &rel);
    // The entry held over `pos` when the row there accepts it, else nothing.
    std::optional<FileEntry> acceptedTarget(const QMimeData *mime, const QPoint &pos) const;

    BrowserListing::FileTableModel *m_model;
    DesktopFileRow *m_delegate;
    QToolButton *m_renameButton;
    QToolButton *m_deleteButton;
    int m_hoveredRow = -1;
    QPoint m_lastMousePos { -1, -1 };
    int m_pressedRow = -1;
    QPoint m_pressPos;
    QString m_draggingRel;
    QString m_dropTargetRel;
};
