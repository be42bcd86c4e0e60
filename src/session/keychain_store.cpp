#include "session/secure_store.h"

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

#include <exception>
#include <memory>

namespace {

// Jobs are deleted on a later turn of the event loop: the coroutine resumes inside the job's
// own finished signal, where deleting the sender is not allowed.
struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

template<typename JobType>
std::unique_ptr<JobType, DeleteLater> makeJob(const QString &service, const QString &key)
{
    std::unique_ptr<JobType, DeleteLater> job(new JobType(service));
    job->setAutoDelete(false);
    job->setInsecureFallback(false); // never keep a secret in a plain settings file
    job->setKey(key);
    return job;
}

// Starts the job and completes when it has finished.
QCoro::Task<> run(QKeychain::Job *job)
{
    auto finished = qCoro(job, &QKeychain::Job::finished); // connected before the start
    job->start();
    co_await std::move(finished);
}

// QtKeychain reports an unreachable Secret Service (no D-Bus session, no service on the bus, no
// keyring collection) as OtherError with the underlying text; every such failure means the
// store cannot be used at all.
bool isNoServiceFailure(const QKeychain::Job &job)
{
    return job.error() == QKeychain::NoBackendAvailable || job.error() == QKeychain::OtherError;
}

SecureStoreError failure(const QKeychain::Job &job, const QString &action)
{
    const QString detail = job.errorString();
    if (isNoServiceFailure(job))
        return SecureStoreError(
            QStringLiteral("Ingen nyckelring (Secret Service) är tillgänglig: ") + detail);
    if (job.error() == QKeychain::AccessDenied || job.error() == QKeychain::AccessDeniedByUser)
        return SecureStoreError(QStringLiteral("Åtkomst till nyckelringen nekades: ") + detail);
    return SecureStoreError(
        QStringLiteral("Nyckelringen kunde inte ") + action + QStringLiteral(": ") + detail);
}

} // namespace

KeychainStore::KeychainStore(QString service)
    : m_service(std::move(service))
{ }

QCoro::Task<std::optional<QString>> KeychainStore::read(QString key)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_service, key);
    co_await run(job.get());
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw failure(*job, QStringLiteral("läsa \"%1\"").arg(key));
    co_return job->textData();
}

QCoro::Task<> KeychainStore::write(QString key, QString value)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(m_service, key);
    job->setTextData(value);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError)
        throw failure(*job, QStringLiteral("spara \"%1\"").arg(key));
}

QCoro::Task<> KeychainStore::deleteAll()
{
    const QString service = m_service; // the store may be replaced while this runs
    std::exception_ptr firstFailure;
    for (const QString &key : keys()) {
        auto job = makeJob<QKeychain::DeletePasswordJob>(service, key);
        co_await run(job.get());
        if (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound)
            continue;
        if (!firstFailure)
            firstFailure
                = std::make_exception_ptr(failure(*job, QStringLiteral("ta bort \"%1\"").arg(key)));
    }
    if (firstFailure)
        std::rethrow_exception(firstFailure);
}
