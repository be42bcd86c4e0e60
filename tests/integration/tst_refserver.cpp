// The reference server over real HTTP on 127.0.0.1: what the client relies on, the rights it
// enforces and the input it refuses. Requests are raw HTTP/1.1 (RefServer::request), so paths
// such as ".." reach the server exactly as written.

#include "ref_server.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

namespace {

using Response = RefServer::Response;
using Form = QList<QPair<QByteArray, QByteArray>>;

// A body that is not a JSON object gives an empty object, so a malformed answer shows up as
// missing members in the caller's comparison and not as an error here.
QJsonObject objectOf(const Response &response)
{
    return QJsonDocument::fromJson(response.body).object();
}

// For answers whose top level is an array, such as the group, member and user lists. Anything
// else, an error object included, gives an empty array.
QJsonArray arrayOf(const Response &response)
{
    return QJsonDocument::fromJson(response.body).array();
}

// The text starts with '{', which rightsMatrix() relies on to tell a JSON body from a form body.
QByteArray jsonBody(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Joins the pairs with '&' and percent-encodes the values only, so keys must be plain names.
// {dir_rel, "Users/bob"} and {dirname, "Mapp ö"} become
// "dir_rel=Users%2Fbob&dirname=Mapp%20%C3%B6".
QByteArray formBody(const Form &form)
{
    QByteArray body;
    for (const auto &[key, value] : form) {
        // The separator goes in front of a pair once something is written, so there is no leading
        // or trailing '&' and an empty form gives an empty body.
        if (!body.isEmpty())
            body += '&';
        body += key + '=' + QUrl::toPercentEncoding(QString::fromUtf8(value));
    }
    return body;
}

// Keeps the order of the answer, so comparing with a list checks the server's sorting as well as
// the names. An error answer has no "entries" and gives an empty list.
QStringList entryNames(const Response &listing)
{
    QStringList names;
    for (const QJsonValue &entry : objectOf(listing).value("entries").toArray())
        names << entry.toObject().value("name").toString();
    return names;
}

// Encodes '/' too, so a name holding one stays a single segment of the address: "Inköp/vecka 1"
// becomes "Ink%C3%B6p%2Fvecka%201".
QByteArray pathSegment(const QString &name)
{
    return QUrl::toPercentEncoding(name);
}

// `size` bytes of every value, the same for the same seed.
QByteArray patternBytes(qsizetype size, quint32 seed)
{
    // The buffer starts out uninitialised, so the two steps below must together write each byte:
    // whole 32-bit words first, then the 0 to 3 bytes left over.
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    // Integer division gives the end of the last whole word. For 24 MiB + 3 bytes the fill covers
    // 6291456 words, and this loop writes the bytes at 25165824 to 25165826.
    for (qsizetype i = size / 4 * 4; i < size; ++i)
        bytes[i] = static_cast<char>(generator.generate());
    return bytes;
}

// Nothing half-received is left in the server's temp folder.
bool tmpIsEmpty(const RefServer &server)
{
    // Looks at the folder on disk, so it is meaningful only once the request in question has been
    // answered or logged.
    return QDir(server.dataDir() + "/tmp").isEmpty();
}

// One answer on a kept-alive connection (framed by Content-Length), waiting at most `timeoutMs`;
// status 0 when none came. `buffer` keeps what was read beyond it.
Response readAnswer(QTcpSocket &socket, QByteArray &buffer, int timeoutMs)
{
    // One deadline covers the headers and the body together. A server that trickles out bytes
    // can't stretch the wait beyond the limit by starting it afresh with each read.
    const QDeadlineTimer deadline(timeoutMs);
    qsizetype headerEnd;
    // The buffer is searched before the socket is waited on, because the start of this answer may
    // already have been read along with the previous one.
    while ((headerEnd = buffer.indexOf("\r\n\r\n")) < 0) {
        // The wait also fails when the connection is closed or breaks, so that case ends here at
        // once instead of running until the deadline.
        if (deadline.hasExpired() || !socket.waitForReadyRead(deadline.remainingTime()))
            return {};
        buffer += socket.readAll();
    }
    Response answer;
    // Splitting at '\n' leaves a '\r' at the end of each line. The header values lose it in
    // trimmed(), and in the status line it sits after the number.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    // "HTTP/1.1 200 OK" gives 200. value() returns an empty item when a part is missing, so a
    // malformed line gives status 0 instead of an index out of range.
    answer.status = lines.value(0).split(' ').value(1).toInt();
    for (const QByteArray &line : lines.mid(1)) {
        // Cuts at the first colon only, because a value may contain colons itself. Names are
        // lower-cased, which is why the lookups in this file use lower-case names.
        const qsizetype colon = line.indexOf(':');
        answer.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    // Without this header the length becomes 0 and the answer is taken as having no body. Chunked
    // answers are not decoded.
    const qsizetype length = answer.header("content-length").toLongLong();
    // The body begins 4 bytes after headerEnd, past the blank line. With headerEnd at 120 and a
    // length of 300, reading goes on until 424 bytes are there.
    while (buffer.size() < headerEnd + 4 + length) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(deadline.remainingTime()))
            return {};
        buffer += socket.readAll();
    }
    answer.body = buffer.mid(headerEnd + 4, length);
    // Removes exactly this answer. Bytes after it belong to the next one and must stay for the
    // next call with the same buffer.
    buffer.remove(0, headerEnd + 4 + length);
    return answer;
}

// One signed-in account and the requests the client makes, as raw HTTP.
class Session
{
public:
    // Lets the test class hold its sessions as plain members before there is a server. Such a
    // session has no server to send to and must be assigned before its first request.
    Session() = default;
    // Keeps a plain pointer to the server, which must outlive the session and its copies.
    // Restarting happens inside the same RefServer object, so sessions stay usable after it.
    Session(const RefServer *server, QString token)
        : m_server(server)
        , token(std::move(token))
    { }

    Response get(const QByteArray &target) const { return send("GET", target); }
    Response del(const QByteArray &target) const { return send("DELETE", target); }
    // The request helpers differ only in method and content type and end in send(). Targets are
    // passed on as given, so callers do the percent-encoding.
    Response postJson(const QByteArray &target, const QJsonObject &body) const
    {
        return send("POST", target, jsonBody(body), "application/json");
    }
    Response postForm(const QByteArray &target, const Form &form) const
    {
        return send("POST", target, formBody(form), "application/x-www-form-urlencoded");
    }
    Response postText(const QByteArray &target, const QByteArray &text) const
    {
        return send("POST", target, text, "text/plain; charset=utf-8");
    }
    // `rel` goes into the address as it is and must already be encoded ("doc%20one.md"), while
    // `content` is ordinary text that the JSON writer escapes.
    Response save(const QByteArray &rel, const QString &content) const
    {
        return postJson("/api/file/" + rel, { { "content", content } });
    }
    // Sends one file as multipart/form-data. `fileName` is put into the part header untouched, so
    // a test can send a name such as "../carl/x.txt". `mtimeMs` is text in milliseconds since the
    // epoch; tests also pass text that is no number.
    Response upload(const QByteArray &dir, const QByteArray &fileName, const QByteArray &content,
        const QByteArray &mtimeMs = {}) const
    {
        // Marks where the parts end, so it must not occur in the uploaded content.
        const QByteArray boundary = "corvaneTestBoundary7MA4YWxk";
        QByteArray body;
        // The time goes in a part of its own ahead of the file. When it is empty the part is left
        // out altogether, which is not the same as sending an empty value.
        if (!mtimeMs.isEmpty())
            body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"mtime\"\r\n\r\n"
                + mtimeMs + "\r\n";
        // The "\r\n" before the closing boundary belongs to the boundary and not to the content.
        // The two dashes after it end the whole body.
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"files\"; filename=\""
            + fileName + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--"
            + boundary + "--\r\n";
        return send("POST", "/upload/" + dir, body, "multipart/form-data; boundary=" + boundary);
    }

    // The single way from a session to the server. It changes nothing in the session, and
    // concurrentSavesNeverTearAFile() calls it on the same session from several threads.
    Response send(const QByteArray &method, const QByteArray &target, const QByteArray &body = {},
        const QByteArray &contentType = {}) const
    {
        return m_server->request(method, target, token.toUtf8(), body, contentType);
    }

private:
    // Not owned. The server belongs to the test class or to the test function that started it.
    const RefServer *m_server = nullptr;

public:
    // Public because tests also use it directly: for creating accounts, for hand-written requests,
    // and for checking that it is absent from the log and the data folder. It is empty after a
    // failed login.
    QString token;
};

} // namespace

// Runs against one shared server with four accounts, and Qt Test calls the slots in the order they
// are declared. State carries over: notes.md from initTestCase() is read in many places, and the
// group and board tests expect exact lists, so an extra group or board made for bob earlier would
// break them. Tests that need other server options, their own log or an untouched temp folder
// start a server of their own.
class TestRefServer : public QObject
{
    Q_OBJECT

private:
    // Created in initTestCase() and released in cleanupTestCase(). The sessions below point into
    // it.
    std::unique_ptr<RefServer> server;
    Session admin, bob, carl, rita; // bob, carl: read-write; rita: read-only

    // A refused login is not reported here but gives a session with an empty token, so callers
    // that depend on the login check the token.
    Session signIn(const QString &name, const QString &password)
    {
        return Session(server.get(), server->login(name, password));
    }

    // Lets data rows name an account by text. A name other than the first three selects rita, so
    // rows should use one of the four.
    Session &sessionNamed(const QString &name)
    {
        if (name == "admin")
            return admin;
        if (name == "bob")
            return bob;
        if (name == "carl")
            return carl;
        return rita;
    }

private slots:
    // The order matters: the administrator's token is needed to create the accounts, and the
    // accounts must exist before they can sign in. If a check fails here, Qt Test runs none of the
    // test functions.
    void initTestCase()
    {
        server = std::make_unique<RefServer>();
        QVERIFY2(server->isRunning(), qPrintable(server->errorString()));
        admin = signIn(server->adminName(), server->adminPassword());
        QVERIFY(!admin.token.isEmpty());
        QVERIFY(server->createUser(admin.token, "bob", "bob-pw", "read-write"));
        QVERIFY(server->createUser(admin.token, "carl", "carl-pw", "read-write"));
        QVERIFY(server->createUser(admin.token, "rita", "rita-pw", "read-only"));
        bob = signIn("bob", "bob-pw");
        carl = signIn("carl", "carl-pw");
        rita = signIn("rita", "rita-pw");
        QVERIFY(!bob.token.isEmpty() && !carl.token.isEmpty() && !rita.token.isEmpty());
        // Later tests depend on this file and its exact text, among them the restart, listing,
        // rights and editor page tests.
        QCOMPARE(bob.save("Users/bob/notes.md", "bobs anteckningar").status, 200);
        QCOMPARE(rita.token.size(), 64); // 32 random bytes as hex
    }

    // After this the sessions point to a server that is gone, so nothing may send through them any
    // more.
    void cleanupTestCase() { server.reset(); }

    // --- Authentication -------------------------------------------------------------------

    void login_data()
    {
        // `role` is compared only for a successful login, so the refused rows leave it empty.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("role");
        QTest::newRow("admin") << jsonBody(
            { { "username", "admin" }, { "password", "test-admin-secret" } })
                               << 200 << "admin";
        QTest::newRow("read-only")
            << jsonBody({ { "username", "rita" }, { "password", "rita-pw" } }) << 200
            << "read-only";
        // Differs from the right password only in the case of its first letter, so a comparison
        // that ignores case would be noticed.
        QTest::newRow("wrong password")
            << jsonBody({ { "username", "bob" }, { "password", "Bob-pw" } }) << 401 << "";
        // Gets the same status as a wrong password, so the status does not tell whether an account
        // exists.
        QTest::newRow("unknown user")
            << jsonBody({ { "username", "nobody" }, { "password", "bob-pw" } }) << 401 << "";
        // Well-formed JSON with a number where text belongs counts as a malformed request (400)
        // and not as a failed login (401).
        QTest::newRow("password not a text")
            << jsonBody({ { "username", "bob" }, { "password", 5 } }) << 400 << "";
        QTest::newRow("not JSON") << QByteArray("username=bob") << 400 << "";
    }

    void login()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, role);
        // Goes to the server directly with an empty token, since a login comes before there is a
        // session.
        const Response response
            = server->request("POST", "/api/auth/login", {}, body, "application/json");
        QCOMPARE(response.status, status);
        // Checked before the status is looked at, so error answers must state their charset too.
        QVERIFY(response.header("content-type").contains("charset=utf-8"));
        const QJsonObject answer = objectOf(response);
        if (status == 200) {
            QCOMPARE(answer.value("role").toString(), role);
            QVERIFY(answer.value("token").toString().size() >= 32);
        } else {
            // A refusal must explain itself in "error" and must not carry a token beside it.
            QVERIFY(answer.value("error").isString());
            QVERIFY(!answer.contains("token"));
        }
    }

    // Signs in a second time instead of logging out the shared session, whose token the later
    // tests still need. It also shows that one account can have several tokens at once.
    void logoutRevokesTheToken()
    {
        const Session session = signIn("bob", "bob-pw");
        QCOMPARE(session.get("/api/browse/Users/bob").status, 200);
        QCOMPARE(session.send("POST", "/api/auth/logout").status, 200);
        // The same request as before the logout, so the changed status can only come from the
        // revoked token.
        QCOMPARE(session.get("/api/browse/Users/bob").status, 401);
        QCOMPARE(bob.get("/api/browse/Users/bob").status, 200); // other sessions stay
    }

    void requestsWithoutValidTokenAre401_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("token");
        const QByteArray none;
        // As long as a real token and made of a valid hex digit, so it can't be turned away for
        // its form, only because it is unknown.
        const QByteArray forged(64, 'a');
        QTest::newRow("browse") << QByteArray("GET") << QByteArray("/api/browse/") << none;
        QTest::newRow("file") << QByteArray("GET") << QByteArray("/api/file/Users/bob/notes.md")
                              << none;
        QTest::newRow("save") << QByteArray("POST") << QByteArray("/api/file/Users/bob/x.md")
                              << none;
        QTest::newRow("history") << QByteArray("GET") << QByteArray("/history/Users/bob/notes.md")
                                 << none;
        QTest::newRow("users") << QByteArray("GET") << QByteArray("/api/users") << none;
        QTest::newRow("groups") << QByteArray("GET") << QByteArray("/api/groups") << none;
        QTest::newRow("todo") << QByteArray("GET") << QByteArray("/api/todo") << none;
        // No board "x" exists here, yet the answer is 401 and not 404: the token is checked before
        // anything is looked up.
        QTest::newRow("kanban delete")
            << QByteArray("DELETE") << QByteArray("/api/kanban/x") << none;
        // An address the server does not have gives 401 as well, so a caller who is not signed in
        // learns nothing about which ones exist.
        QTest::newRow("unknown address") << QByteArray("GET") << QByteArray("/api/nothing") << none;
        QTest::newRow("forged token") << QByteArray("GET") << QByteArray("/api/browse/") << forged;
    }

    void requestsWithoutValidTokenAre401()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, token);
        // The same small JSON body goes with each method, GET and DELETE included, so the rows
        // differ only in method, address and token.
        const Response response = server->request(method, target, token, "{}", "application/json");
        QCOMPARE(response.status, 401);
        QVERIFY(objectOf(response).value("error").isString());
    }

    // Uses the token from before the restart, which shows that tokens are kept on disk, and signs
    // carl in again, which shows the same for accounts. The later tests go on with the old tokens
    // and so depend on this too.
    void tokensAndAccountsSurviveARestart()
    {
        QVERIFY2(server->restart(), qPrintable(server->errorString()));
        QCOMPARE(bob.get("/api/file/Users/bob/notes.md").body, QByteArray("bobs anteckningar"));
        QVERIFY(!server->login("carl", "carl-pw").isEmpty());
        // No token is stored in the clear in the data folder.
        QFile tokens(server->dataDir() + "/state/tokens.json");
        // The open is checked on its own, because reading a file that could not be opened gives no
        // bytes and the check after it would then pass without testing anything.
        QVERIFY(tokens.open(QIODevice::ReadOnly));
        QVERIFY(!tokens.readAll().contains(bob.token.toUtf8()));
    }

    // --- Files ------------------------------------------------------------------------------

    void browseListsEntriesWithTheirFields()
    {
        // The folder name has a space and a non-ASCII letter, so it must come through the form
        // decoding, the file system and the JSON answer unchanged.
        QCOMPARE(
            bob.postForm("/mkdir", { { "dir_rel", "Users/bob" }, { "dirname", "Mapp ö" } }).status,
            200);
        const Response listing = bob.get("/api/browse/Users/bob");
        QCOMPARE(listing.status, 200);
        QCOMPARE(listing.header("content-type"), QByteArray("application/json; charset=utf-8"));
        // If an entry is not found its object stays empty, and the "is_dir" comparison below fails
        // because the value is missing.
        QJsonObject file, folder;
        for (const QJsonValue &value : objectOf(listing).value("entries").toArray()) {
            const QJsonObject entry = value.toObject();
            if (entry.value("name") == "notes.md")
                file = entry;
            if (entry.value("name") == QString::fromUtf8("Mapp ö"))
                folder = entry;
        }
        QCOMPARE(file.value("is_dir"), QJsonValue(false));
        // The size is in bytes. The text is plain ASCII, so its 17 characters are also 17 bytes.
        QCOMPARE(file.value("size").toInteger(), qint64(strlen("bobs anteckningar")));
        QCOMPARE(file.value("rel").toString(), QString("Users/bob/notes.md"));
        // Times are seconds since the epoch. Ten minutes of tolerance allow for a slow run but
        // still catch milliseconds or a shift by a time zone.
        QVERIFY(
            std::abs(file.value("mtime").toDouble() - QDateTime::currentSecsSinceEpoch()) < 600);
        QCOMPARE(folder.value("is_dir"), QJsonValue(true));
        // isNull() is false for a missing member, so a folder must have "size" present with the
        // value null.
        QVERIFY(folder.value("size").isNull());
        QCOMPARE(folder.value("rel").toString(), QString::fromUtf8("Users/bob/Mapp ö"));

        // A path that does not exist and a path that is a file give the same 404, because neither
        // is a folder that can be listed.
        QCOMPARE(bob.get("/api/browse/Users/bob/nothing").status, 404);
        QCOMPARE(bob.get("/api/browse/Users/bob/notes.md").status, 404);
    }

    // The listing is written entry by entry; it must be the very text the server's JSON writer
    // gives for the same document: members by name, texts escaped, whole-second times as "x.0".
    void browseAnswerIsCanonicalJson()
    {
        // The files are made directly on disk, which gives full control over names and times. The
        // listing must pick them up although they did not come through the server.
        const QString folder = server->filesDir() + "/Users/bob/kanon";
        QVERIFY(QDir().mkpath(folder + "/Undermapp"));
        // A quote that JSON has to escape, letters outside ASCII that must be written as they are,
        // and a plain name.
        const QStringList names { "say \"hi\".md", QString::fromUtf8("Ärende ö.txt"), "plain" };
        for (const QString &name : names) {
            QFile file(folder + "/" + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("abc");
            // Writes the buffered bytes out before the time is set. Otherwise closing the file
            // would write them later and move the modification time to now.
            file.flush();
            // "plain" gets a whole second, the case where the fraction must still be written as
            // ".0". The others get 123 ms.
            QVERIFY(file.setFileTime(
                QDateTime::fromMSecsSinceEpoch(name == "plain" ? 1700000000000 : 1700000000123),
                QFileDevice::FileModificationTime));
        }
        const Response listing = bob.get("/api/browse/Users/bob/kanon");
        QCOMPARE(listing.status, 200);
        const nlohmann::json parsed = nlohmann::json::parse(listing.body.toStdString());
        // nlohmann::json keeps object members sorted by name and dumps without spaces, so parsing
        // and dumping again gives the canonical text. A different member order, spacing or number
        // format in the answer makes the bytes differ.
        QCOMPARE(listing.body, QByteArray::fromStdString(parsed.dump()));
        // The order is part of the check: "Ärende ö.txt" must come last.
        QCOMPARE(entryNames(listing),
            (QStringList {
                "Undermapp", "plain", "say \"hi\".md", QString::fromUtf8("Ärende ö.txt") }));
        // 1700000000000 ms must appear as 1700000000.0. The text also fixes that "mtime" stands
        // directly before "name".
        QVERIFY(listing.body.contains("\"mtime\":1700000000.0,\"name\":\"plain\""));
        // Checks the quote escaped in both "name" and "rel". The closing brace shows that "size",
        // 3 for "abc", is the last member.
        QVERIFY(listing.body.contains("\"name\":\"say \\\"hi\\\".md\",\"rel\":"
                                      "\"Users/bob/kanon/say \\\"hi\\\".md\",\"size\":3}"));
    }

    // One chain in which each step needs the state left by the one before: save, create, rename,
    // move, delete. Refused steps in between must leave the files as they were.
    void fileOperationsRoundTrip()
    {
        // Has a line break, letters outside ASCII and markup, all of which must come back exactly
        // as sent.
        const QString text = QString::fromUtf8("# Rubrik\nåäö <u>understruken</u>\n");
        QCOMPARE(bob.save("Users/bob/doc%20one.md", text).status, 200);
        const Response read = bob.get("/api/file/Users/bob/doc%20one.md");
        QCOMPARE(read.status, 200);
        QCOMPARE(read.header("content-type"), QByteArray("text/plain; charset=utf-8"));
        QCOMPARE(QString::fromUtf8(read.body), text);

        QCOMPARE(
            bob.postForm("/new", { { "dir_rel", "Users/bob" }, { "filename", "tom.txt" } }).status,
            200);
        QCOMPARE(bob.get("/api/file/Users/bob/tom.txt").body, QByteArray());
        // Creating does not overwrite: the second request for the same name is refused with 409.
        QCOMPARE(
            bob.postForm("/new", { { "dir_rel", "Users/bob" }, { "filename", "tom.txt" } }).status,
            409);
        QCOMPARE(
            bob.postForm("/mkdir", { { "dir_rel", "Users/bob" }, { "dirname", "arkiv" } }).status,
            200);

        // The new name is taken by the document saved first, so this gives 409. tom.txt must keep
        // its name, or the next rename would find nothing.
        QCOMPARE(bob.postForm("/rename/Users/bob/tom.txt", { { "new_name", "doc one.md" } }).status,
            409);
        QCOMPARE(
            bob.postForm("/rename/Users/bob/tom.txt", { { "new_name", "full.txt" } }).status, 200);
        // Moves two files in one request. One has a space in its name, written plainly here
        // because paths in JSON are not percent-encoded.
        const Response moved = bob.postJson("/move",
            { { "sources", QJsonArray { "Users/bob/full.txt", "Users/bob/doc one.md" } },
                { "dest_dir", "Users/bob/arkiv" } });
        QCOMPARE(moved.status, 200);
        QVERIFY(objectOf(moved).value("moved").isArray());
        QCOMPARE(entryNames(bob.get("/api/browse/Users/bob/arkiv")),
            (QStringList { "doc one.md", "full.txt" }));
        // A folder can't be moved into itself. The refusal is 400, since the request makes no
        // sense whatever rights the user has.
        QCOMPARE(bob.postJson("/move",
                        { { "sources", QJsonArray { "Users/bob/arkiv" } },
                            { "dest_dir", "Users/bob/arkiv" } })
                     .status,
            400);

        // Deletes the folder together with the two files in it. Afterwards both the folder and a
        // file inside it must be 404.
        QCOMPARE(bob.send("POST", "/delete/Users/bob/arkiv").status, 200);
        QCOMPARE(bob.get("/api/browse/Users/bob/arkiv").status, 404);
        const Response missing = bob.get("/api/file/Users/bob/arkiv/full.txt");
        QCOMPARE(missing.status, 404);
        QVERIFY(objectOf(missing).value("error").isString());
    }

    void uploadHonoursMtimeAndReplaces()
    {
        // Has a fraction of a second, so a server that stores whole seconds would fail the
        // comparison with the file on disk.
        const qint64 mtimeMs = 1700000000123;
        QCOMPARE(
            bob.upload("Users/bob", "bild.png", "first", QByteArray::number(mtimeMs)).status, 200);
        QFileInfo onDisk(server->filesDir() + "/Users/bob/bild.png");
        QCOMPARE(onDisk.lastModified().toMSecsSinceEpoch(), mtimeMs);
        // The listing's seconds, multiplied by 1000 and truncated, give the milliseconds back.
        for (const QJsonValue &value :
            objectOf(bob.get("/api/browse/Users/bob")).value("entries").toArray()) {
            // Doubles near 1.7 billion are about 0.00000024 apart, so the fraction .123 is not
            // exact. A listed value slightly too low would truncate to ...122 after the
            // multiplication.
            if (value.toObject().value("name") == "bild.png")
                QCOMPARE(qint64(value.toObject().value("mtime").toDouble() * 1000), mtimeMs);
        }
        const Response image = bob.get("/api/file/Users/bob/bild.png");
        // The type follows the kind of file by its name: the content here is the text "first" and
        // no real image.
        QCOMPARE(image.header("content-type"), QByteArray("image/png"));

        // The same name again replaces the file instead of giving a conflict, unlike /new. The
        // content it replaces is kept as a version, which the history page then links to.
        QCOMPARE(bob.upload("Users/bob", "bild.png", "second").status, 200);
        QCOMPARE(bob.get("/api/file/Users/bob/bild.png").body, QByteArray("second"));
        QVERIFY(bob.get("/history/Users/bob/bild.png").body.contains("?v="));

        // An upload does not create missing folders.
        QCOMPARE(bob.upload("Users/bob/nothing", "x.txt", "x").status, 404);
        // A time that is not a number makes the request invalid; it is not ignored in favour of
        // the current time.
        QCOMPARE(bob.upload("Users/bob", "x.txt", "x", "soon").status, 400);
    }

    void historyAndRestoreRoundTrip()
    {
        // The first save creates the file and the second turns that content into a version, so the
        // history has exactly one link when it is read below.
        QCOMPARE(bob.save("Users/bob/h.md", "<b>första</b> & mer").status, 200);
        QCOMPARE(bob.save("Users/bob/h.md", "andra").status, 200);

        const Response list = bob.get("/history/Users/bob/h.md");
        QCOMPARE(list.status, 200);
        QCOMPARE(list.header("content-type"), QByteArray("text/html; charset=utf-8"));
        // Takes the version from the link as a browser would. The captured characters need no
        // encoding in an address, so the version can be put into the next request directly.
        static const QRegularExpression link(
            R"re(href="/history/Users/bob/h\.md\?v=([A-Za-z0-9_.~-]+)")re");
        const auto match = link.match(QString::fromUtf8(list.body));
        QVERIFY2(match.hasMatch(), list.body.constData());
        const QByteArray version = match.captured(1).toUtf8();

        // The additional "_t" parameter must not disturb how the version is read.
        const Response shown = bob.get("/history/Users/bob/h.md?v=" + version + "&_t=1");
        QCOMPARE(shown.status, 200);
        // The stored text contains markup, and the page must show it as text: '<', '>' and '&'
        // come out as entities inside the <pre>.
        QVERIFY2(shown.body.contains("<pre>&lt;b&gt;första&lt;/b&gt; &amp; mer</pre>"),
            shown.body.constData());
        QCOMPARE(bob.get("/history/Users/bob/h.md?v=20000101T000000000-9").status, 404);

        // The refused attempt comes first. With "andra" still in place afterwards, bob's restore
        // is what brings the first text back.
        QCOMPARE(rita.postForm("/restore/Users/bob/h.md", { { "version", version } }).status, 403);
        QCOMPARE(bob.postForm("/restore/Users/bob/h.md", { { "version", version } }).status, 200);
        QCOMPARE(QString::fromUtf8(bob.get("/api/file/Users/bob/h.md").body),
            QString::fromUtf8("<b>första</b> & mer"));
        // Restoring kept "andra" as a version: two links now, newest first.
        const QByteArray after = bob.get("/history/Users/bob/h.md").body;
        // One version from the second save and one from the restore, which keeps the content it
        // replaces just as a save does.
        QCOMPARE(after.count("?v="), 2);
        QVERIFY(!after.contains("<b>")); // names and contents never reach the page unescaped
    }

    // --- Rights -----------------------------------------------------------------------------

    void rightsMatrix_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("body"); // JSON or form, by target
        QTest::addColumn<int>("status");

        const QByteArray save = jsonBody({ { "content", "x" } });
        // The columns are typed, so the literals have to be turned into QString and QByteArray
        // before they go into the row.
        auto row = [](const char *name, const char *who, const char *method, const char *target,
                       const QByteArray &body, int status) {
            QTest::newRow(name) << QString(who) << QByteArray(method) << QByteArray(target) << body
                                << status;
        };
        row("read-only reads own home", "rita", "GET", "/api/browse/Users/rita", {}, 200);
        row("read-only saves in own home", "rita", "POST", "/api/file/Users/rita/a.md", save, 403);
        row("read-only makes a folder", "rita", "POST", "/mkdir", "dir_rel=Users%2Frita&dirname=x",
            403);
        row("read-only creates a board", "rita", "POST", "/api/kanban/create",
            jsonBody({ { "name", "B" } }), 403);
        row("read-only creates a todo list", "rita", "POST", "/api/todo/create",
            jsonBody({ { "name", "Rita" } }), 200);
        row("read-only creates a group", "rita", "POST", "/api/groups/create",
            jsonBody({ { "name", "G" } }), 403);
        row("read-write reads another home", "carl", "GET", "/api/file/Users/bob/notes.md", {},
            403);
        row("read-write lists another home", "carl", "GET", "/api/browse/Users/bob", {}, 403);
        row("read-write saves in another home", "carl", "POST", "/api/file/Users/bob/c.md", save,
            403);
        row("read-write deletes in another home", "carl", "POST", "/delete/Users/bob/notes.md", {},
            403);
        row("read-write reads another history", "carl", "GET", "/history/Users/bob/notes.md", {},
            403);
        row("read-write saves at the root", "bob", "POST", "/api/file/top.md", save, 403);
        // Owning a home folder does not include deleting or renaming the folder itself. Later
        // tests still work in bob's home, so these requests must have no effect.
        row("read-write deletes own home", "bob", "POST", "/delete/Users/bob", {}, 403);
        row("read-write deletes Users", "bob", "POST", "/delete/Users", {}, 403);
        row("read-write renames own home", "bob", "POST", "/rename/Users/bob", "new_name=b2", 403);
        // bob may move the source, so the refusal must come from checking the destination as well.
        row("read-write moves into another home", "bob", "POST", "/move",
            jsonBody({ { "sources", QJsonArray { "Users/bob/notes.md" } },
                { "dest_dir", "Users/carl" } }),
            403);
        row("read-write lists users", "bob", "GET", "/api/users", {}, 403);
        row("read-write creates a user", "bob", "POST", "/users/create",
            "username=eve&password=pw&role=admin", 403);
        row("read-write sets another password", "bob", "POST", "/users/change-password",
            "username=carl&password=x", 403);
        row("read-write reads another's groups", "bob", "GET", "/api/users/carl/groups", {}, 403);
        row("admin reads any home", "admin", "GET", "/api/file/Users/bob/notes.md", {}, 200);
        // Leaves top.md at the root. bob's exact listing in ordinaryUsersSeeOnlyTheirFolders()
        // then also shows that he does not see it.
        row("admin saves at the root", "admin", "POST", "/api/file/top.md", save, 200);
        // Even an administrator can't delete a home folder as if it were an ordinary folder. It
        // goes with the account, as usersRoundTrip() shows.
        row("admin deletes a home folder", "admin", "POST", "/delete/Users/bob", {}, 403);
    }

    void rightsMatrix()
    {
        QFETCH(QString, who);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        // The table has no column for the content type, so the body decides: "new_name=b2" is sent
        // as a form, while a body starting with '{' or an empty one is sent as JSON.
        const bool isForm = !body.isEmpty() && !body.startsWith('{');
        const Response response = sessionNamed(who).send(method, target, body,
            isForm ? "application/x-www-form-urlencoded" : "application/json");
        QCOMPARE(response.status, status);
        if (status >= 400)
            QVERIFY(objectOf(response).value("error").isString());
    }

    void ordinaryUsersSeeOnlyTheirFolders()
    {
        // An empty "dir_rel" means the root of the files.
        QCOMPARE(
            admin.postForm("/mkdir", { { "dir_rel", "" }, { "dirname", "Intern" } }).status, 200);
        QVERIFY(entryNames(admin.get("/api/browse/")).contains("Intern"));
        // Compares the whole list, so any further entry at the root would fail the test.
        QCOMPARE(entryNames(bob.get("/api/browse/")), (QStringList { "Groups", "Users" }));
        QCOMPARE(entryNames(bob.get("/api/browse/Users")), QStringList { "bob" });
        // Leaving the folder out of the listing is not enough: asking for it by name must be
        // refused as well.
        QCOMPARE(bob.get("/api/browse/Intern").status, 403);
    }

    // --- Safety -----------------------------------------------------------------------------

    void traversalAndBadPathsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        const QByteArray none;
        const QByteArray form = "application/x-www-form-urlencoded";
        const QByteArray json = "application/json";
        // Builds typed columns from literals. The target and the body stay byte arrays, so their
        // escapes reach the server unchanged.
        auto row = [](const char *name, const char *method, const QByteArray &target,
                       const QByteArray &body, const QByteArray &type) {
            QTest::newRow(name) << QByteArray(method) << target << body << type;
        };
        row("dot-dot", "GET", "/api/file/Users/bob/../carl/x.md", none, none);
        row("dot-dot to the top", "GET", "/api/browse/Users/bob/../../..", none, none);
        // "%2e%2e" turns into ".." only on decoding, so a check on the raw address alone would let
        // it through.
        row("encoded dot-dot", "GET", "/api/file/Users/bob/%2e%2e/carl/x.md", none, none);
        row("dot segment", "GET", "/api/browse/Users/./bob", none, none);
        // The decoded slashes lie inside one segment. The server must refuse them instead of
        // taking the segment for several.
        row("encoded slash", "GET", "/api/file/Users/bob/..%2F..%2Fstate%2Fusers.json", none, none);
        row("backslash", "GET", "/api/file/Users/bob/..%5C..%5Cstate", none, none);
        // Functions that work on C strings would stop at the NUL and open notes.md, although the
        // name appears to end in ".txt".
        row("NUL", "GET", "/api/file/Users/bob/notes.md%00.txt", none, none);
        // What follows "/api/file/" begins with a slash itself and so reads as an absolute path.
        row("absolute", "GET", "/api/file//etc/passwd", none, none);
        row("empty segment", "GET", "/api/browse/Users//bob", none, none);
        // "zz" is not a pair of hex digits. The request is refused instead of the text being taken
        // literally.
        row("bad escape", "GET", "/api/file/Users/bob/%zz", none, none);
        row("save outside", "POST", "/api/file/Users/bob/../../escaped.md",
            jsonBody({ { "content", "x" } }), json);
        // The same rules hold for paths in form fields. This one decodes to "Users/bob/..", which
        // would put the folder "x" next to the home folders.
        row("mkdir parent", "POST", "/mkdir", "dir_rel=Users%2Fbob%2F..&dirname=x", form);
        row("mkdir name", "POST", "/mkdir", "dir_rel=Users%2Fbob&dirname=..", form);
        // A new name must be a single segment: "a%2Fb" decodes to "a/b" and is refused instead of
        // being placed in a subfolder.
        row("new file name with slash", "POST", "/new", "dir_rel=Users%2Fbob&filename=a%2Fb", form);
        row("rename to a path", "POST", "/rename/Users/bob/notes.md", "new_name=..%2Fcarl%2Fn.md",
            form);
        row("move source", "POST", "/move",
            jsonBody(
                { { "sources", QJsonArray { "Users/bob/../carl" } }, { "dest_dir", "Users/bob" } }),
            json);
        // The source is valid, so the refusal can only come from the absolute destination.
        row("move destination", "POST", "/move",
            jsonBody(
                { { "sources", QJsonArray { "Users/bob/notes.md" } }, { "dest_dir", "/tmp" } }),
            json);
        row("delete", "POST", "/delete/Users/bob/..", none, none);
        row("history", "GET", "/history/Users/bob/../carl/x.md", none, none);
        // The editor page is served without a token, but its path must pass the same check.
        row("edit page", "GET", "/edit/../../state/users.json", none, none);
    }

    void traversalAndBadPathsAreRefused()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        // Sent by a signed-in account with write rights, so the 400 is about the form of the path
        // and comes ahead of a decision on rights (403) or existence (404).
        const Response response = bob.send(method, target, body, contentType);
        QCOMPARE(response.status, 400);
        QVERIFY(objectOf(response).value("error").isString());
        QVERIFY(!QFileInfo::exists(server->dataDir() + "/escaped.md"));
        // This is where the "mkdir parent" row would have made its folder.
        QVERIFY(!QFileInfo::exists(server->filesDir() + "/Users/x"));
    }

    void uploadWithPathInFileNameIsRefused()
    {
        // An upload has two places for a path, the file name in the part header and the folder in
        // the address. Each is tried with "..".
        QCOMPARE(bob.upload("Users/bob", "../carl/x.txt", "x").status, 400);
        QCOMPARE(bob.upload("Users/bob/..", "x.txt", "x").status, 400);
        QVERIFY(!QFileInfo::exists(server->filesDir() + "/Users/carl/x.txt"));
    }

    void bodyOverTheLimitIs413()
    {
        // A server of its own, because the limit is set at start and the shared server has to take
        // uploads of many megabytes. Its accounts are separate too, so it needs its own login.
        RefServer small(RefServer::Options { { "--max-body", "1024" }, false, {} });
        QVERIFY2(small.isRunning(), qPrintable(small.errorString()));
        const QString token = small.login(small.adminName(), small.adminPassword());
        // 4096 characters plus 14 for the JSON around them make 4110 bytes, about four times the
        // limit.
        const QByteArray big = jsonBody({ { "content", QString(4096, 'x') } });
        const Response response = small.request(
            "POST", "/api/file/Users/admin/big.md", token.toUtf8(), big, "application/json");
        QCOMPARE(response.status, 413);
        QVERIFY(!QFileInfo::exists(small.filesDir() + "/Users/admin/big.md"));
    }

    void concurrentSavesNeverTearAFile()
    {
        // Writers replace the file with complete contents while readers read it: every read
        // must be one whole content, never a mix or a partial write.
        const QByteArray a(200000, 'a'), b(200000, 'b');
        // The file must hold one of the two contents before the threads start, or a reader that
        // comes first would get an error answer and count it as torn.
        QCOMPARE(bob.save("Users/bob/race.txt", QString::fromLatin1(a)).status, 200);
        // The threads only count. The results are compared on the main thread once they have
        // finished.
        std::atomic<int> torn { 0 }, failed { 0 };
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // `t` is copied because the loop goes on changing it. The rest is taken by reference
            // and stays valid, since the threads are joined before the function ends.
            threads.emplace_back([&, t] {
                for (int i = 0; i < 15; ++i) {
                    // Threads 0 and 2 write, 1 and 3 read, 15 rounds each, so 30 saves run against
                    // 30 reads.
                    if (t % 2 == 0) {
                        if (bob.save("Users/bob/race.txt", QString::fromLatin1(i % 2 ? a : b))
                                .status
                            != 200)
                            ++failed;
                    } else {
                        const QByteArray body = bob.get("/api/file/Users/bob/race.txt").body;
                        // An error answer equals neither content, so a read that fails while the
                        // file is being replaced counts as torn too.
                        if (body != a && body != b)
                            ++torn;
                    }
                }
            });
        }
        // Must come before the counters are read. A check that returned earlier would destroy
        // running threads, which ends the program.
        for (std::thread &thread : threads)
            thread.join();
        QCOMPARE(failed.load(), 0);
        QCOMPARE(torn.load(), 0);
    }

    // --- Groups, users, lists, boards -------------------------------------------------------

    void groupsRoundTrip()
    {
        // Follows one group from its creation by bob, through carl joining, to carl's removal.
        // carl's access is tried before, during and after his membership.
        const Response created = bob.postJson(
            "/api/groups/create", { { "name", "Projekt Ä" }, { "description", "Vårt" } });
        QCOMPARE(created.status, 200);
        const QString id = objectOf(created).value("id").toString();
        QVERIFY(QRegularExpression("^[a-z0-9-]+$").match(id).hasMatch()); // safe in a URL as is
        // The group's files lie in a folder named by the id, not by the name, so "Projekt Ä" never
        // has to serve as a path.
        QVERIFY(QFileInfo(server->filesDir() + "/Groups/" + id).isDir());
        const QByteArray base = "/api/groups/" + id.toUtf8();

        const QJsonArray bobsGroups = arrayOf(bob.get("/api/groups"));
        // Exactly one: bob has no other group, and the group rita asked for in the rights matrix
        // was refused.
        QCOMPARE(bobsGroups.size(), 1);
        QCOMPARE(bobsGroups[0]["name"].toString(), QString::fromUtf8("Projekt Ä"));
        QCOMPARE(bobsGroups[0]["my_role"].toString(), QString("owner"));
        QCOMPARE(arrayOf(carl.get("/api/groups")).size(), 0);

        QCOMPARE(carl.save("Groups/" + id.toUtf8() + "/c.md", "c").status, 403);
        // Someone outside the group can't let himself in by sending the invitation.
        QCOMPARE(carl.postJson(base + "/invite", { { "username", "carl" } }).status, 403);
        QCOMPARE(bob.postJson(base + "/invite", { { "username", "nobody" } }).status, 404);
        QCOMPARE(bob.postJson(base + "/invite", { { "username", "carl" } }).status, 200);
        // Inviting a member again is a conflict and does not add him twice, as the member count
        // below confirms.
        QCOMPARE(bob.postJson(base + "/invite", { { "username", "carl" } }).status, 409);

        const QJsonArray members = arrayOf(carl.get(base + "/members"));
        QCOMPARE(members.size(), 2);
        QCOMPARE(members[0]["username"].toString(), QString("bob"));
        QCOMPARE(members[0]["role"].toString(), QString("owner"));
        QCOMPARE(members[1]["role"].toString(), QString("member"));
        QCOMPARE(arrayOf(carl.get("/api/groups")).at(0)["my_role"].toString(), QString("member"));
        QCOMPARE(carl.save("Groups/" + id.toUtf8() + "/c.md", "c").status, 200);
        // The "Groups" folder lists the groups by id, and carl sees this one now that he is a
        // member.
        QCOMPARE(entryNames(carl.get("/api/browse/Groups")), QStringList { id });

        const QJsonArray carlsGroups = arrayOf(admin.get("/api/users/carl/groups"));
        QCOMPARE(carlsGroups.size(), 1);
        QCOMPARE(carlsGroups[0]["is_member"].toBool(), true);
        QCOMPARE(carlsGroups[0]["description"].toString(), QString::fromUtf8("Vårt"));

        // carl is refused for lack of rights (403). The administrator has the rights but gets 400
        // below, because a group can't lose its owner this way.
        QCOMPARE(carl.postJson(base + "/remove", { { "username", "bob" } }).status, 403);
        QCOMPARE(
            admin.postJson(base + "/remove", { { "username", "bob" } }).status, 400); // the owner
        QCOMPARE(admin.postJson(base + "/remove", { { "username", "carl" } }).status, 200);
        // Removal takes effect at once, even for a file that he wrote himself. His token is still
        // valid, so the status is 403 and not 401.
        QCOMPARE(carl.get("/api/file/Groups/" + id.toUtf8() + "/c.md").status, 403);
        QCOMPARE(bob.get("/api/groups/nothing/members").status, 404);
    }

    void usersRoundTrip()
    {
        QVERIFY(server->createUser(admin.token, "dora", "dora-pw", "read-write"));
        QVERIFY(!server->createUser(admin.token, "Dora", "x", "read-write")); // 409, case-blind
        // A name that consists of a space counts as missing.
        QCOMPARE(admin
                     .postForm("/users/create",
                         { { "username", " " }, { "password", "x" }, { "role", "read-write" } })
                     .status,
            400);
        QCOMPARE(admin
                     .postForm("/users/create",
                         { { "username", "eve" }, { "password", "x" }, { "role", "superuser" } })
                     .status,
            400);
        // Creating the account also creates its home folder.
        QVERIFY(QFileInfo(server->filesDir() + "/Users/dora").isDir());

        // Becomes true only when dora is found with the role she was given, so a missing account
        // and a wrong role both fail.
        bool listed = false;
        for (const QJsonValue &user : arrayOf(admin.get("/api/users"))) {
            if (user["username"] == "dora")
                listed = user["role"] == "read-write";
        }
        QVERIFY(listed);

        QCOMPARE(
            admin
                .postForm("/users/update-role", { { "username", "dora" }, { "role", "read-only" } })
                .status,
            200);
        const Session dora = signIn("dora", "dora-pw");
        // She can sign in but not save, even in her own home: the new role applies there too.
        QCOMPARE(dora.save("Users/dora/x.md", "x").status, 403);

        // Her own password change keeps her session; an administrator's reset ends it.
        QCOMPARE(
            dora.postForm("/users/change-password", { { "password", "nytt lösen" } }).status, 200);
        QCOMPARE(dora.get("/api/browse/Users/dora").status, 200);
        QVERIFY(server->login("dora", "dora-pw").isEmpty());
        QVERIFY(!server->login("dora", QString::fromUtf8("nytt lösen")).isEmpty());
        // Naming another account is the administrator's form of the request. bob was refused it in
        // the rights matrix.
        QCOMPARE(admin
                     .postForm(
                         "/users/change-password", { { "username", "dora" }, { "password", "p2" } })
                     .status,
            200);
        QCOMPARE(dora.get("/api/browse/Users/dora").status, 401);

        // The administrator account can't be deleted, just as it can't be demoted below. Both are
        // 400, since rights are not the problem.
        QCOMPARE(admin.postForm("/users/delete", { { "username", "admin" } }).status, 400);
        QCOMPARE(admin
                     .postForm(
                         "/users/update-role", { { "username", "admin" }, { "role", "read-only" } })
                     .status,
            400); // the last administrator stays
        // Deleting the account removes the login and the home folder with its contents, so a
        // second attempt finds nobody.
        QCOMPARE(admin.postForm("/users/delete", { { "username", "dora" } }).status, 200);
        QVERIFY(server->login("dora", "p2").isEmpty());
        QVERIFY(!QFileInfo::exists(server->filesDir() + "/Users/dora"));
        QCOMPARE(admin.postForm("/users/delete", { { "username", "dora" } }).status, 404);
    }

    void todoListsRoundTrip()
    {
        // Has a slash, a space and a letter outside ASCII. A list name is free text and not a
        // path, so it must be accepted and be reachable through its encoded form.
        const QString name = QString::fromUtf8("Inköp/vecka 1");
        const QByteArray encoded = "/api/todo/" + pathSegment(name);
        QCOMPARE(bob.postJson("/api/todo/create", { { "name", name } }).status, 200);
        QCOMPARE(bob.postJson("/api/todo/create", { { "name", name } }).status, 409);
        QCOMPARE(objectOf(bob.get("/api/todo")).value("lists").toArray(), QJsonArray { name });
        QCOMPARE(objectOf(carl.get("/api/todo")).value("lists").toArray(), QJsonArray {});

        // The first "\n" is a real line break, the "\\n" a backslash followed by an n. The server
        // must store both as they are and not turn one into the other.
        const QByteArray text = "[ ] mjölk\n[x] bröd\\nmed smör";
        QCOMPARE(bob.postText(encoded, text).status, 200);
        const Response read = bob.get(encoded);
        QCOMPARE(read.header("content-type"), QByteArray("text/plain; charset=utf-8"));
        QCOMPARE(read.body, text);
        // Saving an empty text empties the list but keeps it: the read after it succeeds with an
        // empty body, whereas a deleted list gives 404.
        QCOMPARE(bob.postText(encoded, {}).status, 200);
        QCOMPARE(bob.get(encoded).body, QByteArray());
        QCOMPARE(carl.get(encoded).status, 404); // lists are per user

        QCOMPARE(bob.del(encoded).status, 200);
        QCOMPARE(bob.get(encoded).status, 404);
        QCOMPARE(bob.postText(encoded, "x").status, 404); // a late save does not bring it back
    }

    void kanbanBoardsRoundTrip()
    {
        const Response first = bob.postJson("/api/kanban/create", { { "name", "Plan" } });
        QCOMPARE(first.status, 200);
        QCOMPARE(objectOf(first).value("name").toString(), QString("Plan"));
        QCOMPARE(objectOf(bob.postJson("/api/kanban/create", { { "name", "Plan" } })).value("name"),
            QJsonValue("Plan (2)"));
        QCOMPARE(objectOf(bob.get("/api/kanban")).value("boards").toArray(),
            (QJsonArray { "Plan", "Plan (2)" }));
        // A new board already has a "columns" array, before anything was saved to it.
        QVERIFY(objectOf(bob.get("/api/kanban/Plan")).value("columns").isArray());

        // Stored as sent: unknown members and their order survive.
        const QByteArray board
            = R"({"zeta":1,"columns":[{"id":"col_1","title":"A","cards":[{"id":"card_1","title":"T","x":true}]}],"alpha":[2]})";
        // Sent as raw text, because QJsonObject sorts its members by name and would lose the order
        // this checks.
        QCOMPARE(bob.send("POST", "/api/kanban/Plan", board, "application/json").status, 200);
        QCOMPARE(bob.get("/api/kanban/Plan").body, board);
        // Valid JSON, but a board must be an object. The board read after the rename shows that
        // the stored content was not replaced.
        QCOMPARE(bob.send("POST", "/api/kanban/Plan", "[1]", "application/json").status, 400);

        // Renaming, unlike creating, does not pick a free name but refuses one that is taken.
        QCOMPARE(
            bob.postJson("/api/kanban/Plan/rename", { { "new_name", "Plan (2)" } }).status, 409);
        QCOMPARE(
            bob.postJson("/api/kanban/Plan/rename", { { "new_name", "Mål/2025" } }).status, 200);
        QCOMPARE(bob.get("/api/kanban/" + pathSegment(QString::fromUtf8("Mål/2025"))).body, board);
        QCOMPARE(bob.get("/api/kanban/Plan").status, 404);
        // bob still has a board of this name, so the 404 shows that boards are kept per user.
        QCOMPARE(rita.get("/api/kanban/Plan%20(2)").status, 404);
        QCOMPARE(bob.del("/api/kanban/Plan%20(2)").status, 200);
        QCOMPARE(objectOf(bob.get("/api/kanban")).value("boards").toArray(),
            QJsonArray { QString::fromUtf8("Mål/2025") });
    }

    // --- Large transfers and many connections ----------------------------------------------

    void largeUploadArrivesExactly()
    {
        // The 3 bytes beyond 24 MiB make the size no multiple of a block or word, so a lost or
        // padded tail would show.
        const QByteArray content = patternBytes(24 * 1024 * 1024 + 3, 7);
        QCOMPARE(bob.upload("Users/bob", "stor.bin", content, "1700000000123").status, 200);
        QFile stored(server->filesDir() + "/Users/bob/stor.bin");
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QVERIFY(stored.readAll() == content); // not QCOMPARE: it would print megabytes
        QCOMPARE(QFileInfo(stored).lastModified().toMSecsSinceEpoch(), qint64(1700000000123));
        // The upload has been answered by now, so whatever was received in parts must have been
        // moved into place or removed.
        QVERIFY(tmpIsEmpty(*server));
    }

    // Served from the file as it is, never compressed, whatever the client accepts.
    void largeDownloadIsExactAndUncompressed_data()
    {
        QTest::addColumn<QByteArray>("acceptEncoding");
        QTest::newRow("no preference") << QByteArray();
        QTest::newRow("accepts br and gzip") << QByteArray("gzip, deflate, br");
    }

    void largeDownloadIsExactAndUncompressed()
    {
        QFETCH(QByteArray, acceptEncoding);
        QByteArray text;
        // Adds numbered lines until the text reaches 8 MiB. Text this repetitive shrinks a great
        // deal when compressed, so a compressed answer could not have the expected length.
        for (int line = 0; text.size() < 8 * 1024 * 1024; ++line)
            text += "rad " + QByteArray::number(line) + " av en lång text\n";
        QFile file(server->filesDir() + QString::fromUtf8("/Users/bob/lång.md"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
        // Writes out what is still buffered, so the server finds the complete file.
        file.close();
        QList<QPair<QByteArray, QByteArray>> extra;
        // Without a preference the header is left out entirely, which is a different request from
        // one with an empty value.
        if (!acceptEncoding.isEmpty())
            extra.append({ "Accept-Encoding", acceptEncoding });
        const Response read = server->request(
            "GET", "/api/file/Users/bob/l%C3%A5ng.md", bob.token.toUtf8(), {}, {}, extra);
        QCOMPARE(read.status, 200);
        QCOMPARE(read.header("content-type"), QByteArray("text/plain; charset=utf-8"));
        QCOMPARE(read.header("content-encoding"), QByteArray());
        // The length must be that of the file itself and must be stated, so the client can tell
        // how much is coming.
        QCOMPARE(read.header("content-length"), QByteArray::number(text.size()));
        QVERIFY(read.body == text);
    }

    // An upload that does not go through changes nothing: the document keeps its content and its
    // versions, and no received part stays behind in the temp folder.
    void failedUploadLeavesNothing_data()
    {
        QTest::addColumn<QByteArray>("fileName");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("cutOff");
        QTest::addColumn<int>("status");
        // The client has gone by the time the server gives up, so here the 400 is looked for in
        // the request log and not in an answer.
        QTest::newRow("cut off mid-body") << QByteArray("kvar.txt") << true << true << 400;
        QTest::newRow("not signed in") << QByteArray("kvar.txt") << false << false << 401;
        // The name belongs to a folder that the test creates, and an upload must not replace it.
        QTest::newRow("a folder of that name") << QByteArray("mapp") << true << false << 409;
    }

    void failedUploadLeavesNothing()
    {
        QFETCH(QByteArray, fileName);
        QFETCH(bool, signedIn);
        QFETCH(bool, cutOff);
        QFETCH(int, status);
        // A fresh server for each row: the temp folder and the log then hold traces of this row
        // alone. The log is needed for the upload that is cut off.
        RefServer logged(RefServer::Options { {}, true, {} });
        QVERIFY2(logged.isRunning(), qPrintable(logged.errorString()));
        const Session owner(&logged, logged.login(logged.adminName(), logged.adminPassword()));
        // Two saves leave the content "andra" and exactly one version. An upload that got through
        // would change the content and add a second version.
        QCOMPARE(owner.save("Users/admin/kvar.txt", "första").status, 200);
        QCOMPARE(owner.save("Users/admin/kvar.txt", "andra").status, 200);
        QCOMPARE(owner.postForm("/mkdir", { { "dir_rel", "Users/admin" }, { "dirname", "mapp" } })
                     .status,
            200);

        const QByteArray boundary = "corvaneTestBoundaryQ3";
        // 4 MiB of binary data, so that half of the body is already a sizeable part when the
        // connection ends.
        const QByteArray body = "--" + boundary
            + "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" + fileName
            + "\"\r\n\r\n" + patternBytes(4 * 1024 * 1024, 3) + "\r\n--" + boundary + "--\r\n";
        const QByteArray type = "multipart/form-data; boundary=" + boundary;
        const QByteArray token = signedIn ? owner.token.toUtf8() : QByteArray();
        if (cutOff) {
            QTcpSocket socket;
            socket.connectToHost("127.0.0.1", logged.port());
            QVERIFY(socket.waitForConnected(10000));
            // Announces the length of the whole body but sends only half of it, so the server is
            // still waiting for the rest when the connection breaks.
            socket.write("POST /upload/Users/admin HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: "
                         "Bearer "
                + token + "\r\nContent-Type: " + type + "\r\nContent-Length: "
                + QByteArray::number(body.size()) + "\r\n\r\n" + body.left(body.size() / 2));
            // write() only fills the socket's buffer, and abort() throws away what is still in it.
            // Waiting until it is empty makes sure that the half has left the client.
            while (socket.bytesToWrite() > 0)
                QVERIFY(socket.waitForBytesWritten(10000));
            // Closes at once without reading an answer. The server notices in its own time, so the
            // check below polls the log instead of looking once.
            socket.abort();
            // Logged once the server has given up on the body.
            QTRY_VERIFY(logged.requestLog().contains("POST /upload/Users/admin 400"));
        } else {
            QCOMPARE(
                logged.request("POST", "/upload/Users/admin", token, body, type).status, status);
        }

        QCOMPARE(owner.get("/api/file/Users/admin/kvar.txt").body, QByteArray("andra"));
        // Still the one version from the second save. The "mapp" folder must be untouched as well.
        QCOMPARE(owner.get("/history/Users/admin/kvar.txt").body.count("?v="), 1);
        QVERIFY(QFileInfo(logged.filesDir() + "/Users/admin/mapp").isDir());
        QVERIFY(tmpIsEmpty(logged));
    }

    void keptAliveClientsAreAllAnswered()
    {
        // Each client keeps its connection open while the next ones ask. A server whose workers
        // each hold one kept-alive connection would answer the later ones only once an earlier
        // connection had been idle for its keep-alive time (5 s), so each answer must come
        // well before that.
        constexpr int clients = 64;
        // Must stay below the 5 s keep-alive time, or an answer that only came once an earlier
        // connection had timed out would pass. It applies to each answer and not to the whole run.
        constexpr int answerWithinMs = 4000;
        // HTTP/1.1 keeps a connection open unless told otherwise, so the request needs no header
        // for it.
        const QByteArray request = "GET /api/browse/Users/bob HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                   "Authorization: Bearer "
            + bob.token.toUtf8() + "\r\n\r\n";
        // Holds pointers because a QTcpSocket can be neither copied nor moved. The vector also
        // keeps the earlier connections open while later clients connect.
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        // One buffer per connection, since bytes read past one answer belong to the next answer on
        // the same socket.
        std::vector<QByteArray> buffers(clients);
        for (int i = 0; i < clients; ++i) {
            sockets.push_back(std::make_unique<QTcpSocket>());
            sockets[i]->connectToHost("127.0.0.1", server->port());
            QVERIFY(sockets[i]->waitForConnected(10000));
            sockets[i]->write(request);
            // Waits for this answer before the next client connects, so client 64 asks while 63
            // idle connections are open.
            QCOMPARE(readAnswer(*sockets[i], buffers[i], answerWithinMs).status, 200);
        }
        for (int i = 0; i < clients; ++i) { // and each asks again on its own connection
            sockets[i]->write(request);
            QCOMPARE(readAnswer(*sockets[i], buffers[i], answerWithinMs).status, 200);
        }
    }

    // --- The editor page and the request log ------------------------------------------------

    void editPageNeedsNoTokenAndCarriesNoData()
    {
        // Asks without a token for a file that no test creates, and still gets the page: it
        // depends on the path alone and not on whether the file exists.
        const Response page = server->request("GET", "/edit/Users/bob/%3Cscript%3Enotes.md");
        QCOMPARE(page.status, 200);
        QCOMPARE(page.header("content-type"), QByteArray("text/html; charset=utf-8"));
        QVERIFY(page.body.contains("<textarea"));
        // The page names the login address, since it is delivered without a sign-in.
        QVERIFY(page.body.contains("/api/auth/login"));
        // The decoded name contains a tag and must appear in the page as text. The next check
        // makes sure that it does not appear unescaped as well.
        QVERIFY(page.body.contains("&lt;script&gt;notes.md"));
        QVERIFY(!page.body.contains("<script>notes"));
        QVERIFY(!page.body.contains("bobs anteckningar"));
    }

    void logRequestsPrintsMethodPathAndStatusOnly()
    {
        // Started with `true` as its second option, as is the other server in this file whose
        // requestLog() is read.
        RefServer logged(RefServer::Options { {}, true, {} });
        QVERIFY2(logged.isRunning(), qPrintable(logged.errorString()));
        const QString token = logged.login(logged.adminName(), logged.adminPassword());
        logged.request("GET", "/api/browse/Users?_t=1", token.toUtf8());
        logged.request("GET", "/api/browse/");
        // The lines arrive some time after the answers, so this waits for three of them: the login
        // and the two listings.
        QTRY_VERIFY(logged.requestLog().size() >= 3);
        const QStringList log = logged.requestLog();
        QVERIFY(log.contains("POST /api/auth/login 200"));
        // The request was sent with "?_t=1", which must be missing from the logged line.
        QVERIFY(log.contains("GET /api/browse/Users 200"));
        QVERIFY(log.contains("GET /api/browse/ 401"));
        // Searches the whole log, so a token would be found on whichever line it appeared.
        QVERIFY(!log.join('\n').contains(token));
    }
};

// Creates a QCoreApplication without a GUI, so the tests run without a display. The .moc file is
// included after it because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestRefServer)
#include "tst_refserver.moc"
