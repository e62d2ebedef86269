/*
 * Adapts QNetworkInformation to the engine's reasons: the constructor loads a backend and forwards
 * reachability and medium changes to observeReachability and observeTransport, which compare
 * against the remembered state and emit only on real changes. Without a backend the object stays
 * online with no known type and never signals.
 */
#include "network_information.h"

#include "logging.h"

#include <QtCore/QMetaEnum>
#include <QtNetwork/QNetworkInformation>

namespace vl::core {

namespace {

QString transportName(QNetworkInformation::TransportMedium medium)
{
    switch (medium) {
    case QNetworkInformation::TransportMedium::Ethernet: return QStringLiteral("ethernet");
    case QNetworkInformation::TransportMedium::Cellular: return QStringLiteral("cellular");
    case QNetworkInformation::TransportMedium::WiFi: return QStringLiteral("wifi");
    case QNetworkInformation::TransportMedium::Bluetooth: return QStringLiteral("bluetooth");
    // Unknown maps to an empty name, which observeTransport ignores.
    case QNetworkInformation::TransportMedium::Unknown: break;
    }
    return {};
}

} // namespace

SystemNetworkInformation::SystemNetworkInformation(QObject *parent)
    : NetworkInformation(parent)
{
    // Tries the platform default backend first, then any backend able to report reachability.
    if (!QNetworkInformation::loadDefaultBackend()
        && !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        qCInfo(lcCore) << "no network information backend; network changes are not reported";
        return;
    }
    auto *info = QNetworkInformation::instance();
    // Seeded from the backend so the first change compares against the real state; only
    // Disconnected counts as offline.
    m_online = info->reachability() != QNetworkInformation::Reachability::Disconnected;
    m_lastType = transportName(info->transportMedium());
    connect(info, &QNetworkInformation::reachabilityChanged, this, [this](QNetworkInformation::Reachability r) {
        observeReachability(r != QNetworkInformation::Reachability::Disconnected);
    });
    connect(info, &QNetworkInformation::transportMediumChanged, this,
            [this](QNetworkInformation::TransportMedium m) { observeTransport(transportName(m)); });
}

void SystemNetworkInformation::observeReachability(bool online)
{
    if (online == m_online)
        return;
    m_online = online;
    Q_EMIT onlineChanged(online);
    // Example: online, offline, online emits onlineChanged(false), then onlineChanged(true)
    // together with networkChanged("online").
    if (!online) {
        m_sawOffline = true;
    } else if (m_sawOffline) {
        // Only an "online" that follows an "offline" is a change worth acting on.
        m_sawOffline = false;
        Q_EMIT networkChanged(QStringLiteral("online"));
    }
}

void SystemNetworkInformation::observeTransport(const QString &type)
{
    if (type.isEmpty() || type == QLatin1String("none") || type == m_lastType)
        return;
    // The first change after no known type reads "type:?->wifi".
    const QString old = m_lastType.isEmpty() ? QStringLiteral("?") : m_lastType;
    m_lastType = type;
    Q_EMIT networkChanged(QStringLiteral("type:%1->%2").arg(old, type));
}

} // namespace vl::core
