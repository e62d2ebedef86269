// The design system's components, loaded together on the gallery page offscreen at the window's
// size: every icon draws, nothing shows network text as rich text, the keyboard reaches every
// control with a visible focus and a name, banners and sheets behave, and the gallery is written
// out as screenshots in the light, dark and classic themes.
#include "icon_item.h"
#include "qml_view_fixture.h"

#include <QtCore/QFileInfo>
#include <QtGui/QPainter>
#include <QtQuick/QQuickItem>
#include <QtSvg/QSvgRenderer>
#include <QtTest/QSignalSpy>

using vl::components::IconItem;
using vl::components::ThemeController;

namespace {

// Each test gets the gallery page freshly loaded from resources; flickable() and sheet() read the
// item and popup that the gallery root exposes as properties, so tests scroll and open the sheet
// without looking up names.
class ComponentGalleryTest : public vl::test::QmlViewFixture
{
protected:
    void SetUp() override
    {
        QmlViewFixture::SetUp();
        load(QStringLiteral("qrc:/Velmora/Components/qml/ComponentGallery.qml"));
    }
    QQuickItem *flickable() const { return view.rootObject()->property("flickable").value<QQuickItem *>(); }
    QObject *sheet() const { return view.rootObject()->property("sheet").value<QObject *>(); }
};

// For every icon name, the SVG is recoloured by turning currentColor into pure red, rendered into
// a 48×48 transparent image and scanned pixel by pixel, so an icon that ignores the colour or
// draws almost nothing fails.
TEST(IconTest, EveryIconIsAValidDrawingThatFollowsTheColour)
{
    const QStringList names = IconItem::names();
    ASSERT_GE(names.size(), 40);
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray svg = IconItem::svg(name);
        ASSERT_FALSE(svg.isEmpty());
        // One file serves every theme only if it paints with currentColor and nothing fixed.
        EXPECT_TRUE(svg.contains("currentColor"));
        // Any '#' in the file fails this check, not only a hex colour.
        EXPECT_FALSE(svg.contains("#")) << "a fixed colour";

        QByteArray red = svg;
        red.replace("currentColor", "#ff0000");
        QSvgRenderer renderer(red);
        ASSERT_TRUE(renderer.isValid());
        QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        int inked = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Only pixels more than half opaque are counted and colour-checked, so faint
                // anti-aliased edges neither add to inked nor trip the red test.
                if (c.alpha() > 128) {
                    ++inked;
                    EXPECT_GT(c.red(), 200);
                    EXPECT_LT(c.green(), 60);
                }
            }
        }
        // 20 of the 2304 pixels is under one percent, enough to reject an empty or nearly empty
        // drawing.
        EXPECT_GT(inked, 20) << "draws almost nothing";
    }
}

TEST(IconTest, NamesOutsideTheIconSetAreNoIcon)
{
    // Empty names, unknown names, path-like names, a file extension and a different case must all
    // miss: both the static lookup and an item given the name report no icon.
    for (const char *name : {"", "nope", "../CMakeLists", "phone.svg", "/phone", "PHONE", "phone/../phone"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(IconItem::svg(QString::fromLatin1(name)).isEmpty());
        IconItem icon;
        icon.setName(QString::fromLatin1(name));
        EXPECT_FALSE(icon.valid());
    }
    IconItem icon;
    // Two flips, invalid to valid with "phone" and back with "nope", must each emit validChanged,
    // so the spy ends at exactly 2.
    QSignalSpy valid(&icon, &IconItem::validChanged);
    icon.setName(QStringLiteral("phone"));
    EXPECT_TRUE(icon.valid());
    icon.setName(QStringLiteral("nope"));
    EXPECT_FALSE(icon.valid());
    EXPECT_EQ(valid.size(), 2);
}

TEST_F(ComponentGalleryTest, LoadsInEveryThemeWithoutWarningsAndWritesScreenshots)
{
    // The check at the end of this test expects this call to leave components-top-light.png,
    // -dark.png and -classic.png in the output folder.
    screenshots(QStringLiteral("components-top"));
    flickable()->setProperty("contentY", 560);
    screenshots(QStringLiteral("components-middle"));
    // The largest scroll offset that still fills the view: a content height of 2000 in a 600-high
    // flickable gives 1400, the bottom of the page.
    const qreal end = flickable()->property("contentHeight").toReal() - flickable()->height();
    flickable()->setProperty("contentY", end);
    screenshots(QStringLiteral("components-bottom"));
    // open is called by name on the popup, then the test waits for its opened property, which
    // turns true only once the popup has finished opening.
    QMetaObject::invokeMethod(sheet(), "open");
    ASSERT_TRUE(vl::test::waitFor([&] { return sheet()->property("opened").toBool(); }));
    screenshots(QStringLiteral("components-sheet"));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
    for (const char *theme : {"light", "dark", "classic"}) {
        EXPECT_TRUE(QFileInfo::exists(vl::test::outputFolder()
                                      + QStringLiteral("/components-top-%1.png").arg(QString::fromLatin1(theme))));
    }
}

TEST_F(ComponentGalleryTest, LaysOutAtALargerWindow)
{
    // The root item follows the window's size asynchronously, so the test waits until its width
    // reaches 1024 before measuring.
    view.resize(1024, 768);
    ASSERT_TRUE(vl::test::waitFor([&] { return view.rootObject()->width() == 1024; }));
    // The tab bar spreads its tabs over the width.
    QQuickItem *tabs = item(QStringLiteral("vl-gallery-tabs"));
    EXPECT_EQ(tabs->width(), 1024);
    screenshots(QStringLiteral("components-wide"), {QStringLiteral("light"), QStringLiteral("classic")});
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

TEST_F(ComponentGalleryTest, ThemesGiveDifferentColoursAndClassicIsNavyAndGreen)
{
    // Switches the theme on the shared controller and samples one pixel near the left edge at
    // mid-height, where only the page background shows.
    auto tokens = [&](const char *theme) {
        ThemeController::instance()->setPreference(QString::fromLatin1(theme));
        const QImage image = grab();
        // The page background at a corner the content leaves free.
        return image.pixelColor(2, image.height() / 2);
    };
    const QColor light = tokens("light");
    const QColor dark = tokens("dark");
    const QColor classic = tokens("classic");
    // QColor lightness runs from 0 to 255: light must be near white, dark and classic dark, with
    // classic told apart from dark by having more blue than red.
    EXPECT_GT(light.lightness(), 200);
    EXPECT_LT(dark.lightness(), 60);
    EXPECT_LT(classic.lightness(), 80);
    EXPECT_GT(classic.blue(), classic.red()) << "classic is navy";
    EXPECT_NE(dark, classic);
}

TEST_F(ComponentGalleryTest, NoTextIsShownAsRichText)
{
    // All items under the root are collected; only text items with a textFormat property are
    // checked, and placeholder text is skipped.
    QList<QQuickItem *> all;
    collect(view.rootObject(), all);
    int texts = 0;
    for (QQuickItem *item : all) {
        const QVariant format = item->property("textFormat");
        // A field's placeholder is the app's own text, never the network's.
        if (!format.isValid() || !item->inherits("QQuickText") || item->inherits("QQuickPlaceholderText"))
            continue;
        ++texts;
        EXPECT_EQ(format.toInt(), int(Qt::PlainText)) << item->property("text").toString().toStdString();
    }
    // At least 31 checked texts make sure the walk really reached the gallery's texts rather than
    // passing on an empty list.
    EXPECT_GT(texts, 30);
    // Markup in a title stays visible as written.
    bool shownLiterally = false;
    // Finds the gallery text that holds literal markup; its format must be plain text so the tags
    // show as written.
    for (QQuickItem *item : all) {
        if (item->inherits("QQuickText")
            && item->property("text").toString() == QStringLiteral("<b>Not bold</b> & plain"))
            shownLiterally = item->property("textFormat").toInt() == int(Qt::PlainText);
    }
    EXPECT_TRUE(shownLiterally);
}

TEST_F(ComponentGalleryTest, TabReachesEveryControlWithVisibleFocusAndAName)
{
    QStringList names;
    // The callback runs for each item that Tab focuses, recording its accessible name and checking
    // that the name is not empty and that focus is visibly drawn.
    const QList<QQuickItem *> chain = tabChain([&](QQuickItem *focused) {
        const QString name = accessibleName(focused);
        names.append(name);
        EXPECT_FALSE(name.isEmpty()) << focused->metaObject()->className() << " "
                                     << focused->objectName().toStdString();
        EXPECT_TRUE(showsFocus(focused)) << name.toStdString();
    });
    ASSERT_GE(chain.size(), 20);
    // Names expected along the Tab chain, including controls whose accessible name carries a count
    // or state.
    for (const char *expected :
         {"Search", "Call back", "Delete", "Maria Gonzalez", "Light", "Classic", "Notifications", "Search contacts",
          "Open a sheet", "Dismiss", "Go online", "Keypad", "Recents, 3 new", "2 waiting", "Show"}) {
        EXPECT_TRUE(names.contains(QString::fromUtf8(expected))) << expected;
    }
    // The tab bar's buttons say their badge.
    EXPECT_TRUE(names.contains(QStringLiteral("Inbox, 9+ new")));
    EXPECT_TRUE(names.contains(QStringLiteral("More, Something new")));
}

TEST_F(ComponentGalleryTest, EnterAndSpacePressTheFocusedControls)
{
    QQuickItem *primary = item(QStringLiteral("vl-gallery-primary"));
    QQuickItem *row = item(QStringLiteral("vl-gallery-row-icon"));
    QQuickItem *toggle = item(QStringLiteral("vl-gallery-switch"));
    ASSERT_TRUE(primary && row && toggle);
    // On the primary button and the icon row, Return and Space each press the control, so each
    // must see exactly two clicked signals.
    for (QQuickItem *target : {primary, row}) {
        QSignalSpy clicked(target, SIGNAL(clicked()));
        target->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&view, Qt::Key_Return);
        QTest::keyClick(&view, Qt::Key_Space);
        EXPECT_EQ(clicked.size(), 2) << target->objectName().toStdString();
    }
    toggle->forceActiveFocus(Qt::TabFocusReason);
    // The switch starts on; Return turns it off and Space turns it back on, so both keys toggle
    // it.
    ASSERT_TRUE(toggle->property("checked").toBool());
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_FALSE(toggle->property("checked").toBool());
    QTest::keyClick(&view, Qt::Key_Space);
    EXPECT_TRUE(toggle->property("checked").toBool());
}

TEST_F(ComponentGalleryTest, SegmentsFollowTheirOwnerAndAnswerTheKeyboard)
{
    QQuickItem *segments = item(QStringLiteral("vl-gallery-segments"));
    ASSERT_TRUE(segments);
    QQuickItem *recents = find(segments, QStringLiteral("vl-segment-1"));
    ASSERT_TRUE(recents);
    // The signal is given by its string signature, as QSignalSpy allows for signals declared in
    // QML.
    QSignalSpy activated(segments, SIGNAL(activated(int)));
    recents->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&view, Qt::Key_Space);
    ASSERT_EQ(activated.size(), 1);
    // Segment 1 was pressed, so activated carries 1 and the group's currentIndex follows.
    EXPECT_EQ(activated.first().first().toInt(), 1);
    EXPECT_EQ(segments->property("currentIndex").toInt(), 1);
    EXPECT_TRUE(recents->property("current").toBool());
    // The owner decides: moving it back moves the selection.
    view.rootObject()->setProperty("segment", 0);
    EXPECT_FALSE(recents->property("current").toBool());
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(activated.size(), 2);
}

TEST_F(ComponentGalleryTest, BannerOffersItsActionAndDismissal)
{
    QQuickItem *banner = item(QStringLiteral("vl-gallery-banner-error"));
    ASSERT_TRUE(banner);
    EXPECT_EQ(accessibleName(banner),
              QStringLiteral("Calls are paused. Unpaid invoice · incoming calls and 911 still work"));
    QSignalSpy action(banner, SIGNAL(action()));
    QSignalSpy dismissed(banner, SIGNAL(dismissed()));
    QQuickItem *actionButton = find(banner, QStringLiteral("vl-banner-action"));
    QQuickItem *dismiss = find(banner, QStringLiteral("vl-banner-dismiss"));
    ASSERT_TRUE(actionButton && dismiss);
    EXPECT_EQ(actionButton->property("text").toString(), QStringLiteral("Pay now"));
    // Pressing the action and the dismiss button must emit action and dismissed once each.
    ASSERT_TRUE(vl::test::press(actionButton));
    ASSERT_TRUE(vl::test::press(dismiss));
    EXPECT_EQ(action.size(), 1);
    EXPECT_EQ(dismissed.size(), 1);

    // An info banner without action or dismissal offers neither.
    QQuickItem *info = item(QStringLiteral("vl-gallery-banner-info"));
    // The info banner has no action or dismissal, so both buttons exist but stay hidden.
    EXPECT_FALSE(find(info, QStringLiteral("vl-banner-action"))->isVisible());
    EXPECT_FALSE(find(info, QStringLiteral("vl-banner-dismiss"))->isVisible());
}

TEST_F(ComponentGalleryTest, SheetTakesFocusAndEscapeClosesIt)
{
    QObject *popup = sheet();
    QQuickItem *opener = item(QStringLiteral("vl-gallery-open-sheet"));
    opener->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&view, Qt::Key_Return);
    ASSERT_TRUE(vl::test::waitFor([&] { return popup->property("opened").toBool(); }));
    QQuickItem *focused = view.activeFocusItem();
    ASSERT_TRUE(focused);
    // Focus is inside the sheet, not left on the page behind it.
    QQuickItem *sheetItem = popup->property("contentItem").value<QQuickItem *>()->parentItem();
    bool inside = false;
    for (QQuickItem *p = focused; p; p = p->parentItem())
        inside = inside || p == sheetItem;
    EXPECT_TRUE(inside);
    QTest::keyClick(&view, Qt::Key_Escape);
    // Escape closes the sheet; the test waits until the popup is no longer visible.
    ASSERT_TRUE(vl::test::waitFor([&] { return !popup->property("visible").toBool(); }));
}

} // namespace
