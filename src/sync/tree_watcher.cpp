#include "sync/tree_watcher.h"

#include <QDirIterator>
#include <QFile>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <sys/inotify.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr uint32_t watchedEvents = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB
    | IN_DELETE | IN_DELETE_SELF | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF | IN_ONLYDIR;

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

int kindOf(uint32_t mask)
{
    if (mask & IN_CREATE)
        return TreeWatcher::Created;
    if (mask & (IN_DELETE | IN_DELETE_SELF))
        return TreeWatcher::Deleted;
    if (mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF))
        return TreeWatcher::Moved;
    return TreeWatcher::Modified;
}

bool isAtOrBelow(const QString &path, const QString &folder)
{
    return path == folder || (path.startsWith(folder) && path.at(folder.size()) == u'/');
}

QString parentOf(const QString &path)
{
    return path.left(path.lastIndexOf(u'/'));
}

// Every folder below `folder`, without following links.
QDirIterator foldersBelow(const QString &folder)
{
    return QDirIterator(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
        QDirIterator::Subdirectories);
}

} // namespace

TreeWatcher::TreeWatcher(const QString &root, QObject *parent)
    : TreeWatcher(root, Options {}, parent)
{ }

TreeWatcher::TreeWatcher(const QString &root, Options options, QObject *parent)
    : QObject(parent)
    , m_root(root)
    , m_options(options)
{
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        throw std::runtime_error(errnoText().toStdString());
    const int rootWatch = addWatch(root, 0);
    if (rootWatch < 0) {
        const QString reason = errnoText();
        ::close(m_fd);
        throw std::runtime_error(u"%1: %2"_s.arg(root, reason).toStdString());
    }
    m_folders.insert(rootWatch, root);
    for (QDirIterator it = foldersBelow(root); it.hasNext();)
        watchFolder(it.next());
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TreeWatcher::readPending);
    m_constructing = false;
}

TreeWatcher::~TreeWatcher()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int TreeWatcher::addWatch(const QString &folder, qsizetype watchesHeld)
{
    if (m_options.maxWatches > 0 && watchesHeld >= m_options.maxWatches) {
        reportLimit(folder);
        errno = ENOSPC;
        return -1;
    }
    // Only the root may be a link to a folder; below it no link is followed.
    const uint32_t mask = folder == m_root ? watchedEvents : watchedEvents | IN_DONT_FOLLOW;
    const int watch = ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), mask);
    if (watch < 0 && errno == ENOSPC) {
        reportLimit(folder);
        errno = ENOSPC;
    }
    return watch;
}

void TreeWatcher::watchFolder(const QString &folder)
{
    // At the limit, a folder that is already watched must not count as refused.
    if (m_options.maxWatches > 0 && m_folders.size() >= m_options.maxWatches
        && std::find(m_folders.cbegin(), m_folders.cend(), folder) != m_folders.cend())
        return;
    const int watch = addWatch(folder, m_folders.size());
    if (watch >= 0)
        m_folders.insert(watch, folder);
}

void TreeWatcher::watchTree(const QString &folder)
{
    watchFolder(folder);
    for (QDirIterator it = foldersBelow(folder); it.hasNext();)
        watchFolder(it.next());
}

void TreeWatcher::unwatchTree(const QString &folder)
{
    for (auto it = m_folders.begin(); it != m_folders.end();) {
        if (isAtOrBelow(*it, folder)) {
            ::inotify_rm_watch(m_fd, it.key());
            it = m_folders.erase(it);
        } else {
            ++it;
        }
    }
}

void TreeWatcher::renameTree(const QString &from, const QString &to)
{
    for (QString &folder : m_folders) {
        if (isAtOrBelow(folder, from))
            folder = to + folder.mid(from.size());
    }
}

void TreeWatcher::rescan()
{
    // Adding a watch for a folder that already has one gives its descriptor back (under the
    // folder's present path); descriptors that no folder of the tree gives back are stale.
    QHash<int, QString> fresh;
    const auto add = [&](const QString &folder) {
        const int watch = addWatch(folder, fresh.size());
        if (watch >= 0)
            fresh.insert(watch, folder);
    };
    add(m_root);
    for (QDirIterator it = foldersBelow(m_root); it.hasNext();)
        add(it.next());
    for (auto it = m_folders.cbegin(); it != m_folders.cend(); ++it) {
        if (!fresh.contains(it.key()))
            ::inotify_rm_watch(m_fd, it.key());
    }
    m_folders = std::move(fresh);
    m_movedFrom.clear();
}

void TreeWatcher::finishPendingMove()
{
    if (m_movedFrom.isEmpty())
        return;
    unwatchTree(m_movedFrom);
    m_movedFrom.clear();
}

void TreeWatcher::reportLimit(const QString &folder)
{
    if (m_limitReported)
        return;
    m_limitReported = true;
    const QString message
        = u"Systemets gräns för bevakade mappar är nådd; ändringar i %1 märks först vid nästa "
          u"periodiska kontroll."_s.arg(folder);
    if (m_constructing) {
        QMetaObject::invokeMethod(
            this,
            [this, message] {
                emit error(message);
                emit changesMissed();
            },
            Qt::QueuedConnection);
        return;
    }
    emit error(message);
    emit changesMissed();
}

void TreeWatcher::reportOverflow()
{
    if (!m_overflowReported) {
        m_overflowReported = true;
        emit error(u"För många ändringar på en gång; några märks först vid nästa periodiska "
                   u"kontroll."_s);
    }
    emit changesMissed();
}

void TreeWatcher::readPending()
{
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0)
            break; // EAGAIN: everything read
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event) + event->len);
            // A folder that left its place arrives with the very next event, or not at all.
            if (!(event->mask & IN_MOVED_TO) || event->cookie != m_moveCookie)
                finishPendingMove();
            handleEvent(*event);
        }
    }
    finishPendingMove();
}

void TreeWatcher::handleEvent(const inotify_event &event)
{
    if (event.mask & IN_Q_OVERFLOW) {
        rescan();
        reportOverflow();
        return;
    }
    if (event.mask & IN_IGNORED) {
        m_folders.remove(event.wd);
        return;
    }
    const QString folder = m_folders.value(event.wd);
    if (folder.isEmpty())
        return;
    const QString path
        = event.len > 0 ? folder + u'/' + QFile::decodeName(event.name) : folder;
    if (event.mask & IN_ISDIR) {
        if (event.mask & IN_MOVED_FROM) {
            m_movedFrom = path;
            m_moveCookie = event.cookie;
        } else if (event.mask & IN_MOVED_TO) {
            if (!m_movedFrom.isEmpty()) {
                renameTree(m_movedFrom, path);
                m_movedFrom.clear();
            }
            // A folder that arrives may hold folders not watched yet (or come from outside).
            watchTree(path);
        } else if (event.mask & IN_CREATE) {
            watchTree(path);
        }
    }
    if (event.mask & (IN_MOVE_SELF | IN_DELETE_SELF)) {
        // A folder inside a watched folder is followed through that folder's events, which
        // have reported this change already (its own event may come much later, once the
        // folder is really gone); the root, or a folder whose parent has no watch, has left
        // for a place nobody watches.
        const bool parentWatched = folder != m_root
            && std::find(m_folders.cbegin(), m_folders.cend(), parentOf(folder))
                != m_folders.cend();
        if (parentWatched)
            return;
        if (event.mask & IN_MOVE_SELF)
            unwatchTree(folder);
    }
    emit changed(path, kindOf(event.mask));
}
