// Benchmark of a first run: 10,000 files of 4 KB only on the server are brought down by one sync
// run (with Qt's HTTP client, then with libcurl's, which the background service uses); the same
// files are then fetched by `curl` one after another over one kept-alive connection (and, for
// the record, six at a time), and the ratio printed. Figures only.
//
// Goal: our time / curl's time <= 1.3.

#include "await_task.h"
#include "ref_server.h"

#include "sync/folder_syncer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int folders = 100;
constexpr int filesPerFolder = 100;
constexpr int fileSize = 4096;

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    RefServer server;
    if (!server.isRunning()) {
        std::fprintf(stderr, "reference server: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    const QString token = server.login(server.adminName(), server.adminPassword());
    auto api = std::make_shared<CorvaneApi>(server.baseUrlText(), QStringLiteral("Bearer ") + token);

    const QString remoteRoot = QStringLiteral("Users/admin/first");
    QStringList rels;
    for (int d = 0; d < folders; ++d) {
        const QString folder = QStringLiteral("d%1").arg(d, 2, 10, QLatin1Char('0'));
        QDir().mkpath(server.filesDir() + QLatin1Char('/') + remoteRoot + QLatin1Char('/') + folder);
        for (int f = 0; f < filesPerFolder; ++f) {
            const QString rel = folder + QStringLiteral("/f%1.txt").arg(f, 3, 10, QLatin1Char('0'));
            QFile file(server.filesDir() + QLatin1Char('/') + remoteRoot + QLatin1Char('/') + rel);
            file.open(QIODevice::WriteOnly);
            file.write(QByteArray(fileSize, char('a' + f % 26)));
            rels.append(rel);
        }
    }

    QTemporaryDir temp;
    std::printf("sync_first: %d files of %d bytes in %d folders, only on the server\n",
        folders * filesPerFolder, fileSize, folders);
    // A run with each HTTP client for the engine's listings and downloads, each into a folder of
    // its own; the service's runs use libcurl's.
    double ourMs = 0;
    for (const auto client : { CorvaneApi::BulkClient::Qt, CorvaneApi::BulkClient::Curl }) {
        CorvaneApi::setBulkClient(client);
        const bool qt = client == CorvaneApi::BulkClient::Qt;
        FolderSyncer syncer(
            api, temp.filePath(qt ? QStringLiteral("qt") : QStringLiteral("curl-run")), remoteRoot);
        QElapsedTimer clock;
        clock.start();
        const auto result = testsupport::awaitTask(syncer.run(), 1800000);
        ourMs = double(clock.nsecsElapsed()) / 1e6;
        if (!result.ok()) {
            std::fprintf(stderr, "run failed: %s\n", qPrintable(result.errorText()));
            return 1;
        }
        std::printf("  our run, %s: %.1f ms\n", qt ? "Qt's HTTP client" : "libcurl", ourMs);
    }

    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) {
        std::printf("  curl:      not installed; no ratio\n");
        return 0;
    }
    // One curl process, one connection, the files one after another.
    const QString config = temp.filePath(QStringLiteral("curl.conf"));
    QFile out(config);
    out.open(QIODevice::WriteOnly);
    out.write("silent\nfail\ncreate-dirs\nheader = \"Authorization: Bearer " + token.toUtf8()
        + "\"\n");
    for (const QString &rel : std::as_const(rels)) {
        out.write("url = \"" + server.baseUrlText().toUtf8() + "/api/file/" + remoteRoot.toUtf8()
            + '/' + rel.toUtf8() + "\"\n");
        out.write("output = \"" + temp.filePath(QStringLiteral("curl/") + rel).toUtf8() + "\"\n");
    }
    out.close();
    QElapsedTimer clock;
    const auto runCurl = [&](const QStringList &extra) {
        QDir(temp.filePath(QStringLiteral("curl"))).removeRecursively();
        QProcess curl;
        clock.restart();
        curl.start(QStringLiteral("curl"), extra + QStringList { QStringLiteral("-K"), config });
        curl.waitForFinished(-1);
        if (curl.exitCode() != 0)
            std::fprintf(stderr, "curl exited with %d\n", curl.exitCode());
        return double(clock.nsecsElapsed()) / 1e6;
    };
    const double curlMs = runCurl({});
    std::printf("  curl:      %.1f ms (sequential, keep-alive)\n", curlMs);
    const double parallelMs = runCurl(
        { QStringLiteral("--parallel"), QStringLiteral("--parallel-max"), QStringLiteral("6") });
    std::printf("  curl:      %.1f ms (6 in parallel, for the record)\n", parallelMs);
    std::printf("  ratio, libcurl run / sequential curl: %.2f (goal <= 1.3)\n", ourMs / curlMs);
    return 0;
}
