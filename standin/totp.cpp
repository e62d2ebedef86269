/*
 * Generates and checks six-digit time-based codes. codeAt() turns a time into a 30-second step
 * counter, hotp() turns that counter into a code with HMAC-SHA-1, and verify() also tries the
 * neighbouring steps. The base32 helpers convert keys between raw bytes and the form people type.
 */
#include "totp.h"

#include <QtCore/QMessageAuthenticationCode>

#include <sodium.h>

namespace vl::standin::totp {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

QString hotp(const QByteArray &key, quint64 counter)
{
    // The counter as 8 bytes, most significant first.
    QByteArray message(8, '\0');
    for (int i = 7; i >= 0; --i) {
        message[i] = static_cast<char>(counter & 0xff);
        counter >>= 8;
    }
    const QByteArray mac = QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha1);
    // The low four bits of the MAC's last byte choose where four bytes are read. The top bit is
    // masked off so the value stays 31-bit, and the value mod 1,000,000, padded with zeros, gives
    // six digits: 123 becomes "000123".
    const int offset = mac.at(19) & 0x0f;
    const quint32 binary = (quint32(quint8(mac.at(offset)) & 0x7f) << 24) | (quint32(quint8(mac.at(offset + 1))) << 16)
                         | (quint32(quint8(mac.at(offset + 2))) << 8) | quint32(quint8(mac.at(offset + 3)));
    return QStringLiteral("%1").arg(binary % 1'000'000, kDigits, 10, QLatin1Char('0'));
}
} // namespace

QString base32Encode(const QByteArray &bytes)
{
    QString out;
    quint32 buffer = 0;
    int bits = 0;
    // Bits gather in buffer and leave five at a time from the top. One byte 0xFF emits index 31
    // ('7'), then its last three bits padded with zeros, index 28 ('4'), giving "74" with no "=".
    for (const char c : bytes) {
        buffer = (buffer << 8) | quint8(c);
        bits += 8;
        while (bits >= 5) {
            out += QLatin1Char(kAlphabet[(buffer >> (bits - 5)) & 0x1f]);
            bits -= 5;
        }
    }
    if (bits > 0)
        out += QLatin1Char(kAlphabet[(buffer << (5 - bits)) & 0x1f]);
    return out;
}

std::optional<QByteArray> base32Decode(const QString &text)
{
    QByteArray out;
    quint32 buffer = 0;
    int bits = 0;
    QString clean = text;
    while (clean.endsWith(QLatin1Char('=')))
        clean.chop(1);
    for (const QChar ch : std::as_const(clean)) {
        if (ch == QLatin1Char(' ') || ch == QLatin1Char('-'))
            continue;
        const char c = ch.toUpper().toLatin1();
        int value = -1;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= '2' && c <= '7')
            value = 26 + (c - '2');
        if (value < 0)
            return std::nullopt;
        buffer = (buffer << 5) | quint32(value);
        bits += 5;
        if (bits >= 8) {
            out += static_cast<char>((buffer >> (bits - 8)) & 0xff);
            bits -= 8;
        }
    }
    // Fewer than eight bits left at the end are padding and are dropped.
    return out;
}

QString newSecret()
{
    QByteArray key(20, Qt::Uninitialized);
    randombytes_buf(key.data(), static_cast<size_t>(key.size()));
    return base32Encode(key);
}

QString codeAt(const QByteArray &key, qint64 timeMs)
{
    // Negative times count as step 0; 59,999 ms is step 1.
    return hotp(key, static_cast<quint64>(timeMs < 0 ? 0 : timeMs / kStepMs));
}

bool verify(const QByteArray &key, const QString &code, qint64 nowMs)
{
    if (key.isEmpty() || code.size() != kDigits)
        return false;
    for (const QChar c : code) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    const QByteArray given = code.toLatin1();
    for (const qint64 delta : {qint64(0), -kStepMs, kStepMs}) {
        const QByteArray expected = codeAt(key, nowMs + delta).toLatin1();
        // sodium_memcmp compares in constant time.
        if (sodium_memcmp(expected.constData(), given.constData(), static_cast<size_t>(kDigits)) == 0)
            return true;
    }
    return false;
}

} // namespace vl::standin::totp
