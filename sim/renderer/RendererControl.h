#pragma once
// Test controls of the renderer stand-ins (libOpenglRender.so and
// libQV-Opengl-Native.so), exported beside grApiInit. A test loads the
// library with Xlib (the same file the loader loads, so the same copy) and
// resolves these by name.
//
//   Xlib lib("QV-Opengl-Native");
//   auto setInit = reinterpret_cast<RendererTestSetIntFn>(lib.resolve("rendererTestSetInitResult"));

#include <cstdint>

extern "C" {
// Back to the state after loading: not initialised, every control at its default.
using RendererTestResetFn = void (*)();
// The result init returns (default 0).
using RendererTestSetIntFn = void (*)(int value);
// rendererTestSetInitResult, rendererTestSetAcceptResult (what acceptStream
// returns; 0 takes the stream), rendererTestSetReady (-1: ready once
// initialised, the default; 0: never; 1: always), rendererTestSetVulkanSupported
// and rendererTestSetHwAstcSupported (what the two queries answer; default 0).

// The calls the player made, one a line ("init 0 0 1280 720 3 Pie64_plus",
// "setFpsDisplay 1", ...); the length of the whole text, of which at most
// size - 1 bytes and a zero are copied.
using RendererTestCallsFn = int (*)(char* buffer, int size);
// Streams whose thread runs; messages handled by all streams.
using RendererTestCountFn = int64_t (*)();
// rendererTestStreams, rendererTestMessages, rendererTestDropped (messages
// refused as malformed), rendererTestHookCalls (hook table calls made),
// rendererTestGuestMemory (bytes the guest's GL objects hold) and
// rendererTestOutOfMemory (allocations refused past the limit).
// The limit of the guest's GL objects in bytes (0: the default, 512 MiB).
using RendererTestSetInt64Fn = void (*)(int64_t value);

// Handles the whole messages of the renderer stream format in data on the
// calling thread, as a stream's thread would (the hooks are called on it;
// ECHO and SYNC get no answer). The feed is one stream whose contexts stay
// from call to call. The number of messages handled, or -1 when a size
// cannot be trusted or a message is cut short (the rest is not followed).
using RendererTestFeedFn = int64_t (*)(const void* data, int64_t size);
// Ends the feed's stream: its contexts are destroyed (and the hooks told).
using RendererTestFeedEndFn = void (*)();
// Makes the context of a handle (null: none) current on the calling thread,
// so that a test reaches it through the GL functions outside the hooks.
using RendererTestMakeCurrentFn = void (*)(void* context);
}
