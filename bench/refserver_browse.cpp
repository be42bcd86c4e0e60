// Benchmark of the reference server: listing a folder of 10,000 entries, and 1,000 sequential
// small-file GETs over one keep-alive connection. Prints figures; never passes or fails on time.

#include "ref_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Starts a reference server, puts the test files straight into its data folder and signs in, then
// sends every request through one KeepAliveClient. The listing runs come first and the small GETs
// after them, on the same connection. Each answer is checked as it arrives, and the first wrong
// one ends the program with exit code 1 and no figures. The times collected by the two loops are
// reduced by summarise() and printed at the end.
constexpr int folderEntries = 10000;
constexpr int listingRuns = 20;
constexpr int smallGets = 1000;

struct Figures
{
    double medianMs = 0, minMs = 0, maxMs = 0, totalMs = 0;
};

// Takes its own copy because it sorts. The list must hold at least one value, as front() and
// back() need one. With an even count the median is the upper of the two middle values: for 20
// runs it is ms[10], the eleventh smallest.
Figures summarise(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    Figures f;
    f.minMs = ms.front();
    f.maxMs = ms.back();
    f.medianMs = ms[ms.size() / 2];
    for (double value : ms)
        f.totalMs += value;
    return f;
}

// A minimal HTTP/1.1 client on one kept-alive connection: one request, one answer at a time.
class KeepAliveClient
{
public:
    // A connection that fails here shows up in get(), which finds the socket unconnected and tries
    // again, counting that attempt.
    KeepAliveClient(quint16 port, QByteArray token)
        : m_port(port)
        , m_token(std::move(token))
    {
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        m_socket.waitForConnected(10000);
    }

    int connectionsOpened() const { return m_connections; }

    // Answers the status and fills `body`; 0 on a transport failure.
    int get(const QByteArray &target, QByteArray &body)
    {
        if (m_socket.state() != QAbstractSocket::ConnectedState) {
            ++m_connections; // the server closed it; count the reconnect
            m_socket.connectToHost(QStringLiteral("127.0.0.1"), m_port);
            if (!m_socket.waitForConnected(10000))
                return 0;
        }
        m_socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
            + m_token + "\r\nCache-Control: no-cache, no-store, must-revalidate\r\n"
            + "Pragma: no-cache\r\n\r\n");
        qsizetype headerEnd;
        // One read may bring part of the headers, or the headers and some of the body, so bytes
        // are gathered until the blank line is in the buffer.
        while ((headerEnd = m_buffer.indexOf("\r\n\r\n")) < 0) {
            if (!m_socket.waitForReadyRead(10000))
                return 0;
            m_buffer += m_socket.readAll();
        }
        const QByteArray head = m_buffer.left(headerEnd);
        qsizetype length = 0;
        // Splitting at the line feed leaves a carriage return on each line, which trimmed()
        // removes before the number is read. Without a Content-Length header the body is taken as
        // empty.
        for (const QByteArray &line : head.split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        // The 4 is the blank line's own bytes: with 150 bytes of headers and a 13-byte body,
        // reading goes on until 167 bytes are there.
        while (m_buffer.size() < headerEnd + 4 + length) {
            if (!m_socket.waitForReadyRead(10000))
                return 0;
            m_buffer += m_socket.readAll();
        }
        body = m_buffer.mid(headerEnd + 4, length);
        // Drops exactly this answer, so that the next call finds its status line at the start of
        // the buffer.
        m_buffer.remove(0, headerEnd + 4 + length);
        // "HTTP/1.1 200 OK" gives 200. A line without a second word gives 0, the same as a
        // transport failure.
        return head.split(' ').value(1).toInt();
    }

private:
    QTcpSocket m_socket;
    quint16 m_port;
    QByteArray m_token;
    QByteArray m_buffer;
    // Starts at 1 for the constructor's connection.
    int m_connections = 1;
};

// Names run from fil-00000.md upwards with five digits. The GET loop in main builds the same names
// and compares the same content, so all three must change together.
bool makeFolder(const QString &folder, int count)
{
    if (!QDir().mkpath(folder))
        return false;
    for (int i = 0; i < count; ++i) {
        QFile file(folder + QStringLiteral("/fil-%1.md").arg(i, 5, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly) || file.write("# Anteckning\n") < 0)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    RefServer server;
    if (!server.isRunning()) {
        std::fprintf(stderr, "server did not start: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    const QByteArray token = server.login(server.adminName(), server.adminPassword()).toUtf8();

    // Entries made directly in the data folder: the listing, not the uploads, is measured.
    const QString big = server.filesDir() + QStringLiteral("/Users/admin/stor");
    if (!makeFolder(big, folderEntries)
        || !makeFolder(server.filesDir() + "/Users/admin/små", 10)) {
        std::fprintf(stderr, "cannot create the benchmark files\n");
        return 1;
    }

    KeepAliveClient client(server.port(), token);
    std::vector<double> listingMs;
    qsizetype listingBytes = 0;
    for (int run = 0; run < listingRuns; ++run) {
        QByteArray body;
        QElapsedTimer timer;
        timer.start();
        const int status
            = client.get("/api/browse/Users/admin/stor?_t=" + QByteArray::number(run), body);
        // Read before the JSON is parsed, so the client's parsing is not part of the figure.
        listingMs.push_back(timer.nsecsElapsed() / 1e6);
        const auto entries = QJsonDocument::fromJson(body).object().value("entries").toArray();
        // A body that is not the expected JSON gives an empty array and fails here too.
        if (status != 200 || entries.size() != folderEntries) {
            std::fprintf(stderr, "listing failed: status %d, %lld entries\n", status,
                static_cast<long long>(entries.size()));
            return 1;
        }
        listingBytes = body.size();
    }

    std::vector<double> getMs;
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < smallGets; ++i) {
        QByteArray body;
        // The path is percent-encoded UTF-8, so sm%C3%A5 is the folder "små". The ten files are
        // taken in turn: request 27 asks for fil-00007.md with _t=27, a target not used before.
        const QByteArray target = "/api/file/Users/admin/sm%C3%A5/fil-0000"
            + QByteArray::number(i % 10) + ".md?_t=" + QByteArray::number(i);
        QElapsedTimer timer;
        timer.start();
        if (client.get(target, body) != 200 || body != "# Anteckning\n") {
            std::fprintf(stderr, "GET %s failed\n", target.constData());
            return 1;
        }
        getMs.push_back(timer.nsecsElapsed() / 1e6);
    }
    // Covers the whole loop, including building the targets, so the printed requests/s is slightly
    // lower than the single times alone would give.
    const double getTotalMs = total.nsecsElapsed() / 1e6;

    const Figures listing = summarise(listingMs);
    const Figures gets = summarise(getMs);
    std::printf("refserver_browse\n");
    std::printf("  list %d entries (%lld bytes of JSON), %d runs: median %.2f ms, min %.2f ms, "
                "max %.2f ms\n",
        folderEntries, static_cast<long long>(listingBytes), listingRuns, listing.medianMs,
        listing.minMs, listing.maxMs);
    std::printf("  %d sequential small GETs over keep-alive: total %.1f ms, %.0f requests/s, "
                "median %.3f ms, max %.2f ms, connections used %d\n",
        smallGets, getTotalMs, smallGets / (getTotalMs / 1000.0), gets.medianMs, gets.maxMs,
        client.connectionsOpened());
    return 0;
}
