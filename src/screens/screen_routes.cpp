#include "app/routes.h"

#include "screens/browser_screen.h"
#include "screens/login_screen.h"
#include "screens/sync_screen.h"

// Every screen of the app and how it is made from its route, in one table.
void registerScreens()
{
    Routes::registerScreen(Screen::Login, [](const Route &) { return new LoginScreen; });
    Routes::registerScreen(
        Screen::Browser, [](const Route &route) { return new BrowserScreen(route.path); });
    Routes::registerScreen(Screen::Sync, [](const Route &) { return new SyncScreen; });
}
