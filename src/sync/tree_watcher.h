#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class QSocketNotifier;

// A recursive watch of a folder tree with the kernel's inotify: every creation, modification,
// deletion and move below the folder is reported with its path and kind. Sub-folders that
// appear later are watched as they come. When the kernel's limit of watches is reached or its
// event queue overflows, changes may go unseen; `error` says so once for each of the two.
class TreeWatcher : public QObject
{
    Q_OBJECT
public:
    enum Kind { Created = 1, Modified = 2, Deleted = 4, Moved = 8 };

    // Starts watching `root`; throws std::runtime_error with the reason when it cannot.
    explicit TreeWatcher(const QString &root, QObject *parent = nullptr);
    ~TreeWatcher() override;

signals:
    void changed(const QString &path, int kind);
    void error(const QString &message);

private:
    void readEvents();
    // Watches `folder` and every folder below it; false when the kernel refused the first.
    bool watchTree(const QString &folder);
    void reportOnce(bool &reported, const QString &message);

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QHash<int, QString> m_folders; // watch descriptor -> folder
    bool m_limitReported = false;
    bool m_overflowReported = false;
};
