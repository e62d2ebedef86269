#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>

namespace vl::standin::totp {

// Time-based one-time codes as authenticator apps make them: HMAC-SHA-1, 6 digits, 30-second
// steps counted from the Unix epoch.
inline constexpr qint64 kStepMs = 30'000;
inline constexpr int kDigits = 6;

// RFC 4648 base32 (A–Z, 2–7), the form authenticator keys are shown and typed in. Decoding ignores
// case, spaces, dashes and trailing "="; anything else makes it fail.
QString base32Encode(const QByteArray &bytes);
std::optional<QByteArray> base32Decode(const QString &text);

// A new random key of 20 bytes, base32.
QString newSecret();

// The code of the step holding timeMs.
QString codeAt(const QByteArray &key, qint64 timeMs);
// True when code is the code of the current step or of the one just before or after it.
bool verify(const QByteArray &key, const QString &code, qint64 nowMs);

} // namespace vl::standin::totp
