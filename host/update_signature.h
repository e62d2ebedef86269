#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <array>
#include <cstdint>
#include <optional>

class QIODevice;

// Detached minisign signatures of update installers.
//
// A public key is "Ed", an 8-byte key id and a 32-byte Ed25519 key. A signature file is four lines:
// an untrusted comment, the base64 of the algorithm ("Ed": Ed25519 over the file; "ED": Ed25519
// over the file's BLAKE2b-512), the key id and the 64-byte signature, then "trusted comment: …",
// then the base64 of an Ed25519 signature over (file signature ‖ trusted comment). Everything is
// checked, and anything missing or malformed fails: an installer runs only after this says yes.
namespace vl::host::update_signature {

struct PublicKey
{
    std::array<std::uint8_t, 8> keyId{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature
{
    bool prehashed = false; // "ED"
    std::array<std::uint8_t, 8> keyId{};
    std::array<std::uint8_t, 64> signature{};
    QByteArray trustedComment; // the text after "trusted comment: "
    std::array<std::uint8_t, 64> globalSignature{};
};

template<typename T>
struct Parsed
{
    std::optional<T> value;
    QString error; // set when value is not
};

// The key as configured: the base64 of the two-line key file, the key file itself, or its
// base64 line alone.
Parsed<PublicKey> parsePublicKey(const QByteArray &text);

// The signature as the release feed gives it: the signature file, or the base64 of it.
Parsed<Signature> parseSignature(const QByteArray &text);

// Reads device from its start to its end and checks the signature of exactly those bytes. Empty
// on success, else why it failed. The device must be open for reading and seekable.
QString verify(QIODevice &device, const PublicKey &key, const Signature &signature);

} // namespace vl::host::update_signature
