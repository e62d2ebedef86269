/*
 * Tests the host bridge through a headless host that records what reaches it instead of acting on
 * it. Tooltip text is trimmed, replaced by a default when blank, and cut to 120 characters counted
 * by code point. URL opening accepts only a few schemes, and desktop log levels map to Qt message
 * types under the "renderer" category. Log output is caught by a process-wide handler that appends
 * to a global list, and the previous handler is put back before any assertion can return early.
 */
#include "headless_host.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

using vl::core::HeadlessHost;
using vl::core::HostBridge;

namespace {
// Concatenates n copies of unit and gives an empty string for n <= 0. With the two-unit emoji,
// repeat(emoji, 130) has length 260 but holds 130 characters.
QString repeat(const QString &unit, int n)
{
    QString s;
    for (int i = 0; i < n; ++i)
        s += unit;
    return s;
}
} // namespace

TEST(TrayTooltipTest, TrimsDefaultsAndKeepsTheFirst120Characters)
{
    // Lying outside the Basic Multilingual Plane, this character is a surrogate pair. The boundary
    // cases show the 120 limit counts code points, so a pair is kept or dropped as a whole.
    const QString emoji = QStringLiteral("\U0001F4DE"); // one character, two UTF-16 units
    struct Case
    {
        const char *name;
        QString text;
        QString tooltip;
    };
    // The unicode-spaces case expects the default, so no-break, em and ideographic spaces count as
    // blank after trimming. The 200-character case keeps exactly the first 120.
    const Case cases[] = {
        {"plain", QStringLiteral("Velmora · On a call with Ada · 1:05"),
         QStringLiteral("Velmora · On a call with Ada · 1:05")},
        {"trimmed", QStringLiteral("  \t Velmora · Ext 101 \n"), QStringLiteral("Velmora · Ext 101")},
        {"empty", QString(), QStringLiteral("Velmora")},
        {"spaces only", QStringLiteral("      "), QStringLiteral("Velmora")},
        {"unicode spaces only", QStringLiteral("\u00A0\u2003\u3000"), QStringLiteral("Velmora")},
        {"200 characters", repeat(QStringLiteral("a"), 200), repeat(QStringLiteral("a"), 120)},
        {"exactly 120", repeat(QStringLiteral("b"), 120), repeat(QStringLiteral("b"), 120)},
        // The emoji is character 120: it is kept whole.
        {"emoji at the boundary", repeat(QStringLiteral("c"), 119) + emoji + QStringLiteral("tail"),
         repeat(QStringLiteral("c"), 119) + emoji},
        // The emoji would be character 121: it is dropped whole, never half of it.
        {"emoji past the boundary", repeat(QStringLiteral("d"), 120) + emoji, repeat(QStringLiteral("d"), 120)},
        {"all emoji", repeat(emoji, 130), repeat(emoji, 120)},
    };
    // Streaming c.name makes a failing expectation name its case.
    for (const Case &c : cases)
        EXPECT_EQ(HostBridge::trayTooltipFor(c.text), c.tooltip) << c.name;
}

TEST(HostBridgeTest, TooltipCommandReachesTheTrayAndOpenerKeepsToItsSchemes)
{
    QTemporaryDir dir;
    HeadlessHost host(dir.path());
    // A blank tooltip is still recorded, as the default text, so the two calls leave two entries.
    host.setTrayTooltip(QStringLiteral("   "));
    host.setTrayTooltip(QStringLiteral(" Velmora · Incoming call from Ada "));
    EXPECT_EQ(host.tooltips,
              (QStringList{QStringLiteral("Velmora"), QStringLiteral("Velmora · Incoming call from Ada")}));

    struct Case
    {
        const char *url;
        bool opened;
    };
    // Accepted are https, http in any letter case, mailto and tel. Refused are file, javascript,
    // the app's own scheme, a settings scheme, and an https URL with no host.
    const Case cases[] = {
        {"https://app.velmora.app/work/contacts/1", true},
        {"HTTP://example.com/", true},
        {"mailto:ada@example.com", true},
        {"tel:+15550100", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"velmora://auth/handoff?code=x", false},
        {"ms-settings:privacy", false},
        {"https://", false},
    };
    for (const Case &c : cases) {
        // Cleared each time, so a size of 0 or 1 reflects only this URL.
        host.openedUrls.clear();
        const auto result = host.openUrl(QUrl(QString::fromUtf8(c.url)));
        EXPECT_EQ(result.ok(), c.opened) << c.url;
        EXPECT_EQ(host.openedUrls.size(), c.opened ? 1 : 0) << c.url;
    }
}

namespace {
struct LogLine
{
    QtMsgType type;
    QString category;
    QString message;
};
// Global because qInstallMessageHandler takes a plain function pointer with no context argument.
QList<LogLine> g_lines;
void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_lines.append({type, QString::fromLatin1(context.category), message});
}
} // namespace

TEST(HostBridgeTest, DesktopLogMapsLevelsExactlyAndKeepsTheMessage)
{
    QTemporaryDir dir;
    HeadlessHost host(dir.path());
    g_lines.clear();
    // Makes info messages in the renderer category pass the filter whatever other rules are
    // active, so all four calls produce a line.
    QLoggingCategory::setFilterRules(QStringLiteral("renderer.info=true"));
    // Restored at once after the calls, before ASSERT_EQ, so a failing size check cannot leave
    // capture installed for later tests.
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    host.desktopLog(QStringLiteral("warn"), QStringLiteral("[updater] check failed: \"x\""));
    host.desktopLog(QStringLiteral("error"), QStringLiteral("boom"));
    host.desktopLog(QStringLiteral("WARN"), QStringLiteral("upper case is not warn"));
    host.desktopLog(QStringLiteral("debug"), QStringLiteral("anything else"));
    qInstallMessageHandler(previous);
    // An empty rule string drops the rule set above.
    QLoggingCategory::setFilterRules(QString());

    ASSERT_EQ(g_lines.size(), 4);
    // Only the exact lowercase "warn" and "error" map to warning and critical. "WARN" and "debug"
    // both fall through to info, so the match is case-sensitive.
    const QtMsgType types[] = {QtWarningMsg, QtCriticalMsg, QtInfoMsg, QtInfoMsg};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(g_lines[i].type, types[i]) << i;
        EXPECT_EQ(g_lines[i].category, QStringLiteral("renderer"));
    }
    // The message passes through unchanged, bracketed prefix and quotes included.
    EXPECT_EQ(g_lines[0].message, QStringLiteral("[updater] check failed: \"x\""));
}
