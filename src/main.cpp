#include "app/app_state.h"
#include "app/async.h"
#include "app/corvane_app.h"
#include "app/routes.h"
#include "screens/login_screen.h"

#include <QApplication>
#include <QDebug>
#include <QLocale>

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

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("corvane"));
    QApplication::setDesktopFileName(QStringLiteral("corvane"));
    QApplication::setApplicationVersion(QStringLiteral(CORVANE_VERSION));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    registerScreens();
    startDetached(startUp(), QStringLiteral("starting up")); // shows the window once the theme is known
    return app.exec();
}
