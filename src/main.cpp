#include "app/corvane_app.h"
#include "app/routes.h"
#include "app/startup_trace.h"
#include "app/sync_command.h"
#include "screens/login_screen.h"
#include "session/app_state.h"
#include "session/async.h"
#include "utils/translations.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDebug>
#include <QLocale>

#include <cstdio>
#include <cstdlib>

namespace {

// Start-up after the toolkit: the stored theme and the version first, then the listener that
// stores later theme changes, then the window with the start-up screen as its home.
QCoro::Task<> startUp()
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
    auto *window = new CorvaneApp(new Splash);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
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
        + QStringLiteral("\n\n") + S::pick(QStringLiteral("Kommandon:"), QStringLiteral("Commands:"))
        + QStringLiteral("\n  ") + SyncCommand::summary().replace(QStringLiteral("\n"), QStringLiteral("\n  ")));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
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

    registerScreens();
    startDetached(
        startUp(), QStringLiteral("starting up")); // shows the window once the theme is known
    return app.exec();
}
