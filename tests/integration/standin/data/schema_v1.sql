-- A database as the first release of velmora-standin left it (schema version 1), with one user of
-- its own. Frozen: it stands for files made by old builds.
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE users (id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE COLLATE NOCASE, name TEXT NOT NULL, password_hash TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE TABLE orgs (id INTEGER PRIMARY KEY, slug TEXT NOT NULL UNIQUE, name TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE TABLE roles (id INTEGER PRIMARY KEY, org_id INTEGER NOT NULL REFERENCES orgs(id) ON DELETE CASCADE, key TEXT NOT NULL, name TEXT NOT NULL, permissions TEXT NOT NULL DEFAULT '[]', UNIQUE (org_id, key));
CREATE TABLE memberships (org_id INTEGER NOT NULL REFERENCES orgs(id) ON DELETE CASCADE, user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE, role_id INTEGER NOT NULL REFERENCES roles(id), PRIMARY KEY (org_id, user_id));
CREATE TABLE extensions (id INTEGER PRIMARY KEY, org_id INTEGER NOT NULL REFERENCES orgs(id) ON DELETE CASCADE, user_id INTEGER REFERENCES users(id) ON DELETE SET NULL, number TEXT NOT NULL, label TEXT NOT NULL DEFAULT '', kind TEXT NOT NULL DEFAULT 'webrtc', UNIQUE (org_id, number));
CREATE TABLE org_modules (org_id INTEGER NOT NULL REFERENCES orgs(id) ON DELETE CASCADE, module TEXT NOT NULL, enabled INTEGER NOT NULL DEFAULT 1, PRIMARY KEY (org_id, module));
INSERT INTO users (email, name, password_hash, created_at) VALUES ('old@velmora.test', 'Olga Old', '$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$unused', 1700000000000);
INSERT INTO orgs (slug, name, created_at) VALUES ('legacy', 'Legacy Ltd', 1700000000000);
INSERT INTO roles (org_id, key, name, permissions) VALUES (1, 'owner', 'Owner', '["*"]');
INSERT INTO memberships (org_id, user_id, role_id) VALUES (1, 1, 1);
INSERT INTO org_modules (org_id, module, enabled) VALUES (1, 'phone', 1);
PRAGMA user_version = 1;
