#pragma once

#include <QCoro/QCoroTask>

#include <QtCore/QHash>
#include <QtCore/QString>

#include <optional>

namespace vl::core {

// Where secrets live (access token, device-trust token). Store files keep only the key under which
// a secret sits here. The system backend is the OS keychain; tests use MemoryKeychain.
class Keychain
{
public:
    struct Result
    {
        bool ok = false;
        QString error;
    };

    virtual ~Keychain() = default;
    // nullopt when there is no secret under key (or the keychain could not be read).
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<Result> write(QString key, QString secret) = 0;
    virtual QCoro::Task<Result> remove(QString key) = 0;
};

class MemoryKeychain final : public Keychain
{
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<Result> write(QString key, QString secret) override;
    QCoro::Task<Result> remove(QString key) override;

    int size() const { return static_cast<int>(m_secrets.size()); }
    // Makes every later call fail, to test what callers do when the keychain is unavailable.
    void setBroken(bool broken) { m_broken = broken; }

private:
    QHash<QString, QString> m_secrets;
    bool m_broken = false;
};

} // namespace vl::core
