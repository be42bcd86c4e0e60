#pragma once

#include "models/file_entry.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>

class QObject;

// The browser's changes of server entries. Each one asks the user what it needs (a name, a
// confirmation), sends the change with the session's client and answers whether the server took
// it, so the screen knows to reload. `owner` is the screen: a failure shows its text in a red bar
// only while the screen is open.
namespace BrowserFileOperations {

QCoro::Task<bool> createFolder(QObject *owner, QString parentFolder);
QCoro::Task<bool> createFile(QObject *owner, QString parentFolder);
QCoro::Task<bool> rename(QObject *owner, FileEntry entry);
QCoro::Task<bool> remove(QObject *owner, FileEntry entry); // after a confirmation
// Moves `dropped` into the folder `target` and says so in a plain message.
QCoro::Task<bool> moveInto(QObject *owner, FileEntry dropped, FileEntry target);

// Awaits one change on the server; any failure shows its text in a red bar (while `owner` is
// open) and answers false: a refusal by the server, and also a failure below HTTP, which would
// otherwise end the operation without a word.
QCoro::Task<bool> sendChange(QObject *owner, QCoro::Task<> change);
// What a failed change says to the user: the server's refusal as it stands, otherwise what kept
// the request from being answered.
QString failureText(const std::exception &error);

} // namespace BrowserFileOperations
