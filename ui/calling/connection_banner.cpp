/*
 * Computes the connection banner and the status sheet's online button from the engine status.
 * ConnectionBanner::of checks desk phone or a live call first, then the network, then the status,
 * so a computer without a network shows "You're offline" whatever the engine reports.
 * OnlineButton::of disables the button only while connecting.
 */
#include "connection_banner.h"

namespace vl::calling {

namespace {
const QString kWarning = QStringLiteral("warning");
const QString kInfo = QStringLiteral("info");
} // namespace

ConnectionBanner ConnectionBanner::of(EngineStatus status, bool deskPhone, bool callUp, bool networkOnline)
{
    if (deskPhone || callUp)
        return {};
    if (!networkOnline)
        return {true, kOfflineTitle, kOfflineDetail, {}, kWarning, {}};
    switch (status) {
    case EngineStatus::Connecting: return {true, kConnectingTitle, kConnectingDetail, {}, kInfo, {}};
    case EngineStatus::Offline:
    case EngineStatus::Error:
        return {true, kNotConnectedTitle, kNotConnectedDetail, kGoOnline, kWarning, kGoOnlineAction};
    case EngineStatus::Online: break;
    }
    // Online gives the default banner, hidden with empty texts.
    return {};
}

OnlineButton OnlineButton::of(EngineStatus status)
{
    switch (status) {
    case EngineStatus::Connecting: return {ConnectionBanner::kConnectingTitle, false};
    case EngineStatus::Online: return {ConnectionBanner::kGoOffline, true};
    case EngineStatus::Offline:
    case EngineStatus::Error: break;
    }
    return {ConnectionBanner::kGoOnline, true};
}

} // namespace vl::calling
