#include "api/transfer.h"

#include <QNetworkReply>

CancelToken::CancelToken()
    : m_state(std::make_shared<detail::CancelState>())
{ }

void CancelToken::cancel() const
{
    if (m_state->cancelled)
        return;
    m_state->cancelled = true;
    emit m_state->cancelRequested();
}

bool CancelToken::isCancelled() const
{
    return m_state->cancelled;
}

void CancelToken::abortOnCancel(QNetworkReply *reply) const
{
    // The reply is the connection's context: once it is deleted, a later cancel reaches nothing.
    // Queued, so that whoever cancels (a button, a closing screen, a progress callback) has
    // returned before the transfer's owner resumes with the cancellation.
    QObject::connect(
        m_state.get(), &detail::CancelState::cancelRequested, reply,
        [reply] {
            if (reply->isRunning())
                reply->abort();
        },
        Qt::QueuedConnection);
}

TransferCancelled::TransferCancelled()
    : std::runtime_error("Överföringen avbröts")
{ }
