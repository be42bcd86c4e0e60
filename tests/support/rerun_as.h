#pragma once

// Checks that need another user than the one running the tests: CI runs them as root, where
// every folder is readable, while a developer runs them unprivileged, where nothing can be
// mounted. Such a check runs its test function again in a child process of the same binary
// under the right user: as "nobody" from root (setpriv), or as root of a private user and
// mount namespace from an ordinary user (unshare).

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace testsupport {

// The command to put in front of this binary to run it as the ordinary user "nobody", or to
// run it where it may mount: empty when this process already is that, nothing when this machine
// offers no way there.
std::optional<QStringList> asOrdinaryUser();
std::optional<QStringList> asMounter();

// Runs `function` of this test binary again behind `wrapper`: an empty answer when it passed
// there, else its output.
QString rerunFunction(const QStringList &wrapper, const QString &function);

} // namespace testsupport
