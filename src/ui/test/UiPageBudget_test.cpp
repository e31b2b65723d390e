// The budget of a web page: of each 10 s, the first 20 lines and calls are
// logged (a text of the page cut short and escaped) and the others, and the
// events of its view, counted;
// the 1,000th within 10 s puts the page over its budget, once, and every
// later charge is refused until the budget restarts for a new page. Its
// requests are counted the same way, apart.
#include "testkit/XplTestLog.h"
#include "ui/UiPageBudget.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QQuickItem>
#include <QSignalSpy>
#include <QWebChannel>
#include <QWebChannelAbstractTransport>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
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

// The web view's transport of a page's channel messages, played by the test.
class PageTransport : public QWebChannelAbstractTransport {
public:
    void sendMessage(const QJsonObject&) override { ++answers; }
    void fromPage(const QJsonObject& message) { emit messageReceived(message, this); }
    int answers = 0;
};

// A web view as the budget sees one: an item with signals of its own, a
// console line's among them.
class PageView : public QQuickItem {
    Q_OBJECT
public:
    enum Level { Info, Warning, Error };
    Q_ENUM(Level)
signals:
    void titleChanged();
    void iconChanged(const QUrl& icon);
    void scrollPositionChanged(const QPointF& position);
    void contentsSizeChanged(const QSizeF& size);
    void javaScriptConsoleMessage(
        Level level, const QString& message, int lineNumber, const QString& sourceID);
};

// The page's messages that Qt warns of.
int gWarnings = 0;
void countWarnings(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    gWarnings += type == QtWarningMsg && text.contains(QLatin1String("missing the type property"));
}

} // namespace

// A page's budget on the test's clock.
class UiPageBudgetTest : public testing::Test {
protected:
    UiPageBudgetTest()
    {
        budget.setName(QStringLiteral("Test page"));
        budget.setClockForTest([this] { return at; });
    }
    XplTestLog log;
    UiPageBudget budget;
    std::chrono::steady_clock::time_point at {};
    QSignalSpy exceeded { &budget, &UiPageBudget::exceeded };
};

TEST_F(UiPageBudgetTest, LogsTheFirstLinesOfEachWindowAndStopsAPageOverIt)
{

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
    EXPECT_EQ(
        linesWith("Test page: 1000 lines, calls and events within 10 s; the page is stopped").size(), 1u);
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

// Every message a page sends over its web channel is charged before the
// channel reads it, the ones that are no call of ours too: a page that
// sends 2,000 messages, every other one without a type (which the channel
// warns of) and the others asking for the channel's objects (which it
// answers), is heard for 999 of them and then no more. A call of ours that
// a message makes costs nothing more; a new page is heard again.
TEST_F(UiPageBudgetTest, EveryChannelMessageIsChargedBeforeTheChannelReadsIt)
{
    QWebChannel channel;
    channel.registerObject(QStringLiteral("Budget"), &budget);
    PageTransport page;
    channel.connectTo(&page);
    budget.chargeChannel(&channel);
    budget.chargeChannel(&channel); // again as a page starts loading: one gate

    gWarnings = 0;
    const QtMessageHandler saved = qInstallMessageHandler(countWarnings);
    for (int i = 0; i < 2000; ++i)
        page.fromPage(i % 2 ? QJsonObject { { "nonsense", i } } : QJsonObject { { "type", 3 }, { "id", i } });
    qInstallMessageHandler(saved);
    EXPECT_EQ(page.answers, 500);
    EXPECT_EQ(gWarnings, 499);
    EXPECT_TRUE(budget.stopped());
    EXPECT_EQ(exceeded.count(), 1);

    // A new page: 600 console calls of ours within one window, each in a
    // message of its own, cost 600 and are answered; their first lines are
    // logged.
    budget.restart();
    budget.chargeChannel(&channel);
    XplTestLog::clear();
    const int console = budget.metaObject()->indexOfMethod("console(QString,int,QString)");
    ASSERT_GE(console, 0);
    page.answers = 0;
    for (int i = 0; i < 600; ++i)
        page.fromPage(QJsonObject { { "type", 6 }, { "object", "Budget" }, { "method", console },
            { "args", QJsonArray { "line", i, "page.js" } }, { "id", i } });
    EXPECT_EQ(page.answers, 600);
    EXPECT_FALSE(budget.stopped());
    EXPECT_EQ(linesWith("Test page console: line").size(), static_cast<size_t>(UI_PAGE_LOGGED_LINES));
}

// Every signal a view declares beyond its item base is an event of its page,
// charged as a line is but never logged: a page setting its title 998 times
// and logging a line has its line logged, and is stopped by the 1,000th
// charge. The item's own signals (its size, which the player sets) cost
// nothing. A view charged twice costs once an event, and a view gone costs no
// more.
TEST_F(UiPageBudgetTest, EveryEventOfAViewIsCharged)
{
    auto view = std::make_unique<PageView>();
    budget.chargeView(view.get());
    budget.chargeView(view.get());
    // The item's own signals, and the two that come with the view's drawn
    // frames (a user scrolling a long page), are no events of the page.
    for (int i = 0; i < 100; ++i)
        view->setWidth(i);
    for (int i = 0; i < UI_PAGE_FLOOD; ++i) {
        emit view->scrollPositionChanged(QPointF(0, i));
        emit view->contentsSizeChanged(QSizeF(800, 600 + i));
    }
    for (int i = 0; i < UI_PAGE_FLOOD / 2; ++i)
        emit view->titleChanged();
    for (int i = 1; i < UI_PAGE_FLOOD / 2 - 1; ++i)
        emit view->iconChanged(QUrl(QStringLiteral("https://page.test/icon.png")));
    EXPECT_EQ(exceeded.count(), 0);
    emit view->javaScriptConsoleMessage(PageView::Error, QStringLiteral("line\n"), 7, QStringLiteral("a.js"));
    EXPECT_EQ(exceeded.count(), 0);
    EXPECT_EQ(linesWith("Test page console: line\\x0a (a.js:7)").size(), 1u);
    emit view->titleChanged();
    EXPECT_EQ(exceeded.count(), 1);
    EXPECT_TRUE(budget.stopped());

    // A new page in a new view; the old view is heard no more.
    budget.restart();
    auto next = std::make_unique<PageView>();
    budget.chargeView(next.get());
    view.reset();
    for (int i = 0; i < UI_PAGE_FLOOD - 1; ++i)
        emit next->titleChanged();
    EXPECT_FALSE(budget.stopped());
}

// A page's requests have windows and a count of their own: a page loading
// hundreds of resources keeps its lines logged, and the 1,000th request
// within 10 s stops it as the 1,000th line does.
TEST_F(UiPageBudgetTest, APageFloodingRequestsIsStoppedAndItsRequestsRefused)
{
    for (int window = 0; window < 2; ++window) {
        for (int i = 1; i < UI_PAGE_REQUESTS; ++i)
            ASSERT_TRUE(budget.chargeRequest()) << window << " " << i;
        budget.console(QStringLiteral("still logged"), 1, QString());
        at += std::chrono::milliseconds(UI_PAGE_WINDOW_MS);
    }
    EXPECT_EQ(linesWith("Test page console: still logged").size(), 2u);
    EXPECT_EQ(exceeded.count(), 0);

    for (int i = 1; i < UI_PAGE_REQUESTS; ++i)
        ASSERT_TRUE(budget.chargeRequest()) << i;
    EXPECT_FALSE(budget.chargeRequest());
    EXPECT_EQ(exceeded.count(), 1);
    EXPECT_EQ(linesWith("Test page: 1000 requests within 10 s; the page is stopped").size(), 1u);
    // Stopped, the page is refused everything, its lines too.
    at += std::chrono::seconds(60);
    EXPECT_FALSE(budget.chargeRequest());
    EXPECT_FALSE(budget.charge());
    EXPECT_EQ(exceeded.count(), 1);

    budget.restart();
    EXPECT_TRUE(budget.chargeRequest());
}

} // namespace UiPageBudget_test

#include "UiPageBudget_test.moc"
