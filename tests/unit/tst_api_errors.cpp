// How CorvaneApi turns answers into results and errors: status mapping, redirects that answer a
// change or end a read, the "error" text and the text of an error page in markup, the decoding
// of bodies by charset, answers of the wrong shape, login's own rules and failures below HTTP,
// worded for the user in the user's language. A scripted loopback server gives each answer.

#include "api/corvane_api.h"
#include "api_operation.h"
#include "await_task.h"
#include "scripted_server.h"
#include "session/app_state.h"
#include "session/async.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <nlohmann/json.hpp> // the kanban board answer

using namespace Qt::Literals::StringLiterals;
using Response = ScriptedServer::Response;
using testsupport::discard;
using testsupport::op;
// Qt Test keeps table cells in QVariant, so a Response needs a metatype before it can be a column.
// The macro specialises a Qt template and therefore has to stand outside the namespaces.
Q_DECLARE_METATYPE(ScriptedServer::Response)

namespace {

// "ok", "api <status>: <message>", "format", "transport" or "other: <text>".
template<typename T>
QString outcome(const testsupport::Awaited<T> &result)
{
    // Success is settled first, then the known error types. Comparing one string keeps the tables
    // flat, and a mismatch prints what really happened instead of a bare false.
    if (result.ok())
        return u"ok"_s;
    // The template keyword is needed because the type of result depends on T. The message is
    // filled in last, so a "%1" inside a server's text is not taken for a place marker.
    if (const auto *api = result.template errorAs<ApiException>())
        return u"api %1: %2"_s.arg(api->statusCode).arg(api->message);
    if (result.template errorAs<FormatError>())
        return u"format"_s;
    if (result.template errorAs<TransportError>())
        return u"transport"_s;
    // An unexpected exception keeps its text, so the failed comparison names it.
    return u"other: "_s + result.errorText();
}

// The page has a heading but no title, so the text expected from it is the heading. That text
// stays "502 Bad Gateway" even where a row sends the page with another status.
const QByteArray htmlPage = "<html><body><h1>502 Bad Gateway</h1></body></html>";

} // namespace

// Most tests are a pair: the _data function fills a table with an answer and the expected outcome,
// often with the operation to run, and the test queues the answer, runs the operation against the
// loopback server and compares outcome() with the expected text. The answer must be queued before
// the operation runs. Expected messages are in Swedish, so a test that changes the app's language
// has to set it back.
class TestApiErrors : public QObject
{
    Q_OBJECT

    ScriptedServer *server = nullptr;
    // Shared ownership lets requestOutlivesTheApiObject drop the last reference held here while a
    // request is pending.
    std::shared_ptr<CorvaneApi> api;
    // One directory serves the whole run, as the test object lives through all rows; it is removed
    // when that object is destroyed.
    QTemporaryDir tempDir;

    // Writes the one-byte file anew at each call and returns its path. The QFile closes when the
    // function returns, so the byte is on disk before the upload opens the file.
    QString uploadSource() const
    {
        QFile file(tempDir.filePath(u"a.txt"_s));
        if (file.open(QIODevice::WriteOnly))
            file.write("x");
        return file.fileName();
    }

private slots:
    // Qt Test calls this before every test function and again for every table row. Answers left in
    // the queue, recorded requests and a changed default answer therefore cannot reach the next
    // row; the request count in redirectsAreFailures depends on that.
    void init()
    {
        server = new ScriptedServer(this);
        // The second argument is the whole header value, scheme included, as the login test shows
        // with "Bearer abc".
        api = std::make_shared<CorvaneApi>(server->baseUrl(), u"Bearer t"_s);
    }

    void cleanup()
    {
        // The client goes before the server it talks to. After requestOutlivesTheApiObject the
        // pointer is already empty, and resetting it again does nothing.
        api.reset();
        // The parent would free the server only when the test object dies, so without this line
        // one listening server per row would pile up.
        delete server;
    }

    // The rows show three sources for the message: a fixed text for 401 and 403, a text chosen by
    // the operation for 404, and the body for other failures.
    void statusMapping_data()
    {
        // Column names and types must match the QFETCH lines in the test; Qt checks this only at
        // run time.
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<Response>("response");
        QTest::addColumn<QString>("expected");

        const auto readFile = op([](CorvaneApi &a) { return a.readFile("a.md"); });
        const auto saveFile = op([](CorvaneApi &a) { return a.saveFile("a.md", "x"); });
        const auto createDir = op([](CorvaneApi &a) { return a.createDir("", "ny"); });

        QTest::newRow("401 ignores the body")
            << readFile << Response::json(401, R"({"error":"Token expired"})")
            << u"api 401: Fel användarnamn eller lösenord"_s;
        // A challenge header invites an HTTP client to look for credentials and try again. The
        // result must still be the same fixed text as for a plain 401.
        QTest::newRow("401 with a challenge")
            << readFile
            << Response { 401,
                   { { "WWW-Authenticate", "Bearer" }, { "Content-Type", "text/plain" } }, "no" }
            << u"api 401: Fel användarnamn eller lösenord"_s;
        QTest::newRow("403 ignores the body")
            << saveFile << Response::json(403, R"({"error":"Nej"})")
            << u"api 403: Behörighet saknas"_s;
        // The 404 text depends on what was asked for: a file here and in the next row, a folder
        // for browse, and a general text for operations without one of their own.
        QTest::newRow("404 readFile") << readFile << Response::json(404, R"({"error":"x"})")
                                      << u"api 404: Filen hittades inte"_s;
        QTest::newRow("404 readFileBytes")
            << op([](CorvaneApi &a) { return a.readFileBytes("a.png"); }) << Response::text(404, "")
            << u"api 404: Filen hittades inte"_s;
        QTest::newRow("404 browse") << op([](CorvaneApi &a) { return a.browse("x"); })
                                    << Response::text(404, "") << u"api 404: Mapp hittades inte"_s;
        QTest::newRow("404 without a text of its own")
            << op([](CorvaneApi &a) { return a.getUsers(); }) << Response::text(404, "")
            << u"api 404: Hittades inte"_s;
        QTest::newRow("404 on DELETE") << op([](CorvaneApi &a) { return a.deleteTodoList("x"); })
                                       << Response::text(404, "") << u"api 404: Hittades inte"_s;
        QTest::newRow("500 error text")
            << saveFile << Response::json(500, R"({"error":"Disken är full"})")
            << u"api 500: Disken är full"_s;
        // Only a string counts as the "error" text. With the number 5 the whole body becomes the
        // message, unchanged.
        QTest::newRow("500 error not a text")
            << saveFile << Response::json(500, R"({"error":5})") << u"api 500: {\"error\":5}"_s;
        QTest::newRow("500 object without error")
            << saveFile << Response::json(500, R"({"message":"x"})")
            << u"api 500: {\"message\":\"x\"}"_s;
        // The array holds the word "error" as an element, not as a key, so there is nothing to
        // look up and the body is shown as it came.
        QTest::newRow("400 JSON array")
            << saveFile << Response::json(400, R"(["error"])") << u"api 400: [\"error\"]"_s;
        QTest::newRow("502 HTML page") << saveFile << Response::text(502, htmlPage, "text/html")
                                       << u"api 502: 502 Bad Gateway"_s;
        QTest::newRow("500 empty body") << saveFile << Response::text(500, "") << u"api 500: "_s;
        // The source text holds å as the UTF-8 bytes C3 A5. Without a charset each byte is read as
        // one character, which gives "Ã¥".
        QTest::newRow("500 text without charset is ISO-8859-1")
            << saveFile << Response::withoutContentType(500, "Fel: å") << u"api 500: Fel: Ã¥"_s;
        // The byte FF cannot occur in UTF-8. An error body that cannot be decoded has no message
        // to show, so the result is a format error although the status was 500.
        QTest::newRow("500 with undecodable body is a format error")
            << saveFile << Response::json(500, "{\"error\":\"\xff\"}") << u"format"_s;
        QTest::newRow("form operation error text")
            << createDir << Response::json(409, R"({"error":"Finns redan"})")
            << u"api 409: Finns redan"_s;
        QTest::newRow("204 is success") << saveFile << Response::text(204, "") << u"ok"_s;
        // saveFile has no result to read, so the status alone decides and a page in markup does no
        // harm here. Operations that return data reject such a body, as answerShapes shows.
        QTest::newRow("success ignores the body of a nothing answer")
            << saveFile << Response::text(200, "<html>ok</html>", "text/html") << u"ok"_s;
    }

    // Runs one row: one queued answer, one operation, one outcome.
    void statusMapping()
    {
        QFETCH(Operation, operation);
        QFETCH(Response, response);
        QFETCH(QString, expected);
        server->enqueue(response);
        QCOMPARE(outcome(testsupport::awaitTask(operation(*api))), expected);
    }

    // A change request never follows a redirect: a proxy's login or maintenance page, or an
    // expired proxy session, changed nothing, so the answer is a refusal, never a success.
    void redirectsAreFailures_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<Response>("response");
        QTest::addColumn<QString>("expected");

        // The text has its own place for the status, so the number appears twice in the expected
        // outcome: "api 303: ... (303) ...".
        const QString change = u"Servern svarade med en omdirigering (%1) i stället för att "
                               u"utföra ändringen"_s;
        // Each arg() call binds before the plus, so both markers are filled separately. Most rows
        // use the default 302; the others pass a different redirect status.
        const auto row = [&](const char *name, Operation operation, int status = 302) {
            QTest::newRow(name) << operation << Response::redirect(status, "/login")
                                << u"api %1: "_s.arg(status) + change.arg(status);
        };
        // The lambda calls uploadSource() when the operation runs, not when the table is built, so
        // the file is written just before the upload.
        row("uploadFile", op([this](CorvaneApi &a) {
            return a.uploadFile("Users/anna", uploadSource(), "a.txt");
        }),
            303);
        row("saveFile", op([](CorvaneApi &a) { return a.saveFile("a.md", "x"); }));
        // By HTTP's rules 307 and 308 ask for the same method and body again, while clients
        // commonly turn 301, 302 and 303 into a GET. Both kinds are covered, since a followed GET
        // could end in a 200 page that looks like a saved change.
        row("saveFile 307", op([](CorvaneApi &a) { return a.saveFile("a.md", "x"); }), 307);
        row("saveFile 301", op([](CorvaneApi &a) { return a.saveFile("a.md", "x"); }), 301);
        row("createDir", op([](CorvaneApi &a) { return a.createDir("", "ny"); }));
        row("createFile", op([](CorvaneApi &a) { return a.createFile("", "ny.md"); }));
        row("renameItem", op([](CorvaneApi &a) { return a.renameItem("a.md", "b.md"); }));
        row("moveItems", op([](CorvaneApi &a) { return a.moveItems({ "a" }, "b"); }));
        row("deleteItem", op([](CorvaneApi &a) { return a.deleteItem("a.md"); }), 308);
        row("restoreVersion", op([](CorvaneApi &a) { return a.restoreVersion("a.md", "1"); }));
        row("saveTodoContent", op([](CorvaneApi &a) { return a.saveTodoContent("Inköp", "x"); }));
        row("createTodoList", op([](CorvaneApi &a) { return a.createTodoList("Inköp"); }));
        row("deleteTodoList (DELETE)", op([](CorvaneApi &a) { return a.deleteTodoList("x"); }));
        row("saveKanbanBoard", op([](CorvaneApi &a) {
            return a.saveKanbanBoard("Plan", nlohmann::ordered_json::parse(R"({"columns":[]})"));
        }));
        row("createKanbanBoard", op([](CorvaneApi &a) { return a.createKanbanBoard("Plan"); }));
        row("renameKanbanBoard",
            op([](CorvaneApi &a) { return a.renameKanbanBoard("Plan", "Ny"); }));
        row("deleteKanbanBoard (DELETE)",
            op([](CorvaneApi &a) { return a.deleteKanbanBoard("Plan"); }));
        row("createGroup", op([](CorvaneApi &a) { return a.createGroup("Team", ""); }));
        row("inviteGroupMember", op([](CorvaneApi &a) { return a.inviteGroupMember("g", "bo"); }));
        row("removeGroupMember", op([](CorvaneApi &a) { return a.removeGroupMember("g", "bo"); }));
        row("createUser", op([](CorvaneApi &a) { return a.createUser("bo", "pw", "admin"); }));
        row("deleteUser", op([](CorvaneApi &a) { return a.deleteUser("bo"); }));
        row("updateUserRole", op([](CorvaneApi &a) { return a.updateUserRole("bo", "admin"); }));
        row("adminChangePassword",
            op([](CorvaneApi &a) { return a.adminChangePassword("bo", "pw"); }));
        row("changePassword", op([](CorvaneApi &a) { return a.changePassword("pw"); }));

        // A read follows a redirect within the origin; one it cannot follow is no content.
        const QString read = u"Servern svarade med en omdirigering (%1) som inte kunde följas"_s;
        // There is no address to go to, so the read ends on the 302 itself. The short page in the
        // body must not be handed over as the file's content.
        QTest::newRow("read ending on a redirect without Location")
            << op([](CorvaneApi &a) { return a.readFile("a.md"); })
            << Response::text(302, "<html>Moved</html>", "text/html")
            << u"api 302: "_s + read.arg(302);
        // The body would pass as a valid list, so this row shows that the status is judged before
        // the shape.
        QTest::newRow("read answered 300")
            << op([](CorvaneApi &a) { return a.getTodoLists(); })
            << Response::json(300, R"({"lists":[]})") << u"api 300: "_s + read.arg(300);
    }

    void redirectsAreFailures()
    {
        QFETCH(Operation, operation);
        QFETCH(Response, response);
        QFETCH(QString, expected);
        server->enqueue(response);
        QCOMPARE(outcome(testsupport::awaitTask(operation(*api))), expected);
        // A followed redirect would reach the server as a second request, perhaps after the first
        // result is in. The round trip comes before the count so that such a request is not
        // missed.
        QVERIFY(server->roundTrip());
        QCOMPARE(server->requests().size(), 1); // never followed
    }

    // An error page in markup gives what a person reads on it: its title, else its first line
    // of text, never the markup itself.
    void errorTexts_data()
    {
        QTest::addColumn<Response>("response");
        QTest::addColumn<QString>("expected");

        // The title and the heading agree; what must stay out is the server's footer line and the
        // tags.
        QTest::newRow("nginx 413") << Response::text(413,
            "<html>\r\n<head><title>413 Request Entity Too Large</title></head>\r\n"
            "<body>\r\n<center><h1>413 Request Entity Too Large</h1></center>\r\n"
            "<hr><center>nginx/1.22.1</center>\r\n</body>\r\n</html>\r\n",
            "text/html") << u"api 413: 413 Request Entity Too Large"_s;
        // Covers an upper-case tag, blanks around the text and named, decimal and hexadecimal
        // entities: 8211 is the en dash, and 1F6A7 lies above FFFF, so it takes two UTF-16 units
        // in a QString.
        QTest::newRow("title with entities and blanks") << Response::text(503,
            "<!DOCTYPE html><html><head><meta charset=utf-8><TITLE>\n  Underh&aring;ll "
            "&amp; uppdatering &#8211; &quot;snart&quot; &#x1F6A7;\n</TITLE></head></html>",
            "text/html; charset=utf-8") << u"api 503: Underhåll & uppdatering – \"snart\" 🚧"_s;
        // Style, script and comment contents are not text, even with a bare "<" in the script. The
        // inline tag does not break the line, runs of blanks and the non-breaking space become one
        // space, and the next paragraph is left out.
        QTest::newRow("no title: first line of text") << Response::text(502,
            "<html><head><style>p { color: red }</style><script>if (a < b) x();</script>"
            "</head><body><!-- proxy --><div>\n  <p>  Bakom   <b>proxyn</b>&nbsp;gick "
            "det fel</p><p>Försök igen</p></div></body></html>",
            "text/html; charset=utf-8") << u"api 502: Bakom proxyn gick det fel"_s;
        // A title of blanks only counts as no title, so the search goes on to the body.
        QTest::newRow("empty title: first line of text")
            << Response::text(500, "<html><title> </title><h1>Fel</h1></html>", "text/html")
            << u"api 500: Fel"_s;
        // Markup is recognised from the body itself, even behind leading blanks, when no content
        // type announces it.
        QTest::newRow("markup without a content type")
            << Response::withoutContentType(500, "  <html><title>Internt fel</title></html>")
            << u"api 500: Internt fel"_s;
        QTest::newRow("markup sent as plain text")
            << Response::text(500, "<h1>Trasig</h1>\n<p>x</p>", "text/plain")
            << u"api 500: Trasig"_s;
        // With nothing to read, the message is empty; the tags are not used as a fallback.
        QTest::newRow("markup without any text")
            << Response::text(500, "<html><body><hr></body></html>", "text/html") << u"api 500: "_s;
        QTest::newRow("empty HTML body") << Response::text(500, "", "text/html") << u"api 500: "_s;
        // 300 characters become 199 plus the ellipsis U+2026, so the result is 200 characters
        // long.
        QTest::newRow("long title is cut")
            << Response::text(500, "<title>" + QByteArray(300, 'x') + "</title>", "text/html")
            << u"api 500: "_s + QString(199, u'x') + QChar(0x2026);
        // Tags inside a JSON "error" string belong to the message and are not stripped, because
        // the body is not a page.
        QTest::newRow("JSON error text kept as it is")
            << Response::json(500, R"({"error":"<b>fet</b> fel"})") << u"api 500: <b>fet</b> fel"_s;
        // The body decides here too: valid JSON with an error text wins over the HTML content
        // type.
        QTest::newRow("JSON from an HTML content type keeps its error")
            << Response::text(500, R"({"error":"Disken är full"})", "text/html; charset=utf-8")
            << u"api 500: Disken är full"_s;
        // A lone "<" does not make a text markup, so the line break and the indentation survive.
        QTest::newRow("plain text kept whole")
            << Response::text(500, "Fel:\n  a < b", "text/plain") << u"api 500: Fel:\n  a < b"_s;
    }

    // The operation is fixed, since only the wording varies; saveFile takes its message from the
    // body for each status in the table.
    void errorTexts()
    {
        QFETCH(Response, response);
        QFETCH(QString, expected);
        server->enqueue(response);
        QCOMPARE(outcome(testsupport::awaitTask(api->saveFile("a.md", "x"))), expected);
    }

    // All answers here have status 200, so a failure can only come from the body: not JSON, the
    // wrong outer type, a missing key or a value of the wrong type.
    void answerShapes_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<Response>("response");
        QTest::addColumn<QString>("expected");

        const auto browse = op([](CorvaneApi &a) { return a.browse(""); });
        const QByteArray entry = R"({"name":"a","is_dir":false,"size":%1,"mtime":1,"rel":"a"})";
        // Puts a raw JSON value in the place of %1, so listing("12") gives "size":12 and
        // listing("\"12\"") gives a string. replace() changes its object, hence the copy of entry.
        const auto listing = [&](const QByteArray &size) {
            return Response::json(
                200, R"({"entries":[)" + QByteArray(entry).replace("%1", size) + "]}");
        };
        // The good case comes first: it shows that the template is valid, so the next two rows
        // fail because of the size alone.
        QTest::newRow("listing ok") << browse << listing("12") << u"ok"_s;
        // The size has to be written as an integer; 12.0 is refused although its value is whole.
        QTest::newRow("listing size 12.0") << browse << listing("12.0") << u"format"_s;
        QTest::newRow("listing size text") << browse << listing("\"12\"") << u"format"_s;
        QTest::newRow("listing as array") << browse << Response::json(200, "[]") << u"format"_s;
        QTest::newRow("listing entries object")
            << browse << Response::json(200, R"({"entries":{}})") << u"format"_s;
        QTest::newRow("listing without entries")
            << browse << Response::json(200, R"({"files":[]})") << u"format"_s;
        QTest::newRow("listing entry not an object")
            << browse << Response::json(200, R"({"entries":["a"]})") << u"format"_s;
        QTest::newRow("listing malformed")
            << browse << Response::json(200, R"({"entries":[)") << u"format"_s;
        // An empty body is not an empty folder. Taking it for one would show the user that the
        // files are gone.
        QTest::newRow("listing empty body") << browse << Response::json(200, "") << u"format"_s;

        const auto lists = op([](CorvaneApi &a) { return a.getTodoLists(); });
        QTest::newRow("lists empty") << lists << Response::json(200, R"({"lists":[]})") << u"ok"_s;
        QTest::newRow("lists as array") << lists << Response::json(200, R"(["a"])") << u"format"_s;
        // One bad element fails the whole list; the good "a" is not returned alone.
        QTest::newRow("lists element not text")
            << lists << Response::json(200, R"({"lists":["a",1]})") << u"format"_s;
        // A well-formed answer under another key is refused, not read as an empty list.
        QTest::newRow("boards missing") << op([](CorvaneApi &a) { return a.getKanbanBoards(); })
                                        << Response::json(200, R"({"lists":[]})") << u"format"_s;
        QTest::newRow("created board without name")
            << op([](CorvaneApi &a) { return a.createKanbanBoard("Plan"); })
            << Response::json(200, R"({"id":"Plan"})") << u"format"_s;
        QTest::newRow("created board name not text")
            << op([](CorvaneApi &a) { return a.createKanbanBoard("Plan"); })
            << Response::json(200, R"({"name":3})") << u"format"_s;
        QTest::newRow("board as array")
            << op([](CorvaneApi &a) { return a.getKanbanBoard("Plan"); })
            << Response::json(200, "[]") << u"format"_s;
        QTest::newRow("move answer as array")
            << op([](CorvaneApi &a) { return a.moveItems({ "a" }, "b"); })
            << Response::json(200, "[]") << u"format"_s;
        QTest::newRow("groups as object") << op([](CorvaneApi &a) { return a.getGroups(); })
                                          << Response::json(200, "{}") << u"format"_s;
        QTest::newRow("users not JSON") << op([](CorvaneApi &a) { return a.getUsers(); })
                                        << Response::text(200, "users") << u"format"_s;
        QTest::newRow("user groups with non-object elements")
            << op([](CorvaneApi &a) { return a.getUserGroups("bo"); })
            << Response::json(200, "[1,2]") << u"ok"_s; // elements fail only when read
    }

    void answerShapes()
    {
        QFETCH(Operation, operation);
        QFETCH(Response, response);
        QFETCH(QString, expected);
        server->enqueue(response);
        QCOMPARE(outcome(testsupport::awaitTask(operation(*api))), expected);
    }

    // Checks the content of good answers, one after another on the same server. Each answer is
    // queued right before its call, so the pairs must stay together. The extra key "x" in the
    // first answer is ignored.
    void answerValues()
    {
        server->enqueue(Response::json(200, R"({"lists":["Inköp","Att göra"],"x":1})"));
        AWAIT_OK(lists, api->getTodoLists());
        QCOMPARE(lists, (QStringList { u"Inköp"_s, u"Att göra"_s }));

        // The named delimiter is needed because the text contains a closing bracket followed by a
        // quote, which would end a plain raw string too early.
        server->enqueue(Response::json(200, R"json({"name":"Plan (2)"})json"));
        AWAIT_OK(created, api->createKanbanBoard("Plan"));
        QCOMPARE(created, u"Plan (2)"_s); // the server's id, not the name sent

        server->enqueue(Response::json(200, R"({"moved":["a"],"errors":[]})"));
        AWAIT_OK(moved, api->moveItems({ "a" }, "b"));
        QCOMPARE(moved.value("moved").toArray().size(), 1);

        server->enqueue(Response::json(200, R"([{"id":"g1","name":"Team","my_role":"owner"}])"));
        AWAIT_OK(groups, api->getGroups());
        QCOMPARE(groups.at(0).toObject().value("my_role").toString(), u"owner"_s);

        // The entries arrive as c, A, b and come back as b, A, c: the folder first, then the files
        // by name. A null size, a folder without a size and a fractional mtime are all accepted.
        server->enqueue(Response::json(200, R"({"entries":[
            {"name":"c","is_dir":false,"size":1,"mtime":1.5,"rel":"c"},
            {"name":"A","is_dir":false,"size":null,"mtime":2,"rel":"A"},
            {"name":"b","is_dir":true,"mtime":3,"rel":"b"}]})"));
        AWAIT_OK(entries, api->browse(""));
        QStringList names;
        for (const FileEntry &entry : entries)
            names << entry.name;
        QCOMPARE(names, (QStringList { "b", "A", "c" }));

        // The bytes FF and FE are invalid in UTF-8, so a read that went through text decoding
        // would fail or change them.
        const QByteArray bytes("\x89PNG\r\n\x1a\n\xff\xfe", 10);
        server->enqueue(Response::text(200, bytes, "image/png"));
        AWAIT_OK(image, api->readFileBytes("a.png"));
        QCOMPARE(image, bytes); // handed over undecoded
    }

    // The rows pair the same bytes with different content types. The charset named there decides;
    // without a usable one, JSON is read as UTF-8 and other types as ISO-8859-1.
    void decoding_data()
    {
        QTest::addColumn<Response>("response");
        QTest::addColumn<QString>("expected"); // the text, or "<format error>"

        const QString format = u"<format error>"_s;
        // In UTF-8 ä is C3 A4, so a reading as ISO-8859-1 shows "Ã¤"; that tells the two decodings
        // apart in the rows below.
        const QByteArray utf8 = u"Räksmörgås"_s.toUtf8();
        QTest::newRow("text/plain without charset is ISO-8859-1")
            << Response::text(200, utf8, "text/plain") << u"RÃ¤ksmÃ¶rgÃ¥s"_s;
        QTest::newRow("no Content-Type is ISO-8859-1")
            << Response::withoutContentType(200, utf8) << u"RÃ¤ksmÃ¶rgÃ¥s"_s;
        QTest::newRow("text/markdown charset utf-8")
            << Response::text(200, utf8, "text/markdown; charset=utf-8") << u"Räksmörgås"_s;
        // The charset name is matched without its quotes and in any case, and no blank is needed
        // after the semicolon.
        QTest::newRow("quoted upper-case charset")
            << Response::text(200, utf8, "text/plain;charset=\"UTF-8\"") << u"Räksmörgås"_s;
        QTest::newRow("application/json defaults to UTF-8")
            << Response::json(200, utf8) << u"Räksmörgås"_s;
        QTest::newRow("application/json with ISO-8859-1")
            << Response::text(200, "R\xe4k", "application/json; charset=iso-8859-1") << u"Räk"_s;
        QTest::newRow("unknown charset falls back to ISO-8859-1")
            << Response::text(200, utf8, "text/plain; charset=x-unknown") << u"RÃ¤ksmÃ¶rgÃ¥s"_s;
        QTest::newRow("unknown charset on JSON falls back to UTF-8")
            << Response::text(200, utf8, "application/json; charset=x-unknown") << u"Räksmörgås"_s;
        // The length is given because the text contains zero bytes; without it the array would end
        // after the "h".
        QTest::newRow("UTF-16LE") << Response::text(
            200, QByteArray("h\0i\0", 4), "text/plain; charset=utf-16le")
                                  << u"hi"_s;
        // EF BB BF decodes to U+FEFF, which stays as the first character of the result.
        QTest::newRow("UTF-8 byte order mark kept")
            << Response::text(200, "\xef\xbb\xbfx", "text/plain; charset=utf-8") << u"\ufeffx"_s;
        QTest::newRow("invalid UTF-8")
            << Response::text(200, "a\xff", "text/plain; charset=utf-8") << format;
        // C3 opens a two-byte sequence whose second byte never comes. The broken end is an error
        // and is not dropped or replaced.
        QTest::newRow("truncated UTF-8 in JSON") << Response::json(200, "a\xc3") << format;
        // ED A0 80 would stand for U+D800, half of a surrogate pair, which UTF-8 does not allow.
        QTest::newRow("UTF-8 surrogate") << Response::json(200, "\xed\xa0\x80") << format;
        // US-ASCII ends at 7F, so E5 is refused here, though the same byte is å in ISO-8859-1.
        QTest::newRow("non-ASCII in US-ASCII")
            << Response::text(200, "\xe5", "text/plain; charset=us-ascii") << format;
        // Each byte maps to the code point of the same number, so FF and 80 become U+00FF and
        // U+0080.
        QTest::newRow("ISO-8859-1 never fails")
            << Response::text(200, "\xff\x80", "text/plain") << u"\u00ff\u0080"_s;
    }

    void decoding()
    {
        QFETCH(Response, response);
        QFETCH(QString, expected);
        server->enqueue(response);
        const auto result = testsupport::awaitTask(api->readFile("a.md"));
        // The marker stands for a failure, since the column can hold only text. Other failures do
        // not pass as format errors; their outcome is printed.
        if (expected == u"<format error>") {
            QVERIFY2(result.errorAs<FormatError>(), qPrintable(outcome(result)));
        } else {
            // A failed QVERIFY2 leaves the function, so the value is dereferenced only when there
            // is one.
            QVERIFY2(result.ok(), qPrintable(outcome(result)));
            QCOMPARE(*result.value, expected);
        }
    }

    // Login shares the fixed 401 text with the other operations but takes its 403 and 404 texts
    // from the body, so a locked account can be explained to the user.
    void login_data()
    {
        QTest::addColumn<Response>("response");
        QTest::addColumn<QString>("expected");

        QTest::newRow("ok") << Response::json(200, R"({"token":"abc","role":"read-only"})")
                            << u"ok"_s;
        QTest::newRow("401 fixed text") << Response::json(401, R"({"error":"Okänd"})")
                                        << u"api 401: Fel användarnamn eller lösenord"_s;
        QTest::newRow("403 uses the body's text")
            << Response::json(403, R"({"error":"Kontot är låst"})") << u"api 403: Kontot är låst"_s;
        QTest::newRow("404 uses the body")
            << Response::text(404, "Not here", "text/plain") << u"api 404: Not here"_s;
        // The number comes from the HTTP status and the text from the page, so the two may
        // disagree, as they do here.
        QTest::newRow("500 HTML") << Response::text(500, htmlPage, "text/html")
                                  << u"api 500: 502 Bad Gateway"_s;
        // Token and role are both required; a token alone does not make a session.
        QTest::newRow("200 without role")
            << Response::json(200, R"({"token":"abc"})") << u"format"_s;
        QTest::newRow("200 token not a text")
            << Response::json(200, R"({"token":1,"role":"admin"})") << u"format"_s;
        // A page answered with 200, such as a proxy's own login form, must not count as a login.
        QTest::newRow("200 not JSON")
            << Response::text(200, "<html></html>", "text/html") << u"format"_s;
        QTest::newRow("302 is not a login")
            << Response::redirect(302, "/login")
            << u"api 302: Servern svarade med en omdirigering (302) i stället för att logga in"_s;
    }

    // login() is called on the class with an address, and on success hands back a new CorvaneApi.
    // The member api plays no part.
    void login()
    {
        QFETCH(Response, response);
        QFETCH(QString, expected);
        server->enqueue(response);
        const auto result
            = testsupport::awaitTask(CorvaneApi::login(server->baseUrl(), "anna", "pw"));
        QCOMPARE(outcome(result), expected);
        // The values below belong to the one row that succeeds; another "ok" row would need the
        // same token and role.
        if (result.ok()) {
            const auto &login = *result.value;
            QCOMPARE(login.token, u"abc"_s);
            QCOMPARE(login.role, u"read-only"_s);
            QCOMPARE(login.api->baseUrl, server->baseUrl());
            // The new object is ready for use: the plain token has become a full header value.
            QCOMPARE(login.api->authorization, u"Bearer abc"_s);
        }
    }

    // Covers failures where no HTTP answer arrives. The same error must read differently in each
    // language, so a row holds both texts.
    void transportFailures_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<bool>("refused"); // else the server drops the connection unanswered
        QTest::addColumn<QString>("swedish"); // what the user reads, in the app's words
        QTest::addColumn<QString>("english");

        const auto readFile = op([](CorvaneApi &a) { return a.readFile("a.md"); });
        // Takes the address from the object it is given, so the login goes to the same closed port
        // or dropping server as the other operations. discard() lets it share a column with
        // operations that have other results.
        const auto login = Operation(
            [](CorvaneApi &a) { return discard(CorvaneApi::login(a.baseUrl, "anna", "pw")); });
        const QString refusedSv = u"Servern tog inte emot anslutningen"_s;
        const QString refusedEn = u"The server refused the connection"_s;
        const QString closedSv = u"Servern stängde anslutningen"_s;
        const QString closedEn = u"The server closed the connection"_s;
        QTest::newRow("refused readFile") << readFile << true << refusedSv << refusedEn;
        QTest::newRow("refused login") << login << true << refusedSv << refusedEn;
        QTest::newRow("dropped readFile") << readFile << false << closedSv << closedEn;
        QTest::newRow("dropped saveFile")
            << op([](CorvaneApi &a) { return a.saveFile("a.md", "x"); }) << false << closedSv
            << closedEn;
    }

    void transportFailures()
    {
        QFETCH(Operation, operation);
        QFETCH(bool, refused);
        QFETCH(QString, swedish);
        QFETCH(QString, english);
        // The target is built here because its address depends on the row: a port where nothing
        // listens, or the scripted server.
        CorvaneApi target(refused ? u"http://127.0.0.1:%1"_s.arg(ScriptedServer::closedPort())
                                  : server->baseUrl(),
            u"Bearer t"_s);
        // Nothing is queued, so the default answer applies. As a default it also covers a repeated
        // request, should the network stack try again after the drop.
        server->setDefaultResponse(Response::drop());
        const auto result = testsupport::awaitTask(operation(target));
        QCOMPARE(outcome(result), u"transport"_s);

        // The network stack's own text is English only; the user reads the app's words.
        const TransportError *error = result.errorAs<TransportError>();
        // The error is worded when its text is asked for, not when it arises, so one error object
        // can be read in both languages.
        AppState::setLanguage(u"sv"_s);
        QCOMPARE(reasonText(*error), swedish);
        // For a server that was not reached, the caller's "could not save" opening gives way to
        // "could not reach the server", followed by the reason.
        QCOMPARE(actionFailureText(*error, u"Kunde inte spara: "_s),
            u"Kunde inte nå servern: "_s + swedish);
        AppState::setLanguage(u"en"_s);
        QCOMPARE(reasonText(*error), english);
        // The language is shared by the whole process and init() does not reset it, while other
        // tests expect Swedish texts.
        AppState::setLanguage(u"sv"_s);
    }

    // Logging out has to complete in both cases, when the server cannot be reached and when it
    // answers with an error, so that the user is not held in a session.
    void logoutSwallowsEveryFailure()
    {
        CorvaneApi unreachable(
            u"http://127.0.0.1:%1"_s.arg(ScriptedServer::closedPort()), u"Bearer t"_s);
        AWAIT_DONE(unreachable.logout());
        server->enqueue(Response::json(500, R"({"error":"x"})"));
        AWAIT_DONE(api->logout());
    }

    void requestOutlivesTheApiObject()
    {
        // Logout drops the session's CorvaneApi while its requests may still be running.
        server->enqueue(Response::text(200, "innehåll", "text/plain; charset=utf-8"));
        // The task is created while the object exists, and the reference held here is dropped
        // before anything waits for the answer. The request must therefore keep what it needs
        // alive by itself.
        auto task = api->readFile("a.md");
        api.reset();
        const auto result = testsupport::awaitTask(std::move(task));
        QVERIFY2(result.ok(), qPrintable(result.errorText()));
        QCOMPARE(*result.value, u"innehåll"_s);
    }

    // Both answers are queued at once and served in order: the 500 goes to the first call and the
    // list to the second. A failure must leave no state behind that spoils the next call.
    void sameInstanceWorksAfterAFailure()
    {
        server->enqueue(Response::json(500, R"({"error":"x"})"));
        server->enqueue(Response::json(200, R"({"lists":["a"]})"));
        QCOMPARE(outcome(testsupport::awaitTask(api->getTodoLists())), u"api 500: x"_s);
        QCOMPARE(outcome(testsupport::awaitTask(api->getTodoLists())), u"ok"_s);
    }
};

// The tests need an event loop for the network but no windows, so this main runs without a
// display.
QTEST_GUILESS_MAIN(TestApiErrors)
#include "tst_api_errors.moc"
