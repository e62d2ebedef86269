/*
 * Each call runs one QtKeychain job for the service name given at construction and suspends until
 * the job's finished signal, so the job lives in the coroutine frame and is gone when the call
 * returns. A missing entry is a normal outcome: read yields std::nullopt and remove counts it as
 * success, while any other error is logged by key and reported.
 */
#include "system_keychain.h"

#include "host_logging.h"

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

namespace vl::host {

SystemKeychain::SystemKeychain(QString service)
    : m_service(std::move(service))
{
}

QCoro::Task<std::optional<QString>> SystemKeychain::read(QString key)
{
    QKeychain::ReadPasswordJob job(m_service);
    // The job is a local object, so QtKeychain must not delete it itself once it has finished.
    job.setAutoDelete(false);
    job.setKey(key);
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
    if (job.error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job.error() != QKeychain::NoError) {
        // The key names the secret, never the secret itself: safe to log.
        qCWarning(lcHost) << "keychain read failed for" << key << job.errorString();
        co_return std::nullopt;
    }
    // A read error and a missing entry both give std::nullopt to the caller; only the log tells
    // them apart.
    co_return job.textData();
}

QCoro::Task<core::Keychain::Result> SystemKeychain::write(QString key, QString secret)
{
    QKeychain::WritePasswordJob job(m_service);
    job.setAutoDelete(false);
    job.setKey(key);
    job.setTextData(secret);
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
    if (job.error() != QKeychain::NoError) {
        qCWarning(lcHost) << "keychain write failed for" << key << job.errorString();
        co_return Result{false, job.errorString()};
    }
    co_return Result{true, {}};
}

QCoro::Task<core::Keychain::Result> SystemKeychain::remove(QString key)
{
    QKeychain::DeletePasswordJob job(m_service);
    job.setAutoDelete(false);
    job.setKey(key);
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound) {
        qCWarning(lcHost) << "keychain delete failed for" << key << job.errorString();
        co_return Result{false, job.errorString()};
    }
    co_return Result{true, {}};
}

} // namespace vl::host
