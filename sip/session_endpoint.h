#pragma once

#include "message.h"
#include "transaction.h"

#include "clock.h"

#include <functional>

class QObject;

namespace vl::sip {

// What an INVITE session needs from the end of the connection it lives on: the client's user
// agent, or one connection of our own WebSocket edge (the stand-in's call simulator). The endpoint
// keeps the transactions; the session keeps the dialog.
class SessionEndpoint
{
public:
    using RequestId = quint64;
    using StrayResponseHandler = std::function<void(const Message &)>;

    virtual ~SessionEndpoint() = default;

    virtual base::Clock &clock() const = 0;
    // A new out-of-dialog request from this end's address: Call-ID, From tag, CSeq 1 …
    virtual Message createRequest(const QByteArray &method, const Uri &target, const NameAddr &to) const = 0;
    // A request in a new client transaction; callbacks are dropped once context is destroyed.
    virtual RequestId sendRequest(const Message &request, ClientCallbacks callbacks, QObject *context) = 0;
    // CANCEL for a pending INVITE sent by sendRequest (same branch, RFC 3261 §9.1). False when the
    // INVITE is no longer pending or the CANCEL could not be sent.
    virtual bool sendCancel(RequestId invite, ClientCallbacks callbacks, QObject *context) = 0;
    // A request outside any transaction: the ACK for a 2xx.
    virtual bool sendAck(const Message &ack) = 0;
    virtual bool respond(const Message &request, const Message &response) = 0;
    virtual NameAddr localContact() const = 0;
    virtual QByteArray userAgentHeader() const = 0;

    // Responses that match no client transaction: retransmitted 2xx answers to an INVITE, which
    // the dialog acknowledges again (RFC 3261 §13.2.2.4).
    void setStrayResponseHandler(StrayResponseHandler handler) { m_strayHandler = std::move(handler); }

protected:
    // True when a handler took the response.
    bool deliverStray(const Message &response) const
    {
        if (!m_strayHandler)
            return false;
        m_strayHandler(response);
        return true;
    }

private:
    StrayResponseHandler m_strayHandler;
};

} // namespace vl::sip
