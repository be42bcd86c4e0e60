#pragma once

#include "models/todo_item.h"

#include <QColor>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QToolButton;


// One task: check box, text (struck through when done) and a small close button. A click on the
// row edits the task; dragging it from the end towards the start reveals a red delete
// background, and letting go beyond 40 % of the width deletes the task. By keyboard, Enter or
// Space on the row edits it and Delete removes it.
class TaskRow : public QWidget
{
public:
    struct Actions
    {
        std::function<void(bool)> toggle;
        std::function<void()> edit;
        std::function<void()> remove;
    };

    TaskRow(const TodoItem &item, Actions actions, QWidget *parent);

    QCheckBox *checkBox() const { return m_check; }

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    static constexpr int kSwipeStart = 8;

    void showFocus(bool focused);
    void setOffset(int offset);

    Actions m_actions;
    QWidget *m_content = nullptr;
    QCheckBox *m_check = nullptr;
    QLabel *m_text = nullptr;
    QToolButton *m_close = nullptr;
    bool m_pressed = false;
    bool m_moved = false;
    bool m_swiping = false;
    qreal m_pressX = 0;
    int m_offset = 0;
};
