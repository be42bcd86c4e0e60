// Benchmark of the window during a large run: while a first run brings 10,000 files of 4 KB down
// from the server, a second thread posts an event to the window's thread every 2 ms, and the
// time until each is handled is recorded. A window like the sync screen's follows the log and
// the progress meanwhile. Once with the engine on the window's thread, once as the background
// service runs it (on its worker thread). Figures only.
//
// Goal, for the service's run: the 99th percentile under 16 ms.

#include "await_task.h"
#include "ref_server.h"

#include "sync/folder_syncer.h"
#include "sync/sync_service.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int folders = 100;
constexpr int filesPerFolder = 100;
constexpr int fileSize = 4096;

using Clock = std::chrono::steady_clock;

class ProbeEvent : public QEvent
{
public:
    static inline const Type kind = Type(QEvent::registerEventType());
    explicit ProbeEvent(Clock::time_point posted)
        : QEvent(kind)
        , posted(posted)
    { }
    const Clock::time_point posted;
};

// Records how long each posted probe waited for the window's thread.
class Probe : public QObject
{
public:
    std::vector<double> waitsMs;

    bool event(QEvent *event) override
    {
        if (event->type() != ProbeEvent::kind)
            return QObject::event(event);
        const auto posted = static_cast<ProbeEvent *>(event)->posted;
        waitsMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - posted).count());
        return true;
    }
};

// Posts a probe every 2 ms from its own thread while it lives.
class Poster
{
public:
    explicit Poster(Probe *probe)
        : m_thread([this, probe] {
            while (!m_stop) {
                QCoreApplication::postEvent(probe, new ProbeEvent(Clock::now()));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        })
    { }
    ~Poster()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(share * double(values.size())))];
}

// The sync screen's share of the work: every log line appended, the progress shown.
class LogWindow : public QWidget
{
public:
    LogWindow()
    {
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(m_progress);
        layout->addWidget(m_log);
        m_progress->setRange(0, 1000);
        QObject::connect(FolderSyncer::logStreamController, &SyncLogStream::line, m_log,
            [this](const QString &line) { m_log->appendPlainText(line); });
        QObject::connect(FolderSyncer::syncProgressNotifier, &ProgressNotifier::changed, m_progress,
            [this](double value) { m_progress->setValue(int(value * 1000)); });
        resize(800, 600);
    }

private:
    QProgressBar *m_progress = new QProgressBar;
    QPlainTextEdit *m_log = new QPlainTextEdit;
};

template<typename Start>
bool measure(const char *label, Start start)
{
    Probe probe;
    QElapsedTimer clock;
    clock.start();
    testsupport::Awaited<void> result;
    {
        Poster poster(&probe);
        result = testsupport::awaitTask(start(), 1800000);
    }
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    QCoreApplication::processEvents();
    if (!result.ok()) {
        std::fprintf(stderr, "%s: run failed: %s\n", label, qPrintable(result.errorText()));
        return false;
    }
    std::printf("  %-22s run %.0f ms; event waits over %zu probes: p50 %.2f ms, p99 %.2f ms, "
                "max %.2f ms\n",
        label, ms, probe.waitsMs.size(), percentile(probe.waitsMs, 0.5),
        percentile(probe.waitsMs, 0.99),
        probe.waitsMs.empty() ? 0.0
                              : *std::max_element(probe.waitsMs.begin(), probe.waitsMs.end()));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    RefServer server;
    if (!server.isRunning()) {
        std::fprintf(stderr, "reference server: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    const QString token = server.login(server.adminName(), server.adminPassword());
    auto api
        = std::make_shared<CorvaneApi>(server.baseUrlText(), QStringLiteral("Bearer ") + token);

    const QString remoteRoot = QStringLiteral("Users/admin/responsive");
    for (int d = 0; d < folders; ++d) {
        const QString folder = server.filesDir() + QLatin1Char('/') + remoteRoot
            + QStringLiteral("/d%1").arg(d, 2, 10, QLatin1Char('0'));
        QDir().mkpath(folder);
        for (int f = 0; f < filesPerFolder; ++f) {
            QFile file(folder + QStringLiteral("/f%1.txt").arg(f, 3, 10, QLatin1Char('0')));
            file.open(QIODevice::WriteOnly);
            file.write(QByteArray(fileSize, char('a' + f % 26)));
        }
    }

    LogWindow window;
    window.show();
    QTemporaryDir temp;
    std::printf("sync_responsive: a first run of %d files of %d bytes (goal: p99 < 16 ms)\n",
        folders * filesPerFolder, fileSize);

    const QString onWindowThread = temp.filePath(QStringLiteral("window-thread"));
    FolderSyncer syncer(api, onWindowThread, remoteRoot);
    if (!measure("on the window's thread", [&] { return syncer.run(); }))
        return 1;

    const QString onWorker = temp.filePath(QStringLiteral("service"));
    if (!measure("by the service",
            [&] { return SyncService::instance().trigger(api, onWorker, remoteRoot, QString()); }))
        return 1;
    return 0;
}
