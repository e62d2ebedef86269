#pragma once

#include "call_state.h"

#include <QtCore/QString>

namespace vl::calling {

// The connection banner every screen shows above its content, and the status sheet's online
// button: the one rule for both, from the engine's status, the device mode, whether a call is up
// and the computer's network. Texts are the system's own.
struct ConnectionBanner
{
    bool visible = false;
    QString title;
    QString detail;
    QString action;   // "Go online" or empty
    QString tone;     // "warning", "info"; empty when hidden
    QString actionId; // the action's machine name ("go-online"), empty without one

    // The banner's id among the shell's banners.
    static inline const QString kId = QStringLiteral("offline");
    static inline const QString kGoOnlineAction = QStringLiteral("go-online");
    static inline const QString kOfflineTitle = QStringLiteral("You’re offline");
    static inline const QString kOfflineDetail = QStringLiteral("Showing saved info");
    static inline const QString kConnectingTitle = QStringLiteral("Connecting…");
    static inline const QString kConnectingDetail = QStringLiteral("Calls ring here once you’re connected");
    static inline const QString kNotConnectedTitle = QStringLiteral("Not connected");
    static inline const QString kNotConnectedDetail = QStringLiteral("Calls won’t ring here");
    static inline const QString kGoOnline = QStringLiteral("Go online");
    static inline const QString kGoOffline = QStringLiteral("Go offline");

    // Hidden in desk-phone mode and while a call is up; "You’re offline" when the computer has no
    // network; else by status.
    static ConnectionBanner of(EngineStatus status, bool deskPhone, bool callUp, bool networkOnline);
    friend bool operator==(const ConnectionBanner &, const ConnectionBanner &) = default;
};

// The status sheet's button: "Go online" / "Go offline", or "Connecting…" (disabled).
struct OnlineButton
{
    QString text;
    bool enabled = true;
    static OnlineButton of(EngineStatus status);
    friend bool operator==(const OnlineButton &, const OnlineButton &) = default;
};

} // namespace vl::calling
