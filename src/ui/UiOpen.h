#pragma once
// Hands a web address or a local file to the desktop, as a double click in
// the file browser would: xdg-open (Debian's xdg-utils) chooses the program
// (the browser, the video player) and starts it. The answer says whether a
// program took it. xdg-open ends with 0 once the program started or handed
// it to one already running, and with another code when nothing could open
// it (no browser, no player for the file's type); when it still runs after
// UI_OPEN_GRACE_MS it runs the program itself, which therefore started.
// Nothing waits on the calling thread: the start and the wait run on a
// thread of their own, and `done` runs on the GUI thread.
//
//   uiOpenExternally(QUrl::fromLocalFile(video), [](bool opened) {
//       if (!opened)
//           showToast(tr("No video player could open the video."));
//   });

#include <QUrl>

#include <functional>

// How long a running xdg-open is waited for before the program it runs
// counts as started.
inline constexpr int UI_OPEN_GRACE_MS = 1500;

// The address as a page the player may load or hand to the browser: an
// http or https address (the scheme in any case) with a host, parsed in
// `mode`. Anything else gives an empty QUrl: another scheme (file:, qrc:,
// data:, javascript:, ...), none (a relative address), no host
// ("https:///x", "http:x"), a text that does not parse (a leading blank, a
// blank in the host; in the path QUrl's tolerant mode encodes it). Every
// check of a text from outside (a reply, a page, a rule, a setting) for "a
// web page" is this one.
QUrl uiWebAddress(const QString& text, QUrl::ParsingMode mode = QUrl::TolerantMode);

// The desktop's program for the address; done(opened) on the GUI thread
// (none without an application). An address that is neither a web address
// (as uiWebAddress has it) nor a local file is refused (logged) and
// reported as not opened.
void uiOpenExternally(const QUrl& url, std::function<void(bool opened)> done = {});

// Tests put a stand-in for the desktop in place: it answers whether the
// address opened, and done follows as above. An empty one brings back
// xdg-open.
using UiOpener = std::function<bool(const QUrl& url)>;
void uiSetOpenerForTest(UiOpener opener);
