#include "app/startup_trace.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

Q_LOGGING_CATEGORY(lcStartup, "corvane.startup", QtWarningMsg)

namespace StartupTrace {
namespace {

QElapsedTimer &clock()
{
    static QElapsedTimer timer;
    return timer;
}

// Reports the watched widget's first paint once the frame it belongs to has been flushed: the
// report is posted from the paint event and runs after the paint cycle ends.
class FirstPaintFilter : public QObject
{
public:
    FirstPaintFilter(QWidget *widget, QString what)
        : QObject(widget)
        , m_what(std::move(what))
    { }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched == parent()) {
            watched->removeEventFilter(this);
            const qint64 ms = clock().isValid() ? clock().elapsed() : -1;
            QTimer::singleShot(0, this, [this, ms] {
                qCDebug(lcStartup).noquote() << "first frame:" << m_what << ms << "ms";
                deleteLater();
            });
        }
        return false;
    }

private:
    QString m_what;
};

} // namespace

void startClock()
{
    clock().start();
}

void markFirstPaint(QWidget *widget, const QString &what)
{
    if (!lcStartup().isDebugEnabled())
        return;
    widget->installEventFilter(new FirstPaintFilter(widget, what));
}

} // namespace StartupTrace
