#pragma once

#include <QtCore/QSize>

// The application's compiled-in identity and window configuration.
namespace vl::host::config {

inline constexpr auto kIdentifier = "app.velmora.desktop";
inline constexpr auto kProductName = "Velmora";
inline constexpr auto kVersion = "1.1.5";

struct WindowConfig
{
    const char *label;
    const char *title;
    QSize innerSize;
    QSize minimumInnerSize;
};

inline constexpr WindowConfig kMainWindow{"main", "Velmora", QSize(420, 720), QSize(360, 560)};

// Store files in the per-user data folder.
inline constexpr auto kSessionStoreFile = "vl_softphone_session.json";
inline constexpr auto kTrustStoreFile = "vl_mfa_trust.json";

} // namespace vl::host::config
