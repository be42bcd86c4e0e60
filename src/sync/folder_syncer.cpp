#include "sync/folder_syncer.h"

#include "api/api_errors.h"
#include "app/async.h"
#include "sync/sync_state.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTime>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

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

QString fromPath(const fs::path &path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

fs::path toPath(const QString &path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

// Whole milliseconds since the epoch, rounded down; throws RunError when the file is gone.
qint64 localTimeOf(const QString &file)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(file).constData(), &info) != 0)
        throw RunError(u"Kan inte läsa ändringstiden för %1: %2"_s.arg(
            file, QString::fromLocal8Bit(std::strerror(errno))));
    return qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

qint64 localSizeOf(const QString &file)
{
    return QFileInfo(file).size();
}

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

// Walks the tree below `root` without following links, each folder before its contents and
// the entries of a folder by name, so that runs handle paths in a stable order. Calls `visit`
// with each entry's path and its own kind; throws RunError when a folder cannot be listed.
template <typename Visit>
void walkLocal(const fs::path &root, Visit visit)
{
    std::error_code error;
    std::vector<std::pair<fs::path, fs::file_status>> entries;
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        const fs::file_status status = it->symlink_status(error);
        if (error)
            break;
        entries.emplace_back(it->path(), status);
    }
    if (error)
        throw RunError(u"Kan inte läsa den lokala mappen %1: %2"_s.arg(
            fromPath(root), QString::fromLocal8Bit(error.message())));
    std::sort(entries.begin(), entries.end(),
        [](const auto &a, const auto &b) { return a.first.filename() < b.first.filename(); });
    for (const auto &[path, status] : entries) {
        visit(path, status);
        if (fs::is_directory(status))
            walkLocal(path, visit);
    }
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

} // namespace

FolderSyncer::FolderSyncer(std::shared_ptr<CorvaneApi> api, QString localRoot, QString remoteRoot)
    : api(std::move(api))
    , localRoot(std::move(localRoot))
    , remoteRoot(std::move(remoteRoot))
    , m_root(normalizeRelPath(this->remoteRoot.trimmed()))
{ }

QString FolderSyncer::normalizeRelPath(const QString &path)
{
    return SyncState::normalizePath(path);
}

void FolderSyncer::log(const QString &message)
{
    const QString line = u"["_s + QTime::currentTime().toString(u"HH:mm:ss"_s) + u"] "_s + message;
    globalLogs.append(line);
    while (globalLogs.size() > maxLogLines)
        globalLogs.removeFirst();
    emit logStreamController->line(line);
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

    readPreviousState();

    log(u"Skannar lokala filer..."_s);
    scanLocalDir();

    log(u"Skannar filer på servern..."_s);
    try {
        co_await scanRemoteDir(remoteRoot);
    } catch (const std::exception &e) {
        log(u"Fel vid skanning av servermapp: "_s + describeError(e));
        co_return;
    }

    log(u"Hittade %1 lokala filer och %2 serverfiler."_s.arg(m_localList.size())
            .arg(m_remoteList.size()));

    QStringList paths;
    paths.reserve(m_localList.size() + m_remoteList.size());
    for (const auto &[rel, file] : std::as_const(m_localList))
        paths.append(rel);
    for (const auto &[rel, entry] : std::as_const(m_remoteList)) {
        if (!m_local.contains(rel))
            paths.append(rel);
    }

    const qsizetype total = paths.size();
    for (qsizetype i = 0; i < total; ++i) {
        syncProgressNotifier->setValue(double(i + 1) / double(total));
        co_await handlePath(paths.at(i));
    }

    removeEmptyDirs();
    writeState();

    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - started)
                             .count();
    log(u"Synkronisering färdig! Tog %1s."_s.arg(seconds));
}

void FolderSyncer::readPreviousState()
{
    QFile file(QDir(localRoot).filePath(stateFileName));
    if (!file.exists())
        return;
    try {
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(file.errorString().toStdString());
        const QByteArray content = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw std::runtime_error(file.errorString().toStdString());
        m_previous = SyncState::parse(content);
    } catch (const std::exception &e) {
        log(u"Varning: Kunde inte läsa .sync_state.json ("_s + QString::fromUtf8(e.what())
            + u"). Gör full synk."_s);
        m_previous.clear();
    }
}

void FolderSyncer::scanLocalDir()
{
    const fs::path root = toPath(localRoot);
    walkLocal(root, [&](const fs::path &path, const fs::file_status &status) {
        if (!fs::is_regular_file(status))
            return; // links, folders and special files take no part
        const QString rel = normalizeRelPath(fromPath(path.lexically_relative(root)));
        if (takesPart(rel) && !m_local.contains(rel)) {
            const QString file = fromPath(path);
            m_localList.append({ rel, file });
            m_local.insert(rel, file);
        }
    });
}

QCoro::Task<> FolderSyncer::scanRemoteDir(QString folder)
{
    co_await walkListing(api->browse(folder));
}

QCoro::Task<> FolderSyncer::walkListing(QCoro::Task<QList<FileEntry>> listing)
{
    const QList<FileEntry> entries = co_await std::move(listing);
    QList<FileEntry> accepted;
    QStringList folders;
    for (const FileEntry &entry : entries) {
        const QString full = normalizeRelPath(entry.rel);
        const bool belowRoot = m_root.isEmpty() || full.startsWith(m_root + u'/');
        const QString rel = m_root.isEmpty() ? full : normalizeRelPath(full.mid(m_root.size()));
        // A server that names entries outside the synchronised folder, or with "." or ".."
        // segments, could otherwise make the run write or delete outside the local folder.
        if (!belowRoot || !isSafeRelPath(rel)) {
            log(u"Fel vid hantering av "_s + entry.rel + u": "_s
                + u"Ogiltig sökväg från servern, hoppas över"_s);
            continue;
        }
        accepted.append(entry);
        if (entry.isDir)
            folders.append(full);
    }

    // The listings of the sub-folders are asked for a few ahead of the walk, so that the
    // server's answers overlap instead of waiting one round trip each; the walk itself, and so
    // the index, keeps the order of the listing, depth first.
    std::deque<QCoro::Task<QList<FileEntry>>> ahead;
    qsizetype requested = 0;
    for (const FileEntry &entry : std::as_const(accepted)) {
        if (entry.isDir) {
            while (requested < folders.size() && qsizetype(ahead.size()) < listingsAhead)
                ahead.push_back(api->browse(folders.at(requested++)));
            QCoro::Task<QList<FileEntry>> next = std::move(ahead.front());
            ahead.pop_front();
            co_await walkListing(std::move(next));
            continue;
        }
        const QString full = normalizeRelPath(entry.rel);
        const QString rel = m_root.isEmpty() ? full : normalizeRelPath(full.mid(m_root.size()));
        if (takesPart(rel) && !m_remote.contains(rel)) {
            m_remoteList.append({ rel, entry });
            m_remote.insert(rel, entry);
        }
    }
}

QCoro::Task<> FolderSyncer::handlePath(QString rel)
{
    const std::optional<QString> localFile
        = m_local.contains(rel) ? std::optional(m_local.value(rel)) : std::nullopt;
    const std::optional<FileEntry> remote
        = m_remote.contains(rel) ? std::optional(m_remote.value(rel)) : std::nullopt;
    const qint64 localTime = localFile ? localTimeOf(*localFile) : 0;
    const qint64 remoteTime = remote ? remoteTimeOf(*remote) : 0;

    std::optional<StateEntry> previous;
    if (const auto found = m_previous.constFind(rel); found != m_previous.cend()) {
        if (!found->is_object())
            throw RunError(u"Ogiltigt tillstånd för %1: posten är inget objekt"_s.arg(rel));
        previous = *found;
    }
    const bool localChanged = previous && double(localTime) > stateTime(*previous, "l_mtime", rel);
    const bool remoteChanged
        = previous && double(remoteTime) > stateTime(*previous, "r_mtime", rel);

    try {
        if (localFile && remote && !previous) {
            if (localTime > remoteTime)
                co_await upload(rel, *localFile);
            else if (remoteTime > localTime)
                co_await download(rel, *remote);
            const std::optional<FileEntry> fresh = co_await getRemoteFileDetails(rel);
            setNewEntry(rel, stateEntry(localTimeOf(*localFile),
                fresh ? remoteTimeOf(*fresh) : remoteTime, localSizeOf(*localFile)));
            co_return;
        }
        if (localFile && remote) {
            if (localChanged && remoteChanged) {
                if (localTime > remoteTime) {
                    log(u"Konflikt löst: Lokal fil är nyare. Laddar upp "_s + rel + u"."_s);
                    co_await uploadWithEntry(rel, *localFile);
                } else {
                    log(u"Konflikt löst: Serverfil är nyare. Laddar ner "_s + rel + u"."_s);
                    co_await downloadWithEntry(rel, *remote);
                }
            } else if (localChanged) {
                co_await uploadWithEntry(rel, *localFile);
            } else if (remoteChanged) {
                co_await downloadWithEntry(rel, *remote);
            } else {
                setNewEntry(rel, *previous);
            }
            co_return;
        }
        if (localFile) {
            if (!previous) {
                co_await uploadWithEntry(rel, *localFile);
            } else if (localChanged) {
                // A change beats a deletion: the user's edit is not thrown away.
                log(u"Konflikt: "_s + rel
                    + u" har ändrats lokalt men raderats på servern. Laddar upp igen."_s);
                co_await uploadWithEntry(rel, *localFile);
            } else {
                log(u"Raderar lokal fil (raderad på servern): "_s + rel);
                QFile file(*localFile);
                if (!file.remove())
                    throw std::runtime_error(file.errorString().toStdString());
            }
            co_return;
        }
        // Only on the server.
        if (!previous) {
            co_await downloadWithEntry(rel, *remote);
        } else if (remoteChanged) {
            log(u"Konflikt: "_s + rel
                + u" har ändrats på servern men raderats lokalt. Laddar ner igen."_s);
            co_await downloadWithEntry(rel, *remote);
        } else {
            log(u"Raderar serverfil (raderad lokalt): "_s + rel);
            co_await api->deleteItem(remotePathOf(rel));
        }
    } catch (const std::exception &e) {
        log(u"Fel vid hantering av "_s + rel + u": "_s + describeError(e));
        if (previous)
            setNewEntry(rel, *previous);
    }
}

QCoro::Task<> FolderSyncer::uploadWithEntry(QString rel, QString localFile)
{
    co_await upload(rel, localFile);
    const std::optional<FileEntry> fresh = co_await getRemoteFileDetails(rel);
    setNewEntry(rel,
        stateEntry(localTimeOf(localFile), fresh ? remoteTimeOf(*fresh) : 0, localSizeOf(localFile)));
}

QCoro::Task<> FolderSyncer::downloadWithEntry(QString rel, FileEntry entry)
{
    co_await download(rel, entry);
    const QString file = safeLocalTarget(rel);
    setNewEntry(rel, stateEntry(localTimeOf(file), remoteTimeOf(entry), entry.size.value_or(0)));
}

QCoro::Task<std::optional<FileEntry>> FolderSyncer::getRemoteFileDetails(QString rel)
{
    const QString full = normalizeRelPath(remotePathOf(rel));
    try {
        const QList<FileEntry> entries = co_await api->browse(parentOf(full));
        for (const FileEntry &entry : entries) {
            if (normalizeRelPath(entry.rel) == full)
                co_return entry;
        }
    } catch (const std::exception &) {
        // Not found is the answer when the folder cannot be listed.
    }
    co_return std::nullopt;
}

QCoro::Task<> FolderSyncer::download(QString rel, FileEntry entry)
{
    log(u"Laddar ner: "_s + rel + u" ("_s + entry.sizeLabel() + u")"_s);
    const QString target = safeLocalTarget(rel);
    const QString folder = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(folder))
        throw std::runtime_error(u"Kan inte skapa mappen %1"_s.arg(folder).toStdString());
    // The content goes to "<target>.part" first, so that a failed transfer leaves the target
    // as it was; a link left in its place is removed rather than written through.
    const QString part = target + u".part"_s;
    if (QFileInfo(part).isSymLink())
        QFile::remove(part);
    try {
        co_await api->downloadFile(entry.rel, part);
    } catch (...) {
        QFile::remove(part);
        throw;
    }
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
        QFile old(target);
        if (!old.remove())
            throw std::runtime_error(old.errorString().toStdString());
    }
    QFile downloaded(part);
    if (!downloaded.rename(target))
        throw std::runtime_error(downloaded.errorString().toStdString());
    setLocalTime(target, remoteTimeOf(entry));
}

QCoro::Task<> FolderSyncer::upload(QString rel, QString localFile)
{
    log(u"Laddar upp: "_s + rel);
    const QString folder = joinServerPath(m_root, parentOf(rel));
    co_await createRemoteFolder(folder);
    co_await api->uploadFile(folder, localFile, lastSegment(rel));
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
            log(u"Skapade mapp på servern: "_s + current);
        } catch (const std::exception &) {
            // A folder that cannot be listed or made shows up as the upload's own failure.
        }
    }
}

void FolderSyncer::removeEmptyDirs()
{
    // The folders are taken first, each before its contents; a folder emptied by this pass
    // stays until the next run.
    QStringList folders;
    walkLocal(toPath(localRoot), [&](const fs::path &path, const fs::file_status &status) {
        if (fs::is_directory(status))
            folders.append(fromPath(path));
    });
    for (const QString &folder : std::as_const(folders)) {
        QDir dir(folder);
        if (!dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
            continue;
        if (!QDir().rmdir(folder))
            throw RunError(u"Kan inte ta bort den tomma mappen %1"_s.arg(folder));
        log(u"Raderade tom lokal mapp: "_s + folder);
    }
}

void FolderSyncer::writeState()
{
    // Written beside the state file and then renamed over it, so that a failed write keeps the
    // old state whole. The name both contains the state file's name and ends in ".tmp": neither
    // the scan nor the folder watch ever takes it for a change of the user's.
    const QString target = QDir(localRoot).filePath(stateFileName);
    QFile file(target + u".tmp"_s);
    const std::string text = SyncState::serialize(m_newState);
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(text.data(), qint64(text.size())) == qint64(text.size()) && file.flush();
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

QString FolderSyncer::safeLocalTarget(const QString &rel) const
{
    QString current = localRoot;
    const QStringList segments = rel.split(u'/');
    for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
        current += u'/' + segments.at(i);
        if (QFileInfo(current).isSymLink())
            throw std::runtime_error(
                u"Mappen %1 är en symbolisk länk; inget skrivs genom den"_s.arg(current)
                    .toStdString());
    }
    return QDir(localRoot).filePath(rel);
}

