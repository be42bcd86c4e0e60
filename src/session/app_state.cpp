#include "session/app_state.h"

#include "session/async.h"
#include "sync/folder_syncer.h"
#include "utils/translations.h"

#include <QCoreApplication>
#include <QDebug>

#include <exception>
#include <utility>
#include <vector>

QString AppState::appVersion = QStringLiteral(CORVANE_VERSION);
QString AppState::serverUrl;
QString AppState::username;
QString AppState::token;
QString AppState::role;
std::shared_ptr<CorvaneApi> AppState::api;
// Never deleted: they must outlive every widget that is still connected to them at exit.
ThemeModeNotifier *AppState::themeModeNotifier = new ThemeModeNotifier;
StringNotifier *AppState::languageNotifier = new StringNotifier(QStringLiteral("sv"));
std::optional<QString> AppState::lastKanbanBoard;
std::optional<QString> AppState::lastTodoList;
QSet<QString> AppState::openSections;
QSet<QString> AppState::closedSections;

namespace {

const QString kServerUrl = QStringLiteral("server_url");
const QString kUsername = QStringLiteral("username");
const QString kToken = QStringLiteral("token");
const QString kRole = QStringLiteral("role");
const QString kLang = QStringLiteral("lang");
const QString kThemeMode = QStringLiteral("theme_mode");
const QString kLastView = QStringLiteral("last_view");
const QString kLastKanbanBoard = QStringLiteral("last_kanban_board");
const QString kLastTodoList = QStringLiteral("last_todo_list");

std::unique_ptr<SecureStore> &currentStore()
{
    static std::unique_ptr<SecureStore> store;
    return store;
}

// Stores that were replaced; an operation that nobody awaits may still be running on one.
std::vector<std::unique_ptr<SecureStore>> &retiredStores()
{
    static std::vector<std::unique_ptr<SecureStore>> retired;
    return retired;
}

QString withoutTrailing(QString text, bool (*drop)(QChar))
{
    qsizetype end = text.size();
    while (end > 0 && drop(text.at(end - 1)))
        --end;
    text.truncate(end);
    return text;
}

QString normaliseServerUrl(const QString &url)
{
    const QString trimmed = withoutTrailing(url, [](QChar c) { return c.isSpace(); });
    return withoutTrailing(trimmed, [](QChar c) { return c == QLatin1Char('/'); });
}

QCoro::Task<> storeThemeMode(ThemeMode mode)
{
    // Named first: g++ 12 can free a conditional's temporary inside a co_await call too early.
    const QString value = mode == ThemeMode::Light ? QStringLiteral("light") : QStringLiteral("dark");
    co_await AppState::store().write(kThemeMode, value);
}

} // namespace

SecureStore &AppState::store()
{
    auto &store = currentStore();
    if (!store)
        store = std::make_unique<KeychainStore>();
    return *store;
}

void AppState::setStore(std::unique_ptr<SecureStore> store)
{
    auto &current = currentStore();
    if (current)
        retiredStores().push_back(std::move(current));
    current = std::move(store);
}

void AppState::setLanguage(const QString &code)
{
    S::lang = code; // first, so listeners of the notifier read the new texts
    languageNotifier->setValue(code);
}

QString AppState::homePath()
{
    return isAdmin() ? QString() : QStringLiteral("Users/") + username;
}

QCoro::Task<bool> AppState::tryRestore()
{
    const QString url = (co_await store().read(kServerUrl)).value_or(QString());
    const QString user = (co_await store().read(kUsername)).value_or(QString());
    const QString savedToken = (co_await store().read(kToken)).value_or(QString());
    const QString savedRole = (co_await store().read(kRole)).value_or(QString());
    const QString lang = (co_await store().read(kLang)).value_or(QStringLiteral("sv"));
    lastKanbanBoard = co_await store().read(kLastKanbanBoard);
    lastTodoList = co_await store().read(kLastTodoList);

    setLanguage(lang);

    if (url.isEmpty() || user.isEmpty() || savedToken.isEmpty())
        co_return false;
    login(savedToken, url, user, savedRole);
    co_return true;
}

void AppState::login(QString token, QString serverUrl, QString username, QString role)
{
    AppState::serverUrl = normaliseServerUrl(serverUrl);
    AppState::username = username.trimmed();
    AppState::token = std::move(token);
    AppState::role = std::move(role);
    api = std::make_shared<CorvaneApi>(
        AppState::serverUrl, QStringLiteral("Bearer ") + AppState::token);
}

QCoro::Task<> AppState::save()
{
    // Values are taken when each write starts, so a write carries what the session holds then.
    co_await store().write(kServerUrl, serverUrl);
    co_await store().write(kUsername, username);
    co_await store().write(kToken, token);
    co_await store().write(kRole, role);
    co_await store().write(kLang, languageNotifier->value());
}

QCoro::Task<> AppState::checkAndRunAutoSync()
{
    return FolderSyncer::checkAndRunAutoSync(
        api, username, role, [](QString key) { return store().read(std::move(key)); });
}

QCoro::Task<> AppState::logout()
{
    // The background synchronisation stops first; a failure to stop it must not keep the user
    // signed in.
    try {
        FolderSyncer::stopRealtimeSync();
    } catch (const std::exception &e) {
        qDebug() << "Could not stop the background synchronisation at logout:" << e.what();
    }

    // The session ends here and now, before anything is awaited: a sign-in that happens while
    // the server is still being told must not lose its session to this logout.
    const std::shared_ptr<CorvaneApi> endedApi = std::exchange(api, nullptr);
    serverUrl.clear();
    username.clear();
    token.clear();
    role.clear();
    lastKanbanBoard.reset();
    lastTodoList.reset();

    try {
        co_await store().deleteAll();
    } catch (const std::exception &e) {
        qDebug() << "Could not delete the stored keys at logout:" << e.what();
    }

    if (endedApi)
        co_await endedApi->logout(); // never throws
}

QCoro::Task<> AppState::clearSaved()
{
    co_await store().deleteAll();
}

QCoro::Task<std::optional<QString>> AppState::getLastKanbanBoard()
{
    if (!lastKanbanBoard)
        lastKanbanBoard = co_await store().read(kLastKanbanBoard);
    // A copy: QCoro 0.8 moves from a non-const lvalue given to co_return, which would empty
    // the member.
    co_return std::optional<QString>(lastKanbanBoard);
}

QCoro::Task<std::optional<QString>> AppState::getLastTodoList()
{
    if (!lastTodoList)
        lastTodoList = co_await store().read(kLastTodoList);
    co_return std::optional<QString>(lastTodoList);
}

QCoro::Task<> AppState::setLastKanbanBoard(QString name)
{
    lastKanbanBoard = name;
    co_await store().write(kLastKanbanBoard, name);
}

QCoro::Task<> AppState::setLastTodoList(QString name)
{
    lastTodoList = name;
    co_await store().write(kLastTodoList, name);
}

QCoro::Task<> AppState::setLastView(QString view)
{
    co_await store().write(kLastView, view);
}

QCoro::Task<> AppState::initialiseTheme()
{
    ThemeMode mode = ThemeMode::Dark;
    try {
        const auto stored = co_await store().read(kThemeMode);
        if (stored.value_or(QStringLiteral("dark")) == QLatin1String("light"))
            mode = ThemeMode::Light;
    } catch (const std::exception &e) {
        qDebug() << "Could not read the theme, starting dark:" << e.what();
    } catch (...) {
        qDebug() << "Could not read the theme, starting dark";
    }
    themeModeNotifier->setValue(mode);

    const QString version = QCoreApplication::applicationVersion();
    if (!version.isEmpty())
        appVersion = version;
}

void AppState::installThemeListener()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QObject::connect(themeModeNotifier, &ThemeModeNotifier::changed,
        // Not awaited; a failure is only logged, and the next change writes again.
        [](ThemeMode mode) {
            startDetached(storeThemeMode(mode), QStringLiteral("storing the theme"));
        });
}
