// Benchmark of the reference server's large transfers: one client uploads a 2 GiB file and then
// downloads it, over loopback. Prints the peak resident memory of the server process (VmHWM of
// /proc/<pid>/status; goal: under 64 MB) and the rate of each direction, and checks that the
// download gives back every byte. Prints figures; never passes or fails on time or memory.
//
//     build/bench/refserver_transfer [MiB]      (default 2048)
//
// The content is computed from its offset, so the client holds no copy of it; the server's copy
// lives in its temporary data folder, removed at the end.

#include "refserver_bench.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdio>

namespace {

// The content's 8-byte word at `index`: splitmix64, so every word differs and a shifted or
// repeated piece is caught.
std::uint64_t wordAt(std::uint64_t index)
{
    std::uint64_t z = index * 0x9e3779b97f4a7c15ULL + 0x632be59bd9b4e019ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

char byteAt(std::uint64_t offset)
{
    return static_cast<char>(wordAt(offset / 8) >> (8 * (offset % 8)));
}

// Writes the content from `offset` into `buffer`, whole words where it can.
void fillContent(char *buffer, std::size_t size, std::uint64_t offset)
{
    std::size_t i = 0;
    for (; i < size && (offset + i) % 8 != 0; ++i)
        buffer[i] = byteAt(offset + i);
    for (; i + 8 <= size; i += 8) {
        const std::uint64_t word = wordAt((offset + i) / 8);
        std::memcpy(buffer + i, &word, 8); // little-endian, as byteAt reads it
    }
    for (; i < size; ++i)
        buffer[i] = byteAt(offset + i);
}

double mibPerSecond(std::uint64_t bytes, double ms)
{
    return bytes / 1048576.0 / (ms / 1000.0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 2048;
    const std::uint64_t size = mib * 1024 * 1024;

    bench::ServerProcess server(
        { QStringLiteral("--max-body"), QString::number(size + 1024 * 1024) });
    if (!server.isRunning()) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    bench::Connection connection(server.port(), std::chrono::seconds(120));
    const std::string token = bench::loginAdmin(connection);
    if (token.empty()) {
        std::fprintf(stderr, "cannot sign in\n");
        return 1;
    }
    const long startKb = server.memoryKb("VmHWM");

    // Upload: one multipart part, the content made as it is sent.
    const bench::MultipartFrame frame = bench::multipartFrame("stor.bin");
    const std::uint64_t bodySize = frame.head.size() + size + frame.tail.size();
    std::uint64_t produced = 0;
    auto source = [&](char *buffer, std::size_t capacity) -> std::size_t {
        std::size_t used = 0;
        auto copy = [&](const std::string &text, std::uint64_t from) {
            const std::size_t take = std::min<std::uint64_t>(capacity - used, text.size() - from);
            std::memcpy(buffer + used, text.data() + from, take);
            used += take;
        };
        if (produced < frame.head.size())
            copy(frame.head, produced);
        const std::uint64_t contentEnd = frame.head.size() + size;
        if (used < capacity && produced + used < contentEnd) {
            const std::uint64_t offset = produced + used - frame.head.size();
            const std::size_t take = std::min<std::uint64_t>(capacity - used, size - offset);
            fillContent(buffer + used, take, offset);
            used += take;
        }
        if (used < capacity && produced + used >= contentEnd)
            copy(frame.tail, produced + used - contentEnd);
        produced += used;
        return used;
    };
    auto started = std::chrono::steady_clock::now();
    const bench::Answer uploaded = connection.request("POST", "/upload/Users/admin",
        { { "Authorization", bench::bearer(token) }, { "Content-Type", frame.contentType } },
        bodySize, source);
    const double uploadMs = bench::elapsedMs(started);
    const long afterUploadKb = server.memoryKb("VmHWM");
    if (uploaded.status != 200) {
        std::fprintf(
            stderr, "upload failed: status %d %s\n", uploaded.status, uploaded.body.c_str());
        return 1;
    }

    // Download, compared byte for byte as it comes.
    std::uint64_t received = 0;
    bool same = true;
    std::vector<char> expected;
    auto sink = [&](const char *data, std::size_t length) {
        expected.resize(length);
        fillContent(expected.data(), length, received);
        same = same && std::memcmp(expected.data(), data, length) == 0;
        received += length;
        return true;
    };
    started = std::chrono::steady_clock::now();
    const bench::Answer downloaded = connection.request("GET", "/api/file/Users/admin/stor.bin",
        { { "Authorization", bench::bearer(token) } }, 0, {}, sink);
    const double downloadMs = bench::elapsedMs(started);
    const long afterDownloadKb = server.memoryKb("VmHWM");

    std::printf("refserver_transfer (%llu MiB)\n", static_cast<unsigned long long>(mib));
    std::printf("  upload:   %.2f s, %.0f MiB/s, status %d\n", uploadMs / 1000.0,
        mibPerSecond(size, uploadMs), uploaded.status);
    std::printf("  download: %.2f s, %.0f MiB/s, status %d, %llu bytes, content %s\n",
        downloadMs / 1000.0, mibPerSecond(size, downloadMs), downloaded.status,
        static_cast<unsigned long long>(received), same && received == size ? "exact" : "DIFFERS");
    std::printf("  server peak memory (VmHWM): %.1f MiB after start, %.1f MiB after the upload, "
                "%.1f MiB after the download (goal: under 64 MB)\n",
        startKb / 1024.0, afterUploadKb / 1024.0, afterDownloadKb / 1024.0);
    return 0;
}
