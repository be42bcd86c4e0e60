#pragma once

#include "models/kanban_board.h"

#include <QPoint>
#include <QString>
#include <QWidget>

#include <optional>

class KanbanBoardView;
class QTimer;

// One card's face: title, the move menu, edit and delete (not for read-only) and the
// description. Dragging it starts a card drag in its view.
class KanbanCardFace : public QWidget
{
    Q_OBJECT
public:
    KanbanCardFace(const Kanban::Document &card, const QString &columnId,
        const Kanban::Document &columns, bool readOnly, KanbanBoardView *view,
        QWidget *parent = nullptr);

    QString cardId() const { return m_cardId; }
    QString columnId() const { return m_columnId; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void startDrag(const QPoint &globalPos);

    QString m_cardId;
    QString m_columnId;
    KanbanBoardView *m_view; // null for a drag picture
    std::optional<QPoint> m_pressPos;
    bool m_dragging = false;
    QTimer *m_longPress = nullptr;
};
