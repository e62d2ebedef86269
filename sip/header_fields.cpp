/*
 * Provides the lexical layer for SIP header values: header-name canonicalization, list splitting,
 * quoting, and parse and print pairs for parameters, URIs, name-addr values, Via and CSeq. A
 * static NameTable, built on first use, maps lower-cased full and compact names to their canonical
 * spelling and records which headers may hold comma-separated lists. The parsers share helpers:
 * splitTopLevel cuts text at a separator outside quotes and angle brackets, and parseHostPort
 * checks host and port. Params::parse reads the ";name=value" tails for Uri, NameAddr and Via.
 * Each parse returns nullopt rather than a partial value, and each toString rebuilds text from the
 * parsed fields.
 */
#include "header_fields.h"

#include <QtCore/QHash>

#include <cctype>

namespace vl::sip {

namespace {

// byLower maps lower-cased names, both one-letter compact forms and full names, to their canonical
// spelling; listHeaders is keyed by canonical spelling, so its lookups need canonical input.
struct NameTable
{
    QHash<QByteArray, QByteArray> byLower;
    QHash<QByteArray, bool> listHeaders;

    NameTable()
    {
        // The compact keys are already lower-case, and canonicalHeaderName lower-cases its input,
        // so "F" and "f" both map to "From".
        static const char *const compact[][2] = {
            {"a", "Accept-Contact"},
            {"b", "Referred-By"},
            {"c", "Content-Type"},
            {"d", "Request-Disposition"},
            {"e", "Content-Encoding"},
            {"f", "From"},
            {"i", "Call-ID"},
            {"j", "Reject-Contact"},
            {"k", "Supported"},
            {"l", "Content-Length"},
            {"m", "Contact"},
            {"n", "Identity-Info"},
            {"o", "Event"},
            {"r", "Refer-To"},
            {"s", "Subject"},
            {"t", "To"},
            {"u", "Allow-Events"},
            {"v", "Via"},
            {"x", "Session-Expires"},
            {"y", "Identity"},
        };
        for (const auto &c : compact)
            byLower.insert(QByteArray(c[0]), QByteArray(c[1]));
        static const char *const full[] = {
            "Accept",
            "Accept-Contact",
            "Accept-Encoding",
            "Accept-Language",
            "Alert-Info",
            "Allow",
            "Allow-Events",
            "Authentication-Info",
            "Authorization",
            "Call-ID",
            "Call-Info",
            "Contact",
            "Content-Disposition",
            "Content-Encoding",
            "Content-Language",
            "Content-Length",
            "Content-Type",
            "CSeq",
            "Date",
            "Error-Info",
            "Event",
            "Expires",
            "Flow-Timer",
            "From",
            "Identity",
            "Identity-Info",
            "In-Reply-To",
            "Max-Forwards",
            "Min-Expires",
            "Min-SE",
            "MIME-Version",
            "Organization",
            "P-Asserted-Identity",
            "P-Preferred-Identity",
            "Path",
            "Priority",
            "Privacy",
            "Proxy-Authenticate",
            "Proxy-Authorization",
            "Proxy-Require",
            "RAck",
            "Reason",
            "Record-Route",
            "Refer-To",
            "Referred-By",
            "Reject-Contact",
            "Replaces",
            "Reply-To",
            "Request-Disposition",
            "Require",
            "Retry-After",
            "Route",
            "RSeq",
            "Server",
            "Session-Expires",
            "Subject",
            "Supported",
            "Timestamp",
            "To",
            "Unsupported",
            "User-Agent",
            "Via",
            "Warning",
            "WWW-Authenticate",
        };
        // Full names are keyed by their lower-case form, so "call-id" and "CALL-ID" both give
        // "Call-ID".
        for (const char *name : full)
            byLower.insert(QByteArray(name).toLower(), QByteArray(name));
        // Only these headers count as lists; a header such as Authorization, which is not here,
        // carries commas inside a single value.
        static const char *const lists[] = {
            "Accept",
            "Accept-Encoding",
            "Accept-Language",
            "Alert-Info",
            "Allow",
            "Allow-Events",
            "Call-Info",
            "Contact",
            "Content-Encoding",
            "Content-Language",
            "Error-Info",
            "In-Reply-To",
            "P-Asserted-Identity",
            "Path",
            "Proxy-Require",
            "Reason",
            "Record-Route",
            "Require",
            "Route",
            "Supported",
            "Unsupported",
            "Via",
            "Warning",
        };
        for (const char *name : lists)
            listHeaders.insert(QByteArray(name), true);
    }
};

const NameTable &names()
{
    // A function-local static is built once, on first call, and C++ makes that initialization
    // thread-safe.
    static const NameTable table;
    return table;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

bool isControl(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

// Strips only spaces and tabs, not CR or LF, and returns a view into the same storage.
QByteArrayView trimmed(QByteArrayView v)
{
    while (!v.isEmpty() && isSpace(v.front()))
        v = v.sliced(1);
    while (!v.isEmpty() && isSpace(v.back()))
        v.chop(1);
    return v;
}

// Splits at sep characters that are outside quoted strings and <…>.
template<typename Fn>
bool splitTopLevel(QByteArrayView text, char sep, Fn &&fn)
{
    bool inQuote = false;
    int angle = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inQuote) {
            // Inside quotes, a backslash skips the next byte, so an escaped quote does not end the
            // string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inQuote = false;
            continue;
        }
        if (c == '"')
            inQuote = true;
        else if (c == '<')
            ++angle;
        else if (c == '>' && angle > 0)
            --angle;
        else if (c == sep && angle == 0) {
            // The callback can return false to stop the split, and that failure is passed up.
            if (!fn(text.sliced(start, i - start)))
                return false;
            start = i + 1;
        }
    }
    // An unclosed quote or '<' fails before the last piece is handed over, though earlier pieces
    // were already delivered.
    if (inQuote || angle != 0)
        return false;
    // The last piece is always delivered, even when empty: "a," yields "a" and then "".
    return fn(text.sliced(start));
}

bool isParamChar(char c)
{
    // token characters plus what URI parameters may carry unescaped
    return isTokenChar(c) || c == '[' || c == ']' || c == '/' || c == ':' || c == '&' || c == '$' || c == '@'
        || c == '?';
}

bool validQuoted(QByteArrayView v)
{
    // Requires surrounding quotes, no bare quote inside, and no control byte other than tab.
    if (v.size() < 2 || v.front() != '"' || v.back() != '"')
        return false;
    for (qsizetype i = 1; i + 1 < v.size(); ++i) {
        if (v[i] == '\\') {
            // An escape must leave a byte before the closing quote: in "a\" the backslash consumes
            // the last quote and the value fails.
            ++i;
            if (i + 1 >= v.size())
                return false;
        } else if (v[i] == '"' || (isControl(v[i]) && v[i] != '\t')) {
            return false;
        }
    }
    return true;
}

bool parseHostPort(QByteArrayView text, QByteArray &host, int &port)
{
    text = trimmed(text);
    if (text.isEmpty())
        return false;
    qsizetype hostEnd;
    // IPv6 reference: the brackets must enclose at least one hex digit, colon or dot, and they
    // stay part of host, so "[::1]:5060" gives host "[::1]" and port 5060.
    if (text.front() == '[') {
        hostEnd = text.indexOf(']');
        if (hostEnd < 2)
            return false;
        for (qsizetype i = 1; i < hostEnd; ++i) {
            const char c = text[i];
            if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'))
                return false;
        }
        ++hostEnd;
    } else {
        // A hostname ends at the first colon and may hold only letters, digits, '-', '.' and '_';
        // labels are not checked further.
        hostEnd = text.indexOf(':');
        if (hostEnd < 0)
            hostEnd = text.size();
        if (hostEnd == 0)
            return false;
        for (qsizetype i = 0; i < hostEnd; ++i) {
            const char c = text[i];
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_'))
                return false;
        }
    }
    host = text.first(hostEnd).toByteArray();
    // Port 0 stands for no port given.
    port = 0;
    if (hostEnd == text.size())
        return true;
    // After a bracketed host, only ':' or the end may follow, so "[::1]x" fails.
    if (text[hostEnd] != ':')
        return false;
    const QByteArrayView digits = text.sliced(hostEnd + 1);
    // At most five digits keeps the value small enough for int before the range check, which
    // rejects "0" and "65536".
    if (digits.isEmpty() || digits.size() > 5)
        return false;
    int value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535)
        return false;
    port = value;
    return true;
}

} // namespace

bool isTokenChar(char c)
{
    // The cast to unsigned char keeps std::isalnum defined for bytes with the high bit set.
    if (std::isalnum(static_cast<unsigned char>(c)))
        return true;
    switch (c) {
    case '-':
    case '.':
    case '!':
    case '%':
    case '*':
    case '_':
    case '+':
    case '`':
    case '\'':
    case '~': return true;
    default: return false;
    }
}

bool isToken(QByteArrayView text)
{
    // Empty text is not a token.
    if (text.isEmpty())
        return false;
    for (char c : text)
        if (!isTokenChar(c))
            return false;
    return true;
}

QByteArray canonicalHeaderName(QByteArrayView name)
{
    const QByteArray lower = name.toByteArray().toLower();
    const auto &table = names().byLower;
    const auto it = table.constFind(lower);
    // Unknown names come back unchanged, case included; known names, full or compact, come back
    // canonical: "v" and "VIA" both give "Via".
    return it != table.cend() ? *it : name.toByteArray();
}

bool headerNameEquals(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isListHeader(QByteArrayView canonicalName)
{
    // Expects the canonical spelling, so "via" is not found; pass names through
    // canonicalHeaderName first.
    return names().listHeaders.contains(canonicalName.toByteArray());
}

QList<QByteArray> splitHeaderList(QByteArrayView value)
{
    QList<QByteArray> out;
    // Elements that are empty after trimming are dropped: "a, ,b" gives "a" and "b".
    const bool balanced = splitTopLevel(value, ',', [&](QByteArrayView part) {
        part = trimmed(part);
        if (!part.isEmpty())
            out.append(part.toByteArray());
        return true;
    });
    if (!balanced) {
        // An unterminated quote or bracket: keep the value whole rather than cut it at a guess.
        out.clear();
        const QByteArrayView t = trimmed(value);
        if (!t.isEmpty())
            out.append(t.toByteArray());
    }
    return out;
}

QByteArray quoteString(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size() + 2);
    out.append('"');
    for (char c : text) {
        // Control bytes, tab included, are dropped rather than escaped; a quote or backslash gets
        // a backslash before it, so a"b becomes "a\"b".
        if (isControl(c))
            continue;
        if (c == '"' || c == '\\')
            out.append('\\');
        out.append(c);
    }
    out.append('"');
    return out;
}

QByteArray quoteText(const QString &text)
{
    return quoteString(QByteArrayView(text.toUtf8()));
}

QByteArray unquote(QByteArrayView value)
{
    value = trimmed(value);
    // Input not wrapped in quotes comes back trimmed but otherwise unchanged.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        return value.toByteArray();
    QByteArray out;
    out.reserve(value.size());
    for (qsizetype i = 1; i + 1 < value.size(); ++i) {
        // A backslash escapes the next byte only when that byte is not the closing quote; a
        // backslash just before the closing quote is kept literally.
        if (value[i] == '\\' && i + 2 < value.size())
            ++i;
        out.append(value[i]);
    }
    return out;
}

QByteArray sanitizeHeaderValue(QByteArrayView value)
{
    QByteArray out;
    out.reserve(value.size());
    // Removes every control byte except tab, CR and LF included, then trims blanks.
    for (char c : value)
        if (!isControl(c) || c == '\t')
            out.append(c);
    return trimmed(out).toByteArray();
}

// --- Params ---------------------------------------------------------------------------------

std::optional<Params> Params::parse(QByteArrayView text)
{
    Params params;
    text = trimmed(text);
    // Empty text gives a valid, empty Params.
    if (text.isEmpty())
        return params;
    // One leading ';' is optional, so ";a=1" and "a=1" both parse.
    if (text.front() == ';')
        text = text.sliced(1);
    const bool ok = splitTopLevel(text, ';', [&](QByteArrayView part) {
        part = trimmed(part);
        // An empty element, as in "a;;b", a trailing ';' or a lone ';', fails the whole parse.
        if (part.isEmpty())
            return false;
        Param p;
        // Splits at the first '=', so "a=b=c" gives name "a" and value "b=c", which then fails
        // because '=' is not a param character.
        const qsizetype eq = part.indexOf('=');
        const QByteArrayView name = trimmed(eq < 0 ? part : part.first(eq));
        if (name.isEmpty())
            return false;
        for (char c : name)
            if (!isParamChar(c))
                return false;
        p.name = name.toByteArray();
        if (eq >= 0) {
            const QByteArrayView value = trimmed(part.sliced(eq + 1));
            // A quoted value is kept with its quotes and escapes. An unquoted value must be param
            // characters only, and an empty value after '=' is accepted with hasValue true.
            if (!value.isEmpty() && value.front() == '"') {
                if (!validQuoted(value))
                    return false;
            } else {
                for (char c : value)
                    if (!isParamChar(c))
                        return false;
            }
            p.value = value.toByteArray();
            p.hasValue = true;
        }
        params.m_items.push_back(std::move(p));
        return true;
    });
    if (!ok)
        return std::nullopt;
    return params;
}

bool Params::has(QByteArrayView name) const
{
    // Names compare case-insensitively, and with duplicates the first match wins.
    for (const auto &p : m_items)
        if (headerNameEquals(p.name, name))
            return true;
    return false;
}

QByteArray Params::value(QByteArrayView name) const
{
    for (const auto &p : m_items)
        if (headerNameEquals(p.name, name))
            return p.value;
    // An absent parameter and a flag both give an empty array; has() tells them apart.
    return {};
}

void Params::set(const QByteArray &name, const QByteArray &value)
{
    for (auto &p : m_items) {
        // Updates the first case-insensitive match in place, keeping its spelling and position;
        // otherwise appends at the end.
        if (headerNameEquals(p.name, name)) {
            p.value = value;
            p.hasValue = true;
            return;
        }
    }
    m_items.push_back(Param{name, value, true});
}

void Params::setFlag(const QByteArray &name)
{
    for (auto &p : m_items) {
        // Turns an existing parameter into a flag by dropping its value, or appends a new flag.
        if (headerNameEquals(p.name, name)) {
            p.value.clear();
            p.hasValue = false;
            return;
        }
    }
    m_items.push_back(Param{name, {}, false});
}

void Params::remove(QByteArrayView name)
{
    // Removes every matching parameter, not only the first.
    std::erase_if(m_items, [&](const Param &p) { return headerNameEquals(p.name, name); });
}

QByteArray Params::toString() const
{
    QByteArray out;
    // Each item is prefixed with ';', so the result is either empty or begins with ';'; values are
    // written as stored, quotes included.
    for (const auto &p : m_items) {
        out.append(';');
        out.append(p.name);
        if (p.hasValue) {
            out.append('=');
            out.append(p.value);
        }
    }
    return out;
}

// --- Uri ------------------------------------------------------------------------------------

std::optional<Uri> Uri::parse(QByteArrayView text)
{
    text = trimmed(text);
    const qsizetype colon = text.indexOf(':');
    // The scheme runs to the first ':'; a colon below index 1 covers both a missing colon and an
    // empty scheme.
    if (colon < 1)
        return std::nullopt;
    Uri uri;
    const QByteArrayView scheme = text.first(colon);
    if (!std::isalpha(static_cast<unsigned char>(scheme.front())))
        return std::nullopt;
    for (char c : scheme)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))
            return std::nullopt;
    uri.scheme = scheme.toByteArray().toLower();
    QByteArrayView rest = text.sliced(colon + 1);
    if (rest.isEmpty())
        return std::nullopt;
    // Spaces, control bytes, angle brackets and double quotes are refused anywhere after the
    // scheme.
    for (char c : rest)
        if (isControl(c) || c == ' ' || c == '<' || c == '>' || c == '"')
            return std::nullopt;
    // When isSip() is false, everything after the colon is kept verbatim in opaque.
    if (!uri.isSip()) {
        uri.opaque = rest.toByteArray();
        return uri;
    }
    // The '?' headers are split off first, so an '@' or ';' inside them cannot affect user or
    // params.
    const qsizetype q = rest.indexOf('?');
    if (q >= 0) {
        uri.headers = rest.sliced(q + 1).toByteArray();
        rest = rest.first(q);
    }
    // The last '@' ends the userinfo. '@' may appear in the password, as in "a:p@w@h", but not in
    // the user, so "a@b@h" fails.
    const qsizetype at = rest.lastIndexOf('@');
    if (at >= 0) {
        const QByteArrayView userinfo = rest.first(at);
        rest = rest.sliced(at + 1);
        const qsizetype pc = userinfo.indexOf(':');
        const QByteArrayView user = pc < 0 ? userinfo : userinfo.first(pc);
        if (user.isEmpty() || user.contains('@'))
            return std::nullopt;
        uri.user = user.toByteArray();
        if (pc >= 0)
            uri.password = userinfo.sliced(pc + 1).toByteArray();
    }
    // Parameters begin at the first ';' after the host: "sip:alice@h:5060;transport=tcp" gives
    // port 5060 and one parameter.
    const qsizetype semi = rest.indexOf(';');
    const QByteArrayView hostport = semi < 0 ? rest : rest.first(semi);
    if (!parseHostPort(hostport, uri.host, uri.port))
        return std::nullopt;
    if (semi >= 0) {
        auto params = Params::parse(rest.sliced(semi));
        if (!params)
            return std::nullopt;
        uri.params = std::move(*params);
    }
    return uri;
}

QByteArray Uri::toString() const
{
    QByteArray out = scheme;
    out.append(':');
    if (!isSip()) {
        out.append(opaque);
        return out;
    }
    // The password is written only with a user, and port 0 is left out.
    if (!user.isEmpty()) {
        out.append(user);
        if (!password.isEmpty()) {
            out.append(':');
            out.append(password);
        }
        out.append('@');
    }
    out.append(host);
    if (port) {
        out.append(':');
        out.append(QByteArray::number(port));
    }
    out.append(params.toString());
    if (!headers.isEmpty()) {
        out.append('?');
        out.append(headers);
    }
    return out;
}

QByteArray Uri::addressKey() const
{
    if (!isSip())
        return scheme + ':' + opaque;
    QByteArray out = user;
    out.append('@');
    out.append(host.toLower());
    if (port) {
        out.append(':');
        out.append(QByteArray::number(port));
    }
    return out;
}

// --- NameAddr -------------------------------------------------------------------------------

std::optional<NameAddr> NameAddr::parse(QByteArrayView text)
{
    text = trimmed(text);
    NameAddr na;
    // A lone '*' is the wildcard form; it carries no URI or parameters.
    if (text == "*") {
        na.wildcard = true;
        return na;
    }
    // Find a '<' outside a quoted display name.
    qsizetype lt = -1;
    bool inQuote = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inQuote) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inQuote = false;
        } else if (c == '"') {
            inQuote = true;
        } else if (c == '<') {
            lt = i;
            break;
        }
    }
    // A display name with an unclosed quote fails.
    if (inQuote)
        return std::nullopt;
    QByteArrayView paramText;
    if (lt >= 0) {
        const QByteArrayView display = trimmed(text.first(lt));
        if (!display.isEmpty()) {
            if (display.front() == '"') {
                if (!validQuoted(display))
                    return std::nullopt;
                na.displayName = QString::fromUtf8(unquote(display));
            } else {
                // An unquoted display name may hold token characters, blanks and bytes from 0x80
                // up, such as UTF-8 text.
                for (char c : display)
                    if (!(isTokenChar(c) || isSpace(c) || static_cast<unsigned char>(c) >= 0x80))
                        return std::nullopt;
                na.displayName = QString::fromUtf8(display.toByteArray());
            }
        }
        // The first '>' after '<' ends the URI; Uri::parse refuses any '<' or '>' inside it.
        const qsizetype gt = text.indexOf('>', lt);
        if (gt < 0)
            return std::nullopt;
        auto uri = Uri::parse(text.sliced(lt + 1, gt - lt - 1));
        if (!uri)
            return std::nullopt;
        na.uri = std::move(*uri);
        paramText = trimmed(text.sliced(gt + 1));
        // Only ';'-prefixed header parameters may follow '>'.
        if (!paramText.isEmpty() && paramText.front() != ';')
            return std::nullopt;
    } else {
        // A bare URI (no angle brackets): parameters after the URI belong to the header, not to the URI.
        const qsizetype semi = text.indexOf(';');
        auto uri = Uri::parse(semi < 0 ? text : text.first(semi));
        // A bare URI may not carry '?' headers.
        if (!uri || !uri->headers.isEmpty())
            return std::nullopt;
        na.uri = std::move(*uri);
        if (semi >= 0)
            paramText = text.sliced(semi);
    }
    auto params = Params::parse(paramText);
    if (!params)
        return std::nullopt;
    na.params = std::move(*params);
    return na;
}

QByteArray NameAddr::toString() const
{
    // Writes the angle-bracket form even for a value parsed bare, so parameters after '>' stay
    // header parameters when parsed again; the display name is quoted again.
    if (wildcard)
        return "*";
    QByteArray out;
    if (!displayName.isEmpty()) {
        out.append(quoteText(displayName));
        out.append(' ');
    }
    out.append('<');
    out.append(uri.toString());
    out.append('>');
    out.append(params.toString());
    return out;
}

// --- Via --------------------------------------------------------------------------------------

std::optional<Via> Via::parse(QByteArrayView text)
{
    text = trimmed(text);
    // sent-protocol: name / version / transport, with optional whitespace around the slashes
    QByteArrayView parts[3];
    qsizetype pos = 0;
    for (int i = 0; i < 3; ++i) {
        while (pos < text.size() && isSpace(text[pos]))
            ++pos;
        const qsizetype start = pos;
        while (pos < text.size() && isTokenChar(text[pos]))
            ++pos;
        parts[i] = text.sliced(start, pos - start);
        if (parts[i].isEmpty())
            return std::nullopt;
        while (pos < text.size() && isSpace(text[pos]))
            ++pos;
        if (i < 2) {
            if (pos >= text.size() || text[pos] != '/')
                return std::nullopt;
            ++pos;
        }
    }
    // The protocol name compares case-insensitively, but the version must be exactly "2.0"; the
    // transport is upper-cased, so "sip/2.0/udp" gives "UDP".
    if (parts[0].compare("SIP", Qt::CaseInsensitive) != 0 || parts[1] != "2.0")
        return std::nullopt;
    Via via;
    via.transport = parts[2].toByteArray().toUpper();
    // The loop has already skipped the blanks after the transport, so rest starts at the host.
    const QByteArrayView rest = text.sliced(pos);
    const qsizetype semi = rest.indexOf(';');
    if (!parseHostPort(semi < 0 ? rest : rest.first(semi), via.host, via.port))
        return std::nullopt;
    if (semi >= 0) {
        auto params = Params::parse(rest.sliced(semi));
        if (!params)
            return std::nullopt;
        via.params = std::move(*params);
    }
    return via;
}

QByteArray Via::toString() const
{
    // Whatever blanks were parsed, the output uses one space between protocol and host.
    QByteArray out = "SIP/2.0/" + transport + ' ' + host;
    if (port) {
        out.append(':');
        out.append(QByteArray::number(port));
    }
    out.append(params.toString());
    return out;
}

// --- CSeq -------------------------------------------------------------------------------------

std::optional<CSeq> CSeq::parse(QByteArrayView text)
{
    text = trimmed(text);
    qsizetype pos = 0;
    quint64 number = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // Overflow is checked after each digit, so the 64-bit accumulator never wraps; a number
        // above 0x7fffffff fails.
        number = number * 10 + static_cast<quint64>(text[pos] - '0');
        if (number > 0x7fffffffULL)
            return std::nullopt;
        ++pos;
    }
    // Digits must be followed by a blank and then a method, so "1INVITE" and "1" both fail.
    if (pos == 0 || pos >= text.size() || !isSpace(text[pos]))
        return std::nullopt;
    const QByteArrayView method = trimmed(text.sliced(pos));
    if (!isToken(method))
        return std::nullopt;
    // The range check above keeps the number within quint32.
    return CSeq{static_cast<quint32>(number), method.toByteArray()};
}

QByteArray CSeq::toString() const
{
    return QByteArray::number(number) + ' ' + method;
}

} // namespace vl::sip
