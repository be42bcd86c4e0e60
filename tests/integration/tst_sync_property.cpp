// A randomised judge of the sync engine against the reference server. Each scenario, from its
// own seed, edits both sides the way people do (create, edit, edit to an older time, delete,
// rename, replace by a link, awkward names), runs the engine in between, and now and then edits
// a file while a transfer is going. After each scenario:
// - nothing was written outside the local folder;
// - two quiet runs leave both sides holding the same files;
// - every content a user wrote is still on a side, in the server's versions or in a conflict
//   copy, unless the user overwrote or deleted it.
// CORVANE_SYNC_SCENARIOS sets how many scenarios run (default 200); CORVANE_SYNC_SEED runs one, or
// with CORVANE_SYNC_SCENARIOS a range from it. Long runs need QTEST_FUNCTION_TIMEOUT raised.

#include "await_task.h"
#include "ref_server.h"

#include "sync/folder_syncer.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

#include <random>

using namespace Qt::Literals::StringLiterals;
using testsupport::awaitTask;

namespace {

const QStringList names { u"a.txt"_s, u"b.md"_s, u"citat \"q\".txt"_s, u"#hash"_s,
    u"50% rabatt.txt"_s, u"vad?.txt"_s, u" blank först"_s, u"blank sist "_s, u"Åäö.txt"_s,
    u".dold"_s, u"d/x.txt"_s, u"d/e/y.txt"_s, QString(200, u'n') + u".txt"_s };

void setTime(const QString &file, qint64 ms)
{
    struct timespec times[2] = { { 0, UTIME_OMIT }, { time_t(ms / 1000), long(ms % 1000) * 1000000 } };
    ::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, AT_SYMLINK_NOFOLLOW);
}

qint64 timeOf(const QString &file)
{
    struct stat info {};
    ::lstat(QFile::encodeName(file).constData(), &info);
    return qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

QByteArray contentOf(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Regular files below `root` by relative path, without the state file.
QMap<QString, QByteArray> filesBelow(const QString &root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink() || !info.isFile())
            continue;
        const QString rel = QDir(root).relativeFilePath(path);
        if (rel != u".sync_state.json"_s)
            files.insert(rel, contentOf(path));
    }
    return files;
}

// Paths at or below a local link: they stay as they are and take no part.
QMap<QString, QByteArray> withoutLinkedPaths(QMap<QString, QByteArray> files, const QString &local)
{
    files.removeIf([&](const auto &item) {
        QString path = local;
        for (const QString &segment : item.key().split(u'/')) {
            path += u'/' + segment;
            if (QFileInfo(path).isSymLink())
                return true;
        }
        return false;
    });
    return files;
}

// One side as the user sees it: the local folder or the server's folder on its disk.
struct Side
{
    QString dir;
    bool local = false;
};

class Scenario
{
public:
    Scenario(quint32 seed, const QString &local, const QString &remote, const QString &elsewhere)
        : m_random(seed)
        , m_seed(seed)
        , m_sides { Side { local, true }, Side { remote, false } }
        , m_elsewhere(elsewhere)
        , m_clock(1760000000000 + qint64(seed % 1000) * 3600000)
    { }

    // One random edit on one side, as a user (or another client on the server) makes it.
    void editSomething()
    {
        const Side &side = m_sides[pick(2)];
        const QString rel = names.at(pick(int(names.size())));
        const QString path = side.dir + u'/' + rel;
        const QFileInfo info(path);
        const bool exists = info.isFile() && !info.isSymLink();
        switch (pick(exists ? 6 : 1)) {
        case 0: // create or overwrite with a new content and a time a little later
            write(side, rel, m_clock += 1000 + pick(3000));
            break;
        case 1: // edit, keeping a time older than the file's
            write(side, rel, timeOf(path) - 1000 * (1 + pick(300)));
            break;
        case 2:
            forget(rel, path);
            QFile::remove(path);
            trace(u"%1 delete %2"_s.arg(sideName(side), rel));
            break;
        case 3: { // rename within the folder tree
            const QString to = names.at(pick(int(names.size())));
            const QString target = side.dir + u'/' + to;
            if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
                break;
            QDir().mkpath(QFileInfo(target).absolutePath());
            const QByteArray content = contentOf(path);
            if (QFile::rename(path, target)) {
                // To the sync a rename is a deletion and a new file: the document at the old
                // path goes, with the versions it had; its content lives on under the new name.
                forget(rel, content);
                m_expected.insert(content);
                m_history[to].append(content);
                trace(u"%1 rename %2 -> %3"_s.arg(sideName(side), rel, to));
            }
            break;
        }
        case 4: // replaced by a link (local only)
            if (!side.local)
                break;
            forget(rel, path);
            QFile::remove(path);
            QFile::link(m_elsewhere + u"/target.txt"_s, path);
            trace(u"local link %1"_s.arg(rel));
            break;
        default:
            write(side, rel, m_clock += 1000 + pick(3000));
            break;
        }
    }

    // Edits during transfers happen from the log: at most one per run.
    void maybeEditDuringTransfer(const QString &line)
    {
        if (m_editedThisRun || (!line.contains(u"] Laddar ner: "_s) && !line.contains(u"] Laddar upp: "_s)))
            return;
        if (pick(3) != 0)
            return;
        m_editedThisRun = true;
        trace(u"during: "_s + line.mid(11));
        editSomething();
    }
    void startRun() { m_editedThisRun = false; }

    int pick(int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(m_random)); }

    const QSet<QByteArray> &expected() const { return m_expected; }
    QString traceText() const { return m_trace.join(u"\n    "_s); }
    void trace(const QString &step) { m_trace.append(step); }

private:
    QString sideName(const Side &side) const { return side.local ? u"local"_s : u"server"_s; }

    void write(const Side &side, const QString &rel, qint64 mtime)
    {
        const QString path = side.dir + u'/' + rel;
        if (QFileInfo(path).isSymLink())
            return; // a link is the user's too; it stays
        forget(rel, path);
        const QByteArray content = "seed %1 content %2\n"_ba.replace("%1", QByteArray::number(m_seed))
                                       .replace("%2", QByteArray::number(++m_contents));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        file.write(content);
        file.close();
        setTime(path, mtime);
        m_expected.insert(content);
        m_history[rel].append(content);
        trace(u"%1 write %2 (%3) @%4"_s.arg(sideName(side), rel, QString::fromUtf8(content.trimmed()))
                  .arg(mtime));
    }

    // What a user overwrites or deletes may go, and with it what the document held before
    // (a deleted document's versions go with it on the server).
    void forget(const QString &rel, const QString &path)
    {
        if (QFileInfo(path).isFile() && !QFileInfo(path).isSymLink())
            forget(rel, contentOf(path));
    }
    void forget(const QString &rel, const QByteArray &content)
    {
        m_expected.remove(content);
        const QList<QByteArray> &history = m_history[rel];
        const qsizetype at = history.indexOf(content);
        for (qsizetype i = 0; i < at; ++i)
            m_expected.remove(history.at(i));
    }

    std::mt19937 m_random;
    quint32 m_seed;
    Side m_sides[2];
    QString m_elsewhere;
    qint64 m_clock;
    int m_contents = 0;
    bool m_editedThisRun = false;
    QSet<QByteArray> m_expected;
    QHash<QString, QList<QByteArray>> m_history; // the contents each path held, oldest first
    QStringList m_trace;
};

} // namespace

class TestSyncProperty : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void scenarios();

private:
    // Runs one scenario; an empty answer when every property held, else what went wrong.
    QString runScenario(quint32 seed);
    QString runEngine(Scenario &scenario, const QString &local, const QString &root);

    std::unique_ptr<RefServer> m_server;
    std::shared_ptr<CorvaneApi> m_api;
};

void TestSyncProperty::initTestCase()
{
    m_server = std::make_unique<RefServer>();
    QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
    const QString token = m_server->login(m_server->adminName(), m_server->adminPassword());
    QVERIFY(!token.isEmpty());
    m_api = std::make_shared<CorvaneApi>(m_server->baseUrlText(), u"Bearer "_s + token);
}

QString TestSyncProperty::runEngine(Scenario &scenario, const QString &local, const QString &root)
{
    scenario.startRun();
    FolderSyncer::globalLogs.clear();
    FolderSyncer syncer(m_api, local, root, u"admin"_s);
    const auto awaited = awaitTask(syncer.run());
    if (!awaited.ok())
        return u"run failed: "_s + awaited.errorText();
    // A held mass deletion is answered as a user who meant it would answer.
    if (FolderSyncer::heldDeletions->question().count > 0) {
        scenario.trace(u"held deletions confirmed"_s);
        FolderSyncer::answerHeldDeletions(true);
    }
    scenario.trace(u"run: "_s + FolderSyncer::globalLogs.mid(4).join(u" | "_s));
    return {};
}

QString TestSyncProperty::runScenario(quint32 seed)
{
    QTemporaryDir temp;
    const QString local = temp.path() + u"/L"_s;
    const QString elsewhere = temp.path() + u"/elsewhere"_s;
    QDir().mkpath(local);
    QDir().mkpath(elsewhere);
    QFile target(elsewhere + u"/target.txt"_s);
    target.open(QIODevice::WriteOnly);
    target.write("not the user's synced file\n");
    target.close();
    const QString root = u"Users/admin/prop%1"_s.arg(seed);
    const QString remote = m_server->filesDir() + u'/' + root;
    QDir().mkpath(remote);

    // Both HTTP clients of the engine's listings and downloads are judged: odd seeds take
    // libcurl's, which the background service uses.
    CorvaneApi::setBulkClient(seed % 2 ? CorvaneApi::BulkClient::Curl : CorvaneApi::BulkClient::Qt);
    auto qtAgain = qScopeGuard([] { CorvaneApi::setBulkClient(CorvaneApi::BulkClient::Qt); });

    Scenario scenario(seed, local, remote, elsewhere);
    const auto connection = connect(FolderSyncer::logStreamController, &SyncLogStream::line,
        this, [&scenario](const QString &line) { scenario.maybeEditDuringTransfer(line); });
    auto finish = qScopeGuard([&] { disconnect(connection); });
    auto fail = [&scenario](const QString &why) {
        return why + u"\n  steps:\n    "_s + scenario.traceText();
    };

    const int steps = 2 + scenario.pick(5);
    for (int step = 0; step < steps; ++step) {
        const int edits = 1 + scenario.pick(4);
        for (int i = 0; i < edits; ++i)
            scenario.editSomething();
        if (const QString error = runEngine(scenario, local, root); !error.isEmpty())
            return fail(error);
    }
    disconnect(connection);
    for (int quiet = 0; quiet < 2; ++quiet) {
        if (const QString error = runEngine(scenario, local, root); !error.isEmpty())
            return fail(error);
    }

    // Nothing outside the local folder.
    QStringList top = QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    top.sort();
    if (top != QStringList { u"L"_s, u"elsewhere"_s })
        return fail(u"written outside the local folder: "_s + top.join(u", "_s));
    if (filesBelow(elsewhere).size() != 1 || contentOf(elsewhere + u"/target.txt"_s) != "not the user's synced file\n")
        return fail(u"a link's target was written through"_s);

    // Both sides alike.
    const auto localFiles = withoutLinkedPaths(filesBelow(local), local);
    const auto remoteFiles = withoutLinkedPaths(filesBelow(remote), local);
    if (localFiles != remoteFiles) {
        QStringList differences;
        for (const QString &rel : localFiles.keys() + remoteFiles.keys()) {
            if (localFiles.value(rel) != remoteFiles.value(rel))
                differences.append(u"%1: local %2, server %3"_s.arg(rel,
                    QString::fromUtf8(localFiles.value(rel, "<none>").trimmed()),
                    QString::fromUtf8(remoteFiles.value(rel, "<none>").trimmed())));
        }
        differences.removeDuplicates();
        return fail(u"the sides differ after two quiet runs: "_s + differences.join(u"; "_s));
    }

    // Every content the user wrote is somewhere: a side, a conflict copy or a server version.
    QSet<QByteArray> kept;
    for (const QByteArray &content : localFiles)
        kept.insert(content);
    QDirIterator it(m_server->dataDir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        kept.insert(contentOf(it.next()));
    for (const QByteArray &content : scenario.expected()) {
        if (!kept.contains(content))
            return fail(u"lost: "_s + QString::fromUtf8(content.trimmed()));
    }
    return {};
}

void TestSyncProperty::scenarios()
{
    // CORVANE_SYNC_SEED alone reruns one scenario; with CORVANE_SYNC_SCENARIOS, a range from it.
    const bool seedGiven = qEnvironmentVariableIsSet("CORVANE_SYNC_SEED");
    const quint32 first = seedGiven ? quint32(qEnvironmentVariableIntValue("CORVANE_SYNC_SEED")) : 1;
    const int total = qEnvironmentVariableIsSet("CORVANE_SYNC_SCENARIOS")
        ? qEnvironmentVariableIntValue("CORVANE_SYNC_SCENARIOS")
        : (seedGiven ? 1 : 200);
    for (int i = 0; i < total; ++i) {
        const quint32 seed = first + quint32(i);
        const QString failure = runScenario(seed);
        if (!failure.isEmpty())
            qInfo().noquote() << "seed" << seed << failure; // QtTest cuts long messages
        QVERIFY2(failure.isEmpty(),
            qPrintable(u"seed %1 (CORVANE_SYNC_SEED=%1 reruns it): %2"_s.arg(seed).arg(failure)));
    }
}

QTEST_GUILESS_MAIN(TestSyncProperty)
#include "tst_sync_property.moc"
