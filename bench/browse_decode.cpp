// Decodes and sorts a 100,000-entry listing answer exactly as browse does (charset decoding,
// strict JSON entries, folders-first sort) and prints the time. Goal on a 2-core CI machine:
// under 100 ms. A figure, never a pass/fail test.

#include "api/corvane_api.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

QByteArray listingAnswer(int count)
{
    QRandomGenerator random(42); // the same listing every run
    static const char *words[] = { "rapport", "Anteckning", "bild", "Möte", "plan", "ärende",
        "Översikt", "budget", "protokoll", "Zebra" };
    static const char *extensions[] = { ".md", ".txt", ".png", ".pdf", ".html", "" };
    QByteArray body = "{\"entries\":[";
    body.reserve(count * 130);
    for (int i = 0; i < count; ++i) {
        const bool isDir = random.bounded(10) == 0;
        const QByteArray name = QByteArray(words[random.bounded(10)]) + ' '
            + QByteArray::number(random.bounded(1000000))
            + (isDir ? "" : extensions[random.bounded(6)]);
        if (i > 0)
            body += ',';
        body += "{\"name\":\"" + name + "\",\"is_dir\":" + (isDir ? "true" : "false") + ",\"size\":"
            + (isDir ? QByteArray("null") : QByteArray::number(random.bounded(50000000)))
            + ",\"mtime\":" + QByteArray::number(1700000000 + random.bounded(10000000)) + '.'
            + QByteArray::number(random.bounded(1000)) + ",\"rel\":\"Groups/g1/arkiv/" + name
            + "\"}";
    }
    body += "]}";
    return body;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = 100000;
    const QByteArray body = listingAnswer(count);

    // Wall time and this process's CPU time: on a shared machine the CPU figure shows the cost
    // of the work itself when other processes hold the cores.
    const int runs = 5;
    qint64 bestWall = -1;
    qint64 totalWall = 0;
    double bestCpu = -1;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        const std::clock_t cpuStart = std::clock();
        const QList<FileEntry> entries = CorvaneApi::decodeListing(body, "application/json");
        const double cpu = double(std::clock() - cpuStart) * 1000.0 / CLOCKS_PER_SEC;
        const qint64 wall = timer.elapsed();
        if (entries.size() != count) {
            std::fprintf(stderr, "decoded %lld entries, expected %d\n", entries.size(), count);
            return 1;
        }
        bestWall = bestWall < 0 ? wall : std::min(bestWall, wall);
        bestCpu = bestCpu < 0 ? cpu : std::min(bestCpu, cpu);
        totalWall += wall;
    }
    std::printf("browse_decode: %d entries, %.1f MB answer: best %lld ms, mean %lld ms wall; "
                "best %.0f ms CPU; %d runs (goal < 100 ms)\n",
        count, body.size() / 1e6, bestWall, totalWall / runs, bestCpu, runs);

    // The sort's share: the decoded entries back in the answer's order, sorted again.
    QList<FileEntry> unsorted = CorvaneApi::decodeListing(body, "application/json");
    std::sort(unsorted.begin(), unsorted.end(),
        [](const FileEntry &a, const FileEntry &b) { return a.rel < b.rel; });
    double bestSortCpu = -1;
    for (int run = 0; run < runs; ++run) {
        QList<FileEntry> entries = unsorted;
        entries.detach();
        const std::clock_t cpuStart = std::clock();
        sortForBrowse(entries);
        const double cpu = double(std::clock() - cpuStart) * 1000.0 / CLOCKS_PER_SEC;
        bestSortCpu = bestSortCpu < 0 ? cpu : std::min(bestSortCpu, cpu);
    }
    std::printf("  of which the folders-first sort: best %.0f ms CPU\n", bestSortCpu);
    return 0;
}
