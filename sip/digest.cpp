/*
 * Implements SIP digest authentication: it parses and prints challenge and authorization header
 * values, computes the request-digest, answers a challenge and checks an answer. Both parse
 * methods share one tokenizer, parseAuthParams. It hands each lower-cased parameter name and its
 * unquoted value to a callback that fills the struct, and the caller then rejects a result that
 * lacks required fields. answerChallenge copies the challenge's realm, nonce, opaque and algorithm
 * into an authorization and fills response through digestResponse. verifyDigest recomputes that
 * digest from the received fields and compares it without exiting early on a mismatch.
 */
#include "digest.h"

#include "header_fields.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QRandomGenerator>

namespace vl::sip {

namespace {

QCryptographicHash::Algorithm hashOf(DigestAlgorithm a)
{
    // The -sess variants hash with the same function as their base algorithm; only the way HA1 is
    // built differs.
    return (a == DigestAlgorithm::Sha256 || a == DigestAlgorithm::Sha256Sess) ? QCryptographicHash::Sha256
                                                                              : QCryptographicHash::Md5;
}

bool isSess(DigestAlgorithm a)
{
    return a == DigestAlgorithm::Md5Sess || a == DigestAlgorithm::Sha256Sess;
}

QByteArray hexHash(DigestAlgorithm a, const QByteArray &data)
{
    return QCryptographicHash::hash(data, hashOf(a)).toHex();
}

// Splits "Scheme k=v, k2="v, 2"" into the scheme and its parameters. False when malformed.
template<typename Fn>
bool parseAuthParams(QByteArrayView value, QByteArray &scheme, Fn &&onParam)
{
    // The scheme is everything up to the first space or tab after trimming; for "Digest realm=x"
    // the scheme is "Digest" and parameter scanning starts at index 6.
    value = QByteArrayView(value).trimmed();
    qsizetype sp = 0;
    while (sp < value.size() && value[sp] != ' ' && value[sp] != '\t')
        ++sp;
    scheme = value.first(sp).toByteArray();
    // An empty header value gives an empty scheme, which is not a token, so it fails here.
    if (!isToken(scheme))
        return false;
    qsizetype i = sp;
    const qsizetype n = value.size();
    while (i < n) {
        // Leading blanks and commas are skipped, so empty list elements such as "a=1,,b=2" are
        // accepted.
        while (i < n && (value[i] == ' ' || value[i] == '\t' || value[i] == ','))
            ++i;
        if (i >= n)
            break;
        const qsizetype nameStart = i;
        while (i < n && isTokenChar(value[i]))
            ++i;
        const QByteArrayView name = value.sliced(nameStart, i - nameStart);
        if (name.isEmpty())
            return false;
        while (i < n && (value[i] == ' ' || value[i] == '\t'))
            ++i;
        // Every parameter needs a value; a bare name with no '=' makes the whole header value
        // malformed.
        if (i >= n || value[i] != '=')
            return false;
        ++i;
        while (i < n && (value[i] == ' ' || value[i] == '\t'))
            ++i;
        QByteArray v;
        if (i < n && value[i] == '"') {
            ++i;
            bool closed = false;
            while (i < n) {
                // A backslash keeps the next byte literally. A backslash as the very last byte is
                // appended as-is, and the string then ends unclosed, which fails.
                if (value[i] == '\\' && i + 1 < n) {
                    v.append(value[i + 1]);
                    i += 2;
                } else if (value[i] == '"') {
                    ++i;
                    closed = true;
                    break;
                } else {
                    v.append(value[i++]);
                }
            }
            if (!closed)
                return false;
        } else {
            const qsizetype start = i;
            // An unquoted value ends at a comma or blank, so "nonce=abc def" yields "abc" and then
            // fails the comma check below at 'd'.
            while (i < n && value[i] != ',' && value[i] != ' ' && value[i] != '\t')
                ++i;
            v = value.sliced(start, i - start).toByteArray();
        }
        // Names are lower-cased so that the callbacks match "Realm" and "realm" alike; values keep
        // their case.
        onParam(name.toByteArray().toLower(), v);
        while (i < n && (value[i] == ' ' || value[i] == '\t'))
            ++i;
        // After a value, only blanks may come before the next comma.
        if (i < n && value[i] != ',')
            return false;
    }
    return true;
}

} // namespace

QByteArray digestAlgorithmName(DigestAlgorithm algorithm)
{
    switch (algorithm) {
    case DigestAlgorithm::Md5: return "MD5";
    case DigestAlgorithm::Md5Sess: return "MD5-sess";
    case DigestAlgorithm::Sha256: return "SHA-256";
    case DigestAlgorithm::Sha256Sess: return "SHA-256-sess";
    }
    // Reached only for a value outside the four enumerators.
    return "MD5";
}

std::optional<DigestAlgorithm> parseDigestAlgorithm(QByteArrayView name)
{
    // A missing or empty algorithm counts as MD5; all names compare case-insensitively.
    if (name.isEmpty() || name.compare("MD5", Qt::CaseInsensitive) == 0)
        return DigestAlgorithm::Md5;
    if (name.compare("MD5-sess", Qt::CaseInsensitive) == 0)
        return DigestAlgorithm::Md5Sess;
    if (name.compare("SHA-256", Qt::CaseInsensitive) == 0)
        return DigestAlgorithm::Sha256;
    if (name.compare("SHA-256-sess", Qt::CaseInsensitive) == 0)
        return DigestAlgorithm::Sha256Sess;
    return std::nullopt;
}

std::optional<DigestChallenge> DigestChallenge::parse(QByteArrayView headerValue)
{
    DigestChallenge c;
    QByteArray scheme;
    // Records whether an algorithm parameter was understood; an unknown name rejects the whole
    // challenge instead of leaving the MD5 default in place.
    bool algorithmOk = true;
    const bool ok = parseAuthParams(headerValue, scheme, [&](const QByteArray &name, const QByteArray &value) {
        if (name == "realm") {
            c.realm = value;
        } else if (name == "nonce") {
            c.nonce = value;
        } else if (name == "opaque") {
            c.opaque = value;
        } else if (name == "stale") {
            // Any value other than "true", in any case, leaves stale false.
            c.stale = value.compare("true", Qt::CaseInsensitive) == 0;
        } else if (name == "algorithm") {
            const auto a = parseDigestAlgorithm(value);
            algorithmOk = a.has_value();
            if (a)
                c.algorithm = *a;
        } else if (name == "qop") {
            // The quoted list, e.g. "auth,auth-int", is split on commas; qopAuth is set only if
            // one trimmed element equals "auth".
            c.qopOffered = true;
            for (const auto &q : value.split(','))
                if (q.trimmed().compare("auth", Qt::CaseInsensitive) == 0)
                    c.qopAuth = true;
        }
    });
    // A nonce is required, while realm and opaque may be absent and stay empty.
    if (!ok || scheme.compare("Digest", Qt::CaseInsensitive) != 0 || !algorithmOk || c.nonce.isEmpty())
        return std::nullopt;
    // Offered only auth-int: we cannot answer.
    if (c.qopOffered && !c.qopAuth)
        return std::nullopt;
    return c;
}

QByteArray DigestChallenge::toString() const
{
    // algorithm is always written, even for the MD5 default; qop is written only as "auth",
    // whatever list was parsed.
    QByteArray out = "Digest realm=" + quoteString(realm) + ", nonce=" + quoteString(nonce);
    if (!opaque.isEmpty())
        out += ", opaque=" + quoteString(opaque);
    out += ", algorithm=" + digestAlgorithmName(algorithm);
    if (qopAuth)
        out += ", qop=\"auth\"";
    if (stale)
        out += ", stale=true";
    return out;
}

std::optional<DigestAuthorization> DigestAuthorization::parse(QByteArrayView headerValue)
{
    DigestAuthorization a;
    QByteArray scheme;
    bool algorithmOk = true;
    const bool ok = parseAuthParams(headerValue, scheme, [&](const QByteArray &name, const QByteArray &value) {
        if (name == "username")
            a.username = value;
        else if (name == "realm")
            a.realm = value;
        else if (name == "nonce")
            a.nonce = value;
        else if (name == "uri")
            a.uri = value;
        else if (name == "response")
            a.response = value;
        else if (name == "opaque")
            a.opaque = value;
        else if (name == "cnonce")
            a.cnonce = value;
        else if (name == "nc")
            a.nc = value;
        else if (name == "qop")
            a.qop = value;
        else if (name == "algorithm") {
            const auto alg = parseDigestAlgorithm(value);
            algorithmOk = alg.has_value();
            if (alg)
                a.algorithm = *alg;
        }
    });
    // username, nonce, response and uri are required; realm, qop, nc and cnonce may be missing and
    // stay empty.
    if (!ok || scheme.compare("Digest", Qt::CaseInsensitive) != 0 || !algorithmOk || a.username.isEmpty()
        || a.nonce.isEmpty() || a.response.isEmpty() || a.uri.isEmpty())
        return std::nullopt;
    return a;
}

QByteArray DigestAuthorization::toString() const
{
    QByteArray out = "Digest username=" + quoteString(username) + ", realm=" + quoteString(realm)
                   + ", nonce=" + quoteString(nonce) + ", uri=" + quoteString(uri)
                   + ", response=" + quoteString(response) + ", algorithm=" + digestAlgorithmName(algorithm);
    if (!opaque.isEmpty())
        out += ", opaque=" + quoteString(opaque);
    // qop, nc and cnonce are written together, keyed on qop being set; qop and nc go out unquoted.
    if (!qop.isEmpty())
        out += ", qop=" + qop + ", nc=" + nc + ", cnonce=" + quoteString(cnonce);
    return out;
}

QByteArray digestResponse(DigestAlgorithm algorithm, QByteArrayView username, QByteArrayView realm,
                          QByteArrayView password, QByteArrayView method, QByteArrayView uri, QByteArrayView nonce,
                          QByteArrayView nc, QByteArrayView cnonce, QByteArrayView qop)
{
    // Joins the parts with ':' and no trailing separator: {"a", "b"} gives "a:b".
    auto join = [](std::initializer_list<QByteArrayView> parts) {
        QByteArray out;
        bool first = true;
        for (auto p : parts) {
            if (!first)
                out.append(':');
            out.append(p);
            first = false;
        }
        return out;
    };
    // HA1 = H(username:realm:password), as lower-case hex.
    QByteArray ha1 = hexHash(algorithm, join({username, realm, password}));
    // For -sess algorithms, HA1 is hashed again with nonce and cnonce, so it changes with each
    // cnonce.
    if (isSess(algorithm))
        ha1 = hexHash(algorithm, join({ha1, nonce, cnonce}));
    // HA2 = H(method:uri); no message body enters the hash.
    const QByteArray ha2 = hexHash(algorithm, join({method, uri}));
    // Without qop the digest is H(HA1:nonce:HA2); with qop, nc, cnonce and qop are inserted
    // between nonce and HA2.
    if (qop.isEmpty())
        return hexHash(algorithm, join({ha1, nonce, ha2}));
    return hexHash(algorithm, join({ha1, nonce, nc, cnonce, qop, ha2}));
}

DigestAuthorization answerChallenge(const DigestChallenge &challenge, const QByteArray &username,
                                    const QString &password, const QByteArray &method, const QByteArray &uri,
                                    quint32 nonceCount, const QByteArray &cnonce)
{
    DigestAuthorization a;
    a.username = username;
    a.realm = challenge.realm;
    a.nonce = challenge.nonce;
    a.uri = uri;
    a.opaque = challenge.opaque;
    a.algorithm = challenge.algorithm;
    // nc, cnonce and qop stay empty unless the challenge offered auth, which makes digestResponse
    // take the no-qop form.
    if (challenge.qopAuth) {
        a.qop = "auth";
        // The count is written in lower-case hex, zero-padded to eight digits: nonceCount 1 gives
        // "00000001" and 26 gives "0000001a".
        a.nc = QByteArray::number(nonceCount, 16).rightJustified(8, '0');
        a.cnonce = cnonce;
    }
    // The password is hashed as UTF-8 bytes.
    a.response =
        digestResponse(a.algorithm, username, a.realm, password.toUtf8(), method, uri, a.nonce, a.nc, a.cnonce, a.qop);
    return a;
}

bool verifyDigest(const DigestAuthorization &auth, const QByteArray &method, const QString &password)
{
    // The received realm, nonce, uri, algorithm and qop fields are used as they are; this function
    // does not compare them with any issued challenge.
    const QByteArray expected = digestResponse(auth.algorithm, auth.username, auth.realm, password.toUtf8(), method,
                                               auth.uri, auth.nonce, auth.nc, auth.cnonce, auth.qop);
    // expected is lower-case hex, so the received value is lower-cased to accept upper-case hex
    // digits.
    const QByteArray given = auth.response.toLower();
    // A length mismatch returns at once; only the byte comparison below runs without an early
    // exit.
    if (given.size() != expected.size())
        return false;
    // XOR differences accumulate, so every byte is visited wherever the first mismatch lies.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < given.size(); ++i)
        diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return diff == 0;
}

QByteArray randomHex(int bytes)
{
    // A given number of random bytes becomes twice as many hex characters: 8 bytes give 16.
    QByteArray raw(bytes, Qt::Uninitialized);
    auto *gen = QRandomGenerator::system();
    for (int i = 0; i < bytes; ++i)
        raw[i] = static_cast<char>(gen->bounded(256));
    return raw.toHex();
}

} // namespace vl::sip
