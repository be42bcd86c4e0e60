/*
 * Ties the tray icon, its menu and the closing of the window to the state of the sync service.
 * Signals from the service, the progress, the held deletions and the language lead to update(),
 * which works out one state and redraws icon, tooltip and menu; log lines only feed m_run, whose
 * verdict is taken when a run ends. Slow work runs in coroutines that check a QPointer to this
 * object after a wait before touching members. The close handler set in the constructor decides
 * whether a closing window hides, asks first or really closes.
 */
#include "app/desktop_presence.h"

#include "app/corvane_app.h"
#include "app/desktop_notifications.h"
#include "app/icons.h"
#include "app/routes.h"
#include "app/sync_settings.h"
#include "app/theme.h"
#include "session/app_state.h"
#include "session/async.h"
#include "sync/folder_syncer.h"
#include "sync/sync_service.h"
#include "utils/translations.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

DesktopPresence::DesktopPresence(
    std::function<void()> openWindow, Question askToQuit, QObject *parent)
    : QObject(parent)
    , m_openWindow(std::move(openWindow))
    , m_askToQuit(std::move(askToQuit))
    , m_notifications(new DesktopNotifications(this))
{
    // The menu comes first: setContextMenu() needs it, and update() below needs its actions as
    // well as the tray icon.
    buildMenu();
    m_tray = new QSystemTrayIcon(this);
    m_tray->setContextMenu(m_menu);
    connect(m_tray, &QSystemTrayIcon::activated, this,
        [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                showWindow();
            else if (reason == QSystemTrayIcon::Context && !m_menu->isVisible())
                m_menu->popup(QCursor::pos()); // a panel that draws no menu of its own
        });

    SyncService &service = SyncService::instance();
    connect(&service, &SyncService::activeChanged, this, &DesktopPresence::update);
    // The record is emptied when a run starts and judged when it ends. A run that m_run does not
    // count as started leaves the previous verdict standing, so an earlier failure stays on show.
    connect(&service, &SyncService::runningChanged, this, [this](bool running) {
        if (running)
            m_run.clear();
        else
            m_lastRunFailed = m_run.started() ? m_run.failed() : m_lastRunFailed;
        update();
    });
    connect(FolderSyncer::syncProgressNotifier, &ProgressNotifier::changed, this,
        &DesktopPresence::update);
    connect(FolderSyncer::heldDeletions, &HeldDeletions::changed, this, &DesktopPresence::update);
    connect(
        FolderSyncer::logStreamController, &SyncLogStream::line, this, &DesktopPresence::onLogLine);
    connect(m_notifications, &DesktopNotifications::heldDeletionsAnswerWanted, this,
        &DesktopPresence::openSyncScreen);
    connect(
        m_notifications, &DesktopNotifications::signInWanted, this, &DesktopPresence::showWindow);

    CorvaneApp::setCloseHandler([this](CorvaneApp *window) { return handleClose(window); });
    update();
    m_tray->show(); // shown only where a panel hosts it
}

DesktopPresence::~DesktopPresence()
{
    // The handler captures this and would otherwise outlive the object, so an empty one takes its
    // place.
    CorvaneApp::setCloseHandler({});
}

// With the watch active and the icon in a panel the window only hides. Without a panel the
// app ends with its window: while a run is in progress, after asking.
bool DesktopPresence::handleClose(CorvaneApp *window)
{
    if (keepsRunningOnClose()) {
        window->hide();
        return true;
    }
    if (!SyncService::instance().isRunning() || m_quitConfirmed || !m_askToQuit)
        return false;
    // A second close while the question is open starts no second question; the window stays until
    // the answer comes.
    if (!m_asking)
        startDetached(askBeforeClosing(window), u"asking before quitting"_s);
    return true;
}

QCoro::Task<> DesktopPresence::askBeforeClosing(QPointer<CorvaneApp> window)
{
    // The wait for an answer is open-ended, and both this object and the window may be gone by its
    // end; hence the two guarded pointers.
    QPointer<DesktopPresence> self(this);
    m_asking = true;
    const bool quit = co_await m_askToQuit();
    if (!self)
        co_return;
    m_asking = false;
    if (!quit || !window)
        co_return;
    // Set before close(), so that handleClose() lets this close through instead of asking again
    // while the run goes on.
    m_quitConfirmed = true;
    window->close();
}

void DesktopPresence::buildMenu()
{
    m_menu = new QMenu;
    m_menu->setObjectName(u"statusIconMenu"_s);
    // QMenu takes only a widget as parent, and the tray icon does not take ownership of it, so the
    // menu's deletion hangs on this object's destroyed signal.
    connect(this, &QObject::destroyed, m_menu, &QObject::deleteLater);
    m_open = m_menu->addAction(QString(), this, &DesktopPresence::showWindow);
    m_syncNow = m_menu->addAction(QString(), this, &DesktopPresence::syncNow);
    m_pause = m_menu->addAction(QString(), this, &DesktopPresence::pause);
    m_resume = m_menu->addAction(
        QString(), this, [this] { startDetached(resume(), u"resuming the sync watch"_s); });
    m_openFolder = m_menu->addAction(QString(), this, &DesktopPresence::openLocalFolder);
    m_menu->addSeparator();
    // Not quit(): that asks the windows first, and a hidden one keeps the app running.
    m_quit = m_menu->addAction(QString(), qApp, [] { QCoreApplication::exit(0); });
    nameActions();
    // The language is the session's, known once it is restored.
    connect(AppState::languageNotifier, &StringNotifier::changed, this, [this] {
        nameActions();
        update();
    });
}

void DesktopPresence::nameActions()
{
    m_open->setText(S::pick(u"Öppna Corvane"_s, u"Open Corvane"_s));
    m_syncNow->setText(S::text(u"sync_now"_s));
    m_pause->setText(S::pick(u"Pausa synkronisering"_s, u"Pause synchronisation"_s));
    m_resume->setText(S::pick(u"Återuppta"_s, u"Resume"_s));
    m_openFolder->setText(S::pick(u"Öppna lokal mapp"_s, u"Open local folder"_s));
    m_quit->setText(S::pick(u"Avsluta"_s, u"Quit"_s));
}

bool DesktopPresence::keepsRunningOnClose() const
{
    // The visible property only tells that show() was called, so the presence of a panel is asked
    // for separately; hiding the window without one would leave no icon to bring it back.
    return SyncService::instance().isActive() && m_tray->isVisible()
        && QSystemTrayIcon::isSystemTrayAvailable();
}

void DesktopPresence::onLogLine(const QString &line)
{
    m_run.add(SyncLogEvent::parse(line));
}

void DesktopPresence::update()
{
    // The order of the tests is the priority: with a failed last run and two held deletions the
    // icon shows NeedsAttention, and a run in progress hides both. Idle or Paused remains only
    // when none of these holds.
    const SyncService &service = SyncService::instance();
    const bool active = service.isActive();
    if (service.isRunning())
        m_state = Syncing;
    else if (FolderSyncer::heldDeletions->question().count > 0)
        m_state = NeedsAttention;
    else if (m_lastRunFailed)
        m_state = Failed;
    else
        m_state = active ? Idle : Paused;

    const ThemeColors colors = Theme::dark();
    QString glyph;
    QColor color;
    QString status;
    switch (m_state) {
    case Syncing: {
        // Rounds to the nearest whole percent: 0.426 gives 42.6, plus 0.5 is 43.1, and floor makes
        // it 43.
        const int percent
            = int(std::floor(FolderSyncer::syncProgressNotifier->value() * 100 + 0.5));
        glyph = u"sync"_s;
        color = colors.primary;
        status = S::pick(u"Synkroniserar… %1 %"_s, u"Synchronising… %1%"_s).arg(percent);
        break;
    }
    case NeedsAttention:
        glyph = u"warning"_s;
        color = colors.secondary;
        status = S::pick(u"Raderingar väntar på ditt svar"_s, u"Deletions wait for your answer"_s);
        break;
    case Failed:
        glyph = u"sync_problem"_s;
        color = colors.danger;
        status = S::pick(
            u"Senaste synkroniseringen misslyckades"_s, u"The last synchronisation failed"_s);
        break;
    case Idle:
        glyph = u"cloud_done"_s;
        color = colors.primary;
        status = S::pick(u"Synkroniserad"_s, u"Synchronised"_s);
        break;
    case Paused:
        glyph = u"sync_disabled"_s;
        color = colors.onSurfaceVariant;
        status = S::pick(u"Synkroniseringen är pausad"_s, u"Synchronisation is paused"_s);
        break;
    }
    m_tray->setIcon(Icons::icon(glyph, color, 64));
    m_tray->setToolTip(u"Corvane – "_s + status);
    // Exactly one of the two entries is offered, chosen by the watch and not by m_state: after a
    // failure or with a question waiting, the watch can still be paused or resumed.
    m_pause->setVisible(active);
    m_resume->setVisible(!active);
}

void DesktopPresence::showWindow()
{
    CorvaneApp *window = CorvaneApp::instance();
    if (!window) {
        m_openWindow();
        return;
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void DesktopPresence::openSyncScreen()
{
    const bool existed = CorvaneApp::instance() != nullptr;
    showWindow();
    CorvaneApp *window = CorvaneApp::instance();
    if (!window || !Routes::available(Screen::Sync))
        return;
    Navigator &navigator = CorvaneApp::navigator();
    // Session and top page are looked at when this runs, possibly well after this call: without an
    // api nothing is pushed, and a sync screen already on top is not doubled.
    auto openOnTop = [] {
        QWidget *top = CorvaneApp::navigator().top();
        if (AppState::api && !(top && top->objectName() == u"syncScreen"_s))
            Routes::push(Route::sync());
    };
    if (existed && !(navigator.top() && navigator.top()->objectName() == u"splash"_s)) {
        openOnTop();
        return;
    }
    // A window that is starting: its start-up screen gives way to the last view first.
    auto *once = new QObject(this);
    // The object once is the context of the connection, so deleting it ends the listening after
    // the first splash page closes; other pages leave it waiting.
    connect(&navigator, &Navigator::pageClosed, once, [once, openOnTop](QWidget *page) {
        if (page->objectName() != u"splash"_s)
            return;
        once->deleteLater();
        // Pushing waits for a later turn of the event loop, so the navigator is not changed from
        // inside its own pageClosed signal.
        QTimer::singleShot(0, qApp, openOnTop);
    });
}

void DesktopPresence::syncNow()
{
    if (SyncService::instance().isActive())
        SyncService::instance().runNowOrNext();
    else
        startDetached(resume(), u"starting the sync watch"_s);
}

void DesktopPresence::pause()
{
    FolderSyncer::stopRealtimeSync();
}

QCoro::Task<> DesktopPresence::resume()
{
    QPointer<DesktopPresence> self(this);
    // The session is copied before the wait, so the settings, the path check and the watch all
    // concern the same user even if AppState changes meanwhile.
    const auto api = AppState::api;
    const QString user = AppState::username;
    const QString role = AppState::role;
    if (!api) {
        showWindow(); // no session: the window signs in
        co_return;
    }
    const SyncSettings settings = co_await SyncSettings::read(user);
    if (!self)
        co_return;
    if (settings.localPath.isEmpty() || remotePathError(settings.remotePath, user, role)) {
        openSyncScreen(); // nothing that may be watched: the sync screen sets it up
        co_return;
    }
    FolderSyncer::startRealtimeSync(api, settings.localPath, settings.remotePath, user);
}

void DesktopPresence::openLocalFolder()
{
    startDetached(showLocalFolder(), u"opening the local folder"_s);
}

QCoro::Task<> DesktopPresence::showLocalFolder()
{
    QPointer<DesktopPresence> self(this);
    const SyncSettings settings = co_await SyncSettings::read(AppState::username);
    if (!self || settings.localPath.isEmpty())
        co_return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(settings.localPath));
}

QCoro::Task<> DesktopPresence::startInBackground()
{
    QPointer<DesktopPresence> self(this);
    bool restored = false;
    try {
        // A thrown error counts like a failed restore: it is logged, restored stays false and the
        // window opens for a sign-in.
        restored = co_await AppState::tryRestore();
    } catch (const std::exception &e) {
        qWarning().noquote() << "Could not restore the session:" << describeError(e);
    }
    if (!self)
        co_return;
    if (!restored) {
        showWindow(); // the window asks for a sign-in
        co_return;
    }
    // The automatic start comes now, not when a window first draws (which would start it anew).
    co_await AppState::checkAndRunAutoSync();
    if (!self)
        co_return;
    if (!SyncService::instance().isActive())
        co_await resume();
}
