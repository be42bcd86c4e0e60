/*
 * Keeps a table from screens to page factories and hands the pages they build to the window's
 * navigator. The four calls that open a page go through createOrLog first, so a null page is
 * logged and leaves the navigator untouched. Screens have to be registered before they are opened.
 */
#include "app/routes.h"

#include "app/corvane_app.h"
#include "app/startup_trace.h"

#include <QDebug>
#include <QHash>
#include <QWidget>

namespace {

QHash<int, Routes::Factory> &factories()
{
    // Built on first use, so it exists whenever a registration runs.
    static QHash<int, Routes::Factory> table;
    return table;
}

QWidget *createOrLog(const Route &route)
{
    QWidget *page = Routes::create(route);
    if (!page)
        qWarning() << "No screen registered for route" << static_cast<int>(route.screen);
    else
        StartupTrace::markFirstPaint(page, page->objectName());
    return page;
}

} // namespace

namespace Routes {

void registerScreen(Screen screen, Factory factory)
{
    // Registering a screen again replaces its earlier factory.
    factories().insert(static_cast<int>(screen), std::move(factory));
}

bool available(Screen screen)
{
    return factories().contains(static_cast<int>(screen));
}

QWidget *create(const Route &route)
{
    // An unknown key gives an empty std::function, which tests false; calling it would throw.
    const auto factory = factories().value(static_cast<int>(route.screen));
    return factory ? factory(route) : nullptr;
}

void replace(const Route &route)
{
    if (QWidget *page = createOrLog(route))
        CorvaneApp::navigator().replace(page);
}

void push(const Route &route)
{
    if (QWidget *page = createOrLog(route))
        CorvaneApp::navigator().push(page);
}

bool isOnTop(const QWidget *widget)
{
    const QWidget *top = CorvaneApp::navigator().top();
    // isAncestorOf is false for the widget itself, hence the separate comparison.
    return top && (top == widget || top->isAncestorOf(widget));
}

void close(QWidget *page)
{
    Navigator &navigator = CorvaneApp::navigator();
    if (navigator.top() == page && navigator.depth() > 1)
        navigator.pop();
}

void clearAndPush(const Route &route)
{
    if (QWidget *page = createOrLog(route))
        CorvaneApp::navigator().clearAndPush(page);
}

QCoro::Task<> pushAndWait(Route route)
{
    if (QWidget *page = createOrLog(route))
        co_await CorvaneApp::navigator().pushAndWait(page);
}

} // namespace Routes
