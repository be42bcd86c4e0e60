// The sync command: sign-in, settings, one pass or a watch, and the stop on SIGINT/SIGTERM.

#include "app/sync_command.h"

#include "app/sync_log_event.h"
#include "app/sync_settings.h"
#include "session/app_state.h"
#include "session/async.h"
#include "session/secure_store.h"
#include "sync/folder_syncer.h"
#include "sync/sync_service.h"
#include "utils/translations.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// After parseOptions, server and user are either both set or both empty, so signIn tests only the
// server.
struct Options
{
    bool once = false;
    QString local;
    QString remote;
    QString server;
    QString user;
    bool remoteGiven = false;
};

// What both ways of signing in end up with; user and role decide which server folders
// remotePathError lets through.
struct Session
{
    std::shared_ptr<CorvaneApi> api;
    QString user;
    QString role;
};

// A usage or sign-in problem: the command says it on standard error and answers 2.
struct CommandError
{
    // The struct does not derive from std::exception, so it passes the handlers for that type, and
    // runCommand catches it separately to print the message without further wrapping.
    QString message;
};

void printLine(FILE *to, const QString &line)
{
    std::fputs((line + u'\n').toLocal8Bit().constData(), to);
    // Standard output is buffered in blocks when it goes to a pipe or a file; the flush lets a
    // reader see each log line as it happens.
    std::fflush(to);
}

// ---- Stopping on SIGINT and SIGTERM ----
// The handler only notes the request and wakes the event loop through a pipe; the loop decides
// when to stop (at once when no run is in progress, else once the run has cancelled its
// transfers and ended).
std::atomic<bool> s_stopRequested = false;
// The read end stays -1 until installStopSignals has made the pipe; Runner checks it before
// watching.
int s_wakePipe[2] = { -1, -1 };

// Runs in signal context, where only async-signal-safe work is allowed: an atomic store and
// write(), but no Qt calls and no allocation.
void onStopSignal(int)
{
    // Set before the write, so the loop finds the flag already true when the byte wakes it.
    s_stopRequested = true;
    const char byte = 1;
    // The result can be ignored: if the pipe is full, unread bytes are already there to wake the
    // loop.
    [[maybe_unused]] const ssize_t written = ::write(s_wakePipe[1], &byte, 1);
}

void installStopSignals()
{
    // O_NONBLOCK keeps the handler from hanging on a full pipe and lets the draining loop in
    // onStopRequested end on an empty one. O_CLOEXEC keeps both ends out of programs started from
    // this process.
    if (::pipe2(s_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // then the signals keep their default effect: the process ends
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Restarts interrupted system calls where the system supports it, instead of letting them fail
    // with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

// ---- Arguments ----

QCommandLineParser &parser()
{
    static QCommandLineParser parser;
    // The static initialiser runs the lambda on the first call only, so the options are not added
    // twice. The language of the texts is therefore settled at that first call too.
    static const bool built = [] {
        parser.setApplicationDescription(
            S::pick(u"Synkroniserar den lokala mappen med servermappen och skriver synkloggen på "
                    u"standard ut. Slutkod 0: allt synkat, 1: någon fil misslyckades, 2: fel i "
                    u"argumenten eller inloggningen."_s,
                u"Synchronises the local folder with the server folder and prints the sync log to "
                u"standard output. Exit code 0: everything synchronised, 1: some file failed, "
                u"2: a usage or sign-in error."_s));
        parser.addHelpOption();
        parser.addPositionalArgument(u"sync"_s, S::pick(u"Kommandot."_s, u"The command."_s));
        parser.addOptions({
            { u"once"_s,
                S::pick(u"En enda synkomgång, sedan avslut."_s, u"Run one pass, then exit."_s) },
            { u"local"_s,
                S::pick(u"Den lokala mappen (annars den sparade)."_s,
                    u"The local folder (otherwise the stored one)."_s),
                u"DIR"_s },
            { u"remote"_s,
                S::pick(u"Servermappen (annars den sparade)."_s,
                    u"The server folder (otherwise the stored one)."_s),
                u"PATH"_s },
            { u"server"_s,
                S::pick(u"Logga in på denna server i stället för med den sparade sessionen; "
                        u"lösenordet läses från standard in."_s,
                    u"Sign in to this server instead of using the stored session; the "
                    u"password is read from standard input."_s),
                u"URL"_s },
            { u"user"_s,
                S::pick(u"Användarnamnet för --server."_s, u"The user name for --server."_s),
                u"NAME"_s },
        });
        return true;
    }();
    Q_UNUSED(built);
    return parser;
}

// Turns the arguments into Options or throws CommandError for a usage mistake. A request for help
// does not return: it prints the text and ends the process with 0.
Options parseOptions(const QStringList &arguments)
{
    QCommandLineParser &options = parser();
    // parse() reports an error to the caller; process() would print it and exit with 1, which here
    // means that some path failed.
    if (!options.parse(arguments))
        throw CommandError { options.errorText() };
    if (options.isSet(u"help"_s)) {
        std::fputs(qPrintable(options.helpText().replace(
                       u"<executable_name>"_s, QCoreApplication::applicationName())),
            stdout);
        std::exit(SyncCommand::Succeeded);
    }
    const QStringList positional = options.positionalArguments();
    // The word sync is itself a positional argument, so exactly one is expected. For "sync a b"
    // mid(1) skips the command and the message names "a b".
    if (positional.size() != 1)
        throw CommandError { S::pick(u"Okänt argument: "_s, u"Unknown argument: "_s)
            + positional.mid(1).join(u' ') };
    Options parsed;
    parsed.once = options.isSet(u"once"_s);
    parsed.local = options.value(u"local"_s);
    parsed.remote = options.value(u"remote"_s);
    // Tells an empty --remote from a missing one: the empty value is used as given, the missing
    // one is replaced by the stored folder.
    parsed.remoteGiven = options.isSet(u"remote"_s);
    parsed.server = options.value(u"server"_s).trimmed();
    parsed.user = options.value(u"user"_s).trimmed();
    // value() is empty for a missing option as well; without the isSet test, an empty --local
    // would silently fall back to the stored folder.
    if (options.isSet(u"local"_s) && parsed.local.isEmpty())
        throw CommandError { S::pick(u"--local kräver en mapp"_s, u"--local needs a folder"_s) };
    // True when exactly one of the two is empty. Both were trimmed, so a value of only spaces
    // counts as missing.
    if (parsed.server.isEmpty() != parsed.user.isEmpty())
        throw CommandError { S::pick(
            u"--server och --user anges tillsammans"_s, u"--server and --user go together"_s) };
    return parsed;
}

// ---- Sign-in ----

// The terminal's settings while the password is typed without echo, for the signal that ends
// the process meanwhile to put back.
termios s_savedTerminal = {};

// Puts the echo back, then raises the same signal with its default action, so the parent process
// sees a death by signal rather than an ordinary exit code.
void restoreTerminalAndEnd(int signal)
{
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &s_savedTerminal);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// One line from standard input, without echo when it is a terminal.
QString readPassword()
{
    // The settings have to be saved before the handlers below are installed, since those write
    // them back. Input from a pipe or file skips the prompt and the terminal handling.
    const bool terminal
        = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &s_savedTerminal) == 0;
    if (terminal) {
        // The prompt goes to standard error, so standard output carries nothing but the sync log.
        std::fputs(qPrintable(S::pick(u"Lösenord: "_s, u"Password: "_s)), stderr);
        ::signal(SIGINT, restoreTerminalAndEnd);
        ::signal(SIGTERM, restoreTerminalAndEnd);
        termios quiet = s_savedTerminal;
        // Only the echo is switched off; line editing such as backspace keeps working.
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    // Blocks the event loop while waiting. At end of input the line stays empty, and so does the
    // password.
    std::getline(std::cin, line);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &s_savedTerminal);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        // The user's own Enter was not echoed, so the line break is written here.
        std::fputs("\n", stderr);
    }
    // getline removes the newline but leaves the carriage return of a CRLF line, which would
    // become part of the password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromStdString(line);
}

// Signs in afresh when a server is given, else restores the stored session through AppState.
// Either way failures leave as CommandError, which gives exit code 2.
QCoro::Task<Session> signIn(Options options)
{
    if (!options.server.isEmpty()) {
        const QString password = readPassword();
        try {
            CorvaneApi::LoginResult result
                = co_await CorvaneApi::login(options.server, options.user, password);
            co_return Session { result.api, options.user, result.role };
        } catch (const std::exception &e) {
            throw CommandError { failureText(
                e, S::pick(u"Inloggningen misslyckades: "_s, u"Sign-in failed: "_s)) };
        }
    }
    // False means there is no session to restore, an exception that it could not be read; each has
    // its own message. The AppState fields are read only after a successful restore.
    bool restored = false;
    try {
        restored = co_await AppState::tryRestore();
    } catch (const std::exception &e) {
        throw CommandError { S::pick(u"Kunde inte läsa den sparade sessionen: "_s,
                                 u"Could not read the stored session: "_s)
            + reasonText(e) };
    }
    if (!restored)
        throw CommandError { S::pick(
            u"Ingen sparad session: logga in i appen först, eller ange --server och --user."_s,
            u"No stored session: sign in with the app first, or give --server and --user."_s) };
    co_return Session { AppState::api, AppState::username, AppState::role };
}

// A stored sync setting; a store that cannot be read counts as nothing stored.
QCoro::Task<QString> storedSetting(QString key)
{
    try {
        co_return (co_await AppState::store().read(key)).value_or(QString());
    } catch (const std::exception &e) {
        qWarning().noquote() << "Could not read the sync settings:" << describeError(e);
        // For runCommand an empty answer means a usage error in the case of the local folder, but
        // the default folder in the case of the server folder.
        co_return QString();
    }
}

// ---- Running ----

// Prints the log and keeps what the last run logged; ends the process when asked to stop.
class Runner : public QObject
{
public:
    // Has to be constructed before the first run starts, or that run's lines and its end would be
    // missing from the output and the exit code.
    Runner()
    {
        SyncService &service = SyncService::instance();
        connect(FolderSyncer::logStreamController, &SyncLogStream::line, this,
            [this](const QString &line) {
                printLine(stdout, line);
                m_current.add(SyncLogEvent::parse(line));
            });
        connect(&service, &SyncService::runningChanged, this, [this](bool running) {
            if (running) {
                // Each run starts with an empty record, so a failure in an earlier pass of the
                // watch does not colour a later one.
                m_current.clear();
                return;
            }
            // Copied at the end of the run, so the exit code always describes a completed run and
            // not one half logged.
            m_last = m_current;
            m_anyRunEnded = true;
            // Completes a stop that arrived during a run: onStopRequested returned without exiting
            // and left it to this point.
            if (s_stopRequested)
                QCoreApplication::exit(exitCode());
        });
        if (s_wakePipe[0] >= 0) {
            auto *wake = new QSocketNotifier(s_wakePipe[0], QSocketNotifier::Read, this);
            connect(wake, &QSocketNotifier::activated, this, &Runner::onStopRequested);
        }
    }

    int exitCode() const
    {
        // Also the answer when --once comes back without any run having ended.
        if (!m_anyRunEnded)
            return SyncCommand::PathsFailed; // stopped before a run went through
        // Tested before failed(), because a refused token also counts as a failure; the other
        // order would answer 1 instead of 2.
        if (m_last.sessionEnded())
            return SyncCommand::UsageOrSignInError;
        return m_last.failed() ? SyncCommand::PathsFailed : SyncCommand::Succeeded;
    }

private:
    void onStopRequested()
    {
        char byte = 0;
        // Empties the pipe, since several signals may have left a byte each and the notifier fires
        // again as long as there is something to read.
        while (::read(s_wakePipe[0], &byte, 1) > 0) { }
        SyncService &service = SyncService::instance();
        if (service.isActive())
            service.stop();
        FolderSyncer::requestStop(); // a run in progress ends now: its transfers are cancelled
        // With no run in progress, no end of run will follow to trigger the exit, so it happens
        // here.
        if (!service.isRunning()) {
            QCoreApplication::exit(exitCode());
            return;
        }
        printLine(stdout,
            S::pick(u"Avbryter den pågående synken..."_s, u"Stopping the sync in progress..."_s));
    }

    SyncRunRecord m_current;
    SyncRunRecord m_last;
    bool m_anyRunEnded = false;
};

// Gives the exit code, or -1 when the process is to go on watching. The paths are settled and
// checked before any run starts.
QCoro::Task<int> runCommand(QStringList arguments)
{
    try {
        const Options options = parseOptions(arguments);
        const Session session = co_await signIn(options);
        QString local = options.local;
        if (local.isEmpty())
            local = co_await storedSetting(FolderSyncer::localPathKey);
        if (local.isEmpty())
            throw CommandError { S::pick(
                u"Ingen lokal mapp: ange --local eller välj en mapp på synkskärmen."_s,
                u"No local folder: give --local or choose one on the sync screen."_s) };
        // Resolves a relative folder against the working directory and tidies it: "docs/../notes"
        // started from /srv becomes /srv/notes.
        local = QDir::cleanPath(QFileInfo(local).absoluteFilePath());
        QString remote = options.remote;
        if (!options.remoteGiven) {
            remote = co_await storedSetting(FolderSyncer::remotePathKey);
            if (remote.isEmpty())
                remote = u"Users/"_s + session.user;
        }
        // Checks stored and default folders as well as one from the command line, as the session's
        // role may not allow a folder stored earlier.
        if (const auto error = remotePathError(remote, session.user, session.role))
            throw CommandError { *error };

        // From here on a signal ends the command in good order; before, nothing was written.
        installStopSignals();
        // Created after installStopSignals, because the constructor looks for the pipe, and before
        // the service starts. The application owns it, so it outlives this coroutine when the
        // watch goes on.
        auto *runner = new Runner;
        runner->setParent(QCoreApplication::instance());
        SyncService &service = SyncService::instance();
        if (options.once) {
            co_await service.trigger(session.api, local, remote, session.user);
            co_return runner->exitCode();
        }
        service.start(session.api, local, remote, session.user);
        co_return -1; // the runner ends the process when it is asked to stop
    } catch (const CommandError &error) {
        printLine(stderr, u"corvane sync: "_s + error.message);
        co_return SyncCommand::UsageOrSignInError;
    } catch (const std::exception &e) {
        printLine(stderr, u"corvane sync: "_s + describeError(e));
        co_return SyncCommand::UsageOrSignInError;
    }
}

QCoro::Task<> runAndExit(QStringList arguments)
{
    const int code = co_await runCommand(std::move(arguments));
    // A negative code leaves the event loop running; Runner then ends it.
    if (code >= 0)
        QCoreApplication::exit(code);
}

} // namespace

bool SyncCommand::isRequested(const QStringList &arguments)
{
    // Only the first argument after the program counts: "corvane sync --once" matches, "corvane
    // --once sync" does not.
    return arguments.size() > 1 && arguments.at(1) == u"sync"_s;
}

QString SyncCommand::summary()
{
    return S::pick(u"sync [--once] [--local DIR] [--remote PATH] [--server URL --user NAME]\n"
                   u"  Synkroniserar från terminalen; se 'corvane sync --help'."_s,
        u"sync [--once] [--local DIR] [--remote PATH] [--server URL --user NAME]\n"
        u"  Synchronises from a terminal; see 'corvane sync --help'."_s);
}

int SyncCommand::run(const QStringList &arguments)
{
    // Started from the event loop, so that an answer found at once can end it.
    QTimer::singleShot(
        0, [arguments] { startDetached(runAndExit(arguments), u"running the sync command"_s); });
    return QCoreApplication::exec();
}
