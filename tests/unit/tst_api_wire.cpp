// The exact bytes CorvaneApi puts on the wire: header sets, URLs with "_t", path and form
// encoding, JSON member order, text bodies, DELETE, multipart uploads and redirects. Every
// request goes to a scripted loopback server that records it as it arrived.

#include "api/corvane_api.h"
#include "api_operation.h"
#include "await_task.h"
#include "scripted_server.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>

#include <nlohmann/json.hpp>

using namespace Qt::Literals::StringLiterals;
using Request = ScriptedServer::Request;
using Response = ScriptedServer::Response;
using Headers = ScriptedServer::Headers;
using testsupport::discard;
using testsupport::op;
using BulkClient = CorvaneApi::BulkClient;
// Qt Test carries column values as QVariant, so the enum is registered with the meta-type system;
// the macro has to stand at global scope, outside the anonymous namespace below.
Q_DECLARE_METATYPE(CorvaneApi::BulkClient)

namespace {

// Serves both as what init() hands to the API and as the expected Authorization value, so the
// header must hold this text unchanged, "Bearer " included.
const QByteArray token = "Bearer secret-token";
const QByteArray noCache = "no-cache, no-store, must-revalidate";

// Headers the HTTP client adds by itself; everything else on the wire must be ours.
bool addedByClient(const QByteArray &name)
{
    // The lookup lowercases the name it is given, so entries here must be lower case to match. A
    // header on this list disappears from ourHeaders(); a test that cares about one, such as
    // Content-Length or Accept-Encoding, has to ask the request for it directly.
    static const QList<QByteArray> added { "host", "content-length", "connection",
        "accept-encoding", "accept-language", "user-agent", "mime-version" };
    return added.contains(name.toLower());
}

// Keeps the remaining headers in the order they were recorded. Comparing the result with an
// expected list is therefore strict: another order, a header sent twice or a differently cased
// name makes it fail.
Headers ourHeaders(const Request &request)
{
    Headers headers;
    for (const auto &header : request.headers) {
        if (!addedByClient(header.first))
            headers.append(header);
    }
    return headers;
}

// Joins headers into one line for failure messages. The tests pass it the unfiltered list, so a
// failed comparison also shows what the HTTP client added.
QString describe(const Headers &headers)
{
    QStringList lines;
    for (const auto &[name, value] : headers)
        lines << QString::fromUtf8(name + ": " + value);
    return lines.join(QLatin1String(" | "));
}

// One part of a multipart body as multipartParts() cuts it out: its headers in wire order and its
// content as raw bytes.
struct Part
{
    Headers headers;
    QByteArray body;
};

// Splits a recorded multipart body at its boundary, which is read from the Content-Type header. It
// works on raw bytes throughout, so file content with NUL or non-UTF-8 bytes comes back as it was
// sent.
QList<Part> multipartParts(const Request &request)
{
    QByteArray boundary = request.header("Content-Type").split('=').value(1);
    // The boundary parameter may be quoted; "abc" with its quotes is 5 bytes, and mid(1, 3) leaves
    // abc.
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delimiter = "--" + boundary;
    QList<Part> parts;
    // The first delimiter opens the body and is searched for without a CRLF in front; each later
    // one is searched for together with the CRLF before it.
    qsizetype pos = request.body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        // A delimiter followed directly by two more hyphens closes the body, so no part comes
        // after it.
        if (request.body.mid(pos, 2) == "--")
            break;
        pos += 2; // CRLF after the delimiter
        // The CRLF before a delimiter belongs to the delimiter and not to the content. Searching
        // for both together keeps it out of the part's body, and a CRLF with two hyphens inside a
        // file does not end the part unless the boundary follows.
        const qsizetype next = request.body.indexOf("\r\n" + delimiter, pos);
        const QByteArray chunk = request.body.mid(pos, next - pos);
        const qsizetype headEnd = chunk.indexOf("\r\n\r\n");
        Part part;
        // Splitting at the line feed leaves a carriage return at the end of a line, which
        // trimmed() removes. Only the first colon separates name from value, so a value may
        // contain colons itself.
        for (const QByteArray &line : chunk.left(headEnd).split('\n')) {
            const QByteArray trimmed = line.trimmed();
            const qsizetype colon = trimmed.indexOf(':');
            part.headers.append({ trimmed.left(colon), trimmed.mid(colon + 1).trimmed() });
        }
        // Skips the four bytes of the blank line, CR LF CR LF; everything after them is content.
        part.body = chunk.mid(headEnd + 4);
        parts.append(part);
        // next points at the CRLF, so two bytes further is the start of the delimiter, where the
        // top of the loop expects to be.
        pos = next + 2;
    }
    return parts;
}

} // namespace

// Checks requests against a fresh scripted server and API for each data row. Qt Test calls a _data
// function before init(), when the row's API does not exist yet, so the rows hold operations that
// take the API as an argument and the test function applies them later, mostly through send().
// Tests that need a particular answer enqueue it before they start the request, and answers are
// used in the order they were queued.
class TestApiWire : public QObject
{
    Q_OBJECT

    ScriptedServer *server = nullptr;
    // Points at the current server's base URL; init() replaces it for each row and cleanup() drops
    // it before that server.
    std::unique_ptr<CorvaneApi> api;
    // Lives as long as the test object, so rows share it. Files that are written under the same
    // name again are opened with WriteOnly, which truncates what an earlier row left.
    QTemporaryDir tempDir;

    // Runs the operation to its end (its outcome does not matter here) and answers the last
    // request the server recorded.
    Request send(const Operation &operation)
    {
        // The count taken beforehand tells a new request from an older one. If the operation sent
        // nothing, the caller gets an empty Request instead of the previous one, and checks on its
        // method or path then fail.
        const int before = server->requests().size();
        testsupport::awaitTask(operation(*api), 10000);
        if (server->requests().size() <= before)
            return {};
        return server->lastRequest();
    }

private slots:
    // Runs before every row. A new server starts with no recorded requests and no queued answers,
    // so exact counts such as 1 or 2 hold regardless of what ran earlier.
    void init()
    {
        server = new ScriptedServer(this);
        api = std::make_unique<CorvaneApi>(server->baseUrl(), QString::fromLatin1(token));
    }

    // Runs after every row, also after a failed one. The choice of bulk client is static and
    // outlives the API object, so without the reset a libcurl row would change the client for the
    // tests that follow.
    void cleanup()
    {
        CorvaneApi::setBulkClient(BulkClient::Qt);
        api.reset();
        delete server;
    }

    // The bulk operations (listings and downloads into a file) with either HTTP client: the
    // same wire, redirects and errors.
    void bulkClients_data()
    {
        // Shared table for the tests that run once per HTTP client. Qt Test finds a table by the
        // test's name plus _data, so each of those tests has a small function of its own that
        // forwards here.
        QTest::addColumn<BulkClient>("client");
        QTest::newRow("Qt") << BulkClient::Qt;
        QTest::newRow("libcurl") << BulkClient::Curl;
    }

    void bulkRequestsCarryThePlainSet_data() { bulkClients_data(); }
    void bulkRequestsCarryThePlainSet()
    {
        QFETCH(BulkClient, client);
        CorvaneApi::setBulkClient(client);
        // The order counts, because ourHeaders() keeps the wire order and the lists are compared
        // element by element. Both clients have to produce this same sequence.
        const Headers plain { { "Authorization", token }, { "Cache-Control", noCache },
            { "Pragma", "no-cache" } };
        // The server sends b before a, but a is expected first: the listing comes back reordered.
        // b then stands at index 1 with its size of 2, while a has no size at all, which is why
        // the field is an optional.
        server->enqueue(Response::json(200,
            R"({"entries":[{"name":"b","is_dir":false,"size":2,"mtime":1.5,"rel":"Ö/b"},)"
            R"({"name":"a","is_dir":true,"mtime":1,"rel":"Ö/a"}]})"));
        AWAIT_OK(entries, api->browse(u"Ö"_s));
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0].name, u"a"_s);
        QCOMPARE(entries[1].size, std::optional<qint64>(2));
        Request request = server->lastRequest();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.version, QByteArray("HTTP/1.1"));
        // Ö is the two bytes C3 96 in UTF-8, and each is percent-encoded. path() leaves the query
        // out, so a changing "_t" does not disturb the comparison.
        QCOMPARE(request.path(), QByteArray("/api/browse/%C3%96"));
        QVERIFY2(ourHeaders(request) == plain, qPrintable(describe(request.headers)));

        const QString target = tempDir.filePath(u"bulk.txt"_s);
        server->enqueue(Response::text(200, "innehåll", "text/plain; charset=utf-8"));
        AWAIT_DONE(api->downloadFile(u"Ö/b"_s, target));
        request = server->lastRequest();
        QCOMPARE(request.path(), QByteArray("/api/file/%C3%96/b"));
        // Asked for by name because ourHeaders() filters Accept-Encoding out as a header of the
        // client. With identity the server is told to send the body uncompressed.
        QCOMPARE(request.header("Accept-Encoding"), QByteArray("identity"));
        QVERIFY2(ourHeaders(request) == plain, qPrintable(describe(request.headers)));
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("innehåll"));
    }

    void bulkRedirects_data() { bulkClients_data(); }
    void bulkRedirects()
    {
        QFETCH(BulkClient, client);
        CorvaneApi::setBulkClient(client);
        // Within the origin: followed, with the token, and only the last body is kept.
        const QString target = tempDir.filePath(u"moved.txt"_s);
        // Two answers for one call: the redirect meets the request for old.md, and the text meets
        // the request that follows it.
        server->enqueue(Response::redirect(302, "/api/file/moved.md"));
        server->enqueue(Response::text(200, "flyttad"));
        AWAIT_DONE(api->downloadFile(u"old.md"_s, target));
        QCOMPARE(server->requests().size(), 2);
        QCOMPARE(server->requests()[1].path(), QByteArray("/api/file/moved.md"));
        QCOMPARE(server->requests()[1].header("Authorization"), token);
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Exactly the second body: the file must hold nothing from the redirect answer before it.
        QCOMPARE(file.readAll(), QByteArray("flyttad"));

        // A last answer that is still a redirect (no Location to follow) is no content: an
        // ApiException, and nothing of the redirect's page lands in the file.
        const QString unfollowed = tempDir.filePath(u"unfollowed.txt"_s);
        server->enqueue(Response::text(302, "<html>login</html>", "text/html"));
        auto redirected = testsupport::awaitTask(api->downloadFile(u"old.md"_s, unfollowed));
        // A failed QVERIFY2 returns from the test, so the next line may dereference the pointer
        // that errorAs() gives.
        QVERIFY2(redirected.errorAs<ApiException>(), qPrintable(redirected.errorText()));
        QCOMPARE(redirected.errorAs<ApiException>()->statusCode, 302);
        // QFileInfo reports 0 both for an empty file and for one that does not exist, so the check
        // accepts either.
        QCOMPARE(QFileInfo(unfollowed).size(), 0);
        // The body would be a valid empty listing, so only the status code can turn this answer
        // into an error.
        server->enqueue(Response::json(307, R"({"entries":[]})"));
        auto listing = testsupport::awaitTask(api->browse(u"a"_s));
        QVERIFY2(listing.errorAs<ApiException>(), qPrintable(listing.errorText()));
        QCOMPARE(listing.errorAs<ApiException>()->statusCode, 307);

        // To another origin: a failure, and the token never goes there.
        ScriptedServer other;
        // The second server runs at the same time under a base URL of its own, and a different
        // port alone already makes a different origin.
        server->enqueue(Response::redirect(302, other.baseUrl().toUtf8() + "/steal"));
        auto result = testsupport::awaitTask(api->browse(u"a"_s));
        // The refused redirect is a TransportError, unlike the 302 without a Location above, which
        // is an ApiException with its status code.
        QVERIFY2(result.errorAs<TransportError>(), qPrintable(result.errorText()));
        // The round trip does not show up in requests() itself: the count after it is still
        // expected to be 0.
        QVERIFY(other.roundTrip());
        QCOMPARE(other.requests().size(), 0);
    }

    void bulkErrors_data() { bulkClients_data(); }
    void bulkErrors()
    {
        QFETCH(BulkClient, client);
        CorvaneApi::setBulkClient(client);
        // For a listing, a 404 gets a fixed message of the API's own; the server's "x" must not
        // come through. The 500 further down takes the opposite way, and its message is the
        // "error" member of the JSON body.
        server->enqueue(Response::json(404, R"({"error":"x"})"));
        auto listing = testsupport::awaitTask(api->browse(u"saknas"_s));
        QVERIFY(listing.errorAs<ApiException>());
        QCOMPARE(listing.errorAs<ApiException>()->message, u"Mapp hittades inte"_s);

        server->enqueue(Response::json(500, R"({"error":"trasig disk"})"));
        auto download
            = testsupport::awaitTask(api->downloadFile(u"a.md"_s, tempDir.filePath(u"e"_s)));
        QVERIFY(download.errorAs<ApiException>());
        QCOMPARE(download.errorAs<ApiException>()->statusCode, 500);
        QCOMPARE(download.errorAs<ApiException>()->message, u"trasig disk"_s);

        // A separate API object, because the one from init() points at a server that is listening.
        // The port here has no listener, so the connect is rejected at once and must be reported
        // as Refused and not as TimedOut.
        CorvaneApi closed(
            u"http://127.0.0.1:%1"_s.arg(ScriptedServer::closedPort()), u"Bearer t"_s);
        auto refused = testsupport::awaitTask(closed.browse(QString()));
        QVERIFY2(refused.errorAs<TransportError>(), qPrintable(refused.errorText()));
        QCOMPARE(refused.errorAs<TransportError>()->kind, TransportError::Kind::Refused);
    }

    // Each row gives the complete header list in wire order, after the client's own headers have
    // been filtered out. A header that is added, dropped or moved in the API therefore needs a
    // change here.
    void headerSets_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<Headers>("expected");

        const Headers plain { { "Authorization", token }, { "Cache-Control", noCache },
            { "Pragma", "no-cache" } };
        QTest::newRow("plain: readFile")
            << op([](CorvaneApi &a) { return a.readFile("a.md"); }) << QByteArray("GET") << plain;
        // A POST without a body has the same set as a GET; in particular it carries no
        // Content-Type.
        QTest::newRow("plain: logout, POST without body")
            << op([](CorvaneApi &a) { return a.logout(); }) << QByteArray("POST") << plain;
        QTest::newRow("plain: deleteKanbanBoard")
            << op([](CorvaneApi &a) { return a.deleteKanbanBoard("Plan"); }) << QByteArray("DELETE")
            << plain;
        // Content-Type comes directly after Authorization and before the two cache headers, not at
        // the end.
        QTest::newRow("json: saveFile")
            << op([](CorvaneApi &a) { return a.saveFile("a.md", "x"); }) << QByteArray("POST")
            << Headers { { "Authorization", token }, { "Content-Type", "application/json" },
                   { "Cache-Control", noCache }, { "Pragma", "no-cache" } };
        QTest::newRow("text: saveTodoContent")
            << op([](CorvaneApi &a) { return a.saveTodoContent("Inköp", "- [ ] mjölk"); })
            << QByteArray("POST")
            << Headers { { "Authorization", token },
                   { "Content-Type", "text/plain; charset=utf-8" }, { "Cache-Control", noCache },
                   { "Pragma", "no-cache" } };
        QTest::newRow("form: renameItem")
            << op([](CorvaneApi &a) { return a.renameItem("a.md", "b.md"); }) << QByteArray("POST")
            << Headers { { "Authorization", token },
                   { "Content-Type", "application/x-www-form-urlencoded" } };
        // login is static and takes only the base URL from the API object, so the token held there
        // has no way into the request.
        QTest::newRow("login: no authorisation") << Operation([](CorvaneApi &a) {
            return discard(CorvaneApi::login(a.baseUrl, "anna", "pw"));
        }) << QByteArray("POST") << Headers { { "Content-Type", "application/json" } };
    }

    void headerSets()
    {
        QFETCH(Operation, operation);
        QFETCH(QByteArray, method);
        QFETCH(Headers, expected);
        const Request request = send(operation);
        QCOMPARE(request.method, method);
        QCOMPARE(request.version, QByteArray("HTTP/1.1"));
        const Headers ours = ourHeaders(request);
        QVERIFY2(ours == expected, qPrintable(u"sent: "_s + describe(request.headers)));
    }

    // Kept apart from headerSets() because the expected Content-Type is not a fixed string: only
    // the part before the boundary's value can be compared.
    void uploadHeaderSet()
    {
        QFile file(tempDir.filePath("a.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.close();
        const Request request = send(op(
            [&](CorvaneApi &a) { return a.uploadFile("Users/anna", file.fileName(), "a.txt"); }));
        const Headers ours = ourHeaders(request);
        QCOMPARE(ours.size(), 2);
        QCOMPARE(ours[0], (QPair<QByteArray, QByteArray>("Authorization", token)));
        QCOMPARE(ours[1].first, QByteArray("Content-Type"));
        QVERIFY2(ours[1].second.startsWith("multipart/form-data; boundary="), ours[1].second);
        // Content-Length is filtered out of ours, so it is read from the request. It must cover
        // the whole multipart body, with delimiters and part headers, and not just the one byte of
        // the file.
        QCOMPARE(request.header("Content-Length").toInt(), request.body.size());
    }

    void queryParameter_data()
    {
        QTest::addColumn<Operation>("operation");
        // The pattern is searched for anywhere in the query, so each one needs ^ and $ to rule out
        // extra parameters before or after.
        QTest::addColumn<QString>("expectedQuery"); // a regular expression

        QTest::newRow("plain path gets ?_t=")
            << op([](CorvaneApi &a) { return a.historyHtml("docs/a.md"); }) << "^_t=\\d{13}$";
        // The & inside the version becomes %26 and so cannot start a parameter of its own; the
        // only bare & is the one in front of _t.
        QTest::newRow("path with a query gets &_t=")
            << op([](CorvaneApi &a) { return a.historyHtml("docs/a.md", "v 1&2"); })
            << "^v=v%201%262&_t=\\d{13}$";
        QTest::newRow("login has no _t") << Operation([](CorvaneApi &a) {
            return discard(CorvaneApi::login(a.baseUrl, "u", "p"));
        }) << "^$";
    }

    void queryParameter()
    {
        QFETCH(Operation, operation);
        QFETCH(QString, expectedQuery);
        const Request request = send(operation);
        const QString query = QString::fromLatin1(request.query());
        QVERIFY2(QRegularExpression(expectedQuery).match(query).hasMatch(), qPrintable(query));
    }

    void timeParameterChangesBetweenRequests()
    {
        const Request first = send(op([](CorvaneApi &a) { return a.getUsers(); }));
        // Without the pause both requests could fall into the same millisecond and carry equal
        // values.
        QThread::msleep(2);
        const Request second = send(op([](CorvaneApi &a) { return a.getUsers(); }));
        QCOMPARE(first.path(), second.path());
        QVERIFY(first.query() != second.query());
    }

    void paths_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QByteArray>("expectedPath");

        // rel is captured by value, because the operation runs only after this function has
        // returned.
        auto readFile
            = [](QString rel) { return op([rel](CorvaneApi &a) { return a.readFile(rel); }); };
        // Server paths: each segment percent-encoded, so these names reach the right file.
        QTest::newRow("percent sign")
            << readFile("docs/100%.md") << QByteArray("/api/file/docs/100%25.md");
        QTest::newRow("hash") << readFile("a#b.md") << QByteArray("/api/file/a%23b.md");
        QTest::newRow("question mark") << readFile("a?b.md") << QByteArray("/api/file/a%3Fb.md");
        // The percent sign itself is encoded, a%20b to a%2520b. Once decoded on the server this is
        // the literal name again, not "a b".
        QTest::newRow("literal %20 stays a name")
            << readFile("a%20b.md") << QByteArray("/api/file/a%2520b.md");
        // Names that always worked reach the server as before.
        QTest::newRow("blank and non-ASCII")
            << readFile("Users/anna/mina dokument/räksmörgås.md")
            << QByteArray("/api/file/Users/anna/mina%20dokument/r%C3%A4ksm%C3%B6rg%C3%A5s.md");
        // Sub-delimiters stay bare in a path, although form bodies encode several of them: + is
        // %2B there and & is %26.
        QTest::newRow("sub-delimiters kept")
            << readFile("a+b&c=(1)!';*,@:$.md") << QByteArray("/api/file/a+b&c=(1)!';*,@:$.md");
        QTest::newRow("characters not allowed in a URL") << readFile(
            "[x]{y}|^`\"<>\\.md") << QByteArray("/api/file/%5Bx%5D%7By%7D%7C%5E%60%22%3C%3E%5C.md");
        QTest::newRow("every path operation encodes")
            << op([](CorvaneApi &a) { return a.renameItem("a#/b?.md", "c"); })
            << QByteArray("/rename/a%23/b%3F.md");
        QTest::newRow("deleteItem") << op([](CorvaneApi &a) { return a.deleteItem("100%/x"); })
                                    << QByteArray("/delete/100%25/x");
        QTest::newRow("restoreVersion")
            << op([](CorvaneApi &a) { return a.restoreVersion("a#.md", "1"); })
            << QByteArray("/restore/a%23.md");
        QTest::newRow("saveFile") << op([](CorvaneApi &a) { return a.saveFile("a b#.md", "x"); })
                                  << QByteArray("/api/file/a%20b%23.md");
        QTest::newRow("historyHtml")
            << op([](CorvaneApi &a) { return a.historyHtml("a?.md", "v"); })
            << QByteArray("/history/a%3F.md");
        // browse normalises its folder before encoding it.
        auto browse
            = [](QString path) { return op([path](CorvaneApi &a) { return a.browse(path); }); };
        // An empty folder, a lone slash and nothing but blanks all come down to the root, whose
        // URL keeps its final slash.
        QTest::newRow("browse empty") << browse("") << QByteArray("/api/browse/");
        QTest::newRow("browse slash") << browse("/") << QByteArray("/api/browse/");
        QTest::newRow("browse blanks") << browse("   ") << QByteArray("/api/browse/");
        QTest::newRow("browse outer slashes")
            << browse("//Users/anna/") << QByteArray("/api/browse/Users/anna");
        QTest::newRow("browse trimmed")
            << browse(" Users/anna ") << QByteArray("/api/browse/Users/anna");
        // Only slashes at the two ends are removed; a double one inside the path is passed on
        // unchanged.
        QTest::newRow("browse inner double slash")
            << browse("Users//anna") << QByteArray("/api/browse/Users//anna");
        QTest::newRow("browse hash")
            << browse("Groups/g1/#1") << QByteArray("/api/browse/Groups/g1/%231");
        // Names of lists, boards and users are one encoded segment; "/" included.
        QTest::newRow("todo name")
            << op([](CorvaneApi &a) { return a.getTodoContent("Att göra/nu"); })
            << QByteArray("/api/todo/Att%20g%C3%B6ra%2Fnu");
        // A name placed in the middle of a route: it is encoded by itself, and the fixed /rename
        // follows it unencoded.
        QTest::newRow("board name")
            << op([](CorvaneApi &a) { return a.renameKanbanBoard("Plan 100%", "x"); })
            << QByteArray("/api/kanban/Plan%20100%25/rename");
        QTest::newRow("user name") << op([](CorvaneApi &a) { return a.getUserGroups("anna b"); })
                                   << QByteArray("/api/users/anna%20b/groups");
        // Group ids are the server's own and go in as they stand.
        QTest::newRow("group id as it stands")
            << op([](CorvaneApi &a) { return a.getGroupMembers("g/1"); })
            << QByteArray("/api/groups/g/1/members");
        // The local file is created by paths() before the operation runs. The blank and the
        // percent sign are encoded within their segments, and the slash between them remains a
        // separator.
        QTest::newRow("upload folder") << op([this](CorvaneApi &a) {
            return a.uploadFile("a b/100%", tempDir.filePath("upload.txt"), "u.txt");
        }) << QByteArray("/upload/a%20b/100%25");
    }

    void paths()
    {
        QFETCH(Operation, operation);
        QFETCH(QByteArray, expectedPath);
        // Created for every row, though only the upload row reads it. An upload of a missing file
        // sends no request, so without it send() would return an empty Request and the path
        // comparison would fail.
        QFile file(tempDir.filePath("upload.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const Request request = send(operation);
        QCOMPARE(request.path(), expectedPath);
    }

    void imageUrlCarriesNoTimeOrToken()
    {
        // Building the URL needs no server. The base URL's own path, /corvane, has to stay in
        // front of the API route.
        const CorvaneApi remote("https://docs.example/corvane", "Bearer t");
        QCOMPARE(remote.imageUrl("Bilder/100% sol.png"),
            u"https://docs.example/corvane/api/file/Bilder/100%25%20sol.png"_s);
    }

    void formBodies_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QByteArray>("expectedBody");

        // Inside a form value the slash is encoded as %2F, unlike in URL paths, and a blank
        // becomes %20 rather than +.
        QTest::newRow("createDir")
            << op([](CorvaneApi &a) {
                   return a.createDir("Users/anna/ny mapp", "Räkning 100% & co");
               })
            << QByteArray(
                   "dir_rel=Users%2Fanna%2Fny%20mapp&dirname=R%C3%A4kning%20100%25%20%26%20co");
        // An empty value still sends its field, as "dir_rel=", and does not drop it.
        QTest::newRow("createFile, reserved characters")
            << op([](CorvaneApi &a) { return a.createFile("", "a+b=c?#.md"); })
            << QByteArray("dir_rel=&filename=a%2Bb%3Dc%3F%23.md");
        // These are the characters that JavaScript's encodeURIComponent leaves alone as well:
        // letters, digits and - _ . ! ~ * ' ( ).
        QTest::newRow("renameItem, characters kept")
            << op([](CorvaneApi &a) { return a.renameItem("x", "-_.!~*'()Az09"); })
            << QByteArray("new_name=-_.!~*'()Az09");
        QTest::newRow("restoreVersion")
            << op([](CorvaneApi &a) { return a.restoreVersion("x", "2024-01-01 12:00"); })
            << QByteArray("version=2024-01-01%2012%3A00");
        // The key symbol is a surrogate pair in a QString. It has to be converted to UTF-8 as one
        // character, giving F0 9F 94 91, before the bytes are percent-encoded.
        QTest::newRow("createUser, 4-byte UTF-8")
            << op([](CorvaneApi &a) { return a.createUser("åsa", "p w/🔑", "read-write"); })
            << QByteArray("username=%C3%A5sa&password=p%20w%2F%F0%9F%94%91&role=read-write");
        QTest::newRow("deleteUser")
            << op([](CorvaneApi &a) { return a.deleteUser("bo"); }) << QByteArray("username=bo");
        QTest::newRow("updateUserRole")
            << op([](CorvaneApi &a) { return a.updateUserRole("bo", "read-only"); })
            << QByteArray("username=bo&role=read-only");
        QTest::newRow("adminChangePassword")
            << op([](CorvaneApi &a) { return a.adminChangePassword("bo", "a b"); })
            << QByteArray("username=bo&password=a%20b");
        // A bare + would be read as a blank by a form decoder, and a bare % as the start of an
        // escape, so a password with either would arrive changed.
        QTest::newRow("changePassword") << op([](CorvaneApi &a) { return a.changePassword("+%"); })
                                        << QByteArray("password=%2B%25");
        QTest::newRow("deleteItem has an empty body")
            << op([](CorvaneApi &a) { return a.deleteItem("x"); }) << QByteArray();
    }

    void formBodies()
    {
        QFETCH(Operation, operation);
        QFETCH(QByteArray, expectedBody);
        const Request request = send(operation);
        QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(request.body, expectedBody);
        // Also checked for the empty body, where the header must be present and say 0.
        QCOMPARE(request.header("Content-Length"), QByteArray::number(expectedBody.size()));
    }

    void jsonBodies_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QByteArray>("expectedBody");

        // The password keeps its outer blanks; trimming it would change what the user typed.
        QTest::newRow("login") << Operation([](CorvaneApi &a) {
            return discard(CorvaneApi::login(a.baseUrl, "anna", " lösen ord "));
        }) << QByteArray(R"({"username":"anna","password":" lösen ord "})");
        QTest::newRow("saveFile escapes") << op([](CorvaneApi &a) {
            return a.saveFile("a.md", u"rad\n\"citat\" \\ / å\t\u0001"_s);
        }) << QByteArray("{\"content\":\"rad\\n\\\"citat\\\" \\\\ / å\\t\\u0001\"}");
        // "sources" comes before "dest_dir", which is not alphabetical, so a JSON type that sorts
        // its members would fail this row.
        QTest::newRow("moveItems") << op([](CorvaneApi &a) {
            return a.moveItems({ "a/x.md", "b c" }, "dest");
        }) << QByteArray(R"({"sources":["a/x.md","b c"],"dest_dir":"dest"})");
        QTest::newRow("createGroup")
            << op([](CorvaneApi &a) { return a.createGroup("Team", "Vår grupp"); })
            << QByteArray(R"({"name":"Team","description":"Vår grupp"})");
        // The group's id travels in the path; the body names only the user.
        QTest::newRow("inviteGroupMember")
            << op([](CorvaneApi &a) { return a.inviteGroupMember("g1", "bo"); })
            << QByteArray(R"({"username":"bo"})");
        QTest::newRow("removeGroupMember")
            << op([](CorvaneApi &a) { return a.removeGroupMember("g1", "bo"); })
            << QByteArray(R"({"username":"bo"})");
        QTest::newRow("createTodoList")
            << op([](CorvaneApi &a) { return a.createTodoList("Inköp"); })
            << QByteArray(R"({"name":"Inköp"})");
        QTest::newRow("createKanbanBoard")
            << op([](CorvaneApi &a) { return a.createKanbanBoard("Plan"); })
            << QByteArray(R"({"name":"Plan"})");
        QTest::newRow("renameKanbanBoard")
            << op([](CorvaneApi &a) { return a.renameKanbanBoard("Plan", "Ny plan"); })
            << QByteArray(R"({"new_name":"Ny plan"})");
        // Members go out in the board's own order, never sorted.
        QTest::newRow("saveKanbanBoard") << op([](CorvaneApi &a) {
            // ordered_json keeps members in the order they were parsed, whereas plain
            // nlohmann::json sorts them by key. "a" stands last in the text to make a sort
            // visible.
            return a.saveKanbanBoard("Plan",
                nlohmann::ordered_json::parse(
                    R"({"title":"P","columns":[{"id":"c","title":"T","cards":[]}],"a":1})"));
        }) << QByteArray(R"({"title":"P","columns":[{"id":"c","title":"T","cards":[]}],"a":1})");
    }

    void jsonBodies()
    {
        QFETCH(Operation, operation);
        QFETCH(QByteArray, expectedBody);
        const Request request = send(operation);
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.body, expectedBody);
    }

    void textBody_data()
    {
        QTest::addColumn<QString>("text");
        // Even without text the request has its Content-Type and a Content-Length of 0.
        QTest::newRow("empty") << QString();
        QTest::newRow("UTF-8") << u"- [x] mjölk\n- [ ] ägg 🥚\n"_s;
    }

    void textBody()
    {
        QFETCH(QString, text);
        const Request request
            = send(op([text](CorvaneApi &a) { return a.saveTodoContent("Inköp", text); }));
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.header("Content-Type"), QByteArray("text/plain; charset=utf-8"));
        QCOMPARE(request.body, text.toUtf8());
        // The length counts UTF-8 bytes, not QString units: the second row is 25 units long but 29
        // bytes, since ö and ä take two bytes each and the egg takes four.
        QCOMPARE(request.header("Content-Length"), QByteArray::number(text.toUtf8().size()));
    }

    void deleteHasNoBody_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::newRow("todo list") << op([](CorvaneApi &a) { return a.deleteTodoList("a b"); });
        QTest::newRow("board") << op([](CorvaneApi &a) { return a.deleteKanbanBoard("a b"); });
    }

    void deleteHasNoBody()
    {
        QFETCH(Operation, operation);
        const Request request = send(operation);
        QCOMPARE(request.method, QByteArray("DELETE"));
        QVERIFY(request.body.isEmpty());
        QVERIFY(!request.hasHeader("Content-Type"));
        QVERIFY(!request.hasHeader("Transfer-Encoding"));
        // Whether a DELETE without a body announces a length of 0 or leaves the header out is up
        // to the HTTP client, so both are accepted.
        QVERIFY(
            request.header("Content-Length").isEmpty() || request.header("Content-Length") == "0");
    }

    void upload_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("dispositionName");

        // The type is chosen by the extension without regard to case, but the name itself is sent
        // with its case kept.
        QTest::newRow("PNG upper case")
            << "bild.PNG" << QByteArray("image/png") << QByteArray("bild.PNG");
        QTest::newRow("jpeg") << "foto.jpeg" << QByteArray("image/jpeg") << QByteArray("foto.jpeg");
        QTest::newRow("PDF") << "Rapport.PDF" << QByteArray("application/pdf")
                             << QByteArray("Rapport.PDF");
        QTest::newRow("markdown") << "anteckning.md" << QByteArray("text/plain")
                                  << QByteArray("anteckning.md");
        QTest::newRow("no extension")
            << "README" << QByteArray("application/octet-stream") << QByteArray("README");
        // HTML gets no type of its own and goes out as plain bytes, just like a name without an
        // extension.
        QTest::newRow("html") << "sida.html" << QByteArray("application/octet-stream")
                              << QByteArray("sida.html");
        // A raw quote would end the quoted filename in the header early, so it is sent as %22; the
        // blank and the non-ASCII letter stay as they are, in UTF-8.
        QTest::newRow("quote and non-ASCII") << "Räkning \"slut\".txt" << QByteArray("text/plain")
                                             << QByteArray("Räkning %22slut%22.txt");
    }

    void upload()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, dispositionName);

        // The explicit length of 17 is needed because the content holds a NUL byte, at which a
        // plain C string would end. The CRLF with two hyphens looks like the start of a delimiter
        // and must survive as content.
        const QByteArray content("binary\r\n--\0\xff tail", 17);
        QFile file(tempDir.filePath("local-source.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        QVERIFY(file.flush()); // a later flush would move the modification time again
        const QDateTime mtime = QDateTime::fromMSecsSinceEpoch(1620284889123, Qt::UTC);
        // setFileTime() needs the file to be open, so it comes before close().
        QVERIFY(file.setFileTime(mtime, QFileDevice::FileModificationTime));
        file.close();

        // The local file is called local-source.bin while fileName is what is sent, so the
        // expected type and disposition can come only from the name passed in, not from the path
        // on disk.
        const Request request = send(op(
            [&](CorvaneApi &a) { return a.uploadFile("Users/anna", file.fileName(), fileName); }));
        const QList<Part> parts = multipartParts(request);
        QCOMPARE(parts.size(), 2);
        // The time comes as the first part, with a Content-Disposition and no Content-Type. Its
        // body keeps the milliseconds, 123 at the end; a time cut to seconds would end in 000.
        QCOMPARE(
            parts[0].headers, (Headers { { "Content-Disposition", "form-data; name=\"mtime\"" } }));
        QCOMPARE(parts[0].body, QByteArray("1620284889123"));
        // Within the file part Content-Type comes before Content-Disposition, and the list
        // comparison insists on that order.
        QCOMPARE(parts[1].headers,
            (Headers { { "Content-Type", contentType },
                { "Content-Disposition",
                    "form-data; name=\"files\"; filename=\"" + dispositionName + "\"" } }));
        QCOMPARE(parts[1].body, content);
    }

    void uploadOfMissingFileSendsNothing()
    {
        auto result = testsupport::awaitTask(
            api->uploadFile("Users/anna", tempDir.filePath("missing.txt"), "missing.txt"));
        // The failure belongs to the local file, so it has its own error type, neither
        // ApiException nor TransportError, and it arises before a request goes out.
        QVERIFY(result.errorAs<LocalFileError>());
        QCOMPARE(server->requests().size(), 0);
    }

    void redirectOfAChangeFailsAndIsNotFollowed()
    {
        // The answer does name a place to go, yet createDir must report the 302 as an
        // ApiException: unlike a read, a change is not repeated at another address. The count of 1
        // below shows that /browse was never requested.
        server->enqueue(Response::redirect(302, "/browse"));
        auto result = testsupport::awaitTask(api->createDir("", "ny"));
        QVERIFY2(result.errorAs<ApiException>(), qPrintable(result.errorText()));
        QCOMPARE(result.errorAs<ApiException>()->statusCode, 302);
        QVERIFY(server->roundTrip());
        QCOMPARE(server->requests().size(), 1);
    }

    void readFollowsRedirectWithinTheOrigin()
    {
        // The same rule as in bulkRedirects(), here for a read that returns text instead of
        // filling a file; the token has to go along on the second request too.
        server->enqueue(Response::redirect(302, "/api/file/moved.md"));
        server->enqueue(Response::text(200, "flyttad", "text/plain; charset=utf-8"));
        AWAIT_OK(text, api->readFile("old.md"));
        QCOMPARE(text, u"flyttad"_s);
        QCOMPARE(server->requests().size(), 2);
        QCOMPARE(server->requests()[1].path(), QByteArray("/api/file/moved.md"));
        QCOMPARE(server->requests()[1].header("Authorization"), token);
    }

    void readDoesNotFollowRedirectToAnotherOrigin()
    {
        ScriptedServer other;
        server->enqueue(Response::redirect(302, other.baseUrl().toUtf8() + "/steal"));
        // Reported as a failure, never as an empty document.
        auto result = testsupport::awaitTask(api->readFile("old.md"));
        // The same error type as for a listing sent to another origin, so callers can treat both
        // reads alike.
        QVERIFY2(result.errorAs<TransportError>(), qPrintable(result.errorText()));
        QVERIFY(other.roundTrip());
        QCOMPARE(other.requests().size(), 0);
    }
};

// Starts the tests with a QCoreApplication, so no display is needed. The moc include after it must
// follow the class, because a Q_OBJECT class defined in a .cpp file needs its generated code in
// the same translation unit.
QTEST_GUILESS_MAIN(TestApiWire)
#include "tst_api_wire.moc"
