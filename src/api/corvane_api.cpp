#include "api/corvane_api.h"

#include "api/curl_transport.h"
#include "api/wire.h"
#include "models/kanban_board.h"

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include <nlohmann/json.hpp>

using Wire::HttpAnswer;
using namespace Qt::Literals::StringLiterals;

namespace {

const QByteArray noCache = "no-cache, no-store, must-revalidate";

enum class Redirects { Follow, Report };

using std::chrono::milliseconds;

// Every request carries exactly the given headers, in order, plus what the HTTP client adds
// itself (Host, Content-Length, Connection, Accept-Encoding, Accept-Language, User-Agent).
// HTTP/1.1 only, so header names go out spelled as given; no cookies, no cache. GETs follow
// redirects within the same origin (the token never goes elsewhere), and one whose last answer
// is still a redirect fails; POST and DELETE never follow one, so a change is never sent twice,
// and a redirect that answers a change is a failure (ApiException), never a success: nothing was
// changed. Every request has its API's time limits (StallWatch); no retry. TLS certificates are
// always verified.
QNetworkRequest buildRequest(const QUrl &url, const HeaderList &headers, Redirects redirects)
{
    QNetworkRequest request(url);
    for (const auto &[name, value] : headers) {
        const bool contentType = name.compare("Content-Type", Qt::CaseInsensitive) == 0;
        request.setRawHeader(name, contentType ? Wire::withDefaultCharset(value) : value);
    }
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(
        QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
        redirects == Redirects::Follow ? QNetworkRequest::SameOriginRedirectPolicy
                                       : QNetworkRequest::ManualRedirectPolicy);
    return request;
}

// A steady clock of the thread, in milliseconds.
qint64 steadyMs()
{
    thread_local const QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

// When a byte last moved on any reply of this thread to each server ("scheme://host:port"): the
// replies of one thread share its network manager's connections to a server.
QHash<QString, qint64> &lastMovedByServer()
{
    thread_local QHash<QString, qint64> lastMoved;
    return lastMoved;
}

// The time limits of one reply: it is aborted when connecting takes longer than the limit, or
// when no byte moves either way for the limit. Its own clock starts when it gets a connection
// (it starts connecting, or its request goes out on a kept connection). Before that it may be
// waiting in Qt's queue behind six others to the same server, so it is timed only while nothing
// moves on any reply to that server. (QNetworkRequest::setTransferTimeout is an inactivity timer
// too, but its clock runs from the moment the request is made, queue included, and its abort
// cannot be told from a cancel.)
class StallWatch : public QObject
{
public:
    StallWatch(QNetworkReply *reply, milliseconds limit)
        : QObject(reply)
        , m_server(reply->url()
                       .adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment
                           | QUrl::RemoveUserInfo)
                       .toString())
        , m_madeAt(steadyMs())
        , m_limit(limit)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this, reply] { onQuiet(reply); });
        const auto moved = [this] {
            m_underWay = true;
            lastMovedByServer()[m_server] = steadyMs();
            m_timer.start(m_limit);
        };
        connect(reply, &QNetworkReply::socketStartedConnecting, this, moved);
        connect(reply, &QNetworkReply::requestSent, this, moved);
        connect(reply, &QNetworkReply::metaDataChanged, this, moved);
        connect(reply, &QNetworkReply::redirected, this, moved);
        connect(reply, &QNetworkReply::uploadProgress, this, moved);
        connect(reply, &QNetworkReply::downloadProgress, this, moved);
        connect(reply, &QNetworkReply::readyRead, this, moved);
        connect(reply, &QNetworkReply::finished, this, [this] { m_timer.stop(); });
        m_timer.start(m_limit);
    }

    bool fired() const { return m_fired; }
    static TransportError error(milliseconds limit)
    {
        return TransportError(
            u"No byte moved for %1 ms"_s.arg(limit.count()), TransportError::Kind::TimedOut);
    }

private:
    void onQuiet(QNetworkReply *reply)
    {
        if (!reply->isRunning())
            return;
        if (!m_underWay) {
            const qint64 since = std::max(m_madeAt, lastMovedByServer().value(m_server));
            const qint64 quiet = steadyMs() - since;
            if (quiet < m_limit.count()) {
                m_timer.start(milliseconds(m_limit.count() - quiet));
                return;
            }
        }
        m_fired = true;
        reply->abort();
    }

    const QString m_server;
    const qint64 m_madeAt;
    const milliseconds m_limit;
    QTimer m_timer;
    bool m_underWay = false;
    bool m_fired = false;
};

// Failures below HTTP: the connection, name resolution, TLS, proxies, a body cut short, or an
// answer that is not HTTP at all.
bool isTransportFailure(QNetworkReply::NetworkError error)
{
    return (error > QNetworkReply::NoError && error <= QNetworkReply::UnknownProxyError)
        || error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolFailure;
}

TransportError transportError(const QNetworkReply &reply)
{
    using Kind = TransportError::Kind;
    switch (reply.error()) {
    case QNetworkReply::ConnectionRefusedError:
        return TransportError(reply.errorString(), Kind::Refused);
    case QNetworkReply::HostNotFoundError:
        return TransportError(reply.errorString(), Kind::HostNotFound);
    case QNetworkReply::RemoteHostClosedError:
        return TransportError(reply.errorString(), Kind::Closed);
    case QNetworkReply::TimeoutError:
        return TransportError(reply.errorString(), Kind::TimedOut);
    case QNetworkReply::SslHandshakeFailedError:
        return TransportError(reply.errorString(), Kind::Secure);
    default:
        return TransportError(reply.errorString(), Kind::Other);
    }
}

struct DeleteLater
{
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

// A reply that ended because its transfer's token was cancelled; one that finished first
// stands as it is.
bool wasCancelled(const QNetworkReply &reply, const CancelToken &cancel)
{
    return cancel.isCancelled() && reply.error() == QNetworkReply::OperationCanceledError;
}

// Puts the time limits and the cancel on a reply just made, before the event loop runs again.
const StallWatch *watch(QNetworkReply *reply, milliseconds stallLimit, const CancelToken &cancel)
{
    cancel.abortOnCancel(reply);
    return new StallWatch(reply, stallLimit);
}

// Throws what a reply that ended without a usable answer failed of: its cancel, its time limit
// or the network. Returns the status of one that has an answer.
int statusOf(const QNetworkReply &reply, const StallWatch &stall, milliseconds stallLimit,
    const CancelToken &cancel)
{
    if (wasCancelled(reply, cancel))
        throw TransferCancelled();
    if (stall.fired())
        throw StallWatch::error(stallLimit);
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A redirect without a Location that can be followed (none, or an empty one) is the
    // answer itself, as libcurl reports it; check() refuses it.
    const bool unfollowable = status.toInt() >= 300 && status.toInt() < 400
        && reply.error() == QNetworkReply::ProtocolUnknownError;
    if (!status.isValid() || (isTransportFailure(reply.error()) && !unfollowable))
        throw transportError(reply);
    return status.toInt();
}

// Waits for a reply of the shared network manager and takes what the client reads from it.
// Takes no CorvaneApi: the session object may be gone by the time the answer arrives.
QCoro::Task<HttpAnswer> finish(
    QNetworkReply *started, milliseconds stallLimit, CancelToken cancel = {})
{
    std::unique_ptr<QNetworkReply, DeleteLater> reply(started);
    const StallWatch *stall = watch(started, stallLimit, cancel);
    co_await started;
    const int status = statusOf(*reply, *stall, stallLimit, cancel);
    co_return HttpAnswer { status, reply->rawHeader("Content-Type"), reply->readAll() };
}

// The answer of a change request: a redirect is not followed and fails (Wire::refuseRedirect).
QCoro::Task<HttpAnswer> finishChange(
    QNetworkReply *started, milliseconds stallLimit, CancelToken cancel = {})
{
    HttpAnswer answer = co_await finish(started, stallLimit, std::move(cancel));
    Wire::refuseRedirect(answer, Wire::Asked::Change);
    co_return answer;
}

QCoro::Task<HttpAnswer> get(
    milliseconds stallLimit, const QUrl &url, const HeaderList &headers, CancelToken cancel = {})
{
    return finish(CorvaneApi::network().get(buildRequest(url, headers, Redirects::Follow)),
        stallLimit, std::move(cancel));
}

// As a custom verb, so that Qt adds no Content-Type of its own to a POST whose header set has
// none (logout).
QNetworkReply *sendPost(const QUrl &url, const HeaderList &headers, const QByteArray &body)
{
    return CorvaneApi::network().sendCustomRequest(
        buildRequest(url, headers, Redirects::Report), "POST", body);
}

QCoro::Task<HttpAnswer> post(
    milliseconds stallLimit, const QUrl &url, const HeaderList &headers, const QByteArray &body)
{
    return finishChange(sendPost(url, headers, body), stallLimit);
}

QCoro::Task<HttpAnswer> deleteResource(
    milliseconds stallLimit, const QUrl &url, const HeaderList &headers)
{
    return finishChange(
        CorvaneApi::network().deleteResource(buildRequest(url, headers, Redirects::Report)),
        stallLimit);
}

QString path(const char *prefix, const QString &serverPath)
{
    return QLatin1String(prefix) + Wire::encodePath(serverPath);
}

QString segment(const char *prefix, const QString &name, const char *suffix = "")
{
    return QLatin1String(prefix) + Wire::encodeComponent(name) + QLatin1String(suffix);
}

QStringList textList(const QJsonObject &object, const QString &member)
{
    const QJsonValue value = object.value(member);
    if (!value.isArray())
        throw FormatError(u"The answer has no list \"%1\""_s.arg(member));
    QStringList texts;
    for (const QJsonValue &item : value.toArray()) {
        if (!item.isString())
            throw FormatError(u"An element of \"%1\" is not a text"_s.arg(member));
        texts.append(item.toString());
    }
    return texts;
}

} // namespace

CorvaneApi::CorvaneApi(QString baseUrl, QString authorization, std::chrono::milliseconds stallLimit)
    : baseUrl(std::move(baseUrl))
    , authorization(std::move(authorization))
    , stallLimit(stallLimit)
{ }

namespace {
QPointer<QNetworkAccessManager> &threadManager()
{
    thread_local QPointer<QNetworkAccessManager> manager;
    return manager;
}
} // namespace

void CorvaneApi::releaseThreadClients()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (app && app->thread() == QThread::currentThread())
        return; // the window thread's manager goes with the application object
    delete threadManager().data();
    CurlTransport::releaseSession();
}

QNetworkAccessManager &CorvaneApi::network()
{
    // A manager serves only the thread it lives in, and a reply resumes its awaiting coroutine
    // there; so each thread that makes requests has one of its own. The window thread's is
    // owned by the application object, so it goes away before Qt's own teardown; a worker
    // thread lets its own go with releaseThreadClients before it ends.
    QPointer<QNetworkAccessManager> &manager = threadManager();
    if (!manager) {
        QCoreApplication *app = QCoreApplication::instance();
        const bool windowThread = app && app->thread() == QThread::currentThread();
        manager = new QNetworkAccessManager(windowThread ? app : nullptr);
    }
    return *manager;
}

namespace {
thread_local CorvaneApi::BulkClient s_bulkClient = CorvaneApi::BulkClient::Qt;
} // namespace

void CorvaneApi::setBulkClient(BulkClient client)
{
    s_bulkClient = client;
}

CorvaneApi::BulkClient CorvaneApi::bulkClient()
{
    return s_bulkClient;
}

// ---- Session ----

QCoro::Task<CorvaneApi::LoginResult> CorvaneApi::login(
    QString baseUrl, QString username, QString password, std::chrono::milliseconds stallLimit)
{
    const QUrl url(baseUrl + QLatin1String("/api/auth/login"), QUrl::TolerantMode);
    const QByteArray body
        = Wire::JsonObjectWriter().add("username", username).add("password", password).bytes();
    const HeaderList loginHeaders { { "Content-Type", "application/json" } };
    const HttpAnswer answer = co_await finish(sendPost(url, loginHeaders, body), stallLimit);
    if (answer.status == 401)
        throw ApiException(401, u"Fel användarnamn eller lösenord"_s);
    if (answer.status >= 400)
        throw ApiException(answer.status, Wire::errorMessage(answer));
    // A login page of a proxy in front of the server, not a session.
    Wire::refuseRedirect(answer, Wire::Asked::Login);
    const QJsonObject object = Wire::jsonObject(answer);
    const QJsonValue token = object.value(QLatin1String("token"));
    const QJsonValue role = object.value(QLatin1String("role"));
    if (!token.isString() || !role.isString())
        throw FormatError(u"The login answer lacks the texts \"token\" and \"role\""_s);
    auto api = std::make_shared<CorvaneApi>(
        baseUrl, QLatin1String("Bearer ") + token.toString(), stallLimit);
    co_return LoginResult { std::move(api), token.toString(), role.toString() };
}

QCoro::Task<> CorvaneApi::logout() const
{
    try {
        co_await post(stallLimit, uri(u"/api/auth/logout"_s), headersPlain(), QByteArray());
    } catch (...) {
        // The session ends on this side whatever the server says or whether it can be reached.
    }
}

// ---- Request building ----

QUrl CorvaneApi::uri(const QString &path) const
{
    QString text = baseUrl + path;
    text += path.contains(u'?') ? u'&' : u'?';
    text += QLatin1String("_t=") + QString::number(QDateTime::currentMSecsSinceEpoch());
    return QUrl(text, QUrl::TolerantMode);
}

HeaderList CorvaneApi::headers() const
{
    return { { "Authorization", authorization.toUtf8() }, { "Content-Type", "application/json" },
        { "Cache-Control", noCache }, { "Pragma", "no-cache" } };
}

HeaderList CorvaneApi::headersPlain() const
{
    return { { "Authorization", authorization.toUtf8() }, { "Cache-Control", noCache },
        { "Pragma", "no-cache" } };
}

HeaderList CorvaneApi::headersText() const
{
    return { { "Authorization", authorization.toUtf8() }, { "Content-Type", "text/plain" },
        { "Cache-Control", noCache }, { "Pragma", "no-cache" } };
}

HeaderList CorvaneApi::headersForm() const
{
    return { { "Authorization", authorization.toUtf8() },
        { "Content-Type", "application/x-www-form-urlencoded" } };
}

HeaderList CorvaneApi::headersUpload() const
{
    return { { "Authorization", authorization.toUtf8() } };
}

QString CorvaneApi::encodePath(const QString &serverPath)
{
    return Wire::encodePath(serverPath);
}

// ---- Files and documents ----

QString CorvaneApi::normaliseBrowsePath(const QString &path)
{
    if (path.isEmpty())
        return u"/"_s;
    QString trimmed = path.trimmed();
    qsizetype start = 0;
    qsizetype end = trimmed.size();
    while (start < end && trimmed.at(start) == u'/')
        ++start;
    while (end > start && trimmed.at(end - 1) == u'/')
        --end;
    return u'/' + trimmed.mid(start, end - start);
}

namespace { } // namespace

QList<FileEntry> CorvaneApi::decodeListing(const QByteArray &body, const QByteArray &contentType)
{
    return Wire::decodeListing(body, contentType);
}

QCoro::Task<QList<FileEntry>> CorvaneApi::browse(QString path, CancelToken cancel) const
{
    if (cancel.isCancelled())
        throw TransferCancelled();
    const QString browsePath = normaliseBrowsePath(path);
    const QUrl url = uri(QLatin1String("/api/browse") + Wire::encodePath(browsePath));
    // Not one conditional expression with two co_awaits: g++ 12 destroys its temporaries
    // twice.
    HttpAnswer answer;
    if (bulkClient() == BulkClient::Curl)
        answer = co_await CurlTransport::get(url, headersPlain(), stallLimit, cancel);
    else
        answer = co_await get(stallLimit, url, headersPlain(), cancel);
    Wire::check(answer, u"Mapp hittades inte"_s);
    co_return decodeListing(answer.body, answer.contentType);
}

QCoro::Task<QString> CorvaneApi::readFile(QString rel) const
{
    const HttpAnswer answer
        = co_await get(stallLimit, uri(path("/api/file/", rel)), headersPlain());
    Wire::check(answer, u"Filen hittades inte"_s);
    co_return Wire::decodeText(answer);
}

QCoro::Task<QByteArray> CorvaneApi::readFileBytes(QString rel) const
{
    const HttpAnswer answer
        = co_await get(stallLimit, uri(path("/api/file/", rel)), headersPlain());
    Wire::check(answer, u"Filen hittades inte"_s);
    co_return answer.body;
}

QCoro::Task<> CorvaneApi::downloadFile(
    QString rel, QString localPath, ProgressCallback progress, CancelToken cancel) const
{
    if (cancel.isCancelled())
        throw TransferCancelled();
    // The content is asked for as it is stored: compressing each file on the server and
    // unpacking it here costs more than it saves for a transfer to disk.
    HeaderList fileHeaders = headersPlain();
    fileHeaders.append(qMakePair(QByteArray("Accept-Encoding"), QByteArray("identity")));
    if (bulkClient() == BulkClient::Curl && !progress) {
        const HttpAnswer answer = co_await CurlTransport::getToFile(
            uri(path("/api/file/", rel)), fileHeaders, localPath, stallLimit, cancel);
        Wire::check(answer, u"Filen hittades inte"_s);
        co_return;
    }
    struct Sink
    {
        QFile file;
        QByteArray errorBody; // the body of an error answer, for its message
        QString writeError;
    };
    auto sink = std::make_shared<Sink>();
    sink->file.setFileName(localPath);
    if (!sink->file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw LocalFileError(
            u"Kan inte skriva filen %1: %2"_s.arg(localPath, sink->file.errorString()));

    QNetworkReply *started
        = network().get(buildRequest(uri(path("/api/file/", rel)), fileHeaders, Redirects::Follow));
    std::unique_ptr<QNetworkReply, DeleteLater> reply(started);
    // The network thread reads ahead at most this much: memory stays small however fast the
    // file arrives, and a cancel finds most of the file still unread.
    started->setReadBufferSize(1024 * 1024);
    QObject::connect(started, &QNetworkReply::readyRead, started, [started, sink] {
        const QByteArray chunk = started->readAll();
        // The body of an error answer, or of a redirect that was not followed, is no part of
        // the file.
        const int status = started->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 300) {
            sink->errorBody += chunk;
        } else if (sink->writeError.isEmpty() && sink->file.write(chunk) != chunk.size()) {
            sink->writeError = sink->file.errorString();
            started->abort();
        }
    });
    if (progress) {
        // Only the bytes of the file count; an error answer's body is no part of it.
        QObject::connect(started, &QNetworkReply::downloadProgress, started,
            [started, progress](qint64 received, qint64 total) {
                if (started->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() < 300)
                    progress(received, total);
            });
    }
    const StallWatch *stall = watch(started, stallLimit, cancel);
    co_await started;

    if (wasCancelled(*reply, cancel))
        throw TransferCancelled();
    if (!sink->writeError.isEmpty())
        throw LocalFileError(u"Kan inte skriva filen %1: %2"_s.arg(localPath, sink->writeError));
    const int status = statusOf(*reply, *stall, stallLimit, cancel);
    Wire::check(HttpAnswer { status, reply->rawHeader("Content-Type"), sink->errorBody },
        u"Filen hittades inte"_s);
    if (!sink->file.flush())
        throw LocalFileError(
            u"Kan inte skriva filen %1: %2"_s.arg(localPath, sink->file.errorString()));
    sink->file.close();
}

QCoro::Task<> CorvaneApi::saveFile(QString rel, QString content) const
{
    const QByteArray body = Wire::JsonObjectWriter().add("content", content).bytes();
    Wire::check(co_await post(stallLimit, uri(path("/api/file/", rel)), headers(), body));
}

QCoro::Task<> CorvaneApi::createDir(QString dirRel, QString name) const
{
    const QByteArray body = Wire::formBody({ { "dir_rel", dirRel }, { "dirname", name } });
    Wire::check(co_await post(stallLimit, uri(u"/mkdir"_s), headersForm(), body));
}

QCoro::Task<> CorvaneApi::createFile(QString dirRel, QString name) const
{
    const QByteArray body = Wire::formBody({ { "dir_rel", dirRel }, { "filename", name } });
    Wire::check(co_await post(stallLimit, uri(u"/new"_s), headersForm(), body));
}

QCoro::Task<> CorvaneApi::renameItem(QString rel, QString newName) const
{
    const QByteArray body = Wire::formBody({ { "new_name", newName } });
    Wire::check(co_await post(stallLimit, uri(path("/rename/", rel)), headersForm(), body));
}

QCoro::Task<QJsonObject> CorvaneApi::moveItems(QStringList sources, QString destDir) const
{
    const QByteArray body
        = Wire::JsonObjectWriter().add("sources", sources).add("dest_dir", destDir).bytes();
    const HttpAnswer answer = co_await post(stallLimit, uri(u"/move"_s), headers(), body);
    Wire::check(answer);
    co_return Wire::jsonObject(answer);
}

QCoro::Task<> CorvaneApi::deleteItem(QString rel) const
{
    Wire::check(co_await post(stallLimit, uri(path("/delete/", rel)), headersForm(), QByteArray()));
}

QCoro::Task<> CorvaneApi::uploadFile(QString destDir, QString localPath, QString fileName,
    ProgressCallback progress, CancelToken cancel) const
{
    if (cancel.isCancelled())
        throw TransferCancelled();
    auto multiPart = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);

    // The modification time travels in milliseconds; without a readable one the field is left
    // out and the upload goes on.
    // The server refuses a time before 1970, so such a file goes up with 0, the earliest it takes.
    const QDateTime modified = QFileInfo(localPath).fileTime(QFileDevice::FileModificationTime);
    if (modified.isValid()) {
        QHttpPart field;
        field.setRawHeader("Content-Disposition", "form-data; name=\"mtime\"");
        field.setBody(QByteArray::number(std::max<qint64>(0, modified.toMSecsSinceEpoch())));
        multiPart->append(field);
    }

    auto *file = new QFile(localPath, multiPart.get());
    if (!file->open(QIODevice::ReadOnly)) {
        throw LocalFileError(u"Kan inte läsa filen %1: %2"_s.arg(localPath, file->errorString()));
    }
    QHttpPart filePart;
    filePart.setRawHeader("Content-Type", Wire::mimeForExt(Wire::uploadExtension(fileName)));
    filePart.setRawHeader("Content-Disposition",
        "form-data; name=\"files\"; filename=\"" + Wire::multipartFileName(fileName) + '"');
    filePart.setBodyDevice(file);
    multiPart->append(filePart);

    const QNetworkRequest request
        = buildRequest(uri(path("/upload/", destDir)), headersUpload(), Redirects::Report);
    QNetworkReply *reply = network().post(request, multiPart.get());
    multiPart.release()->setParent(reply);
    const qint64 fileSize = file->size();
    if (progress) {
        // The request's bytes include the form's own headers and the "mtime" field; the file's
        // share of them is what the caller is told, in the file's bytes.
        QObject::connect(reply, &QNetworkReply::uploadProgress, reply,
            [progress, fileSize](qint64 sent, qint64 total) {
                if (total > 0)
                    progress(qint64(double(sent) / double(total) * double(fileSize)), fileSize);
            });
    }
    Wire::check(co_await finishChange(reply, stallLimit, cancel));
    if (progress)
        progress(fileSize, fileSize);
}

QString CorvaneApi::imageUrl(const QString &rel) const
{
    return baseUrl + path("/api/file/", rel);
}

QCoro::Task<QString> CorvaneApi::historyHtml(QString rel, std::optional<QString> version) const
{
    QString historyPath = path("/history/", rel);
    if (version)
        historyPath += QLatin1String("?v=") + Wire::encodeComponent(*version);
    const HttpAnswer answer = co_await get(stallLimit, uri(historyPath), headersPlain());
    Wire::check(answer);
    co_return Wire::decodeText(answer);
}

QCoro::Task<> CorvaneApi::restoreVersion(QString rel, QString version) const
{
    const QByteArray body = Wire::formBody({ { "version", version } });
    Wire::check(co_await post(stallLimit, uri(path("/restore/", rel)), headersForm(), body));
}

// ---- Groups and members ----
// Group ids are the server's own identifiers and go into the URL as they stand.

QCoro::Task<QJsonArray> CorvaneApi::getGroups() const
{
    const HttpAnswer answer = co_await get(stallLimit, uri(u"/api/groups"_s), headersPlain());
    Wire::check(answer);
    co_return Wire::jsonArray(answer);
}

QCoro::Task<> CorvaneApi::createGroup(QString name, QString description) const
{
    const QByteArray body
        = Wire::JsonObjectWriter().add("name", name).add("description", description).bytes();
    Wire::check(co_await post(stallLimit, uri(u"/api/groups/create"_s), headers(), body));
}

QCoro::Task<QJsonArray> CorvaneApi::getGroupMembers(QString groupId) const
{
    const HttpAnswer answer = co_await get(stallLimit,
        uri(QLatin1String("/api/groups/") + groupId + QLatin1String("/members")), headersPlain());
    Wire::check(answer);
    co_return Wire::jsonArray(answer);
}

QCoro::Task<> CorvaneApi::inviteGroupMember(QString groupId, QString username) const
{
    const QByteArray body = Wire::JsonObjectWriter().add("username", username).bytes();
    const QUrl url = uri(QLatin1String("/api/groups/") + groupId + QLatin1String("/invite"));
    Wire::check(co_await post(stallLimit, url, headers(), body));
}

QCoro::Task<> CorvaneApi::removeGroupMember(QString groupId, QString username) const
{
    const QByteArray body = Wire::JsonObjectWriter().add("username", username).bytes();
    const QUrl url = uri(QLatin1String("/api/groups/") + groupId + QLatin1String("/remove"));
    Wire::check(co_await post(stallLimit, url, headers(), body));
}

// ---- Users, roles and passwords ----

QCoro::Task<QJsonArray> CorvaneApi::getUsers() const
{
    const HttpAnswer answer = co_await get(stallLimit, uri(u"/api/users"_s), headersPlain());
    Wire::check(answer);
    co_return Wire::jsonArray(answer);
}

QCoro::Task<> CorvaneApi::createUser(QString username, QString password, QString role) const
{
    const QByteArray body
        = Wire::formBody({ { "username", username }, { "password", password }, { "role", role } });
    Wire::check(co_await post(stallLimit, uri(u"/users/create"_s), headersForm(), body));
}

QCoro::Task<> CorvaneApi::deleteUser(QString username) const
{
    const QByteArray body = Wire::formBody({ { "username", username } });
    Wire::check(co_await post(stallLimit, uri(u"/users/delete"_s), headersForm(), body));
}

QCoro::Task<> CorvaneApi::updateUserRole(QString username, QString role) const
{
    const QByteArray body = Wire::formBody({ { "username", username }, { "role", role } });
    Wire::check(co_await post(stallLimit, uri(u"/users/update-role"_s), headersForm(), body));
}

QCoro::Task<> CorvaneApi::adminChangePassword(QString username, QString password) const
{
    const QByteArray body = Wire::formBody({ { "username", username }, { "password", password } });
    Wire::check(co_await post(stallLimit, uri(u"/users/change-password"_s), headersForm(), body));
}

QCoro::Task<> CorvaneApi::changePassword(QString password) const
{
    const QByteArray body = Wire::formBody({ { "password", password } });
    Wire::check(co_await post(stallLimit, uri(u"/users/change-password"_s), headersForm(), body));
}

QCoro::Task<QJsonArray> CorvaneApi::getUserGroups(QString username) const
{
    const HttpAnswer answer = co_await get(
        stallLimit, uri(segment("/api/users/", username, "/groups")), headersPlain());
    Wire::check(answer);
    co_return Wire::jsonArray(answer);
}

// ---- Todo lists ----

QCoro::Task<QStringList> CorvaneApi::getTodoLists() const
{
    const HttpAnswer answer = co_await get(stallLimit, uri(u"/api/todo"_s), headersPlain());
    Wire::check(answer);
    co_return textList(Wire::jsonObject(answer), u"lists"_s);
}

QCoro::Task<> CorvaneApi::createTodoList(QString name) const
{
    const QByteArray body = Wire::JsonObjectWriter().add("name", name).bytes();
    Wire::check(co_await post(stallLimit, uri(u"/api/todo/create"_s), headers(), body));
}

QCoro::Task<> CorvaneApi::deleteTodoList(QString id) const
{
    Wire::check(
        co_await deleteResource(stallLimit, uri(segment("/api/todo/", id)), headersPlain()));
}

QCoro::Task<QString> CorvaneApi::getTodoContent(QString id) const
{
    const HttpAnswer answer
        = co_await get(stallLimit, uri(segment("/api/todo/", id)), headersPlain());
    Wire::check(answer);
    co_return Wire::decodeText(answer);
}

QCoro::Task<> CorvaneApi::saveTodoContent(QString id, QString text) const
{
    Wire::check(
        co_await post(stallLimit, uri(segment("/api/todo/", id)), headersText(), text.toUtf8()));
}

// ---- Kanban boards ----

QCoro::Task<QStringList> CorvaneApi::getKanbanBoards() const
{
    const HttpAnswer answer = co_await get(stallLimit, uri(u"/api/kanban"_s), headersPlain());
    Wire::check(answer);
    co_return textList(Wire::jsonObject(answer), u"boards"_s);
}

QCoro::Task<nlohmann::ordered_json> CorvaneApi::getKanbanBoard(QString id) const
{
    const HttpAnswer answer
        = co_await get(stallLimit, uri(segment("/api/kanban/", id)), headersPlain());
    Wire::check(answer);
    co_return Kanban::parse(Wire::decodeText(answer).toUtf8());
}

QCoro::Task<QString> CorvaneApi::createKanbanBoard(QString name) const
{
    const QByteArray body = Wire::JsonObjectWriter().add("name", name).bytes();
    const HttpAnswer answer
        = co_await post(stallLimit, uri(u"/api/kanban/create"_s), headers(), body);
    Wire::check(answer);
    const QJsonValue created = Wire::jsonObject(answer).value(QLatin1String("name"));
    if (!created.isString())
        throw FormatError(u"The answer has no text \"name\""_s);
    co_return created.toString();
}

QCoro::Task<> CorvaneApi::renameKanbanBoard(QString id, QString newName) const
{
    const QByteArray body = Wire::JsonObjectWriter().add("new_name", newName).bytes();
    Wire::check(
        co_await post(stallLimit, uri(segment("/api/kanban/", id, "/rename")), headers(), body));
}

QCoro::Task<> CorvaneApi::saveKanbanBoard(QString id, nlohmann::ordered_json board) const
{
    const QByteArray body = Kanban::serialize(board);
    Wire::check(co_await post(stallLimit, uri(segment("/api/kanban/", id)), headers(), body));
}

QCoro::Task<> CorvaneApi::deleteKanbanBoard(QString id) const
{
    Wire::check(
        co_await deleteResource(stallLimit, uri(segment("/api/kanban/", id)), headersPlain()));
}
