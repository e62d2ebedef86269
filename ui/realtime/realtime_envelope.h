#pragma once

#include <QtCore/QByteArrayView>
#include <QtCore/QJsonValue>

#include <optional>

namespace vl::realtime {

// Text frames larger than this are dropped unread; no event comes near it.
constexpr qsizetype kMaxEnvelopeBytes = 1024 * 1024;

// One text frame of the realtime channel, as listeners get it: nothing for frames that are not
// JSON, are JSON null, are too large, or are the channel's own "ready" and "error" messages. Any
// other value is handed on, even one without a `type` (listeners ignore what they do not know).
std::optional<QJsonValue> parseEnvelope(QByteArrayView utf8);

// The envelope's `type`, or an empty string when the value is not an object with a string `type`.
QString envelopeType(const QJsonValue &value);

} // namespace vl::realtime
