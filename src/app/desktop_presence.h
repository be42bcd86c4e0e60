#pragma once

#include "app/sync_log_event.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>

class CorvaneApp;
class DesktopNotifications;
class QAction;
class QMenu;
class QSystemTrayIcon;

// The app's life on the desktop beyond its window: the status icon in the panel (a
// StatusNotifierItem where the panel hosts one) with its menu, the desktop notifications, and the
// hidden start. While the sync watch is active and a panel shows the icon, closing the window
// only hides it and synchronisation goes on; without a panel the window closes as before.
class DesktopPresence : public QObject
{
    Q_OBJECT
public:
    enum State { Idle, Syncing, Paused, NeedsAttention, Failed };

    // `openWindow` shows a window that does not exist yet; `askToQuit` asks whether to quit
    // while a run is in progress (true: quit).
    using Question = std::function<QCoro::Task<bool>()>;
    DesktopPresence(
        std::function<void()> openWindow, Question askToQuit, QObject *parent = nullptr);
    ~DesktopPresence() override;

    // Restores the session and starts the watch without a window; shows the window when there
    // is no session to restore or no folder to watch.
    QCoro::Task<> startInBackground();

    void showWindow();
    void openSyncScreen();
    void syncNow();
    void pause();
    QCoro::Task<> resume();
    void openLocalFolder();

    State state() const { return m_state; }
    QSystemTrayIcon *trayIcon() const { return m_tray; }
    QMenu *menu() const { return m_menu; }
    DesktopNotifications *notifications() const { return m_notifications; }
    // Whether closing the window now keeps the process running.
    bool keepsRunningOnClose() const;
    // The question before quitting during a run waits for its answer.
    bool isAskingToQuit() const { return m_asking; }

private:
    bool handleClose(CorvaneApp *window);
    QCoro::Task<> askBeforeClosing(QPointer<CorvaneApp> window);
    void buildMenu();
    void nameActions();
    void onLogLine(const QString &line);
    void update();
    QCoro::Task<> showLocalFolder();

    std::function<void()> m_openWindow;
    Question m_askToQuit;
    bool m_asking = false;
    bool m_quitConfirmed = false;
    QSystemTrayIcon *m_tray = nullptr;
    QMenu *m_menu = nullptr;
    QAction *m_open = nullptr;
    QAction *m_syncNow = nullptr;
    QAction *m_pause = nullptr;
    QAction *m_resume = nullptr;
    QAction *m_openFolder = nullptr;
    QAction *m_quit = nullptr;
    DesktopNotifications *m_notifications = nullptr;
    SyncRunRecord m_run;
    bool m_lastRunFailed = false;
    State m_state = Paused;
};
