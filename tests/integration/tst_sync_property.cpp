// A randomised judge of the sync engine against the reference server. Each scenario, from its
// own seed, edits both sides the way people do (create, edit, edit to an older time, delete,
// rename, replace by a link, awkward names), runs the engine in between, and now and then edits
// a file while a transfer is going. After each scenario:
// - nothing was written outside the local folder;
// - two quiet runs leave both sides holding the same files;
// - every content a user wrote is still on a side, in the server's versions or in a conflict
//   copy, unless the user overwrote or deleted it.
// A held mass deletion is answered as the scenario's user would: carried out when the user
// removed every path it names, otherwise the files are copied back.
//
// Beyond that plain world, one test function per kind of trouble, each with the same oracle:
// - faultScenarios: the engine talks to the server through a proxy that answers some uploads
//   and deletions with a redirect to a login page or an empty 200, cuts downloads off or
//   shortens them, stalls requests and answers listings with another folder's; the quiet runs
//   go through it with its faults off;
// - twoComputers: a second local folder on the same server folder, with its own edits and runs,
//   some at the same time as the first's;
// - mountBelowRoot (as root): a drive (tmpfs) appears over a folder below the root and goes
//   again between runs; while it is there nothing below it is transferred or deleted, and an
//   emptied mount point with many known files neither deletes them nor goes itself;
// - killedRuns: the real `corvane sync --once` killed (SIGKILL) at a random moment, then run
//   again: no leftovers, and the sides converge.
// CORVANE_SYNC_SCENARIOS sets how many scenarios each function runs; CORVANE_SYNC_SEED runs one,
// or with CORVANE_SYNC_SCENARIOS a range from it; CORVANE_SYNC_KEEP_GOING=1 runs them all and
// reports every failing seed. Name a test function on the command line to run it alone. Long
// runs need QTEST_FUNCTION_TIMEOUT raised.

#include "await_task.h"
#include "fault_proxy.h"
#include "ref_server.h"
#include "rerun_as.h"

#include "sync/folder_syncer.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <type_traits>

using namespace Qt::Literals::StringLiterals;
using testsupport::awaitTask;

namespace {

// A run's lines without those every run says (its start and the two scans), so that a trace
// shows what the run did, or why it ended early.
QStringList withoutRoutineLines(QStringList lines)
{
    lines.removeIf([](const QString &line) {
        const QString message = line.mid(11);
        return message.startsWith(u"Synk startad: "_s) || message.startsWith(u"Skannar "_s)
            || message.startsWith(u"Hittade "_s);
    });
    return lines;
}

const QStringList names { u"a.txt"_s, u"b.md"_s, u"citat \"q\".txt"_s, u"#hash"_s,
    u"50% rabatt.txt"_s, u"vad?.txt"_s, u" blank först"_s, u"blank sist "_s, u"Åäö.txt"_s,
    u".dold"_s, u"d/x.txt"_s, u"d/e/y.txt"_s, QString(200, u'n') + u".txt"_s };

// A whole folder of files made or deleted at once: enough to be held as a mass deletion
// (more than half of the synced files, at least FolderSyncer::massDeletionMinimum).
const QString massFolder = u"m"_s;
constexpr int massFiles = 15;

// The folder below the root where a drive is mounted, and the files a user keeps there.
const QString mountFolder = u"mnt"_s;
constexpr int mountFiles = 12;

// A run that takes longer than this is taken as hung (a normal one takes well under a second).
constexpr int runTimeoutMs = 20000;

// A stalled request fails only where the API has a limit for a request that gets no answer;
// until it has one, the proxy stalls nothing (a stall would hang the run for good).
constexpr bool apiHasStallLimit
    = std::is_constructible_v<CorvaneApi, QString, QString, std::chrono::milliseconds>;
constexpr bool stallFaultsOn = apiHasStallLimit;

// The API through the proxy: with a short stall limit where the API has one, so that a stalled
// request fails within the run instead of holding it.
template<typename Api = CorvaneApi>
std::shared_ptr<Api> makeProxiedApi(const QString &baseUrl, const QString &authorization)
{
    if constexpr (std::is_constructible_v<Api, QString, QString, std::chrono::milliseconds>)
        return std::make_shared<Api>(baseUrl, authorization, std::chrono::milliseconds(1500));
    else
        return std::make_shared<Api>(baseUrl, authorization);
}

// The paths a held-deletions question names, where the question carries them.
template<typename Question>
constexpr bool questionHasPaths = requires(const Question &q)
{
    QStringList(q.paths);
};
template<typename Question>
QStringList questionPaths(const Question &question)
{
    if constexpr (questionHasPaths<Question>)
        return question.paths;
    else
        return {};
}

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

// A content as the messages show it: its first line (large contents carry padding after it).
QString label(const QByteArray &content)
{
    return QString::fromUtf8(content.left(content.indexOf('\n')).trimmed());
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

QMap<QString, QByteArray> withoutFolder(QMap<QString, QByteArray> files, const QString &folder)
{
    files.removeIf([&](const auto &item) { return item.key().startsWith(folder + u'/'); });
    return files;
}

QMap<QString, QByteArray> onlyFolder(QMap<QString, QByteArray> files, const QString &folder)
{
    files.removeIf([&](const auto &item) { return !item.key().startsWith(folder + u'/'); });
    return files;
}

// Where two trees differ, path by path; empty when they are alike.
QString differences(const QMap<QString, QByteArray> &a, const QMap<QString, QByteArray> &b,
    const QString &aName, const QString &bName)
{
    QStringList lines;
    for (const QString &rel : a.keys() + b.keys()) {
        if (a.value(rel) != b.value(rel) || a.contains(rel) != b.contains(rel))
            lines.append(u"%1: %2 %3, %4 %5"_s.arg(rel, aName,
                a.contains(rel) ? label(a.value(rel)) : u"<none>"_s, bName,
                b.contains(rel) ? label(b.value(rel)) : u"<none>"_s));
    }
    lines.removeDuplicates();
    return lines.join(u"; "_s);
}

bool runCommand(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// 64-bit FNV-1a: the same value for the same text in every process, unlike qHash's seeding.
quint64 stableHash(const QByteArray &text, quint64 hash = 14695981039346656037ull)
{
    for (const char c : text)
        hash = (hash ^ quint8(c)) * 1099511628211ull;
    return hash;
}

// One side as the user sees it: a local folder or the server's folder on its disk.
struct Side
{
    QString dir;
    bool local = false;
    QString name;
};

class Scenario
{
public:
    Scenario(quint32 seed, QList<Side> sides, const QString &elsewhere)
        : m_random(seed)
        , m_seed(seed)
        , m_sides(std::move(sides))
        , m_elsewhere(elsewhere)
        , m_clock(1760000000000 + qint64(seed % 1000) * 3600000)
    { }

    // One random edit on one side, as a user (or another client on the server) makes it.
    void editSomething()
    {
        const Side &side = m_sides[pick(int(m_sides.size()))];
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
            remove(side, rel);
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
                m_removed[side.dir].insert(rel);
                m_removed[side.dir].remove(to);
                trace(u"%1 rename %2 -> %3"_s.arg(side.name, rel, to));
            }
            break;
        }
        case 4: // replaced by a link (local only)
            if (!side.local)
                break;
            forget(rel, path);
            QFile::remove(path);
            QFile::link(m_elsewhere + u"/target.txt"_s, path);
            m_removed[side.dir].insert(rel);
            trace(u"%1 link %2"_s.arg(side.name, rel));
            break;
        default:
            write(side, rel, m_clock += 1000 + pick(3000));
            break;
        }
    }

    // A whole folder at once on one side: made with many files where it has none, else deleted
    // with all of them (a deletion the engine holds back and asks about). `padding` makes the
    // files large enough for a run to take a while.
    void massEdit(int padding = 0)
    {
        const Side &side = m_sides[pick(int(m_sides.size()))];
        const QString folder = side.dir + u'/' + massFolder;
        const QStringList present = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        if (present.isEmpty()) {
            trace(u"%1 makes %2/ with %3 files"_s.arg(side.name, massFolder).arg(massFiles));
            for (int i = 0; i < massFiles; ++i)
                write(
                    side, u"%1/f%2.txt"_s.arg(massFolder).arg(i), m_clock += 1000, padding, false);
        } else {
            trace(u"%1 deletes %2/ with %3 files"_s.arg(side.name, massFolder).arg(present.size()));
            for (const QString &name : present)
                remove(side, massFolder + u'/' + name, false);
            QDir(folder).removeRecursively();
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

    qint64 nextTime() { return m_clock += 1000 + pick(3000); }
    int pick(int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(m_random)); }

    // A file the scenario writes itself (a drive's, or files moved by the user), expected kept.
    void expect(const QByteArray &content) { m_expected.insert(content); }
    // Every content the scenario ever wrote, kept or not.
    const QSet<QByteArray> &written() const { return m_written; }
    QByteArray newContent(int padding = 0)
    {
        QByteArray content = "seed %1 content %2\n"_ba.replace("%1", QByteArray::number(m_seed))
                                 .replace("%2", QByteArray::number(++m_contents));
        if (padding > 0)
            content += QByteArray(padding, char('a' + m_contents % 26)) + '\n';
        m_written.insert(content);
        return content;
    }

    // Whether the user removed `rel` on the side of `dir` (deleted it, renamed it away or put
    // a link in its place) and has not put a file there since.
    bool removedByUser(const QString &dir, const QString &rel) const
    {
        return m_removed.value(dir).contains(rel);
    }
    const QList<Side> &sides() const { return m_sides; }

    const QSet<QByteArray> &expected() const { return m_expected; }
    QString traceText() const { return m_trace.join(u"\n    "_s); }
    void trace(const QString &step) { m_trace.append(step); }

    void write(
        const Side &side, const QString &rel, qint64 mtime, int padding = 0, bool traced = true)
    {
        const QString path = side.dir + u'/' + rel;
        if (QFileInfo(path).isSymLink())
            return; // a link is the user's too; it stays
        forget(rel, path);
        const QByteArray content = newContent(padding);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        file.write(content);
        file.close();
        setTime(path, mtime);
        m_expected.insert(content);
        m_history[rel].append(content);
        m_removed[side.dir].remove(rel);
        if (traced)
            trace(u"%1 write %2 (%3) @%4"_s.arg(side.name, rel, label(content)).arg(mtime));
    }

private:
    void remove(const Side &side, const QString &rel, bool traced = true)
    {
        const QString path = side.dir + u'/' + rel;
        forget(rel, path);
        QFile::remove(path);
        m_removed[side.dir].insert(rel);
        if (traced)
            trace(u"%1 delete %2"_s.arg(side.name, rel));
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
    QList<Side> m_sides;
    QString m_elsewhere;
    qint64 m_clock;
    int m_contents = 0;
    bool m_editedThisRun = false;
    QSet<QByteArray> m_expected;
    QSet<QByteArray> m_written;
    QHash<QString, QList<QByteArray>> m_history; // the contents each path held, oldest first
    QHash<QString, QSet<QString>> m_removed; // by side folder: paths the user removed there
    QStringList m_trace;
};

// A faulty link, decided per request from the scenario's seed, the run and what was asked
// (not from the order in which concurrent requests arrive), so a seed replays the same faults.
FaultProxy::Fault pickFault(quint32 seed, int round, const FaultProxy::Request &request)
{
    using Fault = FaultProxy::Fault;
    const QByteArray key = QByteArray::number(seed) + ' ' + QByteArray::number(round) + ' '
        + request.method + ' ' + request.path + ' ' + QByteArray::number(request.occurrence);
    const quint64 dice = stableHash(key) % 1000;
    const bool either = (dice / 7) % 2 == 0; // which of a class's two faults
    if (stallFaultsOn && dice < 25)
        return Fault::Stall;
    if (request.method == "POST"
        && (request.path.startsWith("/upload/") || request.path.startsWith("/delete/")))
        return dice < 250 ? (either ? Fault::Redirect : Fault::EmptyOk) : Fault::None;
    if (request.method == "GET" && request.path.startsWith("/api/file/"))
        return dice < 250 ? (either ? Fault::CutBody : Fault::ShortBody) : Fault::None;
    if (request.method == "GET" && request.path.startsWith("/api/browse/"))
        return dice < 120 ? (either ? Fault::SiblingListing : Fault::AncestorListing) : Fault::None;
    return Fault::None;
}

// Only requests about the scenario's own root are faulted, so that what a faulty answer shows
// (the folder above the root holds the root and one folder beside it) is the scenario's alone,
// and a seed replays alike on its own and within a range.
FaultProxy::Rule faultRule(quint32 seed, std::shared_ptr<std::atomic<int>> round,
    const QString &root, const QSet<FaultProxy::Fault> &kinds)
{
    const QByteArray encodedRoot = QUrl::toPercentEncoding(root, "/");
    return [seed, round, encodedRoot, kinds](const FaultProxy::Request &request) {
        using Fault = FaultProxy::Fault;
        if (!request.path.contains(encodedRoot))
            return Fault::None;
        const Fault fault = pickFault(seed, *round, request);
        return kinds.contains(fault) ? fault : Fault::None;
    };
}

// The kinds of fault the proxy makes: all, or those CORVANE_SYNC_FAULTS names (by
// FaultProxy::name, comma-separated), to tell which kind a failing seed needs.
QSet<FaultProxy::Fault> faultKinds()
{
    using Fault = FaultProxy::Fault;
    QSet<Fault> kinds;
    const QStringList wanted
        = qEnvironmentVariable("CORVANE_SYNC_FAULTS").split(u',', Qt::SkipEmptyParts);
    for (const Fault fault : { Fault::Redirect, Fault::EmptyOk, Fault::CutBody, Fault::ShortBody,
             Fault::Stall, Fault::SiblingListing, Fault::AncestorListing }) {
        if (wanted.isEmpty() || wanted.contains(FaultProxy::name(fault)))
            kinds.insert(fault);
    }
    return kinds;
}

struct Computer
{
    QString name;
    QString local;
};

} // namespace

class TestSyncProperty : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void scenarios();
    void faultScenarios();
    void twoComputers();
    void mountBelowRoot();
    void killedRuns();

private:
    enum class Kind { Plain, Faults, TwoComputers, Mount, Kills };
    void runAll(Kind kind, int defaultCount);
    // Runs one scenario; an empty answer when every property held, else what went wrong.
    QString runScenario(Kind kind, quint32 seed);
    // One run of each computer's engine, all at the same time, then the held-deletions question
    // answered as the scenario's user would.
    QString runEngines(Scenario &scenario, const QList<Computer> &computers, const QString &root);
    QString runEngine(Scenario &scenario, const QString &local, const QString &root)
    {
        return runEngines(scenario, { Computer { u"L"_s, local } }, root);
    }
    // The local folder whose question was answered, or nothing.
    QString answerHeldDeletions(Scenario &scenario);
    // The real binary, killed at a random moment or not; a failure text when it could not run.
    void renewSession();
    QString runKilledBinary(
        Scenario &scenario, const QString &local, const QString &root, bool kill);

    // Each kind's own steps and checks, beside the plain scenario's.
    struct MountState;
    QString mountStep(Scenario &scenario, MountState &mount);
    QString checkMountAfterRun(Scenario &scenario, MountState &mount);

    std::unique_ptr<RefServer> m_server;
    QString m_token;
    std::shared_ptr<CorvaneApi> m_api; // straight to the server
    std::unique_ptr<FaultProxy> m_proxy; // for faultScenarios
    std::shared_ptr<CorvaneApi> m_proxiedApi;
    std::shared_ptr<std::atomic<int>> m_round = std::make_shared<std::atomic<int>>(0);
    bool m_proxyOn = false; // the scenario's engine goes through the proxy
    bool m_answerRunsAtOnce = false;
    QList<Computer> m_computers; // the scenario's
};

void TestSyncProperty::initTestCase()
{
    m_server = std::make_unique<RefServer>();
    QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
    m_token = m_server->login(m_server->adminName(), m_server->adminPassword());
    QVERIFY(!m_token.isEmpty());
    m_api = std::make_shared<CorvaneApi>(m_server->baseUrlText(), u"Bearer "_s + m_token);
    m_proxy = std::make_unique<FaultProxy>(m_server->port());
    QVERIFY(m_proxy->isListening());
    m_proxiedApi = makeProxiedApi(m_proxy->baseUrl(), u"Bearer "_s + m_token);
}

QString TestSyncProperty::answerHeldDeletions(Scenario &scenario)
{
    const HeldDeletions::Question question = FolderSyncer::heldDeletions->question();
    if (question.count == 0)
        return {};
    const QString sideName = question.removedOn == HeldDeletions::Local ? u"local"_s : u"server"_s;
    // Removed by the user: on that local side, or (for the server) on the server or on any
    // other computer, whose runs carried the removals there.
    auto userRemoved = [&](const QString &rel) {
        for (const Side &side : scenario.sides()) {
            const bool thisLocal = side.local && QDir(side.dir) == QDir(question.localRoot);
            const bool counts = question.removedOn == HeldDeletions::Local ? thisLocal : !thisLocal;
            if (counts && scenario.removedByUser(side.dir, rel))
                return true;
        }
        return false;
    };
    bool carryOut = true;
    QString why;
    if constexpr (questionHasPaths<HeldDeletions::Question>) {
        for (QString rel : questionPaths(question)) {
            if (rel.startsWith(question.localRoot + u'/'))
                rel = rel.mid(question.localRoot.size() + 1);
            if (!userRemoved(rel)) {
                carryOut = false;
                why = u" (not removed by the user: "_s + rel + u")"_s;
                break;
            }
        }
    } else {
        // The question names no paths: the user goes by the count, carrying out only as many
        // removals as they made on that side themselves.
        int removed = 0;
        for (const QString &rel : names)
            removed += userRemoved(rel) ? 1 : 0;
        for (int i = 0; i < massFiles; ++i)
            removed += userRemoved(u"%1/f%2.txt"_s.arg(massFolder).arg(i)) ? 1 : 0;
        carryOut = question.count <= removed;
        if (!carryOut)
            why = u" (the user removed %1)"_s.arg(removed);
    }
    scenario.trace(u"held deletions: %1 on the %2 side of %3: %4%5"_s.arg(question.count)
                       .arg(sideName, QFileInfo(question.localRoot).fileName(),
                           carryOut ? u"carried out"_s : u"restored"_s, why));
    FolderSyncer::answerHeldDeletions(carryOut);
    return question.localRoot;
}

QString TestSyncProperty::runEngines(
    Scenario &scenario, const QList<Computer> &computers, const QString &root)
{
    scenario.startRun();
    FolderSyncer::globalLogs.clear();
    ++*m_round;
    m_proxy->resetOccurrences();
    m_proxy->clearLog();
    const std::shared_ptr<CorvaneApi> &api = m_proxyOn ? m_proxiedApi : m_api;

    std::vector<std::unique_ptr<FolderSyncer>> syncers;
    std::vector<std::shared_ptr<const testsupport::detail::State<void>>> runs;
    for (const Computer &computer : computers) {
        syncers.push_back(std::make_unique<FolderSyncer>(api, computer.local, root, u"admin"_s));
        runs.push_back(testsupport::startTask(syncers.back()->run()));
    }
    auto allEnded = [&] {
        return std::all_of(runs.begin(), runs.end(), [](const auto &run) { return run->finished; });
    };
    QString failure;
    if (!testsupport::waitUntil(allEnded, runTimeoutMs)) {
        // A hung run: the link comes back (faults off, stalled requests closed) so it can end.
        m_proxy->setFaultsOn(false);
        m_proxy->releaseStalls();
        failure = u"a run did not end within %1 s"_s.arg(runTimeoutMs / 1000);
        if (!testsupport::waitUntil(allEnded, 30000)) {
            for (auto &syncer : syncers)
                (void)syncer.release(); // still running: it must outlive its coroutine
            return failure + u" nor after the faults were lifted"_s;
        }
    }
    syncers.clear(); // each holds its folder's lock until it goes
    QStringList names;
    for (const Computer &computer : computers)
        names.append(computer.name);
    QStringList faults = m_proxy->log();
    faults.sort();
    if (!faults.isEmpty())
        scenario.trace(u"faults: "_s + faults.join(u", "_s));
    scenario.trace(names.join(u'+') + u" run: "_s + withoutRoutineLines(FolderSyncer::globalLogs).join(u" | "_s));
    for (size_t i = 0; i < runs.size(); ++i) {
        if (!runs[i]->result.ok())
            return u"run of %1 failed: %2"_s.arg(
                computers[int(i)].name, runs[i]->result.errorText());
    }
    if (!failure.isEmpty())
        return failure;
    // An answer starts a run of its folder at once, as the service does; with two computers in
    // this one process that matters, for the answer waits for the next run of the process.
    const QString answered = answerHeldDeletions(scenario);
    if (!answered.isEmpty() && m_answerRunsAtOnce) {
        for (const Computer &computer : m_computers) {
            if (QDir(computer.local) == QDir(answered))
                return runEngines(scenario, { computer }, root);
        }
    }
    return {};
}

// ---- The real binary, killed ----

QString TestSyncProperty::runKilledBinary(
    Scenario &scenario, const QString &local, const QString &root, bool kill)
{
    scenario.startRun();
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(u"DISPLAY"_s);
    env.remove(u"WAYLAND_DISPLAY"_s);
    env.remove(u"QT_QPA_PLATFORM"_s);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(CORVANE_APP_PATH),
        { u"sync"_s, u"--once"_s, u"--local"_s, local, u"--remote"_s, root, u"--server"_s,
            m_server->baseUrlText(), u"--user"_s, m_server->adminName() });
    if (!process.waitForStarted())
        return u"the binary did not start: "_s + process.errorString();
    process.write(m_server->adminPassword().toUtf8() + '\n');
    process.closeWriteChannel();

    // Killed after a delay, or when it prints a given line: both from the seed.
    const bool byLine = scenario.pick(2) == 0;
    const int delayMs = scenario.pick(300);
    const int atLine = 1 + scenario.pick(8);
    QString killedAt;
    auto killNow = [&](const QString &when) {
        if (!killedAt.isEmpty() || process.state() != QProcess::Running)
            return;
        killedAt = when;
        ::kill(pid_t(process.processId()), SIGKILL);
    };
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, [&] { killNow(u"after %1 ms"_s.arg(delayMs)); });
    if (kill && !byLine)
        timer.start(delayMs);
    QStringList lines;
    QByteArray pending;
    connect(&process, &QProcess::readyReadStandardOutput, this, [&] {
        pending += process.readAllStandardOutput();
        qsizetype newline;
        while ((newline = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(newline));
            pending.remove(0, newline + 1);
            lines.append(line);
            scenario.maybeEditDuringTransfer(line);
            if (kill && byLine && lines.size() == atLine)
                killNow(u"at line %1"_s.arg(atLine));
        }
    });
    const bool ended
        = testsupport::waitUntil([&] { return process.state() == QProcess::NotRunning; }, 120000);
    if (!ended) {
        process.kill();
        process.waitForFinished();
        return u"the binary did not end in time: "_s + lines.join(u" | "_s);
    }
    lines.append(QString::fromUtf8(pending + process.readAllStandardOutput())
                     .split(u'\n', Qt::SkipEmptyParts));
    scenario.trace(
        u"binary run (%1): %2"_s.arg(killedAt.isEmpty() ? u"to its end"_s : u"killed "_s + killedAt,
            lines.mid(3).join(u" | "_s)));
    // Each sign-in of the binary is a session of the same account, and the server keeps only
    // the newest few: the test's own session is renewed so that it is never the one that ends.
    renewSession();
    if (killedAt.isEmpty()
        && (process.exitStatus() != QProcess::NormalExit || process.exitCode() > 1))
        return u"the binary ended with %1: %2"_s.arg(process.exitCode())
            .arg(QString::fromUtf8(process.readAllStandardError()));
    return {};
}

void TestSyncProperty::renewSession()
{
    m_token = m_server->login(m_server->adminName(), m_server->adminPassword());
    m_api = std::make_shared<CorvaneApi>(m_server->baseUrlText(), u"Bearer "_s + m_token);
    m_proxiedApi = makeProxiedApi(m_proxy->baseUrl(), u"Bearer "_s + m_token);
}

// Leftovers of a run that may not stay once a complete run has followed: fetched-ahead
// ".corvane-*.part" files, and the state's temporary file.
QStringList leftoversBelow(const QString &root)
{
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = it.fileName();
        if ((name.startsWith(u".corvane-"_s) && name.endsWith(u".part"_s))
            || name == u".sync_state.json.tmp"_s
            || (name == u".sync_state.json"_s
                && QFileInfo(path).absolutePath() != QDir(root).absolutePath()))
            found.append(QDir(root).relativeFilePath(path));
    }
    return found;
}

// ---- A drive mounted below the root ----

struct TestSyncProperty::MountState
{
    QString drive; // a tmpfs outside the root: the drive's own storage
    QString disk; // the folder on it that appears at the mount point
    QString point; // the mount point below the root
    QString remote; // the server's folder of the synced root
    bool mounted = false;
    QMap<QString, QByteArray> driveFiles; // what the user keeps on the drive, below `disk`
    // As it stood before the run:
    QMap<QString, QByteArray> serverBelow;
    bool emptyPoint = false;
};

QString TestSyncProperty::mountStep(Scenario &scenario, MountState &mount)
{
    const Side &local = scenario.sides().at(0);
    auto mountDrive = [&] {
        QDir().mkpath(mount.point); // as the user makes it, when a run removed it
        if (!runCommand(u"mount"_s, { u"--bind"_s, mount.disk, mount.point }))
            return false;
        mount.mounted = true;
        return true;
    };
    switch (scenario.pick(5)) {
    case 0:
        if (mount.mounted) {
            if (!runCommand(u"umount"_s, { mount.point }))
                return u"umount failed"_s;
            mount.mounted = false;
            scenario.trace(u"drive unmounted from %1/"_s.arg(mountFolder));
        } else {
            if (!mountDrive())
                return u"mount failed"_s;
            scenario.trace(u"drive mounted at %1/ holding %2 files"_s.arg(mountFolder)
                               .arg(mount.driveFiles.size()));
        }
        break;
    case 1:
        if (mount.mounted) { // a new file on the drive
            const QString rel = u"drive%1.txt"_s.arg(scenario.pick(1000));
            if (mount.driveFiles.contains(rel))
                break;
            const QByteArray content = scenario.newContent();
            QFile file(mount.point + u'/' + rel);
            if (!file.open(QIODevice::WriteOnly))
                return u"cannot write on the drive"_s;
            file.write(content);
            file.close();
            mount.driveFiles.insert(rel, content);
            scenario.expect(content);
            scenario.trace(u"drive gets %1 (%2)"_s.arg(rel, label(content)));
        } else if (QDir(mount.point).isEmpty()) { // the user's own files in the folder
            scenario.trace(u"local makes %1/ with %2 files"_s.arg(mountFolder).arg(mountFiles));
            for (int i = 0; i < mountFiles; ++i)
                scenario.write(
                    local, u"%1/k%2.txt"_s.arg(mountFolder).arg(i), scenario.nextTime(), 0, false);
        }
        break;
    case 2: { // the folder's files moved onto the drive, which is then mounted in their place
        if (mount.mounted)
            break;
        const QStringList files = QDir(mount.point).entryList(QDir::Files | QDir::Hidden);
        if (files.isEmpty())
            break;
        for (const QString &name : files) {
            const QString from = mount.point + u'/' + name;
            const QByteArray content = contentOf(from);
            const qint64 time = timeOf(from);
            QFile to(mount.disk + u'/' + name);
            if (!to.open(QIODevice::WriteOnly))
                return u"cannot write on the drive"_s;
            to.write(content);
            to.close();
            setTime(to.fileName(), time);
            QFile::remove(from);
            mount.driveFiles.insert(name, content);
        }
        if (!mountDrive())
            return u"mount failed"_s;
        scenario.trace(u"local moves the %1 files of %2/ onto the drive and mounts it there"_s
                           .arg(files.size())
                           .arg(mountFolder));
        break;
    }
    default:
        break;
    }
    mount.serverBelow = onlyFolder(filesBelow(mount.remote), mountFolder);
    mount.emptyPoint
        = !mount.mounted && QFileInfo(mount.point).isDir() && QDir(mount.point).isEmpty();
    return {};
}

QString TestSyncProperty::checkMountAfterRun(Scenario &scenario, MountState &mount)
{
    Q_UNUSED(scenario);
    const QMap<QString, QByteArray> serverNow = onlyFolder(filesBelow(mount.remote), mountFolder);
    if (filesBelow(mount.disk) != mount.driveFiles)
        return u"the drive's own files were changed: "_s
            + differences(filesBelow(mount.disk), mount.driveFiles, u"drive"_s, u"written"_s);
    if (mount.mounted && serverNow != mount.serverBelow)
        return u"the server's files below the mounted %1/ changed: "_s.arg(mountFolder)
            + differences(mount.serverBelow, serverNow, u"before"_s, u"after"_s);
    if (mount.emptyPoint && mount.serverBelow.size() >= FolderSyncer::massDeletionMinimum) {
        if (!QFileInfo(mount.point).isDir())
            return u"the empty mount point %1/ was removed"_s.arg(mountFolder);
        for (auto it = mount.serverBelow.begin(); it != mount.serverBelow.end(); ++it) {
            if (!serverNow.contains(it.key()))
                return u"the empty mount point's files were deleted on the server: "_s + it.key();
        }
    }
    mount.serverBelow = serverNow;
    mount.emptyPoint
        = !mount.mounted && QFileInfo(mount.point).isDir() && QDir(mount.point).isEmpty();
    return {};
}

// ---- One scenario of any kind ----

QString TestSyncProperty::runScenario(Kind kind, quint32 seed)
{
    QTemporaryDir temp;
    const QString local = temp.path() + u"/L"_s;
    const QString second = temp.path() + u"/L2"_s;
    const QString elsewhere = temp.path() + u"/elsewhere"_s;
    QDir().mkpath(local);
    QDir().mkpath(elsewhere);
    QFile target(elsewhere + u"/target.txt"_s);
    target.open(QIODevice::WriteOnly);
    target.write("not the user's synced file\n");
    target.close();
    // Other kinds sync a folder of their own with one folder beside it, which no run may change.
    const QString root = kind == Kind::Plain
        ? u"Users/admin/prop%1"_s.arg(seed)
        : u"Users/admin/prop%1-%2/sync"_s.arg(int(kind)).arg(seed);
    const QString remote = m_server->filesDir() + u'/' + root;
    QDir().mkpath(remote);
    const QString beside = QFileInfo(remote).absolutePath() + u"/granne"_s;
    if (kind != Kind::Plain) {
        QDir().mkpath(beside);
        QFile file(beside + u"/grannens.txt"_s);
        file.open(QIODevice::WriteOnly);
        file.write("the neighbour's file\n");
    }
    QStringList expectedTop { u"L"_s, u"elsewhere"_s };

    QList<Side> sides { Side { local, true, u"local"_s }, Side { remote, false, u"server"_s } };
    QList<Computer> computers { Computer { u"L"_s, local } };
    if (kind == Kind::TwoComputers) {
        QDir().mkpath(second);
        sides.append(Side { second, true, u"local2"_s });
        computers.append(Computer { u"L2"_s, second });
        expectedTop.append(u"L2"_s);
    }

    // The drive: a tmpfs of its own outside the root, bound over the mount point when mounted.
    MountState mount;
    mount.drive = temp.path() + u"/drive"_s;
    mount.disk = mount.drive + u"/disk"_s;
    mount.point = local + u'/' + mountFolder;
    mount.remote = remote;
    auto unmount = qScopeGuard([&] {
        if (mount.mounted)
            runCommand(u"umount"_s, { mount.point });
        if (kind == Kind::Mount)
            runCommand(u"umount"_s, { mount.drive });
    });
    if (kind == Kind::Mount) {
        QDir().mkpath(mount.drive);
        if (!runCommand(u"mount"_s,
                { u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=8m"_s, u"tmpfs"_s, mount.drive }))
            return u"could not mount a tmpfs"_s;
        QDir().mkpath(mount.disk);
        expectedTop.append(u"drive"_s);
    }
    expectedTop.sort();

    // Both HTTP clients of the engine's listings and downloads are judged: odd seeds take
    // libcurl's, which the background service uses.
    CorvaneApi::setBulkClient(seed % 2 ? CorvaneApi::BulkClient::Curl : CorvaneApi::BulkClient::Qt);
    auto qtAgain = qScopeGuard([] { CorvaneApi::setBulkClient(CorvaneApi::BulkClient::Qt); });

    m_proxyOn = kind == Kind::Faults;
    m_computers = computers;
    m_answerRunsAtOnce = computers.size() > 1;
    *m_round = 0;
    m_proxy->setRule(faultRule(seed, m_round, root, faultKinds()));
    auto proxyOff = qScopeGuard([this] {
        m_proxy->setFaultsOn(false);
        m_proxyOn = false;
    });

    Scenario scenario(seed, sides, elsewhere);
    const auto connection = connect(FolderSyncer::logStreamController, &SyncLogStream::line,
        this, [&scenario](const QString &line) { scenario.maybeEditDuringTransfer(line); });
    auto finish = qScopeGuard([&] { disconnect(connection); });
    auto fail = [&scenario](const QString &why) {
        return why + u"\n  steps:\n    "_s + scenario.traceText();
    };

    // The edits and runs of the scenario, with its kind's trouble.
    m_proxy->setFaultsOn(kind == Kind::Faults);
    const int steps = 2 + scenario.pick(5);
    for (int step = 0; step < steps; ++step) {
        const int edits = 1 + scenario.pick(4);
        for (int i = 0; i < edits; ++i)
            scenario.editSomething();
        if (kind != Kind::Plain && kind != Kind::Mount && scenario.pick(4) == 0)
            scenario.massEdit(kind == Kind::Kills ? 64 * 1024 : 0);
        QString error;
        switch (kind) {
        case Kind::TwoComputers:
            switch (scenario.pick(4)) {
            case 0:
                error = runEngines(scenario, { computers[0] }, root);
                break;
            case 1:
                error = runEngines(scenario, { computers[1] }, root);
                break;
            case 2:
                error = runEngines(scenario, { computers[0] }, root);
                if (error.isEmpty())
                    error = runEngines(scenario, { computers[1] }, root);
                break;
            default: // both at the same time
                error = runEngines(scenario, computers, root);
                break;
            }
            break;
        case Kind::Mount:
            error = mountStep(scenario, mount);
            if (error.isEmpty())
                error = runEngine(scenario, local, root);
            if (error.isEmpty())
                error = checkMountAfterRun(scenario, mount);
            break;
        case Kind::Kills:
            error = runKilledBinary(scenario, local, root, scenario.pick(4) != 0);
            break;
        default:
            error = runEngine(scenario, local, root);
            break;
        }
        if (!error.isEmpty())
            return fail(error);
    }
    disconnect(connection);
    m_proxy->setFaultsOn(false);

    // The quiet runs, which must converge.
    if (kind == Kind::Kills) {
        if (const QString error = runKilledBinary(scenario, local, root, false); !error.isEmpty())
            return fail(error);
        if (const QStringList left = leftoversBelow(local) + leftoversBelow(remote);
            !left.isEmpty())
            return fail(u"left after a complete run: "_s + left.join(u", "_s));
    }
    if (kind == Kind::Mount && mount.mounted && scenario.pick(2) == 0) {
        if (!runCommand(u"umount"_s, { mount.point }))
            return fail(u"umount failed"_s);
        mount.mounted = false;
        scenario.trace(u"drive unmounted from %1/"_s.arg(mountFolder));
        mount.serverBelow = onlyFolder(filesBelow(remote), mountFolder);
        mount.emptyPoint = QFileInfo(mount.point).isDir() && QDir(mount.point).isEmpty();
    }
    // Two quiet runs of each computer. With two, a conflict copy that one makes in a quiet run
    // travels in the other's next run, and the two may have made copies of the same name in
    // the same second, whose meeting makes one more: three rounds and the first once more.
    QList<Computer> quietRuns = computers + computers;
    if (computers.size() > 1)
        quietRuns += computers + QList<Computer> { computers.first() };
    for (const Computer &computer : quietRuns) {
        {
            if (const QString error = runEngines(scenario, { computer }, root); !error.isEmpty())
                return fail(error);
            if (kind == Kind::Mount) {
                if (const QString error = checkMountAfterRun(scenario, mount); !error.isEmpty())
                    return fail(error);
            }
        }
    }

    // Nothing outside the local folder.
    QStringList top = QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    top.sort();
    if (top != expectedTop)
        return fail(u"written outside the local folder: "_s + top.join(u", "_s));
    if (filesBelow(elsewhere).size() != 1 || contentOf(elsewhere + u"/target.txt"_s) != "not the user's synced file\n")
        return fail(u"a link's target was written through"_s);
    if (kind != Kind::Plain
        && (filesBelow(beside)
                != QMap<QString, QByteArray> { { u"grannens.txt"_s, "the neighbour's file\n" } }
            || QDir(QFileInfo(remote).absolutePath())
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                != QStringList { u"granne"_s, u"sync"_s }))
        return fail(u"written on the server outside the synced folder"_s);

    // Every computer alike with the server, but for its links and a mounted drive.
    const auto serverFiles = filesBelow(remote);
    for (const Computer &computer : computers) {
        auto localFiles = withoutLinkedPaths(filesBelow(computer.local), computer.local);
        auto remoteFiles = withoutLinkedPaths(serverFiles, computer.local);
        if (mount.mounted) {
            localFiles = withoutFolder(localFiles, mountFolder);
            remoteFiles = withoutFolder(remoteFiles, mountFolder);
        }
        if (localFiles != remoteFiles)
            return fail(u"%1 and the server differ after the quiet runs: "_s.arg(computer.name)
                + differences(localFiles, remoteFiles, u"local"_s, u"server"_s));
    }

    // Every file holds a content a user wrote: none is cut short or made up.
    for (const Computer &computer : computers) {
        for (const auto &[rel, content] : filesBelow(computer.local).asKeyValueRange()) {
            if (!scenario.written().contains(content)
                && !(mount.mounted && rel.startsWith(mountFolder + u'/')))
                return fail(u"%1 holds a content no user wrote: %2 (%3)"_s.arg(
                    computer.name, rel, label(content)));
        }
    }
    for (const auto &[rel, content] : serverFiles.asKeyValueRange()) {
        if (!scenario.written().contains(content))
            return fail(
                u"the server holds a content no user wrote: %1 (%2)"_s.arg(rel, label(content)));
    }

    // Every content the user wrote is somewhere: a side, a conflict copy, a server version or
    // the drive.
    QSet<QByteArray> kept;
    for (const Computer &computer : computers) {
        for (const QByteArray &content : filesBelow(computer.local))
            kept.insert(content);
    }
    for (const QByteArray &content : mount.driveFiles)
        kept.insert(content);
    QDirIterator it(m_server->dataDir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        kept.insert(contentOf(it.next()));
    QStringList lost;
    for (const QByteArray &content : scenario.expected()) {
        if (!kept.contains(content))
            lost.append(label(content));
    }
    lost.sort();
    if (!lost.isEmpty())
        return fail(u"lost: "_s + lost.join(u", "_s));
    return {};
}

void TestSyncProperty::runAll(Kind kind, int defaultCount)
{
    // CORVANE_SYNC_SEED alone reruns one scenario; with CORVANE_SYNC_SCENARIOS, a range from it.
    const bool seedGiven = qEnvironmentVariableIsSet("CORVANE_SYNC_SEED");
    const quint32 first = seedGiven ? quint32(qEnvironmentVariableIntValue("CORVANE_SYNC_SEED")) : 1;
    const int total = qEnvironmentVariableIsSet("CORVANE_SYNC_SCENARIOS")
        ? qEnvironmentVariableIntValue("CORVANE_SYNC_SCENARIOS")
        : (seedGiven ? 1 : defaultCount);
    const bool keepGoing = qEnvironmentVariableIntValue("CORVANE_SYNC_KEEP_GOING") != 0;
    QList<quint32> failed;
    QMap<FaultProxy::Fault, int> before = m_proxy->counts();
    for (int i = 0; i < total; ++i) {
        const quint32 seed = first + quint32(i);
        const QString failure = runScenario(kind, seed);
        if (!failure.isEmpty()) {
            qInfo().noquote() << "seed" << seed << failure; // QtTest cuts long messages
            failed.append(seed);
            if (!keepGoing)
                break;
        }
    }
    if (kind == Kind::Faults) {
        QStringList made;
        const QMap<FaultProxy::Fault, int> after = m_proxy->counts();
        for (auto it = after.begin(); it != after.end(); ++it)
            made.append(u"%1 %2"_s.arg(FaultProxy::name(it.key()))
                            .arg(it.value() - before.value(it.key())));
        qInfo().noquote() << "faults made:" << made.join(u", "_s)
                          << (stallFaultsOn ? "" : "(stalls off: the API has no stall limit)");
    }
    QStringList seeds;
    for (const quint32 seed : failed)
        seeds.append(QString::number(seed));
    QVERIFY2(failed.isEmpty(),
        qPrintable(
            u"failing seeds %1 (CORVANE_SYNC_SEED=<seed> reruns one)"_s.arg(seeds.join(u", "_s))));
}

void TestSyncProperty::scenarios()
{
    runAll(Kind::Plain, 200);
}

void TestSyncProperty::faultScenarios()
{
    runAll(Kind::Faults, 80);
}

void TestSyncProperty::twoComputers()
{
    runAll(Kind::TwoComputers, 60);
}

void TestSyncProperty::mountBelowRoot()
{
    // Mounting needs root: an ordinary user runs this again as root of a namespace of its own.
    const std::optional<QStringList> mounter = testsupport::asMounter();
    if (!mounter)
        QSKIP("this machine lets this user mount nothing, not even in a user namespace");
    if (!mounter->isEmpty()) {
        const QString failure = testsupport::rerunFunction(*mounter, u"mountBelowRoot"_s);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        return;
    }
    QTemporaryDir probe;
    if (!runCommand(
            u"mount"_s, { u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=1m"_s, u"tmpfs"_s, probe.path() }))
        QSKIP("mount -t tmpfs is refused here");
    runCommand(u"umount"_s, { probe.path() });
    runAll(Kind::Mount, 40);
}

void TestSyncProperty::killedRuns()
{
    runAll(Kind::Kills, 16);
}

QTEST_GUILESS_MAIN(TestSyncProperty)
#include "tst_sync_property.moc"
