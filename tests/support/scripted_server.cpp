/*
 * Answers HTTP requests on loopback with prepared responses and records what it was asked. Work is
 * driven by Qt signals, so the server's thread has to process events for anything to be answered.
 * Incoming bytes collect per socket until takeRequest() can cut a whole request off the front;
 * onReadyRead() then records it, picks a response and either passes it to answer() or parks it in
 * m_held until releaseHeld(). Answering ends the connection, so a client connects anew for its
 * next request.
 */
#include "scripted_server.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <utility>

#include "await_task.h"

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    // Other codes still get a well-formed status line, such as "HTTP/1.1 418 Status".
    default:
        return "Status";
    }
}

bool hasHeaderIn(const ScriptedServer::Headers &headers, const QByteArray &name)
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Decodes a chunked body; false when it is not complete yet. `consumed` is its length on the wire.
bool decodeChunked(const QByteArray &data, QByteArray &body, qsizetype &consumed)
{
    // Decoding starts from the first chunk on each call, as nothing is kept between calls. For
    // "5\r\nhello\r\n0\r\n\r\n" the data is taken from position 3, the next size line starts at
    // 10, and `consumed` ends as 15.
    qsizetype pos = 0;
    body.clear();
    for (;;) {
        const qsizetype lineEnd = data.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return false;
        bool ok = false;
        // The size is hexadecimal ("1a" means 26 bytes), and anything after ";" is a chunk
        // extension, which is dropped.
        const qsizetype size
            = data.mid(pos, lineEnd - pos).split(';').first().trimmed().toLongLong(&ok, 16);
        if (!ok)
            return false;
        pos = lineEnd + 2;
        if (size == 0) {
            // The search begins at the end of the "0" line, not after it: without trailers that
            // line break is itself the first half of the "\r\n\r\n". With trailers the match lies
            // behind the last of them.
            const qsizetype end = data.indexOf("\r\n\r\n", lineEnd);
            if (end < 0 && data.mid(pos, 2) != "\r\n")
                return false;
            consumed = end >= 0 ? end + 4 : pos + 2;
            return true;
        }
        // The 2 is for the line break that follows the chunk's data and is not part of the body.
        if (data.size() < pos + size + 2)
            return false;
        body += data.mid(pos, size);
        pos += size + 2;
    }
}

} // namespace

QByteArray ScriptedServer::Request::header(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return {};
}

bool ScriptedServer::Request::hasHeader(const QByteArray &name) const
{
    return hasHeaderIn(headers, name);
}

QList<QByteArray> ScriptedServer::Request::headerNames() const
{
    // Names keep the order and spelling in which they were sent, repeats included, so a test can
    // check either.
    QList<QByteArray> names;
    for (const auto &header : headers)
        names.append(header.first);
    return names;
}

QByteArray ScriptedServer::Request::path() const
{
    const qsizetype question = target.indexOf('?');
    return question < 0 ? target : target.left(question);
}

QByteArray ScriptedServer::Request::query() const
{
    const qsizetype question = target.indexOf('?');
    // A target without "?" and one that ends in "?" both give an empty query.
    return question < 0 ? QByteArray() : target.mid(question + 1);
}

ScriptedServer::Response ScriptedServer::Response::json(int status, const QByteArray &body)
{
    return { status, { { "Content-Type", "application/json" } }, body };
}

ScriptedServer::Response ScriptedServer::Response::text(
    int status, const QByteArray &body, const QByteArray &contentType)
{
    return { status, { { "Content-Type", contentType } }, body };
}

ScriptedServer::Response ScriptedServer::Response::withoutContentType(
    int status, const QByteArray &body)
{
    // No type is filled in later either: answer() adds only Content-Length and Connection.
    return { status, {}, body };
}

ScriptedServer::Response ScriptedServer::Response::redirect(int status, const QByteArray &location)
{
    return { status, { { "Location", location } }, {} };
}

ScriptedServer::Response ScriptedServer::Response::drop()
{
    Response response;
    response.dropConnection = true;
    return response;
}

ScriptedServer::Response ScriptedServer::Response::heldBack(Response response)
{
    // The response was passed by value, so the caller's own one is not marked as held.
    response.held = true;
    return response;
}

namespace {
const QByteArray kProbePath = "/__scripted_server_probe";
} // namespace

ScriptedServer::ScriptedServer(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    // Without a port no test could go on, so a failure ends the program.
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        qFatal(
            "ScriptedServer: cannot listen on 127.0.0.1: %s", qPrintable(m_server->errorString()));
    connect(m_server, &QTcpServer::newConnection, this, &ScriptedServer::onNewConnection);
}

ScriptedServer::~ScriptedServer() = default;

quint16 ScriptedServer::port() const
{
    return m_server->serverPort();
}

QString ScriptedServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void ScriptedServer::enqueue(const Response &response)
{
    m_script.push_back(response);
}

void ScriptedServer::setDefaultResponse(const Response &response)
{
    m_default = response;
}

void ScriptedServer::setResponseFor(const QByteArray &path, const Response &response)
{
    // Such a response is not used up: it answers each request for the path until it is replaced or
    // reset() is called.
    m_byPath.insert(path, response);
}

void ScriptedServer::reset()
{
    // Held requests are not touched; they still wait for releaseHeld().
    m_requests.clear();
    m_script.clear();
    m_default = Response();
    m_byPath.clear();
}

void ScriptedServer::releaseHeld()
{
    // The list is emptied before answering, so a request held from now on lands in a fresh list
    // and waits for the next release.
    const auto held = std::exchange(m_held, {});
    for (const auto &[socket, response] : held) {
        if (socket->state() == QAbstractSocket::ConnectedState)
            answer(socket, response);
    }
}

bool ScriptedServer::roundTrip(int timeoutMs)
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port());
    // The socket buffers this until it is connected. The server closes the connection after
    // answering, and that close is what the wait below looks for.
    probe.write("GET " + kProbePath + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return testsupport::waitUntil(
        [&] { return probe.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
}

bool ScriptedServer::waitForRequests(int count, int timeoutMs)
{
    // Counts since the last reset(); probes of roundTrip() are not included. More requests than
    // asked for also satisfy it.
    return testsupport::waitUntil([&] { return m_requests.size() >= count; }, timeoutMs);
}

quint16 ScriptedServer::closedPort()
{
    // Listening briefly makes the system name a free port. Nothing holds it after close(), so use
    // it soon.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

void ScriptedServer::onNewConnection()
{
    // One signal can stand for several waiting connections, so the queue is emptied each time.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        // Deletion is deferred because answer() can cause this signal while onReadyRead() is still
        // using the socket.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void ScriptedServer::onReadyRead(QTcpSocket *socket)
{
    // A request may arrive in several pieces; the unfinished rest is kept on the socket itself and
    // so disappears with it.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    Request request;
    while (takeRequest(buffer, request)) {
        // Checked before recording, so a probe neither shows up in the requests nor uses up a
        // scripted response.
        if (request.path() == kProbePath) {
            answer(socket, Response());
            return;
        }
        m_requests.append(request);
        // A response set for the path wins, then the next scripted one, then the default. With 500
        // and 200 enqueued and "/a" set, requests for /b, /a, /c and /d get 500, the one for "/a",
        // 200 and the default: a match by path leaves the script as it is.
        Response response = m_default;
        if (const auto byPath = m_byPath.constFind(request.path()); byPath != m_byPath.cend()) {
            response = *byPath;
        } else if (!m_script.empty()) {
            response = m_script.front();
            m_script.pop_front();
        }
        // The request is already recorded, so waitForRequests() can see it while the client still
        // waits.
        if (response.held) {
            m_held.append({ socket, response });
            return;
        }
        answer(socket, response);
        // After answer() the socket is closing or closed, so a second request in the same buffer
        // is not taken.
        if (response.dropConnection || socket->state() != QAbstractSocket::ConnectedState)
            return;
    }
    socket->setProperty("buffer", buffer);
}

bool ScriptedServer::takeRequest(QByteArray &buffer, Request &request)
{
    // On false the buffer is left unchanged, and the next call parses from its start again with
    // more bytes; `request` may be partly filled by then and must not be used.
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return false;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    request = Request();
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    request.version = requestLine.value(2);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        const qsizetype colon = line.indexOf(':');
        request.headers.append({ line.left(colon), line.mid(colon + 1).trimmed() });
    }
    const qsizetype bodyStart = headEnd + 4;
    qsizetype consumed = 0;
    // Chunked coding takes precedence over a Content-Length sent beside it.
    if (request.header("Transfer-Encoding").toLower().contains("chunked")) {
        qsizetype chunkedLength = 0;
        if (!decodeChunked(buffer.mid(bodyStart), request.body, chunkedLength))
            return false;
        consumed = bodyStart + chunkedLength;
    } else {
        // A missing header reads as 0, so the request ends at the blank line.
        const qsizetype length = request.header("Content-Length").toLongLong();
        if (buffer.size() < bodyStart + length)
            return false;
        request.body = buffer.mid(bodyStart, length);
        consumed = bodyStart + length;
    }
    // `raw` keeps the bytes as sent, chunk sizes included, while `body` is decoded. Bytes beyond
    // `consumed` belong to the next request and stay in the buffer.
    request.raw = buffer.left(consumed);
    buffer.remove(0, consumed);
    return true;
}

void ScriptedServer::answer(QTcpSocket *socket, const Response &response)
{
    if (response.dropConnection) {
        // Closes without sending a byte, so the client sees a lost connection and no status.
        socket->abort();
        return;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
        + reasonPhrase(response.status) + "\r\n";
    for (const auto &[name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    // A length set by the test goes out as given, even when it does not match: 100 with a body of
    // 10 bytes looks to the client like a download cut short.
    if (!hasHeaderIn(response.headers, "Content-Length"))
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    // One request per connection keeps the script's order plain to follow.
    out += "Connection: close\r\n\r\n" + response.body;
    socket->write(out);
    // Closes only after the bytes just written have been sent, unlike abort().
    socket->disconnectFromHost();
}
