#include "sync/folder_syncer.h"

#include "api/api_errors.h"
#include "sync/sync_service.h"
#include "sync/sync_state.h"

#include <QCoro/QCoroSignal>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QThread>
#include <QTime>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

QStringList FolderSyncer::globalLogs;
// Never deleted: screens may still be connected to them at exit.
SyncLogStream *FolderSyncer::logStreamController = new SyncLogStream;
ProgressNotifier *FolderSyncer::syncProgressNotifier = new ProgressNotifier;

namespace {

const QString stateFileName = u".sync_state.json"_s;

// A failure that ends the whole run (as opposed to one that only concerns one path).
class RunError : public std::runtime_error
{
public:
    explicit RunError(const QString &message)
        : std::runtime_error(message.toStdString())
    { }
};

// Sets a file's modification time to whole milliseconds; the access time stays.
void setLocalTime(const QString &file, qint64 ms)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    // Floor division, so that times before the epoch stay right.
    qint64 seconds = ms / 1000;
    qint64 rest = ms % 1000;
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    times[1].tv_sec = time_t(seconds);
    times[1].tv_nsec = long(rest * 1000000);
    if (::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, AT_SYMLINK_NOFOLLOW)
        != 0)
        throw std::runtime_error(u"Kan inte sätta ändringstiden för %1: %2"_s
                .arg(file, QString::fromLocal8Bit(std::strerror(errno)))
                .toStdString());
}

qint64 remoteTimeOf(const FileEntry &entry)
{
    return qint64(entry.mtime * 1000.0); // truncated towards zero
}

// "l_mtime" or "r_mtime" of a previous entry; a member that is no number ends the run.
double stateTime(const nlohmann::json &entry, const char *member, const QString &rel)
{
    const std::optional<double> time = SyncState::time(entry, member);
    if (!time)
        throw RunError(u"Ogiltigt tillstånd för %1: \"%2\" är inget tal"_s.arg(
            rel, QLatin1String(member)));
    return *time;
}

// Members in the order "l_mtime", "r_mtime", "size" (nlohmann::json keeps them sorted).
nlohmann::json stateEntry(qint64 localTime, qint64 remoteTime, qint64 size)
{
    nlohmann::json entry = nlohmann::json::object();
    entry["l_mtime"] = localTime;
    entry["r_mtime"] = remoteTime;
    entry["size"] = size;
    return entry;
}

// A relative path from the server that may be used below the local folder: no empty, "." or
// ".." segment.
bool isSafeRelPath(const QString &rel)
{
    if (rel.isEmpty())
        return false;
    for (const QString &segment : rel.split(u'/')) {
        if (segment.isEmpty() || segment == u"."_s || segment == u".."_s)
            return false;
    }
    return true;
}

// Whether a file takes part in synchronisation: not the state file at the top, nor partial
// downloads or temporary files. The same rule holds on both sides: a server file that the local
// scan could never see would otherwise be downloaded and then deleted on the next run.
bool takesPart(const QString &rel)
{
    return rel != stateFileName && !rel.endsWith(u".part"_s) && !rel.endsWith(u".tmp"_s);
}

// One entry of a local folder, as the folder lists it: its name and its own kind (a link is
// a link, never what it points to).
struct LocalEntry
{
    std::string name;
    enum Kind { File, Folder, Other } kind = Other;
};

// The entries of an open folder by name, so that runs handle paths in a stable order; nothing
// when it cannot be read. Takes `fd` over.
std::optional<std::vector<LocalEntry>> listFolder(int fd, int &error)
{
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        error = errno;
        ::close(fd);
        return std::nullopt;
    }
    std::vector<LocalEntry> entries;
    errno = 0;
    while (const dirent *item = ::readdir(dir)) {
        const std::string_view name(item->d_name);
        if (name == "." || name == "..")
            continue;
        LocalEntry entry { std::string(name) };
        unsigned char type = item->d_type;
        if (type == DT_UNKNOWN) {
            struct stat info
            {
            };
            if (::fstatat(::dirfd(dir), item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_LNK;
        }
        entry.kind = type == DT_REG ? LocalEntry::File
            : type == DT_DIR        ? LocalEntry::Folder
                                    : LocalEntry::Other;
        entries.push_back(std::move(entry));
    }
    error = errno;
    ::closedir(dir);
    if (error != 0)
        return std::nullopt;
    std::sort(entries.begin(), entries.end(),
        [](const LocalEntry &a, const LocalEntry &b) { return a.name < b.name; });
    return entries;
}

QString joinServerPath(const QString &parent, const QString &child)
{
    return parent.isEmpty() ? child : parent + u'/' + child;
}

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QString() : path.left(slash);
}

QString lastSegment(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QString startTimeText()
{
    using namespace std::chrono;
    const qint64 micros
        = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(micros / 1000);
    QString text = local.toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s);
    const qint64 extraMicros = micros % 1000;
    if (extraMicros != 0)
        text += u"%1"_s.arg(extraMicros, 3, 10, QLatin1Char('0'));
    return text;
}

QString conflictTimeText()
{
    return QDateTime::currentDateTime().toString(u"yyyy-MM-dd HHmmss"_s);
}

// "<stem> (konflikt <time>)<.ext>", the stem shortened when the name would pass the file
// system's 255 bytes; `attempt` > 1 adds a number for a second copy within the same second. An
// "extension" too long to leave room for the tag (a long name with an early dot) counts as part
// of the stem, so the name always fits.
QString conflictName(const QString &name, int attempt)
{
    constexpr qsizetype nameLimit = 255;
    const qsizetype dot = name.lastIndexOf(u'.');
    QString stem = dot > 0 ? name.left(dot) : name;
    QString ext = dot > 0 ? name.mid(dot) : QString();
    QString tag = u" (konflikt "_s + conflictTimeText();
    if (attempt > 1)
        tag += u' ' + QString::number(attempt);
    tag += u')';
    if ((tag + ext).toUtf8().size() > nameLimit / 2) {
        stem = name;
        ext.clear();
    }
    while (!stem.isEmpty() && (stem + tag + ext).toUtf8().size() > nameLimit)
        stem.chop(stem.size() >= 2 && stem.at(stem.size() - 1).isLowSurrogate() ? 2 : 1);
    return stem + tag + ext;
}

// Moves `from` to `to` unless something stands at `to` (then EEXIST): never overwrites. File
// systems without RENAME_NOREPLACE (FUSE, NFS) get a hard link and an unlink, and those
// without hard links an exclusive create and a copy. 0 on success, else the errno.
int moveWithoutReplacing(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE)
        == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    if (::link(source.constData(), target.constData()) == 0)
        return ::unlink(source.constData()) == 0 ? 0 : errno;
    if (errno == EEXIST || (errno != EPERM && errno != ENOTSUP && errno != ENOSYS))
        return errno;
    struct stat info {};
    const int in = ::open(source.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0 || ::fstat(in, &info) != 0) {
        const int reason = errno;
        if (in >= 0)
            ::close(in);
        return reason;
    }
    const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
        info.st_mode & 07777);
    if (out < 0) {
        const int reason = errno;
        ::close(in);
        return reason;
    }
    char buffer[1 << 16];
    bool copied = true;
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0 || ::write(out, buffer, size_t(got)) != got) {
            copied = false;
            break;
        }
    }
    const struct timespec times[2] = { info.st_atim, info.st_mtim };
    copied = copied && ::futimens(out, times) == 0 && ::fsync(out) == 0;
    const int reason = copied ? 0 : (errno ? errno : EIO);
    ::close(in);
    ::close(out);
    if (!copied) {
        ::unlink(target.constData());
        return reason;
    }
    return ::unlink(source.constData()) == 0 ? 0 : errno;
}

// The process's umask, read without changing it (umask() would, for a moment, for every thread).
mode_t processUmask()
{
    static const mode_t mask = [] {
        QFile status(u"/proc/self/status"_s);
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : status.readAll().split('\n')) {
                if (line.startsWith("Umask:"))
                    return mode_t(line.mid(6).trimmed().toUInt(nullptr, 8));
            }
        }
        return mode_t(022);
    }();
    return mask;
}

// A listing is taken only for the folder it was asked for: an answer naming another folder's
// entries (a confused proxy or cache) would make files look deleted, or, naming an ancestor,
// lead the walk round in a circle.
void requireChildrenOf(const QString &folder, const QList<FileEntry> &entries)
{
    const QString parent = SyncState::normalizePath(folder.trimmed());
    for (const FileEntry &entry : entries) {
        if (parentOf(SyncState::normalizePath(entry.rel)) != parent)
            throw std::runtime_error(
                u"Servern svarade med en annan mapps innehåll för \"%1\" (%2)"_s
                    .arg(parent, entry.rel)
                    .toStdString());
    }
}

// The name of a ".part" file that a download of ours made: ".corvane-XXXXXX.part".
bool isOwnPartName(const std::string &name)
{
    return name.size() == 20 && name.compare(0, 9, ".corvane-") == 0
        && name.compare(15, 5, ".part") == 0;
}

struct Stat
{
    bool exists = false;
    bool regular = false;
    bool folder = false;
    bool link = false;
    qint64 mtimeMs = 0;
    qint64 size = 0;
};

// What stands at `file`, without following a link.
Stat statOf(const QString &file)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(file).constData(), &info) != 0)
        return {};
    return { true, S_ISREG(info.st_mode), S_ISDIR(info.st_mode), S_ISLNK(info.st_mode),
        qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000, qint64(info.st_size) };
}

bool sameBytes(const QString &a, const QString &b)
{
    QFile first(a);
    QFile second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly))
        return false;
    if (first.size() != second.size())
        return false;
    while (!first.atEnd()) {
        if (first.read(1 << 16) != second.read(1 << 16))
            return false;
    }
    return true;
}

// Why a local name cannot travel to the server and back unchanged, or nothing.
std::optional<QString> localNameProblem(const std::string &name)
{
    // Most names are printable ASCII without a backslash or a "%": nothing to decode.
    if (std::all_of(name.begin(), name.end(),
            [](char c) { return c >= 0x20 && c < 0x7f && c != '\\' && c != '%'; }))
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(QByteArrayView(name.data(), qsizetype(name.size())));
    if (decoder.hasError())
        return u"namnet är inte giltig UTF-8"_s;
    if (text.contains(u'\\'))
        return u"namnet innehåller ett omvänt snedstreck"_s;
    if (text.contains(u'\n') || text.contains(u'\r'))
        return u"namnet innehåller en radbrytning"_s;
    // An upload's file name writes '"' and line breaks as these escapes, so the server would
    // read such a name as another one.
    for (const QLatin1StringView escape : { "%22"_L1, "%0D"_L1, "%0A"_L1 }) {
        if (text.contains(escape))
            return u"namnet innehåller %1, som servern läser som ett annat tecken"_s.arg(escape);
    }
    return std::nullopt;
}

// A size from a state entry, or nothing when the entry has none.
std::optional<qint64> stateSize(const nlohmann::json &entry)
{
    const auto found = entry.find("size");
    if (found == entry.end() || !found->is_number())
        return std::nullopt;
    return found->get<qint64>();
}

} // namespace

// The answer to held deletions waits here for the next run of the folder it concerns.
namespace {
std::optional<HeldDeletions::Answer> s_heldAnswer;
} // namespace

HeldDeletions *FolderSyncer::heldDeletions = new HeldDeletions;

namespace {
std::atomic<bool> stopRequested = false;
// The cancel tokens of the runs in progress, which a stop cancels.
std::mutex s_runsMutex;
std::vector<const CancelToken *> s_liveRuns;

// Registers a run's token for as long as the run goes.
struct LiveRun
{
    explicit LiveRun(const CancelToken *token)
        : token(token)
    {
        const std::lock_guard lock(s_runsMutex);
        s_liveRuns.push_back(token);
        if (stopRequested)
            token->cancel();
    }
    ~LiveRun()
    {
        const std::lock_guard lock(s_runsMutex);
        std::erase(s_liveRuns, token);
    }
    LiveRun(const LiveRun &) = delete;
    LiveRun &operator=(const LiveRun &) = delete;
    const CancelToken *token;
};
} // namespace

void FolderSyncer::requestStop()
{
    stopRequested = true;
    const std::lock_guard lock(s_runsMutex);
    for (const CancelToken *token : s_liveRuns)
        token->cancel();
}

void FolderSyncer::answerHeldDeletions(bool carryOut)
{
    const HeldDeletions::Question question = heldDeletions->question();
    if (question.count == 0)
        return;
    s_heldAnswer = HeldDeletions::Answer { question, carryOut };
    heldDeletions->setQuestion({});
    log(carryOut ? u"Raderingarna bekräftade; de utförs vid nästa synk."_s
                 : u"Raderade filer återställs från andra sidan vid nästa synk."_s);
    SyncService::instance().runNowOrNext();
}

FolderSyncer::FolderSyncer(
    std::shared_ptr<CorvaneApi> api, QString localRoot, QString remoteRoot, QString user)
    : api(std::move(api))
    , localRoot(std::move(localRoot))
    , remoteRoot(std::move(remoteRoot))
    , user(std::move(user))
    , m_root(normalizeRelPath(this->remoteRoot.trimmed()))
    , m_localBase(QDir(this->localRoot).path())
{ }

FolderSyncer::~FolderSyncer()
{
    for (const int lock : std::as_const(m_partLocks))
        ::close(lock);
    if (m_lockFd >= 0)
        ::close(m_lockFd); // releases the folder's lock
}

QString FolderSyncer::normalizeRelPath(const QString &path)
{
    return SyncState::normalizePath(path);
}

namespace {

// Runs `change` on the thread of `shared`, one of the process-wide objects that screens follow:
// at once from that thread, queued (in the order of the calls) from a run's worker thread.
template<typename Change>
void onOwnThread(QObject *shared, Change change)
{
    if (QThread::currentThread() == shared->thread())
        change();
    else
        QMetaObject::invokeMethod(shared, std::move(change), Qt::QueuedConnection);
}

} // namespace

void FolderSyncer::scanLine(QStringList &lines, const QString &message)
{
    if (m_holdScanLines)
        lines.append(message);
    else
        log(message);
}

void FolderSyncer::log(const QString &message)
{
    // The time is the call's, wherever the line is published.
    const QString line = u"["_s + QTime::currentTime().toString(u"HH:mm:ss"_s) + u"] "_s + message;
    onOwnThread(logStreamController, [line] {
        globalLogs.append(line);
        while (globalLogs.size() > maxLogLines)
            globalLogs.removeFirst();
        emit logStreamController->line(line);
    });
}

void FolderSyncer::setProgress(double value)
{
    // From a worker, only every half per cent and the end travel: the window has better things
    // to do than to hear of each of ten thousand files.
    const bool sameThread = QThread::currentThread() == syncProgressNotifier->thread();
    if (!sameThread && value < 1.0 && int(value * 200) == int(m_progressSent * 200))
        return;
    m_progressSent = value;
    onOwnThread(syncProgressNotifier, [value] { syncProgressNotifier->setValue(value); });
}

std::optional<HeldDeletions::Answer> FolderSyncer::takeHeldAnswer(const QString &localRoot)
{
    if (!s_heldAnswer || s_heldAnswer->question.localRoot != localRoot)
        return std::nullopt;
    std::optional<HeldDeletions::Answer> answer = std::move(s_heldAnswer);
    s_heldAnswer.reset();
    return answer;
}

void FolderSyncer::setHeldAnswer(std::optional<HeldDeletions::Answer> answer)
{
    m_heldAnswer = std::move(answer);
    m_heldAnswerGiven = true;
}

// ---- One run ----

QCoro::Task<> FolderSyncer::run()
{
    if (!api)
        throw RunError(u"Ingen inloggad session"_s);
    const auto started = std::chrono::steady_clock::now();
    log(u"Synk startad: "_s + startTimeText());

    if (!QFileInfo(localRoot).isDir()) {
        if (!QDir().mkpath(localRoot))
            throw RunError(u"Kan inte skapa den lokala mappen %1"_s.arg(localRoot));
        log(u"Skapade lokal mapp: "_s + localRoot);
    }
    if (!lockFolder())
        co_return;
    const LiveRun live(&m_cancel);
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    m_runStartNs = qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    if (!m_heldAnswerGiven)
        m_heldAnswer = takeHeldAnswer(localRoot);

    // The local side (the state file and the tree) is read on a thread of its own while the
    // server's listings come in; neither touches what the other fills. Their lines wait, and
    // are said in the order of the steps once both are done.
    m_holdScanLines = true;
    ScanDone localDone;
    std::exception_ptr localFailure;
    std::thread localSide([this, &localDone, &localFailure] {
        try {
            readPreviousState();
            scanLine(m_localLines, u"Skannar lokala filer..."_s);
            scanLocalDir();
        } catch (...) {
            localFailure = std::current_exception();
        }
        QMetaObject::invokeMethod(
            &localDone,
            [&localDone] {
                localDone.done = true;
                emit localDone.finished();
            },
            Qt::QueuedConnection);
    });
    std::exception_ptr serverFailure;
    try {
        co_await scanRemoteDir(remoteRoot);
    } catch (...) {
        serverFailure = std::current_exception();
    }
    if (!localDone.done)
        co_await qCoro(&localDone, &ScanDone::finished);
    localSide.join();
    m_holdScanLines = false;

    for (const QString &line : std::as_const(m_localLines))
        log(line);
    if (localFailure)
        std::rethrow_exception(localFailure);
    log(u"Skannar filer på servern..."_s);
    for (const QString &line : std::as_const(m_serverLines))
        log(line);
    if (serverFailure) {
        try {
            std::rethrow_exception(serverFailure);
        } catch (const std::exception &e) {
            log(u"Fel vid skanning av servermapp: "_s + describeError(e));
            co_return;
        }
    }

    log(u"Hittade %1 lokala filer och %2 serverfiler."_s.arg(m_localList.size())
            .arg(m_remoteList.size()));
    if (!m_skippedNames.isEmpty()) {
        log(u"Hoppar över %1 lokala länkar eller andra filer som inte är vanliga filer: %2"_s
                .arg(m_skippedNames.size())
                .arg(m_skippedNames.join(u", "_s)));
    }
    if (!m_mounts.isEmpty()) {
        log(u"Hoppar över %1 mappar där en annan enhet är monterad; inget under dem synkas eller "
            u"raderas: %2"_s.arg(m_mounts.size())
                .arg(m_mounts.join(u", "_s)));
    }
    if (m_removedParts > 0)
        log(u"Tog bort %1 tillfälliga filer som en avbruten synk lämnade."_s.arg(m_removedParts));

    QStringList paths;
    paths.reserve(m_localList.size() + m_remoteList.size());
    for (const auto &[rel, file] : std::as_const(m_localList))
        paths.append(rel);
    for (const auto &[rel, entry] : std::as_const(m_remoteList)) {
        if (!m_local.contains(rel))
            paths.append(rel);
    }
    planDeletions(paths);

    std::vector<Plan> plans;
    plans.reserve(size_t(paths.size()));
    qsizetype transfers = 0;
    for (const QString &rel : std::as_const(paths)) {
        plans.push_back(planPath(rel));
        const Action action = plans.back().action;
        transfers += action == Action::Upload || action == Action::Download;
    }
    // A file that stands where the other side has a folder goes out of the way first, so the
    // folder's files can follow in the same run.
    std::stable_partition(
        plans.begin(), plans.end(), [](const Plan &plan) { return plan.clash; });
    m_groupTransferLines = transfers > transfersInFull;

    // Whatever ends the run, no fetch ahead outlives it.
    std::exception_ptr failure;
    try {
        const size_t total = plans.size();
        for (size_t i = 0; i < total; ++i) {
            if (stopRequested)
                throw RunError(u"Avbruten."_s);
            setProgress(double(i + 1) / double(total));
            startPrefetches(plans, i);
            co_await handlePath(plans[i]);
            // A fetch ahead that the path did not take (it failed before): its ".part" goes.
            if (!m_prefetches.empty() && m_prefetches.front().first == plans[i].rel)
                co_await dropFirstPrefetch();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    flushTransferLines();
    co_await dropPrefetches();
    if (failure)
        std::rethrow_exception(failure);

    removeEmptyDirs();
    writeState();

    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - started)
                             .count();
    log(u"Synkronisering färdig! Tog %1s."_s.arg(seconds));
}

bool FolderSyncer::lockFolder()
{
    // An advisory lock on the folder itself: a second process (or a second run in this one)
    // on the same folder would otherwise decide from a state that the first is rewriting.
    // A file system without locks (some network mounts) runs unlocked rather than never.
    m_lockFd = ::open(QFile::encodeName(localRoot).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_lockFd < 0 || ::flock(m_lockFd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK)
        return true;
    log(u"Synk hoppas över: en annan synkronisering av samma mapp pågår (%1)."_s.arg(localRoot));
    return false;
}

FolderSyncer::StateEntry FolderSyncer::pairEntry() const
{
    nlohmann::json pair = nlohmann::json::object();
    pair["server"] = api->baseUrl.toStdString();
    pair["user"] = user.toStdString();
    pair["remote_root"] = m_root.toStdString();
    return pair;
}

void FolderSyncer::readPreviousState()
{
    QFile file(QDir(localRoot).filePath(stateFileName));
    if (!file.exists())
        return;
    try {
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(file.errorString().toStdString());
        QByteArray content = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw std::runtime_error(file.errorString().toStdString());
        m_previous = SyncState::parse(content);
        m_previousText = std::move(content);
    } catch (const std::exception &e) {
        scanLine(m_localLines, u"Varning: Kunde inte läsa .sync_state.json ("_s + QString::fromUtf8(e.what())
            + u"). Gör full synk."_s);
        m_previous.clear();
        return;
    }
    // The pair the state was recorded for sits under the empty key, which no file has. A state
    // of another server, user or server folder says nothing about this pair's files: taken as
    // it stands, its entries would turn every file missing on one side into a deletion.
    const StateEntry recorded = m_previous.take(QString());
    if (!recorded.is_null() && recorded != pairEntry()) {
        scanLine(m_localLines, u"Varning: .sync_state.json hör till en annan server, användare eller mapp. Gör full "
            u"synk utan raderingar."_s);
        m_previous.clear();
    }
}

void FolderSyncer::scanLocalDir()
{
    // Each folder is opened by its descriptor and each file looked at once, relative to its
    // folder: one walk, one stat per file, and no link is ever followed.
    m_knownFolders.insert(QString());
    const int fd
        = ::open(QFile::encodeName(localRoot).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw RunError(u"Kan inte läsa den lokala mappen %1: %2"_s.arg(
            localRoot, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat root {};
    if (::fstat(fd, &root) == 0)
        m_rootDevice = root.st_dev;
    scanLocalFolder(fd, localRoot, QString());
}

bool FolderSyncer::removeLeftoverPart(int folderFd, const std::string &name)
{
    // Made before this run started (its status changed last then: a download sets the time
    // of its ".part", which changes that too), and not locked by a run that is still going.
    struct stat info {};
    if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)
        || qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec >= m_runStartNs)
        return false;
    const int part = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (part < 0)
        return false;
    const bool leftover = ::flock(part, LOCK_EX | LOCK_NB) == 0;
    const bool removed = leftover && ::unlinkat(folderFd, name.c_str(), 0) == 0;
    ::close(part);
    return removed;
}

void FolderSyncer::scanLocalFolder(int fd, const QString &path, const QString &rel)
{
    int error = 0;
    const std::optional<std::vector<LocalEntry>> entries = listFolder(::dup(fd), error);
    if (!entries) {
        ::close(fd);
        throw RunError(u"Kan inte läsa den lokala mappen %1: %2"_s.arg(
            path, QString::fromLocal8Bit(std::strerror(error))));
    }
    qsizetype remaining = qsizetype(entries->size());
    bool saidUnenterable = false;
    for (const LocalEntry &entry : *entries) {
        if (entry.kind == LocalEntry::File && isOwnPartName(entry.name)
            && removeLeftoverPart(fd, entry.name)) {
            ++m_removedParts;
            --remaining;
            continue;
        }
        const QString name = QString::fromUtf8(entry.name.data(), qsizetype(entry.name.size()));
        QString childRel = rel.isEmpty() ? name : rel + u'/' + name;
        if (name.contains(u'\\'))
            childRel = normalizeRelPath(childRel);
        if (childRel == stateFileName) {
            --remaining; // a folder holding only the state file holds none of the user's files
            continue;
        }
        if (const auto problem = localNameProblem(entry.name)) {
            // Such a name would come back from the server as another name: the file stays
            // where it is, untouched, and is never taken for deleted.
            scanLine(m_localLines, u"Fel vid hantering av "_s + childRel + u": "_s + *problem);
            m_skippedLocal.insert(childRel);
            continue;
        }
        const QString childPath = path + u'/' + name;
        if (entry.kind == LocalEntry::Folder) {
            const int child
                = ::openat(fd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat info {};
            if (child < 0 || ::fstat(child, &info) != 0) {
                // A folder that cannot be read: present, so nothing below it is taken for
                // deleted, and said as the failure of that path.
                const int reason = errno;
                if (child >= 0)
                    ::close(child);
                if (reason != ENOENT)
                    scanLine(m_localLines, u"Fel vid hantering av "_s + childRel
                            + u": mappen kan inte läsas ("_s
                            + QString::fromLocal8Bit(std::strerror(reason)) + u")"_s);
                m_skippedLocal.insert(childRel);
                continue;
            }
            if (info.st_dev != m_rootDevice) {
                // Another file system is mounted here (a drive, a network share): it takes no
                // part, so that its absence once unmounted is never taken for deletions.
                ::close(child);
                m_skippedLocal.insert(childRel);
                m_mounts.append(childRel);
                continue;
            }
            m_knownFolders.insert(childRel);
            try {
                scanLocalFolder(child, childPath, childRel);
            } catch (...) {
                ::close(fd);
                throw;
            }
            continue;
        }
        if (entry.kind != LocalEntry::File) {
            if (takesPart(childRel)) {
                m_skippedLocal.insert(childRel);
                m_skippedNames.append(childRel);
            }
            continue;
        }
        if (!takesPart(childRel) || m_local.contains(childRel))
            continue;
        struct stat info
        {
        };
        const int statResult = ::fstatat(fd, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW);
        if (statResult != 0 || !S_ISREG(info.st_mode)) {
            // Gone or replaced since the folder was listed: left as it is, and judged by the
            // next run. A folder that can be listed but not entered says so, once.
            if (statResult != 0 && errno == EACCES && !saidUnenterable) {
                saidUnenterable = true;
                scanLine(m_localLines, u"Fel vid hantering av "_s + (rel.isEmpty() ? childRel : rel)
                        + u": mappen kan listas men inte öppnas ("_s
                        + QString::fromLocal8Bit(std::strerror(EACCES)) + u")"_s);
            }
            m_skippedLocal.insert(childRel);
            continue;
        }
        const LocalFile local { childPath,
            qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000,
            qint64(info.st_size) };
        m_localList.append({ childRel, local });
        m_local.insert(childRel, local);
    }
    ::close(fd);
    if (remaining == 0) {
        m_emptyFolders.insert(rel);
        if (!rel.isEmpty())
            m_maybeEmpty.insert(rel);
    }
}

bool FolderSyncer::isSkippedLocally(const QString &rel) const
{
    if (m_skippedLocal.isEmpty())
        return false;
    for (qsizetype slash = rel.size(); slash > 0; slash = rel.lastIndexOf(u'/', slash - 1)) {
        if (m_skippedLocal.contains(rel.left(slash)))
            return true;
        if (slash == 0)
            break;
    }
    return false;
}

QCoro::Task<> FolderSyncer::scanRemoteDir(QString folder)
{
    m_listingAhead = true;
    m_listingsAsked = { normalizeRelPath(folder) };
    std::exception_ptr failure;
    try {
        co_await walkListing(fetchListing(folder));
    } catch (...) {
        failure = std::current_exception();
    }
    // No listing asked for ahead outlives the scan: those the walk did not take (it failed,
    // or a folder was named twice) are waited for and dropped. After a failure the run ends, so
    // they are cancelled first rather than waited for to their own end (a stalled server would
    // hold each for its whole time limit).
    m_listingAhead = false;
    m_foldersToList.clear();
    if (failure)
        m_cancel.cancel();
    std::map<QString, QCoro::Task<QList<FileEntry>>> left = std::move(m_listings);
    for (auto &[name, listing] : left) {
        try {
            co_await std::move(listing);
        } catch (...) { }
    }
    if (failure)
        std::rethrow_exception(failure);
}

FolderSyncer::ServerPath FolderSyncer::judgeServerPath(const FileEntry &entry, QString &rel) const
{
    const QString full = normalizeRelPath(entry.rel);
    const bool belowRoot = m_root.isEmpty() || full.startsWith(m_root + u'/');
    rel = m_root.isEmpty() ? full : normalizeRelPath(full.mid(m_root.size()));
    // A server that names entries outside the synchronised folder, or with "." or ".."
    // segments, could otherwise make the run write or delete outside the local folder.
    if (!belowRoot || !isSafeRelPath(rel))
        return ServerPath::Invalid;
    if (rel.contains(u'\n') || rel.contains(u'\r'))
        return ServerPath::LineBreak;
    return ServerPath::Fine;
}

QCoro::Task<QList<FileEntry>> FolderSyncer::fetchListing(QString folder)
{
    ++m_listingsInFlight;
    QList<FileEntry> entries;
    try {
        entries = co_await api->browse(folder, m_cancel);
        requireChildrenOf(folder, entries);
    } catch (...) {
        --m_listingsInFlight;
        throw;
    }
    --m_listingsInFlight;
    if (m_listingAhead) {
        QString rel;
        for (auto entry = entries.crbegin(); entry != entries.crend(); ++entry) {
            if (entry->isDir && judgeServerPath(*entry, rel) == ServerPath::Fine)
                m_foldersToList.push_back(normalizeRelPath(entry->rel));
        }
        askForListings();
    }
    co_return entries;
}

void FolderSyncer::askForListings()
{
    while (m_listingsInFlight < listingsAhead && !m_foldersToList.empty()) {
        QString folder = std::move(m_foldersToList.back());
        m_foldersToList.pop_back();
        if (!m_listingsAsked.contains(folder)) {
            m_listingsAsked.insert(folder);
            m_listings.emplace(folder, fetchListing(folder));
        }
    }
}

QCoro::Task<QList<FileEntry>> FolderSyncer::takeListing(const QString &folder)
{
    const auto asked = m_listings.find(folder);
    if (asked == m_listings.end()) {
        m_listingsAsked.insert(folder); // the walk got here first
        return fetchListing(folder);
    }
    QCoro::Task<QList<FileEntry>> listing = std::move(asked->second);
    m_listings.erase(asked);
    return listing;
}

QCoro::Task<> FolderSyncer::walkListing(QCoro::Task<QList<FileEntry>> listing)
{
    const QList<FileEntry> entries = co_await std::move(listing);
    // The walk, and so the index, keeps the order of the listings, depth first.
    QString rel;
    for (const FileEntry &entry : entries) {
        switch (judgeServerPath(entry, rel)) {
        case ServerPath::Invalid:
            scanLine(m_serverLines, u"Fel vid hantering av "_s + entry.rel + u": "_s
                + u"Ogiltig sökväg från servern, hoppas över"_s);
            continue;
        case ServerPath::LineBreak:
            scanLine(m_serverLines, u"Fel vid hantering av "_s + rel + u": namnet innehåller en radbrytning"_s);
            continue;
        case ServerPath::Fine:
            break;
        }
        if (entry.isDir) {
            m_remoteFolders.insert(rel);
            co_await walkListing(takeListing(normalizeRelPath(entry.rel)));
            continue;
        }
        if (takesPart(rel) && !m_remote.contains(rel)) {
            m_remoteList.append({ rel, entry });
            m_remote.insert(rel, entry);
        }
    }
}

namespace {

// Whether a state entry records a path in step: a pending entry (one that only remembers a
// conflict copy already kept) does not.
bool recordsStep(const nlohmann::json &entry)
{
    return entry.is_object() && (entry.contains("l_mtime") || entry.contains("r_mtime"));
}

QByteArray recordedText(const nlohmann::json &entry)
{
    return QByteArray::fromStdString(entry.dump());
}

} // namespace

void FolderSyncer::planDeletions(const QStringList &paths)
{
    // Deletions that would follow from the listings: a file unchanged since the last run that
    // is gone on one side. Losing most files at once is far more often an unmounted drive, a
    // moved folder or a mistake than a wish, so such a run deletes none of them and asks.
    QStringList removedLocally; // to delete on the server
    QStringList removedOnServer; // to delete here
    for (const QString &rel : paths) {
        const auto previous = m_previous.constFind(rel);
        if (previous == m_previous.cend() || !recordsStep(*previous) || isSkippedLocally(rel))
            continue;
        const bool local = m_local.contains(rel);
        const bool remote = m_remote.contains(rel);
        if (local && !remote)
            removedOnServer.append(rel);
        else if (!local && remote)
            removedLocally.append(rel);
    }

    const QSet<QString> answered = answeredPaths(removedLocally, removedOnServer);
    const QSet<QString> unavailable = pathsBelowEmptyFolders(removedLocally, answered);

    const auto synced = int(std::count_if(m_previous.cbegin(), m_previous.cend(), recordsStep));
    const auto hold = [&](const QStringList &removed, HeldDeletions::Side side) {
        const auto open = int(std::count_if(removed.begin(), removed.end(),
            [&](const QString &rel) { return !answered.contains(rel); }));
        // Deletions the answer did not cover, on the side it was about: the situation changed
        // since the user looked, so they are asked about again, however few.
        const bool changedSinceAnswer
            = m_heldAnswer && m_heldAnswer->question.removedOn == side;
        const bool tooMany = open >= massDeletionMinimum && open * 2 > synced;
        QStringList held;
        for (const QString &rel : removed) {
            if (unavailable.contains(rel)
                || (!answered.contains(rel) && (tooMany || changedSinceAnswer)))
                held.append(rel);
        }
        return held;
    };
    QStringList heldOnServer = hold(removedLocally, HeldDeletions::Local);
    QStringList heldLocally = hold(removedOnServer, HeldDeletions::Server);
    for (const QString &rel : std::as_const(heldOnServer))
        m_held.insert(rel);
    for (const QString &rel : std::as_const(heldLocally))
        m_held.insert(rel);
    if (m_heldAnswer && !m_heldAnswer->carryOut) {
        for (const QString &rel : std::as_const(answered)) {
            if (!m_held.contains(rel))
                m_restore.insert(rel);
        }
    }

    HeldDeletions::Question question;
    const auto ask = [&](QStringList held, HeldDeletions::Side side) {
        held.sort();
        question = { localRoot, side, int(held.size()), held, {} };
        for (const QString &rel : std::as_const(held))
            question.recorded.insert(rel, recordedText(m_previous.value(rel)));
    };
    if (!heldOnServer.isEmpty()) {
        log(u"Raderingar väntar: %1 filer har tagits bort lokalt. Inget raderas på servern "
            u"förrän du svarar."_s.arg(heldOnServer.size()));
        ask(heldOnServer, HeldDeletions::Local);
    }
    if (!heldLocally.isEmpty()) {
        log(u"Raderingar väntar: %1 filer har tagits bort på servern. Inget raderas lokalt "
            u"förrän du svarar."_s.arg(heldLocally.size()));
        if (heldOnServer.isEmpty())
            ask(heldLocally, HeldDeletions::Server);
    }
    onOwnThread(heldDeletions, [question, localRoot = localRoot] {
        if (question.count > 0 || heldDeletions->question().localRoot == localRoot)
            heldDeletions->setQuestion(question);
    });
}

QSet<QString> FolderSyncer::answeredPaths(
    const QStringList &removedLocally, const QStringList &removedOnServer) const
{
    // An answer covers the paths it was given, each while it is still deleted as it was.
    QSet<QString> answered;
    if (!m_heldAnswer)
        return answered;
    const HeldDeletions::Question &question = m_heldAnswer->question;
    const QStringList &removed
        = question.removedOn == HeldDeletions::Local ? removedLocally : removedOnServer;
    for (const QString &rel : removed) {
        const auto recorded = question.recorded.constFind(rel);
        if (recorded != question.recorded.cend()
            && *recorded == recordedText(m_previous.value(rel)))
            answered.insert(rel);
    }
    return answered;
}

QSet<QString> FolderSyncer::pathsBelowEmptyFolders(
    const QStringList &removedLocally, const QSet<QString> &answered)
{
    // A local folder found empty where the state knows many files is a drive that is not
    // mounted (or a share that is not there) far more often than a wish: its files wait for
    // the user's answer, unless that answer was about exactly these files.
    QHash<QString, QStringList> belowEmpty;
    if (m_emptyFolders.isEmpty())
        return {};
    for (const QString &rel : removedLocally) {
        for (QString folder = parentOf(rel);; folder = parentOf(folder)) {
            if (m_emptyFolders.contains(folder)) {
                belowEmpty[folder].append(rel);
                break;
            }
            if (folder.isEmpty())
                break;
        }
    }
    QSet<QString> unavailable;
    for (auto folder = belowEmpty.cbegin(); folder != belowEmpty.cend(); ++folder) {
        const QStringList &files = folder.value();
        const bool allAnswered = m_heldAnswer
            && std::all_of(files.begin(), files.end(),
                [&](const QString &rel) { return answered.contains(rel); });
        if (files.size() < massDeletionMinimum || allAnswered)
            continue;
        for (const QString &rel : files)
            unavailable.insert(rel);
        m_maybeEmpty.remove(folder.key()); // a mount point stays
        log(u"Mappen %1 är tom, men %2 synkade filer fanns i den (en enhet som inte är monterad?). "
            u"Inget av det raderas på servern förrän du svarar."_s
                .arg(folder.key().isEmpty() ? localRoot : folder.key())
                .arg(files.size()));
    }
    return unavailable;
}

FolderSyncer::Plan FolderSyncer::planPath(const QString &rel) const
{
    Plan plan;
    plan.rel = rel;
    if (const auto found = m_previous.constFind(rel); found != m_previous.cend()) {
        const auto valid = [&]() -> bool {
            if (!found->is_object()) {
                plan.warning = u"posten är inget objekt"_s;
                return false;
            }
            try {
                stateTime(*found, "l_mtime", rel);
                stateTime(*found, "r_mtime", rel);
            } catch (const std::exception &e) {
                plan.warning = QString::fromUtf8(e.what());
                return false;
            }
            return true;
        };
        if (valid()) {
            if (const auto kept = found->find("kept"); kept != found->end())
                plan.keptBefore = *kept;
            if (recordsStep(*found))
                plan.previous = &*found;
        }
    }
    if (!plan.warning.isEmpty()) {
        plan.warning = u"Varning: Ogiltigt tillstånd för %1 (%2); filen hanteras som utan "
                       u"tillstånd och raderas inte."_s
                           .arg(rel, plan.warning);
    }
    if (isSkippedLocally(rel)) {
        // A link or an odd entry stands here locally: present, so neither side is deleted, and
        // nothing is written through it.
        plan.action = Action::Keep;
        return plan;
    }

    if (const auto found = m_local.constFind(rel); found != m_local.cend())
        plan.local = *found;
    if (const auto found = m_remote.constFind(rel); found != m_remote.cend())
        plan.remote = *found;
    const std::optional<LocalFile> &local = plan.local;
    const std::optional<FileEntry> &remote = plan.remote;
    const qint64 localTime = local ? local->mtimeMs : 0;
    const qint64 remoteTime = remote ? remoteTimeOf(*remote) : 0;

    // Changed means different: a file replaced by one with an older time (a restore, `cp -p`,
    // a clock behind) is as changed as one edited now.
    const StateEntry *previous = plan.previous;
    const std::optional<qint64> previousSize
        = previous ? stateSize(*previous) : std::optional<qint64>();
    const bool localChanged = previous
        && (double(localTime) != *SyncState::time(*previous, "l_mtime")
            || (previousSize && local && local->size != *previousSize));
    const bool remoteChanged = previous
        && (double(remoteTime) != *SyncState::time(*previous, "r_mtime")
            || (previousSize && remote && remote->size && *remote->size != *previousSize));

    // The user's answer to held deletions: copying back means forgetting that the file was
    // in step, so that the side that still has it copies it over.
    if (previous && m_restore.contains(rel)) {
        previous = nullptr;
        plan.forgetPrevious = true;
    }

    const auto act = [&plan](Action action, Loser loser = Loser::Replace) {
        plan.action = action;
        plan.loser = loser;
        return plan;
    };

    // A file on one side where the other has a folder of the same name: the file gives way when
    // it changed (or never was in step), kept as a conflict copy beside the folder; unchanged,
    // it was replaced by the folder, and goes.
    const bool folderOnServer = local && !remote && m_remoteFolders.contains(rel);
    const bool folderHere = remote && !local && m_knownFolders.contains(rel);
    if (folderOnServer || folderHere) {
        plan.clash = true;
        const bool changed = !previous || (folderOnServer ? localChanged : remoteChanged);
        if (changed)
            return act(Action::SetAside);
        return act(folderOnServer ? Action::DeleteLocally : Action::DeleteOnServer);
    }

    if (local && remote && !previous) {
        if (localTime > remoteTime)
            return act(Action::Upload, Loser::KeepIfDifferent);
        // Equal times and lengths say nothing of the bytes (archives, `cp -p`, reproducible
        // builds): the server's copy is fetched and compared, and the local one kept beside it
        // when they differ.
        return act(Action::Download, Loser::KeepIfDifferent);
    }
    if (local && remote) {
        if (localChanged && remoteChanged) {
            if (localTime > remoteTime) {
                plan.line = u"Konflikt löst: Lokal fil är nyare. Laddar upp "_s + rel + u"."_s;
                return act(Action::Upload, Loser::KeepIfDifferent);
            }
            plan.line = u"Konflikt löst: Serverfil är nyare. Laddar ner "_s + rel + u"."_s;
            return act(Action::Download, Loser::KeepIfDifferent);
        }
        if (localChanged)
            return act(Action::Upload);
        if (remoteChanged)
            return act(Action::Download);
        return act(Action::Keep);
    }
    if (local) {
        if (!previous)
            return act(Action::Upload);
        if (localChanged) {
            // A change beats a deletion: the user's edit is not thrown away.
            plan.line = u"Konflikt: "_s + rel
                + u" har ändrats lokalt men raderats på servern. Laddar upp igen."_s;
            return act(Action::Upload);
        }
        return act(m_held.contains(rel) ? Action::Keep : Action::DeleteLocally);
    }
    // Only on the server.
    if (!previous)
        return act(Action::Download);
    if (remoteChanged) {
        plan.line = u"Konflikt: "_s + rel
            + u" har ändrats på servern men raderats lokalt. Laddar ner igen."_s;
        return act(Action::Download);
    }
    return act(m_held.contains(rel) ? Action::Keep : Action::DeleteOnServer);
}

QCoro::Task<> FolderSyncer::handlePath(const Plan &plan)
{
    const QString &rel = plan.rel;
    // The entry kept when nothing is done or the path fails: the next run judges it again.
    const StateEntry *kept = plan.forgetPrevious ? nullptr : plan.previous;
    try {
        if (!plan.warning.isEmpty())
            say(plan.warning);
        if (!plan.line.isEmpty())
            say(plan.line);
        switch (plan.action) {
        case Action::Skip:
            break;
        case Action::Keep:
            if (plan.previous)
                setNewEntry(rel, *plan.previous);
            break;
        case Action::Upload:
            co_await uploadWithEntry(rel, *plan.local, plan.remote, plan.loser, plan.keptBefore);
            break;
        case Action::SetAside:
            co_await setAside(plan);
            break;
        case Action::Download:
            co_await downloadWithEntry(rel, *plan.remote, plan.local, plan.loser);
            break;
        case Action::DeleteLocally:
            deleteLocally(rel, *plan.local);
            break;
        case Action::DeleteOnServer:
            co_await deleteOnServer(rel, *plan.previous);
            break;
        }
    } catch (const std::exception &e) {
        say(u"Fel vid hantering av "_s + rel + u": "_s + describeError(e));
        // A server copy kept as a conflict copy before the upload failed is remembered, so the
        // next run does not keep it again; without an entry in step the path stays pending.
        if (const auto copy = m_keptCopies.constFind(rel); copy != m_keptCopies.cend()) {
            StateEntry entry = kept ? *kept : nlohmann::json::object();
            entry["kept"] = *copy;
            setNewEntry(rel, std::move(entry));
        } else if (kept) {
            setNewEntry(rel, *kept);
        } else if (plan.keptBefore) {
            setNewEntry(rel, nlohmann::json { { "kept", *plan.keptBefore } });
        }
    }
}

void FolderSyncer::deleteLocally(const QString &rel, const LocalFile &local)
{
    // Looked at again right before: a file written since the scan is a change, not a deletion.
    const Stat now = statOf(local.path);
    if (now.exists && (!now.regular || now.mtimeMs != local.mtimeMs || now.size != local.size)) {
        say(u"Raderar inte "_s + rel + u": filen ändrades under körningen."_s);
        return; // no entry: the next run uploads it as a new file
    }
    say(u"Raderar lokal fil (raderad på servern): "_s + rel);
    QFile file(local.path);
    if (now.exists && !file.remove())
        throw std::runtime_error(file.errorString().toStdString());
    m_ownWrites.insert(QDir::cleanPath(local.path), { LocalWrite::Absent });
    m_maybeEmpty.insert(parentOf(rel));
}

QCoro::Task<> FolderSyncer::deleteOnServer(QString rel, StateEntry previous)
{
    // The listing may be minutes old by now: another client may have uploaded a newer copy
    // since, and a change beats a deletion. A listing that fails here is an error, not an
    // absence.
    // Time and length are both compared: another computer's upload may carry an old time.
    // This server offers no conditional deletion, so a copy stored between this lookup and the
    // deletion itself still goes (among the server's versions, it goes with the document).
    const std::optional<FileEntry> fresh = co_await findRemote(rel);
    if (!fresh || fresh->isDir)
        co_return; // the file is gone already
    const std::optional<qint64> recordedSize = stateSize(previous);
    if (double(remoteTimeOf(*fresh)) != stateTime(previous, "r_mtime", rel)
        || (recordedSize && fresh->size && *fresh->size != *recordedSize)) {
        say(u"Konflikt: "_s + rel
            + u" har ändrats på servern men raderats lokalt. Laddar ner igen."_s);
        co_await downloadWithEntry(rel, *fresh, std::nullopt, Loser::Replace);
        co_return;
    }
    say(u"Raderar serverfil (raderad lokalt): "_s + rel);
    co_await api->deleteItem(remotePathOf(rel));
}

QCoro::Task<> FolderSyncer::setAside(const Plan &plan)
{
    const QString &rel = plan.rel;
    if (plan.local) {
        // Looked at again: only the file seen is moved.
        const Stat now = statOf(plan.local->path);
        if (!now.regular || now.mtimeMs != plan.local->mtimeMs || now.size != plan.local->size)
            throw std::runtime_error("filen ändrades under körningen; nästa synk avgör");
        const QString copy = keepConflictCopy(rel, plan.local->path);
        noteOwnWrite(plan.local->path);
        noteOwnWrite(safeLocalTarget(copy));
        co_return;
    }
    // On the server, a rename keeps the document's versions with the copy.
    const QString copyName = conflictName(lastSegment(rel), 1);
    co_await api->renameItem(remotePathOf(rel), copyName);
    say(u"Konflikt: %1 sparad som %2"_s.arg(rel, joinServerPath(parentOf(rel), copyName)));
}

namespace {
// What a conflict copy of a server file remembers of it: its time and length.
nlohmann::json serverCopyMark(const FileEntry &remote)
{
    return nlohmann::json { { "r_mtime", remoteTimeOf(remote) },
        { "size", remote.size.value_or(-1) } };
}
} // namespace

QCoro::Task<> FolderSyncer::uploadWithEntry(QString rel, LocalFile local,
    std::optional<FileEntry> seenRemote, Loser loser, std::optional<StateEntry> keptBefore)
{
    // The file is opened once, without following a link, and read from that descriptor: a
    // file replaced by a link meanwhile is never read through it. What is recorded is what
    // was seen before the bytes left: an edit made during or right after the upload is then a
    // change that the next run uploads.
    safeLocalTarget(rel); // no folder on the way is a link
    const int fd = ::open(QFile::encodeName(local.path).constData(),
        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("filen finns inte längre som vanlig fil");
    }
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    const qint64 beforeTime = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    const qint64 beforeSize = qint64(info.st_size);
    const QString opened = u"/proc/self/fd/"_s + QString::number(fd);
    // One conflict copy per conflict: a copy kept by an earlier run whose upload then failed
    // is not kept again.
    if (seenRemote && loser == Loser::KeepIfDifferent
        && keptBefore != serverCopyMark(*seenRemote))
        co_await keepServerCopy(rel, *seenRemote, opened);
    co_await upload(rel, opened, seenRemote);
    const FileEntry arrived = co_await proofOfArrival(rel, beforeTime, beforeSize, seenRemote);
    setNewEntry(rel, stateEntry(beforeTime, remoteTimeOf(arrived), beforeSize));
}

QCoro::Task<FileEntry> FolderSyncer::proofOfArrival(
    QString rel, qint64 sentTime, qint64 sentSize, std::optional<FileEntry> seenBefore)
{
    // An answer of success proves nothing by itself: a proxy's login page, a redirect or an
    // empty answer may stand in for the server's. The file counts as uploaded only when the
    // server lists it, with the length sent, and no longer as the copy it replaced (unless
    // that copy had the very time and length sent, which cannot tell them apart).
    const std::optional<FileEntry> fresh = co_await findRemote(rel);
    const auto notThere = [](const char *why) {
        return std::runtime_error(
            std::string("servern visar inte filen efter uppladdningen (") + why
            + "); den räknas inte som uppladdad");
    };
    if (!fresh || fresh->isDir)
        throw notThere("den saknas");
    if (fresh->size && *fresh->size != sentSize)
        throw notThere("en annan längd");
    const qint64 sentAsTime = std::max<qint64>(sentTime, 0);
    if (seenBefore && remoteTimeOf(*fresh) == remoteTimeOf(*seenBefore)
        && fresh->size == seenBefore->size
        && !(remoteTimeOf(*seenBefore) == sentAsTime && seenBefore->size == sentSize))
        throw notThere("den gamla kopian står kvar");
    co_return *fresh;
}

QCoro::Task<> FolderSyncer::downloadWithEntry(
    QString rel, FileEntry entry, std::optional<LocalFile> seen, Loser loser)
{
    if (!co_await download(rel, entry, seen, loser))
        co_return; // the previous entry, if any, stays (set by the caller's error path)
    // The length written, not the listed one: lengths now tell changes apart, and a listing
    // without a size must not make the file look changed on every run.
    const LocalWrite written = m_ownWrites.value(QDir::cleanPath(safeLocalTarget(rel)));
    setNewEntry(rel, stateEntry(written.mtimeMs, remoteTimeOf(entry), written.size));
}

QCoro::Task<std::optional<FileEntry>> FolderSyncer::findRemote(QString rel)
{
    const QString full = normalizeRelPath(remotePathOf(rel));
    const QList<FileEntry> entries = co_await api->browse(parentOf(full), m_cancel);
    requireChildrenOf(parentOf(full), entries);
    for (const FileEntry &entry : entries) {
        if (normalizeRelPath(entry.rel) == full)
            co_return entry;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<FileEntry>> FolderSyncer::getRemoteFileDetails(QString rel)
{
    try {
        co_return co_await findRemote(rel);
    } catch (const std::exception &) {
        co_return std::nullopt; // not found is the answer when the folder cannot be listed
    }
}

QCoro::Task<QString> FolderSyncer::fetchToPart(QString rel, FileEntry entry)
{
    const QString folder = localFolder(parentOf(rel));
    // The content goes to a name of our own, made here and now, so that no user file is
    // written over and a failed transfer leaves the target as it was. It ends in ".part", which
    // neither the scans nor the folder watch take for a file of the user's.
    QByteArray pattern = QFile::encodeName(folder) + "/.corvane-XXXXXX.part";
    const int fd = ::mkstemps(pattern.data(), 5);
    if (fd < 0)
        throw std::runtime_error(u"Kan inte skapa en tillfällig fil i %1: %2"_s
                .arg(folder, QString::fromLocal8Bit(std::strerror(errno)))
                .toStdString());
    const QString part = QFile::decodeName(pattern);
    // Held while the ".part" exists: the clean-up of another run leaves it alone.
    ::flock(fd, LOCK_EX | LOCK_NB);
    m_partLocks.insert(part, fd);
    // The file keeps the mode of the one it replaces; a new one gets what the user's umask
    // gives (the temporary name is made private).
    struct stat replaced {};
    const QByteArray target = QFile::encodeName(folder + u'/' + lastSegment(rel));
    const mode_t mode = ::lstat(target.constData(), &replaced) == 0 && S_ISREG(replaced.st_mode)
        ? (replaced.st_mode & 07777)
        : (0666 & ~processUmask());
    ::fchmod(fd, mode);
    try {
        co_await api->downloadFile(entry.rel, part, {}, m_cancel);
        // A body shorter (or longer) than the listing said is a transfer cut short, not the
        // file: it never takes the file's place.
        const qint64 length = QFileInfo(part).size();
        if (entry.size && length != *entry.size)
            throw std::runtime_error(u"hämtningen gav %1 byte, men servern listar %2"_s
                    .arg(length)
                    .arg(*entry.size)
                    .toStdString());
        setLocalTime(part, remoteTimeOf(entry));
    } catch (...) {
        discardPart(part);
        throw;
    }
    co_return part;
}

void FolderSyncer::discardPart(const QString &part)
{
    QFile::remove(part);
    releasePart(part);
}

void FolderSyncer::releasePart(const QString &part)
{
    if (const auto lock = m_partLocks.constFind(part); lock != m_partLocks.cend()) {
        ::close(*lock);
        m_partLocks.erase(lock);
    }
}

void FolderSyncer::startPrefetches(const std::vector<Plan> &plans, size_t current)
{
    if (plans[current].clash)
        return; // the files that give way to a folder go first, before anything is fetched

    m_prefetchCursor = std::max(m_prefetchCursor, current + 1);
    while (qsizetype(m_prefetches.size()) < downloadsAhead && m_prefetchCursor < plans.size()) {
        const Plan &plan = plans[m_prefetchCursor++];
        if (plan.action == Action::Download)
            m_prefetches.emplace_back(
                plan.rel, Prefetch { *plan.remote, fetchToPart(plan.rel, *plan.remote) });
    }
}

QCoro::Task<QString> FolderSyncer::takeFetched(QString rel, FileEntry entry)
{
    if (!m_prefetches.empty() && m_prefetches.front().first == rel) {
        Prefetch prefetch = std::move(m_prefetches.front().second);
        m_prefetches.pop_front();
        if (prefetch.entry.rel == entry.rel
            && remoteTimeOf(prefetch.entry) == remoteTimeOf(entry)) {
            co_return co_await std::move(prefetch.part);
        }
        // Fetched for another entry than the one now wanted: fetched again.
        try {
            discardPart(co_await std::move(prefetch.part));
        } catch (const std::exception &) { }
    }
    co_return co_await fetchToPart(rel, entry);
}

QCoro::Task<> FolderSyncer::dropPrefetches()
{
    while (!m_prefetches.empty())
        co_await dropFirstPrefetch();
}

QCoro::Task<> FolderSyncer::dropFirstPrefetch()
{
    QCoro::Task<QString> part = std::move(m_prefetches.front().second.part);
    m_prefetches.pop_front();
    try {
        discardPart(co_await std::move(part));
    } catch (const std::exception &) {
        // Nothing was left behind.
    }
}

QCoro::Task<bool> FolderSyncer::download(
    QString rel, FileEntry entry, std::optional<LocalFile> seen, Loser loser)
{
    logTransfer(Transfer::Download, rel, entry.size, false);
    const QString part = co_await takeFetched(rel, entry);
    const QByteArray partName = QFile::encodeName(part);
    QString target;
    try {
        target = safeLocalTarget(rel); // checked now: a folder on the way may be a link by now
    } catch (...) {
        discardPart(part);
        throw;
    }

    // Looked at again right before the replace: a target that changed since it was seen (or
    // appeared, perhaps under another case on a case-blind file system) is the user's.
    const Stat now = statOf(target);
    const bool asSeen = seen ? now.exists && now.regular && now.mtimeMs == seen->mtimeMs
            && now.size == seen->size
                             : !now.exists;
    if (!asSeen) {
        discardPart(part);
        throw std::runtime_error(seen
                ? "filen ändrades lokalt under körningen; den behålls till nästa synk"
                : "en lokal fil med det namnet (eller samma namn med andra versaler) finns "
                  "redan; den behålls");
    }
    if (seen && loser == Loser::KeepIfDifferent) {
        if (sameBytes(target, part)) {
            // The same bytes on both sides: the local file stays as it is.
            discardPart(part);
            noteOwnWrite(target);
            logTransfer(Transfer::Download, rel, entry.size, true);
            co_return true;
        }
        try {
            const QString copy = keepConflictCopy(rel, target);
            noteOwnWrite(safeLocalTarget(copy));
        } catch (...) {
            discardPart(part);
            throw;
        }
    }
    if (::rename(partName.constData(), QFile::encodeName(target).constData()) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        discardPart(part);
        throw std::runtime_error(reason.toStdString());
    }
    releasePart(part);
    m_downloaded = true;
    noteOwnWrite(target);
    logTransfer(Transfer::Download, rel, entry.size, true);
    co_return true;
}

// The server's copy that an upload is about to replace, when it is not the one the state knows
// (both sides changed, or they met for the first time) and its bytes differ from the local file:
// kept beside the local file as a conflict copy, which later runs carry over like any other
// file. Among the server's versions alone it would go once the file is deleted or renamed.
QCoro::Task<> FolderSyncer::keepServerCopy(QString rel, FileEntry remote, QString localFile)
{
    const QString part = co_await fetchToPart(rel, remote);
    try {
        if (sameBytes(localFile, part)) {
            discardPart(part);
        } else {
            const QString copy = keepConflictCopy(rel, part);
            releasePart(part);
            noteOwnWrite(safeLocalTarget(copy));
            m_keptCopies.insert(rel, serverCopyMark(remote));
        }
    } catch (...) {
        discardPart(part);
        throw;
    }
}

QString FolderSyncer::keepConflictCopy(const QString &rel, const QString &file)
{
    const QString name = lastSegment(rel);
    const QString folder = localFolder(parentOf(rel)); // checked again: no link on the way
    for (int attempt = 1; attempt < 100; ++attempt) {
        const QString copyName = conflictName(name, attempt);
        const int result = moveWithoutReplacing(file, folder + u'/' + copyName);
        if (result == 0) {
            const QString copyRel = joinServerPath(parentOf(rel), copyName);
            say(u"Konflikt: %1 sparad som %2"_s.arg(rel, copyRel));
            return copyRel;
        }
        if (result != EEXIST)
            throw std::runtime_error(u"Kan inte spara en konfliktkopia av %1: %2"_s
                    .arg(rel, QString::fromLocal8Bit(std::strerror(result)))
                    .toStdString());
    }
    throw std::runtime_error(u"Kan inte spara en konfliktkopia av %1"_s.arg(rel).toStdString());
}

FolderSyncer::LocalWrite FolderSyncer::LocalWrite::at(const QString &path)
{
    const Stat now = statOf(path);
    if (!now.exists)
        return {};
    if (now.regular)
        return { File, now.mtimeMs, now.size };
    return { now.folder ? Folder : Other };
}

void FolderSyncer::noteOwnWrite(const QString &file)
{
    m_ownWrites.insert(QDir::cleanPath(file), LocalWrite::at(file));
}

QCoro::Task<> FolderSyncer::upload(QString rel, QString localFile, std::optional<FileEntry> seen)
{
    logTransfer(Transfer::Upload, rel, std::nullopt, false);
    const QString folder = parentOf(remotePathOf(rel)); // the root itself for a top-level file
    co_await createRemoteFolder(folder);
    // Looked at again right before the bytes go: a copy that another client stored since the
    // listing is not replaced unseen; the next run settles both copies.
    const std::optional<FileEntry> now = co_await getRemoteFileDetails(rel);
    const bool asSeen = seen ? now && !now->isDir && remoteTimeOf(*now) == remoteTimeOf(*seen)
            && now->size == seen->size
                             : !now;
    if (!asSeen)
        throw std::runtime_error("filen ändrades på servern under körningen; nästa synk avgör");
    co_await api->uploadFile(folder, localFile, lastSegment(rel), {}, m_cancel);
    logTransfer(Transfer::Upload, rel, std::nullopt, true);
}

QCoro::Task<> FolderSyncer::createRemoteFolder(QString folder)
{
    QString prefix;
    for (const QString &segment : folder.split(u'/', Qt::SkipEmptyParts)) {
        const QString parent = prefix;
        const QString current = joinServerPath(parent, segment);
        prefix = current;
        try {
            const QList<FileEntry> entries = co_await api->browse(parent);
            bool exists = false;
            for (const FileEntry &entry : entries)
                exists = exists || (entry.isDir && normalizeRelPath(entry.rel) == current);
            if (exists)
                continue;
            co_await api->createDir(parent, segment);
            say(u"Skapade mapp på servern: "_s + current);
        } catch (const std::exception &) {
            // A folder that cannot be listed or made shows up as the upload's own failure.
        }
    }
}

void FolderSyncer::removeEmptyDirs()
{
    // The folders that can be empty now are known from the scan and from what the run did, so
    // the tree is not walked again. They go in the walk's order, each before its contents; a
    // folder emptied by this pass stays until the next run. Folders whose names cannot travel
    // were never walked, and so are left alone; rmdir itself makes sure that nothing which
    // arrived meanwhile is removed.
    std::vector<std::pair<QList<QByteArray>, QString>> folders;
    folders.reserve(size_t(m_maybeEmpty.size()));
    for (const QString &rel : std::as_const(m_maybeEmpty)) {
        if (!rel.isEmpty())
            folders.emplace_back(QFile::encodeName(rel).split('/'), rel);
    }
    std::sort(folders.begin(), folders.end(), [](const auto &a, const auto &b) {
        return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(),
            b.first.end(), [](const QByteArray &x, const QByteArray &y) {
                return std::string_view(x.constData(), size_t(x.size()))
                    < std::string_view(y.constData(), size_t(y.size()));
            });
    });
    for (const auto &[segments, rel] : folders) {
        const QString folder = localRoot + u'/' + rel; // as the scan names it
        // A mount point is never removed, even when nothing shows in it.
        struct stat info {};
        if (::lstat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode)
            || info.st_dev != m_rootDevice)
            continue;
        if (::rmdir(QFile::encodeName(folder).constData()) != 0) {
            if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOENT)
                continue; // not empty (any more), or gone
            throw RunError(u"Kan inte ta bort den tomma mappen %1"_s.arg(folder));
        }
        m_ownWrites.insert(QDir::cleanPath(folder), { LocalWrite::Absent });
        say(u"Raderade tom lokal mapp: "_s + folder);
    }
}

void FolderSyncer::writeState()
{
    // Written beside the state file, flushed to the disk and then renamed over it, so that a
    // failed write or a crash keeps the old state whole. The name both contains the state
    // file's name and ends in ".tmp": neither the scan nor the folder watch ever takes it for
    // a change of the user's.
    const QString target = QDir(localRoot).filePath(stateFileName);
    QFile file(target + u".tmp"_s);
    SyncState::Entries entries;
    entries.reserve(m_newState.size() + 1);
    entries.append({ QString(), pairEntry() });
    entries.append(std::move(m_newState));
    const std::string text = SyncState::serialize(entries);
    if (QByteArrayView(text.data(), qsizetype(text.size())) == QByteArrayView(m_previousText))
        return; // in step already: nothing to write
    // The files this run downloaded reach the disk before a state that counts them in step:
    // one flush of the file system instead of one per file.
    if (m_downloaded && (m_lockFd < 0 || ::syncfs(m_lockFd) != 0))
        ::sync();
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(text.data(), qint64(text.size())) == qint64(text.size()) && file.flush()
        && ::fsync(file.handle()) == 0;
    file.close();
    if (!written || ::rename(QFile::encodeName(file.fileName()).constData(),
                        QFile::encodeName(target).constData())
            != 0) {
        const QString reason = written ? QString::fromLocal8Bit(std::strerror(errno))
                                       : file.errorString();
        QFile::remove(file.fileName());
        log(u"Varning: Kunde inte spara .sync_state.json: "_s + reason);
    }
}

void FolderSyncer::setNewEntry(const QString &rel, StateEntry entry)
{
    if (const auto found = m_newIndex.constFind(rel); found != m_newIndex.cend()) {
        m_newState[*found].second = std::move(entry);
        return;
    }
    m_newIndex.insert(rel, m_newState.size());
    m_newState.append({ rel, std::move(entry) });
}

QString FolderSyncer::remotePathOf(const QString &rel) const
{
    return joinServerPath(m_root, rel);
}

QString FolderSyncer::safeLocalTarget(const QString &rel)
{
    localFolder(parentOf(rel)); // throws when a folder on the way is a link
    return m_localBase + u'/' + rel;
}

QString FolderSyncer::localFolder(const QString &relFolder)
{
    // Every folder on the way is looked at on every call, not once per run: one may have
    // become a link since (and a write through it would leave the local folder).
    if (relFolder.isEmpty())
        return m_localBase;
    const QString parent = localFolder(parentOf(relFolder));
    const QString folder = parent + u'/' + lastSegment(relFolder);
    const Stat now = statOf(folder);
    if (!now.exists) {
        if (::mkdir(QFile::encodeName(folder).constData(), 0777) != 0 && errno != EEXIST)
            throw std::runtime_error(u"Kan inte skapa mappen %1: %2"_s
                                         .arg(folder, QString::fromLocal8Bit(std::strerror(errno)))
                                         .toStdString());
        m_ownWrites.insert(QDir::cleanPath(folder), { LocalWrite::Folder });
        m_maybeEmpty.insert(relFolder);
        if (!statOf(folder).folder)
            throw std::runtime_error(u"Kan inte skapa mappen %1"_s.arg(folder).toStdString());
    } else if (now.link) {
        // A link could lead a write out of the local folder.
        throw std::runtime_error(
            u"Mappen %1 är en symbolisk länk; inget skrivs genom den"_s.arg(folder).toStdString());
    } else if (!now.folder) {
        throw std::runtime_error(
            u"%1 är ingen mapp; inget skrivs under den"_s.arg(folder).toStdString());
    }
    m_knownFolders.insert(relFolder);
    return folder;
}

void FolderSyncer::logTransfer(
    Transfer kind, const QString &rel, std::optional<qint64> size, bool done)
{
    // One line each is said before the transfer; a group holds the transfers that succeeded.
    if (done != m_groupTransferLines)
        return;
    if (!m_groupTransferLines) {
        if (kind == Transfer::Download) {
            FileEntry sized;
            sized.size = size;
            log(u"Laddar ner: "_s + rel + u" ("_s + sized.sizeLabel() + u")"_s);
        } else {
            log(u"Laddar upp: "_s + rel);
        }
        return;
    }
    if (!m_group.isEmpty() && m_groupKind != kind)
        flushTransferLines();
    m_groupKind = kind;
    m_group.append(rel);
    m_groupBytes += size.value_or(0);
    if (m_group.size() >= transfersPerLine)
        flushTransferLines();
}

void FolderSyncer::flushTransferLines()
{
    if (m_group.isEmpty())
        return;
    const QString span
        = m_group.size() == 1 ? m_group.first() : m_group.first() + u" … "_s + m_group.last();
    if (m_groupKind == Transfer::Download) {
        FileEntry sized;
        sized.size = m_groupBytes;
        log(u"Laddade ner %1 filer (%2): %3"_s.arg(m_group.size()).arg(sized.sizeLabel(), span));
    } else {
        log(u"Laddade upp %1 filer: %2"_s.arg(m_group.size()).arg(span));
    }
    m_group.clear();
    m_groupBytes = 0;
}

void FolderSyncer::say(const QString &message)
{
    flushTransferLines();
    log(message);
}
