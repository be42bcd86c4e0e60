// Benchmark of an unchanged tree: 10,000 files in 1,000 folders already in step on both sides.
// Times one sync run against the reference server with Qt's HTTP client for the listings, then
// three with libcurl's, which the background service uses, each followed by `unison` on a local
// copy of the same tree (warm, unchanged); prints their requests, best and median, and the
// ratios. Figures only.
//
// Goal: our time / unison's time <= 1.0, and requests = the number of server folders.

#include "await_task.h"
#include "ref_server.h"

#include "sync/folder_syncer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr int folders = 1000;
constexpr int filesPerFolder = 10;
constexpr qint64 fileTimeMs = 1700000000000;

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    file.write(content);
    file.close();
    struct timespec times[2] = { { 0, UTIME_OMIT }, { time_t(fileTimeMs / 1000), 0 } };
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

// The same tree below each of `roots`; the state of a run that brought them into step.
nlohmann::ordered_json makeTrees(const QStringList &roots)
{
    nlohmann::ordered_json state = nlohmann::ordered_json::object();
    for (int d = 0; d < folders; ++d) {
        const QString folder = QStringLiteral("d%1/e%2").arg(d / 10, 3, 10, QLatin1Char('0')).arg(d % 10);
        for (const QString &root : roots)
            QDir().mkpath(root + QLatin1Char('/') + folder);
        for (int f = 0; f < filesPerFolder; ++f) {
            const QString rel = folder + QStringLiteral("/f%1.txt").arg(f);
            const QByteArray content = rel.toUtf8();
            for (const QString &root : roots)
                writeFile(root + QLatin1Char('/') + rel, content);
            state[rel.toStdString()] = { { "l_mtime", fileTimeMs }, { "r_mtime", fileTimeMs },
                { "size", content.size() } };
        }
    }
    return state;
}

double runUnison(const QString &a, const QString &b, const QString &home)
{
    QProcess unison;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("UNISON"), home + QStringLiteral("/.unison"));
    unison.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    unison.start(QStringLiteral("unison"),
        { a, b, QStringLiteral("-batch"), QStringLiteral("-silent"), QStringLiteral("-times"),
            QStringLiteral("-perms"), QStringLiteral("0") });
    unison.waitForFinished(-1);
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    if (unison.exitCode() != 0)
        std::fprintf(stderr, "unison exited with %d: %s\n", unison.exitCode(),
            unison.readAllStandardError().constData());
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    RefServer::Options options;
    options.logRequests = true;
    RefServer server(options);
    if (!server.isRunning()) {
        std::fprintf(stderr, "reference server: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    const QString token = server.login(server.adminName(), server.adminPassword());
    auto api = std::make_shared<CorvaneApi>(server.baseUrlText(), QStringLiteral("Bearer ") + token);

    QTemporaryDir temp;
    const QString remoteRoot = QStringLiteral("Users/admin/bench");
    const QString local = temp.filePath(QStringLiteral("local"));
    const QString copyA = temp.filePath(QStringLiteral("unison-a"));
    const QString copyB = temp.filePath(QStringLiteral("unison-b"));
    const nlohmann::ordered_json state
        = makeTrees({ server.filesDir() + QLatin1Char('/') + remoteRoot, local, copyA, copyB });
    QFile stateFile(local + QStringLiteral("/.sync_state.json"));
    stateFile.open(QIODevice::WriteOnly);
    stateFile.write(QByteArray::fromStdString(state.dump()));
    stateFile.close();
    const int serverFolders = 1 + folders / 10 + folders; // the root, d###, d###/e#

    // One run first, as the previous run of a tree in step: it records the state in its own
    // form (which the timed runs then find unchanged and do not write again).
    {
        FolderSyncer warmUp(api, local, remoteRoot);
        const auto result = testsupport::awaitTask(warmUp.run(), 600000);
        if (!result.ok()) {
            std::fprintf(stderr, "run failed: %s\n", qPrintable(result.errorText()));
            return 1;
        }
    }
    std::printf("sync_unchanged: %d files in %d folders (%d server folders)\n",
        folders * filesPerFolder, folders, serverFolders);

    // One timed run: its time in ms, its requests and whether it rewrote the state file; with
    // `phases`, the moments each of its log lines appeared.
    struct Timed
    {
        double ms = 0;
        qsizetype requests = 0;
        bool rewritten = false;
    };
    const auto timedRun = [&](CorvaneApi::BulkClient client, bool phases) -> std::optional<Timed> {
        CorvaneApi::setBulkClient(client);
        const QDateTime stateTime
            = QFileInfo(local + QStringLiteral("/.sync_state.json")).lastModified();
        const qsizetype requestsBefore = server.requestLog().size();
        FolderSyncer syncer(api, local, remoteRoot);
        QElapsedTimer clock;
        QList<QPair<double, QString>> lines;
        const auto follow = QObject::connect(
            FolderSyncer::logStreamController, &SyncLogStream::line, [&](const QString &line) {
                lines.append({ double(clock.nsecsElapsed()) / 1e6, line.mid(11) });
            });
        clock.start();
        const auto result = testsupport::awaitTask(syncer.run(), 600000);
        Timed timed { double(clock.nsecsElapsed()) / 1e6 };
        QObject::disconnect(follow);
        if (!result.ok()) {
            std::fprintf(stderr, "run failed: %s\n", qPrintable(result.errorText()));
            return std::nullopt;
        }
        QCoreApplication::processEvents();
        timed.requests = server.requestLog().size() - requestsBefore;
        timed.rewritten
            = QFileInfo(local + QStringLiteral("/.sync_state.json")).lastModified() != stateTime;
        if (phases) {
            for (const auto &[ms, message] : std::as_const(lines))
                std::printf("    %8.1f ms  %s\n", ms, qPrintable(message.left(60)));
        }
        return timed;
    };
    const auto describe = [](const Timed &timed) {
        return QStringLiteral("%1 requests, state file %2")
            .arg(timed.requests)
            .arg(timed.rewritten ? QStringLiteral("rewritten") : QStringLiteral("left as it was"));
    };

    // Qt's HTTP client once, for the record; the service's runs use libcurl's.
    const std::optional<Timed> qtRun = timedRun(CorvaneApi::BulkClient::Qt, false);
    if (!qtRun)
        return 1;
    std::printf(
        "  our run, Qt's HTTP client: %.1f ms, %s\n", qtRun->ms, qPrintable(describe(*qtRun)));

    const bool haveUnison = !QStandardPaths::findExecutable(QStringLiteral("unison")).isEmpty();
    const QString home = temp.filePath(QStringLiteral("home"));
    if (haveUnison) {
        QDir().mkpath(home);
        runUnison(copyA, copyB, home); // builds unison's archives: the warm state
        runUnison(copyA, copyB, home); // and once more, so the file cache is as warm as ours
    }
    // Our run and unison's take turns, so that both meet the same moments of a shared machine.
    constexpr int rounds = 3;
    QList<double> ours;
    QList<double> unisons;
    qsizetype requests = 0;
    for (int round = 0; round < rounds; ++round) {
        const std::optional<Timed> run = timedRun(CorvaneApi::BulkClient::Curl, round == 0);
        if (!run)
            return 1;
        std::printf("  our run, libcurl: %.1f ms, %s\n", run->ms, qPrintable(describe(*run)));
        ours.append(run->ms);
        requests = std::max(requests, run->requests);
        if (haveUnison)
            unisons.append(runUnison(copyA, copyB, home));
    }
    std::sort(ours.begin(), ours.end());
    std::printf("  our runs, libcurl: best %.1f ms, median %.1f ms of %d\n", ours.front(),
        ours.at(rounds / 2), rounds);
    if (!haveUnison) {
        std::printf("  unison:    not installed (scripts/setup installs it); no ratio\n");
        return 0;
    }
    std::sort(unisons.begin(), unisons.end());
    std::printf("  unison:    best %.1f ms, median %.1f ms of %d (local copy, warm, unchanged)\n",
        unisons.front(), unisons.at(rounds / 2), rounds);
    std::printf("  ratio, libcurl runs: best %.2f, median %.2f (goal <= 1.0); "
                "requests / server folders: %.2f (goal 1.0)\n",
        ours.front() / unisons.front(), ours.at(rounds / 2) / unisons.at(rounds / 2),
        double(requests) / serverFolders);
    return 0;
}
