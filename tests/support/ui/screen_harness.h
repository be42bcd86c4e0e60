#pragma once

// The common set-up of a widget test: the reference server with its users, a signed-in session,
// the window with one screen, and the message bars that window showed.
//
//     ScreenHarness ui;                                    // in initTestCase, once
//     QVERIFY(ui.addUser("bob", "read-write"));
//     ui.signIn("bob");                                // AppState holds bob's session
//     auto *screen = new BrowserScreen("Users/bob");
//     ui.show(screen);                                 // the window with the screen as its home
//     QTRY_COMPARE(ui.messages.size(), 1);             // {text, error} of every message bar
//     ui.closeWindow();                                // in cleanup

#include "app/dialog_host.h"
#include "await_task.h"
#include "ref_server.h"

#include <QDialog>

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>

class CorvaneApi;
class CorvaneApp;
class MemoryStore;
class QWidget;

namespace testsupport {

class ScreenHarness : public QObject
{
    Q_OBJECT
public:
    // Starts the reference server and registers the app's screens; a test starts one harness.
    explicit ScreenHarness(RefServer::Options options = {});
    ~ScreenHarness() override;

    RefServer &server() { return *m_server; }
    bool isRunning() const;
    QString adminToken() const { return m_adminToken; }

    // Creates an account with the password "<name>-pw"; true on success.
    bool addUser(const QString &name, const QString &role);
    // The accounts most widget tests sign in with: bob (read-write) and rita (read-only).
    bool addBobAndRita()
    {
        return addUser(QStringLiteral("bob"), QStringLiteral("read-write"))
            && addUser(QStringLiteral("rita"), QStringLiteral("read-only"));
    }
    // The token of a fresh session of `name` (an added user or the administrator).
    QString token(const QString &name) const;
    // Installs a fresh session of `name` in AppState, on the given base URL (the reference
    // server's when empty), with the role the account was added with unless `role` is given.
    void signIn(const QString &name, const QString &baseUrl = {}, const QString &role = {});
    // A client of the server signed in as `name`, to seed documents and read back what a screen
    // saved, past the screens.
    std::unique_ptr<CorvaneApi> api(const QString &name) const;

    // Installs a fresh MemoryStore in AppState for the next window, for a test to fill before
    // the window starts (a start-up screen reads it at once).
    MemoryStore *prepareStore();
    // The next window starts on the last window's store, as the app does after a restart.
    void keepStore() { m_nextStore = m_store; }
    // Shows the window with `home` as its first page, on the store prepareStore() or
    // keepStore() chose for it or else on a fresh MemoryStore; the message bar's messages
    // collect in `messages` (and vanish at once).
    CorvaneApp *show(QWidget *home);
    // Rejects the dialogs a failed test left open, so no coroutine waits on one forever, then
    // closes the window and lets every page it handed to deleteLater go.
    void closeWindow();
    CorvaneApp *window() const { return m_window.get(); }
    // The store of the last window shown, with what its screens wrote to it.
    MemoryStore *store() const { return m_store; }

    QList<QPair<QString, bool>> messages; // text, error
    // The texts of the error messages (or of the others), in the order shown.
    QStringList messageTexts(bool error) const;

private:
    std::unique_ptr<RefServer> m_server;
    QString m_adminToken;
    QHash<QString, QString> m_roles;
    std::unique_ptr<CorvaneApp> m_window;
    MemoryStore *m_store = nullptr;
    MemoryStore *m_nextStore = nullptr; // prepared for the next window
};

// A press on the window beside a dialog, through the window system as a real press arrives.
void clickBeside(QWidget *dialog);

// The dialog on top once it is shown and is a T; nullptr when none such is shown in time.
//
//     QTest::mouseClick(screen->findChild<QToolButton *>("newFolder"), Qt::LeftButton);
//     auto *dialog = testsupport::shownDialog<NameDialog>();
//     QVERIFY(dialog);
template<typename T = QDialog>
T *shownDialog(int timeoutMs = 10000)
{
    T *dialog = nullptr;
    waitUntil(
        [&] {
            dialog = dynamic_cast<T *>(topDialog());
            return dialog && dialog->isVisible();
        },
        timeoutMs);
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

} // namespace testsupport
