/*
 * Filters the drag events of the browser screen and of the child widgets given to watch, and turns
 * desktop files into signals. eventFilter sorts the events; handleDrop accepts or refuses them,
 * keeps the hover state and sends out the paths of a drop.
 */
#include "screens/browser_desktop_drop.h"

#include "models/browser_listing.h"
#include "session/app_state.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

BrowserDesktopDrop::BrowserDesktopDrop(QWidget *screen)
    : QObject(screen)
    , m_screen(screen)
{
    screen->installEventFilter(this);
}

void BrowserDesktopDrop::watch(QWidget *child)
{
    child->installEventFilter(this);
}

// URLs, and not a row of the table being dragged (its mime data carries URLs too).
bool BrowserDesktopDrop::isDesktopFiles(const QMimeData *mime)
{
    return mime && mime->hasUrls()
        && !mime->hasFormat(QString::fromLatin1(BrowserListing::kEntryMimeType));
}

bool BrowserDesktopDrop::accepts(const QMimeData *mime)
{
    return isDesktopFiles(mime) && !AppState::isReadOnly();
}

bool BrowserDesktopDrop::eventFilter(QObject *watched, QEvent *event)
{
    const bool onScreen = watched == m_screen;
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
        // Enter and move events derive from QDropEvent, so one cast serves all three.
        auto *drop = static_cast<QDropEvent *>(event);
        // A child keeps the drags that are not desktop files (rows moved onto folder rows).
        if (!onScreen && !isDesktopFiles(drop->mimeData()))
            break;
        handleDrop(drop);
        return true;
    }
    case QEvent::DragLeave:
        // A leave seen by a child ends the hover state too, but is passed on, as the child may be
        // tracking a drag of its own rows.
        setDragOver(false);
        if (onScreen) {
            event->accept();
            return true;
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void BrowserDesktopDrop::handleDrop(QDropEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Drop)
        setDragOver(false);
    if (!accepts(event->mimeData())) {
        event->ignore(); // read-only users get no overlay
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // Moves are accepted without a signal, since the enter has already reported the hover.
    if (type == QEvent::DragEnter) {
        setDragOver(true);
    } else if (type == QEvent::Drop) {
        QStringList paths;
        for (const QUrl &url : event->mimeData()->urls()) {
            const QString path = url.toLocalFile();
            // toLocalFile is empty for URLs that are not files, such as a dragged web link.
            if (!path.isEmpty())
                paths.append(path);
        }
        emit filesDropped(paths);
    }
}

void BrowserDesktopDrop::setDragOver(bool over)
{
    // Listeners hear real changes only, even when leave and drop both clear the state.
    if (over == m_over)
        return;
    m_over = over;
    emit dragOverChanged(over);
}
