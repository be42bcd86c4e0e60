#pragma once

// A scripted HTTP/1.1 server on 127.0.0.1 for tests that check exact bytes or odd answers.
// It records every request as it arrived (request line, headers in order with their spelling,
// body) and answers each with the next scripted response, or with the default response once
// the script is used up (200, empty body, unless set otherwise).
//
//     ScriptedServer server;
//     server.enqueue(ScriptedServer::Response::json(500, R"({"error":"Disken är full"})"));
//     CorvaneApi api(server.baseUrl(), "Bearer t");
//     ... run an operation ...
//     QCOMPARE(server.lastRequest().header("Authorization"), "Bearer t");

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <deque>

class QTcpServer;
class QTcpSocket;

class ScriptedServer : public QObject
{
    Q_OBJECT
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Request
    {
        QByteArray method;
        QByteArray target; // path and query exactly as sent, still percent-encoded
        QByteArray version;
        Headers headers; // in the order sent, names spelled as sent
        QByteArray body; // after chunked decoding, if the client chunked it
        QByteArray raw; // request head and body exactly as received

        // First value of a header, name compared without case; empty when absent.
        QByteArray header(const QByteArray &name) const;
        bool hasHeader(const QByteArray &name) const;
        QList<QByteArray> headerNames() const;
        QByteArray path() const; // target before "?"
        QByteArray query() const; // target after "?", empty without one
    };

    struct Response
    {
        int status = 200;
        Headers headers; // sent in this order; Content-Length and Connection are added
        QByteArray body;
        bool dropConnection = false; // close the connection without answering
        bool held = false; // kept back until releaseHeld(): an answer that is late

        static Response json(int status, const QByteArray &body);
        static Response text(
            int status, const QByteArray &body, const QByteArray &contentType = "text/plain");
        static Response withoutContentType(int status, const QByteArray &body);
        static Response redirect(int status, const QByteArray &location);
        static Response drop();
        // An answer the server keeps back until releaseHeld() is called.
        static Response heldBack(Response response);
    };

    explicit ScriptedServer(QObject *parent = nullptr);
    ~ScriptedServer() override;

    quint16 port() const;
    QString baseUrl() const; // "http://127.0.0.1:<port>"

    void enqueue(const Response &response);
    void setDefaultResponse(const Response &response);
    // Answers every request for `path` (target before "?") with `response`, ahead of the script:
    // for requests a client may send in either order.
    void setResponseFor(const QByteArray &path, const Response &response);
    void reset(); // forgets recorded requests and the script

    const QList<Request> &requests() const { return m_requests; }
    Request lastRequest() const { return m_requests.value(m_requests.size() - 1); }
    // Spins the event loop until `count` requests have arrived in total.
    bool waitForRequests(int count, int timeoutMs = 5000);

    // Sends the answers kept back so far, in the order their requests came.
    void releaseHeld();
    int heldCount() const { return int(m_held.size()); }

    // One request of the test's own through a separate connection, answered and awaited: every
    // request the client had started before it has arrived by then. Not recorded, and it does
    // not use up the script. Use it before asserting that nothing (more) was sent.
    bool roundTrip(int timeoutMs = 5000);

    // A loopback port on which nothing listens (for refused connections).
    static quint16 closedPort();

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    // Takes one complete request off the front of `buffer`; false when more bytes are needed.
    bool takeRequest(QByteArray &buffer, Request &request);
    void answer(QTcpSocket *socket, const Response &response);

    QTcpServer *m_server;
    QList<Request> m_requests;
    std::deque<Response> m_script;
    QList<QPair<QTcpSocket *, Response>> m_held;
    Response m_default;
    QHash<QByteArray, Response> m_byPath;
};
