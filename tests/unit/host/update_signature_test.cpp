#include "release_signing.h"
#include "update_signature.h"
#include "updater.h"

#include <QtCore/QBuffer>
#include <QtCore/QTemporaryFile>
#include <gtest/gtest.h>

#include <functional>

namespace sig = vl::host::update_signature;
using vl::test::ReleaseSigning;

namespace {

class UpdateSignature : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        signing = new ReleaseSigning;
        ASSERT_TRUE(signing->make()) << signing->error().toStdString();
        other = new ReleaseSigning;
        ASSERT_TRUE(other->make()) << other->error().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete signing;
        delete other;
    }

    // Empty when the signature of payload verifies with key, else why not.
    static QString check(const QByteArray &payload, const QByteArray &signatureText, const QByteArray &keyText)
    {
        const auto key = sig::parsePublicKey(keyText);
        if (!key.value)
            return QStringLiteral("key: ") + key.error;
        const auto signature = sig::parseSignature(signatureText);
        if (!signature.value)
            return QStringLiteral("signature: ") + signature.error;
        QTemporaryFile file;
        if (!file.open() || file.write(payload) != payload.size() || !file.flush())
            return QStringLiteral("no file");
        return sig::verify(file, *key.value, *signature.value);
    }

    static inline ReleaseSigning *signing = nullptr;
    static inline ReleaseSigning *other = nullptr;
};

// Flips one bit of the decoded bytes of a base64 line of a signature file.
QByteArray flipInLine(const QByteArray &file, int line, int byte)
{
    QList<QByteArray> lines = file.split('\n');
    QByteArray decoded = QByteArray::fromBase64(lines[line]);
    decoded[byte] = char(decoded[byte] ^ 0x01);
    lines[line] = decoded.toBase64();
    return lines.join('\n');
}

} // namespace

TEST_F(UpdateSignature, SignaturesMadeByTheToolVerifyInEveryFormTheKeyAndSignatureComeIn)
{
    const QByteArray payload = QByteArray(300'000, 'x') + "installer";
    const QByteArray prehashed = signing->sign(payload);
    const QByteArray legacy = signing->sign(payload, QStringLiteral("legacy"), true);
    ASSERT_FALSE(prehashed.isEmpty()) << signing->error().toStdString();
    ASSERT_FALSE(legacy.isEmpty()) << signing->error().toStdString();
    const QByteArray keyLine = signing->publicKeyFile().split('\n').at(1);

    EXPECT_EQ(signing->publicKeySetting().size(), 152);
    for (const QByteArray &key : {signing->publicKeySetting(), signing->publicKeyFile(), keyLine}) {
        EXPECT_EQ(check(payload, prehashed, key), QString()) << key.constData();
        EXPECT_EQ(check(payload, legacy, key), QString()) << key.constData();
        EXPECT_EQ(check(payload, prehashed.toBase64(), key), QString()) << "the feed's base64 form";
    }
    EXPECT_TRUE(sig::parseSignature(prehashed).value->prehashed);
    EXPECT_FALSE(sig::parseSignature(legacy).value->prehashed);
    EXPECT_EQ(sig::parseSignature(prehashed).value->trustedComment, "velmora test");
}

TEST_F(UpdateSignature, AnyChangeToFileSignatureCommentOrKeyFails)
{
    const QByteArray payload = "the installer that will run";
    const QByteArray good = signing->sign(payload);
    const QByteArray key = signing->publicKeySetting();
    ASSERT_EQ(check(payload, good, key), QString());

    QByteArray flippedFile = payload;
    flippedFile[3] = char(flippedFile[3] ^ 0x01);
    QByteArray otherComment = good;
    otherComment.replace("trusted comment: velmora test", "trusted comment: velmora tesT");
    // "ED" → "Ed": the signature of the file's hash checked as a signature of the file.
    QByteArray asLegacy = good;
    {
        QList<QByteArray> lines = good.split('\n');
        QByteArray decoded = QByteArray::fromBase64(lines[1]);
        decoded[1] = 'd';
        lines[1] = decoded.toBase64();
        asLegacy = lines.join('\n');
    }
    // The signature with another key id (the rest left alone).
    const QByteArray otherKeyId = flipInLine(good, 1, 4);

    struct Row
    {
        const char *name;
        QByteArray payload;
        QByteArray signature;
        QByteArray key;
    };
    const Row rows[] = {
        {"a flipped byte in the file", flippedFile, good, key},
        {"a flipped byte in the signature", payload, flipInLine(good, 1, 20), key},
        {"a flipped byte in the trusted comment", payload, otherComment, key},
        {"a flipped byte in the comment's signature", payload, flipInLine(good, 3, 7), key},
        {"another key id", payload, otherKeyId, key},
        {"another key", payload, good, other->publicKeySetting()},
        {"a prehashed signature checked as a plain one", payload, asLegacy, key},
        {"an empty signature", payload, "", key},
        {"a truncated signature", payload, good.left(good.size() / 2), key},
        {"a signature without its trusted comment", payload, good.left(good.indexOf("trusted comment:")), key},
        {"an empty key", payload, good, ""},
        {"a truncated key", payload, good, key.left(100)},
        {"garbage", payload, QByteArray(5000, '\n'), key},
    };
    for (const Row &row : rows)
        EXPECT_NE(check(row.payload, row.signature, row.key), QString()) << row.name;
}

TEST(UpdateManifest, ReadsBothFormsAndNamesWhatIsMissing)
{
    const QString target = QStringLiteral("linux-x86_64");
    struct Row
    {
        const char *name;
        QByteArray body;
        const char *error; // empty: read
    };
    const Row rows[] = {
        {"top level", R"({"version":"1.2.0","notes":"n","url":"https://r.example/v.tgz","signature":"s"})", ""},
        {"platforms",
         R"({"version":"v1.2.0","pub_date":"2026-12-01T10:00:00Z","platforms":{"linux-x86_64":{"url":"https://r.example/v.tgz","signature":"s"}}})",
         ""},
        {"no signature", R"({"version":"1.2.0","url":"https://r.example/v.tgz"})",
         "the `signature` field was not set on the updater response"},
        {"no url", R"({"version":"1.2.0","signature":"s"})", "the `url` field was not set on the updater response"},
        {"bad date", R"({"version":"1.2.0","pub_date":"yesterday","url":"https://r.example/v","signature":"s"})",
         "invalid value for `pub_date`"},
        {"not this platform",
         R"({"version":"1.2.0","platforms":{"windows-x86_64":{"url":"https://r.example/v.exe","signature":"s"}}})",
         "the platform `linux-x86_64` was not found on the response `platforms` object"},
        {"no version", R"({"url":"https://r.example/v","signature":"s"})",
         "failed to deserialize update response: missing field `version`"},
        {"two-number version", R"({"version":"1.2","url":"https://r.example/v","signature":"s"})",
         "failed to deserialize update response: invalid value for `version`"},
        {"a number for the url", R"({"version":"1.2.0","url":7,"signature":"s"})",
         "the `url` field was not set on the updater response"},
        {"an array", "[]", "failed to deserialize update response: expected an object"},
        {"HTML", "<html>502 Bad Gateway</html>", "failed to deserialize update response: "},
    };
    for (const Row &row : rows) {
        const auto read = vl::host::readManifest(row.body, target);
        if (QByteArrayView(row.error).isEmpty()) {
            ASSERT_TRUE(read.value) << row.name << ": " << read.error.toStdString();
            EXPECT_EQ(read.value->url, QUrl(QStringLiteral("https://r.example/v.tgz"))) << row.name;
        } else {
            EXPECT_FALSE(read.value) << row.name;
            EXPECT_TRUE(read.error.startsWith(QString::fromUtf8(row.error)))
                << row.name << ": " << read.error.toStdString();
        }
    }
}

TEST(UpdateManifest, EndpointPlaceholdersAreFilledPlainOrEncoded)
{
    const QUrl url = vl::host::manifestUrl(
        QStringLiteral("https://r.example/{{target}}/%7B%7Barch%7D%7D/latest.json?v={{current_version}}"),
        QStringLiteral("1.1.5"));
    EXPECT_FALSE(url.toString().contains(QStringLiteral("{{")));
    EXPECT_FALSE(url.toString().contains(QStringLiteral("%7B"), Qt::CaseInsensitive));
    EXPECT_TRUE(url.toString().endsWith(QStringLiteral("/latest.json?v=1.1.5"))) << url.toString().toStdString();
}
