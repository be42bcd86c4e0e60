#include "api/corvane_api.h"

#include "api/curl_transport.h"
#include "api/wire.h"
#include "models/kanban_board.h"

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>

#include <nlohmann/json.hpp>

using Wire::HttpAnswer;
using namespace Qt::Literals::StringLiterals;

namespace {

const QByteArray noCache = "no-cache, no-store, must-revalidate";

enum class Redirects { Follow, Report };

// Every request carries exactly the given headers, in order, plus what the HTTP client adds
// itself (Host, Content-Length, Connection, Accept-Encoding, Accept-Language, User-Agent).
// HTTP/1.1 only, so header names go out spelled as given; no cookies, no cache. GETs follow
// redirects within the same origin (the token never goes elsewhere); POST and DELETE never
// follow one, so a change is never sent twice, and the redirect status reaches check() as a
// success. No transfer timeout and no retry; TLS certificates are always verified.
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

// Waits for a reply of the shared network manager and takes what the client reads from it.
// Takes no CorvaneApi: the session object may be gone by the time the answer arrives.
QCoro::Task<HttpAnswer> finish(QNetworkReply *started, CancelToken cancel = {})
{
    std::unique_ptr<QNetworkReply, DeleteLater> reply(started);
    co_await started;
    if (wasCancelled(*reply, cancel))
        throw TransferCancelled();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || isTransportFailure(reply->error()))
        throw transportError(*reply);
    co_return HttpAnswer { status.toInt(), reply->rawHeader("Content-Type"), reply->readAll() };
}

QCoro::Task<HttpAnswer> get(const QUrl &url, const HeaderList &headers)
{
    return finish(CorvaneApi::network().get(buildRequest(url, headers, Redirects::Follow)));
}

QCoro::Task<HttpAnswer> post(const QUrl &url, const HeaderList &headers, const QByteArray &body)
{
    // As a custom verb, so that Qt adds no Content-Type of its own to a POST whose header set
    // has none (logout).
    return finish(CorvaneApi::network().sendCustomRequest(
        buildRequest(url, headers, Redirects::Report), "POST", body));
}

QCoro::Task<HttpAnswer> deleteResource(const QUrl &url, const HeaderList &headers)
{
    return finish(
        CorvaneApi::network().deleteResource(buildRequest(url, headers, Redirects::Report)));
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

CorvaneApi::CorvaneApi(QString baseUrl, QString authorization)
    : baseUrl(std::move(baseUrl))
    , authorization(std::move(authorization))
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
    QString baseUrl, QString username, QString password)
{
    const QUrl url(baseUrl + QLatin1String("/api/auth/login"), QUrl::TolerantMode);
    const QByteArray body
        = Wire::JsonObjectWriter().add("username", username).add("password", password).bytes();
    const HeaderList loginHeaders { { "Content-Type", "application/json" } };
    const HttpAnswer answer = co_await post(url, loginHeaders, body);
    if (answer.status == 401)
        throw ApiException(401, u"Fel användarnamn eller lösenord"_s);
    if (answer.status >= 400)
        throw ApiException(answer.status, Wire::errorMessage(answer));
    const QJsonObject object = Wire::jsonObject(answer);
    const QJsonValue token = object.value(QLatin1String("token"));
    const QJsonValue role = object.value(QLatin1String("role"));
    if (!token.isString() || !role.isString())
        throw FormatError(u"The login answer lacks the texts \"token\" and \"role\""_s);
    auto api = std::make_shared<CorvaneApi>(baseUrl, QLatin1String("Bearer ") + token.toString());
    co_return LoginResult { std::move(api), token.toString(), role.toString() };
}

QCoro::Task<> CorvaneApi::logout() const
{
    try {
        co_await post(uri(u"/api/auth/logout"_s), headersPlain(), QByteArray());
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

QCoro::Task<QList<FileEntry>> CorvaneApi::browse(QString path) const
{
    const QString browsePath = normaliseBrowsePath(path);
    const QUrl url = uri(QLatin1String("/api/browse") + Wire::encodePath(browsePath));
    // Not one conditional expression with two co_awaits: g++ 12 destroys its temporaries
    // twice.
    HttpAnswer answer;
    if (bulkClient() == BulkClient::Curl)
        answer = co_await CurlTransport::get(url, headersPlain());
    else
        answer = co_await get(url, headersPlain());
    Wire::check(answer, u"Mapp hittades inte"_s);
    co_return decodeListing(answer.body, answer.contentType);
}

QCoro::Task<QString> CorvaneApi::readFile(QString rel) const
{
    const HttpAnswer answer = co_await get(uri(path("/api/file/", rel)), headersPlain());
    Wire::check(answer, u"Filen hittades inte"_s);
    co_return Wire::decodeText(answer);
}

QCoro::Task<QByteArray> CorvaneApi::readFileBytes(QString rel) const
{
    const HttpAnswer answer = co_await get(uri(path("/api/file/", rel)), headersPlain());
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
            uri(path("/api/file/", rel)), fileHeaders, localPath);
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
        const int status = started->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 400) {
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
                if (started->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() < 400)
                    progress(received, total);
            });
    }
    cancel.abortOnCancel(started);
    co_await started;

    if (wasCancelled(*reply, cancel))
        throw TransferCancelled();
    if (!sink->writeError.isEmpty())
        throw LocalFileError(u"Kan inte skriva filen %1: %2"_s.arg(localPath, sink->writeError));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || isTransportFailure(reply->error()))
        throw transportError(*reply);
    Wire::check(HttpAnswer { status.toInt(), reply->rawHeader("Content-Type"), sink->errorBody },
        u"Filen hittades inte"_s);
    if (!sink->file.flush())
        throw LocalFileError(
            u"Kan inte skriva filen %1: %2"_s.arg(localPath, sink->file.errorString()));
    sink->file.close();
}

QCoro::Task<> CorvaneApi::saveFile(QString rel, QString content) const
{
    const QByteArray body = Wire::JsonObjectWriter().add("content", content).bytes();
    Wire::check(co_await post(uri(path("/api/file/", rel)), headers(), body));
}

QCoro::Task<> CorvaneApi::createDir(QString dirRel, QString name) const
{
    const QByteArray body = Wire::formBody({ { "dir_rel", dirRel }, { "dirname", name } });
    Wire::check(co_await post(uri(u"/mkdir"_s), headersForm(), body));
}

QCoro::Task<> CorvaneApi::createFile(QString dirRel, QString name) const
{
    const QByteArray body = Wire::formBody({ { "dir_rel", dirRel }, { "filename", name } });
    Wire::check(co_await post(uri(u"/new"_s), headersForm(), body));
}

QCoro::Task<> CorvaneApi::renameItem(QString rel, QString newName) const
{
    const QByteArray body = Wire::formBody({ { "new_name", newName } });
    Wire::check(co_await post(uri(path("/rename/", rel)), headersForm(), body));
}

QCoro::Task<QJsonObject> CorvaneApi::moveItems(QStringList sources, QString destDir) const
{
    const QByteArray body
        = Wire::JsonObjectWriter().add("sources", sources).add("dest_dir", destDir).bytes();
    const HttpAnswer answer = co_await post(uri(u"/move"_s), headers(), body);
    Wire::check(answer);
    co_return Wire::jsonObject(answer);
}

QCoro::Task<> CorvaneApi::deleteItem(QString rel) const
{
    Wire::check(co_await post(uri(path("/delete/", rel)), headersForm(), QByteArray()));
}

QCoro::Task<> CorvaneApi::uploadFile(QString destDir, QString localPath, QString fileName,
    ProgressCallback progress, CancelToken cancel) const
{
    if (cancel.isCancelled())
        throw TransferCancelled();
    auto multiPart = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);

    // The modification time travels in milliseconds; without a readable one the field is left
    // out and the upload goes on. The server takes no time before 1970: such a file goes up
    // with the epoch itself, rather than never.
    const QDateTime modified = QFileInfo(localPath).fileTime(QFileDevice::FileModificationTime);
    if (modified.isValid()) {
        QHttpPart field;
        field.setRawHeader("Content-Disposition", "form-data; name=\"mtime\"");
        field.setBody(QByteArray::number(std::max<qint64>(modified.toMSecsSinceEpoch(), 0)));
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
    cancel.abortOnCancel(reply);
    Wire::check(co_await finish(reply, cancel));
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
    const HttpAnswer answer = co_await get(uri(historyPath), headersPlain());
    Wire::check(answer);
    co_return Wire::decodeText(answer);
}

QCoro::Task<> CorvaneApi::restoreVersion(QString rel, QString version) const
{
    const QByteArray body = Wire::formBody({ { "version", version } });
    Wire::check(co_await post(uri(path("/restore/", rel)), headersForm(), body));
}

// ---- Groups and members ----
// Group ids are the server's own identifiers and go into the URL as they stand.

QCoro::Task<QJsonArray> CorvaneApi::getGroups() const
{
    const HttpAnswer answer = co_await get(uri(u"/api/groups"_s), headersPlain());
    Wire::check(answer);
    co_return Wire::jsonArray(answer);
}

QCoro::Task<> CorvaneApi::createGroup(QString name, QString description) const
{
    const QByteArray body
        = Wire::JsonObjectWriter().add("name", name).add("description", description).bytes();
    Wire::check(co_await post(uri(u"/api/groups/create"_s), headers(), body));
}

QCoro::Task<QJsonArray> CorvaneApi::getGroupMembers(QString groupId) const
{
    const HttpAnswer answer = co_await get(
        uri(QLatin1String("/api/groups/") + groupId + QLatin1String("/members")), headersPlain());
    Wire::check(answer);
    co_return Wire::jsonArray(answer);
}

QCoro::Task<> CorvaneApi::inviteGroupMember(QString groupId, QString username) const
{
    const QByteArray body = Wire::JsonObjectWriter().add("username", username).bytes();
    const QUrl url = uri(QLatin1String("/api/groups/") + groupId + QLatin1String("/invite"));
    Wire::check(co_await post(url, headers(), body));
}

QCoro::Task<> CorvaneApi::removeGroupMember(QString groupId, QString username) const
{
    const QByteArray body = Wire::JsonObjectWriter().add("username", username).bytes();
    const QUrl url = uri(QLatin1String("/api/groups/") + groupId + QLatin1String("/remove"));
    Wire::check(co_await post(url, headers(), body));
}

// ---- Users, roles and passwords ----

QCoro::Task<QJsonArray> CorvaneApi::getUsers() const
{
    const HttpAnswer answer = co_await get(uri(u"/api/users"_s), headersPlain());
    Wire::check(answer);
    co_return Wire::jsonArray(answer);
}

QCoro::Task<> CorvaneApi::createUser(QString username, QString password, QString role) const
{
    const QByteArray body
        = Wire::formBody({ { "username", username }, { "password", password }, { "role", role } });
    Wire::check(co_await post(uri(u"/users/create"_s), headersForm(), body));
}

QCoro::Task<> CorvaneApi::deleteUser(QString username) const
{
    const QByteArray body = Wire::formBody({ { "username", username } });
    Wire::check(co_await post(uri(u"/users/delete"_s), headersForm(), body));
}

QCoro::Task<> CorvaneApi::updateUserRole(QString username, QString role) const
{
    const QByteArray body = Wire::formBody({ { "username", username }, { "role", role } });
    Wire::check(co_await post(uri(u"/users/update-role"_s), headersForm(), body));
}

QCoro::Task<> CorvaneApi::adminChangePassword(QString username, QString password) const
{
    const QByteArray body = Wire::formBody({ { "username", username }, { "password", password } });
    Wire::check(co_await post(uri(u"/users/change-password"_s), headersForm(), body));
}

QCoro::Task<> CorvaneApi::changePassword(QString password) const
{
    const QByteArray body = Wire::formBody({ { "password", password } });
    Wire::check(co_await post(uri(u"/users/change-password"_s), headersForm(), body));
}

QCoro::Task<QJsonArray> CorvaneApi::getUserGroups(QString username) const
{
    const HttpAnswer answer
        = co_await get(uri(segment("/api/users/", username, "/groups")), headersPlain());
    Wire::check(answer);
    co_return Wire::jsonArray(answer);
}

// ---- Todo lists ----

QCoro::Task<QStringList> CorvaneApi::getTodoLists() const
{
    const HttpAnswer answer = co_await get(uri(u"/api/todo"_s), headersPlain());
    Wire::check(answer);
    co_return textList(Wire::jsonObject(answer), u"lists"_s);
}

QCoro::Task<> CorvaneApi::createTodoList(QString name) const
{
    const QByteArray body = Wire::JsonObjectWriter().add("name", name).bytes();
    Wire::check(co_await post(uri(u"/api/todo/create"_s), headers(), body));
}

QCoro::Task<> CorvaneApi::deleteTodoList(QString id) const
{
    Wire::check(co_await deleteResource(uri(segment("/api/todo/", id)), headersPlain()));
}

QCoro::Task<QString> CorvaneApi::getTodoContent(QString id) const
{
    const HttpAnswer answer = co_await get(uri(segment("/api/todo/", id)), headersPlain());
    Wire::check(answer);
    co_return Wire::decodeText(answer);
}

QCoro::Task<> CorvaneApi::saveTodoContent(QString id, QString text) const
{
    Wire::check(co_await post(uri(segment("/api/todo/", id)), headersText(), text.toUtf8()));
}

// ---- Kanban boards ----

QCoro::Task<QStringList> CorvaneApi::getKanbanBoards() const
{
    const HttpAnswer answer = co_await get(uri(u"/api/kanban"_s), headersPlain());
    Wire::check(answer);
    co_return textList(Wire::jsonObject(answer), u"boards"_s);
}

QCoro::Task<nlohmann::ordered_json> CorvaneApi::getKanbanBoard(QString id) const
{
    const HttpAnswer answer = co_await get(uri(segment("/api/kanban/", id)), headersPlain());
    Wire::check(answer);
    co_return Kanban::parse(Wire::decodeText(answer).toUtf8());
}

QCoro::Task<QString> CorvaneApi::createKanbanBoard(QString name) const
{
    const QByteArray body = Wire::JsonObjectWriter().add("name", name).bytes();
    const HttpAnswer answer = co_await post(uri(u"/api/kanban/create"_s), headers(), body);
    Wire::check(answer);
    const QJsonValue created = Wire::jsonObject(answer).value(QLatin1String("name"));
    if (!created.isString())
        throw FormatError(u"The answer has no text \"name\""_s);
    co_return created.toString();
}

QCoro::Task<> CorvaneApi::renameKanbanBoard(QString id, QString newName) const
{
    const QByteArray body = Wire::JsonObjectWriter().add("new_name", newName).bytes();
    Wire::check(co_await post(uri(segment("/api/kanban/", id, "/rename")), headers(), body));
}

QCoro::Task<> CorvaneApi::saveKanbanBoard(QString id, nlohmann::ordered_json board) const
{
    const QByteArray body = Kanban::serialize(board);
    Wire::check(co_await post(uri(segment("/api/kanban/", id)), headers(), body));
}

QCoro::Task<> CorvaneApi::deleteKanbanBoard(QString id) const
{
    Wire::check(co_await deleteResource(uri(segment("/api/kanban/", id)), headersPlain()));
}
