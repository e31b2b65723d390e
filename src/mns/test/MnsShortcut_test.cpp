// Macro shortcuts: matching a press against a stored text, capturing a
// combination while the manager window's field has the focus, what a press
// does before and during a playback (the warning dialog shown once), the
// clash check, and the resize bands of the manager window.

#include "MnsGuiEnv.h"
#include "MnsPlayEnv.h"
#include "mns/MnsShortcut.h"
#include "mns/qml/MnsBackend.h"

#include "imap/Imap.h"
#include "mns/qml/MnsMacroWindow.h"
#include "testkit/KboTestGui.h"
#include "testkit/XplTestLog.h"
#include "ui/Ui.h"
#include "ui/UiDialogButtonModel.h"
#include "ui/UiQuickWindow.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"

#include <QGuiApplication>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

const int kM = uiKeyNameToCode("M");
const int kF3 = uiKeyNameToCode("F3");
const int kF5 = uiKeyNameToCode("F5");
constexpr int kKey0 = 36;
constexpr int kWin = 72;
constexpr uint16_t C = UI_KEY_FLAG_CTRL, A = UI_KEY_FLAG_ALT, S = UI_KEY_FLAG_SHIFT, W = UI_KEY_FLAG_WIN;

bool press(int code, uint16_t flags) { return mnsOnMacroShortcutKey(nullptr, UI_KEY_DOWN, code, flags); }

TEST(MnsShortcut, APressMatchesTheSameKeyWithExactlyTheSameModifiers)
{
    const struct {
        const char* shortcut;
        int code;
        uint16_t flags;
        bool match;
    } cases[] = {
        { "Ctrl + M", kM, C, true },
        { "Ctrl + M", kM, C | S, false }, // an extra modifier
        { "Ctrl + M", kM, 0, false },
        { "Ctrl+M", kM, C, true }, // blanks do not matter
        { "  Ctrl  +  M  ", kM, C, true },
        { "Ctrl + Alt + Shift + WinCmd + M", kM, C | A | S | W, true },
        { "WinCmd + M", kM, W, true },
        { "WinCmd + M", kM, 0, false },
        { "F5", kF5, 0, true },
        { "F5", kM, 0, false },
        { "Ctrl + Alt", kM, C | A, false }, // no key part: never
        { "Ctrl + Alt", UI_KEY_UNDEFINED, C | A, false },
        { "", UI_KEY_UNDEFINED, 0, false },
        { "Ctrl + + M", kM, C, true }, // empty parts are dropped
        { "ctrl + m", kM, C, true }, // names are looked up without letter case
        { "M + Ctrl + F5", kF5, C, true }, // the last key part counts
        { "M + Ctrl + F5", kM, C, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            mnsShortcutMatch(c.shortcut, c.code, c.flags & C, c.flags & A, c.flags & S, c.flags & W), c.match)
            << '"' << c.shortcut << "\" " << uiKeyCodeToName(c.code) << " flags " << c.flags;
}

TEST(MnsShortcut, APartThatNamesNoKeyIsLoggedAndCountsAsTheKeyWhenLast)
{
    XplTestLog log;
    EXPECT_TRUE(mnsShortcutMatch("Ctrl + Foo + M", kM, true, false, false, false));
    EXPECT_FALSE(mnsShortcutMatch("Ctrl + M + Foo", kM, true, false, false, false));
    EXPECT_FALSE(mnsShortcutMatch("Ctrl + M + Foo", UI_KEY_UNDEFINED, true, false, false, false));
    int warnings = 0;
    for (const XplLogLine& l : XplTestLog::lines())
        warnings += l.level == XLOG_LEVEL_W && l.text == "mnsShortcutMatch: Unknown shortcut key name: Foo";
    EXPECT_EQ(warnings, 3);
}

TEST(MnsShortcut, HeldModifiersAreWrittenInTheirFixedOrder)
{
    const struct {
        uint16_t flags;
        const char* text;
    } cases[] = {
        { 0, "" },
        { C, "Ctrl + " },
        { S | C, "Ctrl + Shift + " },
        { W | S | A | C, "Ctrl + Alt + Shift + WinCmd + " },
        { W, "WinCmd + " },
    };
    for (const auto& c : cases) {
        std::string text = "x";
        mnsAppendShortcutModifiers(text, c.flags & C, c.flags & A, c.flags & S, c.flags & W);
        EXPECT_EQ(text, std::string("x") + c.text) << c.flags;
    }
}

TEST(MnsShortcut, TheFocusedFieldCapturesTheCombinationAndTheKeyGoesOn)
{
    MnsPlayEnv env;
    MnsBackend* backend = mnsGlobals().backend;
    ASSERT_NE(backend, nullptr);
    backend->setEditingShortcutMode(true);
    const struct {
        int code;
        uint16_t flags;
        const char* captured;
    } cases[] = {
        { UI_KEY_SHIFT, S, "" }, // a modifier alone: nothing
        { UI_KEY_CTRL, C, "" },
        { kWin, W, "" },
        { kF3, S, "Shift + F3" },
        { kF3, 0, "F3" },
        { kM, C | A | W, "Ctrl + Alt + WinCmd + M" },
        { kM, W, "M" }, // the Windows key alone does not make a combination
        { kKey0, C, "Ctrl + 0" },
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(press(c.code, c.flags)) << c.captured;
        EXPECT_EQ(backend->getShortcutKeyPressed(), c.captured);
    }
    EXPECT_FALSE(env.hasCall("stop"));
    // The key 0 with no Ctrl, Alt or Shift captures nothing and stops the macro.
    EXPECT_FALSE(press(kKey0, 0));
    EXPECT_EQ(backend->getShortcutKeyPressed(), "");
    EXPECT_TRUE(env.hasCall("stop"));
    // Leaving the field empties the text; key ups are never used.
    EXPECT_FALSE(press(kF3, 0));
    backend->setEditingShortcutMode(false);
    EXPECT_EQ(backend->getShortcutKeyPressed(), "");
    EXPECT_FALSE(mnsOnMacroShortcutKey(nullptr, UI_KEY_UP, kF3, 0));
}

TEST(MnsShortcut, ValidationRefusesAShortcutAnotherMacroHas)
{
    MnsPlayEnv env;
    env.addMacro("A", { { 0, MNS_UI_BACK } })->shortcut = "Ctrl + M";
    env.addMacro("B", { { 0, MNS_UI_BACK } });
    MnsBackend* backend = mnsGlobals().backend;
    EXPECT_FALSE(backend->validateShortcut("Ctrl + M"));
    EXPECT_TRUE(backend->validateShortcut("Ctrl + m")); // texts compare exactly
    EXPECT_TRUE(backend->validateShortcut("F5"));
    EXPECT_TRUE(backend->validateShortcut("")); // clearing a shortcut never clashes
}

// A macro long enough to press keys during its playback (10 s at the test's clock).
void addLongMacro(MnsPlayEnv& env, const QString& name, const QString& shortcut)
{
    env.addMacro(name, { { 0, MNS_UI_BACK }, { 100'000, MNS_UI_HOME } })->shortcut = shortcut;
}

TEST(MnsShortcut, AShortcutPlaysTheFirstMatchingMacroAndTheSameShortcutStopsIt)
{
    MnsPlayEnv env;
    addLongMacro(env, "A", "Ctrl + M");
    addLongMacro(env, "B", "Ctrl + M"); // the same: the first row wins
    env.addMacro("Folder", std::vector<std::pair<int, int>> {})->isFolder = true;
    bool blocked = true;
    mnsSetShortcutsBlocked([&] { return blocked; });

    EXPECT_FALSE(press(kM, C)); // a text field is being edited
    blocked = false;
    imapSetTextEditMode(true); // the user types into a field of the guest
    EXPECT_FALSE(press(kM, C));
    imapSetTextEditMode(false);
    EXPECT_FALSE(press(kM, C | S));
    EXPECT_FALSE(press(kM, 0));
    EXPECT_FALSE(mnsIsMacroPlayingOrPaused());

    EXPECT_TRUE(press(kM, C));
    EXPECT_TRUE(env.hasCall("close")); // the manager window closes first
    ASSERT_TRUE(ipcTestPump([] { return mnsIsMacroPlayingOrPaused(); }));
    EXPECT_EQ(mnsGlobals().runningMacroIndex, 0);
    EXPECT_FALSE(env.hasCall("stop"));
    EXPECT_FALSE(press(kF5, 0)); // no macro has it: the key goes on
    EXPECT_TRUE(press(kM, C));
    EXPECT_TRUE(env.hasCall("stop"));
    EXPECT_TRUE(env.waitForCall("visibility false false false"));
    mnsSetShortcutsBlocked(nullptr);
}

// ---- with the UI framework, in a child process with windows ----------------------------

std::vector<UiDialogWindow*> shownDialogs()
{
    std::vector<UiDialogWindow*> out;
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (auto* d = qobject_cast<UiDialogWindow*>(w); d && d->isVisible())
            out.push_back(d);
    return out;
}

TEST(MnsShortcutGui, AnotherMacrosShortcutDuringAPlaybackShowsOneWarning)
{
    if (!xplTestIsChild()) {
        EXPECT_TRUE(mnsTestPassesInChild());
        return;
    }
    ASSERT_NE(kboTestGuiApp(), nullptr);
    uiInitQml();
    MnsPlayEnv env;
    addLongMacro(env, "A", "Ctrl + M");
    addLongMacro(env, "B", "F5");
    ASSERT_TRUE(press(kM, C));
    ASSERT_TRUE(ipcTestPump([] { return mnsIsMacroPlayingOrPaused(); }));

    EXPECT_TRUE(press(kF5, 0));
    MnsMacroScheduleGlobals& g = mnsGlobals();
    QPointer<UiDialogWindow> first = g.multipleMacrosDialog.data();
    ASSERT_TRUE(first);
    ASSERT_TRUE(ipcTestPump([&] { return shownDialogs().size() == 1; }));
    EXPECT_EQ(first->title(), "Cannot run multiple macros");
    EXPECT_EQ(first->description(), "Only a single macro can be played at a time");
    ASSERT_EQ(first->buttonsList()->buttons().size(), 1);
    UiDialogButtonModel* okay = first->buttonsList()->buttons()[0];
    EXPECT_EQ(okay->text(), "Okay");
    EXPECT_NE(okay->size(), nullptr);
    EXPECT_NE(okay->color(), nullptr);

    EXPECT_TRUE(press(kF5, 0)); // consumed, nothing new
    EXPECT_EQ(g.multipleMacrosDialog.data(), first.data());
    EXPECT_EQ(shownDialogs().size(), 1u);

    emit okay->clicked();
    EXPECT_EQ(g.multipleMacrosDialog.data(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(press(kF5, 0)); // the next refusal shows a new one
    ASSERT_TRUE(g.multipleMacrosDialog);
    emit g.multipleMacrosDialog->closeClicked();
    EXPECT_EQ(g.multipleMacrosDialog.data(), nullptr);
    EXPECT_TRUE(mnsIsMacroPlayingOrPaused()); // the playing macro went on
}

TEST(MnsShortcutGui, TheManagerWindowAnswersTheHitTestInItsBands)
{
    if (!xplTestIsChild()) {
        EXPECT_TRUE(mnsTestPassesInChild());
        return;
    }
    ASSERT_NE(kboTestGuiApp(), nullptr);
    mnsResetForTest();
    QWindow window;
    window.setFlags(Qt::Window | Qt::FramelessWindowHint);
    window.setGeometry(100, 200, 400, 300);
    window.show();
    ASSERT_TRUE(ipcTestPump([&] { return window.isExposed(); }));
    const QRect r = window.frameGeometry();
    mnsSetMacroWindow(&window);
    ASSERT_EQ(mnsGlobals().macroWindowMargin, 6); // at ratio 1
    const auto ask = [&](int y, int message = MNS_WM_NCHITTEST, const void* w = nullptr) {
        long result = 0;
        const intptr_t lParam
            = static_cast<intptr_t>((static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) | 5);
        return mnsMacroWindowHitTest(w ? w : &window, message, 0, lParam, &result) ? result : 0L;
    };
    const int bottom = r.bottom() + 1;
    EXPECT_EQ(ask(bottom - 16), MNS_HIT_BOTTOM); // band 15, margin 6: rows bottom-21 .. bottom-16
    EXPECT_EQ(ask(bottom - 21), MNS_HIT_BOTTOM);
    EXPECT_EQ(ask(bottom - 15), 0L);
    EXPECT_EQ(ask(bottom - 22), 0L);
    EXPECT_EQ(ask(r.top() + 14), MNS_HIT_TOP);
    EXPECT_EQ(ask(r.top() + 15), 0L);
    EXPECT_EQ(ask(r.top() + 14, 133), 0L); // another message
    QWindow other;
    EXPECT_EQ(ask(r.top() + 14, MNS_WM_NCHITTEST, &other), 0L); // another window
    mnsSetMacroWindow(nullptr);
    EXPECT_EQ(ask(r.top() + 14), 0L);
}

TEST(MnsShortcut, TheBandsFollowTheDevicePixelRatio)
{
    // At ratio 1.5 the band is 23 (22.5 rounded away from zero) and the
    // margin 9; the window spans rows 1000 to 1600.
    EXPECT_EQ(mnsRoundPixels(22.5), 23);
    EXPECT_EQ(mnsRoundPixels(6 * 1.5), 9);
    EXPECT_EQ(mnsRoundPixels(-2.5), -3);
    const struct {
        int y;
        double dpr;
        int margin;
        int edge;
    } cases[] = {
        { 1600 - 24, 1.5, 9, MNS_HIT_BOTTOM }, // 24 above the bottom
        { 1600 - 32, 1.5, 9, MNS_HIT_BOTTOM }, // the strip's first row
        { 1600 - 33, 1.5, 9, 0 },
        { 1600 - 23, 1.5, 9, 0 }, // the shadow band itself
        { 1600 - 40, 1.5, 9, 0 },
        { 1000 + 10, 1.5, 9, MNS_HIT_TOP },
        { 1000 + 22, 1.5, 9, MNS_HIT_TOP },
        { 1000 + 23, 1.5, 9, 0 },
        { 1000 - 5, 1.5, 9, MNS_HIT_TOP }, // above the window: still its top
        { 1600 - 16, 1.0, 6, MNS_HIT_BOTTOM },
        { 1600 - 22, 1.0, 6, 0 },
        { 1600 - 31, 2.0, 12, MNS_HIT_BOTTOM },
        { 1000 + 29, 2.0, 12, MNS_HIT_TOP },
        { 1000 + 30, 2.0, 12, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(mnsMacroWindowHitTestEdge(c.y, 1000, 1600, c.dpr, c.margin), c.edge)
            << c.y << " at " << c.dpr;
}

} // namespace
