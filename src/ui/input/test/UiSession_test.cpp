// The desktop session's end against a checkpoint, through a real session
// manager: the test plays one (XSMP on a local ICE socket, as a desktop's
// session manager speaks it) and runs the input layer, with a window that
// refuses to close as the player's does, in a child process that joins the
// session. A checkpoint closes nothing and leaves the shutdown flag down; a
// shutdown with its "die" closes the window at once, and the log-off goes on.

#include "UiInputTestUtil.h"

#include "testkit/KboXvfb.h"
#include "testkit/XplTestChild.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRasterWindow>
#include <QTimer>

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <poll.h>
#include <string>
#include <vector>

// Xtrans's switch of the ICE library: listen on no TCP port, only on the
// local socket (desktop session managers do the same).
extern "C" int _IceTransNoListen(const char* protocol);

namespace {

constexpr std::chrono::seconds kSessionWait { 30 };

// What the client's window recorded when it was asked to close.
constexpr char kPrompted[] = "session-close-prompted";
constexpr char kClosedAtOnce[] = "session-closed-at-once";
constexpr char kClientUp[] = "session-client-up";
constexpr char kAskClose[] = "session-ask-close";

// The session manager: listens, takes one client, grants every interaction
// it asks for and notes what the client answers.
class TestSessionManager {
public:
    bool listen(std::string& error)
    {
        char why[256] = {};
        _IceTransNoListen("tcp");
        IceSetIOErrorHandler([](IceConn) {});
        SmsSetErrorHandler([](SmsConn, Bool, int, unsigned long, int, int, SmPointer) {});
        if (!SmsInitialize(
                "kbotest", "1.0", newClient, this, [](char*) -> Bool { return True; }, sizeof(why), why)) {
            error = why;
            return false;
        }
        if (!IceListenForConnections(&listenCount_, &listens_, sizeof(why), why) || listenCount_ == 0) {
            error = why;
            return false;
        }
        for (int i = 0; i < listenCount_; i++) {
            IceSetHostBasedAuthProc(listens_[i], [](char*) -> Bool { return True; });
            char* id = IceGetListenConnectionString(listens_[i]);
            if (!address_.empty())
                address_ += ',';
            address_ += id;
            free(id);
        }
        // Nothing but the local socket: no port is open to the network.
        if (address_.find("tcp/") != std::string::npos) {
            error = "the session manager listens on TCP: " + address_;
            return false;
        }
        return true;
    }

    const std::string& address() const { return address_; }

    // Serves the session until done() holds; false when the wait runs out
    // or the client has gone first.
    bool serveUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + kSessionWait;
        while (!done()) {
            if (gone || std::chrono::steady_clock::now() >= deadline)
                return false;
            std::vector<pollfd> fds;
            for (int i = 0; i < listenCount_; i++)
                fds.push_back({ IceGetListenConnectionNumber(listens_[i]), POLLIN, 0 });
            if (ice_)
                fds.push_back({ IceConnectionNumber(ice_), POLLIN, 0 });
            if (poll(fds.data(), fds.size(), 10) <= 0)
                continue;
            for (int i = 0; i < listenCount_; i++)
                if (fds[static_cast<size_t>(i)].revents & POLLIN)
                    accept(listens_[i]);
            if (ice_ && (fds.back().revents & (POLLIN | POLLHUP | POLLERR))
                && IceProcessMessages(ice_, nullptr, nullptr) == IceProcessMessagesIOError)
                drop();
        }
        return true;
    }

    // A save of everything, with interaction allowed; shutdown or checkpoint.
    // Each message goes only to a client that is there.
    void saveYourself(bool shutdown)
    {
        saveDone = false;
        if (sms_)
            SmsSaveYourself(sms_, SmSaveBoth, shutdown ? True : False, SmInteractStyleAny, False);
    }
    void saveComplete()
    {
        if (sms_)
            SmsSaveComplete(sms_);
    }
    void die()
    {
        if (sms_)
            SmsDie(sms_);
    }

    bool registered = false;
    bool saveDone = false;
    bool saveSucceeded = false;
    int interactions = 0;
    bool shutdownCancelled = false;
    bool gone = false;

private:
    void accept(IceListenObj listen)
    {
        IceAcceptStatus status;
        IceConn ice = IceAcceptConnection(listen, &status);
        if (!ice || status != IceAcceptSuccess)
            return;
        // The connection's own handshake, then the session protocol's.
        while (IceConnectionStatus(ice) == IceConnectPending)
            if (IceProcessMessages(ice, nullptr, nullptr) == IceProcessMessagesIOError)
                return;
        if (IceConnectionStatus(ice) == IceConnectAccepted)
            ice_ = ice;
    }

    void drop()
    {
        if (sms_)
            SmsCleanUp(sms_);
        sms_ = nullptr;
        if (ice_) {
            IceSetShutdownNegotiation(ice_, False);
            IceCloseConnection(ice_);
        }
        ice_ = nullptr;
        gone = true;
    }

    static TestSessionManager* self(SmPointer p) { return static_cast<TestSessionManager*>(p); }

    static Status newClient(SmsConn sms, SmPointer data, unsigned long* mask, SmsCallbacks* cb, char**)
    {
        TestSessionManager* m = self(data);
        m->sms_ = sms;
        cb->register_client = { registerClient, data };
        cb->interact_request = { [](SmsConn c, SmPointer d, int) {
                                    ++self(d)->interactions;
                                    SmsInteract(c);
                                },
            data };
        cb->interact_done = { [](SmsConn, SmPointer d, Bool cancel) {
                                 if (cancel)
                                     self(d)->shutdownCancelled = true;
                             },
            data };
        cb->save_yourself_request = { [](SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}, data };
        cb->save_yourself_phase2_request = { [](SmsConn c, SmPointer) { SmsSaveYourselfPhase2(c); }, data };
        cb->save_yourself_done = { [](SmsConn, SmPointer d, Bool success) {
                                      self(d)->saveDone = true;
                                      self(d)->saveSucceeded = success;
                                  },
            data };
        cb->close_connection = { [](SmsConn, SmPointer d, int count, char** reasons) {
                                    SmFreeReasons(count, reasons);
                                    self(d)->drop();
                                },
            data };
        cb->set_properties = { [](SmsConn, SmPointer, int count, SmProp** props) {
                                  for (int i = 0; i < count; i++)
                                      SmFreeProperty(props[i]);
                                  free(props);
                              },
            data };
        cb->delete_properties = { [](SmsConn, SmPointer, int count, char** names) {
                                     for (int i = 0; i < count; i++)
                                         free(names[i]);
                                     free(names);
                                 },
            data };
        cb->get_properties = { [](SmsConn c, SmPointer) { SmsReturnProperties(c, 0, nullptr); }, data };
        *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask
            | SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask
            | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask
            | SmsGetPropertiesProcMask;
        return 1;
    }

    static Status registerClient(SmsConn sms, SmPointer data, char* previousId)
    {
        free(previousId);
        char id[] = "1kbotest";
        const Status ok = SmsRegisterClientReply(sms, id);
        self(data)->registered = ok != 0;
        return ok;
    }

    int listenCount_ = 0;
    IceListenObj* listens_ = nullptr;
    std::string address_;
    IceConn ice_ = nullptr;
    SmsConn sms_ = nullptr;
};

// The client's window: refuses to close, as the player's does, and notes
// whether it was told that the session ends (then it ends the program, as
// the player stops at once) or would ask the user.
class SessionWindow : public QRasterWindow {
protected:
    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::Close)
            return QRasterWindow::event(event);
        event->ignore();
        if (uiIsOsShuttingDown()) {
            xplTestRaise(kClosedAtOnce);
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        } else {
            xplTestRaise(kPrompted);
        }
        return true;
    }
};

// The child's part: a QApplication, as the player's, joins the session as it
// is made; the input layer starts; the window shows. On the parent's word
// the window is closed as a user would close it.
void runSessionClient()
{
    static int argc = 1;
    static char name[] = "ui_input_test";
    static char* argv[] = { name, nullptr };
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ASSERT_FALSE(app.sessionId().isEmpty()) << "the client did not join the session";
    uiInitInput(UiInputRecorder::host());
    SessionWindow window;
    window.setGeometry(40, 40, 200, 150);
    window.show();
    QElapsedTimer t;
    t.start();
    while (!window.isExposed() && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(window.isExposed());
    xplTestRaise(kClientUp);

    QTimer ask;
    QObject::connect(&ask, &QTimer::timeout, &window, [&] {
        if (std::filesystem::exists(xplTestSignal(kAskClose))) {
            std::filesystem::remove(xplTestSignal(kAskClose));
            window.close();
        }
    });
    ask.start(10);
    bool timedOut = false;
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(kSessionWait * 2);
    QTimer::singleShot(static_cast<int>(limit.count()), &app, [&] {
        timedOut = true;
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    EXPECT_FALSE(timedOut) << "the session never ended the client";
}

bool raised(const char* name) { return std::filesystem::exists(xplTestSignal(name)); }

} // namespace

// A checkpoint (a save the session outlives) closes no window, and a close by
// the user afterwards still asks; the session's end closes the window at
// once, without asking, and cancels no log-off.
TEST(UiSession, ACheckpointClosesNothingAndTheSessionsEndClosesAtOnce)
{
    if (xplTestIsChild()) {
        runSessionClient();
        return;
    }
    if (kboTestXvfb().empty())
        GTEST_SKIP() << "no Xvfb";
    TestSessionManager sm;
    std::string error;
    ASSERT_TRUE(sm.listen(error)) << error;
    XprocHandle child;
    ASSERT_EQ(
        xplTestStartChild(&child, { { "SESSION_MANAGER", sm.address() }, { "QT_QPA_PLATFORM", "xcb" } }), 0);
    ASSERT_TRUE(sm.serveUntil([&] { return sm.registered && raised(kClientUp); }))
        << "the client never joined the session";

    // A checkpoint that allows interaction: the client saves and answers;
    // no window was asked to close on the way.
    sm.saveYourself(false);
    ASSERT_TRUE(sm.serveUntil([&] { return sm.saveDone; }));
    EXPECT_TRUE(sm.saveSucceeded);
    sm.saveComplete();
    EXPECT_FALSE(raised(kPrompted));
    EXPECT_FALSE(raised(kClosedAtOnce));
    // The user closes the window afterwards: it asks.
    xplTestRaise(kAskClose);
    ASSERT_TRUE(sm.serveUntil([&] { return raised(kPrompted) || raised(kClosedAtOnce); }));
    EXPECT_TRUE(raised(kPrompted));
    EXPECT_FALSE(raised(kClosedAtOnce));
    std::filesystem::remove(xplTestSignal(kPrompted));

    // A log-off: the save cancels nothing and closes nothing yet ...
    sm.saveYourself(true);
    ASSERT_TRUE(sm.serveUntil([&] { return sm.saveDone; }));
    EXPECT_TRUE(sm.saveSucceeded);
    EXPECT_FALSE(sm.shutdownCancelled);
    EXPECT_FALSE(raised(kPrompted));
    EXPECT_FALSE(raised(kClosedAtOnce));
    // ... and at the session's end the window closes at once.
    sm.die();
    EXPECT_TRUE(sm.serveUntil([&] { return sm.gone; }));
    EXPECT_EQ(xplTestFinish(&child), 0);
    EXPECT_TRUE(raised(kClosedAtOnce));
    EXPECT_FALSE(raised(kPrompted));
    EXPECT_EQ(sm.interactions, 0);
}
