#pragma once

// Test fixture: an HTTP/1.1 proxy on 127.0.0.1 in front of a loopback server (the reference
// server) that forwards every request and, when its rule says so, answers one the way a
// misbehaving reverse proxy or link does: a redirect to a login page or an empty 200 instead of
// forwarding, a download cut off after part of its body or shortened with a matching smaller
// Content-Length, a request that is never answered, a listing of another folder.
//
//     FaultProxy proxy(server.port());
//     proxy.setRule([](const FaultProxy::Request &request) {
//         return request.method == "POST" && request.path.startsWith("/upload/")
//             ? FaultProxy::Fault::Redirect : FaultProxy::Fault::None;
//     });
//     auto api = std::make_shared<CorvaneApi>(proxy.baseUrl(), "Bearer " + token);
//     ... run an operation ...
//     QCOMPARE(proxy.count(FaultProxy::Fault::Redirect), 1);
//
// Each client connection is served on a thread of its own with blocking sockets, so the proxy
// needs no event loop and keeps answering while the test's thread waits. Client connections are
// kept alive; every forwarded request goes to the server on a new connection, and every answer
// goes back with a Content-Length (a chunked answer is decoded first). A GET of "/login", where
// the redirects point, is answered by the proxy itself with a small HTML login page.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

class FaultProxy
{
public:
    enum class Fault {
        None,
        Redirect, // "302 Found" to "/login", not forwarded
        EmptyOk, // "200 OK" with an empty body, not forwarded
        CutBody, // forwarded; the connection closes after half the body
        ShortBody, // forwarded; half the body with a Content-Length to match
        Stall, // never answered, until the client gives up or releaseStalls()
        SiblingListing, // a listing: another folder's beside it is answered instead
        AncestorListing, // a listing: the folder above it is answered instead
    };
    static QString name(Fault fault);

    // What the rule sees of a request: the method, the target before "?" (still
    // percent-encoded) and how many requests with this method and path came before it since the
    // last resetOccurrences(), so a rule can decide by what was asked rather than by the order
    // in which concurrent requests happen to arrive.
    struct Request
    {
        QByteArray method;
        QByteArray path;
        int occurrence = 0;
    };
    using Rule = std::function<Fault(const Request &)>;

    explicit FaultProxy(quint16 upstreamPort);
    ~FaultProxy();
    FaultProxy(const FaultProxy &) = delete;
    FaultProxy &operator=(const FaultProxy &) = delete;

    bool isListening() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QString baseUrl() const; // "http://127.0.0.1:<port>"

    // The rule applies while faults are on; without a rule, or with faults off, every request is
    // forwarded as it is. A fault that does not apply to the answer (a body too short to cut, a
    // listing of the server's root) is not made, and not counted.
    void setRule(Rule rule);
    void setFaultsOn(bool on);
    void resetOccurrences();

    // The faults made so far, by kind, and one line "<fault> <METHOD> <path>" each in the order
    // they were made; clearLog() forgets the lines (not the counts).
    int count(Fault fault) const;
    QMap<Fault, int> counts() const;
    QStringList log() const;
    void clearLog();

    // Closes the connections of the requests stalled so far, as a link that comes back does.
    void releaseStalls();

private:
    struct Connection
    {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> done { false };
    };
    void acceptLoop();
    void serve(Connection *connection);
    Fault decide(const QByteArray &method, const QByteArray &path);
    void made(Fault fault, const QByteArray &method, const QByteArray &path);
    bool stall(int client);

    const quint16 m_upstreamPort;
    quint16 m_port = 0;
    int m_listenFd = -1;
    std::thread m_acceptor;
    std::atomic<bool> m_stopping { false };
    std::atomic<bool> m_faultsOn { false };
    std::atomic<int> m_stallGeneration { 0 };

    mutable std::mutex m_mutex; // guards everything below
    Rule m_rule;
    QMap<QPair<QByteArray, QByteArray>, int> m_occurrences;
    QMap<Fault, int> m_counts;
    QStringList m_log;
    std::list<std::unique_ptr<Connection>> m_connections;
};
