// Start-up benchmark: the real binary (offscreen) starts with a stored session against the
// reference server and opens the browser. Printed per run: the start-up screen's and the
// browser's first painted frames and the file table's first frame, counted from the process
// start; the time beyond the start-up screen's fixed 1500 ms; the resident memory once the
// browser is idle; and whether any web engine library is mapped (it must not be before the
// history screen is opened). Figures only.
//
// Goals: browser frame < 300 ms beyond the start-up screen's time, < 60 MB resident, no web
// engine mapped.
//
// Needs a Secret Service for the stored session: run it through scripts/with-secret-service.

#include "await_task.h"
#include "ref_server.h"

#include "session/app_state.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

constexpr int runs = 5;
constexpr int splashMs = 1500; // the start-up screen stays at least this long
constexpr int idleMs = 1000; // after the file table's first frame, before memory is read
constexpr int timeoutMs = 30000;

struct Run
{
    std::optional<double> splashFrame; // ms from the process start, as the bench saw it
    std::optional<double> browserFrame;
    std::optional<double> tableFrame;
    double residentMb = 0;
    QStringList webEngineMaps;
};

double residentMegabytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

QStringList webEngineLibraries(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QStringList found;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const qsizetype slash = line.indexOf('/');
        if (slash < 0)
            continue;
        const QString path = QString::fromLocal8Bit(line.mid(slash));
        if ((path.contains(QLatin1String("WebEngine")) || path.contains(QLatin1String("corvane_webview")))
            && !found.contains(path))
            found.append(path);
    }
    return found;
}

// One start of the app: the frames are the arrival times of its "first frame:" lines.
Run startOnce(const QString &appPath)
{
    Run run;
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("corvane.startup.debug=true"));
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::SeparateChannels);

    QEventLoop loop;
    QElapsedTimer clock;
    QByteArray pending;
    const QRegularExpression frameLine(QStringLiteral("first frame: (.+) -?\\d+ ms"));
    QObject::connect(&app, &QProcess::readyReadStandardError, &loop, [&] {
        const double now = double(clock.nsecsElapsed()) / 1e6;
        pending += app.readAllStandardError();
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            const auto match = frameLine.match(line);
            if (!match.hasMatch())
                continue;
            const QString what = match.captured(1);
            if (what == QLatin1String("splash"))
                run.splashFrame = now;
            else if (what == QLatin1String("browserScreen"))
                run.browserFrame = now;
            else if (what == QLatin1String("file table")) {
                run.tableFrame = now;
                QTimer::singleShot(idleMs, &loop, &QEventLoop::quit);
            }
        }
    });
    QObject::connect(&app, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);

    clock.start();
    app.start(appPath, {});
    loop.exec();

    if (app.state() == QProcess::Running) {
        run.residentMb = residentMegabytes(app.processId());
        run.webEngineMaps = webEngineLibraries(app.processId());
        app.kill();
        app.waitForFinished();
    } else {
        std::fprintf(stderr, "the app ended early (exit %d):\n%s\n", app.exitCode(),
            pending.constData());
    }
    return run;
}

QString figure(const std::optional<double> &ms)
{
    return ms ? QString::number(*ms, 'f', 0) + QStringLiteral(" ms") : QStringLiteral("none");
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString appPath = QStringLiteral(CORVANE_APP_PATH);

    RefServer server;
    if (!server.isRunning()) {
        std::fprintf(stderr, "reference server: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    // A home folder of an ordinary size: 40 folders and 200 files at the administrator's root.
    for (int i = 0; i < 40; ++i)
        QDir().mkpath(server.filesDir() + QStringLiteral("/folder %1").arg(i));
    for (int i = 0; i < 200; ++i) {
        QFile file(server.filesDir() + QStringLiteral("/note %1.md").arg(i));
        file.open(QIODevice::WriteOnly);
        file.write("# A note\n");
    }

    const QString token = server.login(server.adminName(), server.adminPassword());
    AppState::login(token, server.baseUrlText(), server.adminName(), QStringLiteral("admin"));
    const auto saved = testsupport::awaitTask(AppState::save());
    const auto viewSaved = testsupport::awaitTask(AppState::setLastView(QStringLiteral("files")));
    if (!saved.ok() || !viewSaved.ok()) {
        std::fprintf(stderr,
            "startup: cannot store the session (%s); run it through scripts/with-secret-service\n",
            qPrintable(saved.ok() ? viewSaved.errorText() : saved.errorText()));
        return 77;
    }

    std::printf("startup: %s, offscreen, stored session, %d runs\n", qPrintable(appPath), runs);
    QList<double> beyondSplash;
    QList<double> resident;
    bool webEngineMapped = false;
    for (int i = 0; i < runs; ++i) {
        const Run run = startOnce(appPath);
        std::printf("  run %d: splash %s, browser %s, file table %s, %.1f MB resident, web engine %s\n",
            i + 1, qPrintable(figure(run.splashFrame)), qPrintable(figure(run.browserFrame)),
            qPrintable(figure(run.tableFrame)), run.residentMb,
            run.webEngineMaps.isEmpty() ? "not mapped" : qPrintable(run.webEngineMaps.join(u' ')));
        if (run.browserFrame)
            beyondSplash.append(*run.browserFrame - splashMs);
        if (run.residentMb > 0)
            resident.append(run.residentMb);
        webEngineMapped = webEngineMapped || !run.webEngineMaps.isEmpty();
    }
    std::printf("  median browser frame beyond the start-up screen's %d ms: %.0f ms (goal < 300)\n",
        splashMs, median(beyondSplash));
    std::printf("  median resident memory when idle: %.1f MB (goal < 60)\n", median(resident));
    std::printf("  web engine mapped before history: %s (goal: no)\n",
        webEngineMapped ? "yes" : "no");
    (void)testsupport::awaitTask(AppState::clearSaved());
    return 0;
}
