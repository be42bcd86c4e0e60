#include "sync/tree_watcher.h"

#include <QDirIterator>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <sys/inotify.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr uint32_t watchedEvents = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB
    | IN_DELETE | IN_DELETE_SELF | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW;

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
    if (mask & (IN_MOVED_FROM | IN_MOVED_TO))
        return TreeWatcher::Moved;
    return TreeWatcher::Modified;
}

} // namespace

TreeWatcher::TreeWatcher(const QString &root, QObject *parent)
    : QObject(parent)
{
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        throw std::runtime_error(errnoText().toStdString());
    const int rootWatch
        = ::inotify_add_watch(m_fd, QFile::encodeName(root).constData(), watchedEvents);
    if (rootWatch < 0) {
        const QString reason = errnoText();
        ::close(m_fd);
        throw std::runtime_error(u"%1: %2"_s.arg(root, reason).toStdString());
    }
    m_folders.insert(rootWatch, root);
    QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        watchTree(it.next());
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TreeWatcher::readEvents);
}

TreeWatcher::~TreeWatcher()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool TreeWatcher::watchTree(const QString &folder)
{
    const int watch
        = ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), watchedEvents);
    if (watch < 0) {
        if (errno == ENOSPC)
            reportOnce(m_limitReported,
                u"Systemets gräns för bevakade mappar är nådd; ändringar i %1 märks först vid "
                u"nästa periodiska kontroll."_s.arg(folder));
        return false;
    }
    m_folders.insert(watch, folder);
    return true;
}

void TreeWatcher::reportOnce(bool &reported, const QString &message)
{
    if (reported)
        return;
    reported = true;
    emit error(message);
}

void TreeWatcher::readEvents()
{
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0)
            return; // EAGAIN: everything read
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                reportOnce(m_overflowReported,
                    u"För många ändringar på en gång; några märks först vid nästa periodiska "
                    u"kontroll."_s);
                continue;
            }
            if (event->mask & IN_IGNORED) {
                m_folders.remove(event->wd);
                continue;
            }
            const QString folder = m_folders.value(event->wd);
            if (folder.isEmpty())
                continue;
            const QString path = event->len > 0
                ? folder + u'/' + QFile::decodeName(event->name)
                : folder;
            if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO))) {
                // A new folder may already hold files and folders: watch all of it.
                watchTree(path);
                QDirIterator it(path,
                    QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
                while (it.hasNext())
                    watchTree(it.next());
            }
            emit changed(path, kindOf(event->mask));
        }
    }
}
