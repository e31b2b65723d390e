#include "plr/window/PlrWindowState.h"

#include "plr/base/PlrFace.h"
#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrQml.h"
#include "plr/rec/PlrScreenRecord.h"
#include "plr/window/PlrUiGeometry.h"
#include "plr/window/PlrWinnt.h"

#include "appc/Appc.h"
#include "conf/Conf.h"

void plrToggleFullScreen(bool showPopupInFullScreen)
{
    PlrGlobals& g = plrGlobals();
    g.fullScreen = !g.fullScreen;
    if (g.fullScreen)
        plrMainUiShowFullscreen(showPopupInFullScreen);
    else
        g.maximized ? plrMainUiShowMaximized() : plrMainUiShowNormal();
    plrUpdateEdgeScroll();
    // A locked cursor is confined to the window's new geometry.
    plrClipMouseCursor(g.cursorLocked, false);
}

void plrRestoreWindow()
{
    plrGlobals().maximized = false;
    plrMainUiShowNormal();
}

void plrShowFullScreenHint()
{
    const std::string package = plrGetForegroundPackage();
    AppcAppInfo app;
    if (package.empty() || appcGetAppInfo(appcGetInstance(), package, app) != 0)
        return;
    PlrGlobals& g = plrGlobals();
    if (confGetBool("kbo.fullscreen_blurb_shown") || g.fullScreen)
        return;
    plrSidebarShowFullScreenBlurbPrompt();
    confSetBool("kbo.fullscreen_blurb_shown", true);
    confCommit();
}

void plrCheckHardwareEncoder()
{
    if (auto* recorder = qobject_cast<PlrScreenRecord*>(plrFace().screenRecorder()))
        recorder->runCheckValidHardwareEncoder();
}
