/*
 * Starts the renderer for the player's window and reports a start that failed. plrInitGraphics
 * fills the hook tables, hands them to the renderer and, on success, connects the window to it; on
 * failure it only returns the code, which plrShowGraphicsFailure can turn into a dialog.
 */
#include "plr/PlrGraphics.h"

#include "plr/PlrDialog.h"
#include "plr/PlrGlobals.h"
#include "plr/PlrStop.h"
#include "plr/PlrUi.h"
#include "plr/PlrVmErrors.h"

#include "cld/Cld.h"
#include "gr/Gr.h"
#include "imgd/Imgd.h"
#include "tmap/Tmap.h"
#include "xpl/Xlog.h"

#include <string>

namespace {

// One library fills each table and another reads it, so both must agree on its size and on the
// frame sink's place; a mismatch stops the build.
static_assert(IMGD_HOOK_COUNT == GR_IMAGE_HOOK_COUNT && IMGD_HOOK_FRAME_SINK == GR_IMGD_FRAME_SINK);
static_assert(TMAP_HOOK_COUNT == GR_TEXTURE_HOOK_COUNT);

// The hook tables live as long as the process: the renderer keeps them.
void* gImageHooks[IMGD_HOOK_COUNT] = {};
void* gTextureHooks[TMAP_HOOK_COUNT] = {};

} // namespace

void plrShowGraphicsFailure(int err)
{
    cldSendEngineBootStats("graphics_init_failed", std::to_string(err), "failed");
    PlrDialogInfo d;
    // -1 gets the short message; any other code gets the longer one that points to a help article.
    if (err == -1) {
        d.type = PLR_DIALOG_SIMPLE_NARROW;
        d.title = plrTrProduct("Cannot start %1");
        d.description = plrTr("Unable to initialize graphics.");
        d.firstButtonText = plrTr("Okay");
    } else {
        d.type = PLR_DIALOG_DESCRIPTIVE;
        d.title = plrTrProduct("Unable to launch %1");
        d.description = plrTrProduct(
            "%1 cannot start because of graphics-related issues. Click on \"View article\" for "
            "possible solutions.");
        d.imageSource = QStringLiteral("ErrorLarge");
        d.firstButtonText = plrTr("View article");
        d.onFirstButtonClicked = [] { plrOpenHelpArticle("graphics_init_failed"); };
    }
    d.onClosed = [] { plrStopPlayer(false, "", false); };
    plrShowDialog(d);
}

int plrInitGraphics()
{
    // The tables must be filled before grLibInit receives them, and the frame sink is emptied
    // after this call so that the null entry is what remains.
    imgdInitHooks(gImageHooks);
    // The screen recorder's frame sink takes its entry once the recorder exists.
    gImageHooks[IMGD_HOOK_FRAME_SINK] = nullptr;
    tmapInit(gTextureHooks);
    PlrGlobals& g = plrGlobals();
    const int err = grLibInit(plrGetRenderWindowHandle(), 0, 0, g.fbWidth, g.fbHeight, g.instanceName, "plus",
        gImageHooks, gTextureHooks);
    if (err == 0)
        plrUiAttachRenderer(); // the render window shows the renderer's frames
    return err;
}

int plrRendererGlMode()
{
    // The entry may be null in the renderer's table, in which case the result is 0.
    GrApi* api = grGetApi();
    return api->getStatusCode ? api->getStatusCode() : 0;
}

int plrRendererCode(const std::string& name) { return grRendererFromName(name); }
