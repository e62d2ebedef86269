#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>
#include <vector>

namespace vl::sip {

// Header names: compact forms ("i", "v", "m" …) become their full names and known names get their
// usual spelling ("call-id" → "Call-ID"); unknown names are kept as written.
QByteArray canonicalHeaderName(QByteArrayView name);
bool headerNameEquals(QByteArrayView a, QByteArrayView b);
// Headers whose value is a comma-separated list that may also be split over several header lines.
bool isListHeader(QByteArrayView canonicalName);

// Splits a list header value at the commas that are not inside a quoted string or an <…> URI.
QList<QByteArray> splitHeaderList(QByteArrayView value);

// A quoted-string for a value that came from outside (a display name …): backslash and double quote
// escaped, CR, LF and every other control character dropped, so the value cannot end the header.
QByteArray quoteString(QByteArrayView text);
QByteArray quoteText(const QString &text);
// The text of a quoted-string ("…" with \-escapes) or the trimmed value when it is not quoted.
QByteArray unquote(QByteArrayView value);
// A header value safe to write: control characters other than HTAB removed, ends trimmed.
QByteArray sanitizeHeaderValue(QByteArrayView value);

// ;name=value parameters, order kept; names compare case-insensitively.
struct Param
{
    QByteArray name;
    QByteArray value;
    bool hasValue = false;
};

class Params
{
public:
    // Parses ";a=b;c;d="q s"" (leading ';' optional). False on a malformed list.
    static std::optional<Params> parse(QByteArrayView text);

    bool has(QByteArrayView name) const;
    QByteArray value(QByteArrayView name) const; // empty when absent or without value
    void set(const QByteArray &name, const QByteArray &value);
    void setFlag(const QByteArray &name);
    void remove(QByteArrayView name);
    bool isEmpty() const { return m_items.empty(); }
    const std::vector<Param> &items() const { return m_items; }
    QByteArray toString() const; // ";a=b;c"

    bool operator==(const Params &) const = default;

private:
    std::vector<Param> m_items;
};

// sip:, sips: and other absolute URIs. For sip/sips the parts are split out; for other schemes
// only the scheme and the rest are kept.
struct Uri
{
    QByteArray scheme; // lower case
    QByteArray user;   // escaped form as on the wire
    QByteArray password;
    QByteArray host; // IPv6 kept with brackets
    int port = 0;    // 0 = none
    Params params;
    QByteArray headers; // after '?', raw
    QByteArray opaque;  // whole text after "scheme:" for non-SIP schemes

    static std::optional<Uri> parse(QByteArrayView text);
    bool isSip() const { return scheme == "sip" || scheme == "sips"; }
    QByteArray toString() const;
    // user@host[:port] without parameters, for comparing addresses of record.
    QByteArray addressKey() const;
};

// An address in angle brackets (with an optional display name) or a bare URI, with header parameters (From, To,
// Contact, Route …).
struct NameAddr
{
    QString displayName; // unquoted and unescaped
    Uri uri;
    Params params;
    bool wildcard = false; // Contact: *

    static std::optional<NameAddr> parse(QByteArrayView text);
    QByteArray toString() const; // always the <…> form
    QByteArray tag() const { return params.value("tag"); }
};

struct Via
{
    QByteArray transport; // upper case: WS, WSS, UDP, TCP, TLS …
    QByteArray host;
    int port = 0;
    Params params;

    static std::optional<Via> parse(QByteArrayView text);
    QByteArray toString() const;
    QByteArray branch() const { return params.value("branch"); }
};

struct CSeq
{
    quint32 number = 0;
    QByteArray method;

    static std::optional<CSeq> parse(QByteArrayView text);
    QByteArray toString() const;
};

// RFC 3261 token characters.
bool isTokenChar(char c);
bool isToken(QByteArrayView text);

} // namespace vl::sip
