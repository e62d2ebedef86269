/*
 * Builds the calling service's parts in dependency order and wires them together: engine,
 * preferences store, connection, then call service, each later part holding references to earlier
 * ones. Signals of the connection and call service are re-emitted as the provider's own. The tone
 * and ringtone players also act on the call service's sound requests and follow preference
 * changes. Going offline and teardown end the calls before the connection closes the engine, and
 * the destructor takes the parts apart so none outlives what it refers to.
 */
#include "softphone_provider.h"

#include "detach.h"

#include <QtCore/QPointer>

namespace vl::calling {

SoftphoneProvider::SoftphoneProvider(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    // With no clock given, the system clock is used. The same clock drives the engine, connection,
    // call service and tone player timers.
    base::Clock &clock = m_options.clock ? *m_options.clock : base::Clock::system();
    m_engine = std::make_unique<SoftphoneEngine>(clock, m_options.store, m_options.network);
    m_prefs = std::make_unique<SoftphonePrefsStore>(m_options.store, m_options.extension.id);
    m_connection = std::make_unique<SoftphoneConnection>(*m_engine, *m_prefs,
                                                         SoftphoneConnection::Options{
                                                             &clock, m_options.store, m_options.api, m_options.network,
                                                             m_options.extension, m_options.deviceMode});
    m_calls = std::make_unique<CallService>(*m_engine, *m_connection,
                                            CallService::Options{&clock, m_options.api, m_options.extension,
                                                                 m_options.deviceMode, m_options.calls, m_options.host,
                                                                 m_options.userId});
    // These lambdas reach into m_calls. The destructor clears them before m_calls is reset, so the
    // connection never calls into a destroyed call service.
    m_connection->setCallWork({[this] { return m_calls->lineBusy(); }, [this] { return m_calls->dialInFlight(); }});

    // Signal-to-signal connections: each source signal is re-emitted unchanged by the provider.
    connect(m_connection.get(), &SoftphoneConnection::statusChanged, this, &SoftphoneProvider::statusChanged);
    connect(m_connection.get(), &SoftphoneConnection::errorChanged, this, &SoftphoneProvider::errorChanged);
    connect(m_connection.get(), &SoftphoneConnection::isLeaderChanged, this, &SoftphoneProvider::isLeaderChanged);
    connect(m_connection.get(), &SoftphoneConnection::bannerChanged, this, &SoftphoneProvider::bannerChanged);
    connect(m_connection.get(), &SoftphoneConnection::traced, this, &SoftphoneProvider::traced);
    connect(m_calls.get(), &CallService::callStateChanged, this, &SoftphoneProvider::callStateChanged);
    connect(&m_calls->mediaHealth(), &CallMediaHealth::changed, this, &SoftphoneProvider::mediaHealthChanged);
    connect(&m_calls->mediaHealth(), &CallMediaHealth::traced, this, &SoftphoneProvider::traced);
    connect(m_calls.get(), &CallService::cueRequested, this, &SoftphoneProvider::cueRequested);
    connect(m_calls.get(), &CallService::ringtoneRequested, this, &SoftphoneProvider::ringtoneRequested);
    connect(m_calls.get(), &CallService::ringbackRequested, this, &SoftphoneProvider::ringbackRequested);
    connect(m_calls.get(), &CallService::keyToneRequested, this, &SoftphoneProvider::keyToneRequested);
    connect(m_calls.get(), &CallService::ringEnded, this, &SoftphoneProvider::ringEnded);
    connect(m_calls.get(), &CallService::emergencyConfirmationRequested, this,
            &SoftphoneProvider::emergencyConfirmationRequested);
    connect(m_calls.get(), &CallService::ringOutcome, this, &SoftphoneProvider::ringOutcome);

    m_tones = std::make_unique<TonePlayer>(clock, m_options.sounds);
    m_ringtone = std::make_unique<RingtonePlayer>(m_options.sounds);
    // Applied once here for the stored values, then again on each preferences change.
    applySoundPrefs();
    connect(m_prefs.get(), &SoftphonePrefsStore::changed, this, &SoftphoneProvider::applySoundPrefs);
    // Qt runs slots in connection order, so the forwarded cueRequested above fires before the
    // player reacts. The busy cue has its own player method; any other cue name is played by name.
    connect(m_calls.get(), &CallService::cueRequested, this, [this](const QString &cue) {
        if (cue == TonePlayer::kBusyCue)
            m_tones->playBusy();
        else
            m_tones->play(cue);
    });
    connect(m_calls.get(), &CallService::ringtoneRequested, this, [this](bool on) {
        if (on)
            m_ringtone->start();
        else
            m_ringtone->stop();
    });
    connect(m_calls.get(), &CallService::ringbackRequested, this, [this](bool on) {
        if (on)
            m_tones->startRingback();
        // A refused call asks for the busy signal before ringback is withdrawn; the busy signal
        // already ended ringback and must not be cut by the withdrawal.
        else if (m_tones->ringbackPlaying())
            m_tones->stopRingback();
    });
    connect(m_calls.get(), &CallService::keyToneRequested, m_tones.get(), &TonePlayer::playDtmf);

    // Built over the lines that the call service owns, which is why the destructor resets it
    // before m_calls. It refreshes on every connection status change.
    m_devices = std::make_unique<AudioDeviceChoice>(m_calls->lines());
    connect(m_connection.get(), &SoftphoneConnection::statusChanged, m_devices.get(), &AudioDeviceChoice::refresh);
}

void SoftphoneProvider::applySoundPrefs()
{
    const SoftphonePrefs &p = m_prefs->prefs();
    m_tones->setEnabled(p.tonesEnabled);
    m_ringtone->setVolume(p.ringtoneVolume);
    m_ringtone->setUrl(ringtoneFor(p.ringtoneId).url);
}

SoftphoneProvider::~SoftphoneProvider()
{
    // Inert first, so nothing the calls do while they end reaches the connection's rules; the
    // lines end their sessions while the engine's user agent is still whole.
    m_connection->halt();
    m_connection->setCallWork({});
    // Devices go first because they hold the call service's lines; the players stop only after the
    // calls have ended.
    m_devices.reset();
    m_calls.reset();
    m_tones->stop();
    m_ringtone->stop();
    m_connection.reset();
    // The engine is destroyed last, after every part that referred to it; its object is freed when
    // the member is destroyed.
    m_engine->destroy();
}

void SoftphoneProvider::requestGoOnline()
{
    // Starts the coroutine without awaiting it; its result is discarded.
    base::detach(goOnline());
}

void SoftphoneProvider::requestGoOffline()
{
    base::detach(goOffline());
}

QCoro::Task<> SoftphoneProvider::goOffline()
{
    // Only the leader with a live connection ends calls. Each line that is not idle is hung up as
    // the user's own hang-up before the connection goes offline.
    if (m_connection->isLeader() && !m_connection->stopped()) {
        for (const LineId line : {LineId::Primary, LineId::Secondary}) {
            if (!lineState(line).isIdle())
                m_calls->hangup(line);
        }
    }
    return m_connection->goOffline();
}

QCoro::Task<> SoftphoneProvider::teardown()
{
    // A second teardown returns at once. Otherwise the order is: stop the connection, end all
    // calls, silence both players, then wait for the engine to close.
    if (m_connection->stopped())
        co_return;
    m_connection->stop();
    m_calls->endAll();
    m_tones->stop();
    m_ringtone->stop();
    co_await m_connection->closeEngine();
}

void SoftphoneProvider::callsChanged()
{
    // The engine hears first, so an engine waiting to disconnect once idle sees the change before
    // the connection does.
    m_engine->callsChanged();
    m_connection->callsChanged();
}

LineState SoftphoneProvider::callState() const
{
    return activeLine() ? lineState(*activeLine()) : LineState{};
}

CallSnapshot SoftphoneProvider::activeCall() const
{
    return activeLine() ? snapshot(*activeLine()).value_or(CallSnapshot{}) : CallSnapshot{};
}

void SoftphoneProvider::hangup(const QString &line, bool legsHungUp)
{
    // An empty name passes no line to the call service. A name lineFromName does not recognise
    // does nothing.
    if (line.isEmpty()) {
        m_calls->hangup(std::nullopt, legsHungUp);
        return;
    }
    if (const auto id = lineFromName(line))
        m_calls->hangup(*id, legsHungUp);
}

void SoftphoneProvider::rejectCall(const QString &line, int status)
{
    // A name lineFromName does not recognise rejects nothing; status defaults to 486 per the
    // header.
    if (const auto id = lineFromName(line))
        m_calls->rejectCall(*id, status);
}

void SoftphoneProvider::setActiveLine(const QString &line)
{
    if (const auto id = lineFromName(line))
        m_calls->setActiveLine(*id);
}

} // namespace vl::calling
