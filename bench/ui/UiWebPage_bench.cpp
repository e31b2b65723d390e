// What the page guard costs a page's load: a banner page of 200 small
// pictures (each 1 x 1 PNG of its own address), served on the loopback by a
// plain HTTP/1.1 server on a thread of its own, loaded into a WebEngineView
// of an off-the-record profile until its load has ended (all 200 pictures
// in). One iteration is one load (a fresh query, so that nothing comes from
// the cache); the window stays open between loads.
//
// - Bare: the profile alone. The raw mechanism: what the web engine takes.
// - Charged: the profile with a UiPageGuard that charges every request to a
//   UiPageBudget and lets every site keep its data (AllSiteData).
// - OwnSiteData: the guard of the browser window's pages (a frame of another
//   site keeps nothing).
// - NoSiteData: the guard of a banner's pages (nothing kept).
//
// The ratios Charged / Bare, OwnSiteData / Bare and NoSiteData / Bare are the
// guard's cost. The budget starts afresh before each load (its 1,000
// requests a window would stop the page otherwise).
//
// The engine asks the cookie filter on the GUI thread, once for every request
// (the network thread waits for the answer), so what the filter costs is how
// long the GUI thread takes to come round to it. The BusyGui variants load
// the same page while a timer keeps the GUI thread busy for 2 ms of every
// 4 ms: the ratios OwnSiteDataBusyGui and NoSiteDataBusyGui to BareBusyGui,
// against those of the idle thread, tell how the GUI thread's load sets the
// cost. The CPU time is the GUI thread's (the benchmark runs on it): the
// filter's own work there, apart from the wait it makes the request.

#include "UiBenchApp.h"
#include "ui/Ui.h"
#include "xpl/Xlog.h"

#include <QApplication>
#include <QEventLoop>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kPictures = 200;
constexpr int kLoadTimeoutMs = 60000;

// A 1 x 1 PNG.
const unsigned char kPng[] = { 0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49,
    0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f,
    0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0,
    0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45,
    0x4e, 0x44, 0xae, 0x42, 0x60, 0x82 };

// Serves the banner page at "/" and a picture at every other path, HTTP/1.1
// with keep-alive, a thread a connection; never ends (the process does).
class PageServer {
public:
    PageServer()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof(a);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(fd_, 64) != 0
            || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        port_ = ntohs(a.sin_port);
        std::thread([this] { accept(); }).detach();
    }
    int port() const { return port_; }

private:
    void accept()
    {
        for (;;) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            const int one = 1; // each answer goes out at once
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            std::thread([c] { serve(c); }).detach();
        }
    }

    static void serve(int c)
    {
        std::string in;
        char buf[4096];
        for (;;) {
            size_t end;
            while ((end = in.find("\r\n\r\n")) == std::string::npos) {
                const ssize_t r = ::read(c, buf, sizeof(buf));
                if (r <= 0) {
                    ::close(c);
                    return;
                }
                in.append(buf, static_cast<size_t>(r));
            }
            const std::string request = in.substr(0, end);
            in.erase(0, end + 4);
            const bool page = request.rfind("GET / ", 0) == 0 || request.rfind("GET /?", 0) == 0;
            std::string body;
            const char* type = "image/png";
            if (page) {
                type = "text/html";
                // The query names the load; the title tells its end.
                const std::string query = request.substr(6, request.find(' ', 6) - 6);
                body = "<!DOCTYPE html><html><body onload=\"document.title = 'loaded " + query + "'\">";
                for (int i = 0; i < kPictures; ++i)
                    body += "<img width=8 height=8 src=\"/p" + std::to_string(i) + ".png?" + query + "\">";
                body += "</body></html>";
            } else {
                body.assign(reinterpret_cast<const char*>(kPng), sizeof(kPng));
            }
            const std::string head = std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + type
                + "\r\nCache-Control: no-store\r\nContent-Length: " + std::to_string(body.size())
                + "\r\n\r\n";
            const std::string out = head + body;
            if (::write(c, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
                ::close(c);
                return;
            }
        }
    }

    int fd_ = -1;
    int port_ = 0;
};

bool app()
{
    static const bool ok = [] {
        // The web engine as the player runs it.
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 1);
        // The guard's QML module is in the install directory beside the
        // benchmarks' folder, unless KBO_INSTALL_DIR names another.
        if (!std::getenv("KBO_INSTALL_DIR")) {
            char self[4096] = {};
            if (readlink("/proc/self/exe", self, sizeof(self) - 1) > 0)
                setenv("KBO_INSTALL_DIR",
                    (std::filesystem::path(self).parent_path().parent_path() / "install").c_str(), 1);
        }
        if (!uiBenchApp())
            return false;
        uiInitQml();
        uiPrepareWebEngine();
        return true;
    }();
    return ok;
}

// The window of one variant: guard is the UiPageGuard's site data (empty:
// no guard).
std::unique_ptr<QObject> makeWindow(const std::string& guard)
{
    std::string qml = "import QtQuick 2.15\nimport QtQuick.Window 2.15\nimport QtWebEngine 1.10\n"
                      "import UiPageBudget 1.0\nimport UiPageGuard 1.0\n"
                      "Window {\n width: 800; height: 600; visible: true\n"
                      " property alias pView: view\n property alias pBudget: budget\n"
                      " WebEngineProfile { id: profile; offTheRecord: true }\n"
                      " UiPageBudget { id: budget; pName: \"Bench page\" }\n";
    if (!guard.empty())
        qml += " UiPageGuard { pProfile: profile; pBudget: budget; pSiteData: UiPageGuard." + guard + " }\n";
    qml += " WebEngineView { id: view; anchors.fill: parent; profile: profile }\n}\n";
    QQmlComponent component(uiGetQmlEngine());
    component.setData(QByteArray::fromStdString(qml), QUrl(QStringLiteral("qrc:/BenchWebPage.qml")));
    std::unique_ptr<QObject> window(component.create());
    if (!window)
        std::fprintf(stderr, "ui_bench: %s\n", component.errorString().toLocal8Bit().constData());
    return window;
}

// Loads the page once, until its load event (every picture in); false when
// it did not come in time. The event loop runs freely meanwhile: a test's
// wait sleeps between its rounds, and the engine's calls to the GUI thread
// would wait for it.
bool load(QObject* window, int port, int n)
{
    QObject* view = window->property("pView").value<QObject*>();
    QMetaObject::invokeMethod(window->property("pBudget").value<QObject*>(), "restart");
    const QString loaded = QStringLiteral("loaded %1").arg(n);
    QEventLoop loop;
    bool timedOut = false;
    QObject::connect(view, SIGNAL(titleChanged()), &loop, SLOT(quit()));
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    timeout.start(kLoadTimeoutMs);
    view->setProperty("url", QUrl(QStringLiteral("http://127.0.0.1:%1/?%2").arg(port).arg(n)));
    while (!timedOut && view->property("title").toString() != loaded)
        loop.exec();
    return !timedOut;
}

// Keeps the GUI thread busy for kBusyMs of every kBusyPeriodMs while it lives.
class BusyGui {
public:
    static constexpr int kBusyMs = 2;
    static constexpr int kBusyPeriodMs = 4;

    BusyGui()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyMs);
            while (std::chrono::steady_clock::now() < end) { }
        });
        timer_.start(kBusyPeriodMs);
    }

private:
    QTimer timer_;
};

void BM_BannerPageLoad(benchmark::State& state, const std::string& guard, bool busyGui)
{
    if (!app())
        return state.SkipWithError("no display");
    static PageServer server;
    if (server.port() == 0)
        return state.SkipWithError("no server");
    std::unique_ptr<QObject> window = makeWindow(guard);
    if (!window)
        return state.SkipWithError("no window");
    std::unique_ptr<BusyGui> busy;
    if (busyGui)
        busy = std::make_unique<BusyGui>();
    static int n = 0;
    // The first load starts the renderer.
    if (!load(window.get(), server.port(), ++n))
        return state.SkipWithError("the page did not load");
    for (auto _ : state) {
        if (!load(window.get(), server.port(), ++n))
            return state.SkipWithError("the page did not load");
    }
    state.SetItemsProcessed(state.iterations() * (kPictures + 1));
}
BENCHMARK_CAPTURE(BM_BannerPageLoad, Bare, std::string(), false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_BannerPageLoad, Charged, std::string("AllSiteData"), false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_BannerPageLoad, OwnSiteData, std::string("OwnSiteData"), false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_BannerPageLoad, NoSiteData, std::string("NoSiteData"), false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_BannerPageLoad, BareBusyGui, std::string(), true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_BannerPageLoad, ChargedBusyGui, std::string("AllSiteData"), true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_BannerPageLoad, OwnSiteDataBusyGui, std::string("OwnSiteData"), true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_BannerPageLoad, NoSiteDataBusyGui, std::string("NoSiteData"), true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
