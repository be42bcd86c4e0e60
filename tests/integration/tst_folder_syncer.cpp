// The sync engine against the reference server: a table of scenarios, each with both trees and
// the state file before a run, and the log, both trees and the state file after it; then the
// faults (server gone, failed download, hostile listings, unreadable folders).

#include "await_task.h"
#include "ref_server.h"
#include "rerun_as.h"
#include "scripted_server.h"

#include "sync/folder_syncer.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using testsupport::awaitTask;

namespace {

// Scripted listings give times in seconds, so "mtime":1700000010 there is the same moment as "@10"
// in a tree.
constexpr qint64 base = 1700000000000; // the "@<seconds>" of a tree are counted from here

// An empty folder is stored with this default value under a name ending in "/", so its own
// modification time never takes part in a comparison.
struct FileSpec
{
    QByteArray content;
    qint64 mtimeMs = 0;
    bool operator==(const FileSpec &) const = default;
};
using Tree = QMap<QString, FileSpec>;

// "a.txt=hello@10, d/b.txt=x@20": files with their content and time (seconds after `base`).
// A name ending in "/" is an empty folder.
Tree tree(const QString &text)
{
    // Items are split at commas and trimmed, so this notation cannot hold a comma or a blank at
    // the start of a name. Tests with such names use writeFile instead.
    Tree result;
    for (const QString &item : text.split(u',', Qt::SkipEmptyParts)) {
        const QString trimmed = item.trimmed();
        if (trimmed.endsWith(u'/')) {
            result.insert(trimmed, {});
            continue;
        }
        // The name ends at the first "=" and the time starts after the last "@", so content may
        // hold both signs. In "a.txt=hello@10" they are at 5 and 11: the content is the 5
        // characters from 6, "hello", and the time is `base` + 10000 ms.
        const qsizetype eq = trimmed.indexOf(u'=');
        const qsizetype at = trimmed.lastIndexOf(u'@');
        result.insert(trimmed.left(eq),
            { trimmed.mid(eq + 1, at - eq - 1).toUtf8(), base + trimmed.mid(at + 1).toLongLong() * 1000 });
    }
    return result;
}

void setTime(const QString &file, qint64 ms)
{
    // The first element is the access time, which UTIME_OMIT leaves alone. The second splits
    // milliseconds into seconds and nanoseconds; -5000 gives -5 s and 0 ns, a time before 1970
    // that oddTimesAndLongNamesConverge needs.
    struct timespec times[2] = { { 0, UTIME_OMIT }, { time_t(ms / 1000), long(ms % 1000) * 1000000 } };
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0) == 0);
}

qint64 timeOf(const QString &file)
{
    // The zeroed struct makes a missing file read as time 0. What is finer than a millisecond is
    // cut off, to match the unit of FileSpec and of the state file.
    struct stat info {};
    ::stat(QFile::encodeName(file).constData(), &info);
    return qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

// Adds to what is there: files of the same name are overwritten, others stay. The tests use it
// both to set a tree up and to edit a few files of it later.
void writeTree(const QString &root, const Tree &files)
{
    // Made even for an empty tree, so a side without files is still an existing folder.
    QDir().mkpath(root);
    for (auto it = files.begin(); it != files.end(); ++it) {
        const QString path = root + u'/' + it.key();
        if (it.key().endsWith(u'/')) {
            QDir().mkpath(path);
            continue;
        }
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(it->content);
        file.close();
        // Set after the close, because writing out the buffer would otherwise move the time to
        // now.
        setTime(path, it->mtimeMs);
    }
}

// Files (and empty folders, as "name/") below `root`.
Tree readTree(const QString &root)
{
    Tree result;
    // Hidden entries are included so that the state file and left-over temporary files show up.
    // Callers that don't want the state file remove it from the result.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        if (it.fileInfo().isDir()) {
            // A folder with something in it is already implied by the names below it; only an
            // empty one needs an entry of its own.
            if (QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
                result.insert(rel + u'/', {});
            continue;
        }
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        result.insert(rel, { file.readAll(), timeOf(path) });
    }
    return result;
}

// For tests where the emptied or ready-made folders on a side don't matter.
Tree filesOnly(Tree files)
{
    files.removeIf([](const auto &item) { return item.key().endsWith(u'/'); });
    return files;
}

// Conflict copies are named after the time they were made: "(konflikt *)" stands for any.
QString describe(const Tree &files)
{
    static const QRegularExpression stamp(uR"(\(konflikt \d{4}-\d\d-\d\d \d{6}\))"_s);
    QStringList parts;
    // The map is sorted by name, so the order in which a tree was typed plays no part in a
    // comparison. Dividing by 1000.0 keeps a stray millisecond visible in the text.
    for (auto it = files.begin(); it != files.end(); ++it)
        parts.append(u"%1=%2@%3"_s.arg(QString(it.key()).replace(stamp, u"(konflikt *)"_s),
                                      QString::fromUtf8(it->content))
                         .arg((it->mtimeMs - base) / 1000.0));
    return parts.join(u", "_s);
}

// The state file's text without the pair it was written for (the first member, under "").
QString stateText(const QString &local)
{
    QFile file(local + u"/.sync_state.json"_s);
    if (!file.open(QIODevice::ReadOnly))
        return u"<none>"_s;
    // Takes the leading member with the comma after it: {"":{…},"a.txt":{…}} becomes
    // {"a.txt":{…}}, and a file with the pair alone becomes {}. The match stops at the first "}",
    // so it relies on the pair being a flat object.
    static const QRegularExpression pair(uR"(^\{"":\{[^}]*\},?)"_s);
    return QString::fromUtf8(file.readAll()).replace(pair, u"{"_s);
}

// "{T+10}" stands for base + 10 s in milliseconds.
QString withTimes(QString text)
{
    static const QRegularExpression pattern(uR"(\{T\+(\d+)\})"_s);
    QRegularExpressionMatch match;
    // The text is searched again from the start after each replacement. This ends because the
    // digits put in, 1700000010000 for "{T+10}", hold no further pattern.
    while ((match = pattern.match(text)).hasMatch())
        text.replace(match.capturedStart(), match.capturedLength(),
            QString::number(base + match.captured(1).toLongLong() * 1000));
    return text;
}

QStringList messagesSince(qsizetype first)
{
    static const QRegularExpression stamp(uR"(^\[\d\d:\d\d:\d\d\] )"_s);
    QStringList messages;
    for (qsizetype i = first; i < FolderSyncer::globalLogs.size(); ++i) {
        QString line = FolderSyncer::globalLogs.at(i);
        // An unstamped line is returned alone with a note, so the comparison in the caller fails
        // and shows the line at fault.
        if (!stamp.match(line).hasMatch())
            return { u"line without a time stamp: "_s + line };
        // "[hh:mm:ss] " is 11 characters long.
        messages.append(line.mid(11));
    }
    return messages;
}

// Compares the messages of a run with the expected ones; a line ending in "*" matches by prefix.
bool sameLog(const QStringList &actual, const QStringList &expected)
{
    // The count must agree, so an extra message fails a scenario just as a missing one does.
    if (actual.size() != expected.size())
        return false;
    for (qsizetype i = 0; i < actual.size(); ++i) {
        const QString &want = expected.at(i);
        if (want.endsWith(u'*') ? !actual.at(i).startsWith(want.chopped(1)) : actual.at(i) != want)
            return false;
    }
    return true;
}

// "f0.txt=0@10, f1.txt=1@10, …": `count` files named from `prefix`, in tree notation.
QString numberedFiles(const QString &prefix, int count)
{
    QStringList files;
    // The number is both name and content, so files mixed up with each other would show. With the
    // prefix "f" and a count of 12 the names run from f0.txt to f11.txt.
    for (int i = 0; i < count; ++i)
        files.append(u"%1%2.txt=%2@10"_s.arg(prefix).arg(i));
    return files.join(u", "_s);
}

// A scripted server whose tree holds the folder "Users/bob", listed with these entries every time.
void scriptBobsFolder(ScriptedServer &server, const QByteArray &bobsEntries)
{
    auto listing = [](const QByteArray &items) {
        return ScriptedServer::Response::json(200, R"({"entries":[)" + items + "]}");
    };
    auto folder = [](const QByteArray &name, const QByteArray &rel) {
        return R"({"name":")" + name + R"(","is_dir":true,"size":null,"mtime":1,"rel":")" + rel
            + R"("})";
    };
    // The two levels above are answered as well, so that a run which looks for the folder from the
    // top finds "Users" and "Users/bob" in place. The answers are tied to paths, not to a
    // sequence, so any number of runs gets the same ones.
    server.setResponseFor("/api/browse/", listing(folder("Users", "Users")));
    server.setResponseFor("/api/browse/Users", listing(folder("bob", "Users/bob")));
    server.setResponseFor("/api/browse/Users/bob", listing(bobsEntries));
}

} // namespace

// The test functions share one server but work in separate folders on it, so their files don't
// meet. The log, the progress notifier and the held deletions are static members of FolderSyncer
// and live through the whole process: a test that leaves a question about deletions open must
// clear it, or later runs meet it.
class TestFolderSyncer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void scenarios_data();
    void scenarios();
    void progressFollowsThePathList();
    void emptyRootIsTheWholeServer();
    void largeFilesArriveWhole();
    void serverStoppedMidRunKeepsState();
    void failedDownloadLeavesTargetIntact();
    void failedServerScanEndsEarly();
    void hostileListingWritesNothingOutside_data();
    void hostileListingWritesNothingOutside();
    void answersThatProveNothing_data();
    void answersThatProveNothing();
    void unreadableLocalFoldersArePathErrors();
    void logKeepsTheNewest200Lines();
    void namesRoundTrip();
    void namesThatCannotTravelStay_data();
    void namesThatCannotTravelStay();
    void linksAndOddEntriesAreNotDeletions();
    void lookAgainBeforeReplacingOrDeleting_data();
    void lookAgainBeforeReplacingOrDeleting();
    void folderSwappedForALinkIsNotWrittenThrough();
    void editDuringUploadIsUploadedNext();
    void stateOfAnotherPairDeletesNothing();
    void secondRunOnTheFolderIsSkipped();
    void massDeletionIsHeld_data();
    void massDeletionIsHeld();
    void heldAnswerCoversItsQuestionOnly_data();
    void heldAnswerCoversItsQuestionOnly();
    void mountsAreNeverDeletions();
    void conflictCopiesWithoutRenameNoReplace();
    void oneConflictCopyPerConflict();
    void leftoversGoAndModesStay();
    void oddTimesAndLongNamesConverge();
    void serverKeepsTheCopyAnUploadReplaces();
    void listingWithoutSizesSettles();
    void manyTransfersLogInGroupsAndAQuietRunWritesNothing();

private:
    // `error` tells whether the run as a whole broke off with an exception. Trouble with a single
    // file, or a failed scan of the server, leaves it empty and shows only in `messages`, so tests
    // of such faults must look there.
    struct Run
    {
        QStringList messages;
        QString error; // empty when the run completed
    };
    Run runOnce(std::shared_ptr<CorvaneApi> api, const QString &local, const QString &remote);
    // A fresh server folder below the admin's home, with the given files.
    QString newRoot(const QString &files = {});
    // The server's folder as a path on disk. Through it the tests change files without a request,
    // as another user's edit would appear to the syncer.
    QString remoteDirOf(const QString &root) const { return m_server->filesDir() + u'/' + root; }

    std::unique_ptr<RefServer> m_server;
    std::shared_ptr<CorvaneApi> m_api;
    // Counted up before use by scenarios() and newRoot() alike, so no two cases get the same
    // server folder.
    int m_case = 0;
};

void TestFolderSyncer::initTestCase()
{
    RefServer::Options options;
    // scenarios() reads the request log through logMark() and requestsAfter().
    options.logRequests = true;
    m_server = std::make_unique<RefServer>(options);
    QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
    const QString token = m_server->login(m_server->adminName(), m_server->adminPassword());
    QVERIFY(!token.isEmpty());
    m_api = std::make_shared<CorvaneApi>(m_server->baseUrlText(), u"Bearer "_s + token);
}

TestFolderSyncer::Run TestFolderSyncer::runOnce(
    std::shared_ptr<CorvaneApi> api, const QString &local, const QString &remote)
{
    // Cleared first so that the messages returned are those of this run. The log holds 200 lines,
    // so a run that writes more would lose its first ones here.
    FolderSyncer::globalLogs.clear();
    FolderSyncer syncer(std::move(api), local, remote);
    // Waits until the run has ended, because the run refers to the syncer, which goes out of scope
    // with this function.
    auto awaited = awaitTask(syncer.run());
    return { messagesSince(0), awaited.ok() ? QString() : awaited.errorText() };
}

void TestFolderSyncer::scenarios_data()
{
    QTest::addColumn<QString>("localBefore");
    QTest::addColumn<QString>("remoteBefore");
    QTest::addColumn<QString>("stateBefore"); // "" for no state file
    QTest::addColumn<QStringList>("actions"); // the lines between the count line and the end
    QTest::addColumn<QString>("localAfter");
    QTest::addColumn<QString>("remoteAfter");
    QTest::addColumn<QString>("stateAfter");

    // The state after a sync that left both sides at +10 s with 1 byte. In the rows that start
    // from it, a side counts as changed when its time or length differs from these values.
    const QString prev10 = uR"({"a.txt":{"l_mtime":{T+10},"r_mtime":{T+10},"size":1}})"_s;
    // The times of the local and the server file are given apart, since they need not be equal
    // after a run; see the row where the local file stays.
    auto entry = [](int l, int r, int size) {
        return uR"({"a.txt":{"l_mtime":{T+%1},"r_mtime":{T+%2},"size":%3}})"_s.arg(l).arg(r).arg(
            size);
    };

    // Without a state nobody knows which side changed, so the newer file takes the name and the
    // other's bytes are kept. The copy is made on the local side and has no state entry yet: to
    // the next run it is a new local file.
    QTest::newRow("first run, local newer: the server's bytes kept as a conflict copy")
        << u"a.txt=x@20"_s << u"a.txt=y@10"_s << QString()
        << QStringList { u"Konflikt: a.txt sparad som a (konflikt *"_s, u"Laddar upp: a.txt"_s }
        << u"a.txt=x@20, a (konflikt *).txt=y@10"_s << u"a.txt=x@20"_s << entry(20, 20, 1);
    // The contents are compared before a copy is made. Equal bytes need none, but the upload still
    // happens and brings the server's time to +20 s.
    QTest::newRow("first run, local newer, same bytes: no copy") << u"a.txt=y@20"_s
        << u"a.txt=y@10"_s << QString() << QStringList { u"Laddar upp: a.txt"_s }
        << u"a.txt=y@20"_s << u"a.txt=y@20"_s << entry(20, 20, 1);
    // The download is logged before the conflict: the local file is moved aside only once the
    // server's bytes have arrived, so a failed download leaves it under its name.
    QTest::newRow("first run, server newer: the local bytes kept as a conflict copy")
        << u"a.txt=x@10"_s << u"a.txt=yy@20"_s << QString()
        << QStringList { u"Laddar ner: a.txt (2 B)"_s, u"Konflikt: a.txt sparad som a (konflikt *"_s }
        << u"a.txt=yy@20, a (konflikt *).txt=x@10"_s << u"a.txt=yy@20"_s << entry(20, 20, 2);
    // The bytes turn out equal, so the local file is not rewritten and keeps +10 s while the
    // server has +20 s. The state records both times, and each side is later compared with its
    // own.
    QTest::newRow("first run, server newer, same bytes: no copy, the local file stays")
        << u"a.txt=yy@10"_s << u"a.txt=yy@20"_s << QString()
        << QStringList { u"Laddar ner: a.txt (2 B)"_s } << u"a.txt=yy@10"_s << u"a.txt=yy@20"_s
        << entry(10, 20, 2);
    // Equal time and length prove nothing about the content without a state, so the file is
    // fetched and compared: "x" and "y" differ and both are kept.
    QTest::newRow("first run, equal times and lengths, other bytes: the local bytes kept")
        << u"a.txt=x@10"_s << u"a.txt=y@10"_s << QString()
        << QStringList { u"Laddar ner: a.txt (1 B)"_s, u"Konflikt: a.txt sparad som a (konflikt *"_s }
        << u"a.txt=y@10, a (konflikt *).txt=x@10"_s << u"a.txt=y@10"_s << entry(10, 10, 1);
    // The same download as in the row above, but the bytes agree. One transfer is the price of
    // knowing it; afterwards the state entry makes it unnecessary.
    QTest::newRow("first run, equal times, lengths and bytes") << u"a.txt=x@10"_s
        << u"a.txt=x@10"_s << QString() << QStringList { u"Laddar ner: a.txt (1 B)"_s }
        << u"a.txt=x@10"_s << u"a.txt=x@10"_s << entry(10, 10, 1);
    // The server needs the name a.txt for the folder. Its file differs from the state (+20 s, not
    // +10 s), so it is renamed on the server before the upload. The copy stands on that side alone
    // and has no state entry yet.
    QTest::newRow("a file replaced by a folder here, changed on the server: both kept")
        << u"a.txt/x=n@10"_s << u"a.txt=y@20"_s << prev10
        << QStringList { u"Konflikt: a.txt sparad som a (konflikt *"_s,
               u"Laddar upp: a.txt/x"_s, u"Skapade mapp på servern: {root}/a.txt"_s }
        << u"a.txt/x=n@10"_s << u"a (konflikt *).txt=y@20, a.txt/x=n@10"_s
        << uR"({"a.txt/x":{"l_mtime":{T+10},"r_mtime":{T+10},"size":1}})"_s;
    // The mirror case: the changed local file is moved aside locally so that the folder a.txt can
    // be made for the download.
    QTest::newRow("a file replaced by a folder on the server, changed here: both kept")
        << u"a.txt=x@20"_s << u"a.txt/y=z@10"_s << prev10
        << QStringList { u"Konflikt: a.txt sparad som a (konflikt *"_s,
               u"Laddar ner: a.txt/y (1 B)"_s }
        << u"a (konflikt *).txt=x@20, a.txt/y=z@10"_s << u"a.txt/y=z@10"_s
        << uR"({"a.txt/y":{"l_mtime":{T+10},"r_mtime":{T+10},"size":1}})"_s;
    // y@10 matches the recorded time and length, so the server's file counts as unchanged and is
    // deleted. That has to come before the upload, since the folder takes the same name.
    QTest::newRow("a file replaced by a folder here, unchanged on the server: it goes")
        << u"a.txt/x=n@10"_s << u"a.txt=y@10"_s << prev10
        << QStringList { u"Raderar serverfil (raderad lokalt): a.txt"_s,
               u"Laddar upp: a.txt/x"_s, u"Skapade mapp på servern: {root}/a.txt"_s }
        << u"a.txt/x=n@10"_s << u"a.txt/x=n@10"_s
        << uR"({"a.txt/x":{"l_mtime":{T+10},"r_mtime":{T+10},"size":1}})"_s;
    // The entry's time is a string and cannot be used. Had it counted as a record of an earlier
    // sync, a file missing on the server would look deleted there and go locally too; treated as
    // unknown, it is uploaded.
    QTest::newRow("unreadable state entry: handled as without state, nothing deleted")
        << u"a.txt=x@10"_s << QString() << uR"({"a.txt":{"l_mtime":"soon"}})"_s
        << QStringList { u"Varning: Ogiltigt tillstånd för a.txt (*"_s, u"Laddar upp: a.txt"_s }
        << u"a.txt=x@10"_s << u"a.txt=x@10"_s << entry(10, 10, 1);
    QTest::newRow("first run, equal times, other length: the server wins, local kept")
        << u"a.txt=x@10"_s << u"a.txt=yy@10"_s << QString()
        << QStringList { u"Laddar ner: a.txt (2 B)"_s, u"Konflikt: a.txt sparad som a (konflikt *"_s }
        << u"a.txt=yy@10, a (konflikt *).txt=x@10"_s << u"a.txt=yy@10"_s << entry(10, 10, 2);
    // Both sides differ from +10 s. The later time, +30 s against +20 s, decides who keeps the
    // name, and the losing side's bytes stay as a copy with their own time.
    QTest::newRow("both changed, local newer") << u"a.txt=x@30"_s << u"a.txt=y@20"_s << prev10
        << QStringList { u"Konflikt löst: Lokal fil är nyare. Laddar upp a.txt."_s,
               u"Konflikt: a.txt sparad som a (konflikt *"_s, u"Laddar upp: a.txt"_s }
        << u"a.txt=x@30, a (konflikt *).txt=y@20"_s << u"a.txt=x@30"_s << entry(30, 30, 1);
    QTest::newRow("both changed, server newer") << u"a.txt=x@20"_s << u"a.txt=y@30"_s << prev10
        << QStringList { u"Konflikt löst: Serverfil är nyare. Laddar ner a.txt."_s,
               u"Laddar ner: a.txt (1 B)"_s, u"Konflikt: a.txt sparad som a (konflikt *"_s }
        << u"a.txt=y@30, a (konflikt *).txt=x@20"_s << u"a.txt=y@30"_s << entry(30, 30, 1);
    // A tie goes to the server, and the log uses the same "nyare" line as when the server's file
    // really is newer.
    QTest::newRow("both changed, equal times: server wins") << u"a.txt=x@20"_s
        << u"a.txt=y@20"_s << prev10
        << QStringList { u"Konflikt löst: Serverfil är nyare. Laddar ner a.txt."_s,
               u"Laddar ner: a.txt (1 B)"_s, u"Konflikt: a.txt sparad som a (konflikt *"_s }
        << u"a.txt=y@20, a (konflikt *).txt=x@20"_s << u"a.txt=y@20"_s << entry(20, 20, 1);
    // A change is a difference from the state, not a later time. A file set back from +10 s to +5
    // s, as when an older one is copied in, must still travel, and the older time goes with it.
    QTest::newRow("changed to an older time: uploaded") << u"a.txt=z@5"_s << u"a.txt=y@10"_s
        << prev10 << QStringList { u"Laddar upp: a.txt"_s } << u"a.txt=z@5"_s << u"a.txt=z@5"_s
        << entry(5, 5, 1);
    QTest::newRow("changed on the server to an older time: downloaded") << u"a.txt=x@10"_s
        << u"a.txt=q@5"_s << prev10 << QStringList { u"Laddar ner: a.txt (1 B)"_s }
        << u"a.txt=q@5"_s << u"a.txt=q@5"_s << entry(5, 5, 1);
    // The time alone would say unchanged; the length, 3 instead of the recorded 1, shows the edit.
    QTest::newRow("same time, other length: a change") << u"a.txt=xyz@10"_s << u"a.txt=y@10"_s
        << prev10 << QStringList { u"Laddar upp: a.txt"_s } << u"a.txt=xyz@10"_s
        << u"a.txt=xyz@10"_s << entry(10, 10, 3);
    QTest::newRow("only local changed") << u"a.txt=xx@20"_s << u"a.txt=y@10"_s << prev10
        << QStringList { u"Laddar upp: a.txt"_s } << u"a.txt=xx@20"_s << u"a.txt=xx@20"_s
        << entry(20, 20, 2);
    QTest::newRow("only server changed") << u"a.txt=x@10"_s << u"a.txt=yyy@20"_s << prev10
        << QStringList { u"Laddar ner: a.txt (3 B)"_s } << u"a.txt=yyy@20"_s << u"a.txt=yyy@20"_s
        << entry(20, 20, 3);
    // The key "/a.txt/" is read as "a.txt", the unknown member "note" survives, the members come
    // out sorted, and the number with ".0" stays as written. "x" and "y" differ, yet nothing
    // moves: with both sides as recorded, the contents are not compared.
    QTest::newRow("neither changed: entry kept with its members and values")
        << u"a.txt=x@10"_s << u"a.txt=y@10"_s
        << uR"({"/a.txt/":{"size":1,"r_mtime":{T+10}.0,"l_mtime":{T+10},"note":true}})"_s
        << QStringList {} << u"a.txt=x@10"_s << u"a.txt=y@10"_s
        << uR"({"a.txt":{"l_mtime":{T+10},"note":true,"r_mtime":{T+10}.0,"size":1}})"_s;
    // Folders are made on the server as part of the upload that needs them, hence after its line,
    // and a parent comes before its child. The second file needs no folder and so logs none.
    QTest::newRow("new locally, nested: folders made on the server")
        << u"d/e/b.txt=x@10, top.txt=t@10"_s << QString() << QString()
        << QStringList { u"Laddar upp: d/e/b.txt"_s, u"Skapade mapp på servern: {root}/d"_s,
               u"Skapade mapp på servern: {root}/d/e"_s, u"Laddar upp: top.txt"_s }
        << u"d/e/b.txt=x@10, top.txt=t@10"_s << u"d/e/b.txt=x@10, top.txt=t@10"_s
        << uR"({"d/e/b.txt":{"l_mtime":{T+10},"r_mtime":{T+10},"size":1},)"
           uR"("top.txt":{"l_mtime":{T+10},"r_mtime":{T+10},"size":1}})"_s;
    QTest::newRow("deleted on the server") << u"a.txt=x@10"_s << QString() << prev10
        << QStringList { u"Raderar lokal fil (raderad på servern): a.txt"_s } << QString()
        << QString() << u"{}"_s;
    // A deletion on one side never beats an edit on the other: the local file is at +20 s, not the
    // recorded +10 s, so it goes up again instead of being removed.
    QTest::newRow("deleted on the server, changed locally: uploaded again")
        << u"a.txt=x@20"_s << QString() << prev10
        << QStringList {
               u"Konflikt: a.txt har ändrats lokalt men raderats på servern. Laddar upp igen."_s,
               u"Laddar upp: a.txt"_s }
        << u"a.txt=x@20"_s << u"a.txt=x@20"_s << entry(20, 20, 1);
    QTest::newRow("new on the server, nested") << QString() << u"d/b.txt=zz@10"_s << QString()
        << QStringList { u"Laddar ner: d/b.txt (2 B)"_s } << u"d/b.txt=zz@10"_s
        << u"d/b.txt=zz@10"_s
        << uR"({"d/b.txt":{"l_mtime":{T+10},"r_mtime":{T+10},"size":2}})"_s;
    // The files are typed in another order than they are handled, so the expected order, a/x,
    // b/c/z, b/y, top, has to come from the walk through the folders.
    QTest::newRow("server folders are walked depth first, in listing order") << QString()
        << u"top=4@10, b/y=2@10, b/c/z=3@10, a/x=1@10"_s << QString()
        << QStringList { u"Laddar ner: a/x (1 B)"_s, u"Laddar ner: b/c/z (1 B)"_s,
               u"Laddar ner: b/y (1 B)"_s, u"Laddar ner: top (1 B)"_s }
        << u"top=4@10, b/y=2@10, b/c/z=3@10, a/x=1@10"_s
        << u"top=4@10, b/y=2@10, b/c/z=3@10, a/x=1@10"_s
        << uR"({"a/x":{"l_mtime":{T+10},"r_mtime":{T+10},"size":1},)"
           uR"("b/c/z":{"l_mtime":{T+10},"r_mtime":{T+10},"size":1},)"
           uR"("b/y":{"l_mtime":{T+10},"r_mtime":{T+10},"size":1},)"
           uR"("top":{"l_mtime":{T+10},"r_mtime":{T+10},"size":1}})"_s;
    QTest::newRow("deleted locally") << QString() << u"a.txt=y@10"_s << prev10
        << QStringList { u"Raderar serverfil (raderad lokalt): a.txt"_s } << QString() << QString()
        << u"{}"_s;
    QTest::newRow("deleted locally, changed on the server: downloaded again")
        << QString() << u"a.txt=y@20"_s << prev10
        << QStringList {
               u"Konflikt: a.txt har ändrats på servern men raderats lokalt. Laddar ner igen."_s,
               u"Laddar ner: a.txt (1 B)"_s }
        << u"a.txt=y@20"_s << u"a.txt=y@20"_s << entry(20, 20, 1);
    // Names ending in ".part" or ".tmp" stay where they are on both sides, and so does a state
    // file at the top: the server's "evil" one must not replace the local one. Deeper down,
    // .sync_state.json is a file like any other and is uploaded.
    QTest::newRow("partial, temporary and state files")
        << u"x.part=p@10, y.tmp=t@10, d/.sync_state.json=s@10"_s
        << u"z.part=p@10, w.tmp=t@10, .sync_state.json=evil@10"_s << QString()
        << QStringList { u"Laddar upp: d/.sync_state.json"_s, u"Skapade mapp på servern: {root}/d"_s }
        << u"x.part=p@10, y.tmp=t@10, d/.sync_state.json=s@10"_s
        << u"z.part=p@10, w.tmp=t@10, .sync_state.json=evil@10, d/.sync_state.json=s@10"_s
        << uR"({"d/.sync_state.json":{"l_mtime":{T+10},"r_mtime":{T+10},"size":1}})"_s;
    // The download must not use a.txt.part as its temporary name, or the user's file would be
    // overwritten and lost.
    QTest::newRow("a user's own .part file beside a download")
        << u"a.txt.part=mine@10"_s << u"a.txt=new@20"_s << QString()
        << QStringList { u"Laddar ner: a.txt (3 B)"_s }
        << u"a.txt.part=mine@10, a.txt=new@20"_s << u"a.txt=new@20"_s << entry(20, 20, 3);
    // e2/sub is removed, but e2 was not empty when it was looked at, so it is still there after
    // this run.
    QTest::newRow("empty folders go in one pass") << u"e1/, e2/sub/, f/keep.txt=k@10"_s
        << u"f/keep.txt=k@10"_s << QString()
        << QStringList { u"Laddar ner: f/keep.txt (1 B)"_s,
               u"Raderade tom lokal mapp: {local}/e1"_s,
               u"Raderade tom lokal mapp: {local}/e2/sub"_s }
        << u"e2/, f/keep.txt=k@10"_s << u"f/keep.txt=k@10"_s
        << uR"({"f/keep.txt":{"l_mtime":{T+10},"r_mtime":{T+10},"size":1}})"_s;
    QTest::newRow("nothing on either side") << QString() << QString() << QString() << QStringList {}
                                            << QString() << QString() << u"{}"_s;
    // With an unreadable state b.txt could be new on the server or deleted locally. It is taken
    // for new and downloaded, and the state is written afresh from what both sides hold.
    QTest::newRow("corrupt state: a full sync that deletes nothing") << u"a.txt=x@10"_s
        << u"b.txt=y@10"_s << u"{not json"_s
        << QStringList { u"Laddar upp: a.txt"_s, u"Laddar ner: b.txt (1 B)"_s }
        << u"a.txt=x@10, b.txt=y@10"_s << u"a.txt=x@10, b.txt=y@10"_s
        << uR"({"a.txt":{"l_mtime":{T+10},"r_mtime":{T+10},"size":1},)"
           uR"("b.txt":{"l_mtime":{T+10},"r_mtime":{T+10},"size":1}})"_s;
    // Valid JSON of the wrong shape gets the same warning and the same full sync as text that
    // cannot be parsed.
    QTest::newRow("state that is no object") << u"a.txt=x@10"_s << QString() << u"[1,2]"_s
        << QStringList { u"Laddar upp: a.txt"_s } << u"a.txt=x@10"_s << u"a.txt=x@10"_s
        << entry(10, 10, 1);
}

void TestFolderSyncer::scenarios()
{
    QFETCH(QString, localBefore);
    QFETCH(QString, remoteBefore);
    QFETCH(QString, stateBefore);
    QFETCH(QStringList, actions);
    QFETCH(QString, localAfter);
    QFETCH(QString, remoteAfter);
    QFETCH(QString, stateAfter);

    const QString root = u"Users/admin/case%1"_s.arg(++m_case);
    const QString remoteDir = m_server->filesDir() + u'/' + root;
    writeTree(remoteDir, tree(remoteBefore));
    QTemporaryDir temp;
    const QString local = temp.path() + u"/local"_s;
    writeTree(local, tree(localBefore));
    // An empty column leaves the file out altogether, which is the first run of a folder, not a
    // run with an empty state.
    if (!stateBefore.isEmpty()) {
        QFile file(local + u"/.sync_state.json"_s);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(withTimes(stateBefore).toUtf8());
    }
    const int requestsBefore = m_server->logMark();

    // Typed with blanks and outer "/": no request may carry an empty path segment.
    const Run run = runOnce(m_api, local, u" /"_s + root + u"/ "_s);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));

    const Tree localTree = readTree(local);
    Tree localFiles = localTree;
    // The state file is checked below as text; its time and the pair in it differ from run to run.
    localFiles.remove(u".sync_state.json"_s);
    QCOMPARE(describe(localFiles), describe(tree(localAfter)));
    // Folders count here too, so one made on the server without need fails the row.
    QCOMPARE(describe(readTree(remoteDir)), describe(tree(remoteAfter)));
    // Compared as text, so the order of the members and the way numbers are written are checked
    // along with the values.
    QCOMPARE(stateText(local), withTimes(stateAfter));

    // The full log in order: start, a warning if the state was unreadable, both scans, the count,
    // the row's own lines and the end. Nothing else may appear.
    QStringList expected { u"Synk startad: *"_s };
    // The rows with an unusable state are recognised by how it begins, "{not" or "[", so they need
    // no column for the warning.
    if (stateBefore.startsWith(u"{not"_s) || stateBefore.startsWith(u'['))
        expected.append(u"Varning: Kunde inte läsa .sync_state.json (*"_s);
    expected << u"Skannar lokala filer..."_s << u"Skannar filer på servern..."_s
             << u"Hittade *"_s;
    // The folders differ in each row and run, so the table names them with placeholders.
    for (const QString &line : actions)
        expected.append(QString(line).replace(u"{root}"_s, root).replace(u"{local}"_s, local));
    expected.append(u"Synkronisering färdig! Tog *"_s);
    QVERIFY2(sameLog(run.messages, expected),
        qPrintable(u"\nactual:   "_s + run.messages.join(u"\n          "_s)
            + u"\nexpected: "_s + expected.join(u"\n          "_s)));

    const QStringList requests = m_server->requestsAfter(requestsBefore);
    // The second field of a logged request is its target. It is cut at "?" because "//" in a query
    // would be harmless.
    for (const QString &request : requests)
        QVERIFY2(!request.section(u' ', 1, 1).section(u'?', 0, 0).contains(u"//"_s),
            qPrintable(request));
}

void TestFolderSyncer::progressFollowsThePathList()
{
    const QString root = u"Users/admin/progress"_s;
    writeTree(m_server->filesDir() + u'/' + root, tree(u"r1=a@10, r2=b@10"_s));
    QTemporaryDir temp;
    writeTree(temp.path(), tree(u"l1=a@10, r1=a@10"_s));
    // The notifier keeps its value from earlier runs; it starts from 0 here, before the spy is
    // attached, so that the reset itself is not recorded.
    FolderSyncer::syncProgressNotifier->setValue(0);
    QSignalSpy spy(FolderSyncer::syncProgressNotifier, &ProgressNotifier::changed);
    QVERIFY(runOnce(m_api, temp.path(), root).error.isEmpty());
    QList<double> values;
    for (const auto &call : spy)
        values.append(call.at(0).toDouble());
    // The paths l1, r1 and r2 make three steps; r1 exists on both sides but counts once. The value
    // rises after every path and ends at exactly 1.
    QCOMPARE(values, (QList<double> { 1.0 / 3, 2.0 / 3, 1.0 }));
    // The count line names both indexes; the path list is local first, then server-only.
    QVERIFY(FolderSyncer::globalLogs.join(u'\n').contains(
        u"Hittade 2 lokala filer och 2 serverfiler."_s));
}

void TestFolderSyncer::emptyRootIsTheWholeServer()
{
    // A server of its own, since the sync covers everything on it and the shared one holds the
    // folders of the other tests.
    RefServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    const QString token = server.login(server.adminName(), server.adminPassword());
    auto api = std::make_shared<CorvaneApi>(server.baseUrlText(), u"Bearer "_s + token);
    writeTree(server.filesDir(), tree(u"top.txt=t@10, Users/admin/a.txt=a@10"_s));
    QTemporaryDir temp;
    writeTree(temp.path(), tree(u"mine.txt=m@20"_s));

    const Run run = runOnce(api, temp.path(), QString());
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    // The top of the server always exists, so uploading mine.txt must not try to make a folder for
    // it.
    QVERIFY(!run.messages.join(u'\n').contains(u"Skapade mapp"_s));
    const QString both = u"mine.txt=m@20, top.txt=t@10, Users/admin/a.txt=a@10"_s;
    QCOMPARE(describe(filesOnly(readTree(server.filesDir()))), describe(tree(both)));
    Tree local = filesOnly(readTree(temp.path()));
    local.remove(u".sync_state.json"_s);
    QCOMPARE(describe(local), describe(tree(both)));
}

void TestFolderSyncer::largeFilesArriveWhole()
{
    // Downloads stream to disk in pieces; the pieces must make up the file.
    QByteArray content;
    content.reserve(6 * 1024 * 1024);
    // A count with blanks between the numbers never repeats itself, so a piece that is lost,
    // doubled or out of place changes the content.
    for (int i = 0; content.size() < 6 * 1024 * 1024; ++i)
        content += QByteArray::number(i) + ' ';
    const QString root = u"Users/admin/large"_s;
    QDir().mkpath(m_server->filesDir() + u'/' + root);
    QFile remote(m_server->filesDir() + u'/' + root + u"/big.bin"_s);
    QVERIFY(remote.open(QIODevice::WriteOnly));
    remote.write(content);
    remote.close();
    QTemporaryDir temp;
    const Run run = runOnce(m_api, temp.path(), root);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QFile local(temp.filePath(u"big.bin"_s));
    QVERIFY(local.open(QIODevice::ReadOnly));
    // QVERIFY instead of QCOMPARE, as only the yes or no is wanted for 6 MiB of data.
    QVERIFY(local.readAll() == content);
    // The server's file has whatever time it was written at, so this also covers a time that is
    // not a whole second.
    QCOMPARE(timeOf(local.fileName()), timeOf(remote.fileName()));
}

void TestFolderSyncer::serverStoppedMidRunKeepsState()
{
    // A separate server, because the test stops it and the shared one is needed further on.
    RefServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    const QString token = server.login(server.adminName(), server.adminPassword());
    auto api = std::make_shared<CorvaneApi>(server.baseUrlText(), u"Bearer "_s + token);
    const QString root = u"Users/admin"_s;
    writeTree(server.filesDir() + u'/' + root, tree(u"a.txt=a@10, gone.txt=g@10"_s));
    QTemporaryDir temp;
    writeTree(temp.path(), tree(u"a.txt=a@10, b.txt=b@20, c.txt=c@20"_s));
    // a.txt in step, gone.txt deleted locally.
    const QString state = withTimes(uR"({"a.txt":{"l_mtime":{T+10},"r_mtime":{T+10},"size":1},)"
                                    uR"("gone.txt":{"l_mtime":{T+10},"r_mtime":{T+10},"size":1}})"_s);
    QFile stateFile(temp.path() + u"/.sync_state.json"_s);
    QVERIFY(stateFile.open(QIODevice::WriteOnly));
    stateFile.write(state.toUtf8());
    stateFile.close();

    // The line is logged before the request leaves, and the slot runs within that call, so the
    // server is already gone when b.txt is to be sent. Waiting for the request instead would let
    // the upload through.
    const auto connection = connect(FolderSyncer::logStreamController, &SyncLogStream::line,
        this, [&server](const QString &line) {
            if (line.endsWith(u"Laddar upp: b.txt"_s))
                server.stop();
        });
    const Run run = runOnce(api, temp.path(), root);
    disconnect(connection);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));

    const QString log = run.messages.join(u'\n');
    // Each path fails by itself and the run goes on to the next, so all three are reported and the
    // run still ends normally.
    QVERIFY(log.contains(u"Fel vid hantering av b.txt: "_s));
    QVERIFY(log.contains(u"Fel vid hantering av c.txt: "_s));
    QVERIFY(log.contains(u"Fel vid hantering av gone.txt: "_s));
    // Nothing was deleted on either side.
    Tree local = readTree(temp.path());
    local.remove(u".sync_state.json"_s);
    QCOMPARE(describe(local), describe(tree(u"a.txt=a@10, b.txt=b@20, c.txt=c@20"_s)));
    // A deletion that got no answer must not count as done.
    QVERIFY(QFileInfo::exists(server.filesDir() + u"/Users/admin/gone.txt"_s));
    // b.txt and c.txt have no entries because they were never stored. The entry of gone.txt has to
    // stay: without it the next run would take the server's file for new and download it instead
    // of deleting it.
    QCOMPARE(stateText(temp.path()),
        withTimes(uR"({"a.txt":{"l_mtime":{T+10},"r_mtime":{T+10},"size":1},)"
                  uR"("gone.txt":{"l_mtime":{T+10},"r_mtime":{T+10},"size":1}})"_s));
}

void TestFolderSyncer::failedDownloadLeavesTargetIntact()
{
    ScriptedServer server;
    auto api = std::make_shared<CorvaneApi>(server.baseUrl(), u"Bearer t"_s);
    // The answers are used up in order: first the listing, in which a.txt has moved from +10 s to
    // +20 s, then the failure for the download it leads to.
    server.enqueue(ScriptedServer::Response::json(200,
        R"({"entries":[{"name":"a.txt","is_dir":false,"size":3,"mtime":1700000020,"rel":"S/a.txt"}]})"));
    server.enqueue(ScriptedServer::Response::json(500, R"({"error":"Disken är trasig"})"));
    QTemporaryDir temp;
    writeTree(temp.path(), tree(u"a.txt=old@10"_s));
    const QString state = withTimes(uR"({"a.txt":{"l_mtime":{T+10},"r_mtime":{T+10},"size":3}})"_s);
    QFile stateFile(temp.path() + u"/.sync_state.json"_s);
    QVERIFY(stateFile.open(QIODevice::WriteOnly));
    stateFile.write(state.toUtf8());
    stateFile.close();

    const Run run = runOnce(api, temp.path(), u"S"_s);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    // The line carries the status and the server's own "error" text, so the user sees why the file
    // failed.
    QVERIFY(run.messages.contains(
        u"Fel vid hantering av a.txt: ApiException(500): Disken är trasig"_s));
    Tree local = readTree(temp.path());
    local.remove(u".sync_state.json"_s);
    QCOMPARE(describe(local), describe(tree(u"a.txt=old@10"_s)));
    // Neither the old file nor the folder shows a trace of the attempt.
    QVERIFY(!QFileInfo::exists(temp.path() + u"/a.txt.part"_s));
    // The entry still says +10 s, so the next run sees the server's change again and repeats the
    // download.
    QCOMPARE(stateText(temp.path()), state);
}

void TestFolderSyncer::failedServerScanEndsEarly()
{
    // Nothing listens on this port, so the first request fails without an HTTP answer. The
    // scripted server below covers the other case, an answer that reports an error.
    auto api = std::make_shared<CorvaneApi>(
        u"http://127.0.0.1:%1"_s.arg(ScriptedServer::closedPort()), u"Bearer t"_s);
    QTemporaryDir temp;
    writeTree(temp.path(), tree(u"a.txt=x@10, e/"_s));
    QFile stateFile(temp.path() + u"/.sync_state.json"_s);
    QVERIFY(stateFile.open(QIODevice::WriteOnly));
    stateFile.write(withTimes(uR"({"a.txt":{"l_mtime":{T+10},"r_mtime":{T+10},"size":1}})"_s).toUtf8());
    stateFile.close();
    const QString before = stateText(temp.path());

    // A listing that fails below the top fails the scan just the same.
    ScriptedServer scripted;
    scripted.enqueue(ScriptedServer::Response::json(200,
        R"({"entries":[{"name":"d1","is_dir":true,"size":null,"mtime":1,"rel":"S/d1"},)"
        R"({"name":"d2","is_dir":true,"size":null,"mtime":1,"rel":"S/d2"}]})"));
    // Two failures are queued, one for each of the folders d1 and d2 in the first listing.
    scripted.enqueue(ScriptedServer::Response::json(500, R"({"error":"Trasig"})"));
    scripted.enqueue(ScriptedServer::Response::json(500, R"({"error":"Trasig"})"));
    for (const auto &server : { api, std::make_shared<CorvaneApi>(scripted.baseUrl(), u"Bearer t"_s) }) {
        const Run run = runOnce(server, temp.path(), u"S"_s);
        QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
        // Start, local scan, server scan, failure: no count line and no action follows. An
        // incomplete server index must not be compared with the local one, since the files missing
        // from it would look deleted.
        QCOMPARE(run.messages.size(), 4);
        QVERIFY(run.messages.last().startsWith(u"Fel vid skanning av servermapp: "_s));
        QCOMPARE(stateText(temp.path()), before);
        QVERIFY(QFileInfo(temp.path() + u"/e"_s).isDir()); // no empty folder removed
        QVERIFY(QFileInfo::exists(temp.path() + u"/a.txt"_s));
    }
}

void TestFolderSyncer::hostileListingWritesNothingOutside_data()
{
    QTest::addColumn<QString>("root");
    QTest::newRow("user folder") << u"Users/bob"_s;
    // With an empty root there is no prefix that a path could be checked against, so the paths
    // themselves have to be refused.
    QTest::newRow("whole server") << QString();
}

void TestFolderSyncer::hostileListingWritesNothingOutside()
{
    QFETCH(QString, root);
    ScriptedServer server;
    auto api = std::make_shared<CorvaneApi>(server.baseUrl(), u"Bearer t"_s);
    const QByteArray prefix = root.isEmpty() ? QByteArray() : root.toUtf8() + '/';
    auto file = [](const QByteArray &rel) {
        return R"({"name":"x","is_dir":false,"size":1,"mtime":1700000010,"rel":")" + rel + R"("})";
    };
    // Of the six entries only ok.txt is a proper child of the folder. The others climb out with
    // "..", start at the root of the file system, or hold an empty or "." segment.
    server.enqueue(ScriptedServer::Response::json(200,
        R"({"entries":[)" + file("../../x") + ',' + file("/etc/x") + ','
            + file(prefix + "../../y") + ',' + file(prefix + "a//b") + ','
            + file(prefix + "./c") + ',' + file(prefix + "ok.txt") + "]}"));
    // Queued in case the syncer should ask for ok.txt after all; the checks below require that it
    // does not.
    server.enqueue(ScriptedServer::Response::text(200, "k"));

    QTemporaryDir temp;
    // Two levels below the temporary folder, so that "../../x" would land in it as "x", where the
    // checks can see it.
    const QString local = temp.path() + u"/in/local"_s;
    const Run run = runOnce(api, local, root);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    // Entries that are not the folder's own children refuse the whole listing: the run ends
    // before it touches anything.
    QCOMPARE(run.messages.filter(u"Fel vid skanning av servermapp: Servern svarade med en annan "
                                 u"mapps innehåll"_s)
                 .size(),
        1);
    QVERIFY(run.messages.filter(u"Laddar ner"_s).isEmpty());
    const Tree everything = readTree(temp.path());
    for (auto it = everything.begin(); it != everything.end(); ++it)
        QVERIFY2(it.key().startsWith(u"in/local/"_s), qPrintable(it.key()));
    QVERIFY(!QFileInfo::exists(temp.path() + u"/x"_s));
    QVERIFY(!QFileInfo::exists(temp.path() + u"/y"_s));
}

void TestFolderSyncer::answersThatProveNothing_data()
{
    QTest::addColumn<QString>("localBefore");
    QTest::addColumn<QByteArray>("listing"); // the entries of every listing of the folder
    QTest::addColumn<QByteArray>("uploadPath");
    QTest::addColumn<int>("uploadStatus"); // 0: the default, an empty 200
    QTest::addColumn<QByteArray>("fileBody");
    QTest::addColumn<QString>("line"); // the failure said
    QTest::addColumn<QString>("localAfter");

    // The listing promises 5 bytes; the rows below answer the download with 3 and with none.
    const QByteArray fileB = R"({"name":"b.txt","is_dir":false,"size":5,"mtime":1700000010,)"
                             R"("rel":"Users/bob/b.txt"})";
    // A 200 alone is not believed: the folder is listed again after the upload, and here the file
    // is still not in it.
    QTest::newRow("upload answered with an empty 200, nothing stored")
        << u"a.txt=x@10"_s << QByteArray() << QByteArray("/upload/Users/bob") << 0
        << QByteArray()
        << u"Fel vid hantering av a.txt: servern visar inte filen efter uppladdningen*"_s
        << u"a.txt=x@10"_s;
    QTest::newRow("upload answered with a redirect to a login page")
        << u"a.txt=x@10"_s << QByteArray() << QByteArray("/upload/Users/bob") << 302
        << QByteArray() << u"Fel vid hantering av a.txt: *"_s << u"a.txt=x@10"_s;
    // The length is compared with the listed one before the file is put in place, so a cut-off
    // answer doesn't become a short local file that looks complete.
    QTest::newRow("download shorter than listed") << QString() << fileB << QByteArray() << 0
        << QByteArray("abc")
        << u"Fel vid hantering av b.txt: hämtningen gav 3 byte, men servern listar 5"_s
        << QString();
    QTest::newRow("download answered with an empty 200") << QString() << fileB << QByteArray()
        << 0 << QByteArray()
        << u"Fel vid hantering av b.txt: hämtningen gav 0 byte, men servern listar 5"_s
        << QString();
    QTest::newRow("another folder's listing")
        << u"a.txt=x@10"_s
        << QByteArray(R"({"name":"x","is_dir":false,"size":1,"mtime":1,"rel":"Users/alice/x"})")
        << QByteArray() << 0 << QByteArray()
        << u"Fel vid skanning av servermapp: Servern svarade med en annan mapps innehåll*"_s
        << u"a.txt=x@10"_s;
    // The folder "bob" lists itself as its own child. A walk that followed it would ask for the
    // same folder without end.
    QTest::newRow("an ancestor's listing, which would lead round in a circle")
        << QString()
        << QByteArray(R"({"name":"bob","is_dir":true,"size":null,"mtime":1,"rel":"Users/bob"})")
        << QByteArray() << 0 << QByteArray()
        << u"Fel vid skanning av servermapp: Servern svarade med en annan mapps innehåll*"_s
        << QString();
}

void TestFolderSyncer::answersThatProveNothing()
{
    // A server (or a proxy in front of it) whose answers say success without the deed: nothing
    // counts as done, nothing is recorded, and the next run tries again.
    QFETCH(QString, localBefore);
    QFETCH(QByteArray, listing);
    QFETCH(QByteArray, uploadPath);
    QFETCH(int, uploadStatus);
    QFETCH(QByteArray, fileBody);
    QFETCH(QString, line);
    QFETCH(QString, localAfter);
    ScriptedServer server;
    scriptBobsFolder(server, listing);
    // Only the redirect is scripted. With status 0 the scripted server's default answers the
    // upload.
    if (!uploadPath.isEmpty() && uploadStatus != 0)
        server.setResponseFor(uploadPath, ScriptedServer::Response::redirect(uploadStatus, "/login"));
    server.setResponseFor("/api/file/Users/bob/b.txt",
        ScriptedServer::Response::text(200, fileBody, "application/octet-stream"));
    auto api = std::make_shared<CorvaneApi>(server.baseUrl(), u"Bearer t"_s);
    QTemporaryDir temp;
    writeTree(temp.path(), tree(localBefore));

    // The second run must fail with the same single line. If the first had recorded the file as
    // done, the second would be silent and the loss would go unnoticed.
    for (int run = 0; run < 2; ++run) {
        const Run result = runOnce(api, temp.path(), u"Users/bob"_s);
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QVERIFY2(sameLog(result.messages.filter(u"Fel vid"_s), { line }),
            qPrintable(result.messages.join(u"\n"_s)));
        Tree local = readTree(temp.path());
        local.remove(u".sync_state.json"_s);
        QCOMPARE(describe(local), describe(tree(localAfter)));
        const QString state = stateText(temp.path());
        // A run that fails in the scan writes no state file, while one that fails on a file writes
        // a state without entries. Both mean that nothing counts as synced.
        QVERIFY2(state == u"<none>"_s || state == u"{}"_s, qPrintable(state));
    }
}

void TestFolderSyncer::unreadableLocalFoldersArePathErrors()
{
    // Root reads every folder: from root this runs again as an ordinary user.
    const std::optional<QStringList> asUser = testsupport::asOrdinaryUser();
    if (!asUser)
        QSKIP("this machine offers no way to run as an ordinary user (setpriv)");
    // An empty list means that this process is already an ordinary user. Otherwise it holds the
    // command to start the function again with, and the outer process only passes on the result.
    if (!asUser->isEmpty()) {
        const QString failure
            = testsupport::rerunFunction(*asUser, u"unreadableLocalFoldersArePathErrors"_s);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        return;
    }
    const QString root = newRoot();
    QTemporaryDir temp;
    writeTree(temp.path(), tree(u"a.txt=x@10, locked/b.txt=y@10, listable/c.txt=z@10"_s));
    // Records the three files in the state. Without that a file that cannot be read would be
    // unknown rather than seemingly deleted.
    QVERIFY(runOnce(m_api, temp.path(), root).error.isEmpty());
    QCOMPARE(filesOnly(readTree(remoteDirOf(root))).size(), 3);
    QVERIFY(QFile::setPermissions(temp.path() + u"/locked"_s, {}));
    // Reading without the execute right lets the names be listed but not the files be opened: a
    // folder that looks readable at first. "locked" has no rights at all, so not even its names
    // are seen.
    QVERIFY(QFile::setPermissions(temp.path() + u"/listable"_s, QFile::ReadOwner));
    const Run run = runOnce(m_api, temp.path(), root);
    // The rights come back before the first check. A failed check returns at once, and the
    // temporary folder could then not be removed.
    for (const QString &folder : { u"/locked"_s, u"/listable"_s })
        QFile::setPermissions(temp.path() + folder,
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The run goes on, says which folders it could not read, and takes nothing in them for
    // deleted.
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QCOMPARE(run.messages.filter(u"Fel vid hantering av locked: mappen kan inte läsas"_s).size(), 1);
    QCOMPARE(
        run.messages.filter(u"Fel vid hantering av listable: mappen kan listas men inte öppnas"_s)
            .size(),
        1);
    QVERIFY(run.messages.filter(u"Raderar"_s).isEmpty());
    QCOMPARE(filesOnly(readTree(remoteDirOf(root))).size(), 3);
}

void TestFolderSyncer::logKeepsTheNewest200Lines()
{
    FolderSyncer::globalLogs.clear();
    QSignalSpy spy(FolderSyncer::logStreamController, &SyncLogStream::line);
    for (int i = 1; i <= 201; ++i)
        FolderSyncer::log(u"rad %1"_s.arg(i));
    // Lines beyond 200 push out the oldest, so "rad 1" is gone and "rad 2" comes first.
    QCOMPARE(FolderSyncer::globalLogs.size(), 200);
    QVERIFY(FolderSyncer::globalLogs.first().endsWith(u"] rad 2"_s));
    QVERIFY(FolderSyncer::globalLogs.last().endsWith(u"] rad 201"_s));
    // The limit applies to the kept list only: the signal is sent for every line, with the time
    // stamp in it.
    QCOMPARE(spy.size(), 201);
    QCOMPARE(spy.last().at(0).toString(), FolderSyncer::globalLogs.last());
}

QString TestFolderSyncer::newRoot(const QString &files)
{
    // The folder exists on the server even when no files are given, so the first run has something
    // to list.
    const QString root = u"Users/admin/case%1"_s.arg(++m_case);
    QDir().mkpath(remoteDirOf(root));
    writeTree(remoteDirOf(root), tree(files));
    return root;
}

namespace {

// Takes the name as it is, unlike writeTree, so blanks at the ends, "=" and commas are possible. A
// time of 0 means that the file keeps the time of writing.
void writeFile(const QString &path, const QByteArray &content, qint64 mtimeMs = 0)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    if (mtimeMs != 0)
        setTime(path, mtimeMs);
}

// "<missing>" tells an absent file from an empty one when contents are compared.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

void TestFolderSyncer::namesRoundTrip()
{
    // Every name that both sides accept comes back exactly, in both directions.
    const QStringList names { u"citat \"så\".txt"_s, u"#hash.md"_s, u"50% rabatt.txt"_s,
        u"vad?.txt"_s, u" blank först.txt"_s, u"blank sist.txt "_s, u"Åäö é ü 日本.txt"_s,
        u".dold"_s, u"mapp med blank/inne.txt"_s, QString(251, u'x') + u".txt"_s,
        QString(120, u'å') + u".md"_s };
    const QString root = newRoot();
    QTemporaryDir up;
    // Each file holds its own name, so two files stored under each other's names would be noticed.
    for (const QString &name : names)
        writeFile(up.filePath(name), name.toUtf8(), base + 10000);
    Run run = runOnce(m_api, up.path(), root);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QVERIFY2(run.messages.filter(u"Fel vid"_s).isEmpty(), qPrintable(run.messages.join(u'\n')));
    for (const QString &name : names)
        QVERIFY2(contentOf(remoteDirOf(root) + u'/' + name) == name.toUtf8(), qPrintable(name));

    // A second run finds both sides in step; a new folder receives every name as it is.
    run = runOnce(m_api, up.path(), root);
    // A name that came back altered in the listing would look like one file deleted and another
    // one added, so a quiet second run shows that the listed names match the local ones.
    QVERIFY2(run.messages.filter(u"Laddar"_s).isEmpty() && run.messages.filter(u"Raderar"_s).isEmpty(),
        qPrintable(run.messages.join(u'\n')));
    QTemporaryDir down;
    run = runOnce(m_api, down.path(), root);
    QVERIFY2(run.messages.filter(u"Fel vid"_s).isEmpty(), qPrintable(run.messages.join(u'\n')));
    for (const QString &name : names)
        QVERIFY2(contentOf(down.filePath(name)) == name.toUtf8(), qPrintable(name));
    QCOMPARE(filesOnly(readTree(down.path())).size(), names.size() + 1); // and the state file
}

void TestFolderSyncer::namesThatCannotTravelStay_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("reason");
    // The bytes are Latin-1 letters and no valid UTF-8, so there is no text that could stand for
    // this name in a request.
    QTest::newRow("not UTF-8") << QByteArray("latin1-\xe5\xe4.txt") << u"UTF-8"_s;
    QTest::newRow("backslash") << QByteArray("a\\b.txt") << u"snedstreck"_s;
    QTest::newRow("newline") << QByteArray("rad\nbrytning.txt") << u"radbrytning"_s;
    QTest::newRow("literal escape") << QByteArray("a%22b.txt") << u"%22"_s;
    // Here the folder has the bad name and the file in it a good one; the file cannot travel
    // either, as its path contains the folder.
    QTest::newRow("folder not UTF-8") << QByteArray("mapp-\xff/inne.txt") << u"UTF-8"_s;
}

void TestFolderSyncer::namesThatCannotTravelStay()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, reason);
    const QString root = newRoot(u"server.txt=s@10"_s);
    QTemporaryDir temp;
    // The path is built from raw bytes and the file made with system calls, because a QString
    // could not carry the invalid bytes unchanged.
    const QByteArray odd = QFile::encodeName(temp.path()) + '/' + name;
    ::mkdir(QFile::encodeName(temp.path()).constData(), 0700);
    if (name.contains('/'))
        QVERIFY(::mkdir(odd.left(odd.lastIndexOf('/')).constData(), 0700) == 0);
    const int fd = ::open(odd.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "mine", 4), 4);
    ::close(fd);
    writeFile(temp.filePath(u"ok.txt"_s), "ok", base + 10000);

    // Two rounds, since the refusal must come again in every run and must not keep the other files
    // from being synced.
    for (int round = 0; round < 2; ++round) {
        const Run run = runOnce(m_api, temp.path(), root);
        QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
        const QStringList errors = run.messages.filter(u"Fel vid hantering av "_s);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains(reason), qPrintable(errors.first()));
        QVERIFY(run.messages.last().startsWith(u"Synkronisering färdig!"_s));
    }
    struct stat info {};
    // The user's file is still there with its 4 bytes, neither renamed nor removed.
    QVERIFY(::lstat(odd.constData(), &info) == 0 && info.st_size == 4);
    QCOMPARE(contentOf(remoteDirOf(root) + u"/ok.txt"_s), QByteArray("ok"));
    QCOMPARE(contentOf(temp.filePath(u"server.txt"_s)), QByteArray("s"));
    // server.txt and ok.txt: the odd file did not arrive under some altered name.
    QCOMPARE(filesOnly(readTree(remoteDirOf(root))).size(), 2);
}

void TestFolderSyncer::linksAndOddEntriesAreNotDeletions()
{
    const QString root = newRoot();
    QTemporaryDir temp;
    writeTree(temp.path(), tree(u"a.txt=a@10, d/x.txt=x@10, b.txt=b@10"_s));
    QVERIFY(runOnce(m_api, temp.path(), root).error.isEmpty());
    QVERIFY(QFileInfo::exists(remoteDirOf(root) + u"/d/x.txt"_s));

    // A synced file and a synced folder become links; a pipe appears.
    QTemporaryDir elsewhere;
    writeTree(elsewhere.path(), tree(u"target.txt=t@30, sub/y.txt=y@30"_s));
    // To a scan that leaves links out, a.txt and d/x.txt have vanished although the state knows
    // them, which is just what a deletion looks like.
    QVERIFY(QFile::remove(temp.filePath(u"a.txt"_s)));
    // The target is at +30 s, newer than the synced file, so following the link would show up as
    // an upload.
    QVERIFY(QFile::link(elsewhere.filePath(u"target.txt"_s), temp.filePath(u"a.txt"_s)));
    QVERIFY(QDir(temp.filePath(u"d"_s)).removeRecursively());
    QVERIFY(QFile::link(elsewhere.filePath(u"sub"_s), temp.filePath(u"d"_s)));
    // Opening a pipe to read blocks until somebody writes to it, so a scan that treated it as a
    // file would hang the run.
    QVERIFY(::mkfifo(QFile::encodeName(temp.filePath(u"pipe"_s)).constData(), 0600) == 0);

    for (int round = 0; round < 2; ++round) {
        const Run run = runOnce(m_api, temp.path(), root);
        QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
        QVERIFY2(run.messages.filter(u"Raderar"_s).isEmpty(), qPrintable(run.messages.join(u'\n')));
        QVERIFY(run.messages.filter(u"Laddar"_s).isEmpty());
        // The two links and the pipe are counted together.
        QCOMPARE(run.messages.filter(u"Hoppar över 3 lokala länkar"_s).size(), 1);
    }
    QCOMPARE(describe(filesOnly(readTree(remoteDirOf(root)))),
        describe(tree(u"a.txt=a@10, d/x.txt=x@10, b.txt=b@10"_s)));
    QCOMPARE(describe(filesOnly(readTree(elsewhere.path()))),
        describe(tree(u"target.txt=t@30, sub/y.txt=y@30"_s)));
}

void TestFolderSyncer::lookAgainBeforeReplacingOrDeleting_data()
{
    // Both trees and the state come from one synced run of `synced`; then `local` and `remote`
    // change, the run starts, and `during` happens when the log reaches `when`.
    QTest::addColumn<QString>("synced");
    QTest::addColumn<QString>("localChange"); // files written (or "-name" removed) before the run
    QTest::addColumn<QString>("remoteChange");
    QTest::addColumn<QString>("when");
    QTest::addColumn<QString>("during"); // "local:" or "remote:" followed by files to write
    QTest::addColumn<QString>("localAfter");
    QTest::addColumn<QString>("remoteAfter");

    // The edit wins the next run, and the server's copy it replaces stays as a conflict copy.
    QTest::newRow("edit while its download runs") << u"a.txt=a@10"_s << QString()
        << u"a.txt=server@20"_s << u"Laddar ner: a.txt"_s << u"local:a.txt=mine@30"_s
        << u"a.txt=mine@30, a (konflikt *).txt=server@20"_s
        << u"a.txt=mine@30, a (konflikt *).txt=server@20"_s;
    QTest::newRow("file made while a new file downloads") << QString() << QString()
        << u"n.txt=server@20"_s << u"Laddar ner: n.txt"_s << u"local:n.txt=mine@30"_s
        << u"n.txt=mine@30, n (konflikt *).txt=server@20"_s
        << u"n.txt=mine@30, n (konflikt *).txt=server@20"_s;
    // a.txt is deleted locally, so the run means to delete it on the server. 0.txt comes first in
    // the path list, and while it goes up the server's a.txt is replaced. The deletion must notice
    // the new time and stay away.
    QTest::newRow("server copy replaced before its deletion") << u"a.txt=a@10"_s << u"-a.txt"_s
        << QString() << u"Laddar upp: 0.txt"_s << u"remote:a.txt=other@40"_s
        << u"0.txt=0@50, a.txt=other@40"_s << u"0.txt=0@50, a.txt=other@40"_s;
    // The new server copy has the recorded time but another length, so a second look that compared
    // times alone would delete it.
    QTest::newRow("server copy replaced by one of the same time before its deletion")
        << u"a.txt=a@10"_s << u"-a.txt"_s << QString() << u"Laddar upp: 0.txt"_s
        << u"remote:a.txt=another length@10"_s << u"0.txt=0@50, a.txt=another length@10"_s
        << u"0.txt=0@50, a.txt=another length@10"_s;
    // Another user's copy is stored right before the upload. The upload is given up; in the next
    // run both sides have changed, +40 s beats +30 s, and the local text stays as a conflict copy.
    QTest::newRow("server copy stored while an upload waits") << u"a.txt=a@10"_s
        << u"a.txt=mine@30"_s << QString() << u"Laddar upp: a.txt"_s << u"remote:a.txt=other@40"_s
        << u"a.txt=other@40, a (konflikt *).txt=mine@30"_s
        << u"a.txt=other@40, a (konflikt *).txt=mine@30"_s;
    // The same on the local side: the file is edited between the scan and its planned deletion, so
    // it stays and is uploaded again.
    QTest::newRow("local edit before its deletion") << u"a.txt=a@10"_s << QString()
        << u"-a.txt"_s << u"Laddar upp: 0.txt"_s << u"local:a.txt=mine@40"_s
        << u"0.txt=0@50, a.txt=mine@40"_s << u"0.txt=0@50, a.txt=mine@40"_s;
}

void TestFolderSyncer::lookAgainBeforeReplacingOrDeleting()
{
    QFETCH(QString, synced);
    QFETCH(QString, localChange);
    QFETCH(QString, remoteChange);
    QFETCH(QString, when);
    QFETCH(QString, during);
    QFETCH(QString, localAfter);
    QFETCH(QString, remoteAfter);

    const QString root = newRoot(synced);
    QTemporaryDir temp;
    // The first run downloads the files and writes the state that both sides are later compared
    // with.
    QVERIFY(runOnce(m_api, temp.path(), root).error.isEmpty());
    auto change = [](const QString &dir, const QString &spec) {
        if (spec.startsWith(u'-'))
            QVERIFY(QFile::remove(dir + u'/' + spec.mid(1)));
        else
            writeTree(dir, tree(spec));
    };
    change(temp.path(), localChange);
    change(remoteDirOf(root), remoteChange);
    // A new local file whose name sorts before a.txt. Its upload line gives the moment between the
    // scan and the handling of a.txt.
    if (when.contains(u"0.txt"_s))
        writeTree(temp.path(), tree(u"0.txt=0@50"_s));

    const QString target = during.startsWith(u"local:"_s) ? temp.path() : remoteDirOf(root);
    const QString files = during.section(u':', 1);
    const auto connection = connect(FolderSyncer::logStreamController, &SyncLogStream::line,
        this, [&](const QString &line) {
            // "] " ties the text to the start of the message after the time stamp. The slot writes
            // the files before the log call returns, hence before the action that the line
            // announces.
            if (line.contains(u"] "_s + when))
                writeTree(target, tree(files));
        });
    Run run = runOnce(m_api, temp.path(), root);
    // The later runs may log the same line again, and the slot would then overwrite the files a
    // second time.
    disconnect(connection);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    // Two more runs bring both sides in step; no write of the user's is lost on the way.
    for (int i = 0; i < 2; ++i)
        QVERIFY(runOnce(m_api, temp.path(), root).error.isEmpty());
    Tree local = filesOnly(readTree(temp.path()));
    local.remove(u".sync_state.json"_s);
    QCOMPARE(describe(local), describe(tree(localAfter)));
    QCOMPARE(describe(filesOnly(readTree(remoteDirOf(root)))), describe(tree(remoteAfter)));
}

void TestFolderSyncer::folderSwappedForALinkIsNotWrittenThrough()
{
    // While a download into d/ is going, d becomes a link to a folder outside: the download is
    // not put in place through it, and nothing appears outside the local folder.
    const QString root = newRoot(u"d/x.txt=server@20"_s);
    QTemporaryDir temp;
    const QString local = temp.path() + u"/local"_s;
    const QString outside = temp.path() + u"/outside"_s;
    QDir().mkpath(outside);
    // Makes d a real folder when the run starts, so that the download finds its target folder in
    // order.
    writeTree(local, tree(u"d/mine.txt=m@10"_s));
    const auto connection = connect(FolderSyncer::logStreamController, &SyncLogStream::line,
        this, [&](const QString &line) {
            if (line.contains(u"] Laddar ner: d/x.txt"_s)) {
                // The folder is renamed, not removed, so a download that already holds it open
                // goes on writing into "moved".
                QVERIFY(QFile::rename(local + u"/d"_s, local + u"/moved"_s));
                QVERIFY(QFile::link(outside, local + u"/d"_s));
            }
        });
    const Run run = runOnce(m_api, local, root);
    disconnect(connection);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QCOMPARE(run.messages.filter(u"Fel vid hantering av d/x.txt: Mappen "_s).size(), 1);
    // The link led here, so a file put in place by its path alone would have appeared in this
    // folder.
    QVERIFY2(QDir(outside).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        qPrintable(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden).join(u", "_s)));
    // The next run cleans what the cut-short download left in the folder that moved.
    QVERIFY(runOnce(m_api, local, root).error.isEmpty());
    QCOMPARE(QDir(local + u"/moved"_s).entryList(QDir::Files | QDir::Hidden),
        QStringList { u"mine.txt"_s });
}

void TestFolderSyncer::editDuringUploadIsUploadedNext()
{
    // The upload's answer is held back; the user edits the file meanwhile. What was recorded is
    // what was read before the bytes left, so the edit is a change for the next run.
    ScriptedServer server;
    auto api = std::make_shared<CorvaneApi>(server.baseUrl(), u"Bearer t"_s);
    const QByteArray listing
        = R"({"entries":[{"name":"a.txt","is_dir":false,"size":1,"mtime":1700000010,"rel":"S/a.txt"}]})";
    // The queue sets out the requests of the run: the scan, the folder above to see that "S"
    // exists, the folder once more before the upload, the upload itself, and a last listing to
    // confirm it.
    server.enqueue(ScriptedServer::Response::json(200, listing)); // the scan
    server.enqueue(ScriptedServer::Response::json(200,
        R"({"entries":[{"name":"S","is_dir":true,"size":null,"mtime":1,"rel":"S"}]})"));
    server.enqueue(ScriptedServer::Response::json(200, listing)); // still as listed
    server.enqueue(ScriptedServer::Response::heldBack(ScriptedServer::Response::json(200, "{}")));
    // Shows what was sent, "v2" with 2 bytes at +20 s, so the upload counts as confirmed.
    server.enqueue(ScriptedServer::Response::json(200,
        R"({"entries":[{"name":"a.txt","is_dir":false,"size":2,"mtime":1700000020,"rel":"S/a.txt"}]})"));
    QTemporaryDir temp;
    writeTree(temp.path(), tree(u"a.txt=v2@20"_s));
    writeFile(temp.filePath(u".sync_state.json"_s),
        withTimes(uR"({"a.txt":{"l_mtime":{T+10},"r_mtime":{T+10},"size":1}})"_s).toUtf8());

    FolderSyncer::globalLogs.clear();
    // runOnce would wait for the end, but here the test has to act in the middle of the run.
    FolderSyncer syncer(api, temp.path(), u"S"_s);
    QCoro::Task<> task = syncer.run();
    // The test returns only after the run has ended: the run refers to the syncer on its stack.
    const bool uploadArrived = server.waitForRequests(4) && server.requests().at(3).method == "POST";
    if (uploadArrived)
        writeFile(temp.filePath(u"a.txt"_s), "v3 after the upload", base + 30000);
    // Released whether or not the upload arrived; otherwise the run might wait for its answer and
    // the test would not end.
    server.releaseHeld();
    const auto awaited = awaitTask(std::move(task));
    QVERIFY(uploadArrived);
    QVERIFY2(awaited.ok(), qPrintable(awaited.errorText()));
    // The entry has the 2 bytes and +20 s of "v2", not the 19 bytes and +30 s now on disk.
    // Recording the values on disk would make the edit look synced, and it would never be
    // uploaded.
    QCOMPARE(stateText(temp.path()),
        withTimes(uR"({"a.txt":{"l_mtime":{T+20},"r_mtime":{T+20},"size":2}})"_s));
}

void TestFolderSyncer::stateOfAnotherPairDeletesNothing()
{
    // The local folder was synced with one server folder, then pointed at another.
    const QString first = newRoot(u"old.txt=o@10"_s);
    QTemporaryDir temp;
    writeTree(temp.path(), tree(u"mine.txt=m@10"_s));
    // Afterwards the state knows mine.txt and old.txt, neither of which exists in the second
    // server folder. Read against that folder, both would look deleted on the server and be
    // removed locally.
    QVERIFY(runOnce(m_api, temp.path(), first).error.isEmpty());
    const QString second = newRoot(u"other.txt=x@10"_s);
    const Run run = runOnce(m_api, temp.path(), second);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QVERIFY(run.messages.contains(u"Varning: .sync_state.json hör till en annan server, "
                                  u"användare eller mapp. Gör full synk utan raderingar."_s));
    QVERIFY(run.messages.filter(u"Raderar"_s).isEmpty());
    Tree local = filesOnly(readTree(temp.path()));
    local.remove(u".sync_state.json"_s);
    const QString all = u"mine.txt=m@10, old.txt=o@10, other.txt=x@10"_s;
    QCOMPARE(describe(local), describe(tree(all)));
    QCOMPARE(describe(filesOnly(readTree(remoteDirOf(second)))), describe(tree(all)));
    QVERIFY(stateText(temp.path()) != u"<none>"_s);
    // The state now belongs to the new pair, so the next run can trust it again.
    QVERIFY(contentOf(temp.filePath(u".sync_state.json"_s)).contains(second.toUtf8()));
}

void TestFolderSyncer::secondRunOnTheFolderIsSkipped()
{
    const QString root = newRoot(u"a.txt=a@10"_s);
    QTemporaryDir temp;
    const int fd = ::open(QFile::encodeName(temp.path()).constData(), O_RDONLY | O_DIRECTORY);
    // The lock is taken on the folder itself. flock locks belong to the opened file, not to the
    // process, so this one shuts out the syncer even though both run in the same process.
    QVERIFY(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0); // another process's run
    Run run = runOnce(m_api, temp.path(), root);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QVERIFY2(run.messages.last().startsWith(
                 u"Synk hoppas över: en annan synkronisering av samma mapp pågår"_s),
        qPrintable(run.messages.join(u'\n')));
    QVERIFY(!QFileInfo::exists(temp.filePath(u"a.txt"_s)));
    // A skipped run writes nothing, not even a state file.
    QCOMPARE(stateText(temp.path()), u"<none>"_s);
    ::close(fd);
    // Closing the descriptor gave the lock back, so the same call now goes through.
    run = runOnce(m_api, temp.path(), root);
    QCOMPARE(contentOf(temp.filePath(u"a.txt"_s)), QByteArray("a"));
}

void TestFolderSyncer::massDeletionIsHeld_data()
{
    QTest::addColumn<bool>("removedLocally");
    QTest::addColumn<bool>("carryOut");
    QTest::newRow("removed locally, restored") << true << false;
    QTest::newRow("removed locally, carried out") << true << true;
    QTest::newRow("removed on the server, restored") << false << false;
    QTest::newRow("removed on the server, carried out") << false << true;
}

void TestFolderSyncer::massDeletionIsHeld()
{
    QFETCH(bool, removedLocally);
    QFETCH(bool, carryOut);
    // With keep.txt there are 13 files on each side after the first run. Removing f0 to f10 leaves
    // f11.txt and keep.txt.
    const QString root = newRoot(numberedFiles(u"f"_s, 12));
    QTemporaryDir temp;
    writeTree(temp.path(), tree(u"keep.txt=k@10"_s));
    QVERIFY(runOnce(m_api, temp.path(), root).error.isEmpty());
    const QString removedDir = removedLocally ? temp.path() : remoteDirOf(root);
    const QString otherDir = removedLocally ? remoteDirOf(root) : temp.path();
    for (int i = 0; i < 11; ++i)
        QVERIFY(QFile::remove(removedDir + u"/f%1.txt"_s.arg(i)));

    // Attached before the first run that holds deletions back, so it counts how often the user is
    // asked.
    QSignalSpy asked(FolderSyncer::heldDeletions, &HeldDeletions::changed);
    Run run = runOnce(m_api, temp.path(), root);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QVERIFY(run.messages.filter(u"Raderar"_s).isEmpty());
    QCOMPARE(run.messages.filter(u"Raderingar väntar: 11 filer har tagits bort"_s).size(), 1);
    const HeldDeletions::Question question = FolderSyncer::heldDeletions->question();
    QCOMPARE(question.count, 11);
    QCOMPARE(question.removedOn, removedLocally ? HeldDeletions::Local : HeldDeletions::Server);
    QCOMPARE(question.localRoot, temp.path());
    QCOMPARE(asked.size(), 1);
    // While the question stands, runs hold the deletions back again.
    QVERIFY(runOnce(m_api, temp.path(), root).messages.filter(u"Raderar"_s).isEmpty());
    // The other side is untouched: 13 files, and locally the state file makes it 14.
    QCOMPARE(filesOnly(readTree(otherDir)).size(), removedLocally ? 13 : 14);

    // The answer carries nothing out by itself. It clears the question, and the next run acts on
    // it.
    FolderSyncer::answerHeldDeletions(carryOut);
    QCOMPARE(FolderSyncer::heldDeletions->question().count, 0);
    QVERIFY(runOnce(m_api, temp.path(), root).error.isEmpty());
    QVERIFY(runOnce(m_api, temp.path(), root).error.isEmpty());
    Tree local = filesOnly(readTree(temp.path()));
    local.remove(u".sync_state.json"_s);
    const Tree remote = filesOnly(readTree(remoteDirOf(root)));
    QCOMPARE(describe(local), describe(remote));
    // Carried out, only f11.txt and keep.txt are left; refused, the 11 files come back to the side
    // they were removed from and both have 13 again.
    QCOMPARE(remote.size(), carryOut ? 2 : 13);
}

void TestFolderSyncer::heldAnswerCoversItsQuestionOnly_data()
{
    QTest::addColumn<QString>("afterAnswer"); // what happens between the answer and the next run
    QTest::addColumn<int>("serverFilesAfter");
    QTest::addColumn<int>("askedAgain");
    // The server starts with 14 files, f0 to f12 and keep.txt. The 11 that were answered for go,
    // which leaves 3, and f11.txt is asked about although the scenarios above delete a single file
    // without a question.
    QTest::newRow("one more file removed: the answered ones go, the new one is asked about")
        << u"remove one more"_s << 3 << 1;
    // The answer was given for 11 files. Now all 14 are missing, a different situation, so not
    // even the 11 may go on the strength of it.
    QTest::newRow("the folder emptied (a drive not mounted): nothing goes, all asked about")
        << u"empty the folder"_s << 14 << 14;
    QTest::newRow("the files put back: nothing goes") << u"put back"_s << 14 << 0;
}

void TestFolderSyncer::heldAnswerCoversItsQuestionOnly()
{
    QFETCH(QString, afterAnswer);
    QFETCH(int, serverFilesAfter);
    QFETCH(int, askedAgain);
    const QString root = newRoot(numberedFiles(u"f"_s, 13));
    QTemporaryDir temp;
    writeTree(temp.path(), tree(u"keep.txt=k@10"_s));
    QVERIFY(runOnce(m_api, temp.path(), root).error.isEmpty());
    for (int i = 0; i < 11; ++i)
        QVERIFY(QFile::remove(temp.path() + u"/f%1.txt"_s.arg(i)));
    QVERIFY(runOnce(m_api, temp.path(), root).error.isEmpty());
    QCOMPARE(FolderSyncer::heldDeletions->question().count, 11);
    FolderSyncer::answerHeldDeletions(true);

    if (afterAnswer == u"remove one more"_s) {
        QVERIFY(QFile::remove(temp.path() + u"/f11.txt"_s));
    } else if (afterAnswer == u"empty the folder"_s) {
        // The state file has to stay. Without it the run would be a first sync, and missing files
        // would simply be downloaded.
        for (const QString &name : QDir(temp.path()).entryList(QDir::Files))
            QVERIFY(name == u".sync_state.json"_s || QFile::remove(temp.path() + u'/' + name));
    } else {
        // Put back with other content and a later time, so the files are changed, not missing, and
        // the answer no longer applies to them.
        for (int i = 0; i < 11; ++i)
            writeTree(temp.path(), tree(u"f%1.txt=back %1@40"_s.arg(i)));
    }
    const Run run = runOnce(m_api, temp.path(), root);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QCOMPARE(filesOnly(readTree(remoteDirOf(root))).size(), serverFilesAfter);
    const HeldDeletions::Question question = FolderSyncer::heldDeletions->question();
    QCOMPARE(question.count, askedAgain);
    QCOMPARE(question.paths.size(), askedAgain);
    if (afterAnswer == u"remove one more"_s)
        QCOMPARE(question.paths, QStringList { u"f11.txt"_s });
    // The question is shared by the whole process and would otherwise stand in the tests that
    // follow.
    FolderSyncer::heldDeletions->setQuestion({});
}

void TestFolderSyncer::mountsAreNeverDeletions()
{
    // Mounting needs root: an ordinary user runs this again as root of a namespace of its own.
    const std::optional<QStringList> mounter = testsupport::asMounter();
    if (!mounter)
        QSKIP("this machine lets this user mount nothing, not even in a user namespace");
    // An empty list means that this process may mount. Otherwise the function runs again through
    // the given command, and only its result is taken over here.
    if (!mounter->isEmpty()) {
        const QString failure = testsupport::rerunFunction(*mounter, u"mountsAreNeverDeletions"_s);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        return;
    }
    // 30 files at the top and 12 in "drive", 42 together. The share in "drive" is what the mount
    // will hide.
    const QString root
        = newRoot(numberedFiles(u"f"_s, 30) + u", "_s + numberedFiles(u"drive/d"_s, 12));
    QTemporaryDir temp;
    QVERIFY(runOnce(m_api, temp.path(), root).error.isEmpty());
    const QString drive = temp.path() + u"/drive"_s;
    QCOMPARE(QDir(drive).entryList(QDir::Files).size(), 12);

    // A drive mounted over the folder: nothing below it takes part, nothing is deleted.
    QVERIFY(QProcess::execute(u"mount"_s, { u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=1m"_s,
                u"tmpfs"_s, drive })
        == 0);
    // Declared after the temporary folder and so run before its removal: a check that fails in
    // between must not leave the mount in the way.
    auto unmount = qScopeGuard([&] { QProcess::execute(u"umount"_s, { drive }); });
    // A file on the mounted drive itself. It must neither be uploaded nor be removed.
    writeTree(drive, tree(u"on the drive.txt=mine@50"_s));
    Run run = runOnce(m_api, temp.path(), root);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QCOMPARE(run.messages.filter(u"Hoppar över 1 mappar där en annan enhet är monterad"_s).size(), 1);
    QVERIFY(run.messages.filter(u"Raderar"_s).isEmpty());
    QVERIFY(run.messages.filter(u"Laddar"_s).isEmpty());
    QCOMPARE(filesOnly(readTree(remoteDirOf(root))).size(), 42);
    QVERIFY(QFileInfo::exists(drive + u"/on the drive.txt"_s));

    // An empty mounted folder is not removed either.
    QVERIFY(QFile::remove(drive + u"/on the drive.txt"_s));
    QVERIFY(runOnce(m_api, temp.path(), root).error.isEmpty());
    // From here the unmounting is part of the test and its result is checked, so the guard must
    // not do it a second time.
    unmount.dismiss();
    QCOMPARE(QProcess::execute(u"umount"_s, { drive }), 0);

    // Unmounted, the folder shows empty where the state knows 12 files: asked, not deleted,
    // and the mount point stays.
    for (const QString &name : QDir(drive).entryList(QDir::Files))
        QVERIFY(QFile::remove(drive + u'/' + name));
    run = runOnce(m_api, temp.path(), root);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QCOMPARE(run.messages.filter(u"Mappen drive är tom, men 12 synkade filer fanns i den"_s).size(), 1);
    QVERIFY(run.messages.filter(u"Raderar"_s).isEmpty());
    QCOMPARE(filesOnly(readTree(remoteDirOf(root))).size(), 42);
    QVERIFY(QFileInfo(drive).isDir());
    // Twelve files are asked about; the 30 others are in step and don't count.
    QCOMPARE(FolderSyncer::heldDeletions->question().count, 12);
    FolderSyncer::heldDeletions->setQuestion({});
}

void TestFolderSyncer::conflictCopiesWithoutRenameNoReplace()
{
    // FUSE and NFS refuse RENAME_NOREPLACE; bindfs is such a mount.
    if (QStandardPaths::findExecutable(u"bindfs"_s).isEmpty() || !QFileInfo::exists(u"/dev/fuse"_s))
        QSKIP("bindfs or /dev/fuse is missing (scripts/setup installs bindfs)");
    const QString root = newRoot(u"a.txt=a@10"_s);
    QTemporaryDir temp;
    const QString source = temp.path() + u"/source"_s;
    const QString mounted = temp.path() + u"/fuse"_s;
    QDir().mkpath(source);
    QDir().mkpath(mounted);
    if (QProcess::execute(u"bindfs"_s, { source, mounted }) != 0)
        QSKIP("bindfs cannot mount here");
    // Unmounts on every way out of the function, and before the temporary folder below it is
    // removed.
    auto unmount = qScopeGuard([&] { QProcess::execute(u"fusermount"_s, { u"-u"_s, mounted }); });
    QVERIFY(runOnce(m_api, mounted, root).error.isEmpty());
    // Both sides are changed after the first run, so one of the two contents has to be moved
    // aside, which is the step that needs a rename without replacing.
    writeTree(remoteDirOf(root), tree(u"a.txt=the server's@30"_s));
    writeTree(mounted, tree(u"a.txt=mine@20"_s));
    const Run run = runOnce(m_api, mounted, root);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QVERIFY2(run.messages.filter(u"Fel vid"_s).isEmpty(), qPrintable(run.messages.join(u'\n')));
    // Whichever side won, both contents are there: the file and one conflict copy.
    QStringList contents;
    const QStringList names = QDir(mounted).entryList(QDir::Files);
    for (const QString &name : names) {
        if (name != u".sync_state.json"_s)
            contents.append(QString::fromUtf8(contentOf(mounted + u'/' + name)));
    }
    // Sorted because which content has the plain name depends on who won, and that is not the
    // subject here.
    contents.sort();
    QCOMPARE(contents, (QStringList { u"mine"_s, u"the server's"_s }));
    QCOMPARE(names.filter(u"konflikt"_s).size(), 1);
}

void TestFolderSyncer::oneConflictCopyPerConflict()
{
    // The server's copy is kept beside the local one, then the upload fails (too large for the
    // proxy): the next run does not keep it again.
    ScriptedServer server;
    // The local "xx" at +20 s is newer than the listed file at +10 s and there is no state, so the
    // server's "y" is kept as a copy first and then the upload is tried.
    scriptBobsFolder(server,
        R"({"name":"a.txt","is_dir":false,"size":1,"mtime":1700000010,"rel":"Users/bob/a.txt"})");
    server.setResponseFor("/api/file/Users/bob/a.txt",
        ScriptedServer::Response::text(200, "y", "application/octet-stream"));
    // An error page as a proxy sends it: HTML, not the JSON that the API uses for its own errors.
    server.setResponseFor("/upload/Users/bob",
        ScriptedServer::Response::text(413,
            "<html>\r\n<head><title>413 Request Entity Too Large</title></head>\r\n<body>\r\n"
            "<center><h1>413 Request Entity Too Large</h1></center>\r\n</body>\r\n</html>\r\n",
            "text/html"));
    auto api = std::make_shared<CorvaneApi>(server.baseUrl(), u"Bearer t"_s);
    QTemporaryDir temp;
    writeTree(temp.path(), tree(u"a.txt=xx@20"_s));
    for (int run = 0; run < 3; ++run) {
        const Run result = runOnce(api, temp.path(), u"Users/bob"_s);
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        // No entry is written for a.txt, as the upload failed, so the conflict is found anew in
        // every run. Only the first may keep a copy, or each failed attempt would add another.
        QCOMPARE(result.messages.filter(u"sparad som"_s).size(), run == 0 ? 1 : 0);
        const QStringList failed = result.messages.filter(u"Fel vid hantering av a.txt"_s);
        QCOMPARE(failed.size(), 1);
        // The message shows the text of the page without its markup, short enough for a line in
        // the log.
        QVERIFY2(!failed.first().contains(u'<'), qPrintable(failed.first()));
        QVERIFY2(failed.first().contains(u"ApiException(413): 413 Request Entity Too Large"_s),
            qPrintable(failed.first()));
    }
    QCOMPARE(QDir(temp.path()).entryList(QDir::Files).filter(u"konflikt"_s).size(), 1);
}

void TestFolderSyncer::leftoversGoAndModesStay()
{
    ::umask(022);
    const QString root = newRoot(u"run.sh=echo 1@10, shared.txt=s@10"_s);
    QTemporaryDir temp;
    QVERIFY(runOnce(m_api, temp.path(), root).error.isEmpty());
    // Mode 0755. The download that follows replaces the file's content and must not cost it the
    // execute bits.
    QVERIFY(QFile::setPermissions(temp.path() + u"/run.sh"_s,
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
            | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    // What a run killed midway leaves: our temporary files, one alone in its folder, and a
    // user's own ".part" beside them.
    writeTree(temp.path(), tree(u"d/.corvane-a1b2c3.part=half@10, e/.corvane-zzzzzz.part=half@10, "
                                u"d/mine.part=keep@10, d/x.txt=x@10"_s));
    writeTree(remoteDirOf(root), tree(u"run.sh=echo 2@20, new.txt=n@20"_s));
    const Run run = runOnce(m_api, temp.path(), root);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QCOMPARE(run.messages.filter(u"Tog bort 2 tillfälliga filer"_s).size(), 1);
    QVERIFY(!QFileInfo::exists(temp.path() + u"/d/.corvane-a1b2c3.part"_s));
    // The leftovers go before empty folders are looked for, so e, which held nothing else,
    // disappears in the same run.
    QVERIFY(!QFileInfo::exists(temp.path() + u"/e"_s)); // empty once the leftover went
    QVERIFY(QFileInfo::exists(temp.path() + u"/d/mine.part"_s));
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(temp.path() + u"/run.sh"_s).constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0755));
    QCOMPARE(::stat(QFile::encodeName(temp.path() + u"/new.txt"_s).constData(), &info), 0);
    // A new file gets the ordinary mode, 0666 less the umask of 022 set above, as if the user had
    // made it.
    QCOMPARE(info.st_mode & 07777, mode_t(0644));
}

void TestFolderSyncer::oddTimesAndLongNamesConverge()
{
    // 242 bytes. The addition " (konflikt …)" with its date and time takes 29 more, 271 in all, so
    // the name of the copy has to be shortened to fit into 255.
    const QString longName = u"a."_s + QString(240, u'x');
    const QString root = newRoot(longName + u"=the server's@20"_s);
    QTemporaryDir temp;
    writeTree(temp.path(), tree(longName + u"=mine@10"_s));
    // A time before 1970 can't be stored by the server, so the two sides keep different times for
    // this file. The state has to accept that, or it would travel in every run.
    writeFile(temp.path() + u"/old.txt"_s, "from 1969", -5000);
    Run run = runOnce(m_api, temp.path(), root);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QVERIFY2(run.messages.filter(u"Fel vid"_s).isEmpty(), qPrintable(run.messages.join(u'\n')));
    const QStringList copies = QDir(temp.path()).entryList(QDir::Files).filter(u"konflikt"_s);
    QCOMPARE(copies.size(), 1);
    QVERIFY(copies.first().toUtf8().size() <= 255);
    QVERIFY(QFileInfo::exists(remoteDirOf(root) + u"/old.txt"_s));
    // Quiet from here on: nothing goes up or down again.
    run = runOnce(m_api, temp.path(), root);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    run = runOnce(m_api, temp.path(), root);
    QVERIFY2(run.messages.filter(u"Laddar"_s).isEmpty(), qPrintable(run.messages.join(u'\n')));
}

void TestFolderSyncer::serverKeepsTheCopyAnUploadReplaces()
{
    // Both sides changed and the local copy is newer: the server's copy is not lost. The server
    // keeps it among the document's versions, and a conflict copy beside the local file keeps
    // it when the document is deleted later.
    const QString root = newRoot(u"a.txt=a@10"_s);
    QTemporaryDir temp;
    QVERIFY(runOnce(m_api, temp.path(), root).error.isEmpty());
    writeTree(remoteDirOf(root), tree(u"a.txt=the server's edit@20"_s));
    writeTree(temp.path(), tree(u"a.txt=the local edit@30"_s));
    const Run run = runOnce(m_api, temp.path(), root);
    QVERIFY(run.messages.contains(u"Konflikt löst: Lokal fil är nyare. Laddar upp a.txt."_s));
    QCOMPARE(contentOf(remoteDirOf(root) + u"/a.txt"_s), QByteArray("the local edit"));
    bool kept = false;
    // Searches the server's whole data folder for a file with these bytes, so the test doesn't
    // depend on where or under which name versions are stored.
    QDirIterator it(m_server->dataDir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext() && !kept)
        kept = contentOf(it.next()) == "the server's edit";
    QVERIFY(kept);
    const QStringList copies = QDir(temp.path()).entryList({ u"a (konflikt *).txt"_s });
    QCOMPARE(copies.size(), 1);
    // The local copy holds the server's edit, not the user's own text, which kept the name a.txt.
    QCOMPARE(contentOf(temp.path() + u'/' + copies.first()), QByteArray("the server's edit"));
}

void TestFolderSyncer::listingWithoutSizesSettles()
{
    // A server that lists files without sizes: the state records the length written, so the
    // next run finds the file unchanged instead of uploading it again.
    ScriptedServer server;
    auto api = std::make_shared<CorvaneApi>(server.baseUrl(), u"Bearer t"_s);
    const QByteArray listing
        = R"({"entries":[{"name":"a.txt","is_dir":false,"size":null,"mtime":1700000010,"rel":"S/a.txt"}]})";
    // Three answers for two runs: listing and download for the first, and a listing alone for the
    // second.
    server.enqueue(ScriptedServer::Response::json(200, listing));
    server.enqueue(ScriptedServer::Response::text(200, "abc"));
    server.enqueue(ScriptedServer::Response::json(200, listing));
    QTemporaryDir temp;
    QVERIFY(runOnce(api, temp.path(), u"S"_s).error.isEmpty());
    QCOMPARE(contentOf(temp.filePath(u"a.txt"_s)), QByteArray("abc"));
    const Run second = runOnce(api, temp.path(), u"S"_s);
    // With no size in the listing there is nothing to compare on the server's side. That must not
    // count as a difference from the 3 bytes in the state.
    QVERIFY2(second.messages.filter(u"Laddar"_s).isEmpty(), qPrintable(second.messages.join(u'\n')));
    QVERIFY(server.roundTrip());
    // The second run sent its listing request and nothing more.
    QCOMPARE(server.requests().size(), 3);
}

QTEST_GUILESS_MAIN(TestFolderSyncer)
#include "tst_folder_syncer.moc"

void TestFolderSyncer::manyTransfersLogInGroupsAndAQuietRunWritesNothing()
{
    // 120 files in two folders: beyond 50 transfers a run says them in groups of at most 100,
    // once each group is in place; a run that finds everything in step leaves the state file as
    // it was.
    const QString root = u"Users/admin/many"_s;
    for (int i = 0; i < 120; ++i) {
        // The files are spread as d0/f00 to d0/f59 and d1/f00 to d1/f59. The two-digit names make
        // the sorted order the same as the numbers, which the group lines below rely on.
        writeFile(m_server->filesDir() + u'/' + root
                + u"/d%1/f%2.txt"_s.arg(i / 60).arg(i % 60, 2, 10, QLatin1Char('0')),
            QByteArray::number(i), 1700000000000 + i * 1000);
    }
    QTemporaryDir temp;
    const Run first = runOnce(m_api, temp.path(), root);
    QVERIFY2(first.error.isEmpty(), qPrintable(first.error));
    // The line for a single file must not appear for any of the 120, as the groups replace it.
    QVERIFY2(!first.messages.join(u'\n').contains(u"Laddar ner: "_s),
        qPrintable(first.messages.join(u'\n')));
    // The first group holds the numbers 0 to 99: 10 of one digit and 90 of two make 190 bytes, and
    // number 99 is d1/f39.txt. The other 20, from 100 to 119, have 3 digits each and make 60
    // bytes.
    QVERIFY2(first.messages.contains(u"Laddade ner 100 filer (190 B): d0/f00.txt … d1/f39.txt"_s),
        qPrintable(first.messages.join(u'\n')));
    QVERIFY(first.messages.contains(u"Laddade ner 20 filer (60 B): d1/f40.txt … d1/f59.txt"_s));
    // The grouped lines say little about single files, so the content of each is checked on disk.
    for (int i = 0; i < 120; ++i) {
        QCOMPARE(contentOf(temp.filePath(
                     u"d%1/f%2.txt"_s.arg(i / 60).arg(i % 60, 2, 10, QLatin1Char('0')))),
            QByteArray::number(i));
    }

    const QString state = temp.filePath(u".sync_state.json"_s);
    const QByteArray written = contentOf(state);
    setTime(state, 1600000000000); // a rewrite would move it
    const Run quiet = runOnce(m_api, temp.path(), root);
    QVERIFY2(quiet.error.isEmpty(), qPrintable(quiet.error));
    // The content alone would not tell, since a rewrite with the same entries gives the same
    // bytes; the time set above shows that the file was left alone.
    QCOMPARE(timeOf(state), qint64(1600000000000));
    QCOMPARE(contentOf(state), written);
    QVERIFY(!quiet.messages.join(u'\n').contains(u"Laddade"_s));
}
