#include "app/dialog_host.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <coroutine>

namespace {

// The dialogs runDialog has open, the top one last.
QList<QPointer<QDialog>> &openDialogs()
{
    static QList<QPointer<QDialog>> dialogs;
    return dialogs;
}

bool isInside(const QWidget *widget, const QWidget *dialog)
{
    for (; widget; widget = widget->parentWidget()) {
        if (widget == dialog)
            return true;
    }
    return false;
}

bool isInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::Wheel:
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::DragEnter: // nothing is dropped under a dialog
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

// Makes a dialog modal the way a barrier in the window is: while it is the top dialog, input
// meant for anything beside it (the main window, a dialog below it) never arrives there. A press
// beside it rejects it; the press itself goes nowhere. Keys typed into another of the app's
// windows (reached by the window manager's switcher) are dropped and the dialog is made active
// again. Qt's own window modality would swallow the press before anyone could see it.
class ClickBesideRejects : public QObject
{
public:
    explicit ClickBesideRejects(QDialog *dialog)
        : QObject(dialog)
        , m_dialog(dialog)
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!isInput(event->type()) || !watched->isWidgetType() || topDialog() != m_dialog
            || isInside(static_cast<QWidget *>(watched), m_dialog))
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            m_dialog->reject();
            return true;
        case QEvent::ShortcutOverride: // accepted, so no shortcut of the window beside fires
            event->accept();
            return true;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            m_dialog->activateWindow();
            return true;
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            event->ignore(); // refused: the drag shows that it cannot be dropped there
            return true;
        default: // a release or a wheel turn beside the dialog
            return true;
        }
    }

private:
    QDialog *m_dialog;
};

// The window a dialog opens over: the one that holds the keyboard (the main window, or the
// dialog that asks a further question), else the active one, else the app's main window.
QWidget *hostWindow()
{
    if (QWidget *focus = QApplication::focusWidget())
        return focus->window();
    if (QWidget *active = QApplication::activeWindow())
        return active;
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (window->isVisible() && window->inherits("QMainWindow"))
            return window;
    }
    return nullptr;
}

// Where the keyboard lands when a dialog opens: the control the dialog chose itself (a name
// field), else its default button (the safe answer of a question), else its first tab stop.
QWidget *firstFocus(QDialog *dialog)
{
    if (QWidget *chosen = dialog->focusWidget(); chosen && chosen != dialog)
        return chosen;
    const auto buttons = dialog->findChildren<QPushButton *>();
    for (QPushButton *button : buttons) {
        if (button->isDefault() && button->isVisibleTo(dialog))
            return button;
    }
    for (QWidget *widget = dialog->nextInFocusChain(); widget != dialog;
         widget = widget->nextInFocusChain()) {
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled()
            && widget->isVisibleTo(dialog) && isInside(widget, dialog))
            return widget;
    }
    return nullptr;
}

// Gives the keyboard back to the control that had it before the dialog opened, when it is still
// there to take it; otherwise to the window the dialog was opened over.
void giveFocusBack(const QPointer<QWidget> &opener, QWidget *window)
{
    if (opener && opener->isVisible() && opener->isEnabled()) {
        opener->activateWindow();
        opener->setFocus(Qt::OtherFocusReason);
    } else if (window) {
        window->activateWindow();
    }
}

// Suspends until the dialog finishes or is destroyed, whichever comes first, and resumes on a
// later turn of the event loop, never inside the dialog's own signal or destructor.
struct DialogEnd
{
    explicit DialogEnd(QDialog *dialog)
        : dialog(dialog)
    { }

    QDialog *dialog;
    int result = QDialog::Rejected;
    QMetaObject::Connection finished;
    QMetaObject::Connection destroyed;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        const auto end = [this, handle] {
            QObject::disconnect(finished);
            QObject::disconnect(destroyed);
            QTimer::singleShot(0, qApp, [handle] { handle.resume(); });
        };
        finished = QObject::connect(dialog, &QDialog::finished, [this, end](int code) {
            result = code;
            end();
        });
        destroyed = QObject::connect(dialog, &QObject::destroyed, [this, end] {
            result = QDialog::Rejected;
            end();
        });
    }
    int await_resume() const noexcept { return result; }
};

} // namespace

QDialog *topDialog()
{
    auto &dialogs = openDialogs();
    dialogs.removeAll(nullptr);
    for (auto it = dialogs.crbegin(); it != dialogs.crend(); ++it) {
        if ((*it)->isVisible())
            return *it;
    }
    return qobject_cast<QDialog *>(QApplication::activeModalWidget());
}

QCoro::Task<int> runDialog(QDialog *dialog, Dismiss dismiss)
{
    QPointer<QDialog> alive(dialog);
    const QPointer<QWidget> opener = QApplication::focusWidget();
    // A window of its own, so that screen readers list it under the application as a dialog
    // with its title, and input methods and Wayland treat it as any other dialog; it stands
    // over the window it was opened from.
    if (!dialog->parentWidget())
        dialog->setParent(hostWindow(), Qt::Dialog);
    else
        dialog->setWindowFlags(Qt::Dialog);
    const QPointer<QWidget> window = dialog->parentWidget() ? dialog->parentWidget()->window()
                                                             : nullptr;
    QWidget *focus = firstFocus(dialog);
    if (dismiss == Dismiss::ByClickBeside) {
        new ClickBesideRejects(dialog);
        dialog->show();
    } else {
        dialog->open();
    }
    openDialogs().append(dialog);
    dialog->raise();
    dialog->activateWindow();
    if (focus)
        focus->setFocus(Qt::ActiveWindowFocusReason);

    const int result = co_await DialogEnd(dialog);
    openDialogs().removeAll(alive);
    if (alive) {
        alive->hide();
        alive->deleteLater();
    }
    giveFocusBack(opener, window);
    co_return alive ? result : int(QDialog::Rejected);
}
