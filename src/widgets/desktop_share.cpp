#include "widgets/desktop_share.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDebug>
#include <QDesktopServices>
#include <QFile>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <coroutine>
#include <memory>

namespace {

// Suspends until the call has its answer, and resumes on a later turn of the event loop, never
// inside the watcher's own signal.
struct CallFinished
{
    QDBusPendingCallWatcher *watcher;

    bool await_ready() const noexcept { return watcher->isFinished(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        QObject::connect(
            watcher, &QDBusPendingCallWatcher::finished, watcher,
            [handle] { QTimer::singleShot(0, [handle] { handle.resume(); }); },
            Qt::SingleShotConnection);
    }
    void await_resume() const noexcept { }
};

// Asks the portal to let the user choose an application for the file; true when it accepted
// the request. The file goes over as an open descriptor, so no path leaves the process.
QCoro::Task<bool> openWithPortal(QString path)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        co_return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"), QStringLiteral("org.freedesktop.portal.OpenURI"),
        QStringLiteral("OpenFile"));
    const QVariantMap options { { QStringLiteral("ask"), true } };
    call << QString() << QVariant::fromValue(QDBusUnixFileDescriptor(file.handle())) << options;
    const std::unique_ptr<QDBusPendingCallWatcher> watcher(
        new QDBusPendingCallWatcher(bus.asyncCall(call)));
    co_await CallFinished { watcher.get() };
    if (watcher->isError()) {
        qDebug().noquote() << "No portal to open the file with:" << watcher->error().message();
        co_return false;
    }
    co_return true;
}

} // namespace

namespace DesktopShare {

QCoro::Task<bool> openWith(QString path)
{
    // Awaited into a variable: g++ 12 mishandles a task awaited inside an if condition.
    const bool viaPortal = co_await openWithPortal(path);
    if (viaPortal)
        co_return true;
    co_return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

} // namespace DesktopShare
