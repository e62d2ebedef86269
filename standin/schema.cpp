/*
 * Defines the database schema as an ordered list of numbered migrations and brings a database file
 * up to the newest one. latestVersion() takes the version of the list's last entry. migrate()
 * reads SQLite's user_version and refuses a file that is newer than the list, or that has tables
 * but no version. It then switches the file to WAL, applies every statement of each missing
 * version inside one transaction, and sets user_version before committing. Its Result reports the
 * outcome, the versions before and after, and an error text on failure.
 */
#include "schema.h"

#include "database.h"
#include "standin_logging.h"

namespace vl::standin {

// Each entry is a version, the description logged once it is applied, and its statements. Versions
// ascend from 1 to 5, and migrate applies an entry only when its version exceeds the file's. A
// file at version n therefore never reruns entries up to n, so schema changes belong in a new
// entry at the end. memberships keys on (org_id, user_id), giving one role per user per
// organisation. Deleting a user sets extensions.user_id to NULL, making the extension one that
// layout offers to every member.
const QList<Schema::Migration> &Schema::migrations()
{
    // New records (inbox, contacts, calls, …) come as new migrations at the end of this list.
    static const QList<Migration> list{
        {1,
         QStringLiteral("organisations, users, roles, memberships, extensions, modules, settings"),
         {
             QStringLiteral("CREATE TABLE settings ("
                            " key TEXT PRIMARY KEY,"
                            " value TEXT NOT NULL)"),
             QStringLiteral("CREATE TABLE users ("
                            " id INTEGER PRIMARY KEY,"
                            " email TEXT NOT NULL UNIQUE COLLATE NOCASE,"
                            " name TEXT NOT NULL,"
                            " password_hash TEXT NOT NULL,"
                            " created_at INTEGER NOT NULL)"),
             QStringLiteral("CREATE TABLE orgs ("
                            " id INTEGER PRIMARY KEY,"
                            " slug TEXT NOT NULL UNIQUE,"
                            " name TEXT NOT NULL,"
                            " created_at INTEGER NOT NULL)"),
             QStringLiteral("CREATE TABLE roles ("
                            " id INTEGER PRIMARY KEY,"
                            " org_id INTEGER NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,"
                            " key TEXT NOT NULL,"
                            " name TEXT NOT NULL,"
                            " permissions TEXT NOT NULL DEFAULT '[]',"
                            " UNIQUE (org_id, key))"),
             QStringLiteral("CREATE TABLE memberships ("
                            " org_id INTEGER NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,"
                            " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                            " role_id INTEGER NOT NULL REFERENCES roles(id),"
                            " PRIMARY KEY (org_id, user_id))"),
             QStringLiteral("CREATE TABLE extensions ("
                            " id INTEGER PRIMARY KEY,"
                            " org_id INTEGER NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,"
                            " user_id INTEGER REFERENCES users(id) ON DELETE SET NULL,"
                            " number TEXT NOT NULL,"
                            " label TEXT NOT NULL DEFAULT '',"
                            " kind TEXT NOT NULL DEFAULT 'webrtc',"
                            " UNIQUE (org_id, number))"),
             QStringLiteral("CREATE TABLE org_modules ("
                            " org_id INTEGER NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,"
                            " module TEXT NOT NULL,"
                            " enabled INTEGER NOT NULL DEFAULT 1,"
                            " PRIMARY KEY (org_id, module))"),
         }},
        {2,
         QStringLiteral("access tokens, stored as SHA-256 hashes"),
         {
             QStringLiteral("CREATE TABLE access_tokens ("
                            " token_hash TEXT PRIMARY KEY,"
                            " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                            " issued_at INTEGER NOT NULL,"
                            " expires_at INTEGER NOT NULL,"
                            " revoked INTEGER NOT NULL DEFAULT 0)"),
             QStringLiteral("CREATE INDEX access_tokens_user ON access_tokens(user_id)"),
         }},
        {3,
         QStringLiteral("sign-in: two-step keys, recovery codes, challenges, device trust, hand-off codes, "
                        "organisation two-step policies, caller ids"),
         {
             // totp_secret: the authenticator key (base32) once two-step is on; totp_pending: the key
             // of an enrolment not yet confirmed.
             QStringLiteral("ALTER TABLE users ADD COLUMN totp_secret TEXT"),
             QStringLiteral("ALTER TABLE users ADD COLUMN totp_pending TEXT"),
             QStringLiteral("ALTER TABLE users ADD COLUMN mfa_failures INTEGER NOT NULL DEFAULT 0"),
             QStringLiteral("ALTER TABLE users ADD COLUMN mfa_locked_until INTEGER NOT NULL DEFAULT 0"),
             QStringLiteral("ALTER TABLE users ADD COLUMN step_up_required INTEGER NOT NULL DEFAULT 0"),
             QStringLiteral(
                 "ALTER TABLE users ADD COLUMN default_org_id INTEGER REFERENCES orgs(id) ON DELETE SET NULL"),
             // When the session passed a second step (code, recovery code or trusted device).
             QStringLiteral("ALTER TABLE access_tokens ADD COLUMN mfa_verified INTEGER NOT NULL DEFAULT 0"),
             // policy: "off", "optional" or "required"; grace_until in ms since the epoch (NULL: none).
             QStringLiteral("ALTER TABLE orgs ADD COLUMN mfa_policy TEXT NOT NULL DEFAULT 'off'"),
             QStringLiteral("ALTER TABLE orgs ADD COLUMN mfa_grace_until INTEGER"),
             QStringLiteral("CREATE TABLE recovery_codes ("
                            " id INTEGER PRIMARY KEY,"
                            " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                            " code_hash TEXT NOT NULL,"
                            " used_at INTEGER)"),
             QStringLiteral("CREATE INDEX recovery_codes_user ON recovery_codes(user_id)"),
             QStringLiteral("CREATE TABLE mfa_challenges ("
                            " token_hash TEXT PRIMARY KEY,"
                            " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                            " expires_at INTEGER NOT NULL,"
                            " used INTEGER NOT NULL DEFAULT 0)"),
             QStringLiteral("CREATE TABLE trust_tokens ("
                            " token_hash TEXT PRIMARY KEY,"
                            " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                            " created_at INTEGER NOT NULL,"
                            " expires_at INTEGER NOT NULL)"),
             QStringLiteral("CREATE TABLE handoff_codes ("
                            " code_hash TEXT PRIMARY KEY,"
                            " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                            " state TEXT NOT NULL,"
                            " mfa_verified INTEGER NOT NULL DEFAULT 0,"
                            " expires_at INTEGER NOT NULL,"
                            " used INTEGER NOT NULL DEFAULT 0)"),
             QStringLiteral("CREATE TABLE caller_ids ("
                            " id INTEGER PRIMARY KEY,"
                            " org_id INTEGER NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,"
                            " number TEXT NOT NULL,"
                            " label TEXT NOT NULL DEFAULT '',"
                            " UNIQUE (org_id, number))"),
             // Which organisation numbers an extension may show, and its primary one.
             QStringLiteral("CREATE TABLE extension_caller_ids ("
                            " extension_id INTEGER NOT NULL REFERENCES extensions(id) ON DELETE CASCADE,"
                            " caller_id INTEGER NOT NULL REFERENCES caller_ids(id) ON DELETE CASCADE,"
                            " is_primary INTEGER NOT NULL DEFAULT 0,"
                            " PRIMARY KEY (extension_id, caller_id))"),
         }},
        {4,
         QStringLiteral("contacts and their numbers"),
         {
             // search_name: the name and company in search form (lower case, no accents), so that
             // a search is one indexed-free scan of plain text. seed_key: the demo seed's own
             // name for a contact it made, so that seeding again adds nothing twice.
             QStringLiteral("CREATE TABLE contacts ("
                            " id INTEGER PRIMARY KEY,"
                            " org_id INTEGER NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,"
                            " display_name TEXT NOT NULL,"
                            " company_name TEXT NOT NULL DEFAULT '',"
                            " search_name TEXT NOT NULL DEFAULT '',"
                            " seed_key TEXT,"
                            " created_at INTEGER NOT NULL,"
                            " UNIQUE (org_id, seed_key))"),
             // digits: the ASCII digits of e164, what number searches match against.
             QStringLiteral("CREATE TABLE contact_numbers ("
                            " id INTEGER PRIMARY KEY,"
                            " contact_id INTEGER NOT NULL REFERENCES contacts(id) ON DELETE CASCADE,"
                            " position INTEGER NOT NULL,"
                            " label TEXT NOT NULL DEFAULT '',"
                            " e164 TEXT NOT NULL,"
                            " digits TEXT NOT NULL)"),
             QStringLiteral("CREATE INDEX contacts_org ON contacts(org_id, display_name)"),
             QStringLiteral("CREATE INDEX contact_numbers_contact ON contact_numbers(contact_id, position)"),
         }},
        {5,
         QStringLiteral("call records, their recordings and summaries"),
         {
             // One row per call of an extension. direction: "inbound" or "outbound"; phone_number:
             // the other party (E.164, an extension number, a SIP address or empty when withheld);
             // times in ms since the epoch, answered_at and ended_at NULL until they happen.
             // sim_call_id: the call simulator's Call-ID of a call the service handled live.
             QStringLiteral("CREATE TABLE call_records ("
                            " id INTEGER PRIMARY KEY,"
                            " org_id INTEGER NOT NULL REFERENCES orgs(id) ON DELETE CASCADE,"
                            " extension_id INTEGER NOT NULL REFERENCES extensions(id) ON DELETE CASCADE,"
                            " call_sid TEXT NOT NULL UNIQUE,"
                            " phone_number TEXT NOT NULL DEFAULT '',"
                            " direction TEXT NOT NULL,"
                            " internal INTEGER NOT NULL DEFAULT 0,"
                            " peer_extension TEXT NOT NULL DEFAULT '',"
                            " peer_name TEXT NOT NULL DEFAULT '',"
                            " via_number TEXT NOT NULL DEFAULT '',"
                            " via_label TEXT NOT NULL DEFAULT '',"
                            " started_at INTEGER NOT NULL,"
                            " answered_at INTEGER,"
                            " ended_at INTEGER,"
                            " assigned_user_id INTEGER REFERENCES users(id) ON DELETE SET NULL,"
                            " is_voicemail INTEGER NOT NULL DEFAULT 0,"
                            " sim_call_id TEXT,"
                            " seed_key TEXT,"
                            " UNIQUE (org_id, seed_key))"),
             QStringLiteral("CREATE INDEX call_records_extension ON call_records(extension_id, started_at)"),
             QStringLiteral("CREATE INDEX call_records_sim ON call_records(sim_call_id)"),
             QStringLiteral("CREATE TABLE call_recordings ("
                            " id INTEGER PRIMARY KEY,"
                            " call_id INTEGER NOT NULL REFERENCES call_records(id) ON DELETE CASCADE,"
                            " kind TEXT NOT NULL DEFAULT 'recording',"
                            " duration_secs INTEGER NOT NULL DEFAULT 0,"
                            " transcription TEXT NOT NULL DEFAULT '')"),
             // ready_at: the summary is written by then (a summary that arrives late).
             QStringLiteral("CREATE TABLE call_summaries ("
                            " call_sid TEXT PRIMARY KEY,"
                            " summary TEXT NOT NULL,"
                            " outcome TEXT NOT NULL DEFAULT '',"
                            " next_step TEXT NOT NULL DEFAULT '',"
                            " ready_at INTEGER NOT NULL DEFAULT 0)"),
         }},
    };
    // A reference to the function-local static, built once on first call, so callers may hold on
    // to it.
    return list;
}

// The version of the last entry, 5 with the list above; it assumes the list is not empty and
// ascends.
int Schema::latestVersion()
{
    return migrations().constLast().version;
}

// Each Result holds the outcome, the version before, the version after and an error text; every
// failure returns the starting version twice.
Schema::Result Schema::migrate(Database &db)
{
    // A new SQLite file reads 0; a negative value means the read failed.
    const int current = db.userVersion();
    // Failed keeps the negative value as both versions, with the database's last error.
    if (current < 0)
        return {Outcome::Failed, current, current, db.lastError()};
    // A file written by a later build is refused before anything is written, WAL included: a file
    // at version 7 against 5 returns TooNew with 7 and 7.
    if (current > latestVersion()) {
        return {Outcome::TooNew, current, current,
                QStringLiteral("the database has schema version %1, newer than the %2 this velmora-standin knows; "
                               "use a newer build or another --db file")
                    .arg(current)
                    .arg(latestVersion())};
    }
    // Version 0 is either a fresh file or an SQLite database made by something else; any entry in
    // sqlite_master, table or index, marks it as foreign. An empty file has 0 entries and goes on
    // to run all five migrations.
    if (current == 0) {
        const auto tables = db.scalar(QStringLiteral("SELECT count(*) FROM sqlite_master"));
        if (!tables)
            return {Outcome::Failed, current, current, db.lastError()};
        if (tables->toInt() > 0) {
            return {
                Outcome::Failed, current, current,
                QStringLiteral("the database has tables but no schema version: it was not made by velmora-standin")};
        }
    }
    // The file is ours and current enough to use: from here on it may be written.
    if (!db.enableWal())
        return {Outcome::Failed, current, current, db.lastError()};
    // WAL is already on at this point, so even an up-to-date open sets the journal mode.
    if (current == latestVersion())
        return {Outcome::UpToDate, current, current, {}};

    // All missing steps in one transaction: the file ends up either fully migrated or untouched.
    if (!db.transaction())
        return {Outcome::Failed, current, current, db.lastError()};
    // Runs in list order, skipping applied versions: from version 3 it runs 4, then 5.
    for (const Migration &m : migrations()) {
        if (m.version <= current)
            continue;
        // Statements run in their written order, so an ALTER TABLE must follow the CREATE TABLE it
        // changes; version 3 alters tables created by versions 1 and 2.
        for (const QString &sql : m.statements) {
            // SQLite DDL is transactional, so the rollback also undoes tables and columns created
            // by earlier statements. The error text is read before the rollback, so it is the
            // failing statement's error.
            if (!db.exec(sql).isActive()) {
                const QString error = db.lastError();
                db.rollback();
                return {Outcome::Failed, current, current,
                        QStringLiteral("migration to version %1 failed: %2").arg(m.version).arg(error)};
            }
        }
    }
    // user_version lives in the file header and is part of the transaction.
    if (!db.setUserVersion(latestVersion()) || !db.commit()) {
        // Also catches a failed commit; rolling back leaves the file at its starting version.
        const QString error = db.lastError();
        db.rollback();
        return {Outcome::Failed, current, current, QStringLiteral("migration failed: %1").arg(error)};
    }
    // Logged only after the commit, one line per applied version: starting from 3, there are lines
    // for 4 and 5.
    for (const Migration &m : migrations()) {
        if (m.version > current)
            qCInfo(lcStandin).noquote() << "database migrated to version" << m.version << "(" + m.description + ")";
    }
    // Migrated carries the starting version and latestVersion().
    return {Outcome::Migrated, current, latestVersion(), {}};
}

} // namespace vl::standin
