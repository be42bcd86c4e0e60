// `corvane sync` against the reference server: the real binary without a display, a first run
// in both directions, its exit codes, the stored session, and SIGTERM in the middle of a run.

#include "await_task.h"
#include "ref_server.h"

#include "session/secure_store.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace Qt::Literals::StringLiterals;
using testsupport::awaitTask;

namespace {

// Runs the built program as a child process and judges it by its exit code, what it prints and the
// files found on both sides afterwards. The free functions start the child, feed it a password,
// collect its output and read or write files. The test class keeps two servers for its whole life
// and gives its test functions separate local folders. Runs that end by themselves go through
// runSync, while the two signal tests hold the process themselves so that they can act on it
// midway.
struct Outcome
{
    // Stays -1 when the run timed out or crashed, a value that matches none of the codes the tests
    // expect (0, 1 and 2).
    int exitCode = -1;
    QString out;
    QString err;
};

QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(u"DISPLAY"_s);
    env.remove(u"WAYLAND_DISPLAY"_s);
    // An inherited platform choice such as "offscreen" would let a GUI start without a display and
    // hide that the command needs one.
    env.remove(u"QT_QPA_PLATFORM"_s);
    return env;
}

void startSync(QProcess &process, const QStringList &arguments, const QByteArray &input)
{
    process.setProcessEnvironment(withoutDisplay());
    process.start(QStringLiteral(CORVANE_APP_PATH), QStringList { u"sync"_s } + arguments);
    // A failed check here returns from this function alone: the test is marked failed, but the
    // caller carries on with a process that is not running.
    QVERIFY2(process.waitForStarted(), qPrintable(process.errorString()));
    process.write(input);
    // Pending input is still delivered before the channel closes. The child then sees end of
    // input, so a read beyond the password, or with empty input any read, ends instead of waiting.
    process.closeWriteChannel();
}

Outcome runSync(const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    startSync(process, arguments, input);
    Outcome outcome;
    if (!process.waitForFinished(120000)) {
        process.kill();
        // Waits for the killed child to be gone before the QProcess is destroyed; the outcome
        // keeps exit code -1.
        process.waitForFinished();
        outcome.err = u"did not end in time"_s;
        return outcome;
    }
    // After a crash the exit code means nothing, so it is replaced by -1 and cannot pass for a
    // real one.
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

void writeFile(const QString &path, const QByteArray &content)
{
    // Takes all but the last segment: "/tmp/t/sub/also.bin" gives "/tmp/t/sub". Missing parents
    // are made too.
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // The marker tells a file that cannot be opened from an empty one. Two missing files still
    // compare equal, so compare the file lists before the contents.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Every file below `root` (hidden ones too) by its relative path.
QStringList filesBelow(const QString &root)
{
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(root).relativeFilePath(it.next()));
    // The iterator promises no order, and callers compare the result with fixed lists.
    found.sort();
    return found;
}

// What the process writes to standard output until `done` says so, it ends, or a minute passes.
template<typename Done>
QByteArray readUntil(QProcess &process, Done done)
{
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    // `done` gets all the output so far, not the latest piece, so a text split across two reads is
    // still found. The one-second wait below bounds how late an exit or the time limit is noticed.
    while (!done(out) && process.state() == QProcess::Running && clock.elapsed() < 60000) {
        process.waitForReadyRead(1000);
        out += process.readAllStandardOutput();
    }
    return out;
}

} // namespace

// One object serves all the test functions, so files on the servers carry over from one to the
// next. Users differ between the servers: bob is created on m_server alone.
class TestSyncCommand : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests; if a check fails here, QtTest runs none of them.
    void initTestCase()
    {
        m_server = std::make_unique<RefServer>();
        QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
        // With a limit of 2048 bytes, the 4 bytes of small.txt in exitCodes fit and the 65536 of
        // big.bin do not.
        m_limited = std::make_unique<RefServer>(
            RefServer::Options { { u"--max-body"_s, u"2048"_s }, false, {} });
        QVERIFY2(m_limited->isRunning(), qPrintable(m_limited->errorString()));
        const QString token = m_server->login(m_server->adminName(), m_server->adminPassword());
        QVERIFY(m_server->createUser(token, u"bob"_s, u"bob-pw"_s, u"read-write"_s));
    }

    // Runs before each test and data row. Without a valid temporary folder its path would be
    // empty, and "/both" would land in the file system's root.
    void init() { QVERIFY(m_local.isValid()); }

    void firstRunBothWays()
    {
        const QString remoteDir = m_server->filesDir() + u"/Users/bob/both"_s;
        // Written straight into the server's folder on disk, without going through its API.
        writeFile(remoteDir + u"/from-server.txt"_s, "server text");
        writeFile(remoteDir + u"/deep/er/nested.md"_s, "# nested");
        const QString local = m_local.path() + u"/both"_s;
        writeFile(local + u"/from-desktop.txt"_s, "desktop text");
        writeFile(local + u"/sub/also.bin"_s, QByteArray(5000, 'b'));

        const Outcome outcome
            = runSync({ u"--once"_s, u"--server"_s, m_server->baseUrlText(), u"--user"_s, u"bob"_s,
                          u"--local"_s, local, u"--remote"_s, u"Users/bob/both"_s },
                "bob-pw\n");
        QCOMPARE(outcome.exitCode, 0);
        // The "] " belongs to the match: the text must directly follow a closing bracket, not
        // merely occur somewhere in the line.
        QVERIFY2(outcome.out.contains(u"] Synkronisering färdig!"_s), qPrintable(outcome.out));
        QVERIFY(outcome.out.contains(u"] Laddar upp: from-desktop.txt"_s));
        QVERIFY(outcome.out.contains(u"] Laddar ner: from-server.txt"_s));

        // Must be listed in sorted order, as filesBelow returns its result sorted.
        const QStringList expected { u"deep/er/nested.md"_s, u"from-desktop.txt"_s,
            u"from-server.txt"_s, u"sub/also.bin"_s };
        QCOMPARE(filesBelow(remoteDir), expected);
        // The state file belongs to the local side alone. It comes first because "." sorts before
        // the letters.
        QCOMPARE(filesBelow(local), QStringList { u".sync_state.json"_s } + expected);
        for (const QString &rel : expected)
            QCOMPARE(readFile(local + u'/' + rel), readFile(remoteDir + u'/' + rel));
    }

    // The rows cover three results: 0 when all went through, 1 when a run was carried out but a
    // file failed, 2 when the run was refused.
    void exitCodes_data()
    {
        QTest::addColumn<QStringList>("arguments"); // "<local>" and "<server>" filled in
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<bool>("limitedServer"); // the server that refuses bodies over 2 KB
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says"); // on standard error for 2, else standard output

        // The placeholders stand for values known only when the row runs: its own local folder and
        // the address of the chosen server.
        const auto signIn = [](const QString &user, const QString &remote) {
            return QStringList { u"--once"_s, u"--server"_s, u"<server>"_s, u"--user"_s, user,
                u"--local"_s, u"<local>"_s, u"--remote"_s, remote };
        };
        QTest::newRow("all went through")
            << signIn(u"bob"_s, u"Users/bob/codes"_s) << QByteArray("bob-pw\n") << false << 0
            << u"Synkronisering färdig!"_s;
        // Signs in as the administrator because the limited server has no bob.
        QTest::newRow("a file the server refuses")
            << signIn(u"admin"_s, u"Users/admin/codes"_s) << QByteArray("test-admin-secret\n")
            << true << 1 << u"Fel vid hantering av big.bin"_s;
        QTest::newRow("wrong password")
            << signIn(u"bob"_s, u"Users/bob/codes"_s) << QByteArray("nope\n") << false << 2
            << u"Fel användarnamn eller lösenord"_s;
        QTest::newRow("another user's folder")
            << signIn(u"bob"_s, u"Users/admin"_s) << QByteArray("bob-pw\n") << false << 2
            << u"Som användare kan du endast synka din egen mapp eller dina grupper."_s;
        QTest::newRow("a \"..\" segment")
            << signIn(u"bob"_s, u"Users/bob/../admin"_s) << QByteArray("bob-pw\n") << false << 2
            << u"Sökvägen får inte innehålla \"..\""_s;
        // Looks for the option's name alone, so the wording around it may change.
        QTest::newRow("unknown option")
            << QStringList { u"--bogus"_s } << QByteArray() << false << 2 << u"bogus"_s;
        QTest::newRow("--server without --user")
            << QStringList { u"--once"_s, u"--server"_s, u"<server>"_s, u"--local"_s, u"<local>"_s }
            << QByteArray() << false << 2 << u"--server och --user anges tillsammans"_s;
        // startSync puts "sync" in front, which makes this word the second command.
        QTest::newRow("a second command")
            << QStringList { u"again"_s } << QByteArray() << false << 2 << u"again"_s;
    }

    void exitCodes()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, password);
        QFETCH(bool, limitedServer);
        QFETCH(int, exitCode);
        QFETCH(QString, says);
        RefServer &server = limitedServer ? *m_limited : *m_server;
        // A fresh folder per row ("codes-1", "codes-2" and so on), so no state file from an
        // earlier row can affect the check for one below.
        const QString local = m_local.path() + u"/codes-"_s + QString::number(++m_case);
        writeFile(local + u"/small.txt"_s, "fits");
        writeFile(local + u"/big.bin"_s, QByteArray(64 * 1024, 'x'));
        QDir().mkpath(server.filesDir() + u"/Users/bob/codes"_s);
        QDir().mkpath(server.filesDir() + u"/Users/admin/codes"_s);
        arguments.replaceInStrings(u"<local>"_s, local);
        arguments.replaceInStrings(u"<server>"_s, server.baseUrlText());

        const Outcome outcome = runSync(arguments, password);
        // QVERIFY2 rather than QCOMPARE, so that a wrong code is reported together with both
        // output streams.
        QVERIFY2(outcome.exitCode == exitCode,
            qPrintable(u"exit %1\n%2\n%3"_s.arg(outcome.exitCode).arg(outcome.out, outcome.err)));
        const QString where = exitCode == 2 ? outcome.err : outcome.out;
        QVERIFY2(where.contains(says), qPrintable(where));
        // The state file would show that syncing had begun before the refusal.
        if (exitCode == 2)
            QVERIFY2(!QFile::exists(local + u"/.sync_state.json"_s), "a refused run synced");
        if (limitedServer) // the other file went through all the same
            QCOMPARE(readFile(server.filesDir() + u"/Users/admin/codes/small.txt"_s),
                QByteArray("fits"));
    }

    // The stored session of the app, and what happens once the server has ended it.
    void storedSession()
    {
        KeychainStore store;
        // A trial read made before anything is written: where the keychain cannot be used, the
        // test is skipped and leaves nothing behind.
        const auto probe = awaitTask(store.read(u"server_url"_s));
        if (!probe.ok())
            QSKIP("no Secret Service in this session");
        const QString token = m_server->login(u"bob"_s, u"bob-pw"_s);
        QVERIFY(!token.isEmpty());
        // These entries replace the options that the runs below leave out: --server, --user and
        // --remote.
        const QList<QPair<QString, QString>> session { { u"server_url"_s, m_server->baseUrlText() },
            { u"username"_s, u"bob"_s }, { u"token"_s, token }, { u"role"_s, u"read-write"_s },
            { u"sync_remote_path"_s, u"Users/bob/stored"_s } };
        for (const auto &[key, value] : session)
            QVERIFY(awaitTask(store.write(key, value)).ok());
        QDir().mkpath(m_server->filesDir() + u"/Users/bob/stored"_s);
        const QString local = m_local.path() + u"/stored"_s;
        writeFile(local + u"/kept.txt"_s, "stored session");

        const Outcome first = runSync({ u"--once"_s, u"--local"_s, local });
        QVERIFY2(first.exitCode == 0, qPrintable(first.out + first.err));
        QCOMPARE(readFile(m_server->filesDir() + u"/Users/bob/stored/kept.txt"_s),
            QByteArray("stored session"));

        // Ends the session on the server while the store still holds its token, so the next run
        // presents one that is no longer valid.
        QCOMPARE(m_server->request("POST", "/api/auth/logout", token.toUtf8()).status, 200);
        writeFile(local + u"/later.txt"_s, "after the session ended");
        const Outcome ended = runSync({ u"--once"_s, u"--local"_s, local });
        QVERIFY2(ended.exitCode == 2, qPrintable(ended.out + ended.err));
        // This refusal is expected on standard output, unlike the rows of exitCodes that end with
        // 2, which are checked on standard error.
        QVERIFY(ended.out.contains(u"Fel användarnamn eller lösenord"_s));
        QVERIFY(QFile::exists(local + u"/later.txt"_s));

        // Sets up the case without a session and also clears away what this test stored.
        QVERIFY(awaitTask(store.deleteAll()).ok());
        const Outcome none = runSync({ u"--once"_s, u"--local"_s, local });
        QCOMPARE(none.exitCode, 2);
        QVERIFY2(none.err.contains(u"Ingen sparad session"_s), qPrintable(none.err));
    }

    // SIGTERM while files are coming in: the file in hand is finished, nothing is left half
    // written, and the next pass brings the rest.
    void sigtermMidRunLeavesNoPartialFile()
    {
        const QString remoteDir = m_server->filesDir() + u"/Users/bob/many"_s;
        // At 64 KiB each, 1000 files make 62.5 MiB, so plenty remains when the signal is sent
        // after about ten.
        const int count = 1000;
        for (int i = 0; i < count; ++i)
            writeFile(remoteDir + u"/file%1.bin"_s.arg(i, 4, 10, QChar(u'0')),
                QByteArray(64 * 1024, char('a' + i % 26)));
        const QString local = m_local.path() + u"/many"_s;
        // Has no --once, so the process keeps watching; the final run adds it in front of the same
        // arguments.
        const QStringList arguments { u"--server"_s, m_server->baseUrlText(), u"--user"_s, u"bob"_s,
            u"--local"_s, local, u"--remote"_s, u"Users/bob/many"_s };

        QProcess process;
        startSync(process, arguments, "bob-pw\n"); // watching, until it is told to stop
        // Told to stop once the first files are in place: many more are still to come.
        const auto arrivedSoFar = [&] {
            QStringList files = filesBelow(local);
            // Partial files and the state file do not count as arrived.
            files.removeIf([](const QString &rel) {
                return rel.endsWith(u".part"_s) || rel == u".sync_state.json"_s;
            });
            return files.size();
        };
        QElapsedTimer waited;
        waited.start();
        QByteArray out;
        while (arrivedSoFar() < 10 && process.state() == QProcess::Running
            && waited.elapsed() < 60000) {
            // A short wait keeps the signal close to the tenth file. Reading along the way keeps
            // the pipe from filling and saves the output for the checks below.
            process.waitForReadyRead(5);
            out += process.readAllStandardOutput();
        }
        // Had the process ended already, the signal would prove nothing.
        QVERIFY2(process.state() == QProcess::Running, out.constData());
        QCOMPARE(::kill(pid_t(process.processId()), SIGTERM), 0);
        QVERIFY(process.waitForFinished(60000));
        const QByteArray all = out + process.readAllStandardOutput();
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        // A run cut short counts as incomplete and gives 1, not 0, although the process ends
        // normally.
        QVERIFY2(process.exitCode() == 1, all.constData());
        QVERIFY(all.contains("Avbruten."));

        const QStringList arrived = filesBelow(local);
        // A complete folder would hold 1001 files with the state file, so fewer than 1000 means
        // that some were still to come.
        QVERIFY2(arrived.size() < count, "the run was not cut short");
        for (const QString &rel : arrived) {
            QVERIFY2(!rel.endsWith(u".part"_s), qPrintable(rel));
            if (rel != u".sync_state.json"_s)
                QVERIFY2(readFile(local + u'/' + rel) == readFile(remoteDir + u'/' + rel),
                    qPrintable(rel));
        }

        const Outcome rest = runSync(QStringList { u"--once"_s } + arguments, "bob-pw\n");
        QVERIFY2(rest.exitCode == 0, qPrintable(rest.out + rest.err));
        // All 1000 files and the state file.
        QCOMPARE(filesBelow(local).size(), count + 1);
        // Files that arrived before the signal must not be taken for edits that clash with the
        // server's.
        QVERIFY(!rest.out.contains(u"Konflikt"_s));
    }

    // Watching with nothing in hand, a signal ends it at once with the last run's outcome.
    void signalWhileIdleEndsAtOnce()
    {
        QDir().mkpath(m_server->filesDir() + u"/Users/bob/idle"_s);
        const QString local = m_local.path() + u"/idle"_s;
        writeFile(local + u"/one.txt"_s, "1");
        QProcess process;
        startSync(process,
            { u"--server"_s, m_server->baseUrlText(), u"--user"_s, u"bob"_s, u"--local"_s, local,
                u"--remote"_s, u"Users/bob/idle"_s },
            "bob-pw\n");
        // The closing line of the first pass is the sign that the process has nothing left in
        // hand.
        const QByteArray out = readUntil(process,
            [](const QByteArray &out) { return out.contains("] Synkronisering färdig!"); });
        // readUntil also returns when the process ends or time runs out, so the text is checked
        // again before the signal.
        QVERIFY2(out.contains("] Synkronisering färdig!"), out.constData());
        // SIGINT here and SIGTERM above, so both ways of stopping are covered.
        QCOMPARE(::kill(pid_t(process.processId()), SIGINT), 0);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        // The finished pass went well, so 0 is expected, in contrast to the 1 of an interrupted
        // one.
        QCOMPARE(process.exitCode(), 0);
    }

private:
    std::unique_ptr<RefServer> m_server;
    std::unique_ptr<RefServer> m_limited;
    // Removed with its contents when the test object is destroyed.
    QTemporaryDir m_local;
    int m_case = 0;
};

// Gives the test a core application without a GUI, so it too runs where there is no display.
QTEST_GUILESS_MAIN(TestSyncCommand)
#include "tst_sync_command.moc"
