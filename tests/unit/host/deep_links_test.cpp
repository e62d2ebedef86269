/*
 * Tests link handling on the host side. classify sorts a string into a handoff, phone or
 * unrecognised link. splitCommandLine decides which arguments Qt receives. deliver parses a JSON
 * array of links and emits one signal per link. handleSecondLaunch takes the arguments of a later
 * launch. loggableLink strips sensitive or line-breaking text. The last test points the XDG
 * folders at a temporary home and checks the desktop entry and mimeapps.list that
 * registerUrlScheme writes.
 */
#include "deep_links.h"
#include "platform/url_scheme.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

#include <vector>

using vl::host::DeepLinks;
using Kind = DeepLinks::Link::Kind;

TEST(DeepLinks, Grammar)
{
    struct Row
    {
        const char *link;
        Kind kind;
        const char *number;
    };
    // Surrounding whitespace is ignored, but scheme names are case-sensitive. A handoff needs a
    // query. A phone link may be written as tel: or under the custom scheme with / or :. %2B and
    // %2b both decode to +, but %20 stays as it is. A bare tel: gives a phone link with an empty
    // number.
    const Row rows[] = {
        {"velmora://auth/handoff?code=a&state=b", Kind::Handoff, ""},
        {"   velmora://auth/handoff?code=a&state=b", Kind::Handoff, ""},
        {"velmora:auth/handoff?code=a", Kind::Handoff, ""},
        {"velmora://auth/handoff", Kind::Unrecognised, ""},
        {"VELMORA://auth/handoff?code=a", Kind::Unrecognised, ""},
        {"tel:+15550100", Kind::Phone, "+15550100"},
        {"velmora://tel/+15550100", Kind::Phone, "+15550100"},
        {"velmora:tel:%2B15550100", Kind::Phone, "+15550100"},
        {"tel:%2b15550100", Kind::Phone, "+15550100"},
        {"velmora:tel/5551234", Kind::Phone, "5551234"},
        {"velmora://tel:5551234", Kind::Phone, "5551234"},
        {"tel:", Kind::Phone, ""},
        {"tel:+1%20555", Kind::Phone, "+1%20555"},
        {"  tel:555  ", Kind::Phone, "555"},
        {"TEL:555", Kind::Unrecognised, ""},
        {"tel", Kind::Unrecognised, ""},
        {"velmora://", Kind::Unrecognised, ""},
        {"velmora://telx/1", Kind::Unrecognised, ""},
        {"https://example.com/tel:1", Kind::Unrecognised, ""},
        {"", Kind::Unrecognised, ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.link);
        const auto link = DeepLinks::classify(QString::fromUtf8(r.link));
        EXPECT_EQ(link.kind, r.kind);
        // The number is compared only for phone rows, so the other kinds may carry any value
        // there.
        if (r.kind == Kind::Phone) {
            EXPECT_EQ(link.number, QString::fromUtf8(r.number));
        }
    }
}

TEST(DeepLinks, ALinkHandlersCommandLineGivesQtNothingOfItsOwn)
{
    struct Case
    {
        const char *name;
        std::vector<const char *> argv;
        int qtArgc;
        QStringList arguments;
    };
    // Only when the marker is argv[1] does qtArgc drop to 1, so Qt sees nothing but the program
    // name. The marker itself is removed and the remaining arguments still reach the application.
    // Anywhere else, the marker is an ordinary argument and everything goes to Qt.
    const Case cases[] = {
        {"a plain start", {"velmora", "-platform", "offscreen"}, 3, {"velmora", "-platform", "offscreen"}},
        {"a link", {"velmora", "--link", "velmora://tel/1"}, 1, {"velmora", "velmora://tel/1"}},
        {"a link smuggling Qt options",
         {"velmora", "--link", "velmora:x", "-platformpluginpath", "/tmp/evil"},
         1,
         {"velmora", "velmora:x", "-platformpluginpath", "/tmp/evil"}},
        {"the marker anywhere but first",
         {"velmora", "velmora://tel/1", "--link"},
         3,
         {"velmora", "velmora://tel/1", "--link"}},
        {"the marker alone", {"velmora", "--link"}, 1, {"velmora"}},
    };
    for (const Case &c : cases) {
        const DeepLinks::CommandLine line = DeepLinks::splitCommandLine(int(c.argv.size()), c.argv.data());
        EXPECT_EQ(line.qtArgc, c.qtArgc) << c.name;
        EXPECT_EQ(line.arguments, c.arguments) << c.name;
    }
}

TEST(DeepLinks, DeliveryEmitsInOrderAndKeepsTheHandoffAsReceived)
{
    DeepLinks links({});
    QSignalSpy handoff(&links, &DeepLinks::authHandoff);
    QSignalSpy tel(&links, &DeepLinks::telLinkClicked);
    QSignalSpy front(&links, &DeepLinks::bringToFrontRequested);
    // The handoff is emitted untrimmed. The two phone links arrive decoded, and mailto matches
    // nothing. bringToFrontRequested fires once for each recognised link: 1 handoff plus 2 phone
    // links gives 3.
    links.deliver(R"(["  velmora://auth/handoff?code=a&state=b", "tel:%2B1555", "mailto:x@y", "velmora:tel:42"])");
    ASSERT_EQ(handoff.count(), 1);
    EXPECT_EQ(handoff.at(0).at(0).toString(), QStringLiteral("  velmora://auth/handoff?code=a&state=b"));
    ASSERT_EQ(tel.count(), 2);
    EXPECT_EQ(tel.at(0).at(0).toString(), QStringLiteral("+1555"));
    EXPECT_EQ(tel.at(1).at(0).toString(), QStringLiteral("42"));
    EXPECT_EQ(front.count(), 3); // not for the unrecognised link
}

TEST(DeepLinks, MalformedPayloadsAreDroppedWhole)
{
    DeepLinks links({});
    QSignalSpy tel(&links, &DeepLinks::telLinkClicked);
    // The payloads are empty, truncated, an object, a mixed array, a bare string and a nested
    // array. None emits anything, even where a valid tel link is inside.
    for (const char *payload : {"", "{", R"({"a":"tel:1"})", R"(["tel:1", 2])", R"("tel:1")", "[[\"tel:1\"]]"})
        links.deliver(payload);
    EXPECT_EQ(tel.count(), 0);
}

TEST(DeepLinks, SecondLaunchDeliversSchemeLinksThenReopens)
{
    // current keeps only the scheme link from the launch arguments, dropping the program name and
    // the flag.
    DeepLinks links({QStringLiteral("velmora"), QStringLiteral("velmora://auth/handoff?code=x&state=y"),
                     QStringLiteral("--flag")});
    EXPECT_EQ(links.current(), QStringList{QStringLiteral("velmora://auth/handoff?code=x&state=y")});

    QSignalSpy tel(&links, &DeepLinks::telLinkClicked);
    QSignalSpy reopen(&links, &DeepLinks::reopenRequested);
    // The file path is ignored and the phone link is emitted. reopenRequested fires once per call
    // whether or not any link is present.
    links.handleSecondLaunch({QStringLiteral("velmora"), QStringLiteral("/tmp/file.txt"),
                              QStringLiteral("tel:+15550100")});
    ASSERT_EQ(tel.count(), 1);
    EXPECT_EQ(reopen.count(), 1);
    links.handleSecondLaunch({QStringLiteral("velmora")}); // no links: still brought back
    EXPECT_EQ(reopen.count(), 2);
}

TEST(DeepLinks, LoggedLinksCarryNoQueryAndNoLineBreaks)
{
    // The query is replaced with an ellipsis so codes never reach the log, and a newline becomes
    // \x0a, so a link cannot begin a new log line.
    EXPECT_EQ(vl::host::loggableLink(QStringLiteral("velmora://auth/handof?code=SECRET")),
              QStringLiteral("velmora://auth/handof?…"));
    EXPECT_EQ(vl::host::loggableLink(QStringLiteral("tel:1\n[WARN] forged")),
              QStringLiteral("tel:1\\x0a[WARN] forged"));
}

TEST(UrlScheme, LinuxRegistrationWritesAHandlerAndKeepsOtherDefaults)
{
    QTemporaryDir home;
    const QByteArray oldData = qgetenv("XDG_DATA_HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    QDir().mkpath(home.path() + QStringLiteral("/config"));
    {
        QFile f(home.path() + QStringLiteral("/config/mimeapps.list"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The existing file holds an old handler for the scheme, an unrelated default and a second
        // section, so the test can show that only the scheme's own entry changes.
        f.write(
            "[Default Applications]\ntext/html=browser.desktop\nx-scheme-handler/velmora=old.desktop\n\n[Added Associations]\nimage/png=viewer.desktop;\n");
    }
    // Registration reports success with an empty string, and repeating it must not duplicate the
    // entry, as the count of 1 below shows.
    for (int i = 0; i < 2; ++i) // every start rewrites the same entries
        EXPECT_EQ(vl::host::platform::registerUrlScheme(QStringLiteral("velmora"),
                                                        QStringLiteral("/opt/Vel $mora/velmora")),
                  QString());

    QFile entry(home.path() + QStringLiteral("/data/applications/velmora-velmora-handler.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QByteArray e = entry.readAll();
    EXPECT_TRUE(e.contains("MimeType=x-scheme-handler/velmora;"));
    // The path is quoted because it contains a space, and $ inside a quoted desktop-entry argument
    // is written as \\$. %u stands for the URL that is passed in.
    EXPECT_TRUE(e.contains(R"(Exec="/opt/Vel \\$mora/velmora" --link %u)")) << e.constData();

    QFile mime(home.path() + QStringLiteral("/config/mimeapps.list"));
    ASSERT_TRUE(mime.open(QIODevice::ReadOnly));
    const QByteArray m = mime.readAll();
    EXPECT_TRUE(m.contains("text/html=browser.desktop"));
    EXPECT_TRUE(m.contains("x-scheme-handler/velmora=velmora-velmora-handler.desktop"));
    EXPECT_FALSE(m.contains("old.desktop"));
    EXPECT_EQ(m.count("x-scheme-handler/velmora="), 1);
    EXPECT_TRUE(m.contains("[Added Associations]\nimage/png=viewer.desktop;"));
    // The previous XDG values are put back so later tests see the real environment.
    qputenv("XDG_DATA_HOME", oldData);
    qputenv("XDG_CONFIG_HOME", oldConfig);
}
