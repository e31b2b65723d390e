/*
 * Assembles what an input test acts on and reads back. The constructor works in a fixed order: GUI
 * application, configuration, engine, QML window, render window, and last the player's globals,
 * which need both windows to exist. A test then sends Qt events to `render` or goes through
 * press(), and looks at two ends: `engine.guest` for the records that reached the guest, and
 * calls() for the QML functions that ran. The globals belong to the whole process and the
 * destructor leaves them set, so the tests build one environment per child process.
 */
#pragma once
// The player's windows and the engine for the input tests, in a child
// process on the private X server: a main window whose QML records the
// functions the player calls (and has a "topbar" and a "sidebar"), a real
// render window inside it, the configuration store on an installed
// product, and the engine's recording guest, which shows exactly what
// reached the guest. The player is Ready.

#include "PlrCoreSvcKit.h"
#include "PlrTestUtil.h"

#include "plr/base/PlrGlobals.h"
#include "plr/guest/PlrHcall.h"
#include "plr/window/PlrInput.h"
#include "plr/window/PlrInputWindow.h"
#include "plr/window/PlrWinnt.h"

#include "conf/Conf.h"
#include "imaptest/ImapTestKit.h"
#include "kmm/Kmm.h"
#include "kmm/qml/KmmOverlay.h"
#include "mns/Mns.h"
#include "testkit/KboTestGui.h"
#include "testkit/XplTestLog.h"
#include "ui/Ui.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"
#include "xpl/Xstr.h"
#include "xwin/Xwin.h"

#include <QApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Log = std::vector<std::string>;

struct PlrInputEnv {
    PlrInputEnv()
    {
        // A window can be created only once the GUI application exists, so this comes first. The
        // checks here are EXPECT because gtest's ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_NE(kboTestGuiApp(), nullptr);
        // The product is installed first because confInit takes its path from the directory this
        // returns. The instance name has to be the same here and in confSetCurrentInstance.
        const auto data = plrTestInstallProduct(plrTestConfFor({ "Pie64" }));
        EXPECT_EQ(confInit(xstrPathToUtf8(data / "kestrabox.conf"), false, false), 0);
        EXPECT_EQ(confSetCurrentInstance("Pie64"), 0);
        engine.start();
        auto* qml = new QQmlEngine; // lives as long as the child
        QQmlComponent component(qml);
        // Each stub appends one string to `calls`: its name, then its arguments, in most cases
        // after a space. fShowToast("hi") on the root gives "fShowToast hi", and the sidebar's
        // fShowToast gives the same string, so the log does not tell the two apart. `calls` is
        // replaced by a longer list each time instead of being changed in place.
        component.setData(R"(
import QtQuick 2.15
import QtQuick.Window 2.15
Window {
    id: root
    x: 100; y: 100; width: 640; height: 400
    visible: true
    property var calls: []
    function record(text) { calls = calls.concat([text]) }
    function fGamepadDetectionMessage() { record("fGamepadDetectionMessage") }
    function fUiEnableMouseCursorLock(on) { record("fUiEnableMouseCursorLock " + on) }
    function fOpenMacroManagerWindow() { record("fOpenMacroManagerWindow") }
    function fShowMemoryTrimmedToast(mb) { record("fShowMemoryTrimmedToast " + mb) }
    function fShowToast(text) { record("fShowToast " + text) }
    function fShowAirplaneSettingChangedToast(on) { record("fShowAirplaneSettingChangedToast " + on) }
    function fShowInstallApkFailureMsg() { record("fShowInstallApkFailureMsg") }
    function fShowImportSuccessPopup() { record("fShowImportSuccessPopup") }
    function fShowPartialImportFailedPopup() { record("fShowPartialImportFailedPopup") }
    function fShowAllImportFailedPopup() { record("fShowAllImportFailedPopup") }
    function fTranslatedImageResponse(success) { record("fTranslatedImageResponse " + success) }
    function fShowImportFolderUnsupportedPopup() { record("fShowImportFolderUnsupportedPopup") }
    function fShowQuestNotificationWindow(json, title, text, button, dot) { record("fShowQuestNotificationWindow " + title + "|" + text + "|" + button + "|" + dot) }
    function fShowFlePopup(store, pkg, extras, source, instance) { record("fShowFlePopup " + [store, pkg, extras, source, instance].join(" ")) }
    function fCreateFlePopup(pkg, instance) { record("fCreateFlePopup " + pkg + " " + instance) }
    function fCloseFlePopup() { record("fCloseFlePopup") }
    function fOpenLaunchKbxWindow() { record("fOpenLaunchKbxWindow") }
    function fShowChargerWarning() { record("fShowChargerWarning") }
    function fSetDisplayName(name) { record("fSetDisplayName " + name) }
    function fUiShowFullscreen(popup) { record("fUiShowFullscreen " + popup) }
    function fUiShowPanControlTooltip(key) { record("fUiShowPanControlTooltip " + key) }
    function fShowDisableRecordingDialog() { record("fShowDisableRecordingDialog") }
    function fShowDisableMomentsDialog() { record("fShowDisableMomentsDialog") }
    function fShowLowDiskSpaceDialog(isMoment) { record("fShowLowDiskSpaceDialog " + isMoment) }
    function fShowSigninRequiredDialog() { record("fShowSigninRequiredDialog") }
    function fCloseMomentsNotificationWindow() { record("fCloseMomentsNotificationWindow") }
    function fShowMultipleCameraDetectedPrompt() { record("fShowMultipleCameraDetectedPrompt") }
    function fCloseAllChildWindows() { record("fCloseAllChildWindows") }
    Item {
        objectName: "topbar"
        function fShowClosePlrMsg() { root.record("fShowClosePlrMsg") }
        function fHandleScreenRecordingStateChanged() { root.record("fHandleScreenRecordingStateChanged") }
    }
    Item {
        objectName: "sidebar"
        property int pCurrentVolumeLevel: 7
        property int pMaxVolumeLevel: 15
        function fShowFullScreenBlurbPrompt() { root.record("fShowFullScreenBlurbPrompt") }
        property string pSavedPath: ""
        function fShowMediaSavedPopup(text, path) {
            pSavedPath = path === undefined ? "" : String(path)
            root.record("fShowMediaSavedPopup " + text)
        }
        function fToggleAirplaneModeSetting(on) { root.record("fToggleAirplaneModeSetting " + on) }
        function fToggleGameControlsState(on) { root.record("fToggleGameControlsState " + on) }
        function fToggleGameControlsVisibility(show) { root.record("fToggleGameControlsVisibility " + show) }
        function fToggleScreenRecordingStatus(on) { root.record("fToggleScreenRecordingStatus " + on) }
        function fShowToast(text) { root.record("fShowToast " + text) }
        function fShowMomentRunningToast(text) { root.record("fShowMomentRunningToast " + text) }
        function fToggleMediaLoaderState(on, text) { root.record("fToggleMediaLoaderState " + on + " " + text) }
    }
}
)",
            QUrl());
        // create() returns null when the QML does not compile, and the cast returns null when the
        // root is no window; errorString() then carries the QML error into the test's output.
        main = qobject_cast<QQuickWindow*>(component.create());
        EXPECT_NE(main, nullptr) << component.errorString().toStdString();
        render = new PlrInputWindow(main);
        // Relative to the main window: it covers x 20 to 420 and y 40 to 240 of the 640 x 400
        // area, which leaves room on every side for points that are in the main window but outside
        // the render window.
        render->setGeometry(20, 40, 400, 200);
        render->show();
        // show() only asks for the window; the X server exposes it later. Each wait runs the event
        // loop until that has happened, or returns false after its timeout.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(main));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(render));
        // A reference, so the assignments below change the player's own state and not a copy.
        PlrGlobals& g = plrGlobals();
        g.mainWindow = main;
        g.mainWindowId = main->winId();
        g.renderWindow = render;
        g.renderWindowId = render->winId();
        g.state = PLR_STATE_READY;
        // The guest types with its stock keyboard, as it reports at boot.
        plrOnImeChangedHcall(PLR_STOCK_IME);
    }
    ~PlrInputEnv() { xwinClipCursor(nullptr); }

    // The keyboard callback takes its window as a pointer-sized handle, while winId() is an
    // integer. These are the same ids the constructor stored in the globals.
    void* mainId() const { return reinterpret_cast<void*>(main->winId()); }
    void* renderId() const { return reinterpret_cast<void*>(render->winId()); }

    // The QML functions called so far (after the queued calls have run).
    Log calls()
    {
        // Reading does not empty the list: a second calls() returns the earlier entries again
        // unless clearCalls() ran in between.
        QCoreApplication::processEvents();
        Log out;
        for (const QVariant& v : main->property("calls").toList())
            out.push_back(v.toString().toStdString());
        return out;
    }
    // Runs no events first, so a call still queued at this point lands in the emptied list. Use
    // calls() beforehand to drain the queue.
    void clearCalls() { main->setProperty("calls", QVariantList {}); }

    // A key pressed and released through the keyboard callback; whether its
    // press was swallowed (its release never is).
    bool press(void* window, int code, uint16_t flags = 0)
    {
        const bool swallowed = plrOnKeyboardEvent(window, UI_KEY_DOWN, code, flags);
        // The release repeats the press's flags without the Alt+F4 bit: a press with only that
        // flag is followed by a release with flags 0, and other bits stay as they were.
        EXPECT_FALSE(plrOnKeyboardEvent(window, UI_KEY_UP, code, flags & ~UI_KEY_FLAG_ALT_F4));
        return swallowed;
    }

    // The key-controls overlay over the main window, shown: its setting and
    // key mapping on. False (reported) when it did not come up.
    bool showOverlay()
    {
        uiInitQml();
        // Both switches are on before the overlay is created, and its window is looked up only
        // after that.
        confSetBool(KMM_OVERLAY_ENABLED_KEY, true);
        kmmSetKeyMappingEnabled(true);
        kmmOverlayCreate(main, {});
        const QQuickWindow* window = kmmOverlayState().overlayWindow;
        EXPECT_NE(window, nullptr);
        // EXPECT_NE records the failure but carries on, so this return keeps the null pointer from
        // being used below.
        if (!window)
            return false;
        kmmOverlaySetVisible(true);
        EXPECT_TRUE(window->isVisible());
        return window->isVisible();
    }

    // As a member it is constructed before the constructor's body runs, but it is started only
    // there, once the configuration is in place.
    ImapTestEngine engine;
    QQuickWindow* main = nullptr;
    // A child of `main`, which owns it; it must not be used after `main` is destroyed.
    PlrInputWindow* render = nullptr;
};
