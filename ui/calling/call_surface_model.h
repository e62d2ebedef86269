#pragma once

#include "call_surface.h"

#include "clock.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

namespace vl::calling {

class SoftphoneProvider;

// The call surface as the screens see it: the incoming-call screen while the shown line rings,
// the in-call screen while a call is up, the bar for the other line, the in-call keypad and the
// texts the window title and the tray tooltip follow. Recomputed on every change of the calls
// and every second while a call shows; one change signal for all of it.
class CallSurfaceModel final : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the calling feature")
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(bool incoming READ incoming NOTIFY changed)
    // The incoming-call screen.
    Q_PROPERTY(QString incomingHeading READ incomingHeading NOTIFY changed)
    Q_PROPERTY(QString initials READ initials NOTIFY changed)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
    Q_PROPERTY(QString company READ company NOTIFY changed)
    Q_PROPERTY(QStringList chips READ chips NOTIFY changed)
    Q_PROPERTY(QString ringMetaLine READ ringMetaLine NOTIFY changed)
    Q_PROPERTY(bool canSendToVoicemail READ canSendToVoicemail NOTIFY changed)
    // The in-call screen.
    Q_PROPERTY(QString phase READ phase NOTIFY changed)
    Q_PROPERTY(QString statusLabel READ statusLabel NOTIFY changed)
    Q_PROPERTY(QString statusTone READ statusTone NOTIFY changed)
    Q_PROPERTY(bool recording READ recording NOTIFY changed)
    Q_PROPERTY(QString metaText READ metaText NOTIFY changed)
    Q_PROPERTY(QString transferredFrom READ transferredFrom NOTIFY changed)
    Q_PROPERTY(QString partyState READ partyState NOTIFY changed)
    Q_PROPERTY(QString holdNote READ holdNote NOTIFY changed)
    Q_PROPERTY(QString bannerTone READ bannerTone NOTIFY changed)
    Q_PROPERTY(QString bannerText READ bannerText NOTIFY changed)
    // The shown call's audio: "Poor connection" in the status row, and the audio-health notice.
    Q_PROPERTY(bool poorConnection READ poorConnection NOTIFY changed)
    Q_PROPERTY(QString audioNotice READ audioNotice NOTIFY changed)
    Q_PROPERTY(QString audioNoticeTitle READ audioNoticeTitle NOTIFY changed)
    Q_PROPERTY(QString audioNoticeDetail READ audioNoticeDetail NOTIFY changed)
    Q_PROPERTY(QString audioNoticeAction READ audioNoticeAction NOTIFY changed)
    // "Call quality 4.3 · Excellent": the score of the last second, empty until there is one.
    Q_PROPERTY(QString qualityText READ qualityText NOTIFY changed)
    Q_PROPERTY(QVariantList primaryActions READ primaryActions NOTIFY actionsChanged)
    Q_PROPERTY(QVariantList secondaryActions READ secondaryActions NOTIFY actionsChanged)
    Q_PROPERTY(int secondaryColumns READ secondaryColumns NOTIFY actionsChanged)
    Q_PROPERTY(vl::calling::CallAction endAction READ endAction NOTIFY changed)
    Q_PROPERTY(QString endCaption READ endCaption NOTIFY changed)
    Q_PROPERTY(QString panel READ panel NOTIFY changed)
    Q_PROPERTY(QString panelKeys READ panelKeys NOTIFY changed)
    // The "audio" panel's rows, one per output device: name, id and whether the calls play on it.
    Q_PROPERTY(QVariantList outputs READ outputs NOTIFY outputsChanged)
    Q_PROPERTY(QString outputsTitle READ outputsTitle CONSTANT)
    Q_PROPERTY(QString outputsEmptyText READ outputsEmptyText CONSTANT)
    // The other line's bar.
    Q_PROPERTY(bool otherLineVisible READ otherLineVisible NOTIFY changed)
    Q_PROPERTY(QString otherLineTitle READ otherLineTitle NOTIFY changed)
    Q_PROPERTY(QString otherLineName READ otherLineName NOTIFY changed)
    Q_PROPERTY(QString otherLineState READ otherLineState NOTIFY changed)
    Q_PROPERTY(bool otherLineCanSwitch READ otherLineCanSwitch NOTIFY changed)
    Q_PROPERTY(bool otherLineCanAnswer READ otherLineCanAnswer NOTIFY changed)
    Q_PROPERTY(QString otherLineEndName READ otherLineEndName NOTIFY changed)

public:
    // The in-call keypad panel shows this many of the last keys pressed.
    static constexpr int kPanelKeys = 24;

    CallSurfaceModel(SoftphoneProvider &provider, base::Clock &clock, QObject *parent = nullptr);
    ~CallSurfaceModel() override;

    bool shown() const { return m_shown; }
    bool incoming() const { return m_incoming; }
    QString incomingHeading() const { return m_ring.heading; }
    QString initials() const { return m_incoming ? m_ring.initials : initialsOf(name()); }
    QString name() const;
    QString detail() const;
    QString company() const { return m_ring.company; }
    QStringList chips() const { return m_ring.chips; }
    QString ringMetaLine() const { return m_ring.metaLine; }
    bool canSendToVoicemail() const { return m_ring.voicemail; }

    QString phase() const { return m_view.phase; }
    QString statusLabel() const { return m_view.statusLabel; }
    QString statusTone() const { return m_view.statusTone; }
    bool recording() const { return m_recording; }
    QString metaText() const { return m_view.meta.join(QStringLiteral(" · ")); }
    QString transferredFrom() const { return m_view.transferredFrom; }
    QString partyState() const { return m_view.parties.isEmpty() ? QString() : m_view.parties.first().stateLabel; }
    QString holdNote() const { return m_view.holdNote; }
    QString bannerTone() const { return m_view.bannerTone; }
    QString bannerText() const { return m_view.bannerText; }
    bool poorConnection() const { return m_poor; }
    QString audioNotice() const { return m_notice.kind; }
    QString audioNoticeTitle() const { return m_notice.title; }
    QString audioNoticeDetail() const { return m_notice.detail; }
    QString audioNoticeAction() const { return m_notice.action; }
    QString qualityText() const { return m_qualityText; }
    QVariantList primaryActions() const;
    QVariantList secondaryActions() const;
    int secondaryColumns() const;
    CallAction endAction() const { return m_view.end; }
    // "{label} · {hint}" under the end button unless it is the plain "End call".
    QString endCaption() const;
    QString panel() const { return m_panel; }
    QString panelKeys() const { return m_panelKeys; }
    QVariantList outputs() const;
    static QString outputsTitle() { return QStringLiteral("Audio output"); }
    static QString outputsEmptyText() { return QStringLiteral("No output devices to choose from."); }

    bool otherLineVisible() const { return m_bar.visible; }
    QString otherLineTitle() const { return m_bar.title; }
    QString otherLineName() const { return m_bar.name; }
    QString otherLineState() const { return m_bar.stateText; }
    bool otherLineCanSwitch() const { return m_bar.canSwitch; }
    bool otherLineCanAnswer() const { return m_bar.canAnswer; }
    QString otherLineEndName() const { return m_bar.endAccessibleName; }

    const InCallView &view() const { return m_view; }
    // The name the window title shows while a call shows; empty without one.
    QString titleName() const { return m_shown ? name() : QString(); }
    // The tray tooltip's text for the calls and the connection as they are now.
    QString tooltipText() const { return m_tooltip; }

public Q_SLOTS:
    // The incoming-call screen's buttons.
    void answer();
    void decline();
    void sendToVoicemail();
    // An in-call action by id ("mute", "keypad", "end" …); ignored when not shown or disabled.
    void trigger(const QString &actionId);
    // A row of the "audio" panel: the calls play on that output from now on.
    void chooseOutput(const QString &id);
    // A key of the in-call keypad: its tone and DTMF to the call.
    void pressKey(const QString &key);
    // The other-line bar's buttons.
    void switchLine();
    // A call waiting on the other line: it becomes the shown line and is answered; the call
    // shown so far stays up (not held) on its line.
    void answerOtherLine();
    void endOtherLine();
    // The audio-lost notice's action: "Call back" hangs the line up and offers its number to the
    // keypad (callBackRequested); "Hang up" ends the call.
    void runAudioNoticeAction();
    // A key press on the call screen: runs its shortcut. True when it was one.
    bool handleShortcut(int key, int modifiers, bool inTextField, bool phoneHasFocus);

Q_SIGNALS:
    void changed();
    // The action buttons changed (not with every second's tick: their delegates are rebuilt).
    void actionsChanged();
    void outputsChanged();
    // "Call back": the number goes into the keypad.
    void callBackRequested(const QString &number);

private:
    void recompute();
    QString computeTooltip(const LineState &primary, const LineState &secondary, const CallSnapshot &primaryCall,
                           const CallSnapshot &secondaryCall) const;
    void tick();
    bool usable(const QString &actionId) const;

    QPointer<SoftphoneProvider> m_provider;
    base::Clock &m_clock;
    bool m_shown = false;
    bool m_incoming = false;
    LineId m_line = LineId::Primary;
    IncomingView m_ring;
    Customer m_customer;
    InCallView m_view;
    OtherLineBar m_bar;
    bool m_recording = false;
    bool m_poor = false;
    AudioHealthNotice m_notice;
    QString m_qualityText;
    QString m_peer; // the shown call's peer, for "Call back"
    QString m_tooltip;
    QString m_panel;
    QString m_panelKeys;
    QString m_panelCallId; // the panels close when the call they were opened on goes
    base::Clock::TimerId m_tick = 0;
};

} // namespace vl::calling
