/*
 * Keeps values in memory; each operation first passes through enter(), which logs it, counts
 * overlaps and can fail it before any value is touched.
 */
#include "session/secure_store.h"

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <chrono>

QCoro::Task<> MemoryStore::enter(QString logEntry)
{
    log.append(logEntry);
    // Operations run one after another leave the maximum at 1; two that overlap raise it to 2.
    maxInFlight = std::max(maxInFlight, ++inFlight);
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    --inFlight;
    // Tested after the count is lowered, so a failure leaves inFlight balanced.
    if (failing)
        throw SecureStoreError(QStringLiteral("Testlagret är satt att misslyckas"));
}

QCoro::Task<std::optional<QString>> MemoryStore::read(QString key)
{
    co_await enter(QStringLiteral("read:") + key);
    const auto found = values.constFind(key);
    if (found == values.constEnd())
        co_return std::nullopt;
    co_return *found;
}

QCoro::Task<> MemoryStore::write(QString key, QString value)
{
    co_await enter(QStringLiteral("write:") + key);
    values.insert(key, value);
}

QCoro::Task<> MemoryStore::deleteAll()
{
    co_await enter(QStringLiteral("deleteAll"));
    for (const QString &key : keys())
        values.remove(key);
}
