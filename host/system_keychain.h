#pragma once

#include "keychain.h"

namespace vl::host {

// The OS keychain through QtKeychain: Secret Service on Linux, Credential Manager on Windows.
// Every secret is stored under the application identifier as its service name.
class SystemKeychain final : public core::Keychain
{
public:
    explicit SystemKeychain(QString service);
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<Result> write(QString key, QString secret) override;
    QCoro::Task<Result> remove(QString key) override;

private:
    QString m_service;
};

} // namespace vl::host
