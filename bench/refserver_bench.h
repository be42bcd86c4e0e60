/*
 * Starts a server process for a benchmark and talks to it over a blocking socket, with no event
 * loop. The server's constructor waits for the line that tells its port, and a connection made
 * with that port opens its socket at the first request. Each request writes a head, streams its
 * body and reads the whole answer before it returns, so requests on one connection run strictly
 * one after another. A failure at any step closes the socket and gives status 0; the next request
 * then connects afresh. The helpers at the end build the login, the upload framing and the timing
 * around these calls.
 */
#pragma once

// What the reference server's benchmarks share: the server as a process of its own (its memory is
// read from /proc), and a plain HTTP/1.1 client on one kept-alive connection that sends and reads
// bodies in pieces, so neither side of a large transfer is held in memory.
//
// The server is the one built with the benchmarks; CORVANE_REFSERVER names another binary
// (e.g. an older build, to compare).

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace bench {

// Given to the server through its environment and sent again by loginAdmin(), so both must use
// this one constant.
inline const char *const adminPassword = "bench-admin-secret";

// A corvane-refserver on 127.0.0.1 with an ephemeral port and a temporary data folder, removed
// with it.
class ServerProcess
{
public:
    explicit ServerProcess(const QStringList &extraArgs = {})
    {
        const QString binary = qEnvironmentVariable("CORVANE_REFSERVER", CORVANE_REFSERVER_PATH);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CORVANE_ADMIN_PASSWORD"), QString::fromLatin1(adminPassword));
        m_process.setProcessEnvironment(env);
        // Only the error output is passed through; standard output stays readable here because the
        // port is announced on it.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(binary,
            QStringList { QStringLiteral("--data"), m_data.path(), QStringLiteral("--port"),
                QStringLiteral("0") }
                + extraArgs);
        if (!m_process.waitForStarted(10000))
            return;
        // Waits for a complete line, since a partial one could cut the port short. The loop also
        // ends when 10 seconds pass without output or the process exits.
        while (!m_process.canReadLine() && m_process.waitForReadyRead(10000)) { }
        const QByteArray line = m_process.readLine().trimmed();
        // The port is what follows the last colon: a line ending in ":41233" gives 41233. With
        // another first line the port stays 0 and isRunning() is false.
        if (line.startsWith("listening on "))
            m_port = static_cast<quint16>(line.mid(line.lastIndexOf(':') + 1).toUInt());
    }
    ~ServerProcess()
    {
        m_process.kill();
        // Waits for the process to be gone before the members are destroyed, so that it no longer
        // writes to the folder while m_data removes it.
        m_process.waitForFinished(10000);
    }

    bool isRunning() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QString dataDir() const { return m_data.path(); }

    // A "Vm..." figure of /proc/<pid>/status in KiB (VmHWM: the peak resident memory), or -1.
    long memoryKb(const char *field) const
    {
        std::ifstream status("/proc/" + std::to_string(m_process.processId()) + "/status");
        const std::string prefix = std::string(field) + ":";
        for (std::string line; std::getline(status, line);) {
            // What follows the colon is padding, digits and a unit; stol skips the padding and
            // stops at the unit, so "VmHWM:  5120 kB" gives 5120.
            if (line.starts_with(prefix))
                return std::stol(line.substr(prefix.size()));
        }
        return -1;
    }

private:
    QTemporaryDir m_data;
    QProcess m_process;
    quint16 m_port = 0;
};

struct Answer
{
    int status = 0; // 0: no answer (connection failed, closed or timed out)
    std::string body; // unless a body sink took it
};

// One kept-alive connection. Every call waits at most `timeout` for the socket; a connection
// closed by the server is opened again for the next request (counted in reconnects()).
class Connection
{
public:
    using Sink = std::function<bool(const char *data, std::size_t size)>;
    using Source = std::function<std::size_t(char *buffer, std::size_t capacity)>; // 0: done

    Connection(quint16 port, std::chrono::seconds timeout)
        : m_port(port)
        , m_timeout(timeout)
    { }
    ~Connection() { close(); }
    // The object owns its socket descriptor; a copy would close the same one a second time.
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    int reconnects() const { return m_reconnects; }

    // Sends a request whose body (of `length` bytes) comes from `source`, and reads the answer;
    // its body goes to `sink` when one is given.
    Answer request(const std::string &method, const std::string &target,
        const std::vector<std::pair<std::string, std::string>> &headers, std::uint64_t length,
        const Source &source, const Sink &sink = {})
    {
        if (m_fd < 0 && !open())
            return {};
        std::string head = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (const auto &[name, value] : headers)
            head += name + ": " + value + "\r\n";
        // A POST without a body still states a length of 0, while a GET without one sends no such
        // header.
        if (length > 0 || method == "POST")
            head += "Content-Length: " + std::to_string(length) + "\r\n";
        head += "\r\n";
        if (!writeAll(head.data(), head.size()))
            return fail();
        // Pieces of up to 1 MiB. The capacity given to the source is not reduced for the last
        // piece, so the source itself must stop at `length` bytes in total.
        std::vector<char> piece(length > 0 ? 1 << 20 : 0);
        for (std::uint64_t sent = 0; sent < length;) {
            const std::size_t size = source(piece.data(), piece.size());
            // A source that ends early leaves the announced length unmet. The connection can't be
            // reused then: the server would take the next request for the rest of this body.
            if (size == 0 || !writeAll(piece.data(), size))
                return fail();
            sent += size;
        }
        return readAnswer(method == "HEAD", sink);
    }

    Answer request(const std::string &method, const std::string &target,
        const std::vector<std::pair<std::string, std::string>> &headers = {},
        const std::string &body = {})
    {
        std::size_t offset = 0;
        return request(
            method, target, headers, body.size(), [&](char *buffer, std::size_t capacity) {
                const std::size_t size = std::min(capacity, body.size() - offset);
                std::memcpy(buffer, body.data() + offset, size);
                offset += size;
                return size;
            });
    }

private:
    bool open()
    {
        // The first opening isn't counted; each later attempt is, even if it fails.
        if (m_opened)
            ++m_reconnects;
        m_opened = true;
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return false;
        // An expired wait makes recv or send fail, which ends the request with status 0. On Linux
        // the send timeout also limits connect.
        timeval tv { static_cast<time_t>(m_timeout.count()), 0 };
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        // Head and body go out in separate sends; without this the kernel could hold back a small
        // last piece until earlier data is acknowledged, which would distort the timings.
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            close();
            return false;
        }
        // Bytes left from the previous connection would otherwise be read as the start of the next
        // answer.
        m_buffer.clear();
        return true;
    }

    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    Answer fail()
    {
        close();
        return {};
    }

    bool writeAll(const char *data, std::size_t size)
    {
        while (size > 0) {
            // Without MSG_NOSIGNAL, writing to a connection the server has closed would end the
            // benchmark with SIGPIPE. A send may take only part of the data, hence the loop.
            const ssize_t written = ::send(m_fd, data, size, MSG_NOSIGNAL);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            data += written;
            size -= static_cast<std::size_t>(written);
        }
        return true;
    }

    // Appends what has arrived to m_buffer, waiting if there is nothing yet; false on a close, a
    // timeout or an error.
    bool fill()
    {
        char chunk[1 << 16];
        while (true) {
            const ssize_t count = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                return false;
            m_buffer.append(chunk, static_cast<std::size_t>(count));
            return true;
        }
    }

    Answer readAnswer(bool head, const Sink &sink)
    {
        std::size_t headerEnd;
        while ((headerEnd = m_buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!fill())
                return fail();
        }
        Answer answer;
        const std::string header = m_buffer.substr(0, headerEnd);
        m_buffer.erase(0, headerEnd + 4);
        if (header.size() < 12)
            return fail();
        // The code follows the nine characters of "HTTP/1.1 ", so "HTTP/1.1 200" gives 200; the
        // length check above ensures that its three digits are there.
        answer.status = std::atoi(header.c_str() + 9);
        std::uint64_t length = 0;
        bool closing = false;
        // Header names may come in any case, so they are searched in a lower-case copy. The search
        // text with its line break is 17 characters long, and the number starts after it.
        std::string lower = header;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        if (const std::size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos)
            length = std::stoull(lower.substr(at + 17));
        closing = lower.find("\r\nconnection: close") != std::string::npos;
        // An answer to HEAD may state the length of a body that is never sent; reading on would
        // wait until the timeout.
        if (head)
            length = 0;
        for (std::uint64_t received = 0; received < length;) {
            if (m_buffer.empty() && !fill())
                return fail();
            // Never takes more than this body's share: with 65,536 bytes buffered and 4,464 still
            // due it takes 4,464, and the rest stays for the next answer.
            const std::size_t take = static_cast<std::size_t>(
                std::min<std::uint64_t>(m_buffer.size(), length - received));
            if (sink) {
                // A sink that refuses data ends the connection, because the unread rest of the
                // body would precede the next answer.
                if (!sink(m_buffer.data(), take))
                    return fail();
            } else {
                answer.body.append(m_buffer, 0, take);
            }
            m_buffer.erase(0, take);
            received += take;
        }
        if (closing)
            close();
        return answer;
    }

    quint16 m_port;
    std::chrono::seconds m_timeout;
    int m_fd = -1;
    bool m_opened = false;
    int m_reconnects = 0;
    std::string m_buffer;
};

inline std::string bearer(const std::string &token)
{
    return "Bearer " + token;
}

// The administrator's token, or an empty text.
inline std::string loginAdmin(Connection &connection)
{
    const Answer answer
        = connection.request("POST", "/api/auth/login", { { "Content-Type", "application/json" } },
            std::string(R"({"username":"admin","password":")") + adminPassword + "\"}");
    const std::size_t at = answer.body.find("\"token\":\"");
    if (answer.status != 200 || at == std::string::npos)
        return {};
    // The value starts after the nine characters of the key and its opening quote: in
    // {"token":"abc"} the key is at 1, the value at 10 and the closing quote at 13, which leaves 3
    // characters.
    return answer.body.substr(at + 9, answer.body.find('"', at + 9) - at - 9);
}

// The head and tail around one file part of a multipart/form-data upload.
struct MultipartFrame
{
    std::string contentType, head, tail;
};

// The request's length must be head, file and tail together. The file name goes in unescaped, so
// it must hold no quotes or line breaks, and the file must not contain the boundary.
inline MultipartFrame multipartFrame(const std::string &fileName)
{
    const std::string boundary = "corvaneBenchBoundary5dGq81xZ";
    return { "multipart/form-data; boundary=" + boundary,
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"files\"; filename=\""
            + fileName + "\"\r\nContent-Type: application/octet-stream\r\n\r\n",
        "\r\n--" + boundary + "--\r\n" };
}

inline double elapsedMs(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
        .count();
}

} // namespace bench
