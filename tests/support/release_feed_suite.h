#pragma once

// A test suite against the stand-in's release feed: one stand-in and one release signing key for
// the suite, installers put on the feed, and manifests offering them.
#include "release_signing.h"
#include "standin_fixture.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <gtest/gtest.h>

namespace vl::test {

class ReleaseFeedSuite : public ::testing::Test
{
protected:
    static inline const QString kManifestPath = QStringLiteral("/releases/manifest.json");

    static void SetUpTestSuite()
    {
        standin = new StandinProcess();
        ASSERT_TRUE(standin->start()) << standin->stderrLog().toStdString();
        signing = new ReleaseSigning;
        ASSERT_TRUE(signing->make()) << signing->error().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete standin;
        delete signing;
    }

    static QString manifestUrl() { return standin->baseUrl().toString() + kManifestPath; }
    static QString installerPath(const QString &name) { return QStringLiteral("/releases/files/") + name; }

    // Serves bytes at installerPath(name).
    static void putInstaller(const QString &name, const QByteArray &bytes)
    {
        ASSERT_EQ(standin->send("PUT", QStringLiteral("/__standin/releases/files/") + name, bytes, {}).status, 204);
    }

    // What the manifest answers from now on.
    static void serveManifest(int status, const QByteArray &body)
    {
        ASSERT_EQ(standin
                      ->request("PUT", QStringLiteral("/__standin/releases/manifest"),
                                QJsonObject{{QStringLiteral("status"), status},
                                            {QStringLiteral("body"), QString::fromUtf8(body)}})
                      .status,
                  204);
    }

    // The feed offers version: the installer name (holding installer) signed by signer. Without
    // length the installer comes without Content-Length.
    static void offer(const QString &version, const QString &name, const QByteArray &installer, ReleaseSigning &signer,
                      bool length = true)
    {
        QJsonObject manifest;
        manifest.insert(QStringLiteral("version"), version);
        manifest.insert(QStringLiteral("notes"), QStringLiteral("  Clearer calls  "));
        manifest.insert(QStringLiteral("pub_date"), QStringLiteral("2026-12-01T10:00:00Z"));
        manifest.insert(QStringLiteral("url"), QString(standin->baseUrl().toString() + installerPath(name)
                                                       + (length ? QString() : QStringLiteral("?length=0"))));
        manifest.insert(QStringLiteral("signature"), QString::fromLatin1(signer.sign(installer).toBase64()));
        serveManifest(200, QJsonDocument(manifest).toJson(QJsonDocument::Compact));
    }

    static inline StandinProcess *standin = nullptr;
    static inline ReleaseSigning *signing = nullptr;
};

} // namespace vl::test
