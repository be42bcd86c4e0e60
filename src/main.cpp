#include "app/corvane_app.h"
#include "app/routes.h"
#include "app/startup_trace.h"
#include "screens/login_screen.h"
#include "session/app_state.h"
#include "session/async.h"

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

// "--version" and "--help" answer on standard output and end the process before any window
// (or display) is needed. Every other argument is left to the toolkit; the app itself takes no
// settings from its command line.
void answerInformationalOptions(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Desktop client for a self-hosted document server."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.parse(arguments); // unknown options are the toolkit's (-platform, -style, ...)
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
    answerInformationalOptions(argc, argv);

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
