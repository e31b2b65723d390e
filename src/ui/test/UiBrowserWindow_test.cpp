// The in-app browser on local pages (files, and a page served on the
// loopback address where the web needs an origin): pop-ups a page opens
// on its own are blocked, protocol-handler registration is refused, tabs
// open and close (the last one closes the window), a window lives on after
// what opened it (a banner slot, another window) goes, a window that was
// maximized comes back maximized from minimized, a local folder typed
// into the address field loads as a file URL, and the pages are held to
// their budget (console lines, view events, requests) and keep their data off the disk.
#include "UiTestSupport.h"

#include "conf/Conf.h"
#include "testkit/KboTest.h"
#include "testkit/KboXvfb.h"
#include "ui/UiBackend.h"
#include "ui/UiPageBudget.h"

#include <QCursor>
#include <QEventLoop>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Serves one page to every request on 127.0.0.1 (a secure origin for the
// web engine), on the GUI thread, and counts the requests.
class UiTestPageServer {
public:
    // head: more lines of the answer's head, each ending in "\r\n".
    explicit UiTestPageServer(std::string html, std::string head = {})
        : html_(std::move(html))
        , head_(std::move(head))
    {
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    ++requests_;
                    socket->write(QByteArray::fromStdString("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                                            "Connection: close\r\n"
                        + head_ + "Content-Length: " + std::to_string(html_.size()) + "\r\n\r\n" + html_));
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        server_.listen(QHostAddress::LocalHost);
    }
    QUrl url() const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/page.html").arg(server_.serverPort()));
    }
    int requests() const { return requests_; }

private:
    std::string html_;
    std::string head_;
    QTcpServer server_;
    int requests_ = 0;
};

class UiBrowser : public UiTest {
protected:
    void SetUp() override
    {
        // The web engine's helper runs without its sandbox (tests run as
        // root) and draws without a GPU, as in the player.
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", QByteArray("--disable-gpu ") + UI_WEB_ENGINE_QUOTA_FLAG);
        UiTest::SetUp();
        dir_ = kboTestMakeDir(testing::UnitTest::GetInstance()->current_test_info()->name());
        confFini();
        std::ofstream(dir_ / "kestrabox.conf") << "kbo.locale=\"en-US\"\n";
        ASSERT_EQ(confInit((dir_ / "kestrabox.conf").string(), false, false), 0);
        backend_ = std::make_unique<UiBackend>(nullptr);
        uiSetContextProperty(QStringLiteral("uiBackend"), backend_.get());
    }
    void TearDown() override
    {
        delete browser_.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        uiSetContextProperty(QStringLiteral("uiBackend"), nullptr);
        backend_.reset();
        UiTest::TearDown();
        confFini();
    }

    // A local page file.
    QUrl page(const std::string& name, const std::string& html)
    {
        const fs::path path = dir_ / name;
        std::ofstream(path) << html;
        return QUrl::fromLocalFile(QString::fromStdString(path.string()));
    }

    // The browser as the player opens it, with url in its first tab.
    QQuickWindow* open(const QUrl& url)
    {
        browser_ = uiOpenBrowserWindow(url);
        return browser_;
    }

    QObject* currentView() const { return browser_->property("pCurrentWebView").value<QObject*>(); }
    // The titles the tab bar shows, in tab order.
    std::vector<QString> tabTitles() const
    {
        std::vector<std::pair<qreal, QString>> shown;
        for (QQuickItem* i : uiTestItems(browser_))
            if (i->objectName() == QLatin1String("browserTabTitle") && i->isVisible())
                shown.emplace_back(i->mapToScene(QPointF(0, 0)).x(), i->property("text").toString());
        std::sort(shown.begin(), shown.end());
        std::vector<QString> titles;
        for (const auto& s : shown)
            titles.push_back(s.second);
        return titles;
    }
    int tabCount() const
    {
        return browser_->findChild<QObject*>(QStringLiteral("browserTabs"))->property("count").toInt();
    }

    // Waits until the current view has loaded url.
    bool loaded(const QUrl& url)
    {
        return uiTestWaitFor([&] {
            QObject* v = currentView();
            return v && v->property("url").toUrl() == url && !v->property("loading").toBool();
        });
    }

    // Runs the event loop freely until pred holds (true), or for timeoutMs: a
    // test's wait sleeps between its rounds, which leaves a page's messages
    // waiting, and a flood of them piles up.
    static bool runUntil(const std::function<bool()>& pred, int timeoutMs = UI_TEST_WAIT_MS)
    {
        QEventLoop loop;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (pred())
                loop.quit();
        });
        look.start(10);
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
        return pred();
    }

    static bool logged(const std::string& text)
    {
        for (const XplLogLine& l : XplTestLog::lines())
            if (l.module == XLOG_MOD_UI && l.text.find(text) != std::string::npos)
                return true;
        return false;
    }

    // Whether window still follows its page: url loaded into its current
    // tab, the window takes the page's title.
    static bool followsItsPage(QQuickWindow* window, const QUrl& url, const QString& title)
    {
        QObject* view = window->property("pCurrentWebView").value<QObject*>();
        if (!view)
            return false;
        view->setProperty("url", url);
        return uiTestWaitFor([&] { return window->title() == title; });
    }

    fs::path dir_;
    std::unique_ptr<UiBackend> backend_;
    QPointer<QQuickWindow> browser_;
};

TEST_F(UiBrowser, OpensTheFirstPageInOneTabUnderItsTitle)
{
    const QUrl url = page("first.html", "<title>First page</title><p>Hello</p>");
    QQuickWindow* w = open(url);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(loaded(url));
    EXPECT_EQ(tabCount(), 1);
    EXPECT_EQ(w->geometry(), QRect(300, 50, 1000, 800));
    EXPECT_TRUE(uiTestWaitFor([&] { return w->title() == QStringLiteral("First page"); }));
    ASSERT_TRUE(showAndDraw(w));
    EXPECT_TRUE(uiTestWaitFor([&] { return tabTitles() == std::vector<QString> { "First page" }; }));
    // The title bar names the browser, whatever the page.
    QQuickItem* name = uiTestItem(w, "browserTitleText");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->property("text").toString(), QStringLiteral("KestraBox Browser"));
    QQuickItem* address = uiTestItem(w, "browserAddress");
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(address->property("text").toUrl(), url);
}

TEST_F(UiBrowser, APopUpThePageOpensOnItsOwnIsBlocked)
{
    const QUrl other = page("other.html", "<p>other</p>");
    const QUrl url = page("opener.html",
        "<p>opener</p><script>window.open('" + other.toString().toStdString() + "', '_blank')</script>");
    ASSERT_NE(open(url), nullptr);
    ASSERT_TRUE(uiTestWaitFor([] { return logged("Warning: Blocked a popup window."); }));
    EXPECT_EQ(tabCount(), 1);
    EXPECT_EQ(currentView()->property("url").toUrl(), url);
}

// A window the page opens at the user's press is referred to by no script
// once it is open: the garbage collector took it, page and all, while the
// user was reading it. Open, it stays; closed, it goes.
TEST_F(UiBrowser, AWindowThePageOpensForTheUserStaysWhileItIsOpen)
{
    const QUrl other = page("other.html", "<title>other</title><p>other</p>");
    const QUrl url = page("click.html",
        "<button autofocus style='position:fixed;left:0;top:0;width:100%;height:100%' onclick=\"window.open('"
            + other.toString().toStdString() + "', 'w', 'width=400,height=300')\">open</button>");
    QQuickWindow* w = open(url);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(showAndDraw(w));
    ASSERT_TRUE(loaded(url));
    QQuickItem* view = qobject_cast<QQuickItem*>(currentView());
    ASSERT_NE(view, nullptr);
    auto opened = [&]() -> QQuickWindow* {
        for (QWindow* x : QGuiApplication::topLevelWindows())
            if (x != w && x->property("pNewWindowGeometry").isValid())
                return qobject_cast<QQuickWindow*>(x);
        return nullptr;
    };
    // The page's button is pressed (a key press is the user's as a click
    // is) until the page takes it: the first may come before its renderer can.
    ASSERT_TRUE(uiTestWaitFor([&] {
        view->forceActiveFocus();
        QTest::keyClick(w, Qt::Key_Space);
        return opened() != nullptr;
    }));
    QPointer<QQuickWindow> second = opened();
    ASSERT_TRUE(runUntil([&] {
        QObject* v = second ? second->property("pCurrentWebView").value<QObject*>() : nullptr;
        return v && v->property("url").toUrl() == other && !v->property("loading").toBool();
    }));
    uiGetQmlEngine()->collectGarbage();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(second.isNull());
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(second->geometry(), QRect(300, 50, 1000, 800)); // the browser's place, not the page's size
    // Nor does it go with the window that opened it.
    w->close();
    ASSERT_TRUE(uiTestWaitFor([&] { return browser_.isNull(); }));
    ASSERT_FALSE(second.isNull());
    EXPECT_TRUE(followsItsPage(second, page("later.html", "<title>later</title>"), QStringLiteral("later")))
        << second->title().toStdString();
    second->close();
    EXPECT_TRUE(uiTestWaitFor([&] { return second.isNull(); }));
}

// A page whose console runs away: 2,000 lines of 2,000 characters every 10
// ms, each with a line feed. Every line went into the log, and lines coming
// faster than the window took them piled up in memory. A few reach the log,
// cut short and escaped, and the page is stopped: its tab closes, and with
// it the window it was alone in.
TEST_F(UiBrowser, APageFloodingItsConsoleIsStopped)
{
    const QUrl url = page("flood.html",
        "<p>flood</p><script>var s = 'head\\nFORGED ' + 'x'.repeat(2000);"
        "setInterval(function() { for (var i = 0; i < 2000; ++i) console.error(s + i); }, 10);</script>");
    QQuickWindow* w = open(url);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(showAndDraw(w));
    const auto pageLines = [] {
        std::vector<std::string> out;
        for (const std::string& text : XplTestLog::texts(XLOG_MOD_UI))
            if (text.find("head\\x0aFORGED") != std::string::npos)
                out.push_back(text);
        return out;
    };
    // Until the window goes, or (unmended) the lines run away.
    runUntil([&] { return browser_.isNull() || pageLines().size() > 100; });
    EXPECT_TRUE(browser_.isNull());
    const std::vector<std::string> lines = pageLines();
    EXPECT_GE(lines.size(), 1u);
    EXPECT_LE(lines.size(), 20u);
    size_t longest = 0;
    for (const std::string& line : lines)
        longest = std::max(longest, line.size());
    EXPECT_LT(longest, 1024u);
    EXPECT_EQ(uiTestQtProblems(),
        std::vector<std::string> {
            "Browser page: 1000 lines, calls and events within 10 s; the page is stopped" });
    XplTestLog::clear(); // the W line was the point
    // The web engine serves the next page.
    const QUrl next = page("next.html", "<p>next</p>");
    ASSERT_NE(open(next), nullptr);
    EXPECT_TRUE(runUntil([&] {
        return currentView()->property("url").toUrl() == next
            && currentView()->property("loadProgress").toInt() == 100;
    }));
}

// A page setting its title without end: the engine hands each title to the
// GUI thread, and those it had not handed yet piled up (40 MB/s, with nothing
// bound to the title). Each event of the page's view is charged to its
// budget: the page is stopped, its tab closes, and with it the window.
TEST_F(UiBrowser, APageSettingItsTitleWithoutEndIsStopped)
{
    const QUrl url = page("titles.html",
        "<p>titles</p><script>var k = 0;"
        "setInterval(function() { for (var i = 0; i < 20000; ++i) document.title = 't' + k++; }, "
        "1);</script>");
    QQuickWindow* w = open(url);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(showAndDraw(w));
    EXPECT_TRUE(runUntil([&] { return browser_.isNull(); }));
    EXPECT_EQ(uiTestQtProblems(),
        std::vector<std::string> {
            "Browser page: 1000 lines, calls and events within 10 s; the page is stopped" });
    XplTestLog::clear(); // the W line was the point
}

// A page posting 200 requests every 10 ms to a port nothing listens on
// (269 -> 3,029 MB, and SIGTERM went unheeded). Its requests are charged to
// the budget of the browser's pages: the 1,000th within 10 s stops them (their
// renderers end, and every browser window closes), and the next window
// starts afresh.
TEST_F(UiBrowser, APageFloodingRequestsIsStoppedAndTheBrowsersWindowsClose)
{
    quint16 closedPort = 0;
    {
        QTcpServer s;
        ASSERT_TRUE(s.listen(QHostAddress::LocalHost));
        closedPort = s.serverPort();
    }
    UiTestPageServer server("<p>flood</p><script>var body = 'x'.repeat(1000);"
                            "setInterval(function() { for (var i = 0; i < 200; ++i)"
                            " fetch('http://127.0.0.1:"
        + std::to_string(closedPort)
        + "/', { method: 'POST', body: body }).catch(function() {}); }, 10);</script>");
    QPointer<QQuickWindow> quiet = uiOpenBrowserWindow(page("quiet.html", "<p>quiet</p>"));
    ASSERT_NE(quiet, nullptr);
    ASSERT_NE(open(server.url()), nullptr);
    const bool closed = runUntil([&] { return browser_.isNull() && quiet.isNull(); });
    delete quiet.data();
    ASSERT_TRUE(closed);
    EXPECT_EQ(uiTestQtProblems(),
        std::vector<std::string> { "Browser page: 1000 requests within 10 s; the page is stopped" });
    // Each page's renderer was ended (SIGKILL) before its window closed.
    EXPECT_TRUE(logged("UiPageGuard: ending the renderer"));
    EXPECT_TRUE(logged("Render process exited with code 9"));
    XplTestLog::clear(); // the W line was the point
    UiTestPageServer next("<title>next</title><p>next</p>");
    ASSERT_NE(open(next.url()), nullptr);
    EXPECT_TRUE(uiTestWaitFor([&] { return browser_ && browser_->title() == QLatin1String("next"); }));
}

// A page on one site framing another, each storing what it can. The
// browser's windows used the default profile: a landing page wrote 5.9 GB
// of IndexedDB into the data folder, kept after the exit. Now nothing goes
// to the disk (the engine holds the page's data in memory, within its
// quota), and the frame of the other site keeps nothing.
TEST_F(UiBrowser, APageKeepsItsDataOffTheDiskAndAFrameOfAnotherSiteNone)
{
    // The page (on 127.0.0.1) stores in its local storage and IndexedDB,
    // then frames itself from "localhost", another site, which tries the
    // same and posts its outcome up; the title tells both.
    UiTestPageServer server(R"(<p>store</p><script>
function store(done) {
    var out = [];
    try { localStorage.setItem("k", "v"); out.push("local storage"); }
    catch (e) { out.push("no local storage"); }
    try {
        var r = indexedDB.open("db", 1);
        r.onupgradeneeded = function() { r.result.createObjectStore("s"); };
        r.onsuccess = function() {
            var tx = r.result.transaction("s", "readwrite");
            tx.objectStore("s").put("v".repeat(100000), 1);
            tx.oncomplete = function() { out.push("indexeddb"); done(out.join(", ")); };
        };
        r.onerror = function() { out.push("no indexeddb"); done(out.join(", ")); };
    } catch (e) { out.push("no indexeddb"); done(out.join(", ")); }
}
if (window.top === window) {
    window.onmessage = function(e) { document.title = document.title + "; frame: " + e.data; };
    store(function(text) {
        document.title = "page: " + text;
        var f = document.createElement("iframe");
        f.src = "http://localhost:" + location.port + "/frame.html";
        document.body.appendChild(f);
    });
} else {
    store(function(text) { window.top.postMessage(text, "*"); });
}
</script>)");
    const auto title = [&] { return browser_ ? browser_->title().toStdString() : std::string(); };
    ASSERT_NE(open(server.url()), nullptr);
    ASSERT_TRUE(uiTestWaitFor([&] { return title().find("; frame: ") != std::string::npos; })) << title();
    EXPECT_EQ(title(), "page: local storage, indexeddb; frame: no local storage, no indexeddb");
    // Where the default profile kept them.
    const std::string appData
        = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString();
    std::vector<std::string> onDisk;
    std::error_code ec;
    for (fs::recursive_directory_iterator i(appData, ec), end; !ec && i != end; i.increment(ec))
        if (i->path().filename() == "IndexedDB" || i->path().filename() == "Local Storage")
            onDisk.push_back(i->path().string());
    EXPECT_EQ(onDisk, std::vector<std::string> {});
}

// The browser windows' profile (null while none is open).
QObject* browserProfile()
{
    QQmlComponent component(uiGetQmlEngine());
    component.setData("import QtQml 2.15\nimport UiBrowserProfile 1.0\n"
                      "QtObject { property QtObject pProfile: UiBrowserProfile.pProfile }\n",
        QUrl(QStringLiteral("qrc:/UiTestBrowserProfile.qml")));
    std::unique_ptr<QObject> reader(component.create());
    return reader ? reader->property("pProfile").value<QObject*>() : nullptr;
}

// A page walking site after site kept each one's storage for as long as the
// player ran (one profile for the process: +2.2 GB in 720 s, and it stayed
// after the window closed). The windows' profile now goes with the last of
// them, and the engine with it what its pages kept: the next window's page
// finds nothing of the last one's. What the engine freed stayed with the
// allocator (676 MB two minutes after such a window closed, 398 MB once
// trimmed): the heap's free memory goes back to the system once the profile
// has gone.
TEST_F(UiBrowser, WhatThePagesKeptGoesWithTheLastWindow)
{
    const std::string trimmed = "Giving the heap's free memory back to the system";
    UiTestPageServer server("<p>keep</p><script>"
                            "document.title = localStorage.getItem('kept') ? 'found' : 'fresh';"
                            "localStorage.setItem('kept', 'x'.repeat(100000));</script>");
    ASSERT_NE(open(server.url()), nullptr);
    ASSERT_TRUE(uiTestWaitFor([&] { return browser_->title() == QLatin1String("fresh"); }));
    QPointer<QObject> profile = browserProfile();
    ASSERT_NE(profile, nullptr);
    XplTestLog::clear(); // a trim of an earlier test's window
    browser_->close();
    ASSERT_TRUE(uiTestWaitFor([&] { return browser_.isNull(); }));
    EXPECT_TRUE(uiTestWaitFor([&] { return profile.isNull(); }));
    EXPECT_EQ(browserProfile(), nullptr);
    EXPECT_TRUE(uiTestWaitFor([&] { return logged(trimmed); }));

    ASSERT_NE(open(server.url()), nullptr);
    EXPECT_TRUE(uiTestWaitFor([&] { return browser_->title() == QLatin1String("fresh"); }))
        << browser_->title().toStdString();
    EXPECT_NE(browserProfile(), nullptr);
}

// The window a banner's link opens was made in the banner slot's context,
// which goes at every refresh of the banner: the window, still open, then
// left the browser windows' profile, which went with its pages, and its
// bindings and handlers ended (a blank window that answered nothing). It
// lives on after the slot goes, in the same profile.
TEST_F(UiBrowser, AWindowABannerOpenedLivesOnAfterTheBannerGoes)
{
    QQmlComponent component(uiGetQmlEngine());
    component.setData("import QtQuick 2.15\nPlrAdSlot { width: 160; height: 600 }\n",
        QUrl(QStringLiteral("qrc:/UiTestAdSlot.qml")));
    std::unique_ptr<QObject> slot(component.create());
    ASSERT_NE(slot, nullptr) << component.errorString().toStdString();
    const QUrl first = page("first.html", "<title>first</title>");
    QMetaObject::invokeMethod(slot.get(), "fOpenInBrowser", Q_ARG(QVariant, first), Q_ARG(QVariant, false));
    browser_ = qobject_cast<QQuickWindow*>(slot->property("pBrowserWindow").value<QObject*>());
    ASSERT_NE(browser_, nullptr);
    ASSERT_TRUE(uiTestWaitFor([&] { return browser_->title() == QLatin1String("first"); }));
    QPointer<QObject> profile = browserProfile();
    ASSERT_NE(profile, nullptr);

    slot.reset();
    ASSERT_FALSE(browser_.isNull());
    EXPECT_TRUE(followsItsPage(browser_, page("later.html", "<title>later</title>"), QStringLiteral("later")))
        << browser_->title().toStdString();
    EXPECT_FALSE(profile.isNull());
    EXPECT_EQ(browserProfile(), profile.data());
    // Its close reaches no handler of the slot that went (a script error
    // there would fail the test).
    browser_->close();
    EXPECT_TRUE(uiTestWaitFor([&] { return browser_.isNull(); }));
}

// The view of a bare page in a profile of its own, its guard and budget.
constexpr char kGuardedView[] = R"(
import QtQuick 2.15
import QtQuick.Window 2.15
import QtWebChannel 1.0
import QtWebEngine 1.10
import UiPageBudget 1.0
import UiPageGuard 1.0
Window {
    width: 400; height: 300; visible: true
    property alias pView: view
    property alias pGuard: guard
    property alias pBudget: budget
    WebEngineProfile { id: profile; offTheRecord: true }
    UiPageBudget { id: budget; pName: "Guarded page" }
    UiPageGuard {
        id: guard; pProfile: profile; pBudget: budget; pSiteData: UiPageGuard.NoSiteData; pMaxSites: 4
    }
    WebChannel { id: channel }
    WebEngineView {
        id: view
        anchors.fill: parent
        profile: profile
        webChannel: channel
        onLoadingChanged: budget.chargeChannel(webChannel)
    }
}
)";

// What the pages of a profile keep is bounded as a whole (a landing page
// walking site after site kept each one's storage: +2.2 GB in 720 s): a
// site's storage can only come from a document of its own, and the pages
// load documents of so many sites at most (the browser windows': 64). A page
// framing 10 other sites, with room for 4 sites, has 7 frames refused.
TEST_F(UiBrowser, ThePagesLoadDocumentsOfABoundedNumberOfSites)
{
    // Nothing listens at those addresses: what counts is the request.
    UiTestPageServer server("<p>sites</p><script>"
                            "for (var i = 2; i < 12; ++i) {"
                            "  var f = document.createElement('iframe');"
                            "  f.src = 'http://127.0.0.' + i + ':9/';"
                            "  document.body.appendChild(f);"
                            "}</script>");
    QObject* window = make(kGuardedView);
    ASSERT_NE(window, nullptr);
    window->property("pView").value<QObject*>()->setProperty("url", server.url());
    const std::string refused
        = "UiPageGuard: the pages have loaded documents of 4 sites; one of another is refused";
    ASSERT_TRUE(uiTestWaitFor([&] { return uiTestQtProblems().size() >= 7; }))
        << uiTestJoin(uiTestQtProblems());
    EXPECT_EQ(uiTestQtProblems(), std::vector<std::string>(7, refused));
    XplTestLog::clear(); // the W lines were the point
}

// The cookies a guarded page and a frame of another site keep, by the
// guard's site data: every answer sets a cookie ("h") and the documents set
// one of their own ("j"); each tells which it can read back. The engine
// itself keeps no cookie of a frame of another site over plain HTTP (its
// cookies default to SameSite=Lax); what the guard refuses a frame shows
// in its storage (above).
TEST_F(UiBrowser, ThePagesKeepTheCookiesTheirSiteDataAllows)
{
    UiTestPageServer server(R"(<p>cookies</p><script>
function kept() {
    document.cookie = "j=1; path=/";
    var c = document.cookie, out = [];
    if (c.indexOf("j=1") >= 0) out.push("own");
    if (c.indexOf("h=1") >= 0) out.push("answer");
    return out.length ? out.join(" and ") : "none";
}
if (window.top === window) {
    var page = kept();
    window.onmessage = function(e) { document.title = "page: " + page + "; frame: " + e.data; };
    var f = document.createElement("iframe");
    f.src = "http://localhost:" + location.port + "/frame.html";
    document.body.appendChild(f);
} else {
    window.top.postMessage(kept(), "*");
}
</script>)",
        "Set-Cookie: h=1; Path=/\r\n");
    const struct {
        const char* siteData;
        const char* title;
    } cases[] = {
        { "AllSiteData", "page: own and answer; frame: none" },
        { "OwnSiteData", "page: own and answer; frame: none" },
        { "NoSiteData", "page: none; frame: none" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.siteData);
        QObject* window = make(kGuardedView);
        ASSERT_NE(window, nullptr);
        QObject* guard = window->property("pGuard").value<QObject*>();
        guard->setProperty("pMaxSites", 0);
        guard->setProperty("pSiteData",
            guard->metaObject()
                ->enumerator(guard->metaObject()->indexOfEnumerator("SiteData"))
                .keyToValue(c.siteData));
        QObject* view = window->property("pView").value<QObject*>();
        view->setProperty("url", server.url());
        const auto title = [&] { return view->property("title").toString().toStdString(); };
        ASSERT_TRUE(uiTestWaitFor([&] { return title().find("; frame: ") != std::string::npos; })) << title();
        EXPECT_EQ(title(), c.title);
    }
}

// A page stopped while its view was between two renderers (the last gone,
// the next not there yet) went on: the guard ended a renderer only when
// there was one, and the view's next navigation (the browser reloads a page
// whose renderer ended) brought the page back in a new one. Stopped, a page
// loads nothing more, whatever its renderer's state.
TEST_F(UiBrowser, APageStoppedBetweenTwoRenderersStaysStopped)
{
    UiTestPageServer server("<title>alive</title><p>alive</p>");
    QObject* window = make(kGuardedView);
    ASSERT_NE(window, nullptr);
    QObject* view = window->property("pView").value<QObject*>();
    QObject* guard = window->property("pGuard").value<QObject*>();
    view->setProperty("url", server.url());
    ASSERT_TRUE(uiTestWaitFor([&] { return view->property("title").toString() == QLatin1String("alive"); }));
    ASSERT_EQ(server.requests(), 1);
    const qint64 pid = view->property("renderProcessPid").toLongLong();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    ASSERT_TRUE(uiTestWaitFor([&] { return view->property("renderProcessPid").toLongLong() == 0; }));

    bool ended = true;
    ASSERT_TRUE(QMetaObject::invokeMethod(
        guard, "stopPage", Qt::DirectConnection, Q_RETURN_ARG(bool, ended), Q_ARG(QObject*, view)));
    EXPECT_FALSE(ended);
    EXPECT_TRUE(logged("UiPageGuard: a page over its budget has no renderer now"));
    // The reload the browser's window makes, and a page of its own.
    QMetaObject::invokeMethod(view, "reload");
    view->setProperty("url", QUrl(server.url().toString() + QStringLiteral("?again")));
    EXPECT_TRUE(uiTestWaitFor([&] {
        return XplTestLog::contains("a navigation of a stopped page is refused") || server.requests() > 1;
    }));
    EXPECT_EQ(server.requests(), 1);
    EXPECT_EQ(view->property("renderProcessPid").toLongLong(), 0);
}

// A page sending its web channel 200 messages every 10 ms that are JSON
// but no object (arrays, and empty objects): Qt's transport dropped each
// before the channel (a critical line each), where the page's budget is
// charged, and kept the player at 0.9 core for as long as the page lived.
// Every message the page sends costs it: the page is stopped, and no message
// reaches Qt's transport as one it drops.
TEST_F(UiBrowser, APageSendingItsChannelJsonThatIsNoObjectIsStopped)
{
    UiTestPageServer server("<p>arrays</p><script>var k = 0;"
                            "setInterval(function() {"
                            "  for (var i = 0; i < 200; ++i, ++k)"
                            "    qt.webChannelTransport.send(k % 2 ? JSON.stringify([k]) : '{}');"
                            "  if (k % 5000 == 0) document.title = 'sent ' + k;"
                            "}, 10);</script>");
    QObject* window = make(kGuardedView);
    ASSERT_NE(window, nullptr);
    QObject* view = window->property("pView").value<QObject*>();
    auto* budget = window->property("pBudget").value<UiPageBudget*>();
    ASSERT_NE(budget, nullptr);
    view->setProperty("url", server.url());
    // Until the page is stopped, or (unmended) it has sent 10,000.
    runUntil([&] {
        return budget->stopped() || view->property("title").toString() == QLatin1String("sent 10000");
    });
    EXPECT_TRUE(budget->stopped());
    EXPECT_FALSE(XplTestLog::contains("received invalid webchannel message"));
    EXPECT_EQ(uiTestQtProblems(),
        std::vector<std::string> {
            "Guarded page: 1000 lines, calls and events within 10 s; the page is stopped" });
    XplTestLog::clear(); // the W line was the point
}

// A page may not make itself the handler of a scheme. The browser's
// profile, off the record, takes no handler and never asks the view (whose
// refusal stays for a profile that would).
TEST_F(UiBrowser, AProtocolHandlerRegistrationIsRefused)
{
    UiTestPageServer server(
        "<p>handler</p><script>navigator.registerProtocolHandler('web+kbotest', location.origin + '/?%s', "
        "'Test'); document.title = 'asked'</script>");
    ASSERT_NE(open(server.url()), nullptr);
    // The page's request would reach the view before its new title does.
    ASSERT_TRUE(uiTestWaitFor([&] { return browser_->title() == QLatin1String("asked"); }));
    EXPECT_FALSE(logged("registerProtocolHandler"));
}

TEST_F(UiBrowser, TabsOpenAndClosingTheLastClosesTheWindow)
{
    const QUrl url = page("tabs.html", "<p>tabs</p>");
    QQuickWindow* w = open(url);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(showAndDraw(w));
    QQuickItem* add = uiTestItem(w, "browserAddTab", true);
    ASSERT_NE(add, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, {}, add->mapToScene(QPointF(16, 16)).toPoint());
    ASSERT_TRUE(uiTestWaitFor([&] { return tabCount() == 2; }));
    // The new, empty tab is current and named "New Tab" while it has no page
    // title; the first keeps its page.
    EXPECT_TRUE(currentView()->property("url").toUrl().isEmpty());
    EXPECT_TRUE(uiTestWaitFor([&] { return tabTitles().size() == 2 && tabTitles()[1] == "New Tab"; }));

    for (int n = 2; n > 0; --n) {
        std::vector<QQuickItem*> closers;
        for (QQuickItem* i : uiTestItems(w))
            if (i->objectName() == QLatin1String("browserTabClose") && i->isVisible())
                closers.push_back(i);
        ASSERT_EQ(closers.size(), static_cast<size_t>(n));
        QTest::mouseClick(w, Qt::LeftButton, {}, closers.back()->mapToScene(QPointF(8, 8)).toPoint());
        if (n == 2) {
            ASSERT_TRUE(uiTestWaitFor([&] { return tabCount() == 1; }));
        }
    }
    EXPECT_TRUE(uiTestWaitFor([&] { return browser_.isNull(); }));
}

// A link the user opens in a new tab: Ctrl gives a tab behind the current
// one, Ctrl+Shift a tab in front; the page itself stays in its own tab.
TEST_F(UiBrowser, ALinkOpensInATabBehindOrInFrontAsTheUserAsks)
{
    const QUrl other = page("linked.html", "<title>linked</title><p>linked</p>");
    // The page names itself once its link has the focus.
    const QUrl url = page("links.html",
        "<a id='l' href='" + other.toString().toStdString()
            + "'>linked</a><script>document.getElementById('l').focus(); document.title = 'links'</script>");
    QQuickWindow* w = open(url);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(showAndDraw(w));
    ASSERT_TRUE(loaded(url));
    QQuickItem* first = qobject_cast<QQuickItem*>(currentView());
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(uiTestWaitFor([&] { return w->title() == QLatin1String("links"); }));
    first->forceActiveFocus();
    QTest::keyClick(w, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(uiTestWaitFor([&] { return tabCount() == 2; }));
    EXPECT_TRUE(uiTestWaitFor([&] { return tabTitles() == std::vector<QString> { "links", "linked" }; }));
    EXPECT_EQ(currentView(), first);

    first->forceActiveFocus();
    QTest::keyClick(w, Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(uiTestWaitFor([&] { return tabCount() == 3; }));
    EXPECT_NE(currentView(), first);
    EXPECT_TRUE(loaded(other));
}

// A page whose renderer ends (here killed) is loaded again at once, in a
// renderer of its own, in the same tab.
TEST_F(UiBrowser, APageWhoseRendererEndsIsLoadedAgain)
{
    UiTestPageServer server("<title>again</title><link rel='icon' href='data:,'><p>again</p>");
    QQuickWindow* w = open(server.url());
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(uiTestWaitFor([&] { return w->title() == QLatin1String("again"); }));
    QObject* view = currentView();
    const qint64 pid = view->property("renderProcessPid").toLongLong();
    ASSERT_GT(pid, 0);
    const int requests = server.requests();
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    EXPECT_TRUE(uiTestWaitFor([] { return logged("Render process exited with code 9 ("); }));
    EXPECT_TRUE(uiTestWaitFor([&] {
        const qint64 now = view->property("renderProcessPid").toLongLong();
        return now > 0 && now != pid && server.requests() > requests;
    }));
    EXPECT_EQ(tabCount(), 1);
    EXPECT_EQ(currentView(), view);
}

// A page that closes its window closes its tab, and with the last tab the
// window.
TEST_F(UiBrowser, APageThatClosesItsWindowClosesItsTab)
{
    const QUrl url = page("closing.html",
        "<title>closing</title><script>setTimeout(function() { window.close() }, 0)</script>");
    ASSERT_NE(open(url), nullptr);
    EXPECT_TRUE(uiTestWaitFor([&] { return browser_.isNull(); }));
}

TEST_F(UiBrowser, AMaximizedWindowComesBackMaximizedFromMinimized)
{
    QQuickWindow* w = open(page("max.html", "<p>max</p>"));
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(showAndDraw(w));
    w->showMaximized();
    ASSERT_TRUE(uiTestWaitFor([&] { return w->visibility() == QWindow::Maximized; }));
    w->showMinimized();
    ASSERT_TRUE(uiTestWaitFor([&] { return w->visibility() == QWindow::Minimized; }));
    // The user brings it back (the task bar restores it to a normal window).
    w->showNormal();
    EXPECT_TRUE(uiTestWaitFor([&] { return w->visibility() == QWindow::Maximized; }));
}

// The browser in a child process under a window manager, started before the
// application: the toolkit reads what the manager offers (moves and resizes
// it does for a window) as it connects.
class UiBrowserManaged : public UiBrowser {
protected:
    void SetUp() override
    {
        if (xplTestIsChild()) {
            ASSERT_TRUE(kboTestWindowManager());
        }
        UiBrowser::SetUp();
    }
};

// Along its edges, 3 pixels of its frame wide, the window shows the resize
// cursor of the edges under the pointer, over whatever the frame holds
// there (title bar, tabs, page), and a press there hands the resize to the
// window manager; a double click on the title bar maximizes the window and
// another gives its size back. Under a window manager (openbox), in a child
// process: the manager stays with the process.
TEST_F(UiBrowserManaged, ItsEdgesResizeItAndItsTitleBarsDoubleClickMaximizesIt)
{
    if (!xplTestIsChild()) {
        EXPECT_TRUE(uiTestPassesInChild());
        return;
    }
    const QUrl url = page("edges.html", "<body style='margin:0'></body>");
    QQuickWindow* w = open(url);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(showAndDraw(w));
    ASSERT_TRUE(loaded(url));
    const QRect start = w->geometry();
    const int W = start.width(), H = start.height();
    // The frame stands 2 pixels in from the window's edge.
    const struct {
        int x, y;
        Qt::CursorShape shape;
    } cases[] = {
        { 2, 2, Qt::SizeFDiagCursor },
        { 4, 4, Qt::SizeFDiagCursor },
        { W - 3, H - 3, Qt::SizeFDiagCursor },
        { W - 3, 2, Qt::SizeBDiagCursor },
        { 4, H - 5, Qt::SizeBDiagCursor },
        { W / 2, 2, Qt::SizeVerCursor },
        { W / 2, 4, Qt::SizeVerCursor },
        { W / 2, H - 5, Qt::SizeVerCursor },
        { 2, H / 2, Qt::SizeHorCursor },
        { 4, H / 2, Qt::SizeHorCursor },
        { W - 5, H / 2, Qt::SizeHorCursor },
        { 4, 50, Qt::SizeHorCursor }, // over the tabs
        { 5, H / 2, Qt::ArrowCursor },
        { W / 2, 5, Qt::ArrowCursor },
        { W - 6, H - 6, Qt::ArrowCursor },
    };
    for (const auto& c : cases) {
        QTest::mouseMove(w, QPoint(c.x, c.y));
        EXPECT_EQ(w->cursor().shape(), c.shape) << c.x << ", " << c.y;
    }

    // The bottom-left corner (the right one stands off the 1280-pixel
    // screen) dragged 100 left and 60 down: wider and taller, the top and the
    // right edge stay. The manager takes the pointer once it has the
    // request: the pointer goes on moving until the window follows.
    const auto xdotool = [](const std::vector<std::string>& args) {
        std::vector<std::string> argv { "xdotool" };
        argv.insert(argv.end(), args.begin(), args.end());
        return kboTestRun(argv) == 0;
    };
    const QPoint corner = start.topLeft() + QPoint(3, H - 4);
    QQuickItem* band = uiTestItem(w, "browserResize10"); // Qt.BottomEdge | Qt.LeftEdge
    ASSERT_NE(band, nullptr);
    QSignalSpy pressed(band, SIGNAL(pressedChanged()));
    ASSERT_TRUE(
        xdotool({ "mousemove", std::to_string(corner.x()), std::to_string(corner.y()), "mousedown", "1" }));
    // The press reaches the window before the pointer goes on: the manager
    // starts where the press was.
    ASSERT_TRUE(uiTestWaitFor([&] { return pressed.count() > 0; }));
    const auto followed = [&] {
        const QRect g = w->geometry();
        return g.width() >= W + 100 && g.height() >= H + 60 && std::abs(g.right() - start.right()) <= 1
            && g.y() == start.y();
    };
    int step = 0;
    EXPECT_TRUE(uiTestWaitFor([&] {
        xdotool(
            { "mousemove", std::to_string(corner.x() - 100 - step++ % 2), std::to_string(corner.y() + 60) });
        return followed();
    })) << w->x()
        << ", " << w->y() << " " << w->width() << " x " << w->height();
    // The last motion at the goal, then the release.
    ASSERT_TRUE(xdotool(
        { "mousemove", std::to_string(corner.x() - 100), std::to_string(corner.y() + 60), "mouseup", "1" }));
    const QRect resized(start.x() - 100, start.y(), W + 100, H + 60);
    EXPECT_TRUE(uiTestWaitFor([&] { return w->geometry() == resized; }))
        << w->x() << ", " << w->y() << " " << w->width() << " x " << w->height();

    // The title bar's double click.
    const QPoint bar = resized.topLeft() + QPoint(W / 2, 18);
    ASSERT_TRUE(xdotool({ "mousemove", std::to_string(bar.x()), std::to_string(bar.y()), "click", "--repeat",
        "2", "--delay", "80", "1" }));
    ASSERT_TRUE(uiTestWaitFor([&] { return w->visibility() == QWindow::Maximized; }));
    EXPECT_TRUE(uiTestWaitFor([&] { return w->geometry() == w->screen()->availableGeometry(); }))
        << w->geometry().width() << " x " << w->geometry().height();
    ASSERT_TRUE(xdotool(
        { "mousemove", std::to_string(W / 2), "16", "click", "--repeat", "2", "--delay", "80", "1" }));
    ASSERT_TRUE(uiTestWaitFor([&] { return w->visibility() == QWindow::Windowed; }));
    EXPECT_TRUE(uiTestWaitFor([&] { return w->geometry() == resized; }))
        << w->geometry().x() << ", " << w->geometry().y() << " " << w->geometry().width() << " x "
        << w->geometry().height();
}

TEST_F(UiBrowser, ALocalFolderTypedIntoTheAddressLoadsAsAFileUrl)
{
    QQuickWindow* w = open(page("start.html", "<p>start</p>"));
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(showAndDraw(w));
    const fs::path folder = dir_ / "folder";
    fs::create_directories(folder);
    std::ofstream(folder / "inside.txt") << "x";
    QQuickItem* address = uiTestItem(w, "browserAddress");
    ASSERT_NE(address, nullptr);
    address->forceActiveFocus();
    address->setProperty("text", QString::fromStdString(folder.string()));
    QTest::keyClick(w, Qt::Key_Return);
    // The engine shows the folder's listing (its address may gain a "/").
    const QString expected = QUrl::fromLocalFile(QString::fromStdString(folder.string())).toString();
    EXPECT_TRUE(uiTestWaitFor([&] {
        return currentView()->property("url").toUrl().toString().startsWith(expected);
    })) << currentView()->property("url").toUrl().toString().toStdString();
}

} // namespace
