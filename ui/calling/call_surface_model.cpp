/*
 * Keeps a cached view of the call screens, built from the softphone provider. recompute reads both
 * lines once, picks the shown line and builds the incoming view, in-call view, other-line bar,
 * tooltip, audio notice and quality text. It stores them and emits changed only when something
 * differs, and emits actionsChanged only when the action lists differ. Provider signals and a
 * one-shot one-second clock timer drive recompute. The slots forward user actions to the provider,
 * guarded by the cached m_shown, m_incoming and m_bar, so they act on what the screens last
 * showed. The keypad and audio panel state is local and closes when the call it was opened on goes
 * away.
 */
#include "call_surface_model.h"

#include "softphone_provider.h"

namespace vl::calling {

namespace {

// Each action is wrapped as a QVariant so QML can read the list; reserving first avoids regrowth
// while appending.
QVariantList toList(const QList<CallAction> &actions)
{
    QVariantList out;
    out.reserve(actions.size());
    for (const CallAction &a : actions)
        out.append(QVariant::fromValue(a));
    return out;
}

// Any mode other than "away" or "dnd", including an empty one, reads as "Available".
QString presenceLabel(const QString &mode)
{
    if (mode == QLatin1String("away"))
        return QStringLiteral("Away");
    if (mode == QLatin1String("dnd"))
        return QStringLiteral("Do not disturb");
    return QStringLiteral("Available");
}

// With two lines, anything that is not Primary maps to Primary.
LineId otherLine(LineId line)
{
    return line == LineId::Primary ? LineId::Secondary : LineId::Primary;
}

} // namespace

// The provider is held in a QPointer, so every slot and recompute check for a destroyed provider
// before using it.
CallSurfaceModel::CallSurfaceModel(SoftphoneProvider &provider, base::Clock &clock, QObject *parent)
    : QObject(parent)
    , m_provider(&provider)
    , m_clock(clock)
{
    connect(&provider, &SoftphoneProvider::callStateChanged, this, &CallSurfaceModel::recompute);
    connect(&provider, &SoftphoneProvider::statusChanged, this, &CallSurfaceModel::recompute);
    connect(&provider, &SoftphoneProvider::mediaHealthChanged, this, &CallSurfaceModel::recompute);
    // Quality changes feed qualityText, so they recompute as well.
    connect(&provider.calls().mediaHealth(), &CallMediaHealth::qualityChanged, this, &CallSurfaceModel::recompute);
    // The tooltip names the presence.
    connect(&provider.prefs(), &SoftphonePrefsStore::changed, this, &CallSurfaceModel::recompute);
    // outputs() reads the devices fresh on every call and nothing about them is cached, so device
    // changes only emit outputsChanged and skip recompute.
    connect(&provider.devices(), &AudioDeviceChoice::devicesChanged, this, &CallSurfaceModel::outputsChanged);
    connect(&provider.devices(), &AudioDeviceChoice::selectionChanged, this, &CallSurfaceModel::outputsChanged);
    // Computed once here so the properties are valid before the provider's first signal.
    recompute();
}

CallSurfaceModel::~CallSurfaceModel()
{
    // m_tick is zero whenever no timer is armed, so only a pending one is cancelled.
    if (m_tick)
        m_clock.cancel(m_tick);
}

QString CallSurfaceModel::name() const
{
    // While the line rings, the incoming view's name wins; otherwise the in-call customer's name
    // is used.
    return m_incoming ? m_ring.name : m_customer.name;
}

QString CallSurfaceModel::detail() const
{
    return m_incoming ? m_ring.detail : m_customer.detail;
}

QVariantList CallSurfaceModel::primaryActions() const
{
    return toList(m_view.primary);
}

QVariantList CallSurfaceModel::secondaryActions() const
{
    return toList(m_view.secondary);
}

int CallSurfaceModel::secondaryColumns() const
{
    // Examples: 4 or 8 actions give 4 columns, 2 give 2, 0 give 1, and 5, 6 or 7 give 3.
    const int n = int(m_view.secondary.size());
    if (n > 0 && n % 4 == 0)
        return 4;
    return n < 3 ? std::max(n, 1) : 3;
}

QString CallSurfaceModel::endCaption() const
{
    const CallAction &end = m_view.end;
    // Only the exact default pair (id "end", label "End call") has no caption; a relabelled end
    // action still gets one.
    if (end.id == QLatin1String("end") && end.label == QLatin1String("End call"))
        return {};
    if (end.hint.isEmpty())
        return end.label;
    return end.label + QStringLiteral(" · ") + end.hint;
}

QString CallSurfaceModel::computeTooltip(const LineState &primary, const LineState &secondary,
                                         const CallSnapshot &primaryCall, const CallSnapshot &secondaryCall) const
{
    TooltipInput in;
    in.now = m_clock.now();
    in.primary = primary;
    in.secondary = secondary;
    // The caller name comes from the primary call unless the primary line is idle, in which case
    // it comes from the secondary call.
    in.remoteCallerName = (primary.isIdle() ? secondaryCall : primaryCall).remoteCallerName;
    in.status = m_provider->status();
    in.presenceLabel = presenceLabel(m_provider->prefs().prefs().presenceMode);
    in.deskPhone = m_provider->deviceMode() == DeviceMode::DeskPhone;
    in.extensionNumber = m_provider->extension().extensionNumber;
    return trayTooltipText(in);
}

void CallSurfaceModel::recompute()
{
    // The provider may already be gone; the cached state then stays as it was.
    if (!m_provider)
        return;
    // Each line's state and call, read once: this runs on every notice of the calls and every
    // second of a call.
    const LineState primary = m_provider->primaryLine();
    const LineState secondary = m_provider->secondaryLine();
    const CallSnapshot primaryCall = m_provider->primaryCall();
    const CallSnapshot secondaryCall = m_provider->secondaryCall();
    const qint64 now = m_clock.now();
    const LineId shown = shownLine(primary, secondary, m_provider->activeLine());
    const LineState &line = shown == LineId::Primary ? primary : secondary;
    const CallSnapshot &call = shown == LineId::Primary ? primaryCall : secondaryCall;

    // The screens show something only when the chosen line is not idle.
    const bool isShown = !line.isIdle();
    const bool isIncoming = line.kind == LineKind::RingingIn;
    // The incoming view is filled only while the shown line rings in; otherwise it is
    // default-constructed, so a ring never leaks into the in-call view.
    IncomingView ring = isIncoming ? incomingView(line, call, now) : IncomingView{};
    // The line's own peer is preferred, falling back to the call snapshot's peer when the line has
    // none.
    Customer customer = customerFor(line.peer.isEmpty() ? call.peer : line.peer, call.remoteCallerName);
    const bool recording = call.ringContext && call.ringContext->recording;

    InCallInput in;
    in.now = now;
    in.kind = line.kind;
    in.startedAt = line.startedAt;
    in.customer = customer;
    in.muted = m_provider->muted();
    in.ring = call.ringContext;
    // The in-call view is filled only for a shown line that is not ringing.
    InCallView view = isShown && !isIncoming ? inCallView(in) : InCallView{};

    const LineId other = otherLine(shown);
    const LineState &otherState = other == LineId::Primary ? primary : secondary;
    const CallSnapshot &otherCall = other == LineId::Primary ? primaryCall : secondaryCall;
    // The other line's bar is built only while something is shown; its customer uses the same peer
    // fallback as the shown line.
    OtherLineBar bar = isShown ? otherLineBar(other, otherState,
                                              customerFor(otherState.peer.isEmpty() ? otherCall.peer : otherState.peer,
                                                          otherCall.remoteCallerName),
                                              now)
                               : OtherLineBar{};

    // The panels belong to the call they were opened on.
    bool panelClosed = false;
    // The panel closes when nothing is shown, when the line rings, or when the shown call's id
    // differs from the one recorded at opening. panelClosed forces the emit below even if every
    // other value is unchanged.
    if (!m_panel.isEmpty() && (!isShown || isIncoming || call.id != m_panelCallId)) {
        m_panel.clear();
        m_panelKeys.clear();
        panelClosed = true;
    }

    // A second's tick while something with a duration shows.
    const bool ticking = !primary.isIdle() || !secondary.isIdle();
    // The timer is one-shot. tick clears m_tick and calls recompute, which re-arms it while either
    // line (not just the shown one) is not idle, and cancels it once both are idle.
    if (ticking && !m_tick)
        m_tick = m_clock.after(1000, this, [this] { tick(); });
    else if (!ticking && m_tick) {
        m_clock.cancel(m_tick);
        m_tick = 0;
    }

    QString tooltip = computeTooltip(primary, secondary, primaryCall, secondaryCall);

    // The health is looked up by the shown line's name in the provider's map; a ringing or empty
    // surface always counts as Ok.
    const MediaHealth health = isShown && !isIncoming
                                 ? mediaHealthFromName(m_provider->mediaHealth().value(lineName(shown)).toString())
                                 : MediaHealth::Ok;
    const QString peer = line.peer.isEmpty() ? call.peer : line.peer;
    AudioHealthNotice notice = audioHealthNotice(health, peer, m_provider->deviceMode() == DeviceMode::DeskPhone);
    const bool poor = health == MediaHealth::Poor;
    QString qualityText;
    if (isShown && !isIncoming) {
        // Example: a mos of 4.27 is formatted with one decimal as "Call quality 4.3 · " followed
        // by qualityLabel(4.27); the text stays empty while no score exists.
        if (const auto q = m_provider->calls().mediaHealth().qualityOf(shown))
            qualityText = QStringLiteral("Call quality %1 · %2").arg(q->mos, 0, 'f', 1).arg(qualityLabel(q->mos));
    }

    // Nothing the screens show changed: no signal, so no binding is evaluated again.
    const bool actionsChanged = view.primary != m_view.primary || view.secondary != m_view.secondary;
    const bool same = !panelClosed && isShown == m_shown && isIncoming == m_incoming && shown == m_line
                   && ring == m_ring && customer == m_customer && view == m_view && bar == m_bar
                   && recording == m_recording && tooltip == m_tooltip && poor == m_poor && notice == m_notice
                   && peer == m_peer && qualityText == m_qualityText;
    // Nothing is stored or emitted, so a tick that changes no text causes no QML work.
    if (same)
        return;
    m_shown = isShown;
    m_incoming = isIncoming;
    m_line = shown;
    m_ring = std::move(ring);
    m_customer = std::move(customer);
    m_view = std::move(view);
    m_bar = std::move(bar);
    m_recording = recording;
    m_tooltip = std::move(tooltip);
    m_poor = poor;
    m_notice = std::move(notice);
    m_peer = peer;
    m_qualityText = std::move(qualityText);
    // changed goes first, then actionsChanged, so action delegates rebuild only when the lists
    // really differ.
    Q_EMIT changed();
    if (actionsChanged)
        Q_EMIT this->actionsChanged();
}

void CallSurfaceModel::tick()
{
    // The one-shot timer has already fired; clearing its id lets recompute arm the next one.
    m_tick = 0;
    recompute();
}

bool CallSurfaceModel::usable(const QString &actionId) const
{
    // The primary list is searched first, then the secondary list, then the end action. The first
    // action with a matching id decides, and an unknown id is never usable.
    for (const QList<CallAction> *list : {&m_view.primary, &m_view.secondary}) {
        for (const CallAction &a : *list) {
            if (a.id == actionId)
                return !a.disabled;
        }
    }
    return m_view.end.id == actionId && !m_view.end.disabled;
}

void CallSurfaceModel::answer()
{
    // The cached m_incoming is checked, so answer does nothing unless the ringing screen is what
    // was last shown.
    if (m_provider && m_incoming)
        m_provider->answer();
}

void CallSurfaceModel::decline()
{
    // Rejects the shown ringing line by name.
    if (m_provider && m_incoming)
        m_provider->rejectCall(lineName(m_line), 486);
}

void CallSurfaceModel::sendToVoicemail()
{
    // The service sends a declined caller to voicemail when the ring context offers it.
    if (m_ring.voicemail)
        decline();
}

void CallSurfaceModel::trigger(const QString &actionId)
{
    // An id that no shown action carries, or whose action is disabled, is ignored here, so
    // shortcuts and buttons share one gate.
    if (!m_provider || !m_shown || m_incoming || !usable(actionId))
        return;
    if (actionId == QLatin1String("mute")) {
        m_provider->toggleMute();
    } else if (actionId == QLatin1String("end")) {
        m_provider->hangup(lineName(m_line));
    } else if (actionId == QLatin1String("keypad") || actionId == QLatin1String("audio")) {
        // Pressing the open panel's id closes it, and another id switches panels. Example: with
        // "keypad" open, triggering "audio" opens "audio" and clears the typed keys.
        const bool open = m_panel != actionId;
        m_panel = open ? actionId : QString();
        m_panelKeys.clear();
        // Records the shown call's id, read fresh from the provider, so recompute can close the
        // panel once that call is gone.
        m_panelCallId =
            open ? (m_line == LineId::Primary ? m_provider->primaryCall() : m_provider->secondaryCall()).id : QString();
        // Panel state is not part of recompute's comparison, so it is signalled here directly.
        Q_EMIT changed();
    }
}

QVariantList CallSurfaceModel::outputs() const
{
    QVariantList rows;
    if (!m_provider)
        return rows;
    const QString selected = m_provider->devices().selectedOutputId();
    // The selected flag compares each device id with the selected output id; this is rebuilt on
    // every read.
    for (const AudioDeviceChoice::Device &d : m_provider->devices().outputsForCall())
        rows.append(QVariantMap{{QStringLiteral("name"), d.label},
                                {QStringLiteral("id"), d.id},
                                {QStringLiteral("selected"), d.id == selected}});
    return rows;
}

void CallSurfaceModel::chooseOutput(const QString &id)
{
    if (m_provider)
        m_provider->devices().setSelectedOutputId(id);
}

void CallSurfaceModel::pressKey(const QString &key)
{
    // Only single-character keys are accepted; anything longer or empty is dropped before reaching
    // the call.
    if (!m_provider || key.size() != 1)
        return;
    m_provider->pressDigit(key);
    if (m_panel == QLatin1String("keypad")) {
        // The digit is sent whether or not the panel is open, but it is echoed only in the keypad
        // panel. Only the last kPanelKeys keys are kept, so the 25th key drops the first.
        m_panelKeys = QString(m_panelKeys + key).right(kPanelKeys);
        Q_EMIT changed();
    }
}

void CallSurfaceModel::switchLine()
{
    // Needs the bar to be visible and to allow switching; the call itself is left to the provider.
    if (m_provider && m_bar.visible && m_bar.canSwitch)
        m_provider->setActiveLine(lineName(m_bar.line));
}

void CallSurfaceModel::answerOtherLine()
{
    if (!m_provider || !m_bar.visible || !m_bar.canAnswer)
        return;
    // The active line is set first because answer() takes no line.
    m_provider->setActiveLine(lineName(m_bar.line));
    m_provider->answer();
}

void CallSurfaceModel::endOtherLine()
{
    // A visible bar is the only requirement, so the other line can be ended whatever its state.
    if (m_provider && m_bar.visible)
        m_provider->hangup(lineName(m_bar.line));
}

void CallSurfaceModel::runAudioNoticeAction()
{
    // Acts only on the "lost" notice while the in-call screen shows.
    if (!m_provider || !m_shown || m_incoming || m_notice.kind != QLatin1String("lost"))
        return;
    if (!m_notice.callBack) {
        // Going through trigger applies the same shown and disabled checks as the end button.
        trigger(m_view.end.id);
        return;
    }
    // The peer is copied before hangup because provider signals reach recompute, which can replace
    // m_peer.
    const QString number = m_peer;
    m_provider->hangup(lineName(m_line));
    Q_EMIT callBackRequested(number);
}

bool CallSurfaceModel::handleShortcut(int key, int modifiers, bool inTextField, bool phoneHasFocus)
{
    if (!m_shown || m_incoming)
        return false;
    // The cached view is passed so the shortcut maps only onto actions currently on screen.
    const QString id = shortcutAction(key, Qt::KeyboardModifiers(modifiers), inTextField, phoneHasFocus, m_view);
    if (id.isEmpty())
        return false;
    trigger(id);
    // True once a shortcut id is found, even if trigger then ignores it because its action is
    // disabled.
    return true;
}

} // namespace vl::calling
