#include "app/corvane_app.h"

#include "app/dialog_host.h"
#include "app/message_bar.h"
#include "app/theme.h"
#include "session/app_state.h"
#include "session/async.h"

#include <QApplication>
#include <QDebug>
#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QCloseEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QProxyStyle>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>

// ---------------------------------------------------------------------------------------------
// Navigator

// Suspends a coroutine until the navigator closes `page`; resumes at once when it is not on the
// stack (any more).
struct Navigator::PageClosedAwaiter
{
    Navigator *navigator;
    QWidget *page;

    bool await_ready() const noexcept { return !navigator->contains(page); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        navigator->m_waiters.append({ page, handle });
    }
    void await_resume() const noexcept { }
};

Navigator::Navigator(QStackedWidget *stack, QObject *parent)
    : QObject(parent)
    , m_stack(stack)
{ }

void Navigator::push(QWidget *page)
{
    Q_ASSERT(page);
    m_stack->addWidget(page);
    m_stack->setCurrentWidget(page);
    // A page deleted by someone else still releases whoever waits for it.
    connect(page, &QObject::destroyed, this, [this, page] { wakeWaiters(page); });
}

void Navigator::replace(QWidget *page)
{
    QWidget *old = top();
    push(page);
    if (old)
        closePage(old);
}

void Navigator::clearAndPush(QWidget *page)
{
    QList<QWidget *> old;
    for (int i = m_stack->count() - 1; i >= 0; --i)
        old.append(m_stack->widget(i));
    push(page);
    for (QWidget *closing : old)
        closePage(closing);
}

QCoro::Task<> Navigator::pushAndWait(QWidget *page)
{
    push(page);
    co_await PageClosedAwaiter { this, page };
}

namespace {

// Fusion, with every label of the app showing its text as plain text. Labels carry names, titles
// and messages from users and the server, and Qt's guess at rich text would turn "<b>" into bold,
// drop "<div>" and join lines. Tooltips are labels too, so they show their text as it stands.
class AppStyle : public QProxyStyle
{
public:
    AppStyle()
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
    { }

    void polish(QWidget *widget) override
    {
        QProxyStyle::polish(widget);
        // A label that asks for rich text by name keeps it; none of the app's does.
        auto *label = qobject_cast<QLabel *>(widget);
        if (label && label->textFormat() == Qt::AutoText)
            label->setTextFormat(Qt::PlainText);
    }
    using QProxyStyle::polish;
};

} // namespace

bool Navigator::canGoBack() const
{
    return topDialog() != nullptr || depth() > 1;
}

void Navigator::back()
{
    if (QDialog *dialog = topDialog()) {
        dialog->reject();
        return;
    }
    pop();
}

void Navigator::pop()
{
    if (depth() <= 1)
        return;
    QWidget *closing = top();
    m_stack->setCurrentIndex(m_stack->count() - 2);
    closePage(closing);
}

QWidget *Navigator::top() const
{
    return m_stack->count() ? m_stack->widget(m_stack->count() - 1) : nullptr;
}

int Navigator::depth() const
{
    return m_stack->count();
}

bool Navigator::contains(QWidget *page) const
{
    return page && m_stack->indexOf(page) >= 0;
}

void Navigator::closePage(QWidget *page)
{
    m_stack->removeWidget(page);
    markClosed(page);
    page->hide();
    emit pageClosed(page);
    wakeWaiters(page);
    page->deleteLater();
}

void Navigator::wakeWaiters(QWidget *page)
{
    for (auto it = m_waiters.begin(); it != m_waiters.end();) {
        if (it->page != page) {
            ++it;
            continue;
        }
        // Resumed on a later turn of the event loop, so the waiting code never runs in the
        // middle of a navigation step.
        QTimer::singleShot(0, this, [handle = it->handle] { handle.resume(); });
        it = m_waiters.erase(it);
    }
}

// ---------------------------------------------------------------------------------------------
// CorvaneApp

namespace {
CorvaneApp *s_instance = nullptr;
CorvaneApp::CloseHandler s_closeHandler;
} // namespace

void CorvaneApp::setCloseHandler(CloseHandler handler)
{
    s_closeHandler = std::move(handler);
}

void CorvaneApp::closeEvent(QCloseEvent *event)
{
    if (s_closeHandler && s_closeHandler(this)) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

CorvaneApp::CorvaneApp(QWidget *home, QWidget *parent)
    : QMainWindow(parent)
    , m_stack(new QStackedWidget(this))
    , m_navigator(new Navigator(m_stack, this))
    , m_messageBar(nullptr)
{
    s_instance = this;
    setWindowTitle(QStringLiteral("corvane"));
    setObjectName(QStringLiteral("corvaneApp"));
    resize(1200, 800);
    m_stack->setObjectName(QStringLiteral("navigationStack"));
    setCentralWidget(m_stack);
    m_messageBar = new MessageBar(this);

    static bool styleSet = false; // once per process: the style sheet wraps the style later
    if (!styleSet) {
        QApplication::setStyle(new AppStyle);
        styleSet = true;
    }
    applyTheme(AppState::themeModeNotifier->value(), false);
    connect(AppState::themeModeNotifier, &ThemeModeNotifier::changed, this,
        [this](ThemeMode mode) { applyTheme(mode, true); });

    qApp->installEventFilter(this);
    if (home)
        m_navigator->push(home);
}

CorvaneApp::~CorvaneApp()
{
    qApp->removeEventFilter(this);
    if (s_instance == this)
        s_instance = nullptr;
}

CorvaneApp *CorvaneApp::instance()
{
    return s_instance;
}

Navigator &CorvaneApp::navigator()
{
    Q_ASSERT_X(s_instance, "CorvaneApp::navigator", "no window");
    return *s_instance->m_navigator;
}

void CorvaneApp::showMessage(const QString &text, bool error)
{
    if (!s_instance) {
        qWarning().noquote() << "message without a window:" << text;
        return;
    }
    s_instance->m_messageBar->showMessage(text, error);
}

void CorvaneApp::applyTheme(ThemeMode mode, bool animate)
{
    if (animate && isVisible())
        fadeFromSnapshot();
    const ThemeColors colors = mode == ThemeMode::Light ? Theme::light() : Theme::dark();
    {
        const QWriteLocker replacing(&Theme::paletteLock());
        QApplication::setPalette(Theme::palette(colors));
    }
    qApp->setStyleSheet(Theme::styleSheet(colors));
}

// Lays a picture of the window in the old theme over it and fades that picture out, so the new
// theme appears gradually.
void CorvaneApp::fadeFromSnapshot()
{
    auto *overlay = new QLabel(this);
    overlay->setObjectName(QStringLiteral("themeFade"));
    overlay->setPixmap(grab());
    overlay->setGeometry(rect());
    overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *effect = new QGraphicsOpacityEffect(overlay);
    effect->setOpacity(1.0);
    overlay->setGraphicsEffect(effect);
    overlay->show();
    overlay->raise();

    auto *fade = new QPropertyAnimation(effect, "opacity", overlay);
    fade->setDuration(kThemeFadeMs);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    connect(fade, &QPropertyAnimation::finished, overlay, &QObject::deleteLater);
    fade->start();
}

// The mouse's back button alone (pressed-buttons mask 8) steps back: it closes the top dialog
// or page. The press is taken the first time it is seen, so one press is one step.
bool CorvaneApp::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->buttons() == Qt::BackButton && m_navigator->canGoBack()) {
            m_navigator->back();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}
