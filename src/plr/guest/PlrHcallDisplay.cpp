// The guest's reports about its display and its text input: orientation,
// saved screenshots, the input method, the caret, text-edit mode, console
// mode and the mouse behaviour an app asks for. Window work is handed to the
// GUI thread.
#include "plr/guest/PlrHcall.h"

#include "plr/base/PlrBootProgress.h"
#include "plr/base/PlrDialog.h"
#include "plr/base/PlrFace.h"
#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrQml.h"
#include "plr/eng/PlrPicture.h"
#include "plr/guest/PlrHcallFiles.h"
#include "plr/window/PlrActions.h"
#include "plr/window/PlrInputWindow.h"
#include "plr/window/PlrUiGeometry.h"
#include "plr/window/PlrUiUtil.h"
#include "plr/window/PlrWindowState.h"
#include "plr/window/PlrWinnt.h"

#include "cld/Cld.h"
#include "conf/Conf.h"
#include "imap/Imap.h"
#include "kmm/Kmm.h"
#include "kmm/qml/KmmOverlay.h"
#include "utl/UtlDirs.h"
#include "xpl/Xfile.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QGuiApplication>
#include <QInputMethod>

#include <atomic>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

std::atomic<bool> gOrientationReported { false };

// The on-screen keyboard of a tablet.
void setOnScreenKeyboard(bool open)
{
    if (open)
        plrOpenOnScreenKeyboard();
    else
        plrCloseOnScreenKeyboard();
}

// Moves from to to, also across file systems (xfileMoveAcross: nothing at
// to is written through). The error, or none.
std::error_code moveFile(const fs::path& from, const fs::path& to)
{
    const int err = xfileMoveAcross(from.string(), to.string());
    return err ? std::error_code(err, std::generic_category()) : std::error_code();
}

} // namespace

void plrOnOrientationChangedHcall(int orientation)
{
    if (!gOrientationReported.exchange(true))
        cldSendEngineBootStats("orientation_changed_hcall_received", "", "success");
    if (orientation < 0 || orientation > 3) {
        XLOGE(XLOG_MOD_PLR, "{}: no orientation {}", __func__, orientation);
        return;
    }
    plrRunOnGui(PlrHandover::Queued, [orientation] {
        if (orientation != plrGlobals().orientation)
            plrOnOrientationChanged(orientation, true);
    });
}

void plrOnScreenshotSavedHcall(const std::string& file)
{
    const size_t slash = file.rfind('/');
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    // The guest names a file of the shared folder: one plain name of a
    // regular file there, never a link, and a picture's name as the player
    // gives its stored pictures (a name of another kind would be a program's
    // file in whatever folder the media folder is).
    const fs::path source = plrGetSharedFolderPath() / name;
    std::error_code ec;
    if (!utlIsPlainFileName(name) || !plrPictureHasExtension(name)
        || !fs::is_regular_file(fs::symlink_status(source, ec))) {
        XLOGE(XLOG_MOD_PLR, "{}: refusing the screenshot {}", __func__, xlogEscape(file));
        return;
    }
    const fs::path folder = plrMediaFolderPath();
    fs::create_directories(folder, ec);
    if (!ec)
        ec = moveFile(source, folder / name);
    if (ec) {
        XLOGE(XLOG_MOD_PLR, "{}: cannot move {} into {}: {}", __func__, source.string(), folder.string(),
            ec.message());
        // The picture stays in the shared folder; the user learns why none
        // appeared where the screenshots go.
        plrMainShowToast(
            plrTr("Your screenshot could not be saved in %1.").arg(QString::fromStdString(folder.string())),
            PlrHandover::Queued);
        return;
    }
    XLOGI(XLOG_MOD_PLR, "{}: saved {}", __func__, (folder / name).string());
    plrSidebarShowMediaSavedPopup(plrTr("Your screenshot is saved."),
        QString::fromStdString((folder / name).string()), PlrHandover::Queued);
}

void plrOnImeChangedHcall(const std::string& imeName)
{
    plrBootProgressOnCall(PlrBootCall::InputMethod);
    const bool latin = imeName.starts_with(PLR_STOCK_IME);
    XLOGI(XLOG_MOD_PLR, "{}: {} (stock: {})", __func__, xlogEscape(imeName), latin ? 1 : 0);
    plrGlobals().latinImeSelected = latin;
}

void plrOnTextEditModeChangedHcall(bool on)
{
    PlrGlobals& g = plrGlobals();
    const bool latin = g.latinImeSelected;
    const bool textEdit = on && latin;
    XLOGI(XLOG_MOD_PLR, "{}: text edit {} (stock input method {})", __func__, on ? 1 : 0, latin ? 1 : 0);
    g.textEditMode = textEdit;
    if (g.tabletMode && on)
        setOnScreenKeyboard(true);
    else if (g.tabletMode)
        setOnScreenKeyboard(false);
    imapSetTextEditMode(textEdit);
    // With another keyboard of the guest keys go to it unmapped; leaving
    // text edit gives the game controls back as the person left key mapping.
    if (!on)
        imapEnableGameControls(kmmIsKeyMappingEnabled());
    else if (!latin)
        imapEnableGameControls(false);
    plrRunOnGui(PlrHandover::Queued, [on] {
        if (PlrInputWindow* w = plrGlobals().renderWindow)
            w->setTextEditMode(plrGlobals().textEditMode);
        // The key-controls overlay stays off the text the person types.
        kmmOverlaySetVisible(!on);
    });
}

void plrOnConsoleModeStateChangedHcall(bool on)
{
    XLOGI(XLOG_MOD_PLR, "{}: {}", __func__, on ? 1 : 0);
    plrGlobals().consoleMode = on;
    // Console mode runs in full screen without the key-controls overlay
    // (the choice is not stored); leaving it leaves full screen.
    plrRunOnGui(PlrHandover::Queued, [on] {
        kmmOverlayToggleVisibility(!on, false);
        PlrGlobals& g = plrGlobals();
        if (on != g.fullScreen && g.backend)
            plrToggleFullScreen(false);
    });
}

void plrOnCursorLocationChangedHcall(int x, int y)
{
    plrRunOnGui(PlrHandover::Queued, [x, y] { plrImeMoveCandidateWindow(x, y); });
}

void plrSetMouseActionHcall(
    const std::string& package, const std::string& activity, const std::string& action)
{
    XLOGI(XLOG_MOD_PLR, "{}: package {} activity {} action {}", __func__, xlogEscape(package),
        xlogEscape(activity), xlogEscape(action));
    if (action == "enableNative")
        imapEnableNativeMouse(true);
    else if (action.empty())
        imapEnableNativeMouse(false);
    else if (action == "enablePan")
        imapEnableNativeMousePan(true, true);
    else if (action == "disablePan")
        imapEnableNativeMousePan(false, true);
}
