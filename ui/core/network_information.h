#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

namespace vl::core {

// What the computer tells us about its network, reduced to the reasons the engine acts on:
// "online" after a spell offline, "type:<old>-><new>" when the connection type changes.
class NetworkInformation : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool isOnline() const = 0;

Q_SIGNALS:
    void networkChanged(const QString &reason);
    void onlineChanged(bool online);
};

// Fed by QNetworkInformation where the platform has a backend; reports nothing otherwise.
class SystemNetworkInformation final : public NetworkInformation
{
    Q_OBJECT
public:
    explicit SystemNetworkInformation(QObject *parent = nullptr);
    bool isOnline() const override { return m_online; }

    // Reasons from raw observations; public so that the rules can be checked without a backend.
    void observeReachability(bool online);
    void observeTransport(const QString &type);

private:
    bool m_online = true;
    bool m_sawOffline = false;
    QString m_lastType;
};

} // namespace vl::core
