#pragma once

#include <QObject>
#include <QStringList>

class QDropEvent;
class QMimeData;
class QWidget;

// Takes files dragged from the desktop onto the browser screen, wherever below it they arrive:
// it watches the screen and the widgets that take drops of their own (the table's viewport takes
// its own rows), tells while such files are held over the screen, and hands over the local paths
// of a drop. Read-only users get nothing: the drag is refused.
class BrowserDesktopDrop : public QObject
{
    Q_OBJECT
public:
    // Watches `screen`, which must accept drops.
    explicit BrowserDesktopDrop(QWidget *screen);

    // A child that takes drops itself; desktop files arriving there are the screen's.
    void watch(QWidget *child);
    bool isDragOver() const { return m_over; }

signals:
    void dragOverChanged(bool over);
    void filesDropped(const QStringList &paths);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static bool isDesktopFiles(const QMimeData *mime);
    static bool accepts(const QMimeData *mime);
    void handleDrop(QDropEvent *event); // enter, move and drop
    void setDragOver(bool over);

    QWidget *m_screen;
    bool m_over = false;
};
