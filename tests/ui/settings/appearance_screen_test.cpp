// The appearance choice: its view model over the theme controller and the extension's stored
// preferences, and the screen loaded offscreen, driven by keyboard, in every theme.
#include "appearance_prefs.h"
#include "appearance_screen_model.h"
#include "clock.h"
#include "local_store.h"
#include "qml_view_fixture.h"
#include "store_file.h"
#include "theme_controller.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>

// Links the settings QML plugin into the test binary so its types are registered before any screen
// loads.
Q_IMPORT_QML_PLUGIN(Velmora_SettingsPlugin)

using namespace vl::settings;
using vl::base::ManualClock;
using vl::components::ThemeController;
using vl::core::LocalStore;

namespace {

// AppearancePrefs built for "ext-7" reads and writes its record under this key.
const QString kKey = QStringLiteral("vl.softphone.prefs.ext-7");

// Returns the stored record as a JSON object. A missing key, broken JSON or a non-object all give
// an empty object.
QJsonObject stored(const LocalStore &store)
{
    return QJsonDocument::fromJson(store.getItem(kKey).value_or(QString()).toUtf8()).object();
}

// ThemeController is a single process-wide instance, so TearDown clears its preference, leaving
// the next test with the same start.
class AppearanceTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        ThemeController::instance()->setPreference(QString());
        vl::core::StoreFile::closeAll();
    }
    // store is declared after dir and clock because its initialiser uses both, and members are
    // built in declaration order.
    QTemporaryDir dir;
    ManualClock clock;
    LocalStore store{dir.path(), clock};
    ThemeController &theme = *ThemeController::instance();
};

// The fatal-mode tester checks the model's consistency throughout. The four rows come in a fixed
// order. Only classic and system have subtitles, and every row has an icon name.
TEST_F(AppearanceTest, ListsTheFourChoicesWithTheirTexts)
{
    AppearanceScreenModel model(theme, nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.title(), QStringLiteral("Appearance, sound & audio"));
    EXPECT_EQ(model.appearanceSection(), QStringLiteral("Appearance"));
    ASSERT_EQ(model.rowCount(), 4);
    const QStringList values{QStringLiteral("light"), QStringLiteral("dark"), QStringLiteral("classic"),
                             QStringLiteral("system")};
    const QStringList titles{QStringLiteral("Light"), QStringLiteral("Dark"), QStringLiteral("Classic"),
                             QStringLiteral("Follow system")};
    const QStringList subtitles{QString(), QString(), QStringLiteral("Navy and green"),
                                QStringLiteral("Matches this device")};
    for (int row = 0; row < 4; ++row) {
        const QModelIndex at = model.index(row);
        EXPECT_EQ(at.data(AppearanceScreenModel::ValueRole).toString(), values[row]);
        EXPECT_EQ(at.data(AppearanceScreenModel::TitleRole).toString(), titles[row]);
        EXPECT_EQ(at.data(AppearanceScreenModel::SubtitleRole).toString(), subtitles[row]);
        EXPECT_FALSE(at.data(AppearanceScreenModel::IconNameRole).toString().isEmpty());
    }
}

// Only the four exact values are selected as themselves; "", "Dark" (capitalised) and "navy" all
// select system. With the system light, system resolves to light.
TEST_F(AppearanceTest, SelectionFollowsThePreferenceAndAnythingElseIsSystem)
{
    struct Case
    {
        const char *preference;
        const char *selected;
        const char *resolved; // with the system in light mode
    };
    const Case cases[] = {
        {"light", "light", "light"},   {"dark", "dark", "dark"}, {"classic", "classic", "classic"},
        {"system", "system", "light"}, {"", "system", "light"},  {"Dark", "system", "light"},
        {"navy", "system", "light"},
    };
    // Set before the model is built, so system resolves to light in every case.
    theme.setSystemDark(false);
    AppearanceScreenModel model(theme, nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.preference);
        theme.setPreference(QString::fromLatin1(c.preference));
        EXPECT_EQ(model.selected(), QString::fromLatin1(c.selected));
        EXPECT_EQ(theme.resolved(), QString::fromLatin1(c.resolved));
        // Exactly one row is marked in each case, and its value is the one selected() reports.
        int marked = 0;
        for (int row = 0; row < model.rowCount(); ++row) {
            if (model.index(row).data(AppearanceScreenModel::SelectedRole).toBool()) {
                ++marked;
                EXPECT_EQ(model.index(row).data(AppearanceScreenModel::ValueRole).toString(), model.selected());
            }
        }
        EXPECT_EQ(marked, 1);
    }
}

// choose applies the theme at once and writes only the appearance field. The record's other fields
// survive, and a value outside the four changes nothing.
TEST_F(AppearanceTest, ChoosingAppliesAtOnceAndStoresOnlyThatField)
{
    // A record another screen wrote: its other fields must survive.
    store.setItem(kKey, QStringLiteral(R"({"ringtoneVolume":0.35,"tonesEnabled":false,"appearance":"light"})"));
    AppearancePrefs prefs(store, QStringLiteral("ext-7"));
    EXPECT_EQ(prefs.appearance(), QStringLiteral("light"));
    AppearanceScreenModel model(theme, &prefs);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy selected(&model, &AppearanceScreenModel::selectedChanged);
    QSignalSpy rows(&model, &QAbstractItemModel::dataChanged);

    ASSERT_TRUE(model.choose(QStringLiteral("classic")));
    EXPECT_EQ(theme.resolved(), QStringLiteral("classic"));
    EXPECT_EQ(model.selected(), QStringLiteral("classic"));
    EXPECT_EQ(selected.size(), 1);
    ASSERT_EQ(rows.size(), 1);
    // Argument 2 of dataChanged is its roles list, so only SelectedRole changed, in a single
    // signal.
    EXPECT_EQ(rows.first().at(2).value<QList<int>>(), QList<int>{AppearanceScreenModel::SelectedRole});
    const QJsonObject record = stored(store);
    EXPECT_EQ(record.value(QStringLiteral("appearance")).toString(), QStringLiteral("classic"));
    EXPECT_EQ(record.value(QStringLiteral("ringtoneVolume")).toDouble(), 0.35);
    EXPECT_EQ(record.value(QStringLiteral("tonesEnabled")), QJsonValue(false));

    // Not one of the four: nothing changes.
    EXPECT_FALSE(model.choose(QStringLiteral("sepia")));
    // The refused value left both the theme and the stored record on classic.
    EXPECT_EQ(theme.preference(), QStringLiteral("classic"));
    EXPECT_EQ(stored(store).value(QStringLiteral("appearance")).toString(), QStringLiteral("classic"));

    // Back to following the system, which is dark now.
    theme.setSystemDark(true);
    // With system chosen and the system dark, system resolves to dark.
    ASSERT_TRUE(model.choose(QStringLiteral("system")));
    EXPECT_EQ(theme.resolved(), QStringLiteral("dark"));
    EXPECT_EQ(stored(store).value(QStringLiteral("appearance")).toString(), QStringLiteral("system"));
    // Later system changes are followed without choosing again.
    theme.setSystemDark(false);
    EXPECT_EQ(theme.resolved(), QStringLiteral("light"));
}

// Each case stores a record, or removes it, and reads the appearance from it. Anything unreadable,
// not an object or not a string falls back to system. An unknown string is kept as it is.
TEST_F(AppearanceTest, StoredPreferenceDecidesTheThemeOnceTheExtensionIsKnown)
{
    struct Case
    {
        const char *name;
        const char *record; // nullptr: nothing stored
        const char *appearance;
    };
    const Case cases[] = {
        {"nothing stored", nullptr, "system"},
        {"stored dark", R"({"appearance":"dark"})", "dark"},
        {"damaged record", "{not json", "system"},
        {"not an object", "[\"dark\"]", "system"},
        {"field of another type", R"({"appearance":3})", "system"},
        {"unknown value stays as stored", R"({"appearance":"sepia"})", "sepia"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.record)
            store.setItem(kKey, QString::fromLatin1(c.record));
        else
            store.removeItem(kKey);
        AppearancePrefs prefs(store, QStringLiteral("ext-7"));
        EXPECT_EQ(prefs.appearance(), QString::fromLatin1(c.appearance));
        // classic is set first so applyTo is seen to act: every case ends on its own value, never
        // classic.
        theme.setPreference(QStringLiteral("classic"));
        prefs.applyTo(theme);
        EXPECT_EQ(theme.preference(), QString::fromLatin1(c.appearance));
    }

    // Writing over a damaged record gives a readable one.
    store.setItem(kKey, QStringLiteral("{not json"));
    AppearancePrefs prefs(store, QStringLiteral("ext-7"));
    prefs.applyTo(theme);
    // Writing over the damaged record returns true and leaves an object holding only appearance.
    // Since applyTo ran, the theme moves too.
    EXPECT_TRUE(prefs.setAppearance(QStringLiteral("dark")));
    EXPECT_EQ(stored(store), QJsonObject({{QStringLiteral("appearance"), QStringLiteral("dark")}}));
    EXPECT_EQ(theme.preference(), QStringLiteral("dark"));

    // Another window changed it: a reload follows.
    store.setItem(kKey, QStringLiteral(R"({"appearance":"light"})"));
    // reload reads the store again and applies the new value to the theme.
    prefs.reload();
    EXPECT_EQ(theme.preference(), QStringLiteral("light"));
}

// Members are built in order dir, clock, store, prefs, then model over the shared ThemeController.
// SetUp sets the system to light and the preference to light before loading, so the light row
// starts checked.
class AppearanceScreenTest : public vl::test::QmlViewFixture
{
protected:
    void SetUp() override
    {
        QmlViewFixture::SetUp();
        ThemeController::instance()->setSystemDark(false);
        ThemeController::instance()->setPreference(QStringLiteral("light"));
        load(QStringLiteral("qrc:/Velmora/Settings/qml/AppearanceScreen.qml"),
             {{QStringLiteral("model"), QVariant::fromValue(&model)}});
    }
    void TearDown() override
    {
        QmlViewFixture::TearDown();
        vl::core::StoreFile::closeAll();
    }
    QTemporaryDir dir;
    ManualClock clock;
    LocalStore store{dir.path(), clock};
    AppearancePrefs prefs{store, QStringLiteral("ext-7")};
    AppearanceScreenModel model{*ThemeController::instance(), &prefs};
};

TEST_F(AppearanceScreenTest, ShowsTheChoicesAndWritesScreenshots)
{
    EXPECT_EQ(item(QStringLiteral("vl-appbar-title"))->property("text").toString(),
              QStringLiteral("Appearance, sound & audio"));
    for (const char *value : {"light", "dark", "classic", "system"}) {
        QQuickItem *row = item(QStringLiteral("vl-appearance-") + QString::fromLatin1(value));
        ASSERT_TRUE(row) << value;
        // Only the light row is checked at start.
        EXPECT_EQ(row->property("checked").toBool(), QLatin1String(value) == QLatin1String("light")) << value;
    }
    EXPECT_EQ(item(QStringLiteral("vl-appearance-classic"))->property("subtitle").toString(),
              QStringLiteral("Navy and green"));
    EXPECT_EQ(item(QStringLiteral("vl-appearance-system"))->property("subtitle").toString(),
              QStringLiteral("Matches this device"));
    // Each screenshot shows the theme it is named after as the chosen one.
    for (const char *theme : {"light", "dark", "classic"}) {
        // The theme is chosen before each capture, so every screenshot shows its own theme as the
        // checked row.
        ASSERT_TRUE(model.choose(QString::fromLatin1(theme)));
        screenshots(QStringLiteral("appearance"), {QString::fromLatin1(theme)});
    }
    // The fixture's collected warnings must be empty. They are joined into the failure message.
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

// In an 1100-wide window the rows stay at most 640 wide and centred.
TEST_F(AppearanceScreenTest, OnAWideWindowTheContentStaysReadable)
{
    view.resize(1100, 760);
    ASSERT_TRUE(vl::test::waitFor([&] { return view.rootObject()->width() == 1100; }));
    QQuickItem *row = item(QStringLiteral("vl-appearance-light"));
    ASSERT_TRUE(row);
    const QRectF box = row->mapRectToScene(QRectF(0, 0, row->width(), row->height()));
    // The column is limited in width and centred, not stretched over the window.
    EXPECT_LE(box.width(), 640);
    // Centred means the row's centre is at 1100 / 2 = 550, within 2 pixels.
    EXPECT_NEAR(box.center().x(), 550, 2);
    screenshots(QStringLiteral("appearance-wide"), {QStringLiteral("light"), QStringLiteral("dark")});
}

// The Tab chain must reach Back and all four choices, each showing a focus cue. Space selects
// classic and stores it, and Return selects system. A preference set elsewhere moves the check
// while the screen is open.
TEST_F(AppearanceScreenTest, KeyboardAloneChangesTheTheme)
{
    QStringList names;
    QQuickItem *classic = nullptr;
    // The callback is given each item that takes focus as Tab moves on. It keeps the accessible
    // names and the classic row.
    tabChain([&](QQuickItem *focused) {
        names.append(accessibleName(focused));
        EXPECT_TRUE(showsFocus(focused)) << names.last().toStdString();
        if (focused->objectName() == u"vl-appearance-classic")
            classic = focused;
    });
    EXPECT_TRUE(names.contains(QStringLiteral("Back")));
    for (const char *title : {"Light", "Dark", "Classic", "Follow system"})
        EXPECT_TRUE(names.contains(QString::fromLatin1(title))) << title;
    ASSERT_TRUE(classic);

    classic->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&view, Qt::Key_Space);
    EXPECT_EQ(ThemeController::instance()->resolved(), QStringLiteral("classic"));
    EXPECT_TRUE(classic->property("checked").toBool());
    EXPECT_FALSE(item(QStringLiteral("vl-appearance-light"))->property("checked").toBool());
    EXPECT_EQ(stored(store).value(QStringLiteral("appearance")).toString(), QStringLiteral("classic"));

    QQuickItem *system = item(QStringLiteral("vl-appearance-system"));
    system->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(model.selected(), QStringLiteral("system"));
    EXPECT_TRUE(system->property("checked").toBool());

    // A change made elsewhere shows on the open screen.
    ThemeController::instance()->setPreference(QStringLiteral("dark"));
    EXPECT_TRUE(item(QStringLiteral("vl-appearance-dark"))->property("checked").toBool());
    EXPECT_FALSE(system->property("checked").toBool());
}

} // namespace
