#pragma once

#include "models/kanban_board.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QScrollArea;
class QTimer;
class KanbanCardFace;
class KanbanDropZone;

// What travels with a dragged card.
struct KanbanCardDrag
{
    QString cardId;
    QString sourceColId;
};

// The board area of the kanban screen while a board is shown: the columns side by side, each
// with its cards, and every command on them. The view keeps no data of its own: it is built
// from the screen's document and asks the screen, by signals, for every change; the screen
// changes the document, saves it and builds a new view.
//
// Cards are dragged within the view: the card is lifted as a picture that follows the pointer,
// and a drop goes to the innermost zone under the pointer that accepts the card: a card (the
// dragged card goes in front of it, never onto itself), the strip below a column's last card
// (to the end), or the column as a whole (to the end). A read-only view offers no command and
// starts no drag.
class KanbanBoardView : public QWidget
{
    Q_OBJECT
public:
    // Measures of the narrow (below 700 px) and the wide layout.
    struct Measures
    {
        int columnWidth = 310;
        int columnGap = 20; // space to the right of each column
        bool dragByLongPress = false; // narrow: a 250 ms press; wide: press and move
        int pictureWidth() const { return columnWidth - 36; }
        static Measures of(bool narrow);
    };
    static constexpr int kLongPressMs = 250;

    KanbanBoardView(
        const Kanban::Document &board, bool readOnly, bool narrow, QWidget *parent = nullptr);
    ~KanbanBoardView() override;

    const Measures &measures() const { return m_measures; }
    bool isReadOnly() const { return m_readOnly; }

    // Scroll positions, carried from one view of a board to the next.
    struct ScrollState
    {
        int horizontal = 0;
        QHash<QString, int> columns; // column id -> vertical position
    };
    ScrollState scrollState() const;
    void restoreScrollState(const ScrollState &state);

    // Where the keyboard focus stands in the view: the card or column holding it, which of its
    // controls (by object name) and their places, to find it again in the next view.
    struct FocusSpot
    {
        QString cardId; // empty: on a column's own controls
        QString columnId;
        int cardIndex = -1;
        int columnIndex = -1;
        QString control;
    };
    std::optional<FocusSpot> focusSpot() const; // none when the focus is outside the columns
    // Gives the focus to the same control of the same card or column, else to the one now at its
    // place (the last one when the list got shorter), else to the column or the board.
    void restoreFocus(const FocusSpot &spot);

    // The drag in progress, for the zones and for tests.
    std::optional<KanbanCardDrag> currentDrag() const { return m_drag; }
    QWidget *dragPicture() const { return m_picture; }

    // Called by a card face: the drag starts, follows the pointer (global positions) and ends.
    void beginDrag(KanbanCardFace *face, const QPoint &grabOffset, const QPoint &globalPos);
    void moveDrag(const QPoint &globalPos);
    void endDrag(const QPoint &globalPos, bool drop);

signals:
    // position -1: none, the card goes to the end of the target column.
    void moveCardRequested(const QString &cardId, const QString &sourceColumnId,
        const QString &targetColumnId, int position);
    void addColumnRequested();
    void moveColumnRequested(int index, int offset);
    void deleteColumnRequested(int index);
    void addCardRequested(const QString &columnId);
    void editCardRequested(const QString &cardId);
    void deleteCardRequested(const QString &columnId, const QString &cardId);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QWidget *buildEmptyBoard();
    QWidget *buildColumn(const Kanban::Document &columns, int index);
    QWidget *buildHeader(const Kanban::Document &column, int index, int count);
    QWidget *columnAt(int index) const;
    static bool focusControlIn(QWidget *container, const QString &objectName);
    KanbanDropZone *acceptingZoneAt(const QPoint &globalPos) const;
    void setCandidate(KanbanDropZone *zone);
    void autoScroll(); // while a card is held near an edge of the board or of a column

    Measures m_measures;
    bool m_readOnly;
    QScrollArea *m_scroll = nullptr;
    QHash<QString, QScrollArea *> m_columnScrolls;
    QList<QWidget *> m_columns; // the columns' zones, in their order

    std::optional<KanbanCardDrag> m_drag;
    QPointer<KanbanCardFace> m_dragSource;
    QPoint m_grabOffset;
    QPointer<QWidget> m_picture;
    KanbanDropZone *m_candidate = nullptr;
    QPoint m_pointer; // global position of the pointer during a drag
    QTimer *m_autoScroll = nullptr;
};
