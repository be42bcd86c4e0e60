#pragma once

#include <QCoro/QCoroTask>
#include <QString>

// Hands a local file to another application: through the desktop portal's "open with" chooser
// when the session has the portal, else to the default application for the file's type.
namespace DesktopShare {
// Completes when the desktop has answered; false when nothing could take the file.
QCoro::Task<bool> openWith(QString path);
} // namespace DesktopShare
