#include "app/corvane_app.h"
#include "app/desktop_presence.h"
#include "app/routes.h"
#include "app/single_instance.h"
#include "app/startup_trace.h"
#include "app/sync_command.h"
#include "screens/login_screen.h"
#include "session/app_state.h"
#include "session/async.h"
#include "utils/translations.h"
#include "widgets/question_dialog.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDebug>
#include <QLocale>

#include <cstdio>
#include <cstdlib>

namespace {

// Closing the window ends the app; with a run in progress the user decides.
QCoro::Task<bool> askToQuitDuringRun()
{
    return QuestionDialog::ask(S::pick(QStringLiteral("Synkronisering pågår"),
                                   QStringLiteral("Synchronisation in progress")),
        S::pick(QStringLiteral("Om du avslutar nu avbryts synkroniseringen. Det som inte hunnit "
                               "föras över tas med nästa gång."),
            QStringLiteral("Quitting now stops the synchronisation. What was not carried over "
                           "yet is taken along next time.")),
        S::pick(QStringLiteral("Avsluta"), QStringLiteral("Quit")));
}

void openWindow()
{
    auto *window = new CorvaneApp(new Splash);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
}

// Start-up after the toolkit: the stored theme and the version first, then the listener that
// stores later theme changes, then the window with the start-up screen as its home, or, started
// hidden, the session and the watch without a window.
QCoro::Task<> startUp(DesktopPresence *presence, bool background)
{
    try {
        co_await AppState::initialiseTheme();
    } catch (const std::exception &e) {
        // The theme stays dark and the version keeps its built-in text; start-up goes on.
        qWarning().noquote() << "Could not read the stored theme:" << e.what();
    } catch (...) {
        qWarning() << "Could not read the stored theme";
    }
    AppState::installThemeListener(); // after the read, so restoring the theme stores nothing
    if (background)
        co_await presence->startInBackground();
    else
        openWindow();
}

} // namespace

QStringList argumentsOf(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

// "--version" and "--help" answer on standard output and end the process before any window
// (or display) is needed. Other arguments are left to the toolkit (-platform, -style, ...).
void answerInformationalOptions(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        S::pick(QStringLiteral("Skrivbordsklient för en egen dokumentserver."),
            QStringLiteral("Desktop client for a self-hosted document server."))
        + QStringLiteral("\n\n")
        + S::pick(QStringLiteral("Kommandon:"), QStringLiteral("Commands:"))
        + QStringLiteral("\n  ")
        + SyncCommand::summary().replace(QStringLiteral("\n"), QStringLiteral("\n  ")));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addOption({ QStringLiteral("background"),
        S::pick(QStringLiteral("Starta utan fönster: återställ sessionen och starta "
                               "synkbevakningen, med en statusikon i panelen."),
            QStringLiteral("Start without a window: restore the session and start the sync "
                           "watch, with a status icon in the panel.")) });
    parser.parse(arguments); // unknown options are the toolkit's
    if (parser.isSet(version))
        parser.showVersion();
    if (parser.isSet(help)) {
        // Without an application object yet the parser cannot name the program itself.
        fputs(qPrintable(parser.helpText().replace(
                  QStringLiteral("<executable_name>"), QCoreApplication::applicationName())),
            stdout);
        std::exit(0);
    }
}

int main(int argc, char *argv[])
{
    StartupTrace::startClock();
    QCoreApplication::setApplicationName(QStringLiteral("corvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CORVANE_VERSION));
    const QStringList arguments = argumentsOf(argc, argv);
    if (SyncCommand::isRequested(arguments)) {
        // A terminal command: no display, no window.
        QCoreApplication app(argc, argv);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        return SyncCommand::run(app.arguments());
    }
    answerInformationalOptions(arguments);

    // The history screen's web view (a plugin loaded later) needs contexts shared from the start.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setDesktopFileName(QStringLiteral("corvane"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    // One app per desktop session: a second start shows the running one's window.
    SingleInstance instance;
    if (!instance.claim()) {
        if (SingleInstance::activateRunning())
            return 0;
        qWarning() << "Another Corvane owns the session bus name but does not answer";
    }

    registerScreens();
    auto *presence = new DesktopPresence(openWindow, askToQuitDuringRun, &app);
    QObject::connect(
        &instance, &SingleInstance::activationRequested, presence, &DesktopPresence::showWindow);
    const bool background = arguments.contains(QStringLiteral("--background"));
    startDetached(startUp(presence, background),
        QStringLiteral("starting up")); // shows the window once the theme is known
    return app.exec();
}
