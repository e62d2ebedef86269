// The single-instance socket: what a later launch sends, and who may send it.
#include "single_instance.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>
#include <QtNetwork/QLocalSocket>
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

#include "test_support.h"

#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using vl::host::SingleInstance;

namespace {

QByteArray header(const char *tag, quint32 length)
{
    QByteArray h(tag, 4);
    char raw[4];
    qToBigEndian(length, raw);
    h.append(raw, 4);
    return h;
}

struct DecodeCase
{
    const char *name;
    QByteArray bytes;
    bool complete;
    std::optional<QStringList> arguments;
};

constexpr uid_t kStranger = 65534; // nobody

// A data folder and a socket folder private to this user, as the per-user runtime folder is.
class SingleInstanceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(socketFolder()));
        ASSERT_EQ(::chmod(QFile::encodeName(socketFolder()).constData(), 0700), 0);
    }
    QString dataFolder() const { return root.filePath(QStringLiteral("data")); }
    QString socketFolder() const { return root.filePath(QStringLiteral("run")); }
    static bool root_() { return ::geteuid() == 0; }

    QTemporaryDir root;
};

} // namespace

TEST(SingleInstanceMessage, DecodesOnlyWholeWellFormedMessagesOfItsOwn)
{
    const QStringList args{QStringLiteral("velmora"), QStringLiteral("velmora://tel/5551234"),
                           QStringLiteral("ü \"q\"")};
    const QByteArray good = SingleInstance::encode(args);
    const DecodeCase cases[] = {
        {"a whole message", good, true, args},
        {"nothing yet", QByteArray(), false, std::nullopt},
        {"part of the tag", good.left(2), false, std::nullopt},
        {"the header alone", good.left(8), false, std::nullopt},
        {"all but the last byte", good.chopped(1), false, std::nullopt},
        {"another program's bytes", QByteArray("GET / HTTP/1.1\r\n"), true, std::nullopt},
        {"the old stream form", QByteArray("\x00\x00\x00\x02", 4), true, std::nullopt},
        {"a length over the cap", header("VLI1", SingleInstance::kMaxMessageBytes + 1), true, std::nullopt},
        {"a length of 4 GB", header("VLI1", 0xffffffffu), true, std::nullopt},
        {"not JSON", header("VLI1", 3) + "abc", true, std::nullopt},
        {"an object", header("VLI1", 2) + "{}", true, std::nullopt},
        {"a number among the strings", header("VLI1", 8) + "[\"a\",42]", true, std::nullopt},
        {"an empty list", header("VLI1", 2) + "[]", true, QStringList()},
    };
    for (const DecodeCase &c : cases) {
        bool complete = !c.complete;
        EXPECT_EQ(SingleInstance::decode(c.bytes, &complete), c.arguments) << c.name;
        EXPECT_EQ(complete, c.complete) << c.name;
    }
    // A command line too long to hand over is not cut: it is not sent.
    EXPECT_TRUE(SingleInstance::encode({QString(SingleInstance::kMaxMessageBytes, QLatin1Char('x'))}).isEmpty());
}

TEST_F(SingleInstanceTest, GarbageIsDroppedAndTheNextLaunchStillGetsThrough)
{
    SingleInstance primary(dataFolder(), socketFolder());
    ASSERT_TRUE(primary.tryLock());
    ASSERT_TRUE(primary.listen());
    EXPECT_TRUE(primary.serverName().startsWith(socketFolder()));
    QSignalSpy launches(&primary, &SingleInstance::secondLaunch);

    // A header that promises 4 GB: the connection is dropped, nothing is allocated or delivered.
    QLocalSocket liar;
    liar.connectToServer(primary.serverName());
    ASSERT_TRUE(vl::test::waitFor([&] { return liar.state() == QLocalSocket::ConnectedState; }));
    liar.write(header("VLI1", 0xffffffffu) + QByteArray(64, 'x'));
    ASSERT_TRUE(vl::test::waitFor([&] { return liar.state() == QLocalSocket::UnconnectedState; }));

    QLocalSocket launch;
    launch.connectToServer(primary.serverName());
    ASSERT_TRUE(vl::test::waitFor([&] { return launch.state() == QLocalSocket::ConnectedState; }));
    launch.write(SingleInstance::encode({QStringLiteral("velmora"), QStringLiteral("velmora://tel/1")}));
    ASSERT_TRUE(vl::test::waitFor([&] { return launches.size() == 1; }));
    EXPECT_EQ(launches.at(0).at(0).toStringList(),
              (QStringList{QStringLiteral("velmora"), QStringLiteral("velmora://tel/1")}));
    EXPECT_TRUE(vl::test::waitFor([&] {
        return launch.bytesAvailable() >= 2 || launch.state() != QLocalSocket::ConnectedState;
    }));
}

TEST_F(SingleInstanceTest, ASocketPlaceOthersCanReachIsRefused)
{
    const QString open = root.filePath(QStringLiteral("open"));
    ASSERT_TRUE(QDir().mkpath(open));
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    SingleInstance primary(dataFolder(), open);
    ASSERT_TRUE(primary.tryLock());
    EXPECT_FALSE(primary.listen());
    EXPECT_FALSE(QFile::exists(primary.serverName()));

    // A later launch does not hand its command line to whatever listens there.
    SingleInstance later(dataFolder(), open);
    EXPECT_EQ(later.handOver({QStringLiteral("velmora"), QStringLiteral("velmora://auth/handoff?code=SECRET")}),
              SingleInstance::HandOver::Failed);
}

TEST_F(SingleInstanceTest, WhatAnotherUserPutsInPlaceIsNeitherUsedNorRemoved)
{
    if (!root_())
        GTEST_SKIP() << "needs to act as another user (root)";
    // Their folder.
    const QString theirs = root.filePath(QStringLiteral("theirs"));
    ASSERT_TRUE(QDir().mkpath(theirs));
    ASSERT_EQ(::chmod(QFile::encodeName(theirs).constData(), 0700), 0);
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), kStranger, kStranger), 0);
    SingleInstance inTheirs(dataFolder(), theirs);
    EXPECT_FALSE(inTheirs.listen());

    // Their socket file in our folder, made before we start.
    SingleInstance primary(dataFolder(), socketFolder());
    {
        QFile planted(primary.serverName());
        ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(::chown(QFile::encodeName(primary.serverName()).constData(), kStranger, kStranger), 0);
    ASSERT_TRUE(primary.tryLock());
    EXPECT_FALSE(primary.listen());
    EXPECT_TRUE(QFile::exists(primary.serverName())); // not ours to remove
    SingleInstance later(dataFolder(), socketFolder());
    EXPECT_EQ(later.handOver({QStringLiteral("velmora")}), SingleInstance::HandOver::Failed);
}

TEST_F(SingleInstanceTest, AStrangerCannotDeliverALink)
{
    if (!root_())
        GTEST_SKIP() << "needs to act as another user (root)";
    SingleInstance primary(dataFolder(), socketFolder());
    ASSERT_TRUE(primary.tryLock());
    ASSERT_TRUE(primary.listen());
    QSignalSpy launches(&primary, &SingleInstance::secondLaunch);

    // Another user's process tries the socket with a well-formed message.
    const QByteArray path = QFile::encodeName(primary.serverName());
    const QByteArray message = SingleInstance::encode({QStringLiteral("velmora"), QStringLiteral("velmora://tel/666")});
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(kStranger) != 0 || ::setuid(kStranger) != 0)
            ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), qMin<size_t>(path.size(), sizeof address.sun_path - 1));
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            ::_exit(0); // refused at the door
        [[maybe_unused]] const auto sent = ::write(fd, message.constData(), size_t(message.size()));
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the stranger reached the socket";

    // This user's launch still gets through, and it is the only one that did.
    QLocalSocket launch;
    launch.connectToServer(primary.serverName());
    ASSERT_TRUE(vl::test::waitFor([&] { return launch.state() == QLocalSocket::ConnectedState; }));
    launch.write(SingleInstance::encode({QStringLiteral("velmora")}));
    ASSERT_TRUE(vl::test::waitFor([&] { return !launches.isEmpty(); }));
    EXPECT_EQ(launches.size(), 1);
    EXPECT_EQ(launches.at(0).at(0).toStringList(), QStringList{QStringLiteral("velmora")});
}
