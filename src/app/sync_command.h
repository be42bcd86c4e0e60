#pragma once

#include <QStringList>

// `corvane sync`: the sync engine from a terminal, without a display. Signs in with the stored
// session (or --server and --user, the password read from standard input), prints the sync log
// to standard output and answers with the exit code: 0 when every path went through, 1 when one
// did not, 2 for a usage or sign-in error. Without --once it watches like the background service
// until SIGINT or SIGTERM, which end it once the file in hand is done.
namespace SyncCommand {

enum ExitCode { Succeeded = 0, PathsFailed = 1, UsageOrSignInError = 2 };

// Whether the arguments (the program first) ask for the sync command.
bool isRequested(const QStringList &arguments);
// Runs the command in a QCoreApplication that exists already; returns the exit code.
int run(const QStringList &arguments);
// The line `corvane --help` shows for the command.
QString summary();

} // namespace SyncCommand
