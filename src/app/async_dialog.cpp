#include "app/async.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <coroutine>

namespace {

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

QCoro::Task<int> runDialog(QDialog *dialog, Dismiss dismiss)
{
    QPointer<QDialog> alive(dialog);
    if (dismiss == Dismiss::ByClickBeside) {
        // A popup closes on a press outside it, as a modal barrier that is tapped would; the
        // press that closes it is not passed on to what lies beside the dialog.
        dialog->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
        dialog->setAttribute(Qt::WA_NoMouseReplay);
        dialog->show();
    } else {
        dialog->open();
    }
    const int result = co_await DialogEnd(dialog);
    if (!alive)
        co_return QDialog::Rejected;
    alive->hide();
    alive->deleteLater();
    co_return result;
}
