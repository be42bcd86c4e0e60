/*
 * Decides whether an awaited answer still matters, words failures for the user and logs what
 * escapes a task nobody awaits. The text functions build on each other: actionFailureText chooses
 * the prefix, failureText drops it for a refusal by the server, and reasonText words a transport
 * failure.
 */
#include "session/async.h"

#include "api/api_errors.h"
#include "utils/translations.h"

#include <QDebug>

namespace {
constexpr char kClosedProperty[] = "corvaneClosed";
} // namespace

void markClosed(QObject *page)
{
    // A dynamic property works on any QObject, so a page needs no special base class to be marked.
    page->setProperty(kClosedProperty, true);
}

bool Guard::closed() const
{
    // The null test must come first, since the property can only be read from a living owner. An
    // unmarked owner yields an invalid QVariant, which reads as false.
    return m_owner.isNull() || m_owner->property(kClosedProperty).toBool();
}

namespace {

// A failure to reach the server in the app's own words; the network stack's text is English only.
QString transportText(TransportError::Kind kind)
{
    using Kind = TransportError::Kind;
    switch (kind) {
    case Kind::Refused:
        return S::pick(QStringLiteral("Servern tog inte emot anslutningen"),
            QStringLiteral("The server refused the connection"));
    case Kind::HostNotFound:
        return S::pick(QStringLiteral("Servern hittades inte"), QStringLiteral("Server not found"));
    case Kind::Closed:
        return S::pick(QStringLiteral("Servern stängde anslutningen"),
            QStringLiteral("The server closed the connection"));
    case Kind::TimedOut:
        return S::pick(QStringLiteral("Servern svarade inte i tid"),
            QStringLiteral("The server did not answer in time"));
    case Kind::Secure:
        return S::pick(QStringLiteral("Den säkra anslutningen misslyckades"),
            QStringLiteral("The secure connection failed"));
    // Leaves the switch for the general text below. Without a default label the compiler can warn
    // when a new Kind has no case.
    case Kind::Other:
        break;
    }
    return S::pick(QStringLiteral("Nätverksfel"), QStringLiteral("Network error"));
}

} // namespace

QString reasonText(const std::exception &error)
{
    if (const auto *transport = dynamic_cast<const TransportError *>(&error))
        return transportText(transport->kind);
    return describeError(error);
}

QString failureText(const std::exception &error, const QString &prefix)
{
    if (const auto *refusal = dynamic_cast<const ApiException *>(&error))
        return refusal->message;
    if (dynamic_cast<const TransportError *>(&error))
        return prefix + reasonText(error);
    return prefix + QString::fromUtf8(error.what());
}

QString actionFailureText(const std::exception &error, const QString &prefix)
{
    // The caller's prefix is replaced here, not extended: a timeout reads "Kunde inte nå servern:
    // Servern svarade inte i tid".
    if (dynamic_cast<const TransportError *>(&error))
        return failureText(error,
            S::pick(QStringLiteral("Kunde inte nå servern: "),
                QStringLiteral("Could not reach the server: ")));
    return failureText(error, prefix);
}

namespace {

// Both parameters are taken by value, so they live in this coroutine's frame after startDetached
// has returned.
QCoro::Task<> logEscaping(QCoro::Task<> task, QString what)
{
    try {
        co_await std::move(task);
    } catch (...) {
        qWarning().noquote() << "Failed while" << what + QStringLiteral(":")
                             << describeError(std::current_exception());
    }
}

} // namespace

void startDetached(QCoro::Task<> task, QString what)
{
    logEscaping(std::move(task), std::move(what));
}
