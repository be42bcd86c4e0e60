/*
 * Stands between a client and an HTTP server on the loopback interface and spoils chosen answers.
 * An acceptor thread gives each connection a thread of its own, which reads requests one by one
 * and asks the rule, through decide(), for a fault. It then answers by itself, stalls, or forwards
 * the request over a new connection to the server, perhaps with another path or a shortened body.
 * A fault is recorded by made() when it is applied, not when it is chosen. The rule, the counters,
 * the log and the connection list are shared between threads under m_mutex.
 */
#include "fault_proxy.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

namespace {

constexpr int pollMs = 100; // how often a waiting thread looks whether the proxy stops

// A request or an answer with its body already unframed: a chunked body of 5 and 3 bytes is held
// as 8 bytes and sent on with `Content-Length: 8`. The headers are a list, so their order and
// repeated names survive.
struct Message
{
    QByteArray startLine; // "GET /x HTTP/1.1" or "HTTP/1.1 200 OK"
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The first match wins. An absent header and one with an empty value both give an empty
    // result.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &[key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
    // The head with the headers that describe the connection and the framing replaced.
    QByteArray head(bool close) const
    {
        QByteArray out = startLine + "\r\n";
        for (const auto &[key, value] : headers) {
            // These headers belong to the connection the message came from. Passing on
            // `Transfer-Encoding: chunked` with a body that is no longer chunked would make it
            // unreadable, and `Expect` is pointless once the body is at hand.
            if (key.compare("Connection", Qt::CaseInsensitive) == 0
                || key.compare("Keep-Alive", Qt::CaseInsensitive) == 0
                || key.compare("Content-Length", Qt::CaseInsensitive) == 0
                || key.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0
                || key.compare("Expect", Qt::CaseInsensitive) == 0)
                continue;
            out += key + ": " + value + "\r\n";
        }
        out += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
        // The empty line that ends the head is left out, so the caller can add a Content-Length
        // and has to add that line itself.
        return out;
    }
    QByteArray wire(bool close, std::optional<qsizetype> length = {}) const
    {
        // The length is sent for an empty body too; without it a client on a kept connection could
        // not tell where the answer ends.
        return head(close) + "Content-Length: " + QByteArray::number(length.value_or(body.size()))
            + "\r\n\r\n" + body;
    }
};

bool sendAll(int fd, const QByteArray &data)
{
    qsizetype sent = 0;
    while (sent < data.size()) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a peer that
        // has gone into an error result instead of a SIGPIPE, which would by default end the whole
        // test process.
        const ssize_t n
            = ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// Reads more bytes into `buffer`; false at the end of the stream, on an error or when `stop`.
bool readMore(int fd, QByteArray &buffer, const std::atomic<bool> &stop)
{
    for (;;) {
        if (stop)
            return false;
        // recv() could block without limit, so it is called only once poll() reports something;
        // each timeout leads back to the check of `stop`. One call adds at most 64 KiB, so callers
        // loop until they have enough.
        pollfd p { fd, POLLIN, 0 };
        const int ready = ::poll(&p, 1, pollMs);
        if (ready < 0)
            return false;
        if (ready == 0)
            continue;
        char chunk[64 * 1024];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffer.append(chunk, n);
        return true;
    }
}

// Decodes a complete chunked body at the front of `data`; nothing while it is incomplete.
std::optional<QByteArray> dechunk(const QByteArray &data, qsizetype &consumed)
{
    // Decoding starts afresh on each call, and `consumed` is set only on success. For
    // "4\r\nWiki\r\n0\r\n\r\n" the first chunk moves `pos` from 0 to 3 and then to 9, the zero
    // line moves it to 12, and `consumed` becomes 14, the full length.
    QByteArray body;
    qsizetype pos = 0;
    for (;;) {
        const qsizetype lineEnd = data.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return {};
        bool ok = false;
        // The size is hexadecimal, and an extension after ";" is cut off: "1a;x=y" means 26 bytes.
        const qsizetype size
            = data.mid(pos, lineEnd - pos).split(';').first().trimmed().toLongLong(&ok, 16);
        if (!ok)
            return {};
        pos = lineEnd + 2;
        if (size == 0) {
            // Trailers, if any, end with an empty line.
            const qsizetype end = data.indexOf("\r\n", pos);
            if (end < 0)
                return {};
            qsizetype at = pos;
            while (data.indexOf("\r\n", at) != at) {
                const qsizetype next = data.indexOf("\r\n", at);
                if (next < 0)
                    return {};
                at = next + 2;
            }
            consumed = at + 2;
            return body;
        }
        // The line break after the chunk has to be there as well, since `pos` skips it below.
        if (data.size() < pos + size + 2)
            return {};
        body += data.mid(pos, size);
        pos += size + 2;
    }
}

// Takes one message off the front of `buffer`, reading more as needed. A request without a
// length has no body; an answer without one runs to the end of the stream (`toEnd`).
std::optional<Message> readMessage(
    int fd, QByteArray &buffer, bool toEnd, const std::atomic<bool> &stop)
{
    // `buffer` belongs to the caller and lives as long as the connection: bytes read beyond this
    // message are the start of the next one and stay in it.
    qsizetype headEnd;
    while ((headEnd = buffer.indexOf("\r\n\r\n")) < 0) {
        if (!readMore(fd, buffer, stop))
            return {};
    }
    Message message;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    message.startLine = lines.value(0).trimmed();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Only the first colon separates, so "Host: localhost:80" keeps its port. Lines without a
        // name before a colon are dropped.
        if (colon > 0)
            message.headers.append(
                { lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed() });
    }
    buffer.remove(0, headEnd + 4);
    // Looked at before Content-Length, because in HTTP the chunked framing takes precedence when
    // both are present.
    if (message.header("Transfer-Encoding").toLower().contains("chunked")) {
        for (;;) {
            qsizetype consumed = 0;
            if (auto body = dechunk(buffer, consumed)) {
                message.body = *body;
                buffer.remove(0, consumed);
                return message;
            }
            if (!readMore(fd, buffer, stop))
                return {};
        }
    }
    const QByteArray lengthText = message.header("Content-Length");
    if (!lengthText.isEmpty()) {
        const qsizetype length = lengthText.toLongLong();
        while (buffer.size() < length) {
            if (!readMore(fd, buffer, stop))
                return {};
        }
        message.body = buffer.left(length);
        buffer.remove(0, length);
        return message;
    }
    // A request must not wait for the end of the stream: its client keeps the connection open for
    // the answer, and both sides would wait for each other.
    if (toEnd) {
        while (readMore(fd, buffer, stop)) { }
        message.body = buffer;
        buffer.clear();
    }
    return message;
}

QByteArray targetOf(const Message &request)
{
    return request.startLine.split(' ').value(1);
}

// The target with its path before "?" replaced, the query kept.
QByteArray withPath(const QByteArray &target, const QByteArray &path)
{
    const qsizetype question = target.indexOf('?');
    // For the target "/api/browse/a?x=1" and the path "/api/browse/b" this gives
    // "/api/browse/b?x=1".
    return question < 0 ? path : path + target.mid(question);
}

} // namespace

// These texts begin the entries of log(), so changing one changes what a test reads there.
QString FaultProxy::name(Fault fault)
{
    switch (fault) {
    case Fault::None:
        return QStringLiteral("none");
    case Fault::Redirect:
        return QStringLiteral("redirect");
    case Fault::EmptyOk:
        return QStringLiteral("empty 200");
    case Fault::CutBody:
        return QStringLiteral("cut body");
    case Fault::ShortBody:
        return QStringLiteral("short body");
    case Fault::Stall:
        return QStringLiteral("stall");
    case Fault::SiblingListing:
        return QStringLiteral("sibling listing");
    case Fault::AncestorListing:
        return QStringLiteral("ancestor listing");
    }
    return {};
}

FaultProxy::FaultProxy(quint16 upstreamPort)
    : m_upstreamPort(upstreamPort)
{
    // Binding to port 0 lets the system pick a free port, which getsockname() then reads back.
    // Listening starts before the thread does, so a client can connect as soon as the constructor
    // returns. If a step fails, no thread is started, and the destructor copes with that through
    // its checks.
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr *>(&address), length) != 0
        || ::listen(m_listenFd, 128) != 0
        || ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread(&FaultProxy::acceptLoop, this);
}

FaultProxy::~FaultProxy()
{
    // The acceptor goes first: once it is joined, nobody adds connections. It notices the flag
    // after at most one poll interval when idle.
    m_stopping = true;
    if (m_acceptor.joinable())
        m_acceptor.join();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    // The list is taken out under the lock but joined without it, because a connection thread may
    // still need m_mutex in decide() or made() and would otherwise block the join forever.
    std::list<std::unique_ptr<Connection>> connections;
    {
        std::lock_guard lock(m_mutex);
        connections.swap(m_connections);
    }
    // The shutdown wakes a thread that is blocked on its socket. The descriptor is closed only
    // after the join, so its number cannot be reused while the thread still works with it.
    for (auto &connection : connections) {
        ::shutdown(connection->fd, SHUT_RDWR);
        connection->thread.join();
        ::close(connection->fd);
    }
}

QString FaultProxy::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void FaultProxy::setRule(Rule rule)
{
    // The rule is later called on a connection's thread with m_mutex held. It should not call
    // members that take this lock, such as count() or log(), and has to guard data it shares with
    // the test.
    std::lock_guard lock(m_mutex);
    m_rule = std::move(rule);
}

void FaultProxy::setFaultsOn(bool on)
{
    m_faultsOn = on;
}

void FaultProxy::resetOccurrences()
{
    // Only the numbering restarts; the counts and the log stay. It matters after a phase with
    // faults off, as decide() numbers requests then too: after two such requests the next one for
    // the same method and path would be number 2, not 0.
    std::lock_guard lock(m_mutex);
    m_occurrences.clear();
}

int FaultProxy::count(Fault fault) const
{
    std::lock_guard lock(m_mutex);
    // A fault that was not made yet counts as 0.
    return m_counts.value(fault);
}

QMap<FaultProxy::Fault, int> FaultProxy::counts() const
{
    std::lock_guard lock(m_mutex);
    return m_counts;
}

QStringList FaultProxy::log() const
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

void FaultProxy::clearLog()
{
    std::lock_guard lock(m_mutex);
    m_log.clear();
}

void FaultProxy::releaseStalls()
{
    // stall() compares this number with the one it began with, so one call frees all stalls in
    // progress, while a stall that begins later waits for the next call.
    ++m_stallGeneration;
}

void FaultProxy::acceptLoop()
{
    while (!m_stopping) {
        pollfd p { m_listenFd, POLLIN, 0 };
        if (::poll(&p, 1, pollMs) <= 0)
            continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Held to the end of the round, so that the list does not change under the loop below.
        std::lock_guard lock(m_mutex);
        // Connections that ended are joined here, so a long test does not keep their threads.
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            // serve() sets `done` as its last step, without needing the lock afterwards, so
            // joining here takes hardly any time.
            if ((*it)->done) {
                (*it)->thread.join();
                ::close((*it)->fd);
                it = m_connections.erase(it);
            } else {
                ++it;
            }
        }
        auto connection = std::make_unique<Connection>();
        // Set before the thread starts, because serve() reads it first. The Connection stays at
        // the same heap address when its pointer moves into the list, so the raw pointer given to
        // the thread remains valid.
        connection->fd = fd;
        connection->thread = std::thread(&FaultProxy::serve, this, connection.get());
        m_connections.push_back(std::move(connection));
    }
}

FaultProxy::Fault FaultProxy::decide(const QByteArray &method, const QByteArray &path)
{
    std::lock_guard lock(m_mutex);
    // Numbers from 0 for each pair of method and path. serve() passes the path without its query,
    // so "/a?p=1" and "/a?p=2" are occurrences 0 and 1 of the same request.
    const int occurrence = m_occurrences[{ method, path }]++;
    if (!m_faultsOn || !m_rule)
        return Fault::None;
    return m_rule(Request { method, path, occurrence });
}

void FaultProxy::made(Fault fault, const QByteArray &method, const QByteArray &path)
{
    std::lock_guard lock(m_mutex);
    ++m_counts[fault];
    // The path is decoded for the log only: "/a%20b" is listed as "/a b", while the rule sees the
    // encoded form.
    m_log.append(
        name(fault) + u' ' + QString::fromLatin1(method) + u' ' + QUrl::fromPercentEncoding(path));
}

// Keeps the client waiting without an answer; false once it has given up (or the proxy stops),
// true when the stall was released (the connection is then closed too).
bool FaultProxy::stall(int client)
{
    const int generation = m_stallGeneration;
    while (!m_stopping && m_stallGeneration == generation) {
        pollfd p { client, POLLIN, 0 };
        const int ready = ::poll(&p, 1, pollMs);
        if (ready < 0)
            return false;
        if (ready > 0) {
            char byte;
            // Peeking tells a closed connection (0) from waiting data without taking that data.
            // Since unread data makes the next poll() return at once, the pause below keeps the
            // loop from spinning.
            if (::recv(client, &byte, 1, MSG_PEEK) <= 0)
                return false;
            // More bytes from a client that waits: it is still there; keep them unread.
            ::poll(nullptr, 0, pollMs);
        }
    }
    return true;
}

void FaultProxy::serve(Connection *connection)
{
    // Leaving the loop ends the connection. The descriptor is only shut down here; closing it is
    // left to whoever joins the thread.
    const int client = connection->fd;
    QByteArray buffer;
    for (;;) {
        std::optional<Message> request = readMessage(client, buffer, false, m_stopping);
        if (!request)
            break;
        const QByteArray method = request->startLine.split(' ').value(0);
        QByteArray target = targetOf(*request);
        const QByteArray path
            = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
        const bool close = request->header("Connection").toLower() == "close"
            || request->startLine.endsWith("HTTP/1.0");
        // False when sending failed or the client wants the connection closed; the callers leave
        // the loop in both cases.
        auto answer = [&](const QByteArray &wire) { return sendAll(client, wire) && !close; };

        // The target of the Redirect fault is answered before decide(), so following the redirect
        // is neither numbered, spoiled nor sent to the server.
        if (method == "GET" && path == "/login") {
            Message page { "HTTP/1.1 200 OK", { { "Content-Type", "text/html; charset=utf-8" } },
                "<!DOCTYPE html><html><head><title>Logga in</title></head>"
                "<body><form method=\"post\">Logga in</form></body></html>" };
            if (!answer(page.wire(close)))
                break;
            continue;
        }

        Fault fault = decide(method, path);
        // Both faults are answered without the server, so a POST that meets one of them changes
        // nothing there.
        if (fault == Fault::Redirect || fault == Fault::EmptyOk) {
            made(fault, method, path);
            const Message reply = fault == Fault::Redirect
                ? Message { "HTTP/1.1 302 Found", { { "Location", "/login" } }, {} }
                : Message { "HTTP/1.1 200 OK", {}, {} };
            if (!answer(reply.wire(close)))
                break;
            continue;
        }
        if (fault == Fault::Stall) {
            made(fault, method, path);
            // The result does not matter here: released or given up, the connection ends without
            // an answer.
            stall(client);
            break;
        }

        // Works on a copy of the request, so it can run twice for one request, as SiblingListing
        // needs. Nothing is returned when connecting, sending or reading fails.
        auto forward = [&](const QByteArray &forwardTarget) -> std::optional<Message> {
            const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(m_upstreamPort);
            std::optional<Message> response;
            if (upstream >= 0
                && ::connect(upstream, reinterpret_cast<sockaddr *>(&address), sizeof address)
                    == 0) {
                Message out = *request;
                out.startLine = method + ' ' + forwardTarget + " HTTP/1.1";
                // Asking the server to close lets readMessage() find the end of an answer that has
                // no length.
                QByteArray wire = out.head(true);
                // head() has dropped the client's length, so it is set again from the body. A POST
                // without a body gets an explicit 0.
                if (!out.body.isEmpty() || method == "POST")
                    wire += "Content-Length: " + QByteArray::number(out.body.size()) + "\r\n";
                wire += "\r\n" + out.body;
                QByteArray reply;
                if (sendAll(upstream, wire))
                    response = readMessage(upstream, reply, true, m_stopping);
            }
            if (upstream >= 0)
                ::close(upstream);
            return response;
        };

        // A listing of another folder: the one above, or one beside the folder asked for.
        const QByteArray browse = "/api/browse/";
        if ((fault == Fault::AncestorListing || fault == Fault::SiblingListing)
            && path.startsWith(browse) && path.size() > browse.size()) {
            // For "/api/browse/a/b/" the folder is "a/b", the parent "a" and `own` is "b". For a
            // folder at the top, such as "a", `slash` is -1, the parent is empty and `own` is "a".
            QByteArray folder = path.mid(browse.size());
            while (folder.endsWith('/'))
                folder.chop(1);
            const qsizetype slash = folder.lastIndexOf('/');
            const QByteArray parent = slash < 0 ? QByteArray() : folder.left(slash);
            const QByteArray own = folder.mid(slash + 1);
            std::optional<QByteArray> other;
            if (fault == Fault::AncestorListing) {
                other = browse + parent;
            } else if (auto listing = forward(withPath(target, browse + parent))) {
                const QJsonArray entries
                    = QJsonDocument::fromJson(listing->body).object().value(u"entries").toArray();
                for (const auto &value : entries) {
                    const QJsonObject entry = value.toObject();
                    // `own` comes from the URL and is still percent-encoded, so the names are
                    // encoded before comparing: "my dir" becomes "my%20dir".
                    const QByteArray name
                        = QUrl::toPercentEncoding(entry.value(u"name").toString());
                    if (entry.value(u"is_dir").toBool() && name != own) {
                        other = browse + (parent.isEmpty() ? name : parent + '/' + name);
                        break;
                    }
                }
            }
            // Without another folder to show, the request goes on unchanged and no fault is
            // recorded.
            if (other) {
                made(fault, method, path);
                target = withPath(target, *other);
            }
        }

        std::optional<Message> response = forward(target);
        if (!response) {
            Message failure { "HTTP/1.1 502 Bad Gateway", { { "Content-Type", "text/plain" } },
                "the server did not answer the proxy" };
            if (!answer(failure.wire(close)))
                break;
            continue;
        }
        const bool succeeded = response->startLine.split(' ').value(1) == "200";
        // A body of 9 bytes gives 4. With 0 or 1 byte the half is 0, and the answer passes whole
        // and unrecorded.
        const qsizetype half = response->body.size() / 2;
        if (fault == Fault::CutBody && succeeded && half > 0) {
            made(fault, method, path);
            // Announces the full length but sends half, say 4 of 9 bytes, and then ends the
            // connection, so the client can notice that the transfer broke off.
            sendAll(client,
                response->head(true)
                    + "Content-Length: " + QByteArray::number(response->body.size()) + "\r\n\r\n"
                    + response->body.left(half));
            break;
        }
        if (fault == Fault::ShortBody && succeeded && half > 0) {
            made(fault, method, path);
            // Here wire() announces the shortened size, 4 in the same example. The answer is
            // well-formed HTTP and the connection can go on; only the content shows that something
            // is lacking.
            response->body.truncate(half);
        }
        if (!answer(response->wire(close)))
            break;
    }
    ::shutdown(client, SHUT_RDWR);
    // Has to stay last: from here on the acceptor may join this thread, close the descriptor and
    // free the Connection.
    connection->done = true;
}
