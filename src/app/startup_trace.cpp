#include "app/startup_trace.h"

#include <QApplication>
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

// Reports a marked widget's first paint once the frame it belongs to has been flushed: the report
// is posted from the paint event and runs after the paint cycle ends. The paint may go to the
// widget or to any widget inside it (an opaque child that covers it is painted instead), so the
// filter watches the whole application while a mark is waiting.
class FirstPaintFilter : public QObject
{
public:
    void add(QWidget *widget, const QString &what)
    {
        if (m_marks.isEmpty())
            qApp->installEventFilter(this);
        m_marks.append({ widget, what });
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        const auto *painted = static_cast<QWidget *>(watched);
        for (auto it = m_marks.begin(); it != m_marks.end();) {
            if (it->widget && (it->widget == painted || it->widget->isAncestorOf(painted))) {
                report(it->what);
                it = m_marks.erase(it);
            } else {
                it = it->widget ? it + 1 : m_marks.erase(it);
            }
        }
        if (m_marks.isEmpty())
            qApp->removeEventFilter(this);
        return false;
    }

private:
    struct Mark
    {
        QPointer<QWidget> widget;
        QString what;
    };

    void report(const QString &what)
    {
        const qint64 ms = clock().isValid() ? clock().elapsed() : -1;
        QTimer::singleShot(0, this, [what, ms] {
            qCDebug(lcStartup).noquote() << "first frame:" << what << ms << "ms";
        });
    }

    QList<Mark> m_marks;
};

FirstPaintFilter &filter()
{
    static auto *instance = new FirstPaintFilter; // never deleted: it may outlive the application
    return *instance;
}

} // namespace

void startClock()
{
    clock().start();
}

void markFirstPaint(QWidget *widget, const QString &what)
{
    if (!lcStartup().isDebugEnabled())
        return;
    filter().add(widget, what);
}

} // namespace StartupTrace
