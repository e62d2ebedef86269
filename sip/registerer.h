#pragma once

#include "message.h"
#include "user_agent.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

namespace vl::sip {

// "Authorization: Bearer <token>" for a provider token used as the SIP password: sent as an
// extra header with each REGISTER (and INVITE); digest challenges are still answered with the
// token as the password. Controls and blanks are removed from the token.
Header bearerAuthorization(const QString &token);

struct RegistererOptions
{
    static constexpr int kDefaultExpiresSeconds = 300;
    // The registration is refreshed when this share of the granted expiry has passed.
    static constexpr double kRefreshFraction = 0.6;

    int expires = kDefaultExpiresSeconds;
    QList<Header> extraHeaders; // sent with every REGISTER until replaced
    // RFC 5626 instance id, a UUID without "urn:uuid:"; no instance or reg-id when empty.
    QByteArray instanceId;
    int regId = 1;
};

// Keeps our Contact bound at the registrar: REGISTER on request, refreshed by itself at 60 % of
// the granted expiry, un-REGISTER with expires 0. One REGISTER is in flight at a time.
class Registerer : public QObject
{
    Q_OBJECT
public:
    enum class State { Initial, Registered, Unregistered, Terminated };
    Q_ENUM(State)

    enum class SendResult {
        Sent,
        RequestPending, // a REGISTER is already waiting for its answer
        Terminated,     // disposed
    };

    struct RequestOptions
    {
        // Replaces the kept extra headers (also for later refreshes) when set.
        std::optional<QList<Header>> extraHeaders;
        std::function<void(const Message &)> onAccept; // 2xx
        std::function<void(const Message &)> onReject; // final failure (a synthesised 408 on time-out)
    };

    // Runs before every REGISTER this object sends, its own refreshes included; the REGISTER
    // leaves when proceed is called (the owner may first fetch a fresh token and call
    // setExtraHeaders). proceed does nothing once the registerer is disposed.
    using BeforeRegister = std::function<void(std::function<void()> proceed)>;

    Registerer(UserAgent *ua, RegistererOptions options, QObject *parent = nullptr);
    ~Registerer() override;

    State state() const { return m_state; }
    bool waiting() const { return m_waiting; }
    int grantedExpires() const { return m_granted; }
    const QList<Header> &extraHeaders() const { return m_options.extraHeaders; }
    void setExtraHeaders(const QList<Header> &headers) { m_options.extraHeaders = headers; }
    void setBeforeRegister(BeforeRegister hook) { m_beforeRegister = std::move(hook); }
    // The Contact we register, with +sip.instance and reg-id when an instance id is set.
    NameAddr contact() const;

    SendResult registerNow(RequestOptions options = {});
    SendResult unregister(RequestOptions options = {});
    // Un-REGISTERs when registered (done runs on its answer, its failure or at once when there is
    // nothing to remove), then ends in Terminated.
    void dispose(std::function<void()> done = {});
    // Forgets every REGISTER in flight and clears the waiting state, so that the next one can
    // leave at once (a transport replacement). Their callbacks never run.
    void abortPending();

Q_SIGNALS:
    void stateChanged(vl::sip::Registerer::State state);
    void waitingChanged(bool waiting);

private:
    SendResult send(int expires, RequestOptions options);
    void transmit(int expires, RequestOptions options);
    void onAnswer(int expires, const RequestOptions &options, const Message &response);
    void setState(State state);
    void setWaiting(bool waiting);
    void scheduleRefresh(int seconds);
    void cancelRefresh();
    int grantedFrom(const Message &response, int requested) const;

    QPointer<UserAgent> m_ua;
    RegistererOptions m_options;
    State m_state = State::Initial;
    bool m_waiting = false;
    int m_granted = 0;
    quint32 m_cseq = 0;
    QByteArray m_callId;
    QByteArray m_fromTag;
    UserAgent::RequestId m_pending = 0;
    base::Clock::TimerId m_refreshTimer = 0;
    quint64 m_epoch = 0; // +1 on abortPending/dispose: proceeds of older hooks are dropped
    BeforeRegister m_beforeRegister;
};

} // namespace vl::sip
