/*
 * Builds two header values for outgoing requests: an asserted identity, made of a quoted name and
 * a percent-escaped user part at a sanitized domain, and a client state carried as base64 of
 * compact JSON.
 */
#include "call_headers.h"

#include "header_fields.h"

#include <QtCore/QJsonDocument>

namespace vl::sip {

QByteArray escapeUserPart(const QString &user)
{
    // unreserved / user-unreserved: alphanum - _ . ! ~ * ' ( ) & = + $ , ; ? /
    static const QByteArray kept = "-_.!~*'()&=+$,;?/";
    // Non-ASCII characters are encoded byte by byte from their UTF-8 form; a space becomes %20,
    // while '+' and '*' stay.
    return user.toUtf8().toPercentEncoding(kept);
}

Header assertedIdentity(const QString &callerName, const QString &callerNumber, const QByteArray &domain)
{
    QByteArray value;
    if (!callerName.isEmpty())
        value = quoteText(callerName) + ' ';
    value += "<sip:" + escapeUserPart(callerNumber) + '@' + sanitizeHeaderValue(domain) + '>';
    return {"P-Asserted-Identity", value};
}

Header clientState(const QJsonObject &state)
{
    return {"X-Client-State", QJsonDocument(state).toJson(QJsonDocument::Compact).toBase64()};
}

} // namespace vl::sip
