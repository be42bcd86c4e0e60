#pragma once

#include <QWidget>

class QPropertyAnimation;

// The kanban screen's narrow layout keeps its sidebar in a drawer that slides in from the left
// over the board, with a veil over the rest of the screen; a press on the veil closes it. The
// drawer and the veil are children of the screen and cover it; the screen hands the sidebar in
// (hold) when it turns narrow and takes it back (release) when it turns wide.
class KanbanDrawer : public QWidget
{
    Q_OBJECT
public:
    KanbanDrawer(int width, QWidget *screen);

    void refreshLook(); // after a change of theme
    void hold(QWidget *content);
    void release(QWidget *content);

    bool isOpen() const { return m_open; }
    void open();
    void close();
    // Closed at once, without sliding (the screen turned wide).
    void shut();
    // Follows the screen's size; called from its resize event.
    void fitScreen();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void slideTo(int x);

    int m_width;
    QWidget *m_veil;
    QPropertyAnimation *m_slide;
    bool m_open = false;
};
