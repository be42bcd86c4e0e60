#pragma once

// Progress and cancellation of a long transfer: an upload, or a download into a file.

#include <QObject>

#include <functional>
#include <memory>
#include <stdexcept>

class QNetworkReply;

// Told as bytes go out or come in: the bytes done so far and the total, -1 while unknown.
using ProgressCallback = std::function<void(qint64 done, qint64 total)>;

namespace detail {
// The state that the copies of one CancelToken share.
class CancelState : public QObject
{
    Q_OBJECT
public:
    bool cancelled = false;
signals:
    void cancelRequested();
};
} // namespace detail

// The caller's handle to stop a transfer. cancel() aborts the request in flight as soon as the
// event loop runs again (a transfer that completes before that stands), and a transfer handed
// an already cancelled token does not start. Copies share one state, so the
// caller keeps one and passes another; a default token is simply never cancelled.
class CancelToken
{
public:
    CancelToken();

    void cancel() const;
    bool isCancelled() const;

    // Aborts `reply` when the token is cancelled while the reply is still alive.
    void abortOnCancel(QNetworkReply *reply) const;

private:
    std::shared_ptr<detail::CancelState> m_state;
};

// Thrown by a transfer that its CancelToken stopped. The caller asked for it: it is not a
// failure to report as one.
class TransferCancelled : public std::runtime_error
{
public:
    TransferCancelled();
};
