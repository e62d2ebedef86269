/*
 * Fills a database with fixed demo organisations, users, roles, memberships, extensions, caller
 * IDs, modules and contacts, and provides the password and recovery-code hashing they use.
 * seedDemo() opens a transaction, runs a Seeder and then seedDemoCalls(), and commits only when
 * all of them succeed; otherwise it rolls back. Seeder inserts with INSERT OR IGNORE or after an
 * existence lookup, then reads ids back by natural key, so seeding an already seeded database adds
 * only what is missing. check() and idOf() keep the first failure in m_ok and m_error.
 */
#include "demo_seed.h"

#include "call_log.h"
#include "database.h"
#include "service_time.h"
#include "standin_logging.h"

#include "phone_number.h"
#include "text_clean.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include <sodium.h>

namespace vl::standin {

namespace {

// Argon2id at a cost a stand-in can afford: the interactive preset takes over a second per hash
// on a two-core test machine, and every test starts a fresh service and signs in. The hash text
// records its own cost, so verifying needs no setting.
constexpr unsigned long long kPasswordOpsLimit = 2;
constexpr size_t kPasswordMemLimit = 8 * 1024 * 1024;

// The permissions are stored as a compact JSON array through permissionsJson().
struct RoleSeed
{
    const char *key;
    const char *name;
    QStringList permissions;
};

// passwordVariable names the environment variable that is read before falling back to
// defaultPassword. Both are used only when the user row is first created.
struct UserSeed
{
    QString email;
    QString name;
    const char *passwordVariable;
    const char *defaultPassword;
};

// Each organisation gets one org_modules row per entry.
const QStringList kAllModules{modules::kPhone,     modules::kCrm,       modules::kInbox,
                              modules::kMessaging, modules::kVoicemail, modules::kEmail};

struct NumberSeed
{
    const char *label;
    const char *e164;
};

// key becomes contacts.seed_key, which is how a later seeding finds that the contact is already
// present. The numbers keep their list order as their position.
struct ContactSeed
{
    const char *key;
    const char *name; // UTF-8
    const char *company;
    QList<NumberSeed> numbers;
};

// A few customers of each demo organisation, enough to find someone by name or number from the
// keypad: names of several origins, companies shared by several people, numbers in the fictional
// 555-01xx range of US area codes and a few from abroad.
const QList<ContactSeed> kDemoContacts{
    {"maya", "Maya Okafor", "Harbor Dental", {{"mobile", "+15550102000"}, {"work", "+17275550118"}}},
    {"jose", "José Álvarez-Núñez", "Álvarez Roofing", {{"work", "+17275550142"}, {"mobile", "+17275550143"}}},
    {"siobhan", "Siobhán O'Connor", "Harbor Dental", {{"work", "+16175550117"}}},
    {"lan", "Nguyễn Thị Lan", "", {{"mobile", "+14085550163"}}},
    {"priya",
     "Priya Raghunathan",
     "Lakeside Veterinary",
     {{"work", "+13125550188"}, {"mobile", "+13125550189"}, {"home", "+13125550190"}}},
    {"mehmet", "Mehmet Yılmaz", "Lakeside Veterinary", {{"work", "+442079460958"}}},
    {"cher", "Cher", "", {{"mobile", "+16045550111"}}},
    {"ana", "Ana-Sofía García", "Casa Verde", {{"work", "+525555550123"}}},
    {"lukasz", "Łukasz Wiśniewski", "Northwind Freight", {{"work", "+12065550176"}, {"fax", "+12065550177"}}},
    {"mark", "Mark O'Brien", "Northwind Freight", {{"mobile", "+12065550199"}}},
};
// These contacts are seeded into the second organisation only.
const QList<ContactSeed> kAcmeContacts{
    {"rosa", "Rosa Delgado", "Delgado Bakery", {{"mobile", "+15125550131"}}},
    {"tom", "Tom Becker", "", {{"home", "+15125550132"}, {"mobile", "+15125550133"}}},
};

// Example: {"calls.place","messages.send"} becomes ["calls.place","messages.send"] with no spaces.
QString permissionsJson(const QStringList &permissions)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(permissions)).toJson(QJsonDocument::Compact));
}

// Holds the database by reference, so it must not outlive it.
class Seeder
{
public:
    explicit Seeder(Database &db)
        : m_db(db)
    {
    }

    bool run()
    {
        const UserSeed demoUser{demo::kUserEmail, QStringLiteral("Dana Demo"), "VL_STANDIN_DEMO_PASSWORD",
                                "velmora-demo"};
        const UserSeed agentUser{demo::kAgentEmail, QStringLiteral("Alex Agent"), "VL_STANDIN_AGENT_PASSWORD",
                                 "velmora-agent"};
        const UserSeed totpUser{demo::kTotpEmail, QStringLiteral("Toni Twostep"), "VL_STANDIN_TOTP_PASSWORD",
                                "velmora-totp"};
        const UserSeed policyUser{demo::kPolicyEmail, QStringLiteral("Pat Policy"), "VL_STANDIN_POLICY_PASSWORD",
                                  "velmora-policy"};
        const UserSeed noExtensionUser{demo::kNoExtensionEmail, QStringLiteral("Nico Noext"),
                                       "VL_STANDIN_NOEXT_PASSWORD", "velmora-noext"};
        const QList<RoleSeed> roles{
            {"owner", "Owner", {QStringLiteral("*")}},
            {"admin",
             "Admin",
             {QStringLiteral("calls.place"), QStringLiteral("calls.control"), QStringLiteral("messages.send"),
              QStringLiteral("contacts.edit"), QStringLiteral("records.edit"), QStringLiteral("approvals.decide"),
              QStringLiteral("settings.manage")}},
            {"agent",
             "Agent",
             {QStringLiteral("calls.place"), QStringLiteral("calls.control"), QStringLiteral("messages.send"),
              QStringLiteral("contacts.edit"), QStringLiteral("records.edit")}},
        };

        // Users and organisations come first because every later row refers to their ids.
        const qint64 demoId = user(demoUser);
        const qint64 agentId = user(agentUser);
        const qint64 demoOrg = org(demo::kSlug, QStringLiteral("Demo Company"));
        const qint64 totpId = user(totpUser);
        const qint64 policyId = user(policyUser);
        const qint64 noExtensionId = user(noExtensionUser);
        const qint64 acmeOrg = org(demo::kSecondSlug, QStringLiteral("Acme Supply"));
        const qint64 secureOrg = org(demo::kPolicySlug, QStringLiteral("Secure Holdings"));
        // Stops here so that no rows are written with an id that a failed lookup turned into 0.
        if (!m_ok)
            return false;

        // Roles must exist before member() looks up their ids by organisation and key.
        for (const RoleSeed &r : roles) {
            role(demoOrg, r);
            role(acmeOrg, r);
            role(secureOrg, r);
        }
        member(demoOrg, demoId, "admin");
        member(demoOrg, agentId, "agent");
        member(acmeOrg, agentId, "owner");
        member(demoOrg, totpId, "agent");
        member(secureOrg, policyId, "agent");
        member(demoOrg, noExtensionId, "agent");
        const qint64 ext101 = extension(demoOrg, demoId, QStringLiteral("101"), QStringLiteral("Dana Demo"));
        const qint64 ext102 = extension(demoOrg, agentId, QStringLiteral("102"), QStringLiteral("Alex Agent"));
        const qint64 ext103 = extension(demoOrg, totpId, QStringLiteral("103"), QStringLiteral("Toni Twostep"));
        const qint64 ext201 = extension(acmeOrg, agentId, QStringLiteral("201"), QStringLiteral("Front desk"));
        const qint64 ext301 = extension(secureOrg, policyId, QStringLiteral("301"), QStringLiteral("Pat Policy"));
        for (const QString &m : kAllModules) {
            module(demoOrg, m, true);
            // Acme runs in address-book mode: no records module.
            module(acmeOrg, m, m != modules::kCrm);
            module(secureOrg, m, true);
        }

        const qint64 demoMain = callerId(demoOrg, QStringLiteral("+15555550100"), QStringLiteral("Main line"));
        const qint64 demoSales = callerId(demoOrg, QStringLiteral("+15555550101"), QStringLiteral("Sales"));
        const qint64 acmeMain = callerId(acmeOrg, QStringLiteral("+15555550200"), QStringLiteral("Acme main"));
        const qint64 secureMain = callerId(secureOrg, QStringLiteral("+15555550300"), QStringLiteral("Secure main"));
        // Each extension of the first organisation gets the main line as its primary caller ID and
        // the sales line as a non-primary choice.
        for (const qint64 ext : {ext101, ext102, ext103}) {
            allowCallerId(ext, demoMain, true);
            allowCallerId(ext, demoSales, false);
        }
        allowCallerId(ext201, acmeMain, true);
        allowCallerId(ext301, secureMain, true);
        for (const ContactSeed &c : kDemoContacts)
            contact(demoOrg, c);
        for (const ContactSeed &c : kAcmeContacts)
            contact(acmeOrg, c);

        // Two-step: a fixed key for the demo user who has it on, and a policy with a grace date.
        check(m_db.exec(QStringLiteral("UPDATE users SET totp_secret = ? WHERE id = ? AND totp_secret IS NULL"
                                       " AND NOT EXISTS (SELECT 1 FROM recovery_codes WHERE user_id = ?)"),
                        {demo::kTotpSecret, totpId, totpId}));
        // A failed count read becomes 1 through value_or, so codes are inserted only when the
        // query confirms that there are none.
        if (m_db.scalar(QStringLiteral("SELECT count(*) FROM recovery_codes WHERE user_id = ?"), {totpId})
                .value_or(QVariant(1))
                .toInt()
            == 0) {
            // Each code is stored as its recoveryCodeHash(), never as the code text.
            for (const QString &code : demo::kTotpRecoveryCodes) {
                check(m_db.exec(QStringLiteral("INSERT INTO recovery_codes(user_id, code_hash) VALUES(?, ?)"),
                                {totpId, recoveryCodeHash(code)}));
            }
        }
        // The grace date is set only while it is NULL, so seeding again does not move it forward.
        // It lies kPolicyGraceMs, 14 days, after the first seeding.
        check(m_db.exec(QStringLiteral("UPDATE orgs SET mfa_policy = 'required', mfa_grace_until = ? "
                                       "WHERE id = ? AND mfa_grace_until IS NULL"),
                        {nowMs() + demo::kPolicyGraceMs, secureOrg}));
        // Returns false when any step failed, and the caller then rolls back the whole
        // transaction.
        return m_ok;
    }

    QString error() const { return m_error; }

private:
    // Records only the first failure, so the message names the earliest statement that failed.
    void check(const QSqlQuery &q)
    {
        if (!q.isActive() && m_ok) {
            m_ok = false;
            m_error = m_db.lastError();
        }
    }

    // Returns 0 and marks the seeding failed when the row is missing or the lookup failed. Callers
    // pass that 0 on, which is why run() stops after the id lookups.
    qint64 idOf(const QString &sql, const QVariantList &bindings)
    {
        const auto id = m_db.scalar(sql, bindings);
        if (!id) {
            if (m_ok)
                m_error = QStringLiteral("seed lookup failed: %1").arg(m_db.lastError());
            m_ok = false;
            return 0;
        }
        return id->toLongLong();
    }

    // Hashes and inserts only when no row has this email, so an existing user's password is never
    // reset. The id is then read back by email.
    qint64 user(const UserSeed &u)
    {
        if (!m_db.scalar(QStringLiteral("SELECT id FROM users WHERE email = ?"), {u.email})) {
            const QString password = qEnvironmentVariableIsSet(u.passwordVariable)
                                       ? qEnvironmentVariable(u.passwordVariable)
                                       : QString::fromLatin1(u.defaultPassword);
            const QString hash = hashPassword(password);
            // hashPassword() returns an empty string when libsodium fails.
            if (hash.isEmpty()) {
                m_ok = false;
                m_error = QStringLiteral("could not hash a password (out of memory)");
                return 0;
            }
            check(m_db.exec(
                QStringLiteral("INSERT INTO users(email, name, password_hash, created_at) VALUES(?, ?, ?, ?)"),
                {u.email, u.name, hash, nowMs()}));
        }
        return idOf(QStringLiteral("SELECT id FROM users WHERE email = ?"), {u.email});
    }

    // INSERT OR IGNORE skips an organisation whose row already exists, and that organisation's
    // name is left as it was.
    qint64 org(const QString &slug, const QString &name)
    {
        check(m_db.exec(QStringLiteral("INSERT OR IGNORE INTO orgs(slug, name, created_at) VALUES(?, ?, ?)"),
                        {slug, name, nowMs()}));
        return idOf(QStringLiteral("SELECT id FROM orgs WHERE slug = ?"), {slug});
    }

    void role(qint64 orgId, const RoleSeed &r)
    {
        check(m_db.exec(
            QStringLiteral("INSERT OR IGNORE INTO roles(org_id, key, name, permissions) VALUES(?, ?, ?, ?)"),
            {orgId, QString::fromLatin1(r.key), QString::fromLatin1(r.name), permissionsJson(r.permissions)}));
    }

    // The role is found by its key within the same organisation, so each organisation's own role
    // row is used.
    void member(qint64 orgId, qint64 userId, const char *roleKey)
    {
        const qint64 roleId = idOf(QStringLiteral("SELECT id FROM roles WHERE org_id = ? AND key = ?"),
                                   {orgId, QString::fromLatin1(roleKey)});
        check(m_db.exec(QStringLiteral("INSERT OR IGNORE INTO memberships(org_id, user_id, role_id) VALUES(?, ?, ?)"),
                        {orgId, userId, roleId}));
    }

    // Seeded extensions always get the kind 'webrtc'.
    qint64 extension(qint64 orgId, qint64 userId, const QString &number, const QString &label)
    {
        check(m_db.exec(QStringLiteral("INSERT OR IGNORE INTO extensions(org_id, user_id, number, label, kind) "
                                       "VALUES(?, ?, ?, ?, 'webrtc')"),
                        {orgId, userId, number, label}));
        return idOf(QStringLiteral("SELECT id FROM extensions WHERE org_id = ? AND number = ?"), {orgId, number});
    }

    qint64 callerId(qint64 orgId, const QString &number, const QString &label)
    {
        check(m_db.exec(QStringLiteral("INSERT OR IGNORE INTO caller_ids(org_id, number, label) VALUES(?, ?, ?)"),
                        {orgId, number, label}));
        return idOf(QStringLiteral("SELECT id FROM caller_ids WHERE org_id = ? AND number = ?"), {orgId, number});
    }

    void allowCallerId(qint64 extensionId, qint64 callerIdId, bool primary)
    {
        check(
            m_db.exec(QStringLiteral("INSERT OR IGNORE INTO extension_caller_ids(extension_id, caller_id, is_primary) "
                                     "VALUES(?, ?, ?)"),
                      {extensionId, callerIdId, primary ? 1 : 0}));
    }

    // Existence is judged by seed_key alone, so a seeded contact that was edited later keeps its
    // edits and its numbers are not added again.
    void contact(qint64 orgId, const ContactSeed &c)
    {
        const QString key = QString::fromLatin1(c.key);
        if (m_db.scalar(QStringLiteral("SELECT 1 FROM contacts WHERE org_id = ? AND seed_key = ?"), {orgId, key}))
            return;
        const QString name = QString::fromUtf8(c.name);
        const QString company = QString::fromUtf8(c.company);
        // searchForm receives the name and company joined by a newline; for "Cher" with no company
        // that is "Cher\n".
        check(m_db.exec(QStringLiteral("INSERT INTO contacts(org_id, display_name, company_name, search_name, "
                                       "seed_key, created_at) VALUES(?, ?, ?, ?, ?, ?)"),
                        {orgId, name, company, base::text::searchForm(name + QLatin1Char('\n') + company), key,
                         nowMs()}));
        const qint64 id =
            idOf(QStringLiteral("SELECT id FROM contacts WHERE org_id = ? AND seed_key = ?"), {orgId, key});
        for (int i = 0; i < c.numbers.size(); ++i) {
            const QString e164 = QString::fromLatin1(c.numbers.at(i).e164);
            // position is the index in the seed list, starting at 0.
            check(m_db.exec(QStringLiteral("INSERT INTO contact_numbers(contact_id, position, label, e164, digits) "
                                           "VALUES(?, ?, ?, ?, ?)"),
                            {id, i, QString::fromLatin1(c.numbers.at(i).label), e164, base::phone::asciiDigits(e164)}));
        }
    }

    // An existing module row keeps its enabled flag, and only missing rows take the seed's value.
    void module(qint64 orgId, const QString &name, bool enabled)
    {
        check(m_db.exec(QStringLiteral("INSERT OR IGNORE INTO org_modules(org_id, module, enabled) VALUES(?, ?, ?)"),
                        {orgId, name, enabled ? 1 : 0}));
    }

    Database &m_db;
    bool m_ok = true;
    QString m_error;
};

} // namespace

bool seedDemo(Database &db, QString *error)
{
    if (!db.transaction()) {
        if (error)
            *error = db.lastError();
        return false;
    }
    Seeder seeder(db);
    QString callsError;
    // seedDemoCalls() runs only after the Seeder succeeded, and the commit only after both. Any
    // false result rolls back everything written in this transaction.
    if (!seeder.run() || !seedDemoCalls(db, &callsError) || !db.commit()) {
        db.rollback();
        if (error)
            *error = !seeder.error().isEmpty() ? seeder.error() : !callsError.isEmpty() ? callsError : db.lastError();
        return false;
    }
    return true;
}

// crypto_pwhash_str writes a NUL-terminated ASCII string that encodes the algorithm, cost and
// salt, so fromLatin1 converts it. A nonzero result, such as when memory is not available, gives
// an empty string.
QString hashPassword(const QString &password)
{
    const QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, utf8.constData(), static_cast<unsigned long long>(utf8.size()), kPasswordOpsLimit,
                          kPasswordMemLimit)
        != 0)
        return {};
    return QString::fromLatin1(out);
}

bool verifyPassword(const QString &hash, const QString &password)
{
    const QByteArray h = hash.toLatin1();
    const QByteArray utf8 = password.toUtf8();
    // libsodium reads the cost from the hash text itself, so hashes made with other limits still
    // verify.
    return crypto_pwhash_str_verify(h.constData(), utf8.constData(), static_cast<unsigned long long>(utf8.size())) == 0;
}

QString recoveryCodeHash(const QString &code)
{
    QString normal;
    // Example: " Velm 0002 " becomes "velm0002" after spaces are dropped and letters are lowered.
    // The result is the 64 lower-case hex characters of its SHA-256.
    for (const QChar c : code) {
        if (!c.isSpace() && c != QLatin1Char('-'))
            normal += c.toLower();
    }
    return QString::fromLatin1(QCryptographicHash::hash(normal.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace vl::standin
