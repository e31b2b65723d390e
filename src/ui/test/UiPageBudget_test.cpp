// The budget of a web page: of each 10 s, the first 20 lines and calls are
// logged (a text of the page cut short and escaped) and the others counted;
// the 1,000th within 10 s puts the page over its budget, once, and every
// later charge is refused until the budget restarts for a new page.
#include "testkit/XplTestLog.h"
#include "ui/UiPageBudget.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace UiPageBudget_test {

namespace {

std::vector<std::string> linesWith(const std::string& text)
{
    std::vector<std::string> out;
    for (const std::string& line : XplTestLog::texts(XLOG_MOD_UI))
        if (line.find(text) != std::string::npos)
            out.push_back(line);
    return out;
}

} // namespace

TEST(UiPageBudget, LogsTheFirstLinesOfEachWindowAndStopsAPageOverIt)
{
    XplTestLog log;
    UiPageBudget budget;
    budget.setName(QStringLiteral("Test page"));
    std::chrono::steady_clock::time_point at {};
    budget.setClockForTest([&] { return at; });
    QSignalSpy exceeded(&budget, &UiPageBudget::exceeded);

    // 30 console lines of 603 characters with a line feed: 20 logged.
    const QString line = QStringLiteral("a\nb") + QString(600, 'x');
    for (int i = 0; i < 30; ++i)
        budget.console(line, i, QStringLiteral("https://page.test/a.js"));
    const std::vector<std::string> logged = linesWith("Test page console: ");
    ASSERT_EQ(logged.size(), 20u);
    EXPECT_EQ(logged[0],
        "Test page console: a\\x0ab" + std::string(509, 'x')
            + "... (603 characters) (https://page.test/a.js:0)");
    EXPECT_EQ(linesWith("Test page: later lines and calls are left out for up to 10 s").size(), 1u);
    // A call charged now is acted on, but not logged.
    EXPECT_TRUE(budget.charge());
    EXPECT_FALSE(budget.logging());

    // The next window tells how many were left out and logs again.
    at += std::chrono::milliseconds(UI_PAGE_WINDOW_MS);
    EXPECT_TRUE(budget.charge());
    EXPECT_TRUE(budget.logging());
    EXPECT_EQ(linesWith("Test page: 11 more lines and calls left out").size(), 1u);

    // The 1,000th of one window: the page is over its budget, for good.
    for (int i = 1; i < UI_PAGE_FLOOD - 1; ++i)
        ASSERT_TRUE(budget.charge()) << i;
    EXPECT_EQ(exceeded.count(), 0);
    EXPECT_FALSE(budget.charge());
    EXPECT_EQ(exceeded.count(), 1);
    EXPECT_EQ(linesWith("Test page: 1000 lines and calls within 10 s; the page is stopped").size(), 1u);
    at += std::chrono::seconds(60);
    budget.console(QStringLiteral("after"), 1, QString());
    EXPECT_FALSE(budget.charge());
    EXPECT_EQ(exceeded.count(), 1);
    EXPECT_TRUE(linesWith("Test page console: after").empty());

    // A new page.
    budget.restart();
    EXPECT_TRUE(budget.charge());
    EXPECT_TRUE(budget.logging());
}

} // namespace UiPageBudget_test
