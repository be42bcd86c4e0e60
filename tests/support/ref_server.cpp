/*
 * Starts the reference server as a child process, learns its port from its output and talks to it
 * with hand-written HTTP. Constructing the fixture already starts the server; a failure is not
 * thrown but shows as isRunning() being false, because m_port stays 0 until a usable address line
 * has been read. start() and requestLog() share m_pendingOutput: the first takes the address line
 * off its front, the second turns what follows into log lines. login() and createUser() go through
 * request(), which opens a new connection each time.
 */
#include "ref_server.h"

#include "await_task.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTcpSocket>

namespace {

constexpr int startTimeoutMs = 15000;
constexpr int requestTimeoutMs = 30000;

// Percent-encoding keeps a value from being read as form syntax: "a&b" goes out as "a%26b" and
// stays one field.
QByteArray formValue(const QString &value)
{
    return QUrl::toPercentEncoding(value);
}

// Splits a raw HTTP answer into status, headers and body (Content-Length or read-to-close).
RefServer::Response parseResponse(const QByteArray &raw)
{
    RefServer::Response response;
    const qsizetype headerEnd = raw.indexOf("\r\n\r\n");
    // Without the blank line after the headers the status stays 0, the same answer as for a
    // connection that failed.
    if (headerEnd < 0)
        return response;
    // Splitting at "\n" leaves a "\r" on each line, which the trimming removes. In "HTTP/1.1 200
    // OK" the status is the part at index 1; value() gives an empty text for a missing part, so a
    // malformed line ends as 0.
    const QList<QByteArray> lines = raw.left(headerEnd).split('\n');
    const QList<QByteArray> statusParts = lines.value(0).trimmed().split(' ');
    response.status = statusParts.value(1).toInt();
    // Names are stored in lower case because Response::header() looks them up that way. When a
    // header is repeated, the last value replaces the earlier ones.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            response.headers.insert(
                lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    response.body = raw.mid(headerEnd + 4);
    return response;
}

} // namespace

RefServer::RefServer()
    : RefServer(Options {})
{ }

RefServer::RefServer(Options options)
    : m_options(std::move(options))
{
    if (m_options.dataDir.isEmpty()) {
        // The folder belongs to the fixture, not to one run of the process, so restart() finds the
        // same data again.
        m_tempDir = std::make_unique<QTemporaryDir>();
        m_dataDir = m_tempDir->path();
    } else {
        m_dataDir = m_options.dataDir;
    }
    start();
}

RefServer::~RefServer()
{
    // The process has to be gone before the members are destroyed, since m_tempDir then removes
    // the folder it works in.
    stop();
}

bool RefServer::start()
{
    // Clears what an earlier run left, so that half a line from the old process cannot be taken
    // for the start of the new one's address line.
    m_port = 0;
    m_error.clear();
    m_pendingOutput.clear();
    m_process = std::make_unique<QProcess>();
    // Only stdout comes through the pipe; stderr goes straight to the test's own, so messages
    // there cannot get in front of the address line.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CORVANE_ADMIN_PASSWORD"), adminPassword());
    m_process->setProcessEnvironment(env);

    // Port 0 lets the system choose a free port, so several fixtures can run at the same time.
    QStringList args { QStringLiteral("--data"), m_dataDir, QStringLiteral("--host"),
        QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QStringLiteral("0") };
    if (m_options.logRequests)
        args << QStringLiteral("--log-requests");
    args << m_options.extraArgs;
    m_process->start(QStringLiteral(CORVANE_REFSERVER_PATH), args);
    if (!m_process->waitForStarted(startTimeoutMs)) {
        m_error = QStringLiteral("could not start %1: %2")
                      .arg(QStringLiteral(CORVANE_REFSERVER_PATH), m_process->errorString());
        return false;
    }

    // The first line on stdout is "listening on http://HOST:PORT".
    QDeadlineTimer deadline(startTimeoutMs);
    // Waits in steps of 100 ms, so a process that exits early, for example over a bad argument, is
    // noticed at once and not after the full 15 seconds.
    while (!m_pendingOutput.contains('\n')) {
        if (deadline.hasExpired() || m_process->state() != QProcess::Running) {
            m_error = QStringLiteral("the server did not report its address");
            return false;
        }
        m_process->waitForReadyRead(100);
        m_pendingOutput += m_process->readAllStandardOutput();
    }
    const qsizetype newline = m_pendingOutput.indexOf('\n');
    const QByteArray firstLine = m_pendingOutput.left(newline).trimmed();
    // Whatever arrived together with the address line stays buffered for requestLog().
    m_pendingOutput.remove(0, newline + 1);
    const qsizetype colon = firstLine.lastIndexOf(':');
    if (!firstLine.startsWith("listening on ") || colon < 0) {
        m_error = QStringLiteral("unexpected first line: ") + QString::fromUtf8(firstLine);
        return false;
    }
    // toUShort() gives 0 for text that is no number or exceeds 65535, which counts as a failed
    // start.
    m_port = firstLine.mid(colon + 1).toUShort();
    return m_port != 0;
}

void RefServer::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    m_process.reset();
    m_port = 0;
}

bool RefServer::restart()
{
    stop();
    // Marks taken before a restart no longer fit, as the log counts from 0 again.
    m_log.clear();
    return start();
}

bool RefServer::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running && m_port != 0;
}

QString RefServer::errorString() const
{
    return m_error;
}

QUrl RefServer::baseUrl() const
{
    return QUrl(baseUrlText());
}

QString RefServer::baseUrlText() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QStringList RefServer::requestLog()
{
    if (m_process) {
        // A wait of 0 ms fetches what is already in the pipe without blocking.
        m_process->waitForReadyRead(0);
        m_pendingOutput += m_process->readAllStandardOutput();
    }
    qsizetype newline;
    // Takes complete lines only; an unfinished one stays in the buffer until a later call brings
    // its end.
    while ((newline = m_pendingOutput.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_pendingOutput.left(newline)).trimmed();
        m_pendingOutput.remove(0, newline + 1);
        // Only request lines: "<METHOD> <path> <status>"; other output is informational.
        if (line.count(QLatin1Char(' ')) == 2 && line.at(0).isUpper())
            m_log << line;
    }
    return m_log;
}

QStringList RefServer::requestsAfter(int mark)
{
    static const QByteArray probe = "/api/__probe_round_trip";
    request("GET", probe);
    QStringList lines;
    // The probe is the last line the server writes for this round trip; wait until it is read.
    testsupport::waitUntil([&] {
        lines = requestLog().mid(mark);
        return !lines.isEmpty() && lines.last().contains(QString::fromLatin1(probe));
    });
    // With a mark of 3, two new requests and the probe give three lines, of which two are
    // returned. The probe's line stays in m_log, which is why logMark() adds 1.
    lines.removeLast();
    return lines;
}

RefServer::Response RefServer::request(const QByteArray &method, const QByteArray &target,
    const QByteArray &bearerToken, const QByteArray &body, const QByteArray &contentType,
    const QList<QPair<QByteArray, QByteArray>> &extraHeaders) const
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), m_port);
    if (!socket.waitForConnected(requestTimeoutMs))
        return {};

    QByteArray raw = method + ' ' + target + " HTTP/1.1\r\n";
    raw += "Host: 127.0.0.1:" + QByteArray::number(m_port) + "\r\n";
    // The server closing the connection is what tells the read loop below that the answer is
    // complete.
    raw += "Connection: close\r\n";
    if (!bearerToken.isEmpty())
        raw += "Authorization: Bearer " + bearerToken + "\r\n";
    if (!contentType.isEmpty())
        raw += "Content-Type: " + contentType + "\r\n";
    for (const auto &[name, value] : extraHeaders)
        raw += name + ": " + value + "\r\n";
    // A POST without a body still announces a length of 0, so the server need not guess whether
    // one follows.
    if (!body.isEmpty() || method == "POST")
        raw += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    raw += "\r\n" + body;
    socket.write(raw);

    QByteArray answer;
    QDeadlineTimer deadline(requestTimeoutMs);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        if (socket.waitForReadyRead(100))
            answer += socket.readAll();
    }
    // Bytes that came in together with the close are still in the socket's buffer after the loop
    // ends.
    answer += socket.readAll();
    return parseResponse(answer);
}

QString RefServer::login(const QString &user, const QString &password) const
{
    const QByteArray body
        = QJsonDocument(QJsonObject { { "username", user }, { "password", password } }).toJson();
    const Response response = request("POST", "/api/auth/login", {}, body, "application/json");
    if (response.status != 200)
        return {};
    return QJsonDocument::fromJson(response.body).object().value("token").toString();
}

bool RefServer::createUser(const QString &adminToken, const QString &name, const QString &password,
    const QString &role) const
{
    const QByteArray body = "username=" + formValue(name) + "&password=" + formValue(password)
        + "&role=" + formValue(role);
    const Response response = request(
        "POST", "/users/create", adminToken.toUtf8(), body, "application/x-www-form-urlencoded");
    return response.status == 200;
}
