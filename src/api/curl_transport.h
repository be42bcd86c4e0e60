#pragma once

// The bulk path of the API client: GET requests through libcurl's multi interface, driven by the
// calling thread's event loop. It costs a fraction of the CPU per request of Qt's HTTP client,
// which is what a sync run of thousands of listings and downloads is bound by. Requests carry
// exactly the given headers; TLS certificates are always verified; no proxy, no cookies,
// HTTP/1.1; redirects are followed within the same origin only. Each request has time limits:
// it fails with TransportError of kind TimedOut when connecting takes longer than `stallLimit`,
// or when no byte moves either way for `stallLimit` once it has its connection. A cancel of its
// token takes it off at once, also mid-transfer: TransferCancelled, and it is never resumed.

#include "api/transfer.h"
#include "api/wire.h"

#include <chrono>

#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

namespace CurlTransport {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// The answer to a GET. Throws TransportError for failures below HTTP, TransferCancelled when
// `cancel` stops it.
QCoro::Task<Wire::HttpAnswer> get(
    QUrl url, Headers headers, std::chrono::milliseconds stallLimit, CancelToken cancel = {});

// A GET whose successful body goes into `localPath` (created or replaced) as it arrives; the
// body of an error answer (status 400 and up) comes back in the answer instead. Throws
// TransportError, TransferCancelled, and LocalFileError when the file cannot be written; what
// was written before a failure or a cancel stays in the file.
QCoro::Task<Wire::HttpAnswer> getToFile(QUrl url, Headers headers, QString localPath,
    std::chrono::milliseconds stallLimit, CancelToken cancel = {});

// Closes the calling thread's connections and frees what the transport holds for it; a later
// request starts afresh. For a thread that is about to end.
void releaseSession();

} // namespace CurlTransport
