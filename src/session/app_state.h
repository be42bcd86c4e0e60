#pragma once

#include "api/corvane_api.h"
#include "session/notifier.h"
#include "session/secure_store.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

// What the whole process shares: the signed-in session, theme and language, the remembered
// last view, board and list, and the open state of the sidebar sections. Never instantiated.
class AppState
{
public:
    AppState() = delete;

    static QString appVersion;
    static QString serverUrl;
    static QString username;
    static QString token;
    static QString role;
    static std::shared_ptr<CorvaneApi> api;
    // Both notifiers live for the whole process; connect to their changed() signals.
    static ThemeModeNotifier *themeModeNotifier; // dark at start
    static StringNotifier *languageNotifier; // "sv" or "en"; "sv" at start
    static std::optional<QString> lastKanbanBoard;
    static std::optional<QString> lastTodoList;
    static QSet<QString> openSections;
    static QSet<QString> closedSections;

    // The store every operation uses; KeychainStore unless a test installs another. A replaced
    // store is kept alive until the process ends, since writes nobody awaits (the theme) may
    // still run on it.
    static SecureStore &store();
    static void setStore(std::unique_ptr<SecureStore> store);

    // Reads the saved session and language one key at a time; true when a complete session
    // (URL, user name and token) was found and installed. Store failures reach the caller.
    static QCoro::Task<bool> tryRestore();
    // Installs a session in memory: the URL loses trailing white space and then every trailing
    // "/", the user name is trimmed. Stores nothing.
    static void login(QString token, QString serverUrl, QString username, QString role);
    static QCoro::Task<> save();
    // Stops synchronisation, clears the session in memory at once, deletes every stored key and
    // then tells the server with the ended session's client. Never throws: it is started without
    // being awaited; a store failure is logged. A sign-in meanwhile keeps its new session.
    static QCoro::Task<> logout();
    // Once per process, after the first main screen is drawn: starts the background sync for
    // this session when automatic start is stored and allowed.
    static QCoro::Task<> checkAndRunAutoSync();
    static QCoro::Task<> clearSaved();
    // The one place the language changes: S::lang and languageNotifier together.
    static void setLanguage(const QString &code);
    static QCoro::Task<std::optional<QString>> getLastKanbanBoard();
    static QCoro::Task<std::optional<QString>> getLastTodoList();
    static QCoro::Task<> setLastKanbanBoard(QString name);
    static QCoro::Task<> setLastTodoList(QString name);
    static QCoro::Task<> setLastView(QString view); // "files", "todo" or "kanban"

    // Start-up: read the stored theme (light only for exactly "light"; dark when absent or on a
    // failure) and take the application's version when it has one. Never throws.
    static QCoro::Task<> initialiseTheme();
    // Stores every later theme change as "theme_mode"; the write is not awaited and a failure
    // is only logged. Installing twice has no further effect.
    static void installThemeListener();

    static bool isAdmin() { return role == QLatin1String("admin"); }
    static bool isReadOnly() { return role == QLatin1String("read-only"); }
    // The folder a session starts in: "" for an administrator, "Users/<name>" otherwise.
    static QString homePath();
};
