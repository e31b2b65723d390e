// The renderer stand-in's stream decoder: the handshake of a graphics-pipe
// stream, then one message of the renderer stream format (RendererStream.h)
// after the other, each into the GL model (RendererModel.h) and the hook
// tables, until the stream ends; and the test controls that feed it.
#include "RendererModel.h"

#include "renderer/RendererControl.h"
#include "renderer/RendererStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>

namespace rnd {

// Decodes one stream of renderer messages into the GL model and the hook tables. Data comes either
// from an HstSocketHost, through run and next on the stream's own thread, or from memory through
// feed; both paths end in handle, which sends GL messages on to gl and glCall. A context must be
// created before the messages that name it, and triangles collected by draws become a picture at
// the swap. The model in st() is shared by the streams and changed under contextMutex, while the
// map from guest ids to handles belongs to one Stream. Hooks are called after that lock is
// released.
class Stream {
public:
    explicit Stream(HstSocketHost* s)
        : mStream(s)
    {
    }

    // Messages handed over in process (the test control's feed): each whole
    // message in data is handled on the calling thread as a stream's would
    // be, answers dropped. The number handled, or -1 when a size cannot be
    // trusted (the rest is then not followed).
    int64_t feed(const uint8_t* data, size_t n)
    {
        // A malformed message still counts as handled, because its size was good enough to find
        // the next one. Bytes left over that are too few for a header make the result -1, although
        // the messages before them have taken effect.
        int64_t handled = 0;
        while (n >= RND_HEADER_SIZE) {
            uint32_t op = 0, size = 0;
            rndReadHeader(data, &op, &size);
            // The size includes the header, so a smaller one could not move data forward, and one
            // above n would read past the buffer.
            if (size < RND_HEADER_SIZE || size > RND_MAX_MESSAGE || size > n) {
                st().dropped.fetch_add(1);
                return -1;
            }
            ++mMessages;
            st().messages.fetch_add(1);
            if (!handle(op, data, size)) {
                rlog(XLOG_LEVEL_W, "renderer: feed: malformed message {} of {} bytes dropped", op, size);
                st().dropped.fetch_add(1);
            }
            ++handled;
            data += size;
            n -= size;
        }
        return n == 0 ? handled : -1;
    }

    // The stream's contexts die with it.
    void dropContexts()
    {
        // dropContext erases the entry it is given, so taking begin() each time empties the map
        // without keeping an iterator across an erase.
        while (!mContexts.empty())
            dropContext(mContexts.begin());
    }

    void run()
    {
        // The name is asked for only after a successful handshake. Whether the handshake fails or
        // next ends the loop, control reaches dropContexts, so the hooks hear of the contexts' end
        // before the stream is closed.
        int rc = mStream->handshake();
        if (rc != 0) {
            rlog(XLOG_LEVEL_W, "renderer: handshake failed: {}", rc);
        } else {
            mName = mStream->getInfo();
            rlog(XLOG_LEVEL_I, "renderer: stream of {}", mName);
            while ((rc = next()) == 0) { }
            rlog(XLOG_LEVEL_I, "renderer: stream of {} ends: {}", mName, rc);
        }
        dropContexts();
        mStream->close();
    }

private:
    // One message: 0 to go on, else the reason to end the stream.
    int next()
    {
        const void* p = nullptr;
        // The header is only peeked at, because recv below takes the message whole, header
        // included. op and size are copied out first, since recv points p at new data.
        if (int rc = mStream->peek(RND_HEADER_SIZE, &p))
            return rc;
        uint32_t op = 0, size = 0;
        rndReadHeader(p, &op, &size);
        if (size < RND_HEADER_SIZE || size > RND_MAX_MESSAGE) {
            // The stream cannot be followed past a length it cannot trust.
            rlog(XLOG_LEVEL_W, "renderer: {}: message {} of {} bytes; stream closed", mName, op, size);
            st().dropped.fetch_add(1);
            return 22;
        }
        if (int rc = mStream->recv(static_cast<int>(size), &p))
            return rc;
        // Counted before handle runs, so the count in a SYNC answer includes the SYNC itself: sent
        // as the fifth message of a stream, it answers 5.
        ++mMessages;
        st().messages.fetch_add(1);
        const auto* msg = static_cast<const uint8_t*>(p);
        // A malformed message does not end the stream: its length was sound, so the next header is
        // still where it is expected.
        if (!handle(op, msg, size)) {
            rlog(XLOG_LEVEL_W, "renderer: {}: malformed message {} of {} bytes dropped", mName, op, size);
            st().dropped.fetch_add(1);
        }
        return 0;
    }

    // False for a message whose fields do not hold together.
    bool handle(uint32_t op, const uint8_t* msg, uint32_t size)
    {
        // The reader covers the payload only and is bounded by the message's own size, so a field
        // missing from it shows as r.ok() being false instead of being taken from the next
        // message.
        RndReader r(msg + RND_HEADER_SIZE, size - RND_HEADER_SIZE);
        switch (op) {
        case RND_OP_ECHO: {
            void* out = mStream ? mStream->alloc(static_cast<int>(size)) : nullptr;
            if (out)
                std::memmove(out, msg, size); // the slot may hold both
            return true;
        }
        case RND_OP_SYNC: {
            const uint32_t token = r.u32();
            if (!r.ok())
                return false;
            // The feed has no stream to answer on, but the token is read first, so a SYNC cut
            // short is malformed there too.
            if (!mStream)
                return true;
            const auto answer = RndWriter(RND_OP_SYNC)
                                    .u32(token)
                                    .u32(static_cast<uint32_t>(mMessages))
                                    .u64(st().frames.load())
                                    .finish();
            mStream->allocCopy(answer.data(), static_cast<int>(answer.size()));
            return true;
        }
        case RND_OP_FRAME:
            return frame(r);
        case RND_OP_GET_ERROR:
            return getError(r);
        case RND_OP_CREATE_CONTEXT:
        case RND_OP_DESTROY_CONTEXT:
        case RND_OP_BIND_TEXTURE:
        case RND_OP_TEX_IMAGE_2D:
        case RND_OP_TEX_SUB_IMAGE_2D:
        case RND_OP_DELETE_TEXTURE:
        case RND_OP_DRAW_ELEMENTS:
        case RND_OP_DRAW_ARRAYS:
        case RND_OP_SWAP_BUFFERS:
        case RND_OP_ACTIVE_TEXTURE:
        case RND_OP_TEX_STORAGE_2D:
        case RND_OP_BIND_BUFFER:
        case RND_OP_BUFFER_DATA:
        case RND_OP_VERTEX_ATTRIB_POINTER:
        case RND_OP_ENABLE_VERTEX_ATTRIB:
        case RND_OP_DRAW_ELEMENTS_BASE_VERTEX:
        case RND_OP_USE_PROGRAM:
        case RND_OP_UNIFORM:
        case RND_OP_UNIFORM_BLOCK:
            // These messages begin with a context id, which gl reads and resolves before the
            // operation's own fields.
            return gl(op, r);
        default:
            rlog(XLOG_LEVEL_D, "renderer: {}: message {} skipped", mName, op);
            return false;
        }
    }

    // glGetError of a context: its first error since the last question, then
    // none. Always answered (the guest waits for it); an unknown context
    // gets GL_INVALID_OPERATION.
    bool getError(RndReader& r)
    {
        // The answer is sent before the message is judged, so a false result here still leaves the
        // guest with a reply. The default error stays when the id is unknown or its context is no
        // longer in the model.
        const uint32_t id = r.u32();
        uint32_t error = 0x0502;
        auto it = mContexts.find(id);
        if (r.ok() && it != mContexts.end()) {
            std::lock_guard lock(st().contextMutex);
            // The error is read and cleared in one step under the lock, so a second question with
            // no failure between gets 0.
            if (Context* c = contextOf(it->second))
                error = std::exchange(c->error, 0u);
        }
        if (mStream) {
            const auto answer = RndWriter(RND_OP_GET_ERROR).u32(id).u32(error).finish();
            mStream->allocCopy(answer.data(), static_cast<int>(answer.size()));
        }
        return r.ok() && it != mContexts.end();
    }

    bool frame(RndReader& r)
    {
        // The pixel count must match the sides exactly: 1280 x 720 needs 1280 * 720 * 4 = 3686400
        // bytes. The sides are capped before the product is formed, and it is formed in size_t
        // rather than 32 bits.
        const uint32_t width = r.u32(), height = r.u32(), format = r.u32();
        size_t n = 0;
        const uint8_t* pixels = r.rest(&n);
        if (!r.ok() || format != RND_FORMAT_RGBA8888 || width == 0 || height == 0
            || width > uint32_t(RND_MAX_FRAME_SIDE) || height > uint32_t(RND_MAX_FRAME_SIDE)
            || n != size_t(width) * size_t(height) * 4)
            return false;
        publishFrame(pixels, n, width, height);
        return true;
    }

    bool gl(uint32_t op, RndReader& r)
    {
        // Creation is handled apart because it needs an id that is not yet in mContexts, while the
        // other operations need one that is. A false result means a malformed message; a refusal
        // for want of room returns true.
        const uint32_t id = r.u32();
        if (op == RND_OP_CREATE_CONTEXT) {
            const int32_t mode = r.i32();
            const std::string package = r.text();
            if (!r.ok() || mContexts.count(id))
                return false;
            // Refused as glCreateContext fails: later calls name no context.
            if (mContexts.size() >= kStreamContexts) {
                // Logged once per Stream, so a guest that keeps asking for contexts does not fill
                // the log.
                if (!mSaidContexts)
                    rlog(XLOG_LEVEL_W, "renderer: {}: context {} refused: a stream holds at most {} contexts",
                        mName, id, kStreamContexts);
                mSaidContexts = true;
                return true;
            }
            auto c = std::make_unique<Context>();
            c->package = package;
            {
                std::lock_guard lock(st().contextMutex);
                // The two map nodes are the entries in mContexts and in st().contexts. A refused
                // charge returns before either is made, so later messages with this id are dropped
                // as malformed.
                if (!charge(c.get(), 0, sizeof(Context) + 2 * kMapNodeBytes + package.size(), "a context"))
                    return true;
                // Guest ids are unique only within a stream, so the shared table and the hooks use
                // a handle drawn from one counter. Two streams may both have a context 1 without
                // meeting in the model.
                c->handle = st().nextHandle++;
                mContexts[id] = c->handle;
                st().contexts[c->handle] = std::move(c);
            }
            void* h = reinterpret_cast<void*>(mContexts[id]);
            // The context is already in both maps when the hooks hear of it, and the lock is
            // released, so a slow hook does not hold up other streams.
            if (auto fn = hook<GrHookImgdCreateContext>(st().imageHooks, GR_IMGD_CREATE_CONTEXT))
                fn(h, mode);
            if (auto fn = hook<GrHookContext>(st().textureHooks, GR_TMAP_CREATE_CONTEXT))
                fn(h);
            return true;
        }
        auto it = mContexts.find(id);
        if (!r.ok() || it == mContexts.end())
            return false;
        void* h = reinterpret_cast<void*>(it->second);
        Context* c;
        {
            std::lock_guard lock(st().contextMutex);
            c = contextOf(it->second);
        }
        Context* const before = tCurrent; // a test's current context stays
        // The GL functions called from glCall take no context argument, so the message's context
        // is made current on this thread while the model and the hooks work on it.
        tCurrent = c;
        const bool ok = glCall(op, r, c, h);
        // Restored before dropContext, so the destroy hooks run with the caller's earlier context
        // current.
        tCurrent = before;
        if (op == RND_OP_DESTROY_CONTEXT && ok)
            dropContext(it);
        return ok;
    }

    // Each case reads its fields, checks them, changes the model under contextMutex and, where a
    // hook exists for the operation, calls it after unlocking. False means malformed and leaves
    // the hooks uncalled. A change refused by charge is not malformed: the message returns true,
    // and texture messages still reach their hooks. Keep new cases in this order, since a hook
    // called under the lock would stall the other streams.
    bool glCall(uint32_t op, RndReader& r, Context* c, void* h)
    {
        void** img = st().imageHooks;
        void** tex = st().textureHooks;
        switch (op) {
        case RND_OP_DESTROY_CONTEXT:
            // Only the message is checked here; gl removes the context once the current one is
            // restored and c is no longer in use.
            return r.ok();
        case RND_OP_BIND_TEXTURE: {
            const uint32_t target = r.u32(), texture = r.u32();
            if (!r.ok())
                return false;
            {
                std::lock_guard lock(st().contextMutex);
                glBindTexture(target, texture);
            }
            if (auto fn = hook<GrHookBindTexture>(tex, GR_TMAP_BIND_TEXTURE))
                fn(h, target, texture);
            return true;
        }
        case RND_OP_ACTIVE_TEXTURE: {
            const uint32_t unit = r.u32();
            // The unit arrives as a GL enum, kGlTexture0 plus a number below kUnits. The check
            // keeps other values from becoming the active unit, which indexes c->bound in the
            // cases below.
            if (!r.ok() || unit < kGlTexture0 || unit >= kGlTexture0 + kUnits)
                return false;
            std::lock_guard lock(st().contextMutex);
            glActiveTexture(unit);
            return true;
        }
        case RND_OP_TEX_IMAGE_2D: {
            const uint32_t target = r.u32();
            const int32_t level = r.i32(), internalFormat = r.i32(), width = r.i32(), height = r.i32();
            const uint32_t format = r.u32(), type = r.u32();
            size_t n = 0;
            const uint8_t* pixels = r.rest(&n);
            const int bpp = bytesPerPixel(format, type);
            // The level is checked because it indexes the texture's level array. Pixels may be
            // absent, but if present they must fit exactly: 64 x 32 at 4 bytes a pixel takes 8192
            // bytes, and a format of unknown size cannot carry any.
            if (!r.ok() || width < 0 || height < 0 || width > RND_MAX_FRAME_SIDE
                || height > RND_MAX_FRAME_SIDE || level < 0 || level >= kMaxLevels
                || (n > 0 && (bpp == 0 || n != size_t(width) * size_t(height) * size_t(bpp))))
                return false;
            {
                std::lock_guard lock(st().contextMutex);
                const uint32_t name = c->bound[c->activeUnit];
                const size_t bytes = size_t(width) * size_t(height) * size_t(bpp);
                auto found = c->textures.find(name);
                // charge takes the bytes given up and the bytes taken. Replacing an 8192-byte
                // level by 64 x 64 at 4 bytes passes 8192 and 16384; a texture seen for the first
                // time also pays for its map entry.
                const size_t before
                    = found == c->textures.end() ? 0 : found->second.levels[level].pixels.size();
                const size_t entry = found == c->textures.end() ? entryBytes<decltype(c->textures)>() : 0;
                // The model keeps 2D textures only, and name 0 means nothing is bound. In those
                // cases, or when charge refuses, the old level stays as it was.
                if (target == kGlTexture2D && name != 0 && charge(c, before, entry + bytes, "glTexImage2D")) {
                    Level& l = c->textures[name].levels[level];
                    l.width = width;
                    l.height = height;
                    l.format = format;
                    l.type = type;
                    if (n > 0 && bpp > 0)
                        l.pixels.assign(pixels, pixels + n);
                    else
                        l.pixels.assign(bytes, 0);
                }
            }
            // A message without pixels allocates a zeroed level in the model, and the hooks get a
            // null pointer, as glTexImage2D would.
            const void* data = n > 0 ? pixels : nullptr;
            if (auto fn = hook<GrHookTexImage2D>(img, GR_IMGD_TEX_IMAGE_2D))
                fn(h, target, level, internalFormat, width, height, 0, format, type, data);
            if (auto fn = hook<GrHookTexImage2D>(tex, GR_TMAP_TEX_IMAGE_2D))
                fn(h, target, level, internalFormat, width, height, 0, format, type, data);
            return true;
        }
        case RND_OP_TEX_STORAGE_2D: {
            const uint32_t target = r.u32();
            const int32_t levels = r.i32();
            const uint32_t internalFormat = r.u32();
            const int32_t width = r.i32(), height = r.i32();
            if (!r.ok() || levels < 1 || levels > kMaxLevels || width < 1 || height < 1
                || width > RND_MAX_FRAME_SIDE || height > RND_MAX_FRAME_SIDE)
                return false;
            {
                std::lock_guard lock(st().contextMutex);
                const uint32_t name = c->bound[c->activeUnit];
                // An internal format the model does not know gives 0, which leaves the model
                // unchanged below, though the hooks still see the call.
                const uint32_t format = formatOfInternal(internalFormat);
                // The whole chain is allocated, or nothing changes.
                size_t before = 0, after = 0;
                auto found = c->textures.find(name);
                if (found == c->textures.end())
                    after += entryBytes<decltype(c->textures)>();
                // Each side halves per level and stops at 1. For 8 x 2 with three levels the sizes
                // are 8 x 2, 4 x 1 and 2 x 1: 22 pixels, or 88 bytes at 4 bytes each. The sizes
                // assigned further down must follow the same rule, or the charge would no longer
                // match what is held.
                for (int32_t i = 0; i < levels; ++i) {
                    if (found != c->textures.end())
                        before += found->second.levels[i].pixels.size();
                    after += size_t(std::max(width >> i, 1)) * size_t(std::max(height >> i, 1))
                        * size_t(bytesPerPixel(format, kGlUnsignedByte));
                }
                if (target == kGlTexture2D && name != 0 && format != 0
                    && charge(c, before, after, "glTexStorage2D")) {
                    Texture& t = c->textures[name];
                    for (int32_t i = 0; i < levels; ++i) {
                        Level& l = t.levels[i];
                        l.width = std::max(width >> i, 1);
                        l.height = std::max(height >> i, 1);
                        l.format = format;
                        l.type = kGlUnsignedByte;
                        l.pixels.assign(
                            size_t(l.width) * size_t(l.height) * size_t(bytesPerPixel(format, l.type)), 0);
                    }
                }
            }
            if (auto fn = hook<GrHookTexStorage2D>(img, GR_IMGD_TEX_STORAGE_2D))
                fn(h, target, levels, static_cast<int32_t>(internalFormat), width, height);
            if (auto fn = hook<GrHookTexStorage2D>(tex, GR_TMAP_TEX_STORAGE_2D))
                fn(h, target, levels, static_cast<int32_t>(internalFormat), width, height);
            return true;
        }
        case RND_OP_TEX_SUB_IMAGE_2D: {
            const uint32_t target = r.u32();
            const int32_t level = r.i32(), x = r.i32(), y = r.i32(), width = r.i32(), height = r.i32();
            const uint32_t format = r.u32(), type = r.u32();
            size_t n = 0;
            const uint8_t* pixels = r.rest(&n);
            // Pixels are width x height of a known format, or none.
            const int bpp = bytesPerPixel(format, type);
            // Bytes beyond the rectangle are accepted here, while RND_OP_TEX_IMAGE_2D wants the
            // exact number; only too few are malformed.
            if (!r.ok() || width < 0 || height < 0 || width > RND_MAX_FRAME_SIDE
                || height > RND_MAX_FRAME_SIDE
                || (n > 0 && (bpp == 0 || n < size_t(width) * size_t(height) * size_t(bpp))))
                return false;
            if (target == kGlTexture2D) {
                std::lock_guard lock(st().contextMutex);
                texSubImage(c, level, x, y, width, height, format, type, pixels, n);
            }
            if (auto fn = hook<GrHookTexSubImage2D>(img, GR_IMGD_TEX_SUB_IMAGE_2D))
                fn(h, target, level, x, y, width, height, format, type, n > 0 ? pixels : nullptr);
            if (auto fn = hook<GrHookTexSubImage2D>(tex, GR_TMAP_TEX_SUB_IMAGE_2D))
                fn(h, target, level, x, y, width, height, format, type, n > 0 ? pixels : nullptr);
            return true;
        }
        case RND_OP_DELETE_TEXTURE: {
            const uint32_t texture = r.u32();
            if (!r.ok())
                return false;
            {
                std::lock_guard lock(st().contextMutex);
                if (auto t = c->textures.find(texture); t != c->textures.end()) {
                    // Going to 0 gives the texture's bytes back. It has to come before the erase,
                    // which destroys the levels that textureBytes measures.
                    charge(c, textureBytes(t->second), 0, "glDeleteTextures");
                    c->textures.erase(t);
                }
                // The name may be bound on several units. A binding left behind would let a later
                // upload create the deleted texture again, because uploads go to whatever name the
                // active unit holds.
                for (uint32_t& b : c->bound)
                    if (b == texture)
                        b = 0;
            }
            if (auto fn = hook<GrHookDeleteTexture>(tex, GR_TMAP_DELETE_TEXTURE))
                fn(h, texture);
            return true;
        }
        case RND_OP_BIND_BUFFER: {
            const uint32_t target = r.u32(), buffer = r.u32();
            if (!r.ok() || (target != kGlArrayBuffer && target != kGlElementArrayBuffer))
                return false;
            std::lock_guard lock(st().contextMutex);
            // A bound name exists from then on.
            if (buffer != 0 && !c->buffers.count(buffer)) {
                // Refusal keeps the previous binding, so an element or array buffer binding never
                // names a buffer that was not paid for.
                if (!charge(c, 0, entryBytes<decltype(c->buffers)>(), "a buffer name"))
                    return true; // the binding stays
                // The lookup alone inserts an empty buffer. RND_OP_BUFFER_DATA relies on this: its
                // entry already exists and is charged, so only the contents remain to be counted.
                c->buffers[buffer];
            }
            (target == kGlArrayBuffer ? c->arrayBuffer : c->elementBuffer) = buffer;
            return true;
        }
        case RND_OP_BUFFER_DATA: {
            const uint32_t target = r.u32();
            size_t n = 0;
            const uint8_t* data = r.rest(&n);
            std::lock_guard lock(st().contextMutex);
            // The binding is shared state, so the lock is taken before the check. An unknown
            // target and a target with nothing bound both give 0 and are refused together.
            const uint32_t buffer = target == kGlArrayBuffer ? c->arrayBuffer
                : target == kGlElementArrayBuffer            ? c->elementBuffer
                                                             : 0;
            if (!r.ok() || buffer == 0)
                return false;
            std::vector<uint8_t>& b = c->buffers[buffer];
            // The new contents replace the old ones completely; if they do not fit in the limit,
            // the old contents stay.
            if (charge(c, b.size(), n, "glBufferData"))
                b.assign(data, data + n);
            return true;
        }
        case RND_OP_VERTEX_ATTRIB_POINTER: {
            const uint32_t index = r.u32();
            const int32_t size = r.i32();
            const uint32_t type = r.u32(), normalized = r.u32();
            const int32_t stride = r.i32();
            const uint32_t offset = r.u32();
            size_t n = 0;
            const uint8_t* data = r.rest(&n);
            if (!r.ok() || index >= uint32_t(kAttribs) || size < 1 || size > 4 || stride < 0)
                return false;
            std::lock_guard lock(st().contextMutex);
            Attrib& a = c->attribs[index];
            // The trailing bytes are kept only when no array buffer is bound; with one bound the
            // attribute costs nothing of its own, and the bytes of an earlier client array are
            // given back.
            if (!charge(c, a.client.size(), c->arrayBuffer != 0 ? 0 : n, "a client array"))
                return true;
            a.size = size;
            a.type = type;
            a.normalized = normalized != 0;
            a.stride = stride;
            // The buffer is fixed when the pointer is set, as in GL: binding another array buffer
            // afterwards does not move this attribute. Its contents are looked up at each draw, so
            // new buffer data does show.
            a.buffer = c->arrayBuffer;
            a.offset = a.buffer != 0 ? offset : 0;
            if (a.buffer != 0)
                a.client.clear();
            else
                a.client.assign(data, data + n);
            return true;
        }
        case RND_OP_ENABLE_VERTEX_ATTRIB: {
            const uint32_t index = r.u32(), on = r.u32();
            if (!r.ok() || index >= uint32_t(kAttribs))
                return false;
            std::lock_guard lock(st().contextMutex);
            // fetch refuses a disabled attribute, so a draw leaves triangles for the frame only
            // while both position and texture coordinates are enabled.
            c->attribs[index].enabled = on != 0;
            return true;
        }
        case RND_OP_USE_PROGRAM: {
            const uint32_t program = r.u32();
            if (!r.ok())
                return false;
            std::lock_guard lock(st().contextMutex);
            c->program = program;
            return true;
        }
        case RND_OP_UNIFORM: {
            // The program is named in the message, so a uniform can be set for one that is not in
            // use; 0 is refused.
            const uint32_t program = r.u32();
            const std::string name = r.text(128);
            Uniform u;
            u.name = name;
            for (float& f : u.values)
                f = r.f32();
            u.value = r.i32();
            if (!r.ok() || program == 0 || name.empty())
                return false;
            std::lock_guard lock(st().contextMutex);
            auto found = c->programs.find(program);
            if (found != c->programs.end()) {
                auto& list = found->second;
                auto it = std::find_if(
                    list.begin(), list.end(), [&](const Uniform& x) { return x.name == name; });
                // The name is the same, so the entry's size does not change and nothing is
                // charged. This comes before the limit of 256, so a full list can still be
                // updated.
                if (it != list.end()) {
                    *it = u;
                    return true;
                }
                if (list.size() >= 256)
                    return false;
            }
            // A new uniform, of a new program perhaps: its list grows by one
            // exactly, so that what it holds is what is charged.
            const size_t entry = found == c->programs.end() ? entryBytes<decltype(c->programs)>() : 0;
            // The program's entry is made only after the charge succeeds, so a refused first
            // uniform leaves no empty program behind.
            if (!charge(c, 0, entry + sizeof(Uniform) + name.size(), "a uniform"))
                return true;
            auto& list = found != c->programs.end() ? found->second : c->programs[program];
            list.reserve(list.size() + 1);
            list.push_back(u);
            return true;
        }
        case RND_OP_UNIFORM_BLOCK: {
            const std::string name = r.text(128);
            const int32_t selector = r.i32();
            size_t n = 0;
            const uint8_t* data = r.rest(&n);
            if (!r.ok() || name.empty() || n % 4 != 0)
                return false;
            // The payload has no promised alignment, so the floats are copied bytewise, and this
            // is done before the lock to keep it short.
            std::vector<float> values(n / 4);
            if (n > 0)
                std::memcpy(values.data(), data, n);
            std::lock_guard lock(st().contextMutex);
            // The limit is on distinct pairs of name and selector; replacing a block that exists
            // is allowed at 64.
            if (c->blocks.size() >= 64 && !c->blocks.count({ name, selector }))
                return false;
            auto found = c->blocks.find({ name, selector });
            // A block of 16 floats replaced by one of 4 passes 64 and 16 bytes. The name and the
            // map entry are charged only when the block is new.
            const size_t before = found == c->blocks.end() ? 0 : found->second.size() * sizeof(float);
            const size_t entry
                = found == c->blocks.end() ? entryBytes<decltype(c->blocks)>() + name.size() : 0;
            if (charge(c, before, entry + n, "a uniform block"))
                c->blocks[{ name, selector }] = std::move(values);
            return true;
        }
        case RND_OP_DRAW_ELEMENTS:
        case RND_OP_DRAW_ELEMENTS_BASE_VERTEX: {
            const uint32_t mode = r.u32();
            const int32_t count = r.i32();
            const uint32_t type = r.u32();
            const int32_t baseVertex = op == RND_OP_DRAW_ELEMENTS_BASE_VERTEX ? r.i32() : 0;
            size_t n = 0;
            const uint8_t* rest = r.rest(&n);
            if (!r.ok() || count < 0)
                return false;
            // A draw needs count indices behind it: in the bound element
            // buffer at the byte offset the message gives, or in the message.
            const void* indices = n > 0 ? rest : nullptr;
            std::vector<uint8_t> copy;
            {
                std::lock_guard lock(st().contextMutex);
                // The product is formed in 64 bits, so a huge count cannot wrap to a small need. A
                // count of 0 needs no indices and goes on to the hook.
                const uint64_t need = uint64_t(count) * indexBytes(type);
                if (c->elementBuffer != 0) {
                    // With an element buffer bound, the trailing bytes hold an offset instead of
                    // indices.
                    RndReader o(rest, n);
                    const uint32_t offset = o.u32();
                    const auto found = c->buffers.find(c->elementBuffer);
                    if (found == c->buffers.end())
                        return false;
                    const auto& buf = found->second;
                    // The offset is compared first, so the subtraction cannot wrap below zero. Six
                    // 2-byte indices at offset 12 need bytes 12 to 23, so the buffer must hold at
                    // least 24.
                    if (!o.ok() || offset > buf.size() || buf.size() - offset < need)
                        return false;
                    // The hook gets the byte offset dressed as a pointer, the convention of
                    // glDrawElements with a bound element buffer; it must not be followed as an
                    // address.
                    indices = reinterpret_cast<const void*>(uintptr_t { offset });
                    copy.assign(buf.begin() + offset, buf.begin() + offset + static_cast<ptrdiff_t>(need));
                } else {
                    if (n < need)
                        return false;
                    copy.assign(rest, rest + need);
                }
                // The copy holds exactly count indices, so readIndex stays within it. The base is
                // added in 64 bits: index 4 with base -10 gives -6, which fetch refuses, instead
                // of wrapping to a large vertex.
                collect(c, mode, count, false,
                    [&](int32_t j) -> int64_t { return readIndex(copy.data(), type, j) + baseVertex; });
            }
            if (op == RND_OP_DRAW_ELEMENTS) {
                if (auto fn = hook<GrHookDrawElements>(img, GR_IMGD_DRAW_ELEMENTS))
                    fn(h, mode, count, type, indices);
            } else if (auto fn = hook<GrHookDrawElementsBaseVertex>(img, GR_IMGD_DRAW_ELEMENTS_BASE_VERTEX)) {
                fn(h, mode, count, type, indices, baseVertex);
            }
            return true;
        }
        case RND_OP_DRAW_ARRAYS: {
            const uint32_t mode = r.u32();
            const int32_t first = r.i32(), count = r.i32();
            if (!r.ok() || first < 0 || count < 0)
                return false;
            {
                std::lock_guard lock(st().contextMutex);
                // The sum is 64-bit, so a large first plus j does not overflow before fetch
                // compares it with the data.
                collect(c, mode, count, true, [&](int32_t j) -> int64_t { return int64_t { first } + j; });
            }
            if (auto fn = hook<GrHookDrawArrays>(img, GR_IMGD_DRAW_ARRAYS))
                fn(h, mode, first, count);
            return true;
        }
        case RND_OP_SWAP_BUFFERS:
            if (!r.ok())
                return false;
            // present takes contextMutex itself, so it must not be held here. The picture is
            // published before the hooks hear of the frame's end, so a hook that looks at the
            // latest frame finds this one if it had triangles.
            present(c);
            if (auto fn = hook<GrHookContext>(img, GR_IMGD_FRAME_END))
                fn(h);
            if (auto fn = hook<GrHookContext>(tex, GR_TMAP_FRAME))
                fn(h);
            return true;
        default:
            return false;
        }
    }

    // Types other than byte and 32-bit int are read as 2 bytes. memcpy is used because the indices
    // need not be aligned.
    static int64_t readIndex(const uint8_t* p, uint32_t type, int32_t j)
    {
        if (type == kGlUnsignedByte)
            return p[j];
        if (type == kGlUnsignedInt) {
            uint32_t v;
            std::memcpy(&v, p + size_t(j) * 4, 4);
            return v;
        }
        uint16_t v;
        std::memcpy(&v, p + size_t(j) * 2, 2);
        return v;
    }

    // Two components of vertex v of attribute a (float, or unsigned short,
    // normalised or not); false when they lie outside the data behind it.
    static bool fetch(const Context* c, const Attrib& a, int64_t v, float out[2])
    {
        const uint8_t* base;
        size_t avail;
        if (a.buffer != 0) {
            auto it = c->buffers.find(a.buffer);
            // An offset equal to the size is let through with nothing available, and the range
            // check below then refuses the vertex.
            if (it == c->buffers.end() || a.offset > it->second.size())
                return false;
            base = it->second.data() + a.offset;
            avail = it->second.size() - a.offset;
        } else {
            base = a.client.data();
            avail = a.client.size();
        }
        const size_t comp = a.type == kGlFloat ? 4 : a.type == kGlUnsignedShort ? 2 : 0;
        if (!a.enabled || comp == 0 || a.size < 2 || v < 0)
            return false;
        // Stride 0 means tightly packed, as in GL: three floats give 12 bytes.
        const size_t stride = a.stride > 0 ? size_t(a.stride) : comp * size_t(a.size);
        // The division comes first so that the product cannot overflow. With stride 20 and 48
        // bytes, vertex 2 needs 40 + 8 = 48 and passes; vertex 3 is above 48 / 20 = 2 and fails.
        // Only the two components read have to fit, not the whole stride.
        if (uint64_t(v) > (avail / std::max<size_t>(stride, 1)) || uint64_t(v) * stride + 2 * comp > avail)
            return false;
        const uint8_t* p = base + size_t(v) * stride;
        for (int i = 0; i < 2; ++i) {
            if (comp == 4) {
                std::memcpy(&out[i], p + 4 * i, 4);
            } else {
                uint16_t u;
                std::memcpy(&u, p + 2 * i, 2);
                // Normalised values map 0 to 65535 onto 0 to 1; the others keep their number, so
                // 300 stays 300.0.
                out[i] = a.normalized ? float(u) / 65535.0f : float(u);
            }
        }
        return true;
    }

    // Room for one more triangle in c's frame (contextMutex held): it grows
    // in steps, each charged to the guest's memory until the swap.
    static bool frameRoom(Context* c)
    {
        std::vector<FrameTriangle>& f = c->frame;
        if (f.size() < f.capacity())
            return true;
        // Capacity starts at 256 and doubles (512, 1024, ...) up to kFrameTriangles. Once full at
        // that cap, grown equals the size and the next test refuses.
        const size_t grown = std::min(kFrameTriangles, std::max<size_t>(256, 2 * f.capacity()));
        if (f.size() >= grown
            || !charge(c, f.capacity() * sizeof(FrameTriangle), grown * sizeof(FrameTriangle),
                "a frame's triangles"))
            return false;
        f.reserve(grown);
        return true;
    }

    // Keeps the textured triangles of a draw for the frame (contextMutex
    // held), up to kFrameTriangles.
    template <typename VertexOf>
    static void collect(Context* c, uint32_t mode, int32_t count, bool arrays, VertexOf vertexOf)
    {
        // Other primitive modes and draws of fewer than three vertices leave nothing in the frame;
        // the draw message itself still succeeds.
        if ((mode != kGlTriangles && mode != kGlTriangleStrip) || count < 3)
            return;
        const Attrib& pos = c->attribs[kPositionAttrib];
        const Attrib& uv = c->attribs[kTexCoordAttrib];
        // Only the texture's name is kept. It is looked up at the swap, so uploads between the
        // draw and the swap show, and a texture deleted by then leaves its triangles undrawn.
        const uint32_t texture = c->bound[c->activeUnit];
        // Six vertices make two separate triangles with step 3 and four overlapping ones, starting
        // at 0 to 3, with step 1. Vertices left over at the end are ignored.
        const int32_t step = mode == kGlTriangles ? 3 : 1;
        for (int32_t i = 0; i + 2 < count; i += step) {
            FrameTriangle t {};
            t.texture = texture;
            bool ok = true;
            for (int k = 0; k < 3 && ok; ++k) {
                float xy[2] = {}, st2[2] = {};
                const int64_t v = vertexOf(i + k);
                ok = fetch(c, pos, v, xy) && fetch(c, uv, v, st2);
                t.x[k] = xy[0];
                t.y[k] = xy[1];
                t.u[k] = st2[0];
                t.v[k] = st2[1];
            }
            if (ok) {
                // Without room the rest of the draw is given up, but triangles already collected
                // stay for the swap.
                if (!frameRoom(c))
                    return;
                c->frame.push_back(t);
            } else if (arrays) {
                break; // the vertices after it are past the data too
            }
        }
    }

    // The frame's textured triangles, drawn at the display size with nearest
    // sampling, become the latest frame.
    static void present(Context* c)
    {
        std::vector<FrameTriangle> tris;
        std::vector<uint8_t> pixels;
        const int w = st().displayWidth.load(), h = st().displayHeight.load();
        {
            std::lock_guard lock(st().contextMutex);
            // The swap leaves the context a vector without capacity, so frameRoom starts charging
            // from 0 again. The charge for the old capacity is returned next, even if nothing can
            // be shown.
            tris.swap(c->frame);
            charge(c, tris.capacity() * sizeof(FrameTriangle), 0, "a frame's triangles");
            // A swap with no collected triangles publishes nothing, so the latest frame stays.
            if (tris.empty() || w <= 0 || h <= 0)
                return;
            // The picture starts as opaque black; rasterise writes only the three colour bytes, so
            // alpha stays 255.
            pixels.assign(size_t(w) * size_t(h) * 4, 0);
            for (size_t i = 3; i < pixels.size(); i += 4)
                pixels[i] = 255;
            // Triangles are drawn in the order they were collected, with no depth test, so later
            // ones cover earlier ones. The lock is held because the textures are read here.
            for (const FrameTriangle& t : tris)
                rasterise(c, t, w, h, pixels.data());
        }
        publishFrame(pixels.data(), pixels.size(), uint32_t(w), uint32_t(h));
    }

    // The nearest texel of coordinate t on a side of n (any float, NaN too).
    static int texel(float t, int n)
    {
        // Written as a negation so that NaN takes this branch too.
        if (!(t > 0))
            return 0;
        if (t >= 1)
            return n - 1;
        // On a side of 4, 0.3 gives 1.2 and so texel 1. The min guards against a t just below 1
        // whose product rounds up to n.
        return std::min(static_cast<int>(t * float(n)), n - 1);
    }

    static void rasterise(const Context* c, const FrameTriangle& t, int w, int h, uint8_t* out)
    {
        auto it = c->textures.find(t.texture);
        if (it == c->textures.end())
            return;
        // Only level 0 is sampled. The size test below is what makes the texel index further down
        // stay within the pixels.
        const Level& l = it->second.levels[0];
        const int bpp = bytesPerPixel(l.format, l.type);
        if (bpp == 0 || l.width <= 0 || l.height <= 0
            || l.pixels.size() < size_t(l.width) * size_t(l.height) * size_t(bpp))
            return;
        float sx[3], sy[3];
        for (int k = 0; k < 3; ++k) {
            if (!std::isfinite(t.x[k]) || !std::isfinite(t.y[k]))
                return;
            // Maps -1 to 1 onto the width, so 0 on a 1280-wide display is 640; y is turned over,
            // so 1 is the top row. Clamping to 2 keeps the later conversions to int in range, but
            // also bends triangles that reach further out.
            sx[k] = (std::clamp(t.x[k], -2.0f, 2.0f) + 1.0f) * 0.5f * float(w);
            sy[k] = (1.0f - std::clamp(t.y[k], -2.0f, 2.0f)) * 0.5f * float(h);
        }
        // Twice the signed area. It divides the weights below, so a triangle with almost none is
        // skipped.
        const float area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
        if (std::fabs(area) < 1e-6f)
            return;
        // The box is cut to the display, because clamped corners may still lie up to half a
        // display outside it.
        const int x0 = std::max(0, int(std::floor(std::min({ sx[0], sx[1], sx[2] }))));
        const int x1 = std::min(w - 1, int(std::ceil(std::max({ sx[0], sx[1], sx[2] }))));
        const int y0 = std::max(0, int(std::floor(std::min({ sy[0], sy[1], sy[2] }))));
        const int y1 = std::min(h - 1, int(std::ceil(std::max({ sy[0], sy[1], sy[2] }))));
        for (int y = y0; y <= y1; ++y) {
            const float py = float(y) + 0.5f;
            for (int x = x0; x <= x1; ++x) {
                const float px = float(x) + 0.5f;
                // The weights are taken at the pixel's centre. Dividing by the signed area makes
                // them positive inside for either winding, which strips need because every second
                // triangle turns the other way.
                const float b0 = ((sx[1] - px) * (sy[2] - py) - (sx[2] - px) * (sy[1] - py)) / area;
                const float b1 = ((sx[2] - px) * (sy[0] - py) - (sx[0] - px) * (sy[2] - py)) / area;
                const float b2 = 1.0f - b0 - b1;
                // A weight of exactly 0 counts as inside, so a centre on an edge shared by two
                // triangles is drawn by both and the later one stays.
                if (b0 < 0 || b1 < 0 || b2 < 0)
                    continue;
                const float u = b0 * t.u[0] + b1 * t.u[1] + b2 * t.u[2];
                const float v = b0 * t.v[0] + b1 * t.v[1] + b2 * t.v[2];
                const int tx = texel(u, l.width);
                const int ty = texel(v, l.height);
                const uint8_t* s = &l.pixels[(size_t(ty) * size_t(l.width) + size_t(tx)) * size_t(bpp)];
                uint8_t* d = &out[(size_t(y) * size_t(w) + size_t(x)) * 4];
                if (bpp >= 3) {
                    // A texel with alpha 0 leaves what is beneath; other alpha values are drawn
                    // solid, without blending.
                    if (bpp == 4 && s[3] == 0)
                        continue;
                    d[0] = s[0];
                    d[1] = s[1];
                    d[2] = s[2];
                } else {
                    // Texels of one or two bytes show their first byte as grey.
                    d[0] = d[1] = d[2] = s[0];
                }
            }
        }
    }

    // The hooks are told first, while the handle still finds its context in the model. Afterwards
    // the context's whole byte count is taken off the shared total at once, so its textures and
    // buffers need no separate refunds. The map entry goes last, since it supplies the handle, and
    // the iterator is invalid on return.
    void dropContext(std::map<uint32_t, uintptr_t>::iterator it)
    {
        void* h = reinterpret_cast<void*>(it->second);
        if (auto fn = hook<GrHookContext>(st().imageHooks, GR_IMGD_CONTEXT_DESTROYED))
            fn(h);
        if (auto fn = hook<GrHookContext>(st().textureHooks, GR_TMAP_CONTEXT_DESTROYED))
            fn(h);
        {
            std::lock_guard lock(st().contextMutex);
            if (auto c = st().contexts.find(it->second); c != st().contexts.end()) {
                st().guestBytes -= c->second->bytes;
                st().contexts.erase(c);
            }
        }
        mContexts.erase(it);
    }

    // Null for the feed, where answers are dropped. It is closed by run but not deleted here.
    HstSocketHost* mStream;
    std::string mName;
    int64_t mMessages = 0;
    std::map<uint32_t, uintptr_t> mContexts; // the guest's context ids
    bool mSaidContexts = false; // a create past kStreamContexts was logged
};

// A non-zero result means the stream was not taken: the test's chosen result comes first, then the
// check for null. The pointer is handed to a detached thread, so the stream has to stay alive
// until that thread has closed it.
int apiAcceptStream(HstSocketHost* stream)
{
    const int result = st().acceptResult.load();
    if (result != 0 || !stream)
        return result != 0 ? result : 22;
    // Counted before the thread starts, so the thread's own decrement cannot come first. The count
    // falls only after run returns, when the contexts are gone and the stream is closed.
    st().streams.fetch_add(1);
    try {
        std::thread([stream] {
            Stream(stream).run();
            st().streams.fetch_sub(1);
        }).detach();
    } catch (const std::system_error& e) {
        // No thread exists to take the count back, so it is done here. The stream is left
        // unclosed, as with the other refusals.
        st().streams.fetch_sub(1);
        rlog(XLOG_LEVEL_E, "renderer: no thread for a stream: {}", e.what());
        return 12;
    }
    return 0;
}

} // namespace rnd

using namespace rnd;

namespace {
// Held through a whole feed, including the hooks it calls. It is not recursive, so a hook must not
// call rendererTestFeed or rendererTestFeedEnd.
std::mutex gFeedMutex;
Stream* gFeed = nullptr; // under gFeedMutex; its contexts live until rendererTestFeedEnd
} // namespace

// The Stream is made at the first call and kept, which lets one feed create a context and a later
// one draw with it. A size of 0 handles nothing and returns 0; null data or a negative size gives
// -1 before any Stream is made.
RENDERER_EXPORT int64_t rendererTestFeed(const void* data, int64_t size)
{
    if (!data || size < 0)
        return -1;
    std::lock_guard lock(gFeedMutex);
    if (!gFeed)
        gFeed = new Stream(nullptr);
    return gFeed->feed(static_cast<const uint8_t*>(data), static_cast<size_t>(size));
}

// Only the contexts go; the Stream object stays, with its message count, and the next feed may use
// the same context ids again. The destroy hooks run on the calling thread. Without an earlier feed
// this does nothing.
RENDERER_EXPORT void rendererTestFeedEnd()
{
    std::lock_guard lock(gFeedMutex);
    if (gFeed)
        gFeed->dropContexts();
}
