/*
 * Tells Routes how to build each screen: one factory per Screen value, which creates the widget
 * from the fields of the route it is given when it is called.
 */
#include "app/routes.h"

#include "screens/admin_screen.h"
#include "screens/browser_screen.h"
#include "screens/file_edit_screen.h"
#include "screens/file_view_screen.h"
#include "screens/history_screen.h"
#include "screens/kanban_screen.h"
#include "screens/login_screen.h"
#include "screens/sync_screen.h"
#include "screens/todo_screen.h"

// Every screen of the app and how it is made from its route, in one table.
void registerScreens()
{
    // The new widget has no parent here, so whoever calls the factory takes it over. Screens that
    // need nothing from their route leave the parameter unnamed.
    Routes::registerScreen(Screen::Login, [](const Route &) { return new LoginScreen; });
    Routes::registerScreen(
        Screen::Browser, [](const Route &route) { return new BrowserScreen(route.path); });
    Routes::registerScreen(
        Screen::Todo, [](const Route &route) { return new TodoScreen(route.name); });
    Routes::registerScreen(
        Screen::Kanban, [](const Route &route) { return new KanbanScreen(route.name); });
    Routes::registerScreen(Screen::Admin, [](const Route &) { return new AdminScreen; });
    Routes::registerScreen(
        Screen::FileView, [](const Route &route) { return new FileViewScreen(route.entry); });
    // The one screen made from two route fields, entry and text.
    Routes::registerScreen(Screen::FileEdit,
        [](const Route &route) { return new FileEditScreen(route.entry, route.text); });
    Routes::registerScreen(
        Screen::History, [](const Route &route) { return new HistoryScreen(route.entry); });
    Routes::registerScreen(Screen::Sync, [](const Route &) { return new SyncScreen; });
}
