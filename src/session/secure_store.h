#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

// A failure of the desktop's secure store, with a text fit to show the user.
class SecureStoreError : public std::runtime_error
{
public:
    explicit SecureStoreError(const QString &message);
    QString message() const { return QString::fromUtf8(what()); }
};

// The desktop's secure key-value store: text values under the keys of `SecureStore::keys`.
class SecureStore
{
public:
    virtual ~SecureStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    virtual QCoro::Task<> deleteAll() = 0;

    // Every key the application stores; deleteAll removes each of them.
    static const QStringList &keys();
};

// The Secret Service through QtKeychain, one entry per key under the service "corvane".
// Never falls back to storing in the clear. When no Secret Service answers, every operation
// fails with a SecureStoreError that says so.
class KeychainStore : public SecureStore
{
public:
    explicit KeychainStore(QString service = QStringLiteral("corvane"));
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    // Deletes every key of `keys()`; an absent entry is no error. Goes on after a failing key
    // and raises the first failure at the end, so as much as possible is removed.
    QCoro::Task<> deleteAll() override;

private:
    QString m_service;
};

// An in-memory store for tests. Each operation completes on a later turn of the event loop,
// as the real store does, so a caller that does not await shows up in `maxInFlight`.
class MemoryStore : public SecureStore
{
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> deleteAll() override;

    QHash<QString, QString> values;
    QStringList log; // "read:<key>", "write:<key>", "deleteAll", in call order
    bool failing = false; // when set, every operation throws SecureStoreError
    int inFlight = 0; // operations started and not yet completed
    int maxInFlight = 0; // the most operations that ran at the same time

private:
    // Logs the call, lets the event loop turn once, then fails when `failing` is set.
    QCoro::Task<> enter(QString logEntry);
};
