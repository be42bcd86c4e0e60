#pragma once

#include <QString>

#include <optional>

// The XDG autostart entry that starts the app at login, hidden (`--background`): the session is
// restored and the watch started without showing the window.
namespace Autostart {

// $XDG_CONFIG_HOME/autostart/corvane.desktop (~/.config when the variable is not set).
QString entryPath();
bool isEnabled();
// Writes the entry for `program` (this binary when empty); the error text when it cannot.
std::optional<QString> enable(const QString &program = {});
// Removes the entry; the error text when it stays.
std::optional<QString> disable();
// The entry's text for `program`.
QString entryText(const QString &program);
// `argument` as one argument of a desktop entry's Exec key: quoted where it must be, with the
// escapes of a desktop entry's string values.
QString execArgument(const QString &argument);

} // namespace Autostart
