#pragma once

#include "api/corvane_api.h"
#include "app/notifier.h"
#include "app/secure_store.h"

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
    static ThemeModeNotifier *themeModeNotifier; // created on first use of AppState
    static StringNotifier *languageNotifier;     // "sv" or "en"
    static std::optional<QString> lastKanbanBoard;
    static std::optional<QString> lastTodoList;
    static QSet<QString> openSections;
    static QSet<QString> closedSections;

    // The store every operation uses; KeychainStore unless a test installs another.
    static SecureStore &store();
    static void setStore(std::unique_ptr<SecureStore> store);

    static QCoro::Task<bool> tryRestore();
    static void login(QString token, QString serverUrl, QString username, QString role);
    static QCoro::Task<> save();
    static QCoro::Task<> logout();
    static QCoro::Task<> clearSaved();
    static QCoro::Task<std::optional<QString>> getLastKanbanBoard();
    static QCoro::Task<std::optional<QString>> getLastTodoList();
    static QCoro::Task<> setLastKanbanBoard(QString name);
    static QCoro::Task<> setLastTodoList(QString name);
    static QCoro::Task<> setLastView(QString view); // "files", "todo" or "kanban"

    // Start-up steps 2 to 4: read the stored theme (dark on absence or failure), take the
    // platform's version when it has one, then store every later theme change.
    static QCoro::Task<> initialiseTheme();
    static void installThemeListener();

    static bool isAdmin() { return role == QLatin1String("admin"); }
    static bool isReadOnly() { return role == QLatin1String("read-only"); }
    // The folder a session starts in: "" for an administrator, "Users/<name>" otherwise.
    static QString homePath();
};
