/*
 * Registers calling's overlays, keypad tabs, settings sections, screens and per-organisation
 * service with the shell registry, and implements CallingFeature, which owns one organisation's
 * softphone provider, call surface, keypad and emergency sheet. The constructor wires shell
 * signals, starts the provider when the organisation has an extension, then builds the keypad and
 * shows the first banners. startService subscribes to the realtime channel and the exit gate and
 * routes provider signals to refreshBanner, followCallSurface and showRingOutcome. Most handlers
 * check live(), meaning a provider exists and stop has not begun, before they touch the provider.
 * stop() marks stopping, restores the title and tooltip and awaits the provider's teardown; the
 * destructor then drops the subscriptions and the provider.
 */
#include "calling_feature.h"

#include "audio_devices_section_model.h"
#include "call_surface_model.h"
#include "calling_log.h"
#include "emergency_dial_sheet_model.h"
#include "keypad_model.h"
#include "notifications_screen_model.h"
#include "ready_check_model.h"
#include "softphone_provider.h"
#include "sound_settings_model.h"

#include "bootstrap.h"
#include "detach.h"
#include "event_catalogue.h"
#include "exit_gate.h"
#include "host_bridge.h"
#include "navigation.h"
#include "network_information.h"
#include "organisation_scope.h"
#include "shell_context.h"
#include "update_required_screen_model.h"

namespace vl::calling {

namespace {

// Views, not strings: the host registers features before this file's own statics may be set up.
constexpr QStringView kConnectionBanner = u"offline";
// The action id that connectionBanner puts on the banner and that bannerAction compares against;
// the two must stay the same text or "Go online" does nothing.
constexpr QStringView kGoOnline = u"go-online";
// Compared with RingOutcome::kind in showRingOutcome, and also used as the banner id, so a second
// missed call replaces the first missed-call banner instead of stacking.
constexpr QStringView kMissed = u"missed";
constexpr QStringView kAnsweredElsewhere = u"answered-elsewhere";
// Id of the closable red banner for the service's error; bannerClosed matches on it to remember
// the dismissed text.
constexpr QStringView kServiceError = u"error";
// The plain window title; followCallSurface builds the in-call title from it and stop restores it.
constexpr QStringView kWindowTitle = u"Velmora";

// The realtime events whose live state calling applies itself; none of them touches the cache.
// Their fields are what the listeners read.
#define VL_TYPES(name, ...) constexpr const char *name[] = {__VA_ARGS__}
VL_TYPES(tPresence, "extension.presence");
VL_TYPES(tQueue, "queue.depth");
VL_TYPES(tAgentState, "agent.state");
VL_TYPES(tRinging, "call.ringing");
VL_TYPES(tOfferCancelled, "call.offer_cancelled");
VL_TYPES(tCallStatus, "call.status");
VL_TYPES(tConsult, "call.consult");
VL_TYPES(tAgentLost, "call.agent_lost");
VL_TYPES(tMoved, "call.moved");
VL_TYPES(tMove, "call.move");
VL_TYPES(tAttached, "softphone.call_attached");
// Three event types share this one row and its field list.
VL_TYPES(tPops, "screen.pop", "custom.pop", "agent.notify");
VL_TYPES(tAgentAnswered, "agent.answered");
#undef VL_TYPES

// Each row lists its types, an empty second member and the comma-separated fields the listeners
// read; the agent_lost row reads no fields.
const realtime::EventRow kCallingEvents[] = {
    {tPresence, {}, "extensionId, status"},
    {tQueue, {}, "queueId, waiting, longestWaitSecs"},
    {tAgentState, {}, "extensionId, state, wrapUntil"},
    {tRinging,
     {},
     "userId, from, callControlId, viaLabel, waitingSinceMs, callRef, transferredBy, voicemail, recording"},
    {tOfferCancelled, {}, "callSid, reason"},
    {tCallStatus, {}, "callSid, status"},
    {tConsult, {}, "callSid, state, reason, consultLegSid"},
    {tAgentLost, {}, ""},
    {tMoved, {}, "fromLeg, callSid"},
    {tMove, {}, "fromLeg, toLeg, state, deviceId, deviceLabel, message"},
    {tAttached, {}, "agentCallControlId, peerCallControlId, extensionId"},
    {tPops, {}, "callId, pop content"},
    {tAgentAnswered, {}, "callId"},
};

} // namespace

// Every model factory below looks up the organisation's CallingFeature and returns null when that
// service, or the provider it needs, is absent, so each screen or section must cope with having no
// model.
void registerCallingFeature(shell::ShellRegistry &registry)
{
    // The rows join the realtime catalogue once, at registration, not once per organisation.
    realtime::addCatalogueRows(kCallingEvents);
    // The emergency sheet model is built in every CallingFeature, even one without a provider, so
    // this is null only when the organisation has no calling service at all.
    registry.addOverlay({QUrl(QStringLiteral("qrc:/Velmora/Calling/qml/EmergencyDialOverlay.qml")),
                         [](shell::ShellContext &org) -> QObject * {
                             CallingFeature *calling = org.service<CallingFeature>();
                             return calling ? calling->emergencyDial() : nullptr;
                         }});
    // The call screen lies over the tabs while a call rings or is up.
    registry.addOverlay({QUrl(QStringLiteral("qrc:/Velmora/Calling/qml/CallSurface.qml")),
                         [](shell::ShellContext &org) -> QObject * {
                             CallingFeature *calling = org.service<CallingFeature>();
                             return calling ? calling->callSurface() : nullptr;
                         },
                         shell::OverlayEntry::Layer::Content});
    // The keypad: the phone shell's "keypad" tab and the records shell's "phone" tab.
    for (const QString &root : {QStringLiteral("keypad"), QStringLiteral("phone")}) {
        registry.addRoot({root, QUrl(QStringLiteral("qrc:/Velmora/Calling/qml/KeypadScreen.qml")),
                          [](const shell::ScreenRequest &request) -> QObject * {
                              CallingFeature *calling = request.org.service<CallingFeature>();
                              return calling ? calling->keypad() : nullptr;
                          }});
    }
    // Sound on the appearance, sound and audio screen.
    registry.addSection({QStringLiteral("appearance"),
                         QUrl(QStringLiteral("qrc:/Velmora/Calling/qml/SoundSection.qml")),
                         [](const shell::ScreenRequest &request) -> QObject * {
                             CallingFeature *calling = request.org.service<CallingFeature>();
                             SoftphoneProvider *provider = calling ? calling->provider() : nullptr;
                             // A fresh model over the provider's preferences each time the section
                             // is built; without a provider the section gets no model.
                             return provider ? new SoundSettingsModel(provider->prefs()) : nullptr;
                         }});
    // Audio & devices below it.
    registry.addSection({QStringLiteral("appearance"),
                         QUrl(QStringLiteral("qrc:/Velmora/Calling/qml/AudioDevicesSection.qml")),
                         [](const shell::ScreenRequest &request) -> QObject * {
                             CallingFeature *calling = request.org.service<CallingFeature>();
                             SoftphoneProvider *provider = calling ? calling->provider() : nullptr;
                             return provider ? new AudioDevicesSectionModel(provider->devices()) : nullptr;
                         }});
    registry.addScreen(
        {QStringLiteral("notifications"), QUrl(QStringLiteral("qrc:/Velmora/Calling/qml/NotificationsScreen.qml")),
         [](const shell::ScreenRequest &request) -> QObject * {
             CallingFeature *calling = request.org.service<CallingFeature>();
             SoftphoneProvider *provider = calling ? calling->provider() : nullptr;
             if (!provider)
                 return nullptr;
             // The request lives only for this call, while the link can be pressed later, so the
             // lambda keeps a pointer to the context itself.
             shell::ShellContext *org = &request.org;
             return new NotificationsScreenModel(provider->prefs(), org->crmShell(), [org] {
                 org->openConsole(QStringLiteral("account.notifications"), {{QStringLiteral("org"), org->orgSlug()}});
             });
         }});
    registry.addScreen({QStringLiteral("ready-check"),
                        QUrl(QStringLiteral("qrc:/Velmora/Calling/qml/ReadyCheckScreen.qml")),
                        [](const shell::ScreenRequest &request) -> QObject * {
                            // The ready check needs only the host and navigation, so unlike the
                            // other screens it is built even without a calling service.
                            return new ReadyCheckModel(request.org.host(), &request.org.navigation());
                        }});
    // Runs once per mounted organisation. The update-required model is passed only after bootstrap
    // has started; otherwise it stays null, which Options allows.
    registry.addService([](shell::ShellContext &org) {
        CallingFeature::Options options;
        core::Bootstrap *boot = core::Bootstrap::instance();
        options.updateRequired = boot->started() ? boot->updateRequired() : nullptr;
        return std::make_unique<CallingFeature>(org, options);
    });
}

// Turns the ConnectionBanner rule into a shell banner; note that ConnectionBanner::of takes
// companion and callUp before networkOnline. Example: Error, network up, no companion, no call
// gives "Not connected" with "Go online", action "go-online" and tone "warning".
std::optional<shell::Banner> connectionBanner(EngineStatus status, bool networkOnline, bool companion, bool callUp)
{
    const ConnectionBanner rule = ConnectionBanner::of(status, companion, callUp, networkOnline);
    if (!rule.visible)
        return std::nullopt;
    shell::Banner b;
    b.id = kConnectionBanner.toString();
    b.title = rule.title;
    b.message = rule.detail;
    // Only the offline and error states with a network carry an action, so only they get a button.
    if (!rule.action.isEmpty()) {
        b.actionText = rule.action;
        b.action = kGoOnline.toString();
    }
    // Only "Connecting…" is news; the others ask for something.
    b.tone = status == EngineStatus::Connecting && networkOnline ? QStringLiteral("info") : QStringLiteral("warning");
    return b;
}

// Companion mode wins over any status; Offline, Error and any status not listed all read
// "Offline".
QString presenceText(EngineStatus status, bool companion)
{
    if (companion)
        return QStringLiteral("Desk phone");
    switch (status) {
    case EngineStatus::Online: return QStringLiteral("Available");
    case EngineStatus::Connecting: return QStringLiteral("Connecting…");
    case EngineStatus::Offline:
    case EngineStatus::Error: break;
    }
    return QStringLiteral("Offline");
}

// Example: Online, companion, 3 queues gives "Desk phone · 3 queues"; Connecting with companion
// gives "Connecting…", because companion is ignored unless online. A count of 0 or less adds
// nothing, and moreRows always passes 0.
QString statusSubtitle(EngineStatus status, bool companion, int queueCount)
{
    // The presence label only while online; otherwise the engine's own state.
    QString text = status == EngineStatus::Online ? presenceText(status, companion) : presenceText(status, false);
    if (queueCount == 1)
        text += QStringLiteral(" · 1 queue");
    else if (queueCount > 1)
        text += QStringLiteral(" · %1 queues").arg(queueCount);
    return text;
}

CallingFeature::CallingFeature(shell::ShellContext &org, Options options, QObject *parent)
    : OrganisationService(parent)
    , m_org(org)
    , m_options(options)
    , m_emergency(new EmergencyDialSheetModel(this))
{
    // Registers this feature as a source of More rows and of the status chip; the context later
    // calls moreRows and statusChip.
    m_org.addMoreRowSource(*this);
    m_org.setStatusSource(*this);
    connect(&m_org, &shell::ShellContext::networkOnlineChanged, this, &CallingFeature::refreshBanner);
    connect(&m_org.navigation(), &shell::Navigation::callUpChanged, this, &CallingFeature::refreshBanner);
    // Phone links are followed only when a host bridge exists.
    if (core::HostBridge *host = m_org.host())
        connect(host, &core::HostBridge::telLinkClicked, this, &CallingFeature::telLinkClicked);
    // The current blocking state is read before startService so a newly built provider starts with
    // the restriction already applied.
    if (m_options.updateRequired) {
        core::UpdateRequiredScreenModel *update = m_options.updateRequired;
        connect(update, &core::UpdateRequiredScreenModel::changed, this,
                [this, update] { setUpdateRequired(update->blocking()); });
        m_updateRequired = update->blocking();
    }
    // The keypad is built after this call, so it receives the provider, or null when no service
    // started; that is also why m_keypad is still null inside startService.
    startService();
    m_keypad = new KeypadModel(m_provider.get(), m_org.clock(), &m_org.scope()->phone(), this);
    // Cleared in the destructor so navigation never calls back into a destroyed feature.
    m_org.navigation().setCallBackHandler([this](const QString &number, const QString &relatedCallSid) {
        callBack(number, relatedCallSid);
    });
    // Shows the first connection banner even when startService returned early with no provider.
    refreshBanner();
}

CallingFeature::~CallingFeature()
{
    m_org.navigation().setCallBackHandler({});
    // The exit gate and the realtime subscription both hold lambdas that use this, so they are
    // released before the provider and the members go.
    if (m_leaveExitGate)
        m_leaveExitGate();
    if (m_unsubscribe)
        m_unsubscribe();
    // The service goes first: its last callbacks may still reach this part. Its graceful stop is
    // the shell's to await; without it this is the abrupt one.
    m_provider.reset();
}

void CallingFeature::startService()
{
    const auto &ext = m_org.scope()->extension();
    // Without the service flag or an extension with an id, no provider, surface or subscriptions
    // exist; live() then stays false and every provider call below is skipped.
    if (!m_options.service || !ext || ext->id.isEmpty())
        return;
    // The softphone starts offline: it goes online when the user asks, and by itself only
    // through its own error retry and heal check once it has been online.
    SoftphoneProvider::Options options;
    options.clock = &m_org.clock();
    options.store = &m_org.localStore();
    options.api = &m_org.scope()->phone(); // the scope lives as long as the shell
    options.network = &m_org.network();
    options.extension = {ext->id, ext->extensionNumber, ext->displayName};
    options.deviceMode = DeviceMode::Softphone;
    options.host = m_org.host();
    options.userId = m_org.userId();
    m_provider = std::make_unique<SoftphoneProvider>(std::move(options));
    // Applies a restriction that the constructor already read from the update screen.
    if (m_updateRequired)
        m_provider->setCallingRestriction(SoftphoneProvider::kUpdateRequired);
    connect(m_provider.get(), &SoftphoneProvider::ringOutcome, this, &CallingFeature::showRingOutcome);
    // Quit and a termination signal end the calls with BYE and withdraw the registration first.
    m_leaveExitGate = core::ExitGate::instance().join({[this] { return live() && m_provider->engine().hasCallUp(); },
                                                       [this] { return stop(); }});
    // Rings, screen pops, leg ids and why an offer stopped come from the organisation's channel.
    m_unsubscribe = m_org.subscribe([this](const QJsonValue &envelope) {
        if (live())
            m_provider->handleRealtime(envelope);
    });
    // The signal below reports only changes, so the current visibility is pushed once here.
    m_provider->windowVisibilityChanged(m_org.windowVisible());
    connect(&m_org, &shell::ShellContext::windowVisibleChanged, this, [this](bool visible) {
        if (live())
            m_provider->windowVisibilityChanged(visible);
    });
    // The status feeds the banner, the status chip and the "Status & queues" row, so both the
    // banner and the shell's contributions are refreshed.
    connect(m_provider.get(), &SoftphoneProvider::statusChanged, this, [this] {
        refreshBanner();
        m_org.contributionsChanged();
    });
    // The banner hides while a call is up; the service tells when that changes.
    connect(m_provider.get(), &SoftphoneProvider::bannerChanged, this, &CallingFeature::refreshBanner);
    // The provider's question opens the sheet; the sheet's answer goes back to the provider only
    // while live, so an answer given after stop began is dropped.
    connect(m_provider.get(), &SoftphoneProvider::emergencyConfirmationRequested, m_emergency,
            &EmergencyDialSheetModel::request);
    connect(m_emergency, &EmergencyDialSheetModel::answered, this, [this](const QString &number, bool confirmed) {
        if (live())
            m_provider->confirmEmergencyDial(number, confirmed);
    });
    connect(m_provider.get(), &SoftphoneProvider::errorChanged, this, &CallingFeature::refreshBanner);
    // Built after the provider it reads; followCallSurface at the end syncs navigation, title and
    // tooltip with the surface's first state.
    m_surface = std::make_unique<CallSurfaceModel>(*m_provider, m_org.clock());
    connect(m_surface.get(), &CallSurfaceModel::changed, this, &CallingFeature::followCallSurface);
    connect(m_surface.get(), &CallSurfaceModel::callBackRequested, this, [this](const QString &number) {
        // m_keypad is still null while the constructor runs this method, so the guard matters.
        if (m_keypad)
            m_keypad->setText(number);
    });
    followCallSurface();
}

// Navigation's call-up flag and the update screen follow the surface on every change. The tooltip
// and title are cached and sent to the host only when they differ, so repeated change signals do
// not reach the host. With the surface shown the title comes from windowTitleFor with the caller's
// name; hidden, it is just "Velmora".
void CallingFeature::followCallSurface()
{
    if (!live())
        return;
    const bool callUp = m_surface->shown();
    m_org.navigation().setCallUp(callUp);
    // A required update waits until the call is over.
    if (m_options.updateRequired)
        m_options.updateRequired->setCallActive(callUp);
    core::HostBridge *host = m_org.host();
    if (!host)
        return;
    const QString tooltip = m_surface->tooltipText();
    if (tooltip != m_tooltip) {
        m_tooltip = tooltip;
        host->setTrayTooltip(tooltip);
    }
    const QString base = kWindowTitle.toString();
    const QString title = m_surface->shown() ? windowTitleFor(base, m_surface->titleName()) : base;
    if (title != m_windowTitle) {
        m_windowTitle = title;
        host->setWindowTitle(title);
    }
}

// Without a provider the feature reads as Offline, which gives the "Offline" presence and, with a
// network, the "Not connected" banner.
EngineStatus CallingFeature::status() const
{
    return m_provider ? m_provider->status() : EngineStatus::Offline;
}

QString CallingFeature::presenceText() const
{
    return calling::presenceText(status(), m_companion);
}

void CallingFeature::setCompanion(bool companion)
{
    // Same value: no banner refresh and no contribution update.
    if (companion == m_companion)
        return;
    m_companion = companion;
    refreshBanner();
    m_org.contributionsChanged();
}

// Sets or clears two banners. A call counts as up if navigation says so or the engine has one,
// since the two can disagree briefly. The red error banner is skipped when the connection banner
// explains the state or when the user already closed this exact error text.
void CallingFeature::refreshBanner()
{
    const bool callUp = m_org.navigation().callUp() || (m_provider && m_provider->engine().hasCallUp());
    if (const auto banner = connectionBanner(status(), m_org.networkOnline(), m_companion, callUp))
        m_org.setBanner(*this, *banner);
    else
        m_org.clearBanner(kConnectionBanner.toString());
    // The service's error in red, unless the connection banner already explains it.
    const QString error = m_provider ? m_provider->error() : QString();
    const bool explained = !callUp && (status() == EngineStatus::Offline || status() == EngineStatus::Error);
    // A dismissal is forgotten as soon as the error text changes. Example: the user closes "X", so
    // "X" stays hidden; the error becomes "Y" and is shown; if it returns to "X", that shows
    // again.
    if (error != m_dismissedError)
        m_dismissedError.clear();
    if (!error.isEmpty() && !explained && error != m_dismissedError) {
        shell::Banner b;
        b.id = kServiceError.toString();
        b.title = error;
        b.tone = QStringLiteral("danger");
        b.closable = true;
        m_org.setBanner(*this, b);
    } else {
        m_org.clearBanner(kServiceError.toString());
    }
}

void CallingFeature::bannerAction(const QString &, const QString &action)
{
    // Only the "go-online" action exists, and it acts only while live.
    if (action == kGoOnline && live())
        m_provider->requestGoOnline();
}

bool CallingFeature::bannerClosed(const QString &bannerId)
{
    // Always lets the shell close the banner; for the service error it also records the current
    // text so refreshBanner keeps it hidden.
    if (bannerId == kServiceError && m_provider)
        m_dismissedError = m_provider->error();
    return true;
}

// Only missed and answered-elsewhere outcomes make a banner. Each kind has its own serial, and the
// timer clears the banner only if no newer outcome of that kind came in. Example: a missed call at
// 0 ms with a 5000 ms lifetime gets serial 1; another at 3000 ms gets serial 2 and replaces the
// banner; at 5000 ms the first timer sees 2 and leaves it; at 8000 ms the second timer clears it.
void CallingFeature::showRingOutcome(const RingOutcome &outcome)
{
    const bool missed = outcome.kind == kMissed;
    if (!missed && outcome.kind != kAnsweredElsewhere)
        return;
    shell::Banner b;
    b.id = outcome.kind;
    if (missed) {
        b.title = QStringLiteral("Missed call from %1").arg(outcome.caller);
        b.message = outcome.detail;
    } else {
        b.title = QStringLiteral("Answered on another device");
    }
    b.closable = true;
    m_org.setBanner(*this, b);
    const quint64 serial = ++m_outcomeSerial[missed ? 0 : 1];
    m_org.clock().after(outcome.lifetimeMs, this, [this, id = b.id, missed, serial] {
        if (m_outcomeSerial[missed ? 0 : 1] == serial)
            m_org.clearBanner(id);
    });
}

// Four rows in the Phone and Device sections, ordered by their numbers; the lambdas capture the
// navigation pointer, not this. The Caller ID subtitle is the first caller id's number, or empty
// when there are none.
QList<shell::MoreRow> CallingFeature::moreRows() const
{
    using S = shell::MoreSection;
    shell::Navigation *nav = &m_org.navigation();
    const auto &callerIds = m_org.scope()->callerIds();
    return {
        shell::MoreRow::of(QStringLiteral("status"), S::Phone, 10, QStringLiteral("Status & queues"),
                           statusSubtitle(status(), m_companion, 0),
                           [nav] { nav->openSheet(QStringLiteral("status")); }),
        shell::MoreRow::of(QStringLiteral("caller-id"), S::Phone, 40, QStringLiteral("Caller ID"),
                           callerIds.isEmpty() ? QString() : callerIds.first().number,
                           [nav] { nav->openSheet(QStringLiteral("caller-id")); }),
        shell::MoreRow::of(QStringLiteral("ready-check"), S::Phone, 60, QStringLiteral("Ready for calls"),
                           QStringLiteral("Microphone, notifications, sound"),
                           [nav] { nav->push(shell::Route::of(QStringLiteral("ready-check"))); }),
        shell::MoreRow::of(QStringLiteral("take-calls-on"), S::Device, 30, QStringLiteral("Take calls on"),
                           m_companion ? QStringLiteral("My desk phone") : QStringLiteral("This computer"),
                           [nav] { nav->push(shell::Route::of(QStringLiteral("take-calls-on"))); }),
    };
}

shell::StatusChip CallingFeature::statusChip() const
{
    QString tone;
    // Offline and Error leave the tone empty.
    if (status() == EngineStatus::Online)
        tone = QStringLiteral("success");
    else if (status() == EngineStatus::Connecting)
        tone = QStringLiteral("warning");
    return {presenceText(), tone};
}

void CallingFeature::statusPressed()
{
    m_org.navigation().openSheet(QStringLiteral("status"));
}

void CallingFeature::telLinkClicked(const QString &payload)
{
    // Surrounding whitespace is dropped before the check, so a blank payload is ignored without
    // logging.
    const QString number = payload.trimmed();
    if (number.isEmpty())
        return;
    if (!live()) {
        qCInfo(lcCalling) << "phone link dropped: no calling service";
        return;
    }
    m_provider->dialTelLink(number);
}

void CallingFeature::callBack(const QString &number, const QString &relatedCallSid)
{
    // A direct call needs a live provider, both lines idle and the status Online. The placement
    // task is detached, so its result is not awaited here; in every other case the number goes to
    // the keypad for the user to dial.
    const bool idle = live() && m_provider->primaryLine().isIdle() && m_provider->secondaryLine().isIdle();
    if (idle && m_provider->status() == EngineStatus::Online) {
        base::detach(m_provider->placeCall(number, PlaceCallOptions{relatedCallSid}));
        return;
    }
    if (m_keypad)
        m_keypad->setText(number);
    m_org.navigation().goToKeypad(number);
}

void CallingFeature::setUpdateRequired(bool required)
{
    if (required == m_updateRequired)
        return;
    // Stored even without a provider; an empty restriction string lifts the restriction.
    m_updateRequired = required;
    if (live())
        m_provider->setCallingRestriction(required ? SoftphoneProvider::kUpdateRequired : QString());
}

QCoro::Task<> CallingFeature::stop()
{
    // A second call returns at once, even if the first is still awaiting teardown.
    if (m_stopping)
        co_return;
    // An open emergency question is answered "no" while the service can still hear it.
    m_emergency->answer(false);
    // Set after the emergency answer, because the sheet's answered handler checks live(), which
    // turns false once this is set.
    m_stopping = true;
    m_org.navigation().setCallUp(false);
    if (core::HostBridge *host = m_org.host(); host && !m_tooltip.isEmpty())
        host->setTrayTooltip(QString()); // "Velmora" once the organisation goes
    if (core::HostBridge *host = m_org.host(); host && m_windowTitle != kWindowTitle)
        host->setWindowTitle(kWindowTitle.toString());
    if (m_provider) {
        // The feature may be destroyed during the await; then the method returns and m_stopped is
        // never set.
        QPointer<CallingFeature> self(this);
        co_await m_provider->teardown();
        if (!self)
            co_return;
    }
    m_stopped = true;
}

} // namespace vl::calling
