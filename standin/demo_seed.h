#pragma once

#include <QtCore/QString>

namespace vl::standin {

class Database;

// The demo organisations that ./run signs in to and integration tests start from:
//   demo@velmora.test   "velmora-demo"   admin of "demo", extension 101, no two-step
//   agent@velmora.test  "velmora-agent"  agent of "demo" (extension 102) and owner of "acme"
//                                        (extension 201; "acme" has the records module off)
//   totp@velmora.test   "velmora-totp"   agent of "demo", extension 103, two-step on with the key
//                                        kTotpSecret and the recovery codes kTotpRecoveryCodes
//   policy@velmora.test "velmora-policy" agent of "secure" (extension 301), whose policy requires
//                                        two-step 14 days after seeding; not enrolled
//   noext@velmora.test  "velmora-noext"  agent of "demo" without an extension
// The passwords can be set with VL_STANDIN_<NAME>_PASSWORD (DEMO, AGENT, TOTP, POLICY, NOEXT).
// Seeding an existing database adds what is missing and changes nothing else.
namespace demo {
inline const QString kSlug = QStringLiteral("demo");
inline const QString kUserEmail = QStringLiteral("demo@velmora.test");
inline const QString kAgentEmail = QStringLiteral("agent@velmora.test");
inline const QString kTotpEmail = QStringLiteral("totp@velmora.test");
inline const QString kPolicyEmail = QStringLiteral("policy@velmora.test");
inline const QString kNoExtensionEmail = QStringLiteral("noext@velmora.test");
inline const QString kSecondSlug = QStringLiteral("acme");
inline const QString kPolicySlug = QStringLiteral("secure");
// Demo data, documented for trying two-step by hand: add this key to an authenticator app.
inline const QString kTotpSecret = QStringLiteral("VLDEMOTWOSTEPSECRETKEY234567ABCD");
inline const QStringList kTotpRecoveryCodes{QStringLiteral("velm-0001"), QStringLiteral("velm-0002"),
                                            QStringLiteral("velm-0003")};
inline constexpr qint64 kPolicyGraceMs = qint64(14) * 24 * 3600 * 1000;
} // namespace demo

// The modules an organisation can have; organisation routes name the one they need.
namespace modules {
inline const QString kPhone = QStringLiteral("phone");
inline const QString kCrm = QStringLiteral("crm");
inline const QString kInbox = QStringLiteral("inbox");
inline const QString kMessaging = QStringLiteral("messaging");
inline const QString kVoicemail = QStringLiteral("voicemail");
inline const QString kEmail = QStringLiteral("email");
} // namespace modules

// False with error on a database failure; nothing is half-written then.
bool seedDemo(Database &db, QString *error);

// Argon2id (libsodium's crypto_pwhash_str) of a password, and its check.
QString hashPassword(const QString &password);
bool verifyPassword(const QString &hash, const QString &password);

// Recovery codes are kept as the SHA-256 of their normal form: lower case, without spaces and
// dashes ("VELM-0001" and "velm0001" are the same code).
QString recoveryCodeHash(const QString &code);

} // namespace vl::standin
