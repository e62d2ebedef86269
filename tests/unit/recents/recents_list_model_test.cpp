// The rows of the history under QAbstractItemModelTester: filters, search and what each row says.
#include "recents_list_model.h"

#include <gtest/gtest.h>

#include <QtTest/QAbstractItemModelTester>

using namespace vl::recents;

namespace {

// Builds four calls in a fixed zone and a fixed now, then reads each role back through the model
// while QAbstractItemModelTester checks the model's structure after every change. The call helper
// parses ISO text and converts it to UTC. column gathers one role as strings across the rows
// visible at that moment. The zone and now are set before setCalls, and later setFilter, setSearch
// and setNow calls narrow or regroup the visible rows while allRows keeps everything loaded.
RecentCall call(const char *id, const char *number, Direction direction, bool answered, const char *at)
{
    RecentCall c;
    c.id = QString::fromLatin1(id);
    c.phoneNumber = QString::fromUtf8(number);
    c.direction = direction;
    c.answered = answered;
    c.startedAt = QDateTime::fromString(QString::fromLatin1(at), Qt::ISODate).toUTC();
    return c;
}

// Reads only the rows that pass the current filter and search, so it shows what a view would show,
// not what allRows holds.
QStringList column(const RecentsListModel &model, int role)
{
    QStringList out;
    for (int i = 0; i < model.rowCount(); ++i)
        out << model.data(model.index(i), role).toString();
    return out;
}

} // namespace

TEST(RecentsListModel, FiltersSearchAndRows)
{
    RecentsListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The zone is six hours behind UTC at these times, so now (18:00 UTC) is noon local and 15:07
    // UTC shows as 9:07 AM.
    model.setTimeZone(QTimeZone("America/Chicago"));
    model.setNow(QDateTime::fromString(QStringLiteral("2026-12-14T18:00:00Z"), Qt::ISODate));

    RecentCall maya = call("1", "+15550102000", Direction::Inbound, true, "2026-12-14T15:07:00Z");
    maya.contactName = QStringLiteral("Maya Okafor");
    maya.durationSecs = 245;
    const RecentCall jose = call("2", "+17275550142", Direction::Inbound, false, "2026-12-14T05:30:00Z");
    const RecentCall withheld = call("", "sip:anonymous@carrier", Direction::Inbound, false, "2026-12-13T15:00:00Z");
    const RecentCall out = call("4", "+13125550188", Direction::Outbound, false, "2026-12-10T15:00:00Z");
    model.setCalls({maya, jose, withheld, out}, {});

    ASSERT_EQ(model.rowCount(), 4);
    EXPECT_EQ(column(model, RecentsListModel::TitleRole),
              (QStringList{"Maya Okafor", "(727) 555-0142", "Number withheld", "(312) 555-0188"}));
    // 05:30 UTC is still the 13th in Chicago.
    EXPECT_EQ(column(model, RecentsListModel::DayRole), (QStringList{"Today", "Yesterday", "Yesterday", "Thursday"}));
    // The unanswered outbound call reads "out", not "missed": only unanswered inbound calls count
    // as missed.
    EXPECT_EQ(column(model, RecentsListModel::DirectionRole), (QStringList{"in", "missed", "missed", "out"}));
    // Only the named contact gets initials, one per word of the name; formatted numbers and the
    // withheld title give none.
    EXPECT_EQ(column(model, RecentsListModel::InitialsRole), (QStringList{"MO", "", "", ""}));
    const QModelIndex first = model.index(0);
    EXPECT_EQ(model.data(first, RecentsListModel::LineRole).toString(), QStringLiteral("9:07 AM · 4:05"));
    // The accessible name is the title, then the line, then a trailing "Open call" for a row that
    // has an id.
    EXPECT_EQ(model.data(first, RecentsListModel::AccessibleNameRole).toString(),
              QStringLiteral("Maya Okafor, 9:07 AM · 4:05. Open call"));
    EXPECT_TRUE(model.data(first, RecentsListModel::CanCallBackRole).toBool());
    // No id: nothing to open, and a withheld number has nobody to call back.
    const QModelIndex hidden = model.index(2);
    EXPECT_EQ(model.data(hidden, RecentsListModel::AccessibleNameRole).toString(),
              QStringLiteral("Number withheld, Missed · 9:00 AM"));
    EXPECT_FALSE(model.data(hidden, RecentsListModel::CanCallBackRole).toBool());
    EXPECT_TRUE(model.data(hidden, RecentsListModel::MissedRole).toBool());

    model.setFilter(Filter::Missed);
    EXPECT_EQ(column(model, RecentsListModel::CallIdRole), (QStringList{"2", ""}));
    model.setFilter(Filter::Out);
    EXPECT_EQ(column(model, RecentsListModel::CallIdRole), (QStringList{"4"}));
    model.setFilter(Filter::All);
    // A digit query with a space finds the number shown as (727) 555-0142, and search applies on
    // top of the All filter.
    model.setSearch(QStringLiteral("727 555"));
    EXPECT_EQ(column(model, RecentsListModel::CallIdRole), (QStringList{"2"}));
    // A lowercase surname matches the contact name, so search ignores case.
    model.setSearch(QStringLiteral("okafor"));
    EXPECT_EQ(column(model, RecentsListModel::CallIdRole), (QStringList{"1"}));
    model.setSearch(QStringLiteral("nobody"));
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.allRows().size(), 4) << "what is loaded stays for the next search";

    // The day turning over regroups the rows.
    model.setSearch({});
    // 07:00 UTC the next day is 1:00 AM local, so the 9:07 AM call moves from Today to Yesterday.
    model.setNow(QDateTime::fromString(QStringLiteral("2026-12-15T07:00:00Z"), Qt::ISODate));
    EXPECT_EQ(column(model, RecentsListModel::DayRole).first(), QStringLiteral("Yesterday"));
}
