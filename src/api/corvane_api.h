#pragma once

#include "api/api_errors.h"
#include "api/transfer.h"
#include "models/file_entry.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// The client of the document server's HTTP interface, one per session. Immutable; any number of
// requests may be in flight. Every operation keeps what it needs in its own frame, so the
// instance may be dropped (logout) while requests are still running.
//
// Operations throw ApiException for error statuses and for a redirect that ends a request (the
// message is for the user as it stands), TransportError for failures below HTTP, FormatError for
// answers that cannot be read, and uploadFile LocalFileError when its source file cannot be read.
// No retry. Every request of an instance has the instance's stallLimit as its time limits: it
// fails with TransportError of kind TimedOut when connecting takes longer, or when no byte moves
// either way for that long once it is under way; there is no limit on a transfer that keeps
// moving. The two long transfers, uploadFile and downloadFile, report their progress to an
// optional callback; they and browse stop with TransferCancelled when their CancelToken is
// cancelled, on either HTTP client.
class CorvaneApi
{
public:
    CorvaneApi(QString baseUrl, QString authorization,
        std::chrono::milliseconds stallLimit = std::chrono::seconds(30));

    const QString baseUrl; // without trailing "/"
    const QString authorization; // "Bearer <token>"
    // The connect limit and the longest time without a byte moving, of every request.
    const std::chrono::milliseconds stallLimit;

    struct LoginResult
    {
        std::shared_ptr<CorvaneApi> api;
        QString token;
        QString role;
    };

    // The network access manager of the calling thread; every request goes through the one of
    // the thread that makes it (for the window's thread, one for the whole process).
    static QNetworkAccessManager &network();

    // The HTTP client of the bulk operations (browse and downloadFile) made on the calling
    // thread: Qt's, or libcurl's multi interface, which costs far less CPU per request and
    // suits a thread that lists and fetches thousands of files. Both send the same headers,
    // verify TLS, follow redirects within the origin only, keep the same time limits, stop on a
    // cancel and fail with the same errors; the libcurl path reports no progress, so
    // downloadFile with a progress callback keeps Qt's.
    // Qt's unless the thread asks otherwise; the sync service's worker thread does.
    enum class BulkClient { Qt, Curl };
    // Frees the calling worker thread's network manager and libcurl connections, for a thread
    // about to end; nothing on the window's thread.
    static void releaseThreadClients();
    static void setBulkClient(BulkClient client);
    static BulkClient bulkClient();

    // Session
    // The new CorvaneApi has `stallLimit`, as the login request itself.
    static QCoro::Task<LoginResult> login(QString baseUrl, QString username, QString password,
        std::chrono::milliseconds stallLimit = std::chrono::seconds(30));
    QCoro::Task<> logout() const; // never throws

    // Request building
    QUrl uri(const QString &path) const; // path begins with "/", may carry a query; adds "_t"
    HeaderList headers() const; // JSON
    HeaderList headersPlain() const;
    HeaderList headersText() const;
    HeaderList headersForm() const; // form-encoded bodies
    HeaderList headersUpload() const; // multipart uploads: the client adds the content type

    // A server path made safe for a URL path: each segment percent-encoded, "/" kept, so names
    // holding "%", "#" or "?" address the right file. Used for every path put into a URL.
    static QString encodePath(const QString &serverPath);
    // The folder part of a browse URL: "/" for the root, else "/" + path without outer "/".
    static QString normaliseBrowsePath(const QString &path);
    // Decodes a listing answer's body as browse does: text by the charset rule, an object with
    // a list "entries" of strict entries, sorted folders first. Throws FormatError.
    static QList<FileEntry> decodeListing(const QByteArray &body, const QByteArray &contentType);

    // Files and documents
    QCoro::Task<QList<FileEntry>> browse(QString path, CancelToken cancel = {}) const;
    QCoro::Task<QString> readFile(QString rel) const;
    QCoro::Task<QByteArray> readFileBytes(QString rel) const;
    // Streams a server file into `localPath` (created or replaced) as it arrives, so a file of
    // any size fits. Throws as readFileBytes does, LocalFileError when the file cannot be
    // written; what was written before a failure or a cancel stays in `localPath`. `progress`
    // hears the bytes received of the announced length (-1 without one).
    QCoro::Task<> downloadFile(QString rel, QString localPath, ProgressCallback progress = {},
        CancelToken cancel = {}) const;
    QCoro::Task<> saveFile(QString rel, QString content) const;
    QCoro::Task<> createDir(QString dirRel, QString name) const;
    QCoro::Task<> createFile(QString dirRel, QString name) const;
    QCoro::Task<> renameItem(QString rel, QString newName) const;
    QCoro::Task<QJsonObject> moveItems(QStringList sources, QString destDir) const;
    QCoro::Task<> deleteItem(QString rel) const;
    // The file's bytes are read from disk as they are sent. `progress` hears the file's bytes
    // sent of its size, and the whole size once the server has accepted it. A modification
    // time before 1970 goes up as 0, which the server takes.
    QCoro::Task<> uploadFile(QString destDir, QString localPath, QString fileName,
        ProgressCallback progress = {}, CancelToken cancel = {}) const;
    QString imageUrl(const QString &rel) const; // path encoded like every request's
    QCoro::Task<QString> historyHtml(QString rel, std::optional<QString> version = {}) const;
    QCoro::Task<> restoreVersion(QString rel, QString version) const;

    // Groups and members
    QCoro::Task<QJsonArray> getGroups() const;
    QCoro::Task<> createGroup(QString name, QString description) const;
    QCoro::Task<QJsonArray> getGroupMembers(QString groupId) const;
    QCoro::Task<> inviteGroupMember(QString groupId, QString username) const;
    QCoro::Task<> removeGroupMember(QString groupId, QString username) const;

    // Users, roles and passwords
    QCoro::Task<QJsonArray> getUsers() const;
    QCoro::Task<> createUser(QString username, QString password, QString role) const;
    QCoro::Task<> deleteUser(QString username) const;
    QCoro::Task<> updateUserRole(QString username, QString role) const;
    QCoro::Task<> adminChangePassword(QString username, QString password) const;
    QCoro::Task<> changePassword(QString password) const;
    QCoro::Task<QJsonArray> getUserGroups(QString username) const;

    // Todo lists
    QCoro::Task<QStringList> getTodoLists() const;
    QCoro::Task<> createTodoList(QString name) const;
    QCoro::Task<> deleteTodoList(QString id) const;
    QCoro::Task<QString> getTodoContent(QString id) const;
    QCoro::Task<> saveTodoContent(QString id, QString text) const;

    // Kanban boards
    QCoro::Task<QStringList> getKanbanBoards() const;
    // A board travels as an order-keeping JSON object (see models/kanban_board.h), so that a
    // board read and saved back keeps its members and their order.
    QCoro::Task<nlohmann::ordered_json> getKanbanBoard(QString id) const;
    QCoro::Task<QString> createKanbanBoard(QString name) const;
    QCoro::Task<> renameKanbanBoard(QString id, QString newName) const;
    QCoro::Task<> saveKanbanBoard(QString id, nlohmann::ordered_json board) const;
    QCoro::Task<> deleteKanbanBoard(QString id) const;
};
