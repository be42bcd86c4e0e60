#pragma once

#include "api/corvane_api.h"
#include "api/transfer.h"
#include "models/file_entry.h"
#include "sync/sync_state.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <sys/types.h>

// An observable real number; listeners hear only real changes.
class ProgressNotifier : public QObject
{
    Q_OBJECT
public:
    double value() const { return m_value; }
    void setValue(double value)
    {
        if (value == m_value)
            return;
        m_value = value;
        emit changed(value);
    }
signals:
    void changed(double value);

private:
    double m_value = 0;
};

// Publishes every new sync log line to whoever listens at that moment; nothing is replayed.
class SyncLogStream : public QObject
{
    Q_OBJECT
signals:
    void line(const QString &line);
};

// Says on a run's thread that the scan of the local side, made on a thread of its own, is done.
class ScanDone : public QObject
{
    Q_OBJECT
public:
    bool done = false;
signals:
    void finished();
};

// Deletions that a run held back because there were too many; none when `count` is 0.
class HeldDeletions : public QObject
{
    Q_OBJECT
public:
    enum Side { Local, Server }; // where the files were removed
    struct Question
    {
        QString localRoot;
        Side removedOn = Local;
        int count = 0;
        // The paths held, sorted, and what the state recorded of each when the question was
        // asked: an answer covers exactly these paths while they are still deleted as they were.
        QStringList paths;
        QHash<QString, QByteArray> recorded;
        bool operator==(const Question &) const = default;
    };
    // The user's answer to one question: carry the deletions out, or copy the files back.
    struct Answer
    {
        Question question;
        bool carryOut = false;
    };
    const Question &question() const { return m_question; }
    void setQuestion(const Question &question)
    {
        if (question == m_question)
            return;
        m_question = question;
        emit changed();
    }
signals:
    void changed();

private:
    Question m_question;
};

// Two-way synchronisation of one local folder with one server folder.
//
// An instance is one run (`run`): both trees are listed, every file is compared with the state
// recorded by the previous run in ".sync_state.json" inside the local folder, new and changed
// files are copied, deletions carried over, files changed on both sides settled by their times,
// and the new state written. A run writes, creates and deletes nothing outside the local folder.
//
// The static "Background service" operations reach `SyncService`, which starts the runs.
//
// A run may go on any thread with an event loop (the service gives it a worker thread of its
// own); the log, the progress and the held-deletions question are process-wide objects of the
// window's thread, which a run on another thread reaches by queued calls, in order.
class FolderSyncer
{
public:
    // `user` names the account the run works for; with the server's address and the server
    // folder it is recorded in the state file, so that a state left by another pair is not
    // taken for this one's.
    FolderSyncer(std::shared_ptr<CorvaneApi> api, QString localRoot, QString remoteRoot,
        QString user = {});
    ~FolderSyncer();
    FolderSyncer(const FolderSyncer &) = delete;
    FolderSyncer &operator=(const FolderSyncer &) = delete;

    const std::shared_ptr<CorvaneApi> api;
    const QString localRoot;
    const QString remoteRoot; // as configured: may carry blanks and outer "/", may be empty
    const QString user;

    // One complete run. Completes after a successful run and after a failed server scan (which
    // it logs); throws for the failures that end a run (local root, local listing, a local time
    // that cannot be read, a malformed state entry, an empty folder that cannot be removed).
    QCoro::Task<> run();

    // Backslashes become "/", then every leading and trailing "/" goes; nothing else changes.
    static QString normalizeRelPath(const QString &path);
    // Adds one "[hh:mm:ss] message" line to the log and publishes it.
    static void log(const QString &message);

    // What the run itself left at a local path it wrote, created or removed (the path as the
    // folder watch reports it: the local root joined with the relative path). A change the watch
    // reports at such a path is the run's own while the path is still as recorded here.
    struct LocalWrite
    {
        // Other: a link or a special file, which a run never leaves.
        enum Kind { File, Folder, Absent, Other } kind = Absent;
        qint64 mtimeMs = 0; // File only
        qint64 size = 0; // File only
        bool operator==(const LocalWrite &) const = default;
        // What stands at `path` now, without following a link.
        static LocalWrite at(const QString &path);
    };
    const QHash<QString, LocalWrite> &ownWrites() const { return m_ownWrites; }

    static constexpr int maxLogLines = 200;
    static QStringList globalLogs; // oldest first
    static SyncLogStream *logStreamController;
    static ProgressNotifier *syncProgressNotifier; // 0..1

    // A run that would delete more than half of one side's synced files (and at least
    // `massDeletionMinimum`) deletes none of them and asks first. The question stands until the
    // user answers it or a run no longer holds deletions back.
    static constexpr int massDeletionMinimum = 10;
    static HeldDeletions *heldDeletions;
    // The user's answer to the question standing now, taken by the next run of the same local
    // folder: carry the held deletions out, or copy the files back from the other side. It
    // covers only the paths of that question, and only while each is still deleted as it was
    // when asked; anything else is judged (and asked about) afresh.
    static void answerHeldDeletions(bool carryOut);
    // The answer waiting for a run of `localRoot`, taken (so that one run carries it out), or
    // nothing. On the window's thread, where the answer is given.
    static std::optional<HeldDeletions::Answer> takeHeldAnswer(const QString &localRoot);
    // Hands this run the answer taken for it, for a run that is not started on the window's
    // thread; otherwise the run takes it itself.
    void setHeldAnswer(std::optional<HeldDeletions::Answer> answer);

    // Asks every run of this process to stop: the transfers in flight are cancelled, the run
    // ends as failed ("Avbruten."), drops what it fetched ahead and leaves the state file as the
    // last complete run wrote it, so the next run judges the files this one carried over. For a
    // process that ends (the command line on SIGINT or SIGTERM); it is not taken back. Safe to
    // call from any thread.
    static void requestStop();

    // ---- Background service ----
    // The operations of `SyncService::instance()`. `user` is the signed-in account, recorded
    // with the state of each folder.

    static void startRealtimeSync(std::shared_ptr<CorvaneApi> api, QString localPath,
        QString remotePath, QString user = {});
    static void stopRealtimeSync();
    static bool isServiceActive();
    // Starts a run unless one is in progress (then the request is dropped); completes when the
    // run it started has ended. Never throws.
    static QCoro::Task<> triggerSyncInBackground(std::shared_ptr<CorvaneApi> api,
        QString localPath, QString remotePath, QString user = {});
    // Reads one stored setting: its text, or nothing when it is not stored; throws when the
    // store fails.
    using SettingReader = std::function<QCoro::Task<std::optional<QString>>(QString key)>;
    // Once per process: starts the service for the signed-in session (`api` null when there is
    // none) when automatic start is stored and allowed.
    static QCoro::Task<> checkAndRunAutoSync(std::shared_ptr<CorvaneApi> api, QString username,
        QString role, SettingReader readSetting);

    // Which server folders an ordinary user may synchronise: the own folder "Users/<name>",
    // anything below it, or anything below "Groups/". Blanks and outer "/" are ignored.
    static bool isAllowedRemotePath(const QString &remotePath, const QString &username);
    // The stored keys of the synchronisation settings.
    static const QString localPathKey;
    static const QString remotePathKey;
    static const QString autoStartupKey;

private:
    // One entry of the state file: "l_mtime", "r_mtime", "size" and whatever else was read.
    using StateEntry = SyncState::Entry;

    QCoro::Task<> scanRemoteDir(QString folder);
    QCoro::Task<> walkListing(QCoro::Task<QList<FileEntry>> listing);
    // Whether a listed entry takes part in the walk: below the synchronised folder, with no
    // "." or ".." segments and no line break. `rel` becomes its path below that folder.
    enum class ServerPath { Fine, Invalid, LineBreak };
    ServerPath judgeServerPath(const FileEntry &entry, QString &rel) const;
    // The server's folders are listed ahead of the walk across the whole tree, so that the
    // HTTP client always has listings to send instead of waiting at the end of each folder;
    // the walk takes them in its own order. Found folders wait on a stack, the last found
    // asked for first, which keeps the listings close to the walk's depth-first order.
    QCoro::Task<QList<FileEntry>> fetchListing(QString folder);
    QCoro::Task<QList<FileEntry>> takeListing(const QString &folder);
    void askForListings();
    static constexpr qsizetype listingsAhead = 12; // twice the HTTP client's connections
    // A local file as the scan saw it.
    struct LocalFile
    {
        QString path;
        qint64 mtimeMs = 0;
        qint64 size = 0;
    };
    // How a transfer treats the copy it is about to replace (the local file, or the server's).
    enum class Loser { Replace, KeepIfDifferent };

    // What a path's facts call for, worked out before any path is handled: from the scan, the
    // listing and the previous state alone, so the downloads ahead can start early.
    // SetAside: a file where the other side has a folder of the same name, changed since the
    // last run (or never in step), moves aside as a conflict copy on its own side.
    enum class Action {
        Keep,
        Upload,
        Download,
        DeleteLocally,
        DeleteOnServer,
        SetAside,
        Skip
    };
    struct Plan
    {
        QString rel;
        Action action = Action::Skip;
        Loser loser = Loser::Replace;
        std::optional<LocalFile> local;
        std::optional<FileEntry> remote;
        const StateEntry *previous = nullptr; // in m_previous, which the run does not change
        bool forgetPrevious = false; // copying back held deletions
        QString line; // said before the action (a conflict), or empty
        QString warning; // a malformed previous entry: the path is handled as without one
        // The server copy that an earlier run already kept as a conflict copy while the
        // upload after it failed ("kept" of the entry): not kept a second time.
        std::optional<StateEntry> keptBefore;
        bool clash = false; // a file where the other side has a folder: handled first
    };
    Plan planPath(const QString &rel) const;
    QCoro::Task<> handlePath(const Plan &plan);
    QCoro::Task<std::optional<FileEntry>> findRemote(QString rel);
    QCoro::Task<std::optional<FileEntry>> getRemoteFileDetails(QString rel);
    // False when the target changed since it was seen: it is kept for the next run to judge.
    QCoro::Task<bool> download(
        QString rel, FileEntry entry, std::optional<LocalFile> seen, Loser loser);
    // The server file's content in a new ".part" file beside its target, with the server's
    // time; throws (leaving no ".part") when it cannot be fetched.
    QCoro::Task<QString> fetchToPart(QString rel, FileEntry entry);
    // Downloads are fetched a few paths ahead of the one being handled, so that their transfers
    // overlap; each is still put in place, looked at and logged in the order of the paths.
    static constexpr qsizetype downloadsAhead = 6;
    struct Prefetch
    {
        FileEntry entry;
        QCoro::Task<QString> part;
    };
    void startPrefetches(const std::vector<Plan> &plans, size_t current);
    // The ".part" of a download fetched ahead for this entry, or one fetched now.
    QCoro::Task<QString> takeFetched(QString rel, FileEntry entry);
    // Waits for the fetches ahead that no path took, and removes what they wrote.
    QCoro::Task<> dropPrefetches();
    QCoro::Task<> dropFirstPrefetch();
    // The local folder of a relative folder path (empty: the root), made with its missing
    // parents; throws when a folder on the way is a link or cannot be made. Each folder is
    // checked once per run.
    QString localFolder(const QString &relFolder);
    // Throws when the server's copy is no longer the one `seen` in the listing (or appeared).
    QCoro::Task<> upload(QString rel, QString localFile, std::optional<FileEntry> seen);
    QCoro::Task<> createRemoteFolder(QString folder);
    // The transfer followed by the new state entry it earns.
    QCoro::Task<> uploadWithEntry(QString rel, LocalFile local, std::optional<FileEntry> seenRemote,
        Loser loser, std::optional<StateEntry> keptBefore);
    // Whether the upload of `rel` reached the server: the file is listed there right after, with
    // the length sent, and is not still the copy seen before (when that tells them apart).
    QCoro::Task<FileEntry> proofOfArrival(
        QString rel, qint64 sentTime, qint64 sentSize, std::optional<FileEntry> seenBefore);
    QCoro::Task<> keepServerCopy(QString rel, FileEntry remote, QString localFile);
    QCoro::Task<> setAside(const Plan &plan);
    QCoro::Task<> downloadWithEntry(
        QString rel, FileEntry entry, std::optional<LocalFile> seen, Loser loser);
    QCoro::Task<> deleteOnServer(QString rel, StateEntry previous);
    void deleteLocally(const QString &rel, const LocalFile &local);

    bool lockFolder();
    void readPreviousState();
    void scanLocalDir();
    // Scans one open folder (`fd`, which it closes) at `path`, relative path `rel`.
    void scanLocalFolder(int fd, const QString &path, const QString &rel);
    void planDeletions(const QStringList &paths);
    // The deletions that the user's answer covers: on its side, still as recorded.
    QSet<QString> answeredPaths(
        const QStringList &removedLocally, const QStringList &removedOnServer) const;
    // The local deletions below a folder found empty where the state knows many files, which
    // wait for an answer; the folder is kept.
    QSet<QString> pathsBelowEmptyFolders(
        const QStringList &removedLocally, const QSet<QString> &answered);
    void removeEmptyDirs();
    void writeState();
    StateEntry pairEntry() const;
    // The path itself or a folder above it is a local link or some other entry that takes no
    // part: nothing at or below it is transferred or deleted.
    bool isSkippedLocally(const QString &rel) const;
    // Renames the local file out of the way of a download: "<stem> (konflikt <time>)<.ext>".
    // Returns the copy's relative path.
    QString keepConflictCopy(const QString &rel, const QString &file);
    // The ".part" files of this run are locked while they exist, so that the clean-up of a
    // later (or nested) run never takes a live one for a leftover.
    void discardPart(const QString &part);
    void releasePart(const QString &part);
    // A leftover ".part" of ours in an open folder: removed when older than this run and not
    // held by a live one. True when it was removed.
    bool removeLeftoverPart(int folderFd, const std::string &name);
    void noteOwnWrite(const QString &file);
    // The server path of a relative path: the root and the path joined by "/".
    QString remotePathOf(const QString &rel) const;
    // The local file of a relative path, after making sure that no folder on the way is a
    // link (which could lead a write out of the local folder).
    QString safeLocalTarget(const QString &rel);
    // Says a transfer: one line each, or for a run of many transfers one line per group of
    // them, said once the group is complete or another line comes.
    enum class Transfer { Download, Upload };
    void logTransfer(Transfer kind, const QString &rel, std::optional<qint64> size, bool done);
    void flushTransferLines();
    // A line of this run: any grouped transfer lines go first.
    void say(const QString &message);
    static constexpr qsizetype transfersInFull = 50; // more are grouped
    static constexpr qsizetype transfersPerLine = 100;
    bool m_groupTransferLines = false;
    Transfer m_groupKind = Transfer::Download;
    QStringList m_group;
    qint64 m_groupBytes = 0;

    // The root without blanks and outer "/", so that no URL gets an empty segment.
    const QString m_root;
    const QString m_localBase; // the local root in clean form, for joining relative paths
    QList<QPair<QString, LocalFile>> m_localList; // relative path, local file
    QHash<QString, LocalFile> m_local;
    QSet<QString> m_skippedLocal; // links, special files and names that cannot travel
    QStringList m_skippedNames; // the odd entries, for the run's one line about them
    int m_lockFd = -1;
    // Deletions this run holds back (asked about), and held paths the user asked to copy back.
    QSet<QString> m_held;
    QSet<QString> m_restore;
    // The user's answer to held deletions, for this run.
    std::optional<HeldDeletions::Answer> m_heldAnswer;
    bool m_heldAnswerGiven = false;
    // Cancelled by requestStop: every request of the run hears it.
    CancelToken m_cancel;
    QHash<QString, int> m_partLocks; // the lock of each ".part" of this run, by its path
    qint64 m_runStartNs = 0; // the wall-clock start, which leftovers are older than
    int m_removedParts = 0;
    // Folders of the server's listings (relative), to tell a file from a folder of one name.
    QSet<QString> m_remoteFolders;
    // The local root's device: a folder on another one is a mount, which takes no part.
    dev_t m_rootDevice = 0;
    QStringList m_mounts;
    // Local folders that were empty when scanned (relative, "" the root).
    QSet<QString> m_emptyFolders;
    // Server copies kept as conflict copies this run, by path: remembered in the entry when the
    // upload after them fails.
    QHash<QString, StateEntry> m_keptCopies;
    // The progress of the run; from a worker thread only its larger steps are sent.
    void setProgress(double value);
    double m_progressSent = -1;
    QList<QPair<QString, FileEntry>> m_remoteList;
    std::map<QString, QCoro::Task<QList<FileEntry>>> m_listings; // asked for, not yet walked
    std::vector<QString> m_foldersToList; // found, not yet asked for
    QSet<QString> m_listingsAsked;
    qsizetype m_listingsInFlight = 0;
    bool m_listingAhead = true; // false once the walk has ended
    QHash<QString, FileEntry> m_remote;
    // Hashed, not ordered JSON objects: a tree of many files must not cost a search through
    // every entry per path.
    QHash<QString, StateEntry> m_previous;
    SyncState::Entries m_newState; // in the order the paths were handled
    QHash<QString, qsizetype> m_newIndex;
    void setNewEntry(const QString &rel, StateEntry entry);
    QHash<QString, LocalWrite> m_ownWrites;
    // Lines of the two scans, which run at the same time: held while they do (when
    // m_holdScanLines), said in the order of the steps after.
    void scanLine(QStringList &lines, const QString &message);
    bool m_holdScanLines = false;
    QStringList m_localLines;
    QStringList m_serverLines;
    // The state file as read, so that an unchanged state is not written again.
    QByteArray m_previousText;
    // Local folders (relative, "" the root) known to be real folders in this run, and the
    // folders that may be empty at its end: empty when scanned, made by it, or where it
    // deleted a file.
    QSet<QString> m_knownFolders;
    QSet<QString> m_maybeEmpty;
    bool m_downloaded = false; // the disk is flushed before a state records downloads
    std::deque<std::pair<QString, Prefetch>> m_prefetches; // in the order of the paths
    size_t m_prefetchCursor = 0; // the next plan that may start a fetch
};
