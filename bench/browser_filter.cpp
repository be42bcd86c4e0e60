// How long the browser takes to recompute its shown list for a folder of 100,000 entries: once
// in the model alone (prepare, filter, sort) and once through the real screen, where a search
// keystroke includes the table's relayout and repaint. The goal is one frame (16 ms); the
// figures are printed, never checked. The load of that folder from the loopback reference
// server is timed too, whole (goal: the first painted table within 1 s of the request) and
// stage by stage.
//
//     bench/browser_filter [entries]

#include "api/corvane_api.h"
#include "session/app_state.h"
#include "app/corvane_app.h"
#include "session/secure_store.h"
#include "models/browser_listing.h"
#include "ref_server.h"
#include "screens/browser_screen.h"
#include "widgets/desktop_file_row.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>

using namespace BrowserListing;

namespace {

const QStringList kWords { "rapport", "budget", "Möte", "anteckningar", "plan", "doc", "bild",
    "Kvartal", "projekt", "utkast", "final", "arkiv" };

QList<FileEntry> makeEntries(int count)
{
    QRandomGenerator random(42);
    QList<FileEntry> entries;
    entries.reserve(count);
    for (int i = 0; i < count; ++i) {
        const bool isDir = random.bounded(10) == 0;
        QString name = kWords[random.bounded(kWords.size())] + QLatin1Char('_') + QString::number(i)
            + QLatin1Char('_') + kWords[random.bounded(kWords.size())];
        if (!isDir)
            name += random.bounded(3) == 0 ? QStringLiteral(".md") : QStringLiteral(".txt");
        std::optional<qint64> size;
        if (!isDir)
            size = random.bounded(0, 50'000'000);
        entries.append({ name, isDir, size, 1.6e9 + random.bounded(0, 100'000'000),
            QStringLiteral("Users/bench/big/") + name });
    }
    sortForBrowse(entries);
    return entries;
}

struct Timing
{
    double wallMs;
    double cpuMs; // this thread's processor time: what the work costs on a machine shared
};

double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Medians of `runs` timings of `work`; `prepare` runs untimed before each.
Timing median(int runs, const std::function<void()> &prepare, const std::function<void()> &work)
{
    QList<double> walls, cpus;
    for (int i = 0; i < runs; ++i) {
        prepare();
        QElapsedTimer clock;
        const double cpuStart = threadCpuMs();
        clock.start();
        work();
        walls.append(clock.nsecsElapsed() / 1e6);
        cpus.append(threadCpuMs() - cpuStart);
    }
    std::sort(walls.begin(), walls.end());
    std::sort(cpus.begin(), cpus.end());
    return { walls[walls.size() / 2], cpus[cpus.size() / 2] };
}

void report(const char *what, Timing timing)
{
    std::printf("%-56s %8.2f ms %8.2f ms%s\n", what, timing.wallMs, timing.cpuMs,
        timing.cpuMs <= 16.0 ? "" : "   over 16 ms");
}

// Runs the event loop until `finished` is emitted by `sender`, blocked in the loop while waiting:
// a polling wait would take a core from the reference server on a small machine.
template<typename Sender, typename Signal>
void runUntil(const Sender *sender, Signal finished)
{
    QEventLoop loop;
    QObject::connect(sender, finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(120'000, &loop, &QEventLoop::quit);
    loop.exec();
}

// The value of a task, run to its end by the event loop; false when it failed.
template<typename T>
bool runTask(QCoro::Task<T> task)
{
    QEventLoop loop;
    bool ok = false;
    [](QCoro::Task<T> task, QEventLoop &loop, bool &ok) -> QCoro::Task<> {
        try {
            co_await std::move(task);
            ok = true;
        } catch (const std::exception &) {
        }
        loop.quit();
    }(std::move(task), loop, ok);
    loop.exec();
    return ok;
}

// Writes the listing into the reference server's document tree: sparse files of the entries'
// sizes and times, and folders.
bool writeTree(const QString &root, const QList<FileEntry> &entries)
{
    if (!QDir().mkpath(root))
        return false;
    for (const FileEntry &entry : entries) {
        const QString path = root + QLatin1Char('/') + entry.name;
        if (entry.isDir) {
            if (!QDir().mkdir(path))
                return false;
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(entry.size.value_or(0)))
            return false;
        file.setFileTime(
            QDateTime::fromSecsSinceEpoch(qint64(entry.mtime)), QFileDevice::FileModificationTime);
    }
    return true;
}

// The load again, stage by stage: the server's own answer (a plain GET), the client's request
// with its decoding, the decoding alone, and the table taking the entries and painting them.
bool reportLoadStages(const RefServer &server, BrowserScreen *screen)
{
    const QByteArray target = "/api/browse/Users/bench/big";
    const QByteArray token = AppState::token.toUtf8();
    RefServer::Response answer;
    report("load stage: server lists and sends (plain GET)",
        median(
            3, [] {}, [&] { answer = server.request("GET", target, token); }));
    if (answer.status != 200) {
        std::printf("plain GET failed: status %d\n", answer.status);
        return false;
    }
    const std::shared_ptr<CorvaneApi> api = AppState::api;
    bool ok = true;
    report("load stage: client request alone (network manager)",
        median(
            3, [] {},
            [&] {
                QNetworkRequest request(api->uri(QStringLiteral("/api/browse/Users/bench/big")));
                for (const auto &[name, value] : api->headersPlain())
                    request.setRawHeader(name, value);
                request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
                QNetworkReply *reply = CorvaneApi::network().get(request);
                if (!reply->isFinished())
                    runUntil(reply, &QNetworkReply::finished);
                ok = reply->readAll().size() == answer.body.size() && ok;
                reply->deleteLater();
            }));
    report("load stage: client request and decode (browse)",
        median(
            3, [] {},
            [&] {
                ok = runTask(api->browse(QStringLiteral("Users/bench/big"))) && ok;
            }));
    if (!ok) {
        std::printf("browse failed\n");
        return false;
    }
    QList<FileEntry> entries;
    report("load stage: decode and sort alone",
        median(
            3, [] {},
            [&] {
                entries = CorvaneApi::decodeListing(answer.body, answer.header("content-type"));
            }));
    auto *model = qobject_cast<FileTableModel *>(screen->table()->model());
    if (!model) {
        std::printf("the table has no file model\n");
        return false;
    }
    report("load stage: entries into the table, repaint",
        median(
            3, [&] { model->setEntries({}, {}); },
            [&] {
                model->setEntries(entries, groupNames());
                QCoreApplication::processEvents();
                screen->table()->viewport()->repaint();
            }));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 100'000;
    const QList<FileEntry> entries = makeEntries(count);
    const QHash<QString, QString> noGroups;
    std::printf("browser_filter: %d entries; medians of several runs\n", count);
    std::printf("%-56s %11s %11s\n", "", "wall", "cpu");

    // The model alone.
    ShownList list;
    const auto query = [&](const QString &text) {
        list.setQuery(text);
        list.shownIndices();
    };
    const auto sort = [&](const QString &key, bool ascending) {
        list.setSort(key, ascending);
        list.shownIndices();
    };
    report("model: filtered() from scratch (map, filter, sort)",
        median(
            5, [] {}, [&] { filtered(entries, "plan", "name", true, noGroups); }));
    report("model: new listing (map, lower-case, name order check)",
        median(
            5, [] {},
            [&] {
                list.setEntries(entries, noGroups);
                list.shownIndices();
            }));
    report("model: keystroke, first letter (all entries)",
        median(
            9, [&] { query({}); }, [&] { query("p"); }));
    report("model: keystroke, narrowing (\"pla\" -> \"plan\")",
        median(
            9, [&] { query("pla"); }, [&] { query("plan"); }));
    report("model: keystroke, other text (\"plan\" -> \"plam\")",
        median(
            9, [&] { query("plan"); }, [&] { query("plam"); }));
    query({});
    report("model: sort by name, direction flipped",
        median(
            6, [&] { sort("name", true); }, [&] { sort("name", false); }));
    report("model: sort by size",
        median(
            6, [&] { sort("name", true); }, [&] { sort("size", true); }));
    report("model: sort by time, descending",
        median(
            6, [&] { sort("name", true); }, [&] { sort("mtime", false); }));

    // Through the screen: the listing comes from the reference server, then keystrokes go into
    // the search field and the table is painted before the clock stops.
    RefServer server;
    if (!server.isRunning()) {
        std::printf("reference server: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    const QString admin = server.login(server.adminName(), server.adminPassword());
    server.createUser(admin, "bench", "bench-pw", "read-write");
    if (!writeTree(server.filesDir() + "/Users/bench/big", entries)) {
        std::printf("could not write the folder\n");
        return 1;
    }
    AppState::setStore(std::make_unique<MemoryStore>());
    AppState::login(server.login("bench", "bench-pw"), server.baseUrlText(), "bench", "read-write");
    auto *screen = new BrowserScreen("Users/bench/big");
    CorvaneApp window(screen);
    window.resize(1280, 800);
    window.show();
    QElapsedTimer loadClock;
    loadClock.start();
    runUntil(screen, &BrowserScreen::loadFinished);
    if (screen->error()) {
        std::printf("load failed: %s\n", qPrintable(*screen->error()));
        return 1;
    }
    screen->table()->viewport()->repaint();
    report("load: request to first painted table (info)", { loadClock.nsecsElapsed() / 1e6, 0.0 });
    std::printf("%d rows in the table\n", screen->table()->model()->rowCount());
    if (!reportLoadStages(server, screen))
        return 1;

    QLineEdit *search = screen->searchField();
    const auto paint = [&] {
        QCoreApplication::processEvents();
        screen->table()->viewport()->repaint();
    };
    report("screen: keystroke, first letter, relayout and repaint",
        median(
            9, [&] { search->clear(), paint(); },
            [&] {
                QTest::keyClick(search, Qt::Key_P);
                paint();
            }));
    report("screen: keystroke, narrowing, relayout and repaint",
        median(
            9, [&] { search->setText("pla"), paint(); },
            [&] {
                QTest::keyClick(search, Qt::Key_N);
                paint();
            }));
    search->clear();
    paint();
    report("screen: filtered() copy of the shown list",
        median(
            5, [] {}, [&] { screen->filtered(); }));
    report("screen: header click (sort by size) and repaint",
        median(
            6, [&] { screen->sortBy(screen->sortKey() == "size" ? "name" : "mtime"), paint(); },
            [&] {
                screen->sortBy("size");
                paint();
            }));
    report("screen: scroll one page and repaint",
        median(
            10, [] {},
            [&] {
                auto *bar = screen->table()->verticalScrollBar();
                bar->setValue(bar->value() + bar->pageStep());
                paint();
            }));
    return 0;
}
