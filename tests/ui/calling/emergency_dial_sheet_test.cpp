// The question a phone link to an emergency number asks, offscreen: it opens on a request with
// the number in its texts, focus starts on "Cancel", Escape and "Cancel" answer no, "Call" answers
// yes exactly once, a newer link replaces an open question; screenshots in light and dark.
#include "emergency_dial_sheet_model.h"

#include "qml_view_fixture.h"

#include <QtCore/QTemporaryDir>
#include <QtCore/QTextStream>
#include <QtTest/QSignalSpy>

using vl::calling::EmergencyDialSheetModel;

namespace {

class EmergencyDialSheetTest : public vl::test::QmlViewFixture
{
protected:
    void SetUp() override
    {
        QmlViewFixture::SetUp();
        // The sheet is a popup: a plain window-sized item holds it, as the shell view does.
        QFile file(dir.filePath(QStringLiteral("Holder.qml")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QTextStream(&file) << "import QtQuick\nimport Velmora.Calling\n"
                              "Item { id: holder; required property EmergencyDialSheetModel model\n"
                              "  EmergencyDialSheet { model: holder.model } }\n";
        file.close();
        load(QUrl::fromLocalFile(file.fileName()).toString(), {{QStringLiteral("model"), QVariant::fromValue(&model)}});
    }

    QQuickItem *popupItem(const char *name) const
    {
        // Popups live in the window's overlay, under the content item.
        return find(view.contentItem(), QString::fromLatin1(name));
    }
    bool sheetShown() const
    {
        QQuickItem *body = popupItem("vl-emergency-body");
        return body && body->isVisible() && body->window();
    }
    bool openFor(const QString &number)
    {
        model.request(number);
        return vl::test::waitFor([&] {
            QQuickItem *focused = view.activeFocusItem();
            return sheetShown() && focused && focused->objectName() == QLatin1String("vl-emergency-cancel");
        });
    }
    bool closed()
    {
        return vl::test::waitFor([&] { return !sheetShown(); });
    }
    // Presses a control as a user does: a left click at its centre, only when it shows and is enabled.
    void click(const char *name)
    {
        QQuickItem *control = popupItem(name);
        ASSERT_TRUE(control) << name;
        ASSERT_TRUE(control->isVisible() && control->isEnabled()) << name;
        const QPointF centre = control->mapToScene(QPointF(control->width() / 2, control->height() / 2));
        QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    QTemporaryDir dir;
    EmergencyDialSheetModel model;
};

} // namespace

TEST_F(EmergencyDialSheetTest, NamesTheNumberAndStartsOnCancel)
{
    QSignalSpy answered(&model, &EmergencyDialSheetModel::answered);
    ASSERT_TRUE(openFor(QStringLiteral("911")));
    EXPECT_EQ(model.title(), "Call 911?");
    EXPECT_EQ(popupItem("vl-sheet-title")->property("text").toString(), "Call 911?");
    EXPECT_EQ(popupItem("vl-emergency-body")->property("text").toString(),
              "A link asked to call 911, an emergency number.");
    EXPECT_EQ(popupItem("vl-emergency-body")->property("textFormat").toInt(), int(Qt::PlainText));
    EXPECT_EQ(accessibleName(popupItem("vl-emergency-cancel")), "Cancel");
    EXPECT_EQ(accessibleName(popupItem("vl-emergency-call")), "Call 911");
    EXPECT_EQ(popupItem("vl-emergency-call")->property("text").toString(), "Call");
    EXPECT_EQ(popupItem("vl-emergency-call")->property("kind").toString(), "destructive");
    screenshots(QStringLiteral("emergency-dial-sheet"), {QStringLiteral("light"), QStringLiteral("dark")});
    // Tab walks between the two answers only: the question keeps the focus while it is open.
    const QList<QQuickItem *> chain = tabChain();
    QStringList names;
    for (QQuickItem *i : chain)
        names << i->objectName();
    EXPECT_TRUE(names.contains("vl-emergency-call")) << names.join(u',').toStdString();
    EXPECT_TRUE(names.contains("vl-emergency-cancel")) << names.join(u',').toStdString();
    EXPECT_TRUE(answered.isEmpty());
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
}

TEST_F(EmergencyDialSheetTest, EachWayOutAnswersOnce)
{
    struct Case
    {
        const char *name;
        std::function<void()> act;
        bool confirmed;
    };
    const Case cases[] = {
        {"Escape", [this] { QTest::keyClick(&view, Qt::Key_Escape); }, false},
        {"Enter on the focused Cancel", [this] { QTest::keyClick(&view, Qt::Key_Return); }, false},
        {"Cancel", [this] { click("vl-emergency-cancel"); }, false},
        {"Call", [this] { click("vl-emergency-call"); }, true},
        {"Tab to Call, then Space",
         [this] {
             QTest::keyClick(&view, Qt::Key_Tab);
             ASSERT_EQ(view.activeFocusItem()->objectName(), "vl-emergency-call");
             QTest::keyClick(&view, Qt::Key_Space);
         },
         true},
    };
    for (const Case &c : cases) {
        QSignalSpy answered(&model, &EmergencyDialSheetModel::answered);
        ASSERT_TRUE(openFor(QStringLiteral("911"))) << c.name;
        c.act();
        ASSERT_TRUE(closed()) << c.name;
        ASSERT_EQ(answered.size(), 1) << c.name;
        EXPECT_EQ(answered.first().at(0).toString(), "911") << c.name;
        EXPECT_EQ(answered.first().at(1).toBool(), c.confirmed) << c.name;
        EXPECT_FALSE(model.isOpen()) << c.name;
    }
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
}

TEST_F(EmergencyDialSheetTest, ANewerLinkReplacesTheOpenQuestion)
{
    QSignalSpy answered(&model, &EmergencyDialSheetModel::answered);
    ASSERT_TRUE(openFor(QStringLiteral("911")));
    model.request(QStringLiteral("933"));
    // The first is refused; only the newest link can dial.
    ASSERT_EQ(answered.size(), 1);
    EXPECT_EQ(answered.first().at(0).toString(), "911");
    EXPECT_FALSE(answered.first().at(1).toBool());
    ASSERT_TRUE(vl::test::waitFor([&] { return sheetShown() && model.isOpen(); }));
    EXPECT_EQ(popupItem("vl-sheet-title")->property("text").toString(), "Call 933?");
    click("vl-emergency-call");
    ASSERT_TRUE(closed());
    ASSERT_EQ(answered.size(), 2);
    EXPECT_EQ(answered.last().at(0).toString(), "933");
    EXPECT_TRUE(answered.last().at(1).toBool());
    // An answer with nothing open does nothing.
    model.answer(true);
    EXPECT_EQ(answered.size(), 2);
}
