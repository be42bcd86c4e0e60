/*
 * Runs the browser's changes of server entries as coroutines that answer true only when the
 * request went through. The operations share one path: copy the session's client, ask the user
 * where needed, check that the owner is still there and that a client exists, then hand the
 * request to sendChange, which turns an exception into a message and false. A dismissed dialog
 * also answers false, so a caller can't tell it from a failure.
 */
#include "screens/browser_file_operations.h"

#include "app/corvane_app.h"
#include "session/app_state.h"
#include "session/async.h"
#include "utils/translations.h"
#include "widgets/file_dialogs.h"
#include "widgets/question_dialog.h"

#include <QJsonObject>

namespace BrowserFileOperations {

namespace {

// Fits a request that answers with JSON to sendChange, which takes a task without a result. An
// exception passes through to the awaiting caller.
QCoro::Task<> discardAnswer(QCoro::Task<QJsonObject> request)
{
    co_await std::move(request);
}

// Asks for a new entry's name; none when the dialog was dismissed or the name is blank.
QCoro::Task<std::optional<QString>> askNewName(NameDialogOptions options)
{
    const auto name = co_await NameDialog::ask(options);
    if (!name || name->trimmed().isEmpty())
        co_return std::nullopt;
    // Trimmed here so that callers compare and send the same text: "  notes " becomes "notes".
    co_return name->trimmed();
}

} // namespace

QString failureText(const std::exception &error)
{
    return actionFailureText(error,
        S::pick(QStringLiteral("Åtgärden misslyckades: "), QStringLiteral("The action failed: ")));
}

QCoro::Task<bool> sendChange(QObject *owner, QCoro::Task<> change)
{
    // Taken before the wait, because the owner may be destroyed while the request runs.
    const Guard guard(owner);
    try {
        co_await std::move(change);
    } catch (const std::exception &error) {
        if (!guard.stale())
            CorvaneApp::showMessage(failureText(error), true);
        // Answers false even when the owner is gone; just the message is left out.
        co_return false;
    }
    co_return true;
}

namespace {

enum class NewEntry { Folder, File };

// Asks for the name of a new folder or file in `parentFolder` and creates it.
QCoro::Task<bool> createNamed(QObject *owner, QString parentFolder, NewEntry kind)
{
    const Guard guard(owner);
    // This copy of the shared pointer keeps the client alive through the dialog, even if the
    // session replaces its own.
    const auto api = AppState::api;
    const bool folder = kind == NewEntry::Folder;
    NameDialogOptions options;
    options.title = S::text(folder ? QStringLiteral("new_folder_title")
                                   : QStringLiteral("new_file_title"));
    options.label = S::text(folder ? QStringLiteral("folder_name_label")
                                   : QStringLiteral("file_name_label"));
    if (!folder)
        options.hint = QStringLiteral("document.md");
    options.confirmText = S::text(QStringLiteral("create"));
    const auto name = co_await askNewName(options);
    if (guard.stale() || !api || !name)
        co_return false;
    // Named, not built inside the co_await: g++ 12 frees a conditional's temporary there.
    QCoro::Task<> create
        = folder ? api->createDir(parentFolder, *name) : api->createFile(parentFolder, *name);
    co_return co_await sendChange(owner, std::move(create));
}

} // namespace

QCoro::Task<bool> createFolder(QObject *owner, QString parentFolder)
{
    return createNamed(owner, std::move(parentFolder), NewEntry::Folder);
}

QCoro::Task<bool> createFile(QObject *owner, QString parentFolder)
{
    return createNamed(owner, std::move(parentFolder), NewEntry::File);
}

QCoro::Task<bool> rename(QObject *owner, FileEntry entry)
{
    const Guard guard(owner);
    const auto api = AppState::api;
    NameDialogOptions options;
    options.title
        = S::text(QStringLiteral("rename_title"), { { QStringLiteral("name"), entry.name } });
    options.initialText = entry.name;
    options.confirmText = S::text(QStringLiteral("rename"));
    const auto name = co_await askNewName(options);
    // The trimmed answer is compared, so typing "a " for an entry named "a" sends no request.
    if (guard.stale() || !api || !name || *name == entry.name)
        co_return false;
    co_return co_await sendChange(owner, api->renameItem(entry.rel, *name));
}

QCoro::Task<bool> remove(QObject *owner, FileEntry entry)
{
    const Guard guard(owner);
    const auto api = AppState::api;
    const QString title = S::text(
        QStringLiteral("confirm_delete_single"), { { QStringLiteral("name"), entry.name } });
    const bool confirmed
        = co_await ConfirmDialog::ask(title, S::text(QStringLiteral("cannot_undo")));
    if (guard.stale() || !api || !confirmed)
        co_return false;
    co_return co_await sendChange(owner, api->deleteItem(entry.rel));
}

QCoro::Task<bool> moveInto(QObject *owner, FileEntry dropped, FileEntry target)
{
    const Guard guard(owner);
    const auto api = AppState::api;
    // No dialog comes first here, so the client is checked at once.
    if (!api)
        co_return false;
    const QStringList sources { dropped.rel };
    const bool moved
        = co_await sendChange(owner, discardAnswer(api->moveItems(sources, target.rel)));
    // A move that succeeded still answers true when the owner has closed; just the message is
    // skipped.
    if (!moved || guard.stale())
        co_return moved;
    // Fixed Swedish, whatever the language.
    CorvaneApp::showMessage(QStringLiteral("Flyttade \"") + dropped.name
            + QStringLiteral("\" till \"") + target.name + QStringLiteral("\""),
        false);
    co_return true;
}

} // namespace BrowserFileOperations
