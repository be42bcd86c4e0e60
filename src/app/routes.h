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

    static Route login() { return { Screen::Login }; }
    static Route browser(QString path) { return { Screen::Browser, std::move(path) }; }
    static Route fileView(FileEntry entry) { return { Screen::FileView, {}, std::move(entry) }; }
    static Route fileEdit(FileEntry entry, QString text)
    {
        return { Screen::FileEdit, {}, std::move(entry), std::move(text) };
    }
    static Route history(FileEntry entry) { return { Screen::History, {}, std::move(entry) }; }
    static Route todo(std::optional<QString> list)
    {
        return { Screen::Todo, {}, {}, {}, std::move(list) };
    }
    static Route kanban(std::optional<QString> board)
    {
        return { Screen::Kanban, {}, {}, {}, std::move(board) };
    }
    static Route sync() { return { Screen::Sync }; }
    static Route admin() { return { Screen::Admin }; }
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
// Pushes the page and completes when it has been closed.
QCoro::Task<> pushAndWait(Route route);

} // namespace Routes

// Registers every screen of the app; called once at start-up (and by tests that navigate).
void registerScreens();
