#pragma once

#include <QtCore/QString>

namespace vl::standin {

class Database;

// The demo organisation "demo" that ./run signs in to and integration tests start from:
//   demo@velmora.test  (admin of "demo", extension 101)   password "velmora-demo"
//   agent@velmora.test (agent of "demo", extension 102; owner of "acme", where "crm" is off)
// The passwords can be set with VL_STANDIN_DEMO_PASSWORD and VL_STANDIN_AGENT_PASSWORD. Seeding
// an existing database adds what is missing and changes nothing else.
namespace demo {
inline const QString kSlug = QStringLiteral("demo");
inline const QString kUserEmail = QStringLiteral("demo@velmora.test");
inline const QString kAgentEmail = QStringLiteral("agent@velmora.test");
inline const QString kSecondSlug = QStringLiteral("acme");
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

} // namespace vl::standin
