#pragma once

#include "message.h"

#include <QtCore/QJsonObject>
#include <QtCore/QString>

namespace vl::sip {

// "P-Asserted-Identity" of our INVITE: the caller name as a quoted display name (when given)
// and the caller number at the provider's domain. The name is escaped for backslash and double
// quote and loses CR, LF and every other control character, so no name can end the header or add
// one; characters of the number that a SIP user part cannot hold are percent-encoded.
Header assertedIdentity(const QString &callerName, const QString &callerNumber, const QByteArray &domain);

// "X-Client-State": base64 of the state's compact JSON text.
Header clientState(const QJsonObject &state);

// A SIP user part for a dialled number or name: unreserved and user-unreserved characters kept,
// everything else percent-encoded (RFC 3261 §25.1).
QByteArray escapeUserPart(const QString &user);

} // namespace vl::sip
