#pragma once
// The renderer stand-in as a test, a benchmark or a fuzz target loads it:
// the library through Xlib (the same copy the loader would load), its entry
// and its test controls (RendererControl.h) resolved by name.
//
//   RendererTestLib r;
//   if (!r.ok()) ...
//   r.reset();
//   r.apiInit(&api, imageHooks, textureHooks, &xlogGetFuncs());

#include "renderer/GrApi.h"
#include "renderer/RendererControl.h"
#include "xpl/Xlib.h"

struct RendererTestLib {
    explicit RendererTestLib(const char* name = "QV-Opengl-Native")
        : lib(name)
        , apiInit(reinterpret_cast<GrApiInitFn>(lib.resolve("grApiInit")))
        , reset(reinterpret_cast<RendererTestResetFn>(lib.resolve("rendererTestReset")))
        , feed(reinterpret_cast<RendererTestFeedFn>(lib.resolve("rendererTestFeed")))
        , end(reinterpret_cast<RendererTestFeedEndFn>(lib.resolve("rendererTestFeedEnd")))
        , makeCurrent(reinterpret_cast<RendererTestMakeCurrentFn>(lib.resolve("rendererTestMakeCurrent")))
    {
    }
    RendererTestLib(const RendererTestLib&) = delete;
    RendererTestLib& operator=(const RendererTestLib&) = delete;

    // Whether the library loaded and has every entry.
    bool ok() const { return apiInit && reset && feed && end && makeCurrent; }

    Xlib lib;
    GrApiInitFn apiInit;
    RendererTestResetFn reset;
    RendererTestFeedFn feed;
    RendererTestFeedEndFn end;
    RendererTestMakeCurrentFn makeCurrent;
};
