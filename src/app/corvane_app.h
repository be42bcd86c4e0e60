#pragma once

#include "session/notifier.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMainWindow>
#include <QPointer>

#include <coroutine>
#include <functional>

class QStackedWidget;
class MessageBar;

// The application's one navigation stack. Pages are widgets shown one at a time in the window;
// open modal dialogs count as the top of the stack for the back action. The navigator owns its
// pages: a page that leaves the stack is announced by `pageClosed` and then deleted (later).
class Navigator : public QObject
{
    Q_OBJECT
public:
    explicit Navigator(QStackedWidget *stack, QObject *parent = nullptr);

    void push(QWidget *page);         // on top; the page below stays alive
    void replace(QWidget *page);      // the top page gives way to `page`
    void clearAndPush(QWidget *page); // every page goes; `page` is alone
    // Pushes `page` and completes when it has been closed (popped, replaced or cleared away).
    QCoro::Task<> pushAndWait(QWidget *page);

    bool canGoBack() const; // a modal dialog is open, or more than one page is stacked
    void back();            // closes the top dialog, else pops the top page
    void pop();             // pops the top page (never the last one)

    QWidget *top() const;
    int depth() const;
    bool contains(QWidget *page) const; // whether `page` is on the stack (not yet closed)

signals:
    void pageClosed(QWidget *page); // emitted just before a popped page is deleted

private:
    struct Waiter
    {
        QWidget *page;
        std::coroutine_handle<> handle;
    };
    struct PageClosedAwaiter;

    void closePage(QWidget *page);
    void wakeWaiters(QWidget *page);

    QStackedWidget *m_stack;
    QList<Waiter> m_waiters;
};

// The main window: applies the theme, hosts the navigation stack and the message bar, and turns
// the mouse's back button into a step back.
class CorvaneApp : public QMainWindow
{
    Q_OBJECT
public:
    explicit CorvaneApp(QWidget *home = nullptr, QWidget *parent = nullptr);
    ~CorvaneApp() override;

    static CorvaneApp *instance();
    // The global navigator ("navigatorKey"): reaches the stack from anywhere.
    static Navigator &navigator();

    // Transient message bar at the bottom: one at a time, queued, 4 s each; red when `error`.
    static void showMessage(const QString &text, bool error = false);
    MessageBar *messageBar() const { return m_messageBar; }

    // Applies the dark or light palette and style sheet; animated when the window is shown.
    void applyTheme(ThemeMode mode, bool animate);

    static constexpr int kThemeFadeMs = 200;

    // Asked when the user closes the window: true when it took the close over (it hid the
    // window, or asks first), false to close as usual. None: the window closes.
    using CloseHandler = std::function<bool(CorvaneApp *window)>;
    static void setCloseHandler(CloseHandler handler);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void fadeFromSnapshot();

    QStackedWidget *m_stack;
    Navigator *m_navigator;
    MessageBar *m_messageBar;
};
