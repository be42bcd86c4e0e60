#include "api/curl_transport.h"

#include "api/api_errors.h"

#include <QCoro/QCoroSignal>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

using namespace Qt::Literals::StringLiterals;

namespace {

// One request in flight: its easy handle and what it gathers.
class Transfer : public QObject
{
    Q_OBJECT
public:
    ~Transfer() override
    {
        if (easy)
            curl_easy_cleanup(easy);
        curl_slist_free_all(headerList);
    }

    // Why a transfer was taken off before libcurl ended it.
    enum class Stop { None, Cancelled, Stalled };

    // A byte moved, or the transfer got its connection.
    void moved()
    {
        underWay = true;
        lastMoved.restart();
    }

    CURL *easy = nullptr;
    curl_slist *headerList = nullptr;
    QFile *sink = nullptr; // a successful body goes here when set
    QByteArray body;
    QString writeError;
    CURLcode result = CURLE_OK;
    Stop stop = Stop::None;
    char errorText[CURL_ERROR_SIZE] = {};

    // The low-speed limit: no byte either way for `stallLimit` once the transfer has a
    // connection of its own. libcurl's CURLOPT_LOW_SPEED_TIME counts whole seconds and an
    // average speed; this counts the last byte, to the millisecond.
    std::chrono::milliseconds stallLimit { 0 };
    bool underWay = false; // libcurl has given it a connection (it no longer waits for one)
    curl_off_t bytesMoved = 0;
    QElapsedTimer lastMoved;
    QTimer stallCheck;

signals:
    void finished();
};

// The multi handle of one thread, its sockets watched and its timer run by that thread's event
// loop. Its connections stay open between requests, at most six to a server, as Qt keeps them.
class Session : public QObject
{
public:
    // One per thread, until the thread lets it go (releaseSession).
    static QPointer<Session> &current()
    {
        thread_local QPointer<Session> session;
        if (!session)
            session = new Session;
        return session;
    }

    ~Session() override
    {
        // Transfers still in flight stop here; their requests are never resumed.
        for (Transfer *transfer : std::as_const(m_inFlight))
            curl_multi_remove_handle(m_multi, transfer->easy);
        qDeleteAll(findChildren<QSocketNotifier *>());
        curl_multi_cleanup(m_multi);
    }

    void add(Transfer *transfer)
    {
        m_inFlight.insert(transfer);
        transfer->stallCheck.setSingleShot(true);
        transfer->stallCheck.setTimerType(Qt::PreciseTimer);
        connect(&transfer->stallCheck, &QTimer::timeout, this,
            [this, transfer] { checkStall(transfer); });
        transfer->stallCheck.start(transfer->stallLimit);
        curl_multi_add_handle(m_multi, transfer->easy);
    }

    // Takes a transfer off at once, for a cancel or a stall: its connection is closed and the
    // request is never resumed; its awaiting request resumes from the event loop. Nothing for a
    // transfer that has ended already (its result stands). Never from inside a libcurl
    // callback.
    void stop(Transfer *transfer, Transfer::Stop why)
    {
        if (!m_inFlight.remove(transfer))
            return;
        transfer->stop = why;
        transfer->stallCheck.stop();
        curl_multi_remove_handle(m_multi, transfer->easy);
        QMetaObject::invokeMethod(transfer, &Transfer::finished, Qt::QueuedConnection);
    }

private:
    Session()
    {
        static std::once_flag initialised;
        std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        m_multi = curl_multi_init();
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &Session::onSocket);
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &Session::onTimer);
        curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
        curl_multi_setopt(m_multi, CURLMOPT_MAX_HOST_CONNECTIONS, 6L);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    }

    struct Watch
    {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };

    static int onSocket(CURL *, curl_socket_t socket, int what, void *self, void *)
    {
        static_cast<Session *>(self)->watch(socket, what);
        return 0;
    }

    static int onTimer(CURLM *, long timeoutMs, void *self)
    {
        QTimer &timer = static_cast<Session *>(self)->m_timer;
        if (timeoutMs < 0)
            timer.stop();
        else
            timer.start(int(timeoutMs));
        return 0;
    }

    void watch(curl_socket_t socket, int what)
    {
        if (what == CURL_POLL_REMOVE) {
            // Possibly from inside the notifier's own signal: it goes when that has returned.
            const Watch gone = m_watches.take(socket);
            for (QSocketNotifier *notifier : { gone.read, gone.write }) {
                if (notifier) {
                    notifier->setEnabled(false);
                    notifier->deleteLater();
                }
            }
            return;
        }
        Watch &watch = m_watches[socket];
        const auto follow
            = [&](QSocketNotifier *&notifier, QSocketNotifier::Type type, int flag, bool wanted) {
                  if (!notifier && wanted) {
                      notifier = new QSocketNotifier(qintptr(socket), type, this);
                      connect(notifier, &QSocketNotifier::activated, this,
                          [this, socket, flag] { act(socket, flag); });
                  }
                  if (notifier)
                      notifier->setEnabled(wanted);
              };
        follow(watch.read, QSocketNotifier::Read, CURL_CSELECT_IN,
            what == CURL_POLL_IN || what == CURL_POLL_INOUT);
        follow(watch.write, QSocketNotifier::Write, CURL_CSELECT_OUT,
            what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
    }

    void checkStall(Transfer *transfer)
    {
        if (!m_inFlight.contains(transfer))
            return;
        const auto limit = transfer->stallLimit;
        if (!transfer->underWay) {
            // Still waiting for a connection of its own (libcurl keeps at most six to a
            // server): the transfers ahead of it have their limits, then it gets one.
            transfer->stallCheck.start(limit);
            return;
        }
        const auto quiet = std::chrono::milliseconds(transfer->lastMoved.elapsed());
        if (quiet >= limit)
            stop(transfer, Transfer::Stop::Stalled);
        else
            transfer->stallCheck.start(limit - quiet);
    }

    void act(curl_socket_t socket, int flags)
    {
        int running = 0;
        curl_multi_socket_action(m_multi, socket, flags, &running);
        int left = 0;
        while (CURLMsg *message = curl_multi_info_read(m_multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            Transfer *transfer = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
            transfer->result = message->data.result;
            curl_multi_remove_handle(m_multi, message->easy_handle);
            m_inFlight.remove(transfer);
            transfer->stallCheck.stop();
            // Its awaiting request resumes from the event loop, not inside this one.
            QMetaObject::invokeMethod(transfer, &Transfer::finished, Qt::QueuedConnection);
        }
    }

    CURLM *m_multi = nullptr;
    QTimer m_timer;
    QHash<curl_socket_t, Watch> m_watches;
    QSet<Transfer *> m_inFlight;
};

size_t onBody(char *data, size_t size, size_t count, void *user)
{
    auto *transfer = static_cast<Transfer *>(user);
    const size_t length = size * count;
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400)
        return length; // a redirect's own body: the one that counts comes next
    if (transfer->sink && status < 400) {
        if (transfer->sink->write(data, qint64(length)) != qint64(length)) {
            transfer->writeError = transfer->sink->errorString();
            return 0; // ends the transfer
        }
        return length;
    }
    transfer->body.append(data, qsizetype(length));
    return length;
}

// Called by libcurl as the transfer goes, from the moment it has a connection: notes every byte
// that moved in either direction.
int onProgress(void *user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent)
{
    auto *transfer = static_cast<Transfer *>(user);
    const curl_off_t moved = received + sent;
    if (!transfer->underWay || moved != transfer->bytesMoved) {
        transfer->bytesMoved = moved;
        transfer->moved();
    }
    return 0;
}

// The answer's head arriving counts as bytes moving too.
size_t onHeader(char *, size_t size, size_t count, void *user)
{
    static_cast<Transfer *>(user)->moved();
    return size * count;
}

TransportError transportError(CURLcode code, const char *text)
{
    using Kind = TransportError::Kind;
    const QString message = QString::fromUtf8(*text ? text : curl_easy_strerror(code));
    switch (code) {
    case CURLE_COULDNT_CONNECT:
        return TransportError(message, Kind::Refused);
    case CURLE_COULDNT_RESOLVE_HOST:
        return TransportError(message, Kind::HostNotFound);
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
        return TransportError(message, Kind::Closed);
    case CURLE_OPERATION_TIMEDOUT:
        return TransportError(message, Kind::TimedOut);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return TransportError(message, Kind::Secure);
    default:
        return TransportError(message, Kind::Other);
    }
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host() == b.host()
        && a.port(a.scheme() == u"https"_s ? 443 : 80)
        == b.port(b.scheme() == u"https"_s ? 443 : 80);
}

std::unique_ptr<Transfer> makeTransfer(
    const QUrl &url, const CurlTransport::Headers &headers, std::chrono::milliseconds stallLimit)
{
    auto transfer = std::make_unique<Transfer>();
    CURL *easy = curl_easy_init();
    transfer->easy = easy;
    transfer->stallLimit = std::max(stallLimit, std::chrono::milliseconds(1));
    // Exactly the given headers: curl's own "Accept" goes.
    transfer->headerList = curl_slist_append(transfer->headerList, "Accept:");
    bool encodingGiven = false;
    for (const auto &[name, value] : headers) {
        encodingGiven = encodingGiven || name.compare("Accept-Encoding", Qt::CaseInsensitive) == 0;
        transfer->headerList
            = curl_slist_append(transfer->headerList, (name + ": " + value).constData());
    }
    curl_easy_setopt(easy, CURLOPT_URL, url.toEncoded().constData());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headerList);
    if (!encodingGiven)
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate"); // and unpacked
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_PROXY, ""); // none, as for Qt's client
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L); // followed here, within the origin
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorText);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    // The time limits: connecting, then no byte moving (onProgress and the session's check).
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(transfer->stallLimit.count()));
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
    return transfer;
}

QCoro::Task<Wire::HttpAnswer> perform(QUrl url, CurlTransport::Headers headers, QFile *sink,
    std::chrono::milliseconds stallLimit, CancelToken cancel)
{
    constexpr int maxRedirects = 50; // as Qt's client
    for (int redirects = 0;; ++redirects) {
        if (cancel.isCancelled())
            throw TransferCancelled();
        std::unique_ptr<Transfer> transfer = makeTransfer(url, headers, stallLimit);
        transfer->sink = sink;
        const QPointer<Session> session = Session::current();
        Transfer *const running = transfer.get();
        cancel.onCancel(running, [session, running] {
            if (session)
                session->stop(running, Transfer::Stop::Cancelled);
        });
        session->add(running);
        co_await qCoro(running, &Transfer::finished);

        if (transfer->stop == Transfer::Stop::Cancelled)
            throw TransferCancelled();
        if (transfer->stop == Transfer::Stop::Stalled)
            throw TransportError(u"No byte moved for %1 ms"_s.arg(transfer->stallLimit.count()),
                TransportError::Kind::TimedOut);
        if (!transfer->writeError.isEmpty())
            throw LocalFileError(
                u"Kan inte skriva filen %1: %2"_s.arg(sink->fileName(), transfer->writeError));
        if (transfer->result != CURLE_OK)
            throw transportError(transfer->result, transfer->errorText);
        long status = 0;
        curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
        const char *contentType = nullptr;
        curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_TYPE, &contentType);
        const char *location = nullptr;
        curl_easy_getinfo(transfer->easy, CURLINFO_REDIRECT_URL, &location);

        const bool redirect
            = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        if (redirect && location) {
            const QUrl next = QUrl::fromEncoded(location);
            // The token never goes to another server.
            if (!sameOrigin(url, next))
                throw TransportError(u"Insecure redirect"_s);
            if (redirects >= maxRedirects)
                throw TransportError(u"Too many redirects"_s);
            url = next;
            continue;
        }
        co_return Wire::HttpAnswer { int(status), QByteArray(contentType ? contentType : ""),
            std::move(transfer->body) };
    }
}

} // namespace

namespace CurlTransport {

void releaseSession()
{
    delete Session::current().data();
}

QCoro::Task<Wire::HttpAnswer> get(
    QUrl url, Headers headers, std::chrono::milliseconds stallLimit, CancelToken cancel)
{
    return perform(std::move(url), std::move(headers), nullptr, stallLimit, std::move(cancel));
}

QCoro::Task<Wire::HttpAnswer> getToFile(QUrl url, Headers headers, QString localPath,
    std::chrono::milliseconds stallLimit, CancelToken cancel)
{
    if (cancel.isCancelled())
        throw TransferCancelled();
    auto file = std::make_unique<QFile>(localPath);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw LocalFileError(u"Kan inte skriva filen %1: %2"_s.arg(localPath, file->errorString()));
    Wire::HttpAnswer answer = co_await perform(
        std::move(url), std::move(headers), file.get(), stallLimit, std::move(cancel));
    if (!file->flush())
        throw LocalFileError(u"Kan inte skriva filen %1: %2"_s.arg(localPath, file->errorString()));
    co_return answer;
}

} // namespace CurlTransport

#include "curl_transport.moc"
