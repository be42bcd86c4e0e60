#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// The synchronisation settings the sync screen stores, for the parts of the app that start the
// service without it: the status icon's "Återuppta", the hidden start at login, the command line.
struct SyncSettings
{
    QString localPath; // empty when none was chosen
    QString remotePath; // as typed; "Users/<name>" when none is stored

    // Reads them; throws when the store fails.
    static QCoro::Task<SyncSettings> read(QString username);
};

// The rule for a server folder, the sync screen's and the command line's: no ".." segment, and
// an ordinary user only below the own folder or a group's. The error text, or none when `path` may be synchronised.
std::optional<QString> remotePathError(
    const QString &path, const QString &username, const QString &role);
