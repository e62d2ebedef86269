#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QString>

#include <optional>

namespace vl::sip {

// HTTP digest authentication as SIP uses it (RFC 2617, RFC 7616 algorithms; RFC 3261 §22).
// MD5, MD5-sess, SHA-256 and SHA-256-sess; qop "auth" or none ("auth-int" is not offered by us).
enum class DigestAlgorithm { Md5, Md5Sess, Sha256, Sha256Sess };

QByteArray digestAlgorithmName(DigestAlgorithm algorithm);
std::optional<DigestAlgorithm> parseDigestAlgorithm(QByteArrayView name);

// A WWW-Authenticate / Proxy-Authenticate challenge.
struct DigestChallenge
{
    QByteArray realm;
    QByteArray nonce;
    QByteArray opaque;
    DigestAlgorithm algorithm = DigestAlgorithm::Md5;
    bool qopAuth = false;    // "auth" is among the offered qop values
    bool qopOffered = false; // a qop list was present at all
    bool stale = false;

    // nullopt when the value is not a Digest challenge we can answer.
    static std::optional<DigestChallenge> parse(QByteArrayView headerValue);
    QByteArray toString() const;
};

// An Authorization / Proxy-Authorization value.
struct DigestAuthorization
{
    QByteArray username;
    QByteArray realm;
    QByteArray nonce;
    QByteArray uri;
    QByteArray response;
    QByteArray opaque;
    QByteArray cnonce;
    QByteArray nc; // 8 hex digits
    QByteArray qop;
    DigestAlgorithm algorithm = DigestAlgorithm::Md5;

    static std::optional<DigestAuthorization> parse(QByteArrayView headerValue);
    QByteArray toString() const;
};

// The request-digest for the given parts (lower-case hex).
QByteArray digestResponse(DigestAlgorithm algorithm, QByteArrayView username, QByteArrayView realm,
                          QByteArrayView password, QByteArrayView method, QByteArrayView uri, QByteArrayView nonce,
                          QByteArrayView nc, QByteArrayView cnonce, QByteArrayView qop);

// Builds the answer to a challenge. nonceCount starts at 1 for each new nonce.
DigestAuthorization answerChallenge(const DigestChallenge &challenge, const QByteArray &username,
                                    const QString &password, const QByteArray &method, const QByteArray &uri,
                                    quint32 nonceCount, const QByteArray &cnonce);

// Checks an answer against the password; the comparison takes the same time for any answer.
bool verifyDigest(const DigestAuthorization &auth, const QByteArray &method, const QString &password);

// Random lower-case hex of the given number of bytes, for nonces and cnonces.
QByteArray randomHex(int bytes);

} // namespace vl::sip
