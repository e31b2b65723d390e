#include "xpl/Xpl.h"

#include "testkit/XplTestLog.h"
#include "xpl/Xerr.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

int otherEnabled(int, int) { return 0; }
int otherWrite(int, int, const char*, const char*, int, const char*, ...) { return 0; }

TEST(Xpl, InitWithExternalLogger)
{
    XplTestLog log; // a capturing pair; the previous one comes back at the end
    const XlogFuncs capture = xlogGetFuncs();
    const XlogFuncs other = { otherEnabled, otherWrite };
    xlogLibInit(&other, "");

    // Every later line goes to the pair handed to xplInit.
    ASSERT_EQ(xplInit(&capture, "", false), 0);
    XplTestLog::clear();
    XLOGE(XLOG_MOD_PLR, "hello {}", 7);
    EXPECT_EQ(XplTestLog::texts(XLOG_MOD_PLR), std::vector<std::string> { "hello 7" });

    // The error tables are ready.
    EXPECT_EQ(xerrToString(XERR_INVAL), "XERR_INVAL");
    EXPECT_EQ(xerrFromWin32(2), XERR_NOENT);
}

TEST(Xpl, InitSetsTheUtf8Locale)
{
    XplTestLog log;
    const XlogFuncs pair = xlogGetFuncs();
    ASSERT_EQ(xplInit(&pair, "", false), 0);

    const std::string ctype = std::setlocale(LC_CTYPE, nullptr);
    EXPECT_TRUE(ctype.find("UTF-8") != std::string::npos || ctype.find("utf8") != std::string::npos) << ctype;
    EXPECT_GT(MB_CUR_MAX, 1u);

    // Numbers keep "." whatever the user's locale, in C and C++ formatting.
    char buf[16];
    snprintf(buf, sizeof(buf), "%.1f", 2.5);
    EXPECT_STREQ(buf, "2.5");
    std::ostringstream out;
    out << 2.5;
    EXPECT_EQ(out.str(), "2.5");

    // Only ASCII letters fold.
    EXPECT_EQ(std::tolower('Q'), 'q');
    EXPECT_EQ(std::tolower(0xC9), 0xC9);

    // A multibyte character is one character.
    EXPECT_EQ(std::mblen("\xc3\xa9", 2), 2);
}

std::vector<int> gEnded;
void endA() { gEnded.push_back(1); }
void endC() { gEnded.push_back(3); }
void endB()
{
    gEnded.push_back(2);
    xplAtEnd(endC); // added while the end runs: runs too
}

TEST(Xpl, EndRunsWhatWasAddedLastFirstAndOnlyOnce)
{
    gEnded.clear();
    xplAtEnd(endA);
    xplAtEnd(endB);
    xplEnd();
    EXPECT_EQ(gEnded, (std::vector<int> { 2, 3, 1 }));
    xplEnd();
    EXPECT_EQ(gEnded.size(), 3u);
}

} // namespace
