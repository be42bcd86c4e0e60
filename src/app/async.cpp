/*
 * Tracks whether a page is closed, turns exceptions into text for the user, and runs tasks nobody
 * awaits, logging what escapes them.
 */
#include "app/async.h"

#include "api/api_errors.h"
#include "utils/translations.h"

#include <QDebug>

namespace {
constexpr char kClosedProperty[] = "corvaneClosed";
} // namespace

void markClosed(QObject *page)
{
    page->setProperty(kClosedProperty, true);
}

bool Guard::closed() const
{
    // The null test comes first because a destroyed owner has no property to read; an owner never
    // marked yields an invalid variant, which counts as open.
    return m_owner.isNull() || m_owner->property(kClosedProperty).toBool();
}

QString failureText(const std::exception &error, const QString &prefix)
{
    if (const auto *refusal = dynamic_cast<const ApiException *>(&error))
        return refusal->message;
    return prefix + QString::fromUtf8(error.what());
}

QString actionFailureText(const std::exception &error, const QString &prefix)
{
    if (dynamic_cast<const TransportError *>(&error))
        return failureText(error,
            S::pick(QStringLiteral("Kunde inte nå servern: "),
                QStringLiteral("Could not reach the server: ")));
    return failureText(error, prefix);
}

namespace {

QCoro::Task<> logEscaping(QCoro::Task<> task, QString what)
{
    // Nobody awaits this wrapper, so an exception not caught here would go unreported.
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
