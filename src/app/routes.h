#pragma once

// The route table: every screen the app can open, with the arguments it needs. Screens and
// widgets open each other only through it, never by including each other's headers. Each
// screen's factory is registered once at start-up (registerScreens, next to main); a screen
// that is not registered is not available, and whatever would open it shows itself disabled.

#include "models/file_entry.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

enum class Screen { Login, Browser, FileView, FileEdit, History, Todo, Kanban, Sync, Admin };

struct Route
{
    Screen screen = Screen::Login;
    QString path; // Browser: the folder to list ("" is the server root)
    FileEntry entry; // FileView, FileEdit, History: the document
    QString text; // FileEdit: the text the editor starts from
    std::optional<QString> name; // Todo: the list, Kanban: the board; none lets the screen choose

    static Route login() { return make(Screen::Login); }
    static Route browser(QString path)
    {
        Route route = make(Screen::Browser);
        route.path = std::move(path);
        return route;
    }
    static Route fileView(FileEntry entry) { return withEntry(Screen::FileView, std::move(entry)); }
    static Route fileEdit(FileEntry entry, QString text)
    {
        Route route = withEntry(Screen::FileEdit, std::move(entry));
        route.text = std::move(text);
        return route;
    }
    static Route history(FileEntry entry) { return withEntry(Screen::History, std::move(entry)); }
    static Route todo(std::optional<QString> list)
    {
        return withName(Screen::Todo, std::move(list));
    }
    static Route kanban(std::optional<QString> board)
    {
        return withName(Screen::Kanban, std::move(board));
    }
    static Route sync() { return make(Screen::Sync); }
    static Route admin() { return make(Screen::Admin); }

private:
    static Route make(Screen screen)
    {
        Route route;
        route.screen = screen;
        return route;
    }
    static Route withEntry(Screen screen, FileEntry entry)
    {
        Route route = make(screen);
        route.entry = std::move(entry);
        return route;
    }
    static Route withName(Screen screen, std::optional<QString> name)
    {
        Route route = make(screen);
        route.name = std::move(name);
        return route;
    }
};

namespace Routes {

using Factory = std::function<QWidget *(const Route &)>;

void registerScreen(Screen screen, Factory factory);
bool available(Screen screen);
// The new page for `route`, or nullptr when its screen is not available.
QWidget *create(const Route &route);

// Navigation through the window's navigator. Each does nothing for a screen that is not
// available (callers show such entries disabled, so this happens only by mistake; it is logged).
void replace(const Route &route); // in place of the current page
void push(const Route &route); // on top; going back returns to the current page
void clearAndPush(const Route &route); // alone on the stack
// Whether `widget` lies on the page on top (its screen is what the user sees).
bool isOnTop(const QWidget *widget);
// Closes `page` when it is the top page (its back button); a page under another, or the only
// page, stays.
void close(QWidget *page);
// Pushes the page and completes when it has been closed.
QCoro::Task<> pushAndWait(Route route);

} // namespace Routes

// Registers every screen of the app; called once at start-up (and by tests that navigate).
void registerScreens();
