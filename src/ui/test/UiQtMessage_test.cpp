// Qt's messages in the product log: level per message type, module "UI",
// Qt's file, function and line, and the level filter.
#include "testkit/XplThinClock.h"
#include "ui/Ui.h"
#include "xpl/Xlog.h"
#include "xpl/XlogThin.h"

#include <QString>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Line {
    int level;
    int module;
    std::string file;
    std::string function;
    int line;
    std::string text;
};

std::vector<Line> gLines;

int capturedWrite(
    int level, int module, const char* file, const char* function, int line, const char* format, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof(buf), format, ap);
    va_end(ap);
    gLines.push_back({ level, module, file, function, line, buf });
    return 0;
}

// The real level filter with a capturing writer.
class UiQtMessage : public testing::Test {
protected:
    void SetUp() override
    {
        saved_ = xlogGetFuncs();
        static const XlogFuncs pair = { &xlogIsEnabled, &capturedWrite };
        xlogGetFuncs() = pair;
        xlogSetLevels("*:I");
        gLines.clear();
    }
    void TearDown() override
    {
        xlogGetFuncs() = saved_;
        xlogSetLevels("*:I");
    }
    XlogFuncs saved_;
};

TEST_F(UiQtMessage, EachTypeIsLoggedAtItsLevelWithQtsContext)
{
    ASSERT_EQ(xlogSetLevels("*:V"), 0);
    const struct {
        QtMsgType type;
        int level;
    } cases[] = {
        { QtDebugMsg, XLOG_LEVEL_D },
        { QtWarningMsg, XLOG_LEVEL_W },
        { QtCriticalMsg, XLOG_LEVEL_E },
        { QtFatalMsg, XLOG_LEVEL_E },
        { QtInfoMsg, XLOG_LEVEL_I },
        { static_cast<QtMsgType>(17), XLOG_LEVEL_I },
    };
    for (const auto& c : cases) {
        gLines.clear();
        const QMessageLogContext context("qrc:/UiButton.qml", 42, "onClicked", "qml");
        uiQtMessageHandler(c.type, context, QStringLiteral("Unable to assign [undefined] to \u00e9"));
        ASSERT_EQ(gLines.size(), 1u) << "type " << c.type;
        EXPECT_EQ(gLines[0].level, c.level) << "type " << c.type;
        EXPECT_EQ(gLines[0].module, XLOG_MOD_UI);
        EXPECT_EQ(gLines[0].file, "qrc:/UiButton.qml");
        EXPECT_EQ(gLines[0].function, "onClicked");
        EXPECT_EQ(gLines[0].line, 42);
        EXPECT_EQ(gLines[0].text, "Unable to assign [undefined] to \xc3\xa9");
    }
}

TEST_F(UiQtMessage, DebugIsDroppedUnderTheDefaultLevels)
{
    ASSERT_EQ(xlogSetLevels("*:I"), 0);
    const QMessageLogContext context;
    uiQtMessageHandler(QtDebugMsg, context, QStringLiteral("debug"));
    EXPECT_TRUE(gLines.empty());
    uiQtMessageHandler(QtInfoMsg, context, QStringLiteral("info"));
    ASSERT_EQ(gLines.size(), 1u);
    EXPECT_EQ(gLines[0].text, "info");
}

// A web page's console line or a name from a file reaches the log as one
// line: a line feed or an escape sequence in it is written escaped.
TEST_F(UiQtMessage, OutsideTextStaysOneEscapedLine)
{
    const QMessageLogContext context;
    uiQtMessageHandler(QtInfoMsg, context,
        QStringLiteral("BannerAd page console: x\n2024-01-01 00:00:00.000 PLR E: forged\r\x1b[2J \\ \u2028"));
    ASSERT_EQ(gLines.size(), 1u);
    EXPECT_EQ(gLines[0].text,
        "BannerAd page console: x\\x0a2024-01-01 00:00:00.000 PLR E: forged\\x0d\\x1b[2J \\\\ "
        "\\xe2\\x80\\xa8");
}

TEST_F(UiQtMessage, MissingFileAndFunctionAreEmpty)
{
    const QMessageLogContext context;
    uiQtMessageHandler(QtWarningMsg, context, QStringLiteral("no context"));
    ASSERT_EQ(gLines.size(), 1u);
    EXPECT_EQ(gLines[0].file, "");
    EXPECT_EQ(gLines[0].function, "");
    EXPECT_EQ(gLines[0].line, 0);
}

// A web page sends as many malformed channel messages as it likes, and Qt
// warns of each: of one place (a category, where a release build of Qt
// names no file) the first lines of a window are written, then how many
// were left out; another place is not held back by it.
TEST_F(UiQtMessage, RepeatedWarningsOfOnePlaceAreThinned)
{
    XplThinClock clock;
    const QMessageLogContext channel(nullptr, 0, nullptr, "default");
    for (int i = 0; i < 1000; ++i)
        uiQtMessageHandler(QtWarningMsg, channel,
            QStringLiteral("JSON message object is missing the type property: {\"n\":%1}").arg(i));
    const QMessageLogContext other(nullptr, 0, nullptr, "qt.qpa.xcb");
    uiQtMessageHandler(QtWarningMsg, other, QStringLiteral("xcb"));
    ASSERT_EQ(gLines.size(), XLOG_THIN_LINES + 1);
    EXPECT_EQ(
        gLines[XLOG_THIN_LINES - 1].text, "JSON message object is missing the type property: {\"n\":19}");
    EXPECT_EQ(gLines.back().text, "xcb");
    // Qt's last words are never left out, however many lines of their
    // level and place came first.
    for (uint32_t i = 0; i < XLOG_THIN_LINES; ++i)
        uiQtMessageHandler(QtCriticalMsg, channel, QStringLiteral("critical"));
    uiQtMessageHandler(QtFatalMsg, channel, QStringLiteral("fatal"));
    ASSERT_EQ(gLines.size(), 2 * XLOG_THIN_LINES + 2);
    EXPECT_EQ(gLines.back().text, "fatal");
    gLines.resize(XLOG_THIN_LINES + 1);

    XplThinClock::nextWindow();
    uiQtMessageHandler(
        QtWarningMsg, channel, QStringLiteral("JSON message object is missing the type property"));
    ASSERT_EQ(gLines.size(), XLOG_THIN_LINES + 3);
    EXPECT_EQ(gLines[XLOG_THIN_LINES + 1].level, XLOG_LEVEL_W);
    EXPECT_EQ(gLines[XLOG_THIN_LINES + 1].text,
        "\u2026 980 similar lines left out (like \"JSON message object is missing the type property: "
        "{\"n\":19}\")");
}

} // namespace
