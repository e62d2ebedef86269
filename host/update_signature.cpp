/*
 * Parses minisign public keys and signatures into fixed-size byte arrays and checks an installer
 * against them with libsodium. Both parsers accept either the text file or its base64, reduce it
 * to lines, decode each base64 line strictly and check its exact length before copying fields out
 * by offset. verify first checks the trusted comment's signature, then reads the device from its
 * start and checks the file signature, over a streamed BLAKE2b-512 digest for the prehashed form
 * or over the raw bytes otherwise.
 */
#include "update_signature.h"

#include <QtCore/QFileDevice>
#include <QtCore/QIODevice>
#include <QtCore/QList>

#include <sodium.h>

#include <cstring>

namespace vl::host::update_signature {

namespace {

// No trailing space here, unlike the trusted prefix, whose whole length is cut off to leave the
// comment text.
constexpr QByteArrayView kUntrusted = "untrusted comment:";
constexpr QByteArrayView kTrusted = "trusted comment: ";
// A signature file is a few hundred bytes; a comment longer than this is not one we wrote.
constexpr qsizetype kMaxTextBytes = 8192;
constexpr qint64 kChunkBytes = 64 * 1024;

// Any character outside base64 fails the decode, and an empty result fails too, so a blank line
// never yields a zero-length field.
std::optional<QByteArray> strictBase64(QByteArrayView text)
{
    const auto decoded = QByteArray::fromBase64Encoding(text.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    return decoded.decoded;
}

// The lines of a key or signature file, without line ends, trailing empty lines dropped.
QList<QByteArray> linesOf(const QByteArray &text)
{
    // Example: "a\r\nb\r\n\r\n" splits into "a\r", "b\r", "\r" and "", the carriage returns are
    // chopped and the two empty lines at the end removed, giving ["a", "b"].
    QList<QByteArray> lines = text.split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    while (!lines.isEmpty() && lines.constLast().trimmed().isEmpty())
        lines.removeLast();
    return lines;
}

// The file itself, or the base64 of it (how release feeds usually carry it).
std::optional<QByteArray> fileText(const QByteArray &raw)
{
    const QByteArray text = raw.trimmed();
    if (text.startsWith(kUntrusted))
        return text;
    // Not a file as it stands: the whole text is tried as one base64 block, and its decoding must
    // itself begin with the untrusted comment.
    auto decoded = strictBase64(text);
    if (decoded && decoded->trimmed().startsWith(kUntrusted))
        return decoded->trimmed();
    return std::nullopt;
}

template<std::size_t N>
void copyInto(std::array<std::uint8_t, N> &out, const QByteArray &bytes, qsizetype offset)
{
    // No bounds check here: callers copy only after checking the decoded length, so offset plus N
    // stays inside bytes.
    std::memcpy(out.data(), bytes.constData() + offset, N);
}

bool ensureSodium()
{
    // Initialised once per process; a failed start is remembered and makes every later verify
    // fail.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

Parsed<PublicKey> parsePublicKey(const QByteArray &text)
{
    if (text.size() > kMaxTextBytes)
        return {std::nullopt, QStringLiteral("the update key is too long")};
    QByteArray line = text.trimmed();
    // A key file is reduced to its second line; otherwise the trimmed text is taken as that base64
    // line by itself.
    if (const auto file = fileText(text)) {
        const QList<QByteArray> lines = linesOf(*file);
        if (lines.size() != 2)
            return {std::nullopt, QStringLiteral("the update key is not a key file")};
        line = lines.at(1).trimmed();
    }
    const auto bytes = strictBase64(line);
    // 42 bytes: the two-byte algorithm tag, the eight-byte key id at offset 2 and the 32-byte key
    // at offset 10.
    if (!bytes || bytes->size() != 42)
        return {std::nullopt, QStringLiteral("the update key is not a minisign key")};
    if (!bytes->startsWith("Ed"))
        return {std::nullopt, QStringLiteral("the update key is not an Ed25519 key")};
    PublicKey key;
    copyInto(key.keyId, *bytes, 2);
    copyInto(key.key, *bytes, 10);
    return {key, {}};
}

Parsed<Signature> parseSignature(const QByteArray &text)
{
    if (text.size() > kMaxTextBytes)
        return {std::nullopt, QStringLiteral("the signature is too long")};
    const auto file = fileText(text);
    if (!file)
        return {std::nullopt, QStringLiteral("the signature is not a minisign signature")};
    const QList<QByteArray> lines = linesOf(*file);
    if (lines.size() != 4 || !lines.at(0).startsWith(kUntrusted) || !lines.at(2).startsWith(kTrusted))
        return {std::nullopt, QStringLiteral("the signature is not a minisign signature")};

    const auto body = strictBase64(lines.at(1).trimmed());
    // 74 bytes: the two-byte algorithm tag, the key id at offset 2 and the 64-byte signature at
    // offset 10.
    if (!body || body->size() != 74)
        return {std::nullopt, QStringLiteral("the signature line is malformed")};
    Signature signature;
    if (body->startsWith("ED"))
        signature.prehashed = true;
    else if (!body->startsWith("Ed"))
        return {std::nullopt, QStringLiteral("the signature uses an unknown algorithm")};
    copyInto(signature.keyId, *body, 2);
    copyInto(signature.signature, *body, 10);

    // Kept byte for byte without trimming, since the global signature covers exactly these bytes.
    signature.trustedComment = lines.at(2).mid(kTrusted.size());
    const auto global = strictBase64(lines.at(3).trimmed());
    if (!global || global->size() != 64)
        return {std::nullopt, QStringLiteral("the trusted comment's signature is malformed")};
    copyInto(signature.globalSignature, *global, 0);
    return {signature, {}};
}

QString verify(QIODevice &device, const PublicKey &key, const Signature &signature)
{
    if (!ensureSodium())
        return QStringLiteral("the signature library could not start");
    // Checked first so that a signature made with another key gets its own message rather than a
    // plain mismatch.
    if (key.keyId != signature.keyId)
        return QStringLiteral("the installer was signed with another key");

    // The trusted comment is the signer's only when its own signature holds.
    QByteArray signedComment(reinterpret_cast<const char *>(signature.signature.data()),
                             qsizetype(signature.signature.size()));
    signedComment.append(signature.trustedComment);
    if (crypto_sign_verify_detached(signature.globalSignature.data(),
                                    reinterpret_cast<const unsigned char *>(signedComment.constData()),
                                    std::size_t(signedComment.size()), key.key.data())
        != 0)
        return QStringLiteral("the signature's trusted comment does not match");

    // A sequential device could not be rewound, and seek(0) makes the check cover the whole file
    // whatever was read from it before.
    if (!device.isOpen() || !device.isReadable() || device.isSequential() || !device.seek(0))
        return QStringLiteral("the installer could not be read");

    int verdict = -1;
    if (signature.prehashed) {
        crypto_generichash_state state;
        // No key and the largest output size, 64 bytes, which is the BLAKE2b-512 digest the
        // prehashed form signs.
        crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
        QByteArray chunk(kChunkBytes, Qt::Uninitialized);
        for (;;) {
            const qint64 n = device.read(chunk.data(), kChunkBytes);
            // A read error fails the whole check; zero bytes read means the end of the file.
            if (n < 0)
                return QStringLiteral("the installer could not be read");
            if (n == 0)
                break;
            crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(chunk.constData()),
                                      std::size_t(n));
        }
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash_final(&state, digest.data(), digest.size());
        verdict = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data());
    } else {
        // The legacy form signs the whole file: map it rather than copy it where we can.
        auto *file = qobject_cast<QFileDevice *>(&device);
        // An empty file, or a device that is not a file, is not mapped and is read in full
        // instead.
        uchar *mapped = file && file->size() > 0 ? file->map(0, file->size()) : nullptr;
        if (mapped) {
            verdict = crypto_sign_verify_detached(signature.signature.data(), mapped, std::size_t(file->size()),
                                                  key.key.data());
            file->unmap(mapped);
        } else {
            const QByteArray all = device.readAll();
            verdict = crypto_sign_verify_detached(signature.signature.data(),
                                                  reinterpret_cast<const unsigned char *>(all.constData()),
                                                  std::size_t(all.size()), key.key.data());
        }
    }
    if (verdict != 0)
        return QStringLiteral("the installer's signature does not match");
    return {};
}

} // namespace vl::host::update_signature
