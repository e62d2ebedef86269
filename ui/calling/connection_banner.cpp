#include "connection_banner.h"

namespace vl::calling {

ConnectionBanner ConnectionBanner::of(EngineStatus status, bool deskPhone, bool callUp, bool networkOnline)
{
    if (deskPhone || callUp)
        return {};
    if (!networkOnline)
        return {true, kOfflineTitle, kOfflineDetail, {}};
    switch (status) {
    case EngineStatus::Connecting:
        return {true, kConnectingTitle, kConnectingDetail, {}};
    case EngineStatus::Offline:
    case EngineStatus::Error:
        return {true, kNotConnectedTitle, kNotConnectedDetail, kGoOnline};
    case EngineStatus::Online:
        break;
    }
    return {};
}

OnlineButton OnlineButton::of(EngineStatus status)
{
    switch (status) {
    case EngineStatus::Connecting:
        return {ConnectionBanner::kConnectingTitle, false};
    case EngineStatus::Online:
        return {ConnectionBanner::kGoOffline, true};
    case EngineStatus::Offline:
    case EngineStatus::Error:
        break;
    }
    return {ConnectionBanner::kGoOnline, true};
}

} // namespace vl::calling
