// Benchmark of the reference server under many kept-alive clients: 40 clients, each on one
// connection of its own and in a folder of its own, go round listing the folder, uploading a small
// file, downloading it (checked against what was sent) and renaming it, as fast as they are
// answered, for 60 s. Prints the latency of every request (p50, p99, max; goal: p99 under
// 200 ms), the slowest first answer, and every request not answered as expected. Never passes
// or fails on time.
//
//     build/bench/refserver_load [seconds] [clients]      (default 60 and 40)
//
// Bounded: a request waits at most 15 s, a client makes at most 100,000 requests.

#include "refserver_bench.h"

#include <QCoreApplication>

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

// Measures a server under parallel load by giving each Client a thread, a connection and a folder
// of its own. main signs in and creates the folders over a separate connection first, so that work
// stays out of the timings. Every thread then repeats the same four requests until the shared end
// time, recording into its own ClientFigures. No locks are needed, because main reads those
// figures only after joining the threads, then merges, sorts and prints them.
constexpr auto requestTimeout = std::chrono::seconds(15);
// Checked between rounds only. A round makes four requests, so a client stops at exactly 100,000,
// after 25,000 rounds.
constexpr long maxRequestsPerClient = 100000;
constexpr int slotsPerClient = 8; // files each client cycles through
constexpr std::size_t fileSize = 4096;

// The last enumerator is the number of kinds and sizes the arrays. The names below must keep the
// same order.
enum Kind { Listing, Upload, Download, Rename, kinds };
const char *const kindNames[kinds] = { "listing", "upload", "download", "rename" };

struct ClientFigures
{
    // Holds the time of every request, failed ones included; msByKind holds the same times split
    // by kind.
    std::vector<double> ms;
    std::array<std::vector<double>, kinds> msByKind;
    // Negative until the first answer of any status arrives. main counts clients still negative as
    // never answered.
    double firstAnswerMs = -1;
    long unanswered = 0; // no answer within the timeout, or the connection failed
    long wrongStatus = 0;
    long wrongContent = 0;
    int reconnects = 0;
};

class Client
{
public:
    // The folder name must match the one main creates with /mkdir for the same index.
    Client(quint16 port, std::string token, int index)
        : m_connection(port, requestTimeout)
        , m_auth { { "Authorization", bench::bearer(token) } }
        , m_folder("Users/admin/c" + std::to_string(index))
        , m_index(index)
    { }

    // Runs on the client's own thread. The end time is looked at only before a round, so a round
    // already begun still makes all its requests and may finish after the end.
    void run(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point end)
    {
        // Round 0 uploads a0.txt and renames it to b0.txt; round 8 returns to slot 0, uploads
        // b0.txt and renames it back. The folder thus stays at eight files while the renames
        // succeed, however long the run.
        std::array<bool, slotsPerClient> renamed {}; // slot's file is "b<n>.txt", not "a<n>.txt"
        for (long round = 0; std::chrono::steady_clock::now() < end
             && static_cast<long>(figures.ms.size()) < maxRequestsPerClient;
             ++round) {
            const int slot = static_cast<int>(round % slotsPerClient);
            const std::string name = (renamed[slot] ? "b" : "a") + std::to_string(slot) + ".txt";
            const std::string other = (renamed[slot] ? "a" : "b") + std::to_string(slot) + ".txt";
            // The text differs for each client and round, so a download that returns an older
            // upload or another client's file does not match. Dots pad it to the full size.
            std::string content
                = "client " + std::to_string(m_index) + " round " + std::to_string(round) + "\n";
            content.resize(fileSize, '.');

            timed(start, Listing, "GET", "/api/browse/" + m_folder, {}, {});
            const bench::MultipartFrame frame = bench::multipartFrame(name);
            timed(start, Upload, "POST", "/upload/" + m_folder,
                { { "Content-Type", frame.contentType } }, frame.head + content + frame.tail);
            const bench::Answer read
                = timed(start, Download, "GET", "/api/file/" + m_folder + "/" + name, {}, {});
            // Only a 200 answer is compared; timed() has already counted the others, and they
            // would otherwise be counted twice.
            if (read.status == 200 && read.body != content)
                ++figures.wrongContent;
            const bench::Answer moved = timed(start, Rename, "POST",
                "/rename/" + m_folder + "/" + name,
                { { "Content-Type", "application/x-www-form-urlencoded" } }, "new_name=" + other);
            // Changes only on a confirmed rename, so after a refused one the slot's next round
            // uploads under the same name again.
            if (moved.status == 200)
                renamed[slot] = !renamed[slot];
        }
        figures.reconnects = m_connection.reconnects();
    }

    ClientFigures figures;

private:
    // Sends one request with the authorization header in front and records its time and outcome.
    // Content is left to the caller, which knows what to expect.
    bench::Answer timed(std::chrono::steady_clock::time_point start, Kind kind,
        const std::string &method, const std::string &target,
        std::vector<std::pair<std::string, std::string>> headers, const std::string &body)
    {
        headers.insert(headers.begin(), m_auth.begin(), m_auth.end());
        const auto sent = std::chrono::steady_clock::now();
        bench::Answer answer = m_connection.request(method, target, headers, body);
        // Recorded before the status is looked at, so a request that times out weighs on the
        // percentiles and the maximum.
        figures.ms.push_back(bench::elapsedMs(sent));
        figures.msByKind[kind].push_back(figures.ms.back());
        // Counted from the common start rather than from this request, so failed requests before
        // the first answer are part of it.
        if (figures.firstAnswerMs < 0 && answer.status != 0)
            figures.firstAnswerMs = bench::elapsedMs(start);
        if (answer.status == 0)
            ++figures.unanswered;
        else if (answer.status != 200)
            ++figures.wrongStatus;
        return answer;
    }

    bench::Connection m_connection;
    std::vector<std::pair<std::string, std::string>> m_auth;
    std::string m_folder;
    int m_index;
};

// The values must be sorted in ascending order and the share lie between 0 and 1. The position is
// rounded down without interpolation: for 200 values and 0.99, 0.99 * 199 = 197.01 gives
// sorted[197].
double percentile(const std::vector<double> &sorted, double share)
{
    if (sorted.empty())
        return 0;
    const auto at = static_cast<std::size_t>(share * static_cast<double>(sorted.size() - 1));
    return sorted[at];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int clientCount = argc > 2 ? std::atoi(argv[2]) : 40;

    bench::ServerProcess server;
    if (!server.isRunning()) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    bench::Connection setup(server.port(), requestTimeout);
    const std::string token = bench::loginAdmin(setup);
    if (token.empty()) {
        std::fprintf(stderr, "cannot sign in\n");
        return 1;
    }
    // Held by pointer, so a Client stays at its address while the vector grows.
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < clientCount; ++i) {
        const bench::Answer made = setup.request("POST", "/mkdir",
            { { "Authorization", bench::bearer(token) },
                { "Content-Type", "application/x-www-form-urlencoded" } },
            "dir_rel=Users%2Fadmin&dirname=c" + std::to_string(i));
        if (made.status != 200) {
            std::fprintf(stderr, "cannot create the client folders: status %d\n", made.status);
            return 1;
        }
        clients.push_back(std::make_unique<Client>(server.port(), token, i));
    }

    // One start and one end for all threads, so the first-answer times of different clients can be
    // compared.
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    // Each thread refers to an element of the vector, which must therefore stay unchanged until
    // the joins below.
    for (const auto &client : clients)
        threads.emplace_back([&client, start, end] { client->run(start, end); });
    for (std::thread &thread : threads)
        thread.join();
    // Taken after the last join, so the request rate is worked out over the real duration,
    // including rounds that ran past the end time.
    const double wallMs = bench::elapsedMs(start);

    std::vector<double> all;
    std::array<std::vector<double>, kinds> byKind;
    long unanswered = 0, wrongStatus = 0, wrongContent = 0, reconnects = 0;
    double slowestFirst = 0;
    int neverAnswered = 0;
    for (const auto &client : clients) {
        const ClientFigures &f = client->figures;
        all.insert(all.end(), f.ms.begin(), f.ms.end());
        for (int kind = 0; kind < kinds; ++kind)
            byKind[kind].insert(
                byKind[kind].end(), f.msByKind[kind].begin(), f.msByKind[kind].end());
        unanswered += f.unanswered;
        wrongStatus += f.wrongStatus;
        wrongContent += f.wrongContent;
        reconnects += f.reconnects;
        if (f.firstAnswerMs < 0)
            ++neverAnswered;
        // A client that was never answered has -1 here, which cannot raise the maximum; it appears
        // only in neverAnswered.
        slowestFirst = std::max(slowestFirst, f.firstAnswerMs);
    }
    // percentile() needs this order, and back() is then the maximum.
    std::sort(all.begin(), all.end());

    std::printf("refserver_load (%d kept-alive clients, %d s)\n", clientCount, seconds);
    std::printf("  requests: %zu in %.1f s, %.0f/s\n", all.size(), wallMs / 1000.0,
        all.size() / (wallMs / 1000.0));
    std::printf("  latency: p50 %.2f ms, p99 %.2f ms, max %.2f ms (goal: p99 under 200 ms)\n",
        percentile(all, 0.50), percentile(all, 0.99), all.empty() ? 0.0 : all.back());
    for (int kind = 0; kind < kinds; ++kind) {
        std::sort(byKind[kind].begin(), byKind[kind].end());
        std::printf("    %-9s p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", kindNames[kind],
            percentile(byKind[kind], 0.50), percentile(byKind[kind], 0.99),
            byKind[kind].empty() ? 0.0 : byKind[kind].back());
    }
    std::printf("  slowest first answer of a client: %.1f ms; clients never answered: %d\n",
        slowestFirst, neverAnswered);
    std::printf("  errors: %ld unanswered (no answer within %lld s), %ld other than 200, %ld "
                "wrong content; reconnections: %ld\n",
        unanswered, static_cast<long long>(requestTimeout.count()), wrongStatus, wrongContent,
        reconnects);
    return 0;
}
