/*
 * Loads the stored sync folders and checks whether a user may sync a given server folder.
 */
#include "app/sync_settings.h"

#include "session/app_state.h"
#include "session/secure_store.h"
#include "sync/folder_syncer.h"

using namespace Qt::Literals::StringLiterals;

// The name is taken by value so that it survives the awaits. Only a missing server folder gets the
// default; a stored empty one stays empty.
QCoro::Task<SyncSettings> SyncSettings::read(QString username)
{
    SyncSettings settings;
    settings.localPath
        = (co_await AppState::store().read(FolderSyncer::localPathKey)).value_or(QString());
    settings.remotePath = (co_await AppState::store().read(FolderSyncer::remotePathKey))
                              .value_or(u"Users/"_s + username);
    co_return settings;
}

std::optional<QString> remotePathError(
    const QString &path, const QString &username, const QString &role)
{
    // Trimmed for the check only; the caller's path is unchanged.
    QString trimmed = path.trimmed();
    while (trimmed.startsWith(u'/'))
        trimmed.remove(0, 1);
    while (trimmed.endsWith(u'/'))
        trimmed.chop(1);
    // Compares whole segments: "a/../b" is refused, "a..b" is not.
    if (trimmed.split(u'/').contains(u".."_s))
        return u"Sökvägen får inte innehålla \"..\""_s;
    if (role != u"admin"_s && !FolderSyncer::isAllowedRemotePath(trimmed, username))
        return u"Som användare kan du endast synka din egen mapp eller dina grupper."_s;
    return std::nullopt;
}
