#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class QSocketNotifier;
struct inotify_event;

// A recursive watch of a folder tree with the kernel's inotify: every creation, modification,
// deletion and move below the folder is reported with its path and kind. Sub-folders that
// appear later are watched as they come; folders moved within the tree are followed to their
// new path, and folders moved out of it are no longer watched. The root may be a link to a
// folder; links below it are not followed.
//
// When the kernel's limit of watches is reached or its event queue overflows, changes may go
// unseen: `error` says so once for each of the two, and `changesMissed` is emitted (for the
// limit once, with its error; for every overflow, after the tree has been scanned again and
// every folder not yet watched has been added).
class TreeWatcher : public QObject
{
    Q_OBJECT
public:
    enum Kind { Created = 1, Modified = 2, Deleted = 4, Moved = 8 };

    struct Options
    {
        // At most this many watches (the root's included), as if the kernel's limit were
        // there; 0 leaves only the kernel's own limit.
        int maxWatches = 0;
    };

    // Starts watching `root`; throws std::runtime_error with the reason when it cannot. A limit
    // reached while the tree is first walked is reported from the event loop, so that whoever
    // connects right after construction hears of it.
    explicit TreeWatcher(const QString &root, QObject *parent = nullptr);
    TreeWatcher(const QString &root, Options options, QObject *parent = nullptr);
    ~TreeWatcher() override;

    // Whether any folder is still watched (not after the root was deleted or moved away).
    bool isWatching() const { return !m_folders.isEmpty(); }

    // Reads and reports, before returning, every event the kernel has queued so far.
    void readPending();

signals:
    void changed(const QString &path, int kind);
    void error(const QString &message);
    void changesMissed();

private:
    void handleEvent(const inotify_event &event);
    // Adds a watch for `folder`; -1 (reported as the limit when it is one) when refused.
    int addWatch(const QString &folder, qsizetype watchesHeld);
    void watchFolder(const QString &folder);
    // Watches `folder` and every folder below it.
    void watchTree(const QString &folder);
    void unwatchTree(const QString &folder);
    // A folder that moved: its own watch and those below it now go by the new path.
    void renameTree(const QString &from, const QString &to);
    // After lost events: every folder of the tree watched under its present path, no other.
    void rescan();
    void finishPendingMove();
    void reportLimit(const QString &folder);
    void reportOverflow();

    const QString m_root;
    const Options m_options;
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QHash<int, QString> m_folders; // watch descriptor -> folder
    // A folder that left its place; it moved out of the tree unless the next event is its
    // arrival (same cookie) in a watched folder.
    QString m_movedFrom;
    uint32_t m_moveCookie = 0;
    bool m_constructing = true;
    bool m_limitReported = false;
    bool m_overflowReported = false;
};
