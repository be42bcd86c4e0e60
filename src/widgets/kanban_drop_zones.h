#pragma once

#include "widgets/kanban_board_view.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QVariantAnimation;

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

// The whole column: takes any card and puts it at the end. Tinted, with a 2 px border, while it
// would take the card dragged over it.
class ColumnZone : public QWidget, public KanbanDropZone
{
public:
    ColumnZone(KanbanBoardView *view, QString columnId, bool readOnly);

    void setEmptyLabel(QLabel *label);

    bool accepts(const KanbanCardDrag &drag) const override;
    void drop(const KanbanCardDrag &drag) override;
    void setCandidate(bool candidate) override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void showEmptyText();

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
    CardZone(KanbanBoardView *view, QString columnId, QString cardId, int position);


    bool accepts(const KanbanCardDrag &drag) const override;
    void drop(const KanbanCardDrag &drag) override;
    void setCandidate(bool candidate) override;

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
    EndZone(KanbanBoardView *view, QString columnId, int count);

    bool accepts(const KanbanCardDrag &drag) const override;
    void drop(const KanbanCardDrag &drag) override;
    void setCandidate(bool candidate) override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    KanbanBoardView *m_view;
    QString m_columnId;
    int m_count;
    bool m_candidate = false;
    qreal m_progress = 0;
    QVariantAnimation *m_animation;
};
