// The time limits and cancels of CorvaneApi's requests, on both HTTP clients: a server that
// accepts and never answers, one that sends half a body and stalls, and a connect that never
// completes all end as TransportError of kind TimedOut within the API's stall limit; a transfer
// that keeps moving is never cut, also while it waits behind others for a connection; a listing
// or a download cancelled mid-transfer, also from another thread, ends with TransferCancelled
// at once.

#include "api/corvane_api.h"
#include "api_operation.h"
#include "await_task.h"
#include "scripted_server.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using testsupport::discard;
using testsupport::op;
using BulkClient = CorvaneApi::BulkClient;
Q_DECLARE_METATYPE(CorvaneApi::BulkClient)

namespace {

// "ok", "timed out", "cancelled", "transport <kind>: <text>", "still running" or the error text.
template<typename T>
QString outcome(const testsupport::Awaited<T> &result)
{
    if (result.timedOut)
        return u"still running"_s;
    if (result.ok())
        return u"ok"_s;
    if (result.template errorAs<TransferCancelled>())
        return u"cancelled"_s;
    if (const auto *error = result.template errorAs<TransportError>()) {
        return error->kind == TransportError::Kind::TimedOut
            ? u"timed out"_s
            : u"transport %1: %2"_s.arg(int(error->kind)).arg(error->message());
    }
    return result.errorText();
}

// A loopback HTTP server that misbehaves in one way for every request: it never answers, it
// sends the head and half the body and then nothing, or it sends the whole answer slowly, a
// piece at a time, without a pause as long as the client's limit.
class SlowServer : public QObject
{
public:
    enum class Mode { Silent, HalfBody, Trickle };

    explicit SlowServer(Mode mode)
        : m_mode(mode)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onRead(socket); });
            }
        });
    }

    QString baseUrl() const { return u"http://127.0.0.1:%1"_s.arg(m_server.serverPort()); }
    int requests() const { return m_requests; }
    // Every byte the server meant to send before stalling has gone out to the client.
    bool sentAll() const { return m_requests > 0 && m_written == m_requests; }

    static constexpr int pieces = 10;
    static constexpr int pieceMs = 100;

private:
    void onRead(QTcpSocket *socket)
    {
        QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
        socket->setProperty("buffer", buffer);
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0 || socket->property("seen").toBool())
            return;
        const qsizetype length = buffer.mid(buffer.toLower().indexOf("content-length:") + 15)
                                     .split('\r')
                                     .first()
                                     .trimmed()
                                     .toLongLong();
        if (buffer.toLower().contains("content-length:") && buffer.size() < headEnd + 4 + length)
            return; // the whole request first (an upload's body)
        socket->setProperty("seen", true);
        ++m_requests;
        const QByteArray body = R"({"entries":[]})" + QByteArray(2000, ' ');
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                "Content-Length: "
            + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
        switch (m_mode) {
        case Mode::Silent:
            ++m_written;
            return;
        case Mode::HalfBody:
            socket->write(head + body.left(body.size() / 2));
            connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
                if (socket->bytesToWrite() == 0 && !socket->property("flushed").toBool()) {
                    socket->setProperty("flushed", true);
                    ++m_written;
                }
            });
            return;
        case Mode::Trickle: {
            socket->write(head);
            auto *timer = new QTimer(socket);
            const qsizetype piece = body.size() / pieces + 1;
            connect(timer, &QTimer::timeout, socket, [this, socket, timer, body, piece] {
                const int sent = socket->property("pieces").toInt();
                socket->write(body.mid(sent * piece, piece));
                socket->setProperty("pieces", sent + 1);
                if ((sent + 1) * piece >= body.size()) {
                    timer->stop();
                    ++m_written;
                    socket->disconnectFromHost();
                }
            });
            timer->start(pieceMs);
            return;
        }
        }
    }

    Mode m_mode;
    QTcpServer m_server;
    int m_requests = 0;
    int m_written = 0;
};

// A loopback port whose listener never accepts and whose queue is full: a connect to it gets no
// answer at all (the kernel drops the SYN), as with a host that is down behind a firewall.
class FullListener
{
public:
    FullListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), size) != 0
            || ::listen(m_fd, 0) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return;
        m_port = ntohs(address.sin_port);
        // Connections that fill the queue, until one is no longer taken.
        for (int i = 0; i < 16; ++i) {
            auto filler = std::make_unique<QTcpSocket>();
            filler->connectToHost(QHostAddress::LocalHost, m_port);
            const bool connected = filler->waitForConnected(300);
            m_fillers.push_back(std::move(filler));
            if (!connected) {
                m_full = true;
                break;
            }
        }
    }
    ~FullListener()
    {
        m_fillers.clear();
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool isFull() const { return m_full; }
    QString baseUrl() const { return u"http://127.0.0.1:%1"_s.arg(m_port); }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    bool m_full = false;
    std::vector<std::unique_ptr<QTcpSocket>> m_fillers;
};

} // namespace

Q_DECLARE_METATYPE(SlowServer::Mode)

class TestApiTransport : public QObject
{
    Q_OBJECT

    QTemporaryDir tempDir;

    static void bothClients()
    {
        QTest::addColumn<BulkClient>("client");
        QTest::newRow("Qt") << BulkClient::Qt;
        QTest::newRow("libcurl") << BulkClient::Curl;
    }

    Operation download() const
    {
        const QString target = tempDir.filePath(u"download.bin"_s);
        return op([target](CorvaneApi &a) { return a.downloadFile(u"a.bin"_s, target); });
    }

private slots:
    void cleanup() { CorvaneApi::setBulkClient(BulkClient::Qt); }

    void theLimitIsTheInstances()
    {
        const CorvaneApi standard(u"http://127.0.0.1:1"_s, u"Bearer t"_s);
        QCOMPARE(standard.stallLimit, std::chrono::milliseconds(30s));
        const CorvaneApi quick(u"http://127.0.0.1:1"_s, u"Bearer t"_s, 300ms);
        QCOMPARE(quick.stallLimit, 300ms);

        // The session that login builds keeps the limit the login was made with.
        ScriptedServer server;
        server.enqueue(ScriptedServer::Response::json(200, R"({"token":"abc","role":"admin"})"));
        AWAIT_OK(login, CorvaneApi::login(server.baseUrl(), u"anna"_s, u"pw"_s, 250ms));
        QCOMPARE(login.api->stallLimit, 250ms);
    }

    void stalledRequestsTimeOut_data()
    {
        QTest::addColumn<BulkClient>("client");
        QTest::addColumn<SlowServer::Mode>("mode");
        QTest::addColumn<Operation>("operation");

        const auto browse = op([](CorvaneApi &a) { return a.browse(u"Users/anna"_s); });
        const auto save = op([](CorvaneApi &a) { return a.saveFile(u"a.md"_s, u"x"_s); });
        const auto read = op([](CorvaneApi &a) { return a.readFile(u"a.md"_s); });
        const auto remove = op([](CorvaneApi &a) { return a.deleteKanbanBoard(u"Plan"_s); });
        const QString source = tempDir.filePath(u"upload.txt"_s);
        const auto upload = op([source](CorvaneApi &a) {
            return a.uploadFile(u"Users/anna"_s, source, u"upload.txt"_s);
        });
        const auto login = Operation([](CorvaneApi &a) {
            return discard(CorvaneApi::login(a.baseUrl, u"anna"_s, u"pw"_s, a.stallLimit));
        });
        using Mode = SlowServer::Mode;
        for (const BulkClient client : { BulkClient::Qt, BulkClient::Curl }) {
            const char *name = client == BulkClient::Qt ? "Qt" : "libcurl";
            QTest::addRow("%s listing, no answer", name) << client << Mode::Silent << browse;
            QTest::addRow("%s listing, half a body", name) << client << Mode::HalfBody << browse;
            QTest::addRow("%s download, no answer", name) << client << Mode::Silent << download();
            QTest::addRow("%s download, half a body", name)
                << client << Mode::HalfBody << download();
        }
        QTest::newRow("read, half a body") << BulkClient::Qt << Mode::HalfBody << read;
        QTest::newRow("save, no answer") << BulkClient::Qt << Mode::Silent << save;
        QTest::newRow("delete, no answer") << BulkClient::Qt << Mode::Silent << remove;
        QTest::newRow("upload, no answer") << BulkClient::Qt << Mode::Silent << upload;
        QTest::newRow("login, no answer") << BulkClient::Qt << Mode::Silent << login;
    }

    void stalledRequestsTimeOut()
    {
        QFETCH(BulkClient, client);
        QFETCH(SlowServer::Mode, mode);
        QFETCH(Operation, operation);
        QFile source(tempDir.filePath(u"upload.txt"_s));
        QVERIFY(source.open(QIODevice::WriteOnly));
        source.write("innehåll");
        source.close();

        CorvaneApi::setBulkClient(client);
        SlowServer server(mode);
        CorvaneApi api(server.baseUrl(), u"Bearer t"_s, 300ms);
        const auto result = testsupport::awaitTask(operation(api), 10000);
        QCOMPARE(outcome(result), u"timed out"_s);
        QCOMPARE(server.requests(), 1);
    }

    void connectingTimesOut_data() { bothClients(); }
    void connectingTimesOut()
    {
        QFETCH(BulkClient, client);
        FullListener listener;
        if (!listener.isFull())
            QSKIP("This kernel took every connection to a full listener; no connect hangs here");
        CorvaneApi::setBulkClient(client);
        CorvaneApi api(listener.baseUrl(), u"Bearer t"_s, 300ms);
        QCOMPARE(outcome(testsupport::awaitTask(api.browse(u""_s), 10000)), u"timed out"_s);
        QCOMPARE(outcome(testsupport::awaitTask(
                     api.downloadFile(u"a.bin"_s, tempDir.filePath(u"c.bin"_s)), 10000)),
            u"timed out"_s);
    }

    // The limit is on silence, not on the length of a transfer: answers that take several times
    // the limit but never pause that long come through, also those that wait for a connection
    // behind six others to the same server.
    void movingTransfersAreNotCut_data() { bothClients(); }
    void movingTransfersAreNotCut()
    {
        QFETCH(BulkClient, client);
        CorvaneApi::setBulkClient(client);
        SlowServer server(SlowServer::Mode::Trickle);
        const auto limit = std::chrono::milliseconds(SlowServer::pieceMs * 5);
        QVERIFY(limit < std::chrono::milliseconds(SlowServer::pieceMs * SlowServer::pieces));
        CorvaneApi api(server.baseUrl(), u"Bearer t"_s, limit);
        std::vector<std::shared_ptr<const testsupport::detail::State<QList<FileEntry>>>> listings;
        for (int i = 0; i < 8; ++i)
            listings.push_back(testsupport::startTask(api.browse(u"Users/anna"_s)));
        auto downloaded
            = testsupport::startTask(api.downloadFile(u"a.bin"_s, tempDir.filePath(u"slow.bin"_s)));
        QVERIFY(testsupport::waitUntil(
            [&] {
                return downloaded->finished
                    && std::all_of(listings.begin(), listings.end(),
                        [](const auto &listing) { return listing->finished; });
            },
            20000));
        for (const auto &listing : listings)
            QCOMPARE(outcome(listing->result), u"ok"_s);
        QCOMPARE(outcome(downloaded->result), u"ok"_s);
        QCOMPARE(server.requests(), 9);
    }

    // A listing and a download cut off mid-body, with the default limit of 30 s: only the cancel
    // can end them within the wait.
    void cancelStopsATransferUnderWay_data()
    {
        QTest::addColumn<BulkClient>("client");
        QTest::addColumn<bool>("download");
        QTest::addColumn<bool>("fromAnotherThread");
        for (const BulkClient client : { BulkClient::Qt, BulkClient::Curl }) {
            const char *name = client == BulkClient::Qt ? "Qt" : "libcurl";
            QTest::addRow("%s listing", name) << client << false << false;
            QTest::addRow("%s download", name) << client << true << false;
            QTest::addRow("%s listing, cancelled by another thread", name)
                << client << false << true;
            QTest::addRow("%s download, cancelled by another thread", name)
                << client << true << true;
        }
    }

    void cancelStopsATransferUnderWay()
    {
        QFETCH(BulkClient, client);
        QFETCH(bool, download);
        QFETCH(bool, fromAnotherThread);
        CorvaneApi::setBulkClient(client);
        SlowServer server(SlowServer::Mode::HalfBody);
        CorvaneApi api(server.baseUrl(), u"Bearer t"_s);
        const CancelToken cancel;
        const QString target = tempDir.filePath(u"cancelled.bin"_s);
        auto running = download
            ? testsupport::startTask(discard(api.downloadFile(u"a.bin"_s, target, {}, cancel)))
            : testsupport::startTask(discard(api.browse(u"Users/anna"_s, cancel)));
        QVERIFY(testsupport::waitUntil([&] { return server.sentAll(); }));
        QVERIFY(!running->finished);

        if (fromAnotherThread) {
            std::thread other([cancel] { cancel.cancel(); });
            other.join();
        } else {
            cancel.cancel();
        }
        QVERIFY(testsupport::waitUntil([&] { return running->finished; }, 5000));
        QCOMPARE(outcome(running->result), u"cancelled"_s);

        // The client goes on as before: the next request on the same thread is answered.
        ScriptedServer working;
        working.enqueue(ScriptedServer::Response::json(200, R"({"entries":[]})"));
        CorvaneApi next(working.baseUrl(), u"Bearer t"_s);
        AWAIT_OK(entries, next.browse(u""_s));
        QVERIFY(entries.isEmpty());
        QCOMPARE(server.requests(), 1); // the cancelled one was not sent again
    }

    void cancelledTokenSendsNothing_data() { bothClients(); }
    void cancelledTokenSendsNothing()
    {
        QFETCH(BulkClient, client);
        CorvaneApi::setBulkClient(client);
        ScriptedServer server;
        CorvaneApi api(server.baseUrl(), u"Bearer t"_s);
        const CancelToken cancel;
        cancel.cancel();
        QCOMPARE(outcome(testsupport::awaitTask(api.browse(u""_s, cancel))), u"cancelled"_s);
        QCOMPARE(outcome(testsupport::awaitTask(
                     api.downloadFile(u"a.bin"_s, tempDir.filePath(u"n.bin"_s), {}, cancel))),
            u"cancelled"_s);
        QVERIFY(server.roundTrip());
        QCOMPARE(server.requests().size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestApiTransport)
#include "tst_api_transport.moc"
