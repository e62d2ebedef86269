/*
 * An in-memory Keychain: secrets sit in a hash, and while broken, reads report no secret and
 * writes and removes fail with "keychain unavailable".
 */
#include "keychain.h"

namespace vl::core {

QCoro::Task<std::optional<QString>> MemoryKeychain::read(QString key)
{
    if (m_broken || !m_secrets.contains(key))
        co_return std::nullopt;
    co_return m_secrets.value(key);
}

QCoro::Task<Keychain::Result> MemoryKeychain::write(QString key, QString secret)
{
    if (m_broken)
        co_return Result{false, QStringLiteral("keychain unavailable")};
    m_secrets.insert(key, secret);
    co_return Result{true, {}};
}

QCoro::Task<Keychain::Result> MemoryKeychain::remove(QString key)
{
    if (m_broken)
        co_return Result{false, QStringLiteral("keychain unavailable")};
    // Removing a key that is absent still reports success.
    m_secrets.remove(key);
    co_return Result{true, {}};
}

} // namespace vl::core
