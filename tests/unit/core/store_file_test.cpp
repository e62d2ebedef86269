#include "store_file.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <gtest/gtest.h>

using vl::core::StoreFile;

namespace {
class StoreFileTest : public ::testing::Test
{
protected:
    void TearDown() override { StoreFile::closeAll(); }
    QByteArray readRaw(const QString &name) const
    {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void writeRaw(const QString &name, const QByteArray &bytes) const
    {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QTemporaryDir dir;
};
} // namespace

TEST_F(StoreFileTest, HandleIsCachedAndValuesPersistAcrossReopen)
{
    StoreFile &a = StoreFile::open(dir.path(), QStringLiteral("vl_softphone_session.json"));
    StoreFile &b = StoreFile::open(dir.path(), QStringLiteral("vl_softphone_session.json"));
    EXPECT_EQ(&a, &b);
    EXPECT_TRUE(a.set(QStringLiteral("session"), QJsonObject{{QStringLiteral("user"), QStringLiteral("ada")}}));
    EXPECT_TRUE(a.has(QStringLiteral("session")));

    StoreFile::closeAll();
    StoreFile &c = StoreFile::open(dir.path(), QStringLiteral("vl_softphone_session.json"));
    EXPECT_EQ(c.get(QStringLiteral("session")).toObject().value(QStringLiteral("user")).toString(),
              QStringLiteral("ada"));
    EXPECT_TRUE(c.remove(QStringLiteral("session")));
    EXPECT_EQ(c.length(), 0);
}

TEST_F(StoreFileTest, SavedFilesAreTheirOwnersAlone)
{
    constexpr QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    // A new file, and one an older version left readable by others.
    writeRaw(QStringLiteral("old.json"), R"({"kept":true})");
    ASSERT_TRUE(QFile::setPermissions(dir.filePath(QStringLiteral("old.json")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    for (const QString &name : {QStringLiteral("new.json"), QStringLiteral("old.json")}) {
        StoreFile &store = StoreFile::open(dir.path(), name);
        ASSERT_TRUE(store.set(QStringLiteral("token-ish"), QStringLiteral("value")));
        EXPECT_FALSE(QFileInfo(dir.filePath(name)).permissions() & others) << name.toStdString();
    }
    EXPECT_TRUE(readRaw(QStringLiteral("old.json")).contains("kept"));
}

TEST_F(StoreFileTest, CorruptFileReadsAsEmptyAndIsKeptUntilARealWrite)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"truncated", R"({"session": {"user": "a)"},
        {"not an object", R"([1, 2, 3])"},
        {"binary", QByteArray("\x00\xff\xfe garbage", 12)},
        {"empty", QByteArray()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StoreFile::closeAll();
        writeRaw(QStringLiteral("vl_mfa_trust.json"), c.bytes);
        StoreFile &store = StoreFile::open(dir.path(), QStringLiteral("vl_mfa_trust.json"));
        EXPECT_EQ(store.length(), 0);
        EXPECT_TRUE(store.wasCorrupt());
        // Reading and removing what is absent leave the damaged file for someone to look at.
        EXPECT_TRUE(store.get(QStringLiteral("token")).isUndefined());
        EXPECT_TRUE(store.remove(QStringLiteral("token")));
        EXPECT_EQ(readRaw(QStringLiteral("vl_mfa_trust.json")), c.bytes);
        // A real write replaces it with a sound file.
        EXPECT_TRUE(store.set(QStringLiteral("token"), QStringLiteral("keychain:trust")));
        EXPECT_FALSE(store.wasCorrupt());
        EXPECT_TRUE(QJsonDocument::fromJson(readRaw(QStringLiteral("vl_mfa_trust.json"))).isObject());
    }
}

TEST_F(StoreFileTest, FailedSaveKeepsInMemoryState)
{
    // A folder where the file should be makes every save fail.
    QDir(dir.path()).mkpath(QStringLiteral("blocked.json"));
    StoreFile &store = StoreFile::open(dir.path(), QStringLiteral("blocked.json"));
    EXPECT_FALSE(store.set(QStringLiteral("k"), 1));
    EXPECT_EQ(store.get(QStringLiteral("k")).toInt(), 1);
}

// A writer process is killed at random moments while it rewrites a large store file over and
// over. Whatever moment the kill lands on, the file on disk is a whole JSON object: the old
// version or the new one.
TEST_F(StoreFileTest, KilledWriterNeverLeavesATornFile)
{
    const QString name = QStringLiteral("vl_softphone_session.json");
    for (int round = 0; round < 12; ++round) {
        QProcess writer;
        writer.start(QStringLiteral(VL_STORE_WRITER), {dir.path(), name});
        ASSERT_TRUE(writer.waitForStarted());
        ASSERT_TRUE(writer.waitForReadyRead(5000)); // it has written at least once
        QThread::msleep(QRandomGenerator::global()->bounded(1, 40));
        writer.kill();
        writer.waitForFinished();
        const QByteArray bytes = readRaw(name);
        QJsonParseError error{};
        const auto doc = QJsonDocument::fromJson(bytes, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << "round " << round << ": " << bytes.size() << " bytes";
        ASSERT_TRUE(doc.object().contains(QStringLiteral("generation")));
    }
}
