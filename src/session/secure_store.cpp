/*
 * Carries the secure store's error text and its fixed list of key names.
 */
#include "session/secure_store.h"

// Stored as UTF-8, which `message()` decodes again, so letters such as "å" survive `what()`.
SecureStoreError::SecureStoreError(const QString &message)
    : std::runtime_error(message.toStdString())
{ }

const QStringList &SecureStore::keys()
{
    // Built once, on the first call, so the returned reference stays valid between calls.
    static const QStringList all = {
        QStringLiteral("server_url"),
        QStringLiteral("username"),
        QStringLiteral("token"),
        QStringLiteral("role"),
        QStringLiteral("lang"),
        QStringLiteral("theme_mode"),
        QStringLiteral("last_view"),
        QStringLiteral("last_kanban_board"),
        QStringLiteral("last_todo_list"),
        QStringLiteral("sync_local_path"),
        QStringLiteral("sync_remote_path"),
        QStringLiteral("sync_auto_startup"),
    };
    return all;
}
