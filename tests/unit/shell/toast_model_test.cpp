// The window's toast on virtual time: how long each stays, that a newer one keeps its full time,
// and what its action does.
#include "toast_model.h"

#include "clock.h"

#include <gtest/gtest.h>

using vl::base::ManualClock;
using vl::shell::ToastModel;

TEST(ToastModel, ANewerToastKeepsItsFullTime)
{
    struct Case
    {
        const char *action; // "" for a plain toast
        qint64 lifetimeMs;
    };
    for (const Case c : {Case{"", ToastModel::kPlainMs}, Case{"Undo", ToastModel::kWithActionMs}}) {
        ManualClock clock;
        ToastModel toast(clock);
        int runs = 0;
        auto show = [&](const QString &message) {
            toast.show(message, QString::fromLatin1(c.action), [&runs] { ++runs; });
        };
        show(QStringLiteral("Done"));
        clock.advance(1000);
        show(QStringLiteral("Undone"));
        EXPECT_EQ(toast.message(), "Undone") << c.action;
        // The first toast's time is up; the second stays its own full time.
        clock.advance(c.lifetimeMs - 1000);
        EXPECT_TRUE(toast.shown()) << c.action;
        clock.advance(999);
        EXPECT_TRUE(toast.shown()) << c.action;
        clock.advance(1);
        EXPECT_FALSE(toast.shown()) << c.action;
        EXPECT_EQ(toast.message(), "");
        EXPECT_EQ(runs, 0);
    }
}

TEST(ToastModel, TheActionRunsOnceAndTakesTheToastAway)
{
    ManualClock clock;
    ToastModel toast(clock);
    int shows = 0;
    toast.show(QStringLiteral("Saved report (2).pdf to Downloads"), QStringLiteral("Show"), [&shows] { ++shows; });
    EXPECT_EQ(toast.actionLabel(), "Show");
    toast.runAction();
    EXPECT_EQ(shows, 1);
    EXPECT_FALSE(toast.shown());
    toast.runAction();
    EXPECT_EQ(shows, 1);

    // An action may show the next toast; that one is not taken away with the first.
    toast.show(QStringLiteral("Moved to spam"), QStringLiteral("Undo"),
               [&toast] { toast.show(QStringLiteral("Moved out of spam")); });
    toast.runAction();
    EXPECT_EQ(toast.message(), "Moved out of spam");
    EXPECT_EQ(toast.actionLabel(), "");
    clock.advance(ToastModel::kPlainMs);
    EXPECT_FALSE(toast.shown());
}

TEST(ToastModel, TextIsOneLineOfPlainTextAndALabelWithoutAnActionIsNone)
{
    ManualClock clock;
    ToastModel toast(clock);
    toast.show(QStringLiteral("  Couldn\u2019t copy\u202e that.\n"), QStringLiteral("Retry"));
    EXPECT_EQ(toast.message(), QStringLiteral("Couldn\u2019t copy that."));
    EXPECT_EQ(toast.actionLabel(), "");
    // Nothing to say: the toast that is up stays.
    toast.show(QStringLiteral(" \n"));
    EXPECT_EQ(toast.message(), QStringLiteral("Couldn\u2019t copy that."));
}
