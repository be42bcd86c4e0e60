#pragma once

#include <QFrame>
#include <QQueue>
#include <QTimer>

class QLabel;

// The transient message bar at the bottom of the window. Messages are shown one at a time in
// the order they came, each for `duration()` (4 s); an error message is the same bar on red.
// A click on the bar dismisses the message at once.
class MessageBar : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kDefaultDurationMs = 4000;

    explicit MessageBar(QWidget *window);

    void showMessage(const QString &text, bool error = false);
    void dismiss(); // hides the current message; the next queued one follows

    QString text() const;   // of the message shown now; empty when none is shown
    bool isError() const;   // whether the message shown now is an error
    int pending() const { return int(m_queue.size()); }
    int duration() const { return m_durationMs; }
    void setDuration(int ms) { m_durationMs = ms; }

    static QColor errorBackground();

signals:
    void messageShown(const QString &text, bool error);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    struct Message
    {
        QString text;
        bool error = false;
    };

    void showNext();
    void applyLook();
    void reposition();

    QLabel *m_label;
    QTimer m_timer;
    QQueue<Message> m_queue;
    bool m_showing = false;
    bool m_error = false;
    int m_durationMs = kDefaultDurationMs;
};
