#pragma once

// Test fixture: a real corvane-refserver on 127.0.0.1 with an ephemeral port and a temporary data
// folder. The administrator "admin" gets a known password (adminPassword()). The process is killed
// when the fixture is destroyed.
//
//     RefServer server;
//     QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
//     const QString adminToken = server.login(server.adminName(), server.adminPassword());
//     QVERIFY(server.createUser(adminToken, "bob", "bob-pw", "read-write"));
//     auto api = std::make_shared<CorvaneApi>(server.baseUrlText(), "Bearer " + adminToken);
//
// The helpers talk plain HTTP/1.1 over a blocking QTcpSocket, so they need no event loop and
// do not depend on the API client.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

class RefServer
{
public:
    struct Options
    {
        QStringList extraArgs; // more command-line arguments, e.g. {"--max-body", "1024"}
        // Pass --log-requests; the lines collect in requestLog(). The process writes to a pipe:
        // with many requests and no event loop running, call requestLog() now and then.
        bool logRequests = false;
        QString dataDir; // use this data folder instead of a fresh temporary one
    };

    struct Response
    {
        int status = 0; // 0 when the request could not be made
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
        QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    };

    RefServer();
    explicit RefServer(Options options);
    ~RefServer();
    RefServer(const RefServer &) = delete;
    RefServer &operator=(const RefServer &) = delete;

    bool isRunning() const;
    QString errorString() const;

    QUrl baseUrl() const; // http://127.0.0.1:<port>
    QString baseUrlText() const; // the same, as text without trailing "/"
    quint16 port() const { return m_port; }
    QString adminName() const { return QStringLiteral("admin"); }
    QString adminPassword() const { return QStringLiteral("test-admin-secret"); }
    QString dataDir() const { return m_dataDir; }
    QString filesDir() const { return m_dataDir + QStringLiteral("/files"); } // the document tree

    // Stops the server and starts it again on the same data folder (it gets a new port).
    bool restart();
    void stop();

    // Lines "<METHOD> <path> <status>" printed so far (only with Options::logRequests). Reads
    // what the process has written without needing an event loop.
    QStringList requestLog();
    // The request lines logged after the first `mark` ones, once one more request of the test's
    // own (a probe, left out of the answer) has been answered: whatever the client sent before
    // the call has been logged by then. With Options::logRequests only.
    QStringList requestsAfter(int mark);
    // Where the log stands once every request sent so far has been logged (after a probe).
    int logMark() { return requestLog().size() + requestsAfter(requestLog().size()).size() + 1; }

    // One raw HTTP/1.1 request (Connection: close). `target` is sent exactly as given, e.g.
    // "/api/browse/Users/bob?x=1"; a bearer token, when given, goes into "Authorization".
    Response request(const QByteArray &method, const QByteArray &target,
        const QByteArray &bearerToken = {}, const QByteArray &body = {},
        const QByteArray &contentType = {},
        const QList<QPair<QByteArray, QByteArray>> &extraHeaders = {}) const;

    // The token of a successful login, or an empty text.
    QString login(const QString &user, const QString &password) const;
    // Creates an account through the server (admin token needed); true on success.
    bool createUser(const QString &adminToken, const QString &name, const QString &password,
        const QString &role) const;

private:
    bool start();

    Options m_options;
    std::unique_ptr<QTemporaryDir> m_tempDir;
    QString m_dataDir;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_error;
    QByteArray m_pendingOutput;
    QStringList m_log;
};
