#pragma once

// Progress and cancellation of a long transfer: an upload, a download into a file, or a listing.

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

class QNetworkReply;

// Told as bytes go out or come in: the bytes done so far and the total, -1 while unknown.
using ProgressCallback = std::function<void(qint64 done, qint64 total)>;

namespace detail {
// The state that the copies of one CancelToken share. The flag is atomic and the signal reaches
// each transfer queued, in the transfer's own thread: any thread may cancel.
class CancelState : public QObject
{
    Q_OBJECT
public:
    std::atomic<bool> cancelled = false;
signals:
    void cancelRequested();
};
} // namespace detail

// The caller's handle to stop a transfer. cancel() aborts the request in flight as soon as the
// event loop of the transfer's thread runs again (a transfer that completes before that stands),
// and a transfer handed an already cancelled token does not start. cancel() may be called from
// any thread. Copies share one state, so the caller keeps one and passes another; a default
// token is simply never cancelled.
class CancelToken
{
public:
    CancelToken();

    void cancel() const;
    bool isCancelled() const;

    // Aborts `reply` when the token is cancelled while the reply is still alive, also when the
    // token was cancelled (in another thread) just before this call.
    void abortOnCancel(QNetworkReply *reply) const;
    // Calls `stop` in the thread of `context` when the token is cancelled while `context` is
    // alive, or soon when it already is. Queued, never inside cancel().
    void onCancel(QObject *context, std::function<void()> stop) const;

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
