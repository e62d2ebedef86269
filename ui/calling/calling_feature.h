#pragma once

#include "banner_stack.h"
#include "shell_contributions.h"
#include "softphone_engine.h"

#include "realtime_hub.h"

#include <QtCore/QPointer>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace vl::shell {
class ShellContext;
class ShellRegistry;
} // namespace vl::shell

namespace vl::core {
class UpdateRequiredScreenModel;
}

namespace vl::calling {

class CallSurfaceModel;
class EmergencyDialSheetModel;
class KeypadModel;
class SoftphoneProvider;
struct RingOutcome;

// The calling feature in the shell: its routes, its realtime events, its overlay and its part of
// every mounted organisation. The host calls this once at start-up.
void registerCallingFeature(shell::ShellRegistry &registry);

// The connection banner ("offline"): hidden in desk-phone companion mode and while a call is up;
// "You’re offline" without a network, else by the engine's status, with "Go online" when it is
// offline or in error.
std::optional<shell::Banner> connectionBanner(EngineStatus status, bool networkOnline, bool companion, bool callUp);
// The presence the app bar and the status row show: "Desk phone" in companion mode, else
// "Available", "Connecting…" or "Offline" by the engine's status.
QString presenceText(EngineStatus status, bool companion);
// The More menu's "Status & queues" subtitle: the presence, then " · 1 queue" or " · {n} queues".
QString statusSubtitle(EngineStatus status, bool companion, int queueCount);

// Calling's part of one mounted organisation. With an extension (and unless switched off) it runs
// the organisation's calling service, which starts offline and goes online when the user asks.
// It shows the connection banner and the missed and answered-elsewhere banners, the app bar's
// presence chip and its More rows, dials the host's "tel:" links (asking first for an emergency
// number), follows the realtime channel's rings and the update-required restriction. Its stop
// takes the service offline while the session can still report it.
class CallingFeature final : public shell::OrganisationService,
                             private shell::BannerSource,
                             private shell::MoreRowSource,
                             private shell::StatusSource
{
    Q_OBJECT

public:
    struct Options
    {
        // Run the calling service for the extension (tests of the shell's rules go without).
        bool service = true;
        // The app's update-required screen: calling is restricted while it blocks. May be null.
        core::UpdateRequiredScreenModel *updateRequired = nullptr;
    };

    CallingFeature(shell::ShellContext &org, Options options, QObject *parent = nullptr);
    ~CallingFeature() override;

    QCoro::Task<> stop() override;
    bool stopped() const { return m_stopped; }

    // The organisation's calling service; null without an extension or with the service off.
    SoftphoneProvider *provider() const { return m_provider.get(); }
    EmergencyDialSheetModel *emergencyDial() const { return m_emergency; }
    // The call screen's model; null without a calling service.
    CallSurfaceModel *callSurface() const { return m_surface.get(); }
    // The keypad's model, also without a service (it then says why nothing dials).
    KeypadModel *keypad() const { return m_keypad; }

    EngineStatus status() const;
    QString presenceText() const;
    // Desk-phone companion mode: the connection banner steps aside and the presence says so.
    bool companion() const { return m_companion; }
    void setCompanion(bool companion);

    // The host's "tel-link-clicked": the trimmed payload dials; an empty one, or one without a
    // service (or after the stop), is dropped.
    void telLinkClicked(const QString &payload);
    // "Call back" from the history: placed at once (linked to the call it answers) when the
    // softphone is online and no line is busy, else the keypad is filled and opened.
    void callBack(const QString &number, const QString &relatedCallSid);
    // While an update is required calling is restricted to emergency numbers.
    void setUpdateRequired(bool required);

private:
    void startService();
    void refreshBanner();
    void showRingOutcome(const RingOutcome &outcome);
    // Navigation, the window title and the tray tooltip follow the call screen.
    void followCallSurface();
    bool live() const { return m_provider && !m_stopping; }

    void bannerAction(const QString &bannerId, const QString &action) override;
    bool bannerClosed(const QString &bannerId) override;
    QList<shell::MoreRow> moreRows() const override;
    shell::StatusChip statusChip() const override;
    void statusPressed() override;

    shell::ShellContext &m_org;
    Options m_options;
    std::unique_ptr<SoftphoneProvider> m_provider;
    EmergencyDialSheetModel *m_emergency;
    KeypadModel *m_keypad = nullptr;
    std::unique_ptr<CallSurfaceModel> m_surface;
    QString m_dismissedError; // the service's error the user closed: not shown again until it changes
    QString m_tooltip;
    QString m_windowTitle;
    realtime::Unsubscribe m_unsubscribe;
    std::function<void()> m_leaveExitGate;
    bool m_companion = false;
    bool m_updateRequired = false;
    bool m_stopping = false;
    bool m_stopped = false;
    quint64 m_outcomeSerial[2] = {0, 0}; // "missed", "answered-elsewhere": a newer one outlives the old timer
};

} // namespace vl::calling
