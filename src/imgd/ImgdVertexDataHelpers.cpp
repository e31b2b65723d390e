/*
 * Finds which triangle of a draw covers a point or carries a colour, and which texture the draw
 * samples. ImgdDrawState locates the index data once and reads each vertex attribute's layout on
 * first use; both are reached through bounds-checked reads. The searches share the attribute's
 * cursor: a hit moves it past the triangle, a miss leaves it, so repeated calls walk through
 * successive matches. Triangles are reported as index positions, which imgdAverageVertex turns
 * back into vertices. GL state comes from the renderer's table, and a missing entry reads as zero
 * or no data. The state describes one draw and must not be reused for another.
 */
#include "imgd/ImgdVertexDataHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Attribute indices a draw may name; others read as disabled.
constexpr int32_t kMaxAttribs = 32;
// Texture units outside 0 to 31 are answered with texture 0 in imgdGetDrawTexture.
constexpr int32_t kMaxUnits = 32;
// Triangles of a draw kept in texture space (2.5 MiB); the searches read
// those past them from the draw's data.
constexpr size_t kMaxTexTriangles = size_t(1) << 16;

// Without the renderer's entry the answer stays 0; for the enabled query that makes the attribute
// read as disabled.
int32_t queryInt(const ImgdContext& c, uint32_t index, uint32_t pname)
{
    int32_t v = 0;
    if (imgdApi().grGetVertexAttribiv)
        imgdApi().grGetVertexAttribiv(c.handle, index, pname, &v);
    return v;
}

// A negative size becomes 0, so the bounds tests that use it reject reads instead of working with
// a negative length.
int64_t dataSize(const ImgdContext& c, uint32_t pname, uint32_t nameOrIndex)
{
    int64_t n = 0;
    if (imgdApi().grGetDataSize)
        imgdApi().grGetDataSize(c.handle, pname, nameOrIndex, &n);
    return n < 0 ? 0 : n;
}

// Component n of vertex v; false when it lies outside the attribute's data.
bool component(const ImgdVertexAttrib& a, int64_t v, int n, float* out)
{
    // Every type but float is read here as a 16-bit value, so callers must have passed
    // searchable() first.
    const int64_t comp = a.type == IMGD_GL_FLOAT ? 4 : 2;
    // Bounding v by 2^40 / stride keeps v * stride from overflowing 64 bits; the max avoids a
    // division by zero.
    if (v < 0 || v > (int64_t(1) << 40) / std::max<int64_t>(a.stride, 1))
        return false;
    // With floats and stride 16, component 1 of vertex 3 starts at byte 3 * 16 + 4 = 52, so the
    // data must hold at least 56 bytes.
    const int64_t at = v * a.stride + n * comp;
    if (!a.data || at + comp > a.bytes)
        return false;
    if (a.type == IMGD_GL_FLOAT) {
        std::memcpy(out, a.data + at, 4);
    } else {
        uint16_t u;
        std::memcpy(&u, a.data + at, 2);
        *out = float(u);
        // Scaling is by 1/65536, so 32768 gives exactly 0.5 and 65535 stays just below 1.
        if (a.normalized)
            *out *= 0.0000152587890625f; // 2^-16
    }
    return true;
}

// Gate for component(), which decodes just these two types; byte colours go through
// imgdFindColorTriangle instead.
bool searchable(const ImgdVertexAttrib& a)
{
    return !a.disabled && (a.type == IMGD_GL_FLOAT || a.type == IMGD_GL_UNSIGNED_SHORT);
}

// The vertex at index position j of the draw.
bool vertexAt(const ImgdDrawState& d, int32_t j, int64_t* v)
{
    // The cursor of a glDrawArrays attribute already starts at the draw's first, so j is the
    // vertex number itself and must not be offset again.
    if (d.draw().arrays) {
        *v = j;
        return true;
    }
    // The sum is made in 64 bits: index 7 with base vertex 100 gives 107, and a large unsigned
    // index cannot wrap. A negative sum is turned down later by component().
    int64_t index = 0;
    if (!d.index(j, &index))
        return false;
    *v = index + d.draw().baseVertex;
    return true;
}

// Whether the point lies inside the triangle or on its edges.
bool encloses(const float x[3], const float y[3], float tx, float ty)
{
    // Each value tells on which side of one edge the point lies; equal signs mean inside, and
    // accepting both signs makes the winding irrelevant. For (0,0), (1,0), (0,1) and the point
    // (0.25, 0.25) they are 0.25, 0.5 and 0.25: inside.
    const float e0 = (y[1] - y[0]) * (x[1] - tx) - (x[1] - x[0]) * (y[1] - ty);
    const float e1 = (y[2] - y[1]) * (x[2] - tx) - (x[2] - x[1]) * (y[2] - ty);
    const float e2 = (y[0] - y[2]) * (x[0] - tx) - (x[0] - x[2]) * (y[0] - ty);
    return (e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0);
}

// Flat in u or in v: such a triangle encloses nothing in texture space.
bool flat(const float x[3], const float y[3])
{
    // Three coinciding corners would give encloses() three zeros and so match whatever point is
    // asked for; dropping flat triangles beforehand prevents that.
    return (std::fabs(x[1] - x[0]) < 1e-5f && std::fabs(x[2] - x[0]) < 1e-5f)
        || (std::fabs(y[1] - y[0]) < 1e-5f && std::fabs(y[2] - y[0]) < 1e-5f);
}

// The borders 0 and 1 count as inside. One corner outside, such as u = 1.25 on a repeating
// texture, rules out the whole triangle.
bool inUnitSquare(const float x[3], const float y[3])
{
    bool inRange = true;
    for (int k = 0; k < 3; ++k)
        inRange = inRange && x[k] >= 0 && x[k] <= 1 && y[k] >= 0 && y[k] <= 1;
    return inRange;
}

// The triangle at index position c in texture space; false where the
// search in texture space ends (past the index data, or past the vertex
// data of glDrawArrays).
bool readTexTriangle(const ImgdDrawState& draw, const ImgdVertexAttrib& a, int64_t c, ImgdTexTriangle* t)
{
    bool readable = true;
    for (int k = 0; k < 3 && readable; ++k) {
        int64_t v = 0;
        if (!vertexAt(draw, static_cast<int32_t>(c + k), &v))
            return false;
        readable = component(a, v, 0, &t->x[k]) && component(a, v, 1, &t->y[k]);
    }
    // For an indexed draw an unreadable triangle still returns true, so it takes its slot and kept
    // triangle k remains triangle k of the draw. With glDrawArrays the vertices only go up, so
    // nothing after it is readable either.
    if (!readable)
        return !draw.draw().arrays;
    t->candidate = !flat(t->x, t->y) && inUnitSquare(t->x, t->y);
    // The bounding box is stored so that a search can turn down most points with four comparisons
    // before the edge test.
    t->minX = std::min({ t->x[0], t->x[1], t->x[2] });
    t->maxX = std::max({ t->x[0], t->x[1], t->x[2] });
    t->minY = std::min({ t->y[0], t->y[1], t->y[2] });
    t->maxY = std::max({ t->y[0], t->y[1], t->y[2] });
    return true;
}

} // namespace

ImgdDrawState::ImgdDrawState(ImgdContext& context, const ImgdDraw& draw)
    : mContext(&context)
    , mDraw(draw)
{
    mIndices.indexType = draw.indexType;
    if (draw.arrays || draw.count <= 0)
        return;
    const GrApi& api = imgdApi();
    // An index type other than byte or int is sized as 2 bytes here, which matters for the length
    // of the client-side copy below.
    const size_t s = draw.indexType == IMGD_GL_UNSIGNED_BYTE ? 1
        : draw.indexType == IMGD_GL_UNSIGNED_INT             ? 4
                                                             : 2;
    int32_t buffer = 0;
    if (api.grGetIntegerv)
        api.grGetIntegerv(context.handle, IMGD_GL_ELEMENT_ARRAY_BUFFER_BINDING, &buffer);
    // With an element buffer bound, GL takes the indices argument as a byte offset into that
    // buffer and not as an address.
    if (buffer != 0) {
        void* base = nullptr;
        if (api.grGetBufferData)
            api.grGetBufferData(context.handle, static_cast<uint32_t>(buffer), &base);
        const int64_t size = dataSize(context, IMGD_GL_BUFFER_SIZE, static_cast<uint32_t>(buffer));
        const auto offset = static_cast<int64_t>(reinterpret_cast<uintptr_t>(draw.indices));
        // An offset equal to the size is accepted and leaves 0 bytes, so index() then fails for
        // each position. A larger offset leaves data unset.
        if (base && offset >= 0 && offset <= size) {
            mIndices.data = static_cast<const uint8_t*>(base) + offset;
            mIndices.bytes = size - offset;
        }
    } else if (draw.indices) {
        // The renderer hands over count indices with a client-side draw.
        const size_t n = size_t(draw.count) * s;
        const auto* p = static_cast<const uint8_t*>(draw.indices);
        // Copying frees later reads from the caller's memory; six 16-bit indices take 12 bytes.
        // The data pointer then refers to this object's own vector.
        mIndices.owned.assign(p, p + n);
        mIndices.data = mIndices.owned.data();
        mIndices.bytes = static_cast<int64_t>(n);
    }
}

bool ImgdDrawState::index(int32_t j, int64_t* out) const
{
    // A type that is not an index type makes the position its own index, as in an unindexed draw.
    const uint32_t t = mIndices.indexType;
    if (t != IMGD_GL_UNSIGNED_BYTE && t != IMGD_GL_UNSIGNED_SHORT && t != IMGD_GL_UNSIGNED_INT) {
        *out = j;
        return true;
    }
    // Missing index data is not a failure: each position reads as index 0. False is kept for
    // positions past the end, which the searches take as the end of the draw.
    if (!mIndices.data) {
        *out = 0;
        return true;
    }
    const int64_t s = t == IMGD_GL_UNSIGNED_BYTE ? 1 : t == IMGD_GL_UNSIGNED_SHORT ? 2 : 4;
    // The limit is the bytes available, not the draw's count: position 5 with 16-bit indices needs
    // 12 bytes.
    if (j < 0 || (int64_t(j) + 1) * s > mIndices.bytes)
        return false;
    const uint8_t* p = mIndices.data + int64_t(j) * s;
    if (s == 1) {
        *out = *p;
    } else if (s == 2) {
        uint16_t v;
        // The byte offset of the indices need not be aligned, so the value is copied out and not
        // read through a cast pointer.
        std::memcpy(&v, p, 2);
        *out = v;
    } else {
        uint32_t v;
        std::memcpy(&v, p, 4);
        *out = v;
    }
    return true;
}

ImgdVertexAttrib& ImgdDrawState::attrib(int32_t index)
{
    // Searches tend to ask for the same attribute repeatedly, so the last one skips the lookup.
    // This relies on mAttribs keeping its elements in place while it grows.
    if (mLast && mLastIndex == index)
        return *mLast;
    auto it = mAttribs.find(index);
    if (it != mAttribs.end()) {
        mLastIndex = index;
        mLast = &it->second;
        return it->second;
    }
    ImgdVertexAttrib& a = mAttribs[index];
    mLastIndex = index;
    mLast = &a;
    // The record points into this draw state, so it must not outlive it.
    a.indexData = &mIndices;
    a.arrays = mDraw.arrays;
    a.cursor = mDraw.arrays ? mDraw.first : 0;
    // cursor and end bound a half-open range of index positions: first 10 and count 6 give 10 to
    // 16 for glDrawArrays, while indexed draws start at 0. The sum is clamped because it may
    // exceed 32 bits.
    a.end = static_cast<int32_t>(std::min<int64_t>(int64_t(a.cursor) + mDraw.count, INT32_MAX));
    if (index < 0 || index >= kMaxAttribs)
        return a; // disabled
    const ImgdContext& c = *mContext;
    const auto i = static_cast<uint32_t>(index);
    a.size = queryInt(c, i, IMGD_GL_VERTEX_ATTRIB_ARRAY_SIZE);
    a.type = static_cast<uint32_t>(queryInt(c, i, IMGD_GL_VERTEX_ATTRIB_ARRAY_TYPE));
    a.normalized = queryInt(c, i, IMGD_GL_VERTEX_ATTRIB_ARRAY_NORMALIZED) != 0;
    a.stride = queryInt(c, i, IMGD_GL_VERTEX_ATTRIB_ARRAY_STRIDE);
    const int32_t buffer = queryInt(c, i, IMGD_GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING);
    a.disabled = queryInt(c, i, IMGD_GL_VERTEX_ATTRIB_ARRAY_ENABLED) == 0;
    // Sizes outside 1 to 4 and negative strides would break the offset arithmetic, so such an
    // attribute counts as disabled.
    if (a.size < 1 || a.size > 4 || a.stride < 0) {
        a.disabled = true;
        return a;
    }
    // In GL a stride of 0 means tightly packed: two floats give 8 bytes.
    if (a.stride == 0)
        a.stride = imgdSizeof(a.type) * a.size;
    void* pointer = nullptr;
    if (imgdApi().grGetVertexAttribPointerv)
        imgdApi().grGetVertexAttribPointerv(c.handle, i, IMGD_GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
    // As with the indices, a bound buffer turns the pointer into a byte offset within it.
    if (buffer != 0) {
        void* base = nullptr;
        if (imgdApi().grGetBufferData)
            imgdApi().grGetBufferData(c.handle, static_cast<uint32_t>(buffer), &base);
        const int64_t size = dataSize(c, IMGD_GL_BUFFER_SIZE, static_cast<uint32_t>(buffer));
        const auto offset = static_cast<int64_t>(reinterpret_cast<uintptr_t>(pointer));
        if (base && offset >= 0 && offset <= size) {
            a.data = static_cast<const uint8_t*>(base) + offset;
            a.bytes = size - offset;
        }
    } else if (pointer) {
        // Client-side vertices are borrowed, not copied, so they must stay valid while the draw is
        // searched; their length is the renderer's answer.
        a.data = static_cast<const uint8_t*>(pointer);
        a.bytes = dataSize(c, IMGD_GL_VERTEX_ATTRIB_ARRAY_POINTER, i);
    }
    return a;
}

// Decodes triangles afresh from the cursor on. With a transform the point must be given in the
// space of the transform's x and y; without one it is a texture coordinate and the flat and
// unit-square tests apply. The cursor moves only on a hit.
bool imgdFindTriangle(ImgdDrawState& draw, ImgdVertexAttrib& a, ImgdScreenPositionFn transform, uint32_t mode,
    float tx, float ty, ImgdTriangle* out, int32_t* progress)
{
    if (!searchable(a))
        return false;
    // In a strip each position starts a triangle with the two after it; in a list triangles begin
    // at every third position.
    const int32_t step = mode == IMGD_GL_TRIANGLE_STRIP ? 1 : 3;
    const int32_t start = a.cursor;
    // c is 64 bits wide so that stepping past an end near INT32_MAX cannot overflow.
    for (int64_t c = start; c + 2 < a.end; c += step) {
        float x[3], y[3];
        bool indexed = true, readable = true;
        for (int k = 0; k < 3 && readable; ++k) {
            int64_t v = 0;
            float z = 0;
            if (!vertexAt(draw, static_cast<int32_t>(c + k), &v)) {
                indexed = false;
                break;
            }
            // z is needed only by the transform; attributes of two components leave it at 0.
            readable = component(a, v, 0, &x[k]) && component(a, v, 1, &y[k])
                && (!transform || a.size <= 2 || component(a, v, 2, &z));
            if (readable && transform) {
                const ImgdVec4 p = transform(draw.context(), { x[k], y[k], z, 1.0f });
                x[k] = p.x;
                y[k] = p.y;
            }
        }
        // Past the index data, and for glDrawArrays past the vertex data, the
        // rest of the draw is too: the search ends there.
        if (!indexed || (!readable && draw.draw().arrays))
            break;
        if (!readable)
            continue; // outside the data: this triangle is not there
        if (!transform) {
            if (flat(x, y) || !inUnitSquare(x, y))
                continue;
            if (tx < std::min({ x[0], x[1], x[2] }) || tx > std::max({ x[0], x[1], x[2] })
                || ty < std::min({ y[0], y[1], y[2] }) || ty > std::max({ y[0], y[1], y[2] }))
                continue;
        }
        if (encloses(x, y, tx, ty)) {
            for (int k = 0; k < 3; ++k)
                out->p[k] = static_cast<int32_t>(c + k);
            if (progress)
                *progress += a.end - start;
            a.cursor = static_cast<int32_t>(c + 3);
            return true;
        }
    }
    return false;
}

// Gives the texture-space answer of imgdFindTriangle but keeps the decoded triangles on the
// attribute, so testing many points against one draw decodes each kept triangle once. The kept
// list is laid out by the mode's step, so one attribute record must be searched with one mode
// throughout.
bool imgdFindTexturePoint(
    ImgdDrawState& draw, ImgdVertexAttrib& a, uint32_t mode, float tx, float ty, ImgdTriangle* out)
{
    if (!searchable(a))
        return false;
    const bool strip = mode == IMGD_GL_TRIANGLE_STRIP;
    const int32_t step = strip ? 1 : 3;
    const int64_t first = a.arrays ? draw.draw().first : 0;
    // The kept triangles start at the draw's first; a cursor between two
    // (which no search leaves) is searched without them.
    const int64_t from = a.cursor - first;
    if (from < 0 || (!strip && from % 3 != 0))
        return imgdFindTriangle(draw, a, nullptr, mode, tx, ty, out, nullptr);
    std::vector<ImgdTexTriangle>& kept = a.texTriangles;
    // Turns the cursor into a slot: with first 10 and cursor 16, a list gives 6 / 3 = slot 2, a
    // strip slot 6.
    auto k = static_cast<size_t>(strip ? from : from / 3);
    for (int64_t c = a.cursor; c + 2 < a.end; c += step, ++k) {
        // Filled only as far as the search gets, and from the draw's first triangle even if the
        // cursor is further on, because slots are numbered from there.
        while (kept.size() <= k && !a.texTrianglesEnd && kept.size() < kMaxTexTriangles) {
            ImgdTexTriangle t;
            if (readTexTriangle(draw, a, first + int64_t(kept.size()) * step, &t))
                kept.push_back(t);
            else
                a.texTrianglesEnd = true;
        }
        if (kept.size() <= k) {
            if (a.texTrianglesEnd)
                return false;
            // Past the kept triangles: the rest is read from the draw's data.
            const int32_t cursor = a.cursor;
            // imgdFindTriangle starts at the cursor, so it is moved to the first triangle not
            // kept; after a miss it is put back, as a failed search must leave it unchanged.
            a.cursor = static_cast<int32_t>(c);
            if (imgdFindTriangle(draw, a, nullptr, mode, tx, ty, out, nullptr))
                return true;
            a.cursor = cursor;
            return false;
        }
        const ImgdTexTriangle& t = kept[k];
        if (!t.candidate || tx < t.minX || tx > t.maxX || ty < t.minY || ty > t.maxY
            || !encloses(t.x, t.y, tx, ty))
            continue;
        for (int n = 0; n < 3; ++n)
            out->p[n] = static_cast<int32_t>(c + n);
        a.cursor = static_cast<int32_t>(c + 3);
        return true;
    }
    return false;
}

// Looks for a triangle whose first vertex has exactly this colour, alpha included; the other two
// vertices are not compared. Only indexed triangle lists with four unsigned bytes per colour are
// searched.
bool imgdFindColorTriangle(
    ImgdDrawState& draw, ImgdVertexAttrib& a, uint32_t mode, ImgdTriangle* out, uint32_t colour)
{
    if (draw.draw().arrays || mode != IMGD_GL_TRIANGLES || a.disabled || a.size != 4
        || a.type != IMGD_GL_UNSIGNED_BYTE)
        return false;
    const int32_t stride = a.stride != 0 ? a.stride : 4;
    // Splits 0xRRGGBBAA into memory order whatever the machine's byte order: 0xFF8000FF becomes FF
    // 80 00 FF.
    const uint8_t want[4]
        = { uint8_t(colour >> 24), uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour) };
    for (int64_t c = a.cursor; c + 3 <= a.end; c += 3) {
        int64_t v = 0;
        if (!draw.index(static_cast<int32_t>(c), &v))
            break; // past the index data

        const int64_t at = v * stride;
        if (!a.data || at + 4 > a.bytes)
            continue;
        if (std::memcmp(a.data + at, want, 4) == 0) {
            for (int k = 0; k < 3; ++k)
                out->p[k] = static_cast<int32_t>(c + k);
            a.cursor = static_cast<int32_t>(c + 3);
            return true;
        }
    }
    return false;
}

// Takes the index positions a search reported, so each goes through vertexAt() again. Corners with
// x of 0, 3 and 6 average to 3; a two-component attribute leaves z at 0, and an unsearchable one
// gives (0, 0, 0, 1).
ImgdVec4 imgdAverageVertex(ImgdDrawState& draw, ImgdVertexAttrib& a, const ImgdTriangle& t)
{
    float sum[3] = { 0, 0, 0 };
    if (searchable(a)) {
        for (int k = 0; k < 3; ++k) {
            int64_t v = 0;
            if (!vertexAt(draw, t.p[k], &v))
                continue;
            for (int n = 0; n < std::min(a.size, 3); ++n) {
                float f = 0;
                if (component(a, v, n, &f))
                    sum[n] += f;
            }
        }
    }
    return { sum[0] / 3, sum[1] / 3, sum[2] / 3, 1.0f };
}

int32_t imgdGetCurrentProgram(const ImgdContext& context)
{
    int32_t program = 0;
    if (imgdApi().grGetIntegerv)
        imgdApi().grGetIntegerv(context.handle, IMGD_GL_CURRENT_PROGRAM, &program);
    return program;
}

// The value of a sampler uniform is the texture unit it reads from, so the unit comes from the
// program in use. Unit 0 is the answer when the functions or the uniform are missing.
int32_t imgdGetSamplerTextureUnit(const ImgdContext& context)
{
    const ImgdState& s = imgdState();
    if (!s.gl.getUniformLocation || !s.gl.getUniformiv)
        return 0;
    const auto program = static_cast<uint32_t>(imgdGetCurrentProgram(context));
    auto it = s.samplerNames.find(context.package);
    const std::string name = it == s.samplerNames.end() ? std::string() : it->second;
    int32_t location = s.gl.getUniformLocation(program, name.c_str());
    if (location < 0) {
        // Only packages containing this name get a second try with another sampler; the rest fall
        // back to unit 0.
        if (context.package.find("com.dts.freefire") == std::string::npos)
            return 0;
        location = s.gl.getUniformLocation(program, "_NormalTex");
        if (location < 0)
            return 0;
    }
    int32_t unit = 0;
    s.gl.getUniformiv(program, location, &unit);
    return unit;
}

int32_t imgdGetDrawTexture(const ImgdContext& context, bool useActiveUnit)
{
    const GrApi& api = imgdApi();
    int32_t unit = 0;
    if (useActiveUnit) {
        int32_t active = 0;
        if (api.grGetIntegerv)
            api.grGetIntegerv(context.handle, IMGD_GL_ACTIVE_TEXTURE, &active);
        // The unit enums are consecutive: 0x84C3 - 0x84C0 is unit 3. If the query gave nothing,
        // the result is negative and the range test below returns 0.
        unit = active - static_cast<int32_t>(IMGD_GL_TEXTURE0);
    } else {
        auto it = imgdState().samplerNames.find(context.package);
        // A package without a sampler name uses unit 0 without asking the program.
        if (it != imgdState().samplerNames.end() && !it->second.empty())
            unit = imgdGetSamplerTextureUnit(context);
    }
    if (unit < 0 || unit >= kMaxUnits || !api.grGetTextureBinding)
        return 0;
    int32_t texture = 0;
    api.grGetTextureBinding(context.handle, IMGD_GL_TEXTURE_BINDING_2D, &texture, unit);
    return texture;
}
