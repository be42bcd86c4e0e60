// The real secure store against a real Secret Service (gnome-keyring in a private D-Bus
// session: run inside scripts/with-secret-service), and its error when there is none.

#include "session/app_state.h"
#include "session_reset.h"

#include "await_task.h"
#include "scripted_server.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using testsupport::awaitTask;

namespace {

// The value of the `server` attribute in each `secret-tool` query below. It has to equal what
// KeychainStore files its entries under, or the lookups find nothing.
const QString kService = QStringLiteral("corvane");
const char kProbeArgument[] = "--probe-store";
// Compared literally as the start of the store's error text, so a change of wording in the store
// has to be repeated here.
const QString kNoKeyring = QStringLiteral("Ingen nyckelring (Secret Service) är tillgänglig: ");

// What `secret-tool` finds for a key of the store: the value, or none.
std::optional<QString> lookUp(const QString &key)
{
    // A key without an entry, a tool that cannot start and one that runs past 20 seconds all give
    // nullopt. The output is compared untrimmed, as the stored value has to match exactly.
    QProcess tool;
    tool.start("secret-tool", { "lookup", "server", kService, "user", key });
    if (!tool.waitForFinished(20000) || tool.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// How many entries `secret-tool` finds for a key.
int countEntries(const QString &key)
{
    QProcess tool;
    tool.start("secret-tool", { "search", "--all", "server", kService, "user", key });
    tool.waitForFinished(20000);
    // Both streams are joined, so the count does not depend on which of them carries the attribute
    // lines. Each entry found contributes one `attribute.user = ` line.
    const QByteArray all = tool.readAllStandardOutput() + tool.readAllStandardError();
    return all.count("attribute.user = ");
}

// Child mode: every operation of the store, each error text on its own line.
int probeStore(int argc, char **argv)
{
    // The tasks need an application object, but no exec(): awaitTask spins an event loop of its
    // own. An operation that succeeds has an empty error text and prints a blank line, which
    // runProbe() drops, so fewer than three lines reach the test.
    QCoreApplication app(argc, argv);
    KeychainStore store;
    const auto write = awaitTask(store.write("token", "secret"), 60000);
    const auto read = awaitTask(store.read("token"), 60000);
    const auto deleteAll = awaitTask(store.deleteAll(), 60000);
    for (const QString &text : { write.errorText(), read.errorText(), deleteAll.errorText() })
        std::printf("%s\n", text.toUtf8().constData());
    return 0;
}

} // namespace

// Each test starts from an emptied keyring, because init() runs before each test function and each
// data row. The tests check the store from both sides: through its own API and through
// `secret-tool`, which reads the keyring independently.
class TstKeychainStore : public QObject
{
    Q_OBJECT

    // Runs this binary in probe mode with the given environment; answers its output lines.
    QStringList runProbe(const QProcessEnvironment &environment)
    {
        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), { kProbeArgument });
        if (!child.waitForFinished(60000)) { // a hanging store is the fault this would show
            // kill() only asks for the end; waiting for it keeps the QProcess from being destroyed
            // while its process still runs. The single line answered then fails the caller's check
            // for three lines.
            child.kill();
            child.waitForFinished();
            return { "probe did not finish" };
        }
        return QString::fromUtf8(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("needs a Secret Service: run inside scripts/with-secret-service");
    }

    void init()
    {
        // The temporary store lives until the whole expression is evaluated, so it outlasts the
        // task that awaitTask runs on it.
        AWAIT_DONE(KeychainStore().deleteAll());
        AppState::setStore(std::make_unique<KeychainStore>());
        testsupport::resetSession();
    }

    // Removes what the last test left behind. The result is not checked, so a failure here does
    // not fail the run.
    void cleanupTestCase() { awaitTask(KeychainStore().deleteAll()); }

    void readWriteOneEntryPerKey()
    {
        KeychainStore store;
        // A key that was not written reads as an empty optional, not as an error. The end of this
        // test checks the counterpart: a stored empty string comes back as a value.
        AWAIT_OK(absent, store.read("last_todo_list"));
        QCOMPARE(absent, std::optional<QString>());

        // The second write to a key has to replace the first. If it added an entry, reading could
        // still give the right text, so the entries are counted as well.
        AWAIT_DONE(store.write("last_todo_list", "Inköp"));
        AWAIT_DONE(store.write("last_todo_list", "Inköp & mat"));
        AWAIT_OK(value, store.read("last_todo_list"));
        QCOMPARE(value, std::optional<QString>("Inköp & mat"));
        QCOMPARE(lookUp("last_todo_list"), std::optional<QString>("Inköp & mat"));
        QCOMPARE(countEntries("last_todo_list"), 1);

        AWAIT_DONE(store.write("lang", ""));
        AWAIT_OK(empty, store.read("lang"));
        QCOMPARE(empty, std::optional<QString>(""));
    }

    void savedSessionIsRestoredAndLogoutLeavesNoKey()
    {
        // The name is passed with spaces around it and expected as "bob" after the restore.
        AppState::login("tok-1", QStringLiteral("http://127.0.0.1:%1/").arg(ScriptedServer::closedPort()), " bob ",
            "read-write");
        AppState::languageNotifier->setValue("en");
        AWAIT_DONE(AppState::save());
        AWAIT_DONE(AppState::setLastKanbanBoard("Sprint"));
        AWAIT_DONE(AppState::setLastView("kanban"));
        // Fills further keys directly, so that the check after logout() also covers entries that
        // the calls above may not have written.
        for (const char *key : { "theme_mode", "sync_local_path", "sync_remote_path",
                 "sync_auto_startup", "last_todo_list" })
            AWAIT_DONE(AppState::store().write(key, "x"));
        // Shows that the token did reach the keyring, and that `secret-tool` works here, before
        // its empty answers are taken as proof of deletion below.
        QCOMPARE(lookUp("token"), std::optional<QString>("tok-1"));

        // A new start: nothing in memory, a fresh store object.
        const QString savedUrl = AppState::serverUrl;
        testsupport::resetSession();
        AppState::setStore(std::make_unique<KeychainStore>());
        AWAIT_OK(restored, AppState::tryRestore());
        QVERIFY(restored);
        QCOMPARE(AppState::serverUrl, savedUrl);
        QCOMPARE(AppState::username, QString("bob"));
        QCOMPARE(AppState::token, QString("tok-1"));
        QCOMPARE(AppState::role, QString("read-write"));
        QCOMPARE(AppState::languageNotifier->value(), QString("en"));
        QCOMPARE(AppState::lastKanbanBoard, std::optional<QString>("Sprint"));

        AWAIT_DONE(AppState::logout());
        QVERIFY(!AppState::api);
        // Goes through the store's own list of keys, so a key added to that list is checked here
        // without a change to the test.
        for (const QString &key : SecureStore::keys())
            QVERIFY2(!lookUp(key), qPrintable(key));
    }

    void deleteAllWithAbsentKeysIsNoError()
    {
        // init() has emptied the keyring, so the first deleteAll() finds just `token` and the
        // second finds nothing. Both have to succeed.
        KeychainStore store;
        AWAIT_DONE(store.write("token", "t"));
        AWAIT_DONE(store.deleteAll());
        AWAIT_DONE(store.deleteAll());
        QVERIFY(!lookUp("token"));
    }

    void noSecretService_data()
    {
        // The first row leaves the child without a bus address, the second gives it a working bus
        // on which the service name has no owner. Both have to end in the same kind of message.
        QTest::addColumn<bool>("withBus");
        QTest::newRow("no D-Bus session") << false;
        QTest::newRow("D-Bus session without a Secret Service") << true;
    }

    void noSecretService()
    {
        QFETCH(bool, withBus);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        // A copy: the changes below reach only the child, and this process keeps its own bus.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home.path());
        environment.remove("DISPLAY"); // no X11 to autolaunch a bus from
        // This process runs with a bus address, as initTestCase() demands, and the child would
        // inherit it and could find the real keyring.
        environment.remove("DBUS_SESSION_BUS_ADDRESS");

        QProcess bus;
        if (withBus) {
            // A session bus that activates no services, so nobody owns org.freedesktop.secrets.
            QFile config(home.filePath("bus.conf"));
            QVERIFY(config.open(QIODevice::WriteOnly));
            config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                         "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/"
                         "busconfig.dtd\">\n<busconfig><type>session</type>"
                         "<listen>unix:tmpdir="
                + home.path().toUtf8()
                + "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                  "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
            // Closing flushes the buffered text, so the daemon started next reads a complete file.
            config.close();
            // With --nofork the daemon stays the process that `bus` controls, so terminate()
            // reaches it. The socket name under `tmpdir` is chosen at start, so the address has to
            // be read from standard output, descriptor 1.
            bus.start("dbus-daemon",
                { "--nofork", "--print-address=1", "--config-file", config.fileName() });
            QVERIFY(bus.waitForReadyRead(20000));
            const QString address = QString::fromUtf8(bus.readLine()).trimmed();
            QVERIFY(!address.isEmpty());
            environment.insert("DBUS_SESSION_BUS_ADDRESS", address);
        }

        // The bus has to outlive the probe, so it is stopped only after the child has answered.
        const QStringList lines = runProbe(environment);
        if (withBus) {
            bus.terminate();
            bus.waitForFinished(10000);
        }

        // One line each for write, read and deleteAll. An operation that succeeded would leave
        // two, a hanging child one.
        QCOMPARE(lines.size(), 3);
        for (const QString &line : lines) {
            QVERIFY2(line.startsWith(kNoKeyring), qPrintable(line));
            QVERIFY2(line.size() > kNoKeyring.size(), "the keyring's own text follows");
        }
    }
};

int main(int argc, char **argv)
{
    // Checked before anything else: QTest does not know this argument, and probeStore() creates
    // its own QCoreApplication, of which a process may have only one at a time.
    if (argc > 1 && qstrcmp(argv[1], kProbeArgument) == 0)
        return probeStore(argc, argv);
    QCoreApplication app(argc, argv);
    TstKeychainStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keychain_store.moc"
