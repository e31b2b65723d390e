#pragma once
// What a web page shown by the player may cost it. A page is a third
// party's: each of its console lines and each of its calls into the player
// comes to the GUI thread as fast as the page makes them (the web engine
// hands a console line over also with no handler connected, and Qt's
// message handler then logs it), and lines coming faster than the thread
// takes them pile up in memory. So every web view of the player has a
// budget, and every console line and every call of its page is charged to
// it:
// - of each UI_PAGE_WINDOW_MS, the first UI_PAGE_LOGGED_LINES are logged
//   (a text of the page cut to XLOG_TEXT_LENGTH characters and escaped, as
//   every text from outside is: xpl/XlogEscape.h),
//   the later ones counted, and their number is logged once the window is
//   over;
// - the UI_PAGE_FLOOD-th within one window puts the page over its budget:
//   exceeded is emitted, once, and every later charge is refused until the
//   budget restarts for a new page. The view's owner stops the page on
//   exceeded: its view goes, which ends its renderer and what it still had
//   queued.
// The requests of the page (its loads, fetches, beacons, ...: what its
// profile's UiPageGuard sees) come to the GUI thread too, each one, and are
// counted apart from its lines and calls, in windows of their own: the
// UI_PAGE_REQUESTS-th within one puts the page over its budget alike, and
// every request after it is refused. (The web engine tells of a request's
// start only; how many a page has in flight it holds to some thousand
// itself, and a stopped page's go with its view.)
//
// A view in QML ("import UiPageBudget 1.0"):
//   WebEngineView {
//       UiPageBudget { id: budget; pName: "Browser page"; onExceeded: closeTheView() }
//   }
// Its profile's requests ("import UiPageGuard 1.0"):
//   UiPageGuard { pProfile: profile; pBudget: budget }
// A call of the page, in C++:
//   if (!budget->charge())
//       return; // the page is stopped
//   if (budget->logging())
//       XLOGI(..., UiPageBudget::text(argument));
//
// Every event the page makes its view raise is charged too, as it comes (a
// title, an address, an icon, load progress, a request for a window, a
// dialog, a permission or full screen, a console line, the renderer's end,
// ...: each signal of the view's web class but the two that come with its
// drawn frames, scroll position and contents size), and none of them takes the
// place of a line or call in the log. The engine hands them to the
// GUI thread one by one as fast as the page makes them, and those it has not
// handed yet pile up in memory (a page setting its title in a loop grew the
// player by 40 MB/s with nothing bound to the title). A console line is
// logged as console() logs it:
//   WebEngineView {
//       id: view
//       Component.onCompleted: budget.chargeView(view)
//   }
//
// A view with a web channel: every message the page sends over it is
// charged before the channel reads it (a message that is no call of ours
// costs the page as much as one that is), and a page over its budget is
// heard no more; a call a message makes costs nothing more:
//   WebEngineView {
//       webChannel: channel
//       onLoadingChanged: budget.chargeChannel(webChannel)
//   }
//
// GUI thread only.

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

inline constexpr int UI_PAGE_WINDOW_MS = 10000;
// The windows' length: UI_PAGE_WINDOW_MS, unless the test control
// KBO_TEST_PAGE_WINDOW_MS sets a longer one (read once). The engine hands
// the player a page's requests one by one through the GUI thread, on a
// machine busy enough slower than UI_PAGE_REQUESTS a window: a test that
// floods a page with requests there takes a longer window.
int uiPageWindowMs();
inline constexpr int UI_PAGE_LOGGED_LINES = 20;
inline constexpr int UI_PAGE_FLOOD = 1000;
inline constexpr int UI_PAGE_REQUESTS = 1000;

class UiPageBudget : public QObject {
    Q_OBJECT
    // The page's name in the log lines ("BannerAd page").
    Q_PROPERTY(QString pName READ name WRITE setName NOTIFY pNameChanged)

public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit UiPageBudget(QObject* parent = nullptr);

    QString name() const { return name_; }
    void setName(const QString& name);

    // One line or call of the page: false when the page is over its budget
    // (then nothing is done for it).
    bool charge();
    // Whether the line or call last charged may be logged.
    bool logging() const { return logging_; }
    bool stopped() const { return stopped_; }
    // One request of the page: false when the page is over its budget (the
    // request is then refused). Invokable for the page guard of its profile.
    Q_INVOKABLE bool chargeRequest();
    // One console line of the page: charged, and logged when it may be.
    Q_INVOKABLE void console(const QString& message, int lineNumber, const QString& sourceId);
    // Charges every message the page sends over channel (a QWebChannel) from
    // now on before the channel reads it. The view connects its channel to
    // the page once it is ready: call it again when a page starts loading.
    Q_INVOKABLE void chargeChannel(QObject* channel);
    // Charges every event view (a WebEngineView) raises from now on: each
    // signal it declares beyond those of its item base. Once for each view,
    // however often it is called; the view's end ends it.
    Q_INVOKABLE void chargeView(QObject* view);
    // A new page: a budget of its own.
    Q_INVOKABLE void restart();

    // A text of the page as a log line shows it: cut short and escaped.
    static std::string text(const QString& s);

    // The time the windows are measured on (null: the steady clock).
    void setClockForTest(Clock clock) { clock_ = std::move(clock); }

signals:
    void pNameChanged();
    // The page went over its budget.
    void exceeded();

private slots:
    // An event of a view (chargeView), and a console line of one.
    void viewEvent() { admit(false); }
    void viewConsole(int level, const QString& message, int lineNumber, const QString& sourceId);

private:
    friend class UiPageChannelGate;

    // Counts within windows of uiPageWindowMs(), each from the first count
    // after the last is over.
    struct Window {
        std::optional<std::chrono::steady_clock::time_point> start; // none before the first
        int count = 0;
        // Whether at is past the window: a new one then starts at it, with
        // no count.
        bool roll(std::chrono::steady_clock::time_point at);
    };

    std::chrono::steady_clock::time_point now() const;
    // One charge: a line or call (logged while the window allows), or an
    // event of a view (never logged, and leaving the lines their share).
    bool admit(bool line);
    // A message of the page's web channel (UiPageChannel.cpp): charged, and
    // until endMessage the calls it makes cost nothing more.
    bool beginMessage();
    void endMessage() { inMessage_ = false; }
    // Puts the page over its budget: logged (what, how many), exceeded.
    void stop(const char* what, int count);

    QString name_;
    Clock clock_;
    Window seen_; // lines, calls and events
    int lines_ = 0; // lines and calls of seen_'s window
    bool logging_ = false;
    bool stopped_ = false;
    bool inMessage_ = false;
    Window requests_;
};
