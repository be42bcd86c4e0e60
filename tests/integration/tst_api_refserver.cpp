// CorvaneApi against the real reference server: login, then one round trip per endpoint family,
// with names that need encoding ("%", "#", "?", blanks, non-ASCII) wherever a name travels.

#include "api/corvane_api.h"
#include "await_task.h"
#include "models/kanban_board.h"
#include "ref_server.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// usersAndRoles creates the account with this password and logs in with it again, so the blank,
// the "ö", the "%" and the "&" must each survive both requests unchanged.
const QString bobPassword = u"bob lösen 100%&"_s;

// Keeps the order and the duplicates of the listing, so a comparison with a QStringList checks
// order and count as well as the names.
QStringList namesOf(const QList<FileEntry> &entries)
{
    QStringList names;
    for (const FileEntry &entry : entries)
        names << entry.name;
    return names;
}

// Returns a copy of the first match. An absent name gives nullopt, which a caller can tell from an
// entry whose fields are merely empty.
std::optional<FileEntry> entryNamed(const QList<FileEntry> &entries, const QString &name)
{
    for (const FileEntry &entry : entries) {
        if (entry.name == name)
            return entry;
    }
    return std::nullopt;
}

QString htmlUnescape(QString text)
{
    // "&amp;" has to be replaced last: "&amp;lt;" then ends as "&lt;", the text that was escaped.
    // Replaced first, it would become "&lt;" and then "<", unescaped twice.
    return text.replace(u"&quot;"_s, u"\""_s)
        .replace(u"&#39;"_s, u"'"_s)
        .replace(u"&lt;"_s, u"<"_s)
        .replace(u"&gt;"_s, u">"_s)
        .replace(u"&amp;"_s, u"&"_s);
}

// Gives the first object whose member has this string, or an empty object, so callers test for
// absence with isEmpty(). A member that is missing or no string reads as "" and does not match a
// non-empty value.
QJsonObject objectWith(const QJsonArray &array, const QString &member, const QString &value)
{
    for (const QJsonValue &item : array) {
        if (item.toObject().value(member).toString() == value)
            return item.toObject();
    }
    return {};
}

} // namespace

// Qt Test runs the slots in the order they are declared, and these build on one another: login
// sets `admin`, usersAndRoles creates bob and sets `bob`, and logoutEndsTheSession must stay last
// because it ends bob's session. A function picked alone on the command line stops at its
// QVERIFY(admin) or QVERIFY(bob).
class TestApiRefServer : public QObject
{
    Q_OBJECT

    std::unique_ptr<RefServer> server;
    // Null until login has passed; the functions that need it check it first.
    std::shared_ptr<CorvaneApi> admin;
    std::shared_ptr<CorvaneApi> bob;
    QTemporaryDir tempDir;

private slots:
    void initTestCase()
    {
        // One server serves the whole class, so accounts and files made by one function are there
        // for the next. A failure here makes Qt Test skip the test functions.
        server = std::make_unique<RefServer>();
        QVERIFY2(server->isRunning(), qPrintable(server->errorString()));
    }

    void cleanupTestCase() { server.reset(); }

    void login()
    {
        AWAIT_OK(result,
            CorvaneApi::login(server->baseUrlText(), server->adminName(), server->adminPassword()));
        QCOMPARE(result.role, u"admin"_s);
        QVERIFY(!result.token.isEmpty());
        // The api object that comes with a login already carries the header, so callers can use it
        // without passing the token on.
        QCOMPARE(result.api->authorization, "Bearer " + result.token);
        admin = result.api;

        // AWAIT_OK is for calls that must succeed. Here the outcome itself is examined: the
        // refusal has to arrive as an ApiException with status and message, not as some other kind
        // of error.
        const auto wrong = testsupport::awaitTask(
            CorvaneApi::login(server->baseUrlText(), server->adminName(), u"fel"_s));
        const auto *error = wrong.errorAs<ApiException>();
        QVERIFY2(error, qPrintable(wrong.errorText()));
        QCOMPARE(error->statusCode, 401);
        QCOMPARE(error->message, u"Fel användarnamn eller lösenord"_s);
    }

    // Carl goes through the whole life of an account and is deleted at the end; bob is left behind
    // for the functions below.
    void usersAndRoles()
    {
        QVERIFY(admin);
        AWAIT_DONE(admin->createUser(u"bob"_s, bobPassword, u"read-write"_s));
        AWAIT_DONE(admin->createUser(u"carl"_s, u"c"_s, u"read-only"_s));
        AWAIT_OK(users, admin->getUsers());
        QCOMPARE(
            objectWith(users, u"username"_s, u"bob"_s).value("role").toString(), u"read-write"_s);

        AWAIT_DONE(admin->updateUserRole(u"carl"_s, u"read-write"_s));
        AWAIT_OK(updated, admin->getUsers());
        QCOMPARE(objectWith(updated, u"username"_s, u"carl"_s).value("role").toString(),
            u"read-write"_s);

        // In form encoding a raw "+" means a blank, so "ny + ny" would arrive as "ny", three
        // blanks and "ny" if the plus were not encoded, and the login on the next line would fail.
        AWAIT_DONE(admin->adminChangePassword(u"carl"_s, u"ny + ny"_s));
        AWAIT_OK(carl, CorvaneApi::login(server->baseUrlText(), u"carl"_s, u"ny + ny"_s));
        // This time carl changes the password through his own session instead of the admin's. The
        // fresh login after it shows that the new password, with its "#", was stored as typed.
        AWAIT_DONE(carl.api->changePassword(u"eget#lösen"_s));
        AWAIT_OK(again, CorvaneApi::login(server->baseUrlText(), u"carl"_s, u"eget#lösen"_s));
        QCOMPARE(again.role, u"read-write"_s);

        AWAIT_DONE(admin->deleteUser(u"carl"_s));
        AWAIT_OK(remaining, admin->getUsers());
        QVERIFY(objectWith(remaining, u"username"_s, u"carl"_s).isEmpty());

        AWAIT_OK(bobLogin, CorvaneApi::login(server->baseUrlText(), u"bob"_s, bobPassword));
        QCOMPARE(bobLogin.role, u"read-write"_s);
        // From here on the functions act as bob, an ordinary read-write user, so they also show
        // that no admin rights are needed for them.
        bob = bobLogin.api;
    }

    void browseReadSave()
    {
        QVERIFY(bob);
        // Unencoded in a URL, "#" would start the fragment, "?" the query and "%" an escape, so
        // any of them left raw would address another path.
        const QString folder = u"Users/bob/Mapp 100% #1"_s;
        const QString rel = folder + u"/a?b räk.md"_s;
        // createDir and createFile take the parent and the bare name apart, while saveFile and
        // readFile take the joined path. The same odd names thus travel in both forms and must
        // lead to the same file.
        AWAIT_DONE(bob->createDir(u"Users/bob"_s, u"Mapp 100% #1"_s));
        AWAIT_DONE(bob->createFile(folder, u"a?b räk.md"_s));
        AWAIT_DONE(bob->saveFile(rel, u"# Rubrik\nHej åäö 😀\n"_s));

        AWAIT_OK(text, bob->readFile(rel));
        QCOMPARE(text, u"# Rubrik\nHej åäö 😀\n"_s);
        // Comparing the raw bytes too catches a change that decoding to text could hide.
        AWAIT_OK(bytes, bob->readFileBytes(rel));
        QCOMPARE(bytes, u"# Rubrik\nHej åäö 😀\n"_s.toUtf8());

        // The folder is asked for with outer slashes, yet the entry's `rel` must come back without
        // them, equal to the path used for saving.
        AWAIT_OK(entries, bob->browse(u"/"_s + folder + u"/"_s));
        QCOMPARE(namesOf(entries), QStringList { u"a?b räk.md"_s });
        QCOMPARE(entries[0].rel, rel);
        QCOMPARE(entries[0].isDir, false);
        // The size counts bytes, not characters: this text has 20 UTF-16 units but 25 bytes in
        // UTF-8.
        QCOMPARE(entries[0].size, std::optional<qint64>(bytes.size()));

        AWAIT_OK(home, bob->browse(u"Users/bob"_s));
        // value_or keeps an absent folder from being dereferenced through an empty optional.
        QVERIFY(entryNamed(home, u"Mapp 100% #1"_s).value_or(FileEntry {}).isDir);

        const auto missing = testsupport::awaitTask(bob->readFile(u"Users/bob/saknas.md"_s));
        QVERIFY(missing.errorAs<ApiException>());
        QCOMPARE(missing.errorAs<ApiException>()->statusCode, 404);
    }

    void renameMoveDelete()
    {
        QVERIFY(bob);
        AWAIT_DONE(bob->createFile(u"Users/bob"_s, u"flytta.md"_s));
        // renameItem takes the full old path but only a bare new name. The listing after the move
        // shows that both steps kept "#" and "%" in it.
        AWAIT_DONE(bob->renameItem(u"Users/bob/flytta.md"_s, u"c#d 100%.md"_s));
        AWAIT_DONE(bob->createDir(u"Users/bob"_s, u"Mål"_s));
        AWAIT_OK(moved, bob->moveItems({ u"Users/bob/c#d 100%.md"_s }, u"Users/bob/Mål"_s));
        QVERIFY(!moved.isEmpty());
        AWAIT_OK(target, bob->browse(u"Users/bob/Mål"_s));
        QCOMPARE(namesOf(target), QStringList { u"c#d 100%.md"_s });

        AWAIT_DONE(bob->deleteItem(u"Users/bob/Mål/c#d 100%.md"_s));
        // The folder must outlive its last file: browsing it still succeeds and gives an empty
        // list.
        AWAIT_OK(empty, bob->browse(u"Users/bob/Mål"_s));
        QVERIFY(empty.isEmpty());
    }

    void uploadKeepsTheModificationTime_data()
    {
        QTest::addColumn<qint64>("localMs");
        QTest::addColumn<qint64>("listedMs");
        // The time ends in 123 ms, so an upload that kept whole seconds only would fail this row.
        QTest::newRow("2021") << qint64(1620284889123) << qint64(1620284889123);
        // The server refuses a time before 1970 ("Ogiltig tid"): such a file goes up as 0.
        QTest::newRow("before 1970") << qint64(-5000) << qint64(0);
    }

    void uploadKeepsTheModificationTime()
    {
        QFETCH(qint64, localMs);
        QFETCH(qint64, listedMs);
        QVERIFY(bob);
        // The length is given explicitly: 8 bytes of signature and 6 of "-data-". The content
        // mixes a non-UTF-8 byte with both kinds of line end, so treating it as text would damage
        // it.
        const QByteArray content("\x89PNG\r\n\x1a\n-data-", 14);
        QFile file(tempDir.filePath("local.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Buffered bytes must be on disk before the time is set, since a later write on close
        // would move the modification time again.
        QVERIFY(file.flush());
        QVERIFY(file.setFileTime(
            QDateTime::fromMSecsSinceEpoch(localMs, Qt::UTC), QFileDevice::FileModificationTime));
        file.close();
        // Makes sure the local file system kept the time to the millisecond, so a mismatch further
        // down comes from the upload.
        QCOMPARE(QFileInfo(file.fileName()).lastModified().toMSecsSinceEpoch(), localMs);

        // The local file is called local.bin, so the name on the server can only come from the
        // third argument. Both rows use the same target name.
        AWAIT_DONE(bob->uploadFile(u"Users/bob"_s, file.fileName(), u"bild 100% #2.png"_s));
        AWAIT_OK(entries, bob->browse(u"Users/bob"_s));
        const auto uploaded = entryNamed(entries, u"bild 100% #2.png"_s);
        QVERIFY(uploaded);
        QCOMPARE(uploaded->size, std::optional<qint64>(content.size()));
        // The listing gives seconds with a fraction. Rounding after the multiplication removes the
        // small floating-point error that truncation would turn into a millisecond too few.
        QCOMPARE(qRound64(uploaded->mtime * 1000), listedMs);
        AWAIT_OK(bytes, bob->readFileBytes(uploaded->rel));
        QCOMPARE(bytes, content);
        // The slashes stay as separators while the blank, "%" and "#" inside the name become %20,
        // %25 and %23.
        QCOMPARE(bob->imageUrl(uploaded->rel),
            server->baseUrlText() + u"/api/file/Users/bob/bild%20100%25%20%232.png"_s);
    }

    void historyAndRestore()
    {
        QVERIFY(bob);
        const QString rel = u"Users/bob/historia #1.md"_s;
        AWAIT_DONE(bob->createFile(u"Users/bob"_s, u"historia #1.md"_s));
        AWAIT_DONE(bob->saveFile(rel, u"första"_s));
        AWAIT_DONE(bob->saveFile(rel, u"andra"_s));

        // Without a version id the call gives the page that lists the versions; with one, as in
        // the loop, it gives the page of that version.
        AWAIT_OK(list, bob->historyHtml(rel));
        // Find the version that holds the first text and bring it back.
        QString firstVersion;
        QRegularExpressionMatchIterator versions
            = QRegularExpression(u"data-version=\"([^\"]+)\""_s).globalMatch(list);
        while (versions.hasNext()) {
            // The id is read from an HTML attribute, where characters such as "&" are written as
            // entities, so it has to be unescaped before it is sent back.
            const QString id = htmlUnescape(versions.next().captured(1));
            AWAIT_OK(page, bob->historyHtml(rel, id));
            if (page.contains(u"första"_s))
                firstVersion = id;
        }
        QVERIFY2(!firstVersion.isEmpty(), qPrintable(list));
        AWAIT_DONE(bob->restoreVersion(rel, firstVersion));
        AWAIT_OK(restored, bob->readFile(rel));
        QCOMPARE(restored, u"första"_s);
    }

    void groupsAndMembers()
    {
        QVERIFY(admin && bob);
        AWAIT_DONE(admin->createGroup(u"Team Öst"_s, u"Vår grupp"_s));
        AWAIT_OK(groups, admin->getGroups());
        // The group's id is looked up by name in the admin's list; the member calls below take
        // that id, not the name.
        const QJsonObject group = objectWith(groups, u"name"_s, u"Team Öst"_s);
        const QString id = group.value("id").toString();
        QVERIFY2(!id.isEmpty(), QJsonDocument(groups).toJson());

        AWAIT_DONE(admin->inviteGroupMember(id, u"bob"_s));
        AWAIT_OK(members, admin->getGroupMembers(id));
        QCOMPARE(
            objectWith(members, u"username"_s, u"bob"_s).value("role").toString(), u"member"_s);
        // Membership is checked from both sides: the admin asks about bob, then bob's own session
        // must see the group.
        AWAIT_OK(bobGroups, admin->getUserGroups(u"bob"_s));
        QCOMPARE(objectWith(bobGroups, u"id"_s, id).value("is_member").toBool(), true);
        AWAIT_OK(seenByBob, bob->getGroups());
        QCOMPARE(objectWith(seenByBob, u"id"_s, id).value("name").toString(), u"Team Öst"_s);

        AWAIT_DONE(admin->removeGroupMember(id, u"bob"_s));
        AWAIT_OK(after, admin->getGroupMembers(id));
        QVERIFY(objectWith(after, u"username"_s, u"bob"_s).isEmpty());
    }

    void todoLists()
    {
        QVERIFY(bob);
        // The "/" belongs to the name and must not split it into two path segments, and "100%"
        // must not be read as the start of an escape.
        const QString name = u"Inköp 1/2 100%"_s;
        AWAIT_DONE(bob->createTodoList(name));
        AWAIT_OK(lists, bob->getTodoLists());
        QVERIFY2(lists.contains(name), qPrintable(lists.join(u", "_s)));

        AWAIT_DONE(bob->saveTodoContent(name, u"- [ ] mjölk\n- [x] ägg\n"_s));
        AWAIT_OK(content, bob->getTodoContent(name));
        QCOMPARE(content, u"- [ ] mjölk\n- [x] ägg\n"_s);
        // Saving a null string empties the list without deleting it: reading it afterwards still
        // succeeds.
        AWAIT_DONE(bob->saveTodoContent(name, QString()));
        AWAIT_OK(emptied, bob->getTodoContent(name));
        QCOMPARE(emptied, QString());

        AWAIT_DONE(bob->deleteTodoList(name));
        AWAIT_OK(remaining, bob->getTodoLists());
        QVERIFY(!remaining.contains(name));
    }

    void kanbanBoards()
    {
        QVERIFY(bob);
        AWAIT_OK(id, bob->createKanbanBoard(u"Plan / Q1 #1"_s));
        QVERIFY(!id.isEmpty());
        AWAIT_OK(boards, bob->getKanbanBoards());
        QVERIFY2(boards.contains(id), qPrintable(boards.join(u", "_s)));

        AWAIT_OK(initial, bob->getKanbanBoard(id));
        // The default makes a missing "columns" fail the check, since null is no array, instead of
        // throwing.
        QVERIFY(initial.value("columns", nlohmann::ordered_json()).is_array());
        // A board goes back with its members in their order, unknown ones included.
        const QByteArray board = R"({"title":"","columns":[{"id":"c1","title":"Att göra",)"
                                 R"("cards":[{"id":"k1","title":"Kort","description":"å","x":[1]}]}],)"
                                 R"("owner":"bob"})";
        // Parsing, the server's storage and serializing must together give back the same bytes, so
        // a dropped "x" or "owner", or members put in another order, fail the comparison.
        AWAIT_DONE(bob->saveKanbanBoard(id, Kanban::parse(board)));
        AWAIT_OK(saved, bob->getKanbanBoard(id));
        QCOMPARE(Kanban::serialize(saved), board);

        AWAIT_DONE(bob->renameKanbanBoard(id, u"Ny plan"_s));
        AWAIT_OK(renamed, bob->getKanbanBoards());
        // After a rename the board is listed under its new name and no longer under the old id;
        // the deletion below passes the new name where the id went before.
        QVERIFY(renamed.contains(u"Ny plan"_s) && !renamed.contains(id));
        AWAIT_DONE(bob->deleteKanbanBoard(u"Ny plan"_s));
        AWAIT_OK(remaining, bob->getKanbanBoards());
        QVERIFY(!remaining.contains(u"Ny plan"_s));
    }

    void logoutEndsTheSession()
    {
        QVERIFY(bob);
        AWAIT_DONE(bob->logout());
        // The api object still sends its old token. The server must now refuse it, with the same
        // message as for a wrong password.
        const auto after = testsupport::awaitTask(bob->browse(u"Users/bob"_s));
        QVERIFY2(after.errorAs<ApiException>(), qPrintable(after.errorText()));
        QCOMPARE(after.errorAs<ApiException>()->message, u"Fel användarnamn eller lösenord"_s);
    }
};

QTEST_GUILESS_MAIN(TestApiRefServer)
#include "tst_api_refserver.moc"
