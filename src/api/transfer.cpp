#include "api/transfer.h"

#include <QNetworkReply>

CancelToken::CancelToken()
    : m_state(std::make_shared<detail::CancelState>())
{ }

void CancelToken::cancel() const
{
    if (m_state->cancelled.exchange(true))
        return;
    emit m_state->cancelRequested();
}

bool CancelToken::isCancelled() const
{
    return m_state->cancelled;
}

void CancelToken::onCancel(QObject *context, std::function<void()> stop) const
{
    // The context ends the connection: once it is deleted, a later cancel reaches nothing.
    // Queued, so that whoever cancels (a button, a closing screen, a progress callback, another
    // thread) has returned before the transfer's owner resumes with the cancellation.
    QObject::connect(
        m_state.get(), &detail::CancelState::cancelRequested, context, stop, Qt::QueuedConnection);
    // A cancel in another thread between the caller's last look and the connection above
    // emitted before anyone listened.
    if (isCancelled())
        QMetaObject::invokeMethod(context, stop, Qt::QueuedConnection);
}

void CancelToken::abortOnCancel(QNetworkReply *reply) const
{
    onCancel(reply, [reply] {
        if (reply->isRunning())
            reply->abort();
    });
}

TransferCancelled::TransferCancelled()
    : std::runtime_error("Överföringen avbröts")
{ }
