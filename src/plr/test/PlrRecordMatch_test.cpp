// Which segments make up a moment: the matching rules as a table of
// segment starts and moments (12:00:00 on, segments of 10 s, moments of
// 30 s and 4 segments kept unless a row says otherwise), each row with the segments
// every moment takes, which moments wait, which segments go at once and
// which once copied.
#include "plr/rec/PlrRecordMatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrRecordMatch_test {

namespace {

QDateTime at(const char* hhmmss, int ms = 0)
{
    return QDateTime::fromString(QStringLiteral("20260315") + QString::fromLatin1(hhmmss), "yyyyMMddhhmmss")
        .addMSecs(ms);
}

struct MomentAt {
    const char* hhmmss;
    int ms = 0;
};

// What one moment comes to: its segments (indices), or that it waits.
struct Taken {
    int moment; // index into the row's moments
    std::vector<size_t> segments;
    bool waits = false;
    bool operator==(const Taken& o) const
    {
        return moment == o.moment && segments == o.segments && waits == o.waits;
    }
};

void PrintTo(const Taken& t, std::ostream* os)
{
    *os << "moment " << t.moment << (t.waits ? " waits for" : " takes") << " {";
    for (size_t s : t.segments)
        *os << " " << s;
    *os << " }";
}

struct Row {
    const char* what;
    std::vector<const char*> segments; // their starts, "hhmmss", in order
    std::vector<MomentAt> moments; // in the order added (ids 1, 2, ...)
    bool final = false;
    std::vector<Taken> taken; // by time, then id
    std::vector<size_t> pruned;
    std::vector<size_t> removeAfterCopy;
    int filesKept = 4;
    int length = 30; // the moments' length in seconds
};

} // namespace

TEST(PlrRecordMatch, TheRulesTableOfSegmentsAndMoments)
{
    const std::vector<Row> rows = {
        { "12:00:35.4 starts at 12:00:05.4: 00 holds the start, 10 and 20 lie inside, 30 holds the end; "
          "00 goes once copied, the four newest stay",
            { "120000", "120010", "120020", "120030", "120040" }, { { "120035", 400 } }, false,
            { { 0, { 0, 1, 2, 3 } } }, {}, { 0 } },
        { "its end in the newest segment (still written): it waits, and keeps its segments",
            { "120000", "120010", "120020", "120030" }, { { "120035", 400 } }, false,
            { { 0, { 0, 1, 2, 3 }, true } }, {}, {} },
        { "the same at the end of the recording: it goes", { "120000", "120010", "120020", "120030" },
            { { "120035", 400 } }, true, { { 0, { 0, 1, 2, 3 } } }, {}, {} },
        { "12 s into the recording: no segment holds the start; 00 lies inside, 10 holds the end",
            { "120000", "120010", "120020" }, { { "120012" } }, false, { { 0, { 0, 1 } } }, {}, {} },
        { "a start on a whole-second boundary: the later segment resets the list; the earlier, matched, "
          "is not pruned",
            { "120000", "120010", "120020", "120030", "120040", "120050" }, { { "120040" } }, false,
            { { 0, { 1, 2, 3, 4 } } }, {}, { 1 } },
        { "no moment: what is older than the four newest is pruned",
            { "120000", "120010", "120020", "120030", "120040", "120050" }, {}, false, {}, { 0, 1 }, {} },
        { "fewer than four segments: none is pruned", { "120000", "120010", "120020" }, { { "115900" } },
            false, {}, {}, {} },
        { "two moments of one segment go by time, a later-added earlier one first, each with its segments; "
          "a segment one of them needs is not pruned",
            { "120000", "120010", "120020", "120030", "120040", "120050" },
            { { "120043" }, { "120041", 100 } }, false, { { 1, { 1, 2, 3, 4 } }, { 0, { 1, 2, 3, 4 } } },
            { 0 }, { 1 } },
        { "two moments at the same instant: by id", { "120000", "120010", "120020", "120030", "120040" },
            { { "120031" }, { "120031" } }, false, { { 0, { 0, 1, 2, 3 } }, { 1, { 0, 1, 2, 3 } } }, {},
            { 0 } },
        { "one moment goes, another waits: the old segments they share stay for it",
            { "120000", "120010", "120020", "120030" }, { { "120025" }, { "120035" } }, false,
            { { 0, { 0, 1, 2 } }, { 1, { 0, 1, 2, 3 }, true } }, {}, {}, 2 },
        { "a moment before every segment matches none (it stays pending)", { "120100", "120110" },
            { { "120030" } }, false, {}, {}, {} },
        { "two segments kept (moments of 10 s): older ones of no moment go, the moment's old one once copied",
            { "120000", "120010", "120020", "120030" }, { { "120025" } }, false, { { 0, { 1, 2 } } }, { 0 },
            { 1 }, 2, 10 },
        { "no segments: nothing", {}, { { "120035" } }, true, {}, {}, {} },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<QDateTime> starts;
        for (const char* s : row.segments)
            starts.push_back(at(s));
        std::vector<PlrMoment> pending;
        for (const MomentAt& m : row.moments)
            pending.push_back({ int(pending.size()) + 1, at(m.hhmmss, m.ms), QString() });
        const PlrMomentPlan plan = plrMatchMoments(starts, pending, row.length, 10, row.filesKept, row.final);

        std::vector<Taken> taken;
        for (const PlrMomentTake& t : plan.moments)
            taken.push_back({ int(t.moment), t.segments, t.waits });
        EXPECT_EQ(taken, row.taken);
        ASSERT_EQ(plan.segments.size(), starts.size());
        std::vector<size_t> pruned;
        for (size_t i = 0; i < plan.segments.size(); ++i) {
            if (plan.segments[i].prune)
                pruned.push_back(i);
            // The newest N, and only they, are kept whatever matches.
            EXPECT_EQ(plan.segments[i].newest, i + size_t(row.filesKept) >= starts.size()) << i;
            EXPECT_FALSE(plan.segments[i].prune && plan.segments[i].newest) << i;
        }
        EXPECT_EQ(pruned, row.pruned);
        EXPECT_EQ(plan.removeAfterCopy, row.removeAfterCopy);
    }
}

TEST(PlrRecordMatch, EachRuleIsToldWithItsSegmentAndMoment)
{
    // 12:00:35.4: 00 by its start, 10 and 20 inside, 30 by its end; 12:00:40
    // also by its start (12:00:10 lies on 00's end and 10's start) and its
    // end. Boundaries are included on both sides.
    const std::vector<QDateTime> starts
        = { at("120000"), at("120010"), at("120020"), at("120030"), at("120040") };
    const std::vector<PlrMoment> pending = { { 1, at("120035", 400), {} }, { 2, at("120040"), {} } };
    const PlrMomentPlan plan = plrMatchMoments(starts, pending, 30, 10, 4, false);
    using R = PlrMomentRule;
    const std::vector<std::vector<std::pair<size_t, R>>> expected = {
        { { 0, R::Start }, { 1, R::Start } },
        { { 0, R::Inside }, { 1, R::Start }, { 1, R::Inside } },
        { { 0, R::Inside }, { 1, R::Inside } },
        { { 0, R::End }, { 1, R::Inside }, { 1, R::End } },
        { { 1, R::End } },
    };
    ASSERT_EQ(plan.segments.size(), expected.size());
    for (size_t s = 0; s < expected.size(); ++s) {
        std::vector<std::pair<size_t, R>> hits;
        for (const PlrSegmentVerdict::Hit& h : plan.segments[s].hits)
            hits.emplace_back(h.moment, h.rule);
        EXPECT_EQ(hits, expected[s]) << "segment " << s;
    }
    // The second's list restarts at 10, each segment once; it ends in the
    // newest segment and waits, so 10 to 30 stay for it.
    ASSERT_EQ(plan.moments.size(), 2u);
    EXPECT_EQ(plan.moments[1].segments, (std::vector<size_t> { 1, 2, 3, 4 }));
    EXPECT_TRUE(plan.moments[1].waits);
    EXPECT_EQ(plan.removeAfterCopy, std::vector<size_t> { 0 });
}

} // namespace PlrRecordMatch_test
