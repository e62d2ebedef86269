#pragma once

#include "message.h"

#include <QtCore/QByteArrayView>

namespace vl::sip {

// Bounds that make hostile input cheap to refuse. One WebSocket frame carries one message.
struct ParseLimits
{
    qsizetype maxMessageBytes = 65535;
    int maxHeaders = 128;
    qsizetype maxLineBytes = 8192;
};

struct ParseResult
{
    bool ok = false;
    QByteArray error; // why the message was refused, for logs
    // The message, or as much of it as was read. When !ok and canAnswer is true it holds a
    // request whose Via, From, To, Call-ID and CSeq allow a 400 to be sent back.
    Message message;
    bool canAnswer = false;
};

class Parser
{
public:
    static ParseResult parse(QByteArrayView frame, const ParseLimits &limits = {});
};

inline ParseResult parseMessage(QByteArrayView frame, const ParseLimits &limits = {})
{
    return Parser::parse(frame, limits);
}

} // namespace vl::sip
