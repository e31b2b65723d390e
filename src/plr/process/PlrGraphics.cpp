#include "plr/process/PlrGraphics.h"

#include "plr/base/PlrDialog.h"
#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrStop.h"
#include "plr/base/PlrVmErrors.h"
#include "plr/face/PlrBackend.h"
#include "plr/window/PlrUi.h"

#include "cld/Cld.h"
#include "conf/Conf.h"
#include "gr/Gr.h"
#include "imgd/Imgd.h"
#include "tmap/Tmap.h"
#include "xpl/Xlog.h"

#include <string>
#include <type_traits>

namespace {

static_assert(IMGD_HOOK_COUNT == GR_IMAGE_HOOK_COUNT && IMGD_HOOK_FRAME_SINK == GR_IMGD_FRAME_SINK);
static_assert(TMAP_HOOK_COUNT == GR_TEXTURE_HOOK_COUNT);
static_assert(std::is_same_v<decltype(&plrOnFramePixels), GrHookFrameSink>);

// The hook tables live as long as the process: the renderer keeps them.
void* gImageHooks[IMGD_HOOK_COUNT] = {};
void* gTextureHooks[TMAP_HOOK_COUNT] = {};

} // namespace

void plrShowGraphicsFailure(int err)
{
    cldSendEngineBootStats("graphics_init_failed", std::to_string(err), "failed");
    PlrDialogInfo d;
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

int plrOnFramePixels(const void* pixels, uint32_t bytes, uint32_t repeatCount, uint32_t frameIndex)
{
    PlrBackend* backend = plrGlobals().backend;
    return backend ? backend->onGetPixelsCallback(pixels, bytes, repeatCount, frameIndex) : 0;
}

int plrInitGraphics()
{
    imgdInitHooks(gImageHooks, grGetApi(), [] { return confGetString("kbo.image_dump_pkg"); });
    gImageHooks[IMGD_HOOK_FRAME_SINK] = reinterpret_cast<void*>(&plrOnFramePixels);
    tmapInit(gTextureHooks, grGetApi());
    PlrGlobals& g = plrGlobals();
    const int err = grLibInit(plrGetRenderWindowHandle(), 0, 0, g.fbWidth, g.fbHeight, g.instanceName, "plus",
        gImageHooks, gTextureHooks);
    if (err == 0)
        plrUiAttachRenderer(); // the render window shows the renderer's frames
    return err;
}

int plrRendererGlMode()
{
    GrApi* api = grGetApi();
    return api->getStatusCode ? api->getStatusCode() : 0;
}

int plrRendererCode(const std::string& name) { return grRendererFromName(name); }
