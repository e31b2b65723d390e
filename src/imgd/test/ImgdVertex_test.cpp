// Reading a draw's vertices from the renderer's GL state, the triangle and
// colour searches, the shader functions, and bad guest data.
#include "ImgdFeed.h"

#include "imgd/ImgdShaderEmul.h"
#include "imgd/ImgdVertexDataHelpers.h"
#include "testkit/XplTestLog.h"

#include <array>
#include <random>
#include <string>

using namespace imgdtest;

namespace {

ImgdContext& contextOf(void* h)
{
    // The lock covers only the lookup, and the returned reference is used after it is released.
    // at() throws for a handle with no context, so a test has to create the context first.
    std::lock_guard lock(imgdState().mutex);
    return *imgdState().contexts.at(h);
}

// Builds an indexed draw. In order, the fields are the arrays flag, mode, count, index type, index
// pointer or offset, first vertex and base vertex. Arrays draws elsewhere in the tests set the
// flag, leave type and pointer empty and use the first vertex.
ImgdDraw elements(uint32_t mode, const std::vector<uint16_t>& indices, int baseVertex = 0)
{
    return { false, mode, static_cast<int32_t>(indices.size()), USHORT, indices.data(), 0, baseVertex };
}

} // namespace

TEST(ImgdVertex, TriangleSearchInTextureSpace)
{
    Feed f;
    ASSERT_TRUE(f.ready());
    void* h = f.create(1, "com.example.game");
    ASSERT_NE(h, nullptr);
    ImgdContext& c = contextOf(h);
    // Texture coordinates of 5 vertices; the last pair is 1.0001 wide.
    f.attrib(1, 1, 2, FLOAT, floatBytes({ 0, 0, 1, 0, 0, 1, 1, 1, 1.0001f, 1 }));
    // Two triangles that split the unit square along the edge from (1, 0) to (0, 1).
    const std::vector<uint16_t> two = { 0, 1, 2, 2, 1, 3 };
    {
        ImgdDrawState d(c, elements(TRIANGLES, two));
        ImgdTriangle t;
        int32_t progress = 0;
        ASSERT_TRUE(imgdFindTriangle(d, d.attrib(1), nullptr, TRIANGLES, 0.8f, 0.8f, &t, &progress));
        // The result holds positions in the draw's index list, not vertex numbers. (0.8, 0.8) has
        // a sum above 1, so it misses the first triangle and lies in the second, whose positions
        // 3, 4, 5 name vertices 2, 1, 3. Progress 6 is the position just after it.
        EXPECT_EQ((std::array { t.p[0], t.p[1], t.p[2] }), (std::array { 3, 4, 5 }));
        EXPECT_EQ(progress, 6);
        // The search resumes at the cursor, now 6, so the same point is not reported twice.
        EXPECT_FALSE(imgdFindTriangle(d, d.attrib(1), nullptr, TRIANGLES, 0.8f, 0.8f, &t, &progress));
        EXPECT_EQ(d.attrib(1).cursor, 6) << "a failed search leaves the cursor";
    }
    {
        // A point on the shared edge is inside; 1.0 is in range.
        ImgdDrawState d(c, elements(TRIANGLES, two));
        ImgdTriangle t;
        // Both triangles hold this point and the earlier one wins. The next search goes on from
        // position 3, where (1, 1) is a corner of the second triangle.
        ASSERT_TRUE(imgdFindTriangle(d, d.attrib(1), nullptr, TRIANGLES, 0.5f, 0.5f, &t, nullptr));
        EXPECT_EQ(t.p[0], 0);
        ASSERT_TRUE(imgdFindTriangle(d, d.attrib(1), nullptr, TRIANGLES, 1.0f, 1.0f, &t, nullptr));
        EXPECT_EQ(t.p[0], 3);
    }
    {
        // 1.0001 passes the triangle over.
        ImgdDrawState d(c, elements(TRIANGLES, { 2, 1, 4 }));
        ImgdTriangle t;
        // The point is inside this triangle by geometry, since 0.9 + 0.5 exceeds 1, so only the
        // range check on the corners can refuse it.
        EXPECT_FALSE(imgdFindTriangle(d, d.attrib(1), nullptr, TRIANGLES, 0.9f, 0.5f, &t, nullptr));
    }
    {
        // A strip of 4 tries (0, 1, 2) then (1, 2, 3).
        ImgdDrawState d(c, elements(STRIP, { 0, 1, 2, 3 }));
        ImgdTriangle t;
        ASSERT_TRUE(imgdFindTriangle(d, d.attrib(1), nullptr, STRIP, 0.8f, 0.8f, &t, nullptr));
        // A strip moves on by one position for each triangle, where a list moves by three.
        EXPECT_EQ((std::array { t.p[0], t.p[1], t.p[2] }), (std::array { 1, 2, 3 }));
    }
    {
        // Three equal u values: degenerate in texture space.
        f.attrib(1, 1, 2, FLOAT, floatBytes({ 0.5f, 0, 0.5f, 1, 0.5f, 0.5f }));
        ImgdDrawState d(c, { true, TRIANGLES, 3, 0, nullptr, 0, 0 });
        ImgdTriangle t;
        // The point equals the third corner, yet a triangle without area is not a find.
        EXPECT_FALSE(imgdFindTriangle(d, d.attrib(1), nullptr, TRIANGLES, 0.5f, 0.5f, &t, nullptr));
    }
}

// The search that keeps a draw's triangles finds, point after point and
// from where the last find left, what reading the draw's data each time
// finds: over random texture coordinates (flat, outside 0 to 1, shared),
// indices past the vertex data and past the index data, strips, arrays from
// a first vertex past the data, and a draw longer than the triangles kept.
TEST(ImgdVertex, KeptTrianglesFindWhatTheDrawsDataGives)
{
    Feed f;
    ASSERT_TRUE(f.ready());
    void* h = f.create(1, "com.example.game");
    ASSERT_NE(h, nullptr);
    ImgdContext& c = contextOf(h);
    // The fixed seed makes a failing scene repeatable with the same standard library. The engine's
    // output is set by the standard, but the values of the real distribution may differ between
    // libraries.
    std::mt19937 random(7);
    const auto uniform
        = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(random); };
    // Gives 0 to n - 1; n must be above zero because it is the divisor.
    const auto pick = [&](int n) { return static_cast<int>(random() % uint32_t(n)); };
    // Finds of both searches, compared; the count of finds.
    const auto compare = [&](const ImgdDraw& draw, uint32_t mode, int points, const std::string& what) {
        // Each search gets its own draw state, so the two cursors move independently. The states
        // live through all the points, which lets triangles kept for one point serve the next.
        ImgdDrawState kept(c, draw), plain(c, draw);
        ImgdVertexAttrib &a = kept.attrib(1), &b = plain.attrib(1);
        int found = 0;
        // Stops at the first point with a mismatch, so one fault does not flood the log.
        for (int p = 0; p < points && !::testing::Test::HasFailure(); ++p) {
            const float u = uniform(-0.05f, 1.05f), v = uniform(-0.05f, 1.05f);
            kept.rewind(a);
            plain.rewind(b);
            // The limit of 50 also ends the loop if a search were to go on reporting finds.
            for (int n = 0; n < 50; ++n) { // every triangle that holds the point, in turn
                ImgdTriangle s, t;
                const bool inKept = imgdFindTexturePoint(kept, a, mode, u, v, &s);
                const bool inPlain = imgdFindTriangle(plain, b, nullptr, mode, u, v, &t, nullptr);
                EXPECT_EQ(inKept, inPlain) << what << " point " << p << " find " << n;
                // Compared before the break, so the cursors must agree after a failed search too.
                EXPECT_EQ(a.cursor, b.cursor) << what << " point " << p << " find " << n;
                // A triangle is compared only when both searches filled theirs in.
                if (!inKept || !inPlain)
                    break;
                ++found;
                EXPECT_EQ((std::array { s.p[0], s.p[1], s.p[2] }), (std::array { t.p[0], t.p[1], t.p[2] }))
                    << what;
            }
        }
        return found;
    };

    for (int scene = 0; scene < 8; ++scene) {
        const int vertices = 8 + pick(40);
        std::vector<float> uv;
        for (int i = 0; i < vertices; ++i) {
            // One vertex in five takes over the u of the vertex before it, two floats back, which
            // makes flat triangles likelier. The first vertex has none to copy, hence the test on
            // i.
            const bool repeat = i > 0 && pick(5) == 0;
            uv.push_back(repeat ? uv[uv.size() - 2] : uniform(-0.1f, 1.1f));
            uv.push_back(uniform(-0.1f, 1.1f));
        }
        std::vector<uint8_t> bytes(uv.size() * 4);
        std::memcpy(bytes.data(), uv.data(), bytes.size());
        f.attrib(1, 1, 2, FLOAT, bytes);
        std::vector<uint16_t> indices;
        // n runs from 12 to 101, and the remainder of up to two leaves indices that do not
        // complete a triangle. About one index in twelve lies 0 to 4 past the last vertex.
        for (int i = 0, n = 3 * (4 + pick(30)) + pick(3); i < n; ++i)
            indices.push_back(static_cast<uint16_t>(pick(12) == 0 ? vertices + pick(5) : pick(vertices)));
        const std::string what = "scene " + std::to_string(scene);
        int found = 0;
        for (const uint32_t mode : { TRIANGLES, STRIP }) {
            found += compare(elements(mode, indices), mode, 40, what + " elements");
            // The element buffer ends inside the draw: the search ends there.
            f.send(RndWriter(RND_OP_BIND_BUFFER).u32(1).u32(ELEMENT_BUFFER).u32(5).finish());
            // The byte count passed is the number of indices, and each index takes two bytes, so
            // the buffer holds half of them: 12 indices need 24 bytes, and 12 bytes hold the first
            // 6.
            f.send(RndWriter(RND_OP_BUFFER_DATA)
                       .u32(1)
                       .u32(ELEMENT_BUFFER)
                       .bytes(indices.data(), indices.size())
                       .finish());
            found += compare({ false, mode, int32_t(indices.size()), USHORT, nullptr, 0, 0 }, mode, 40,
                what + " short element buffer");
            // Unbinds the buffer, since with one bound the index pointer is read as an offset into
            // it, and the next mode starts with indices from client memory.
            f.send(RndWriter(RND_OP_BIND_BUFFER).u32(1).u32(ELEMENT_BUFFER).u32(0).finish());
            // The range ends three vertices past the data whatever the first is. With 8 vertices
            // and first 2 the count is 9, so it covers vertices 2 to 10 while the data ends at 7.
            const int first = pick(4);
            found += compare(
                { true, mode, vertices + 3 - first, 0, nullptr, first, 0 }, mode, 40, what + " arrays");
        }
        // Two searches that both found nothing would agree, so each scene must yield at least one
        // find.
        EXPECT_GT(found, 0) << what << ": the scene holds points";
    }

    // 70,000 flat triangles and one that holds the point: past those kept.
    f.attrib(1, 1, 2, FLOAT, floatBytes({ 0.5f, 0, 0.5f, 1, 0.5f, 0.5f, 0, 0, 1, 0, 0, 1 }));
    std::vector<uint16_t> many;
    for (int i = 0; i < 70000; ++i)
        many.insert(many.end(), { 0, 1, 2 });
    many.insert(many.end(), { 3, 4, 5 });
    EXPECT_EQ(compare(elements(TRIANGLES, many), TRIANGLES, 3, "a long draw"), 0);
    ImgdDrawState d(c, elements(TRIANGLES, many));
    ImgdTriangle t;
    ASSERT_TRUE(imgdFindTexturePoint(d, d.attrib(1), TRIANGLES, 0.2f, 0.2f, &t));
    // 70,000 triangles of three positions come first, so the match starts at 210,000. Positions
    // can exceed 65,535 even though the indices are 16-bit.
    EXPECT_EQ(t.p[0], 210000);
    EXPECT_FALSE(imgdFindTexturePoint(d, d.attrib(1), TRIANGLES, 0.2f, 0.2f, &t));
    // After the failed search the cursor is at the end of the list, so finding the triangle again
    // needs a rewind.
    d.rewind(d.attrib(1));
    ASSERT_TRUE(imgdFindTexturePoint(d, d.attrib(1), TRIANGLES, 0.2f, 0.2f, &t)) << "found again";
    EXPECT_EQ(t.p[0], 210000);
}

TEST(ImgdVertex, NormalisedShortsBaseVertexAndColour)
{
    Feed f;
    ASSERT_TRUE(f.ready());
    void* h = f.create(1, "com.example.game");
    ImgdContext& c = contextOf(h);
    // 104 vertices of normalised shorts; vertex 100 + i holds (32768, 16384 * i).
    std::vector<uint16_t> uv(104 * 2, 0);
    // The other vertices stay zero, so an average that missed the base vertex would come out as 0.
    for (int i = 0; i < 4; ++i) {
        uv[size_t(100 + i) * 2] = 32768;
        uv[size_t(100 + i) * 2 + 1] = static_cast<uint16_t>(16384 * i);
    }
    std::vector<uint8_t> raw(uv.size() * 2);
    std::memcpy(raw.data(), uv.data(), raw.size());
    f.attrib(1, 2, 2, USHORT, raw, true);
    ImgdDrawState d(c, elements(TRIANGLES, { 0, 1, 2 }, 100));
    const ImgdVec4 avg = imgdAverageVertex(d, d.attrib(2), ImgdTriangle { { 0, 1, 2 } });
    // The average of y is (0 + 16384 + 32768) / 3 = 16384. The expected 0.5 and 0.25 mean division
    // by 65536; with 65535, x would be about 0.5000076, outside the tolerance of the comparison.
    EXPECT_FLOAT_EQ(avg.x, 0.5f);
    EXPECT_FLOAT_EQ(avg.y, 0.25f);
    // The attribute has two components, and w is filled in as 1.
    EXPECT_EQ(avg.w, 1.0f);

    // Colours ignore the base vertex.
    f.attrib(1, 3, 4, UBYTE, bytesOf<uint8_t>({ 9, 9, 9, 9, 1, 2, 3, 4 }));
    ImgdDrawState colour(c, elements(TRIANGLES, { 1, 0, 0 }, 100));
    ImgdTriangle t;
    // Index 1 selects the bytes 1, 2, 3, 4, compared as one number with the first byte on top. One
    // matching corner is enough here, as the other two are all nines. With the base vertex added,
    // the index would be 101, far past the two colours.
    EXPECT_TRUE(imgdFindColorTriangle(colour, colour.attrib(3), TRIANGLES, &t, 0x01020304));
    ImgdDrawState strip(c, elements(STRIP, { 1, 0, 0 }));
    // The strip has the same indices and colour, yet the colour search reports nothing for it.
    EXPECT_FALSE(imgdFindColorTriangle(strip, strip.attrib(3), STRIP, &t, 0x01020304));
}

TEST(ImgdVertex, BadGuestDataIsNotFound)
{
    Feed f;
    ASSERT_TRUE(f.ready());
    void* h = f.create(1, "com.example.game");
    ImgdContext& c = contextOf(h);
    // Three vertices, so 3 is the first index past the data. Their triangle holds (0.2, 0.2), so a
    // miss in the cases below comes from the bad input and not from the geometry.
    f.attrib(1, 1, 2, FLOAT, floatBytes({ 0, 0, 1, 0, 0, 1 }));
    // The last argument leaves this attribute disabled, with data equal to that of attribute 1.
    f.attrib(1, 4, 2, FLOAT, floatBytes({ 0, 0, 1, 0, 0, 1 }), false, 0, false);
    f.attrib(1, 5, 2, UBYTE, bytesOf<uint8_t>({ 0, 0, 1, 0, 0, 1 }));
    ImgdTriangle t;
    const struct {
        const char* what;
        ImgdDraw draw;
        int32_t attrib;
    } cases[] = {
        { "indices past the vertex data", elements(TRIANGLES, { 0, 1, 3 }), 1 },
        { "indices far past it", elements(TRIANGLES, { 0, 60000, 2 }), 1 },
        { "arrays past it", { true, TRIANGLES, 3, 0, nullptr, 1, 0 }, 1 },
        { "an unknown attribute", elements(TRIANGLES, { 0, 1, 2 }), 9 },
        { "a negative attribute", elements(TRIANGLES, { 0, 1, 2 }), -1 },
        { "an attribute past the last", elements(TRIANGLES, { 0, 1, 2 }), 1000 },
        { "a disabled attribute", elements(TRIANGLES, { 0, 1, 2 }), 4 },
        { "a wrong type", elements(TRIANGLES, { 0, 1, 2 }), 5 },
    };
    for (const auto& k : cases) {
        ImgdDrawState d(c, k.draw);
        EXPECT_FALSE(imgdFindTriangle(d, d.attrib(k.attrib), nullptr, TRIANGLES, 0.2f, 0.2f, &t, nullptr))
            << k.what;
        // Averaging takes the positions directly, without a find before it, so it has to cope with
        // the same bad input and still give a finite number.
        const ImgdVec4 avg = imgdAverageVertex(d, d.attrib(k.attrib), ImgdTriangle { { 0, 1, 2 } });
        EXPECT_TRUE(std::isfinite(avg.x)) << k.what;
    }
    {
        ImgdDrawState d(c, elements(TRIANGLES, { 0, 1, 2 }));
        EXPECT_TRUE(imgdFindTriangle(d, d.attrib(1), nullptr, TRIANGLES, 0.2f, 0.2f, &t, nullptr))
            << "the control";
    }
    // Hooks with huge or negative counts, unknown modes and handles do nothing.
    gNow += 300000;
    f.swap(1);
    ASSERT_TRUE(imgdArmedForTest(h));
    const uint16_t idx[3] = { 0, 1, 2 };
    // These calls have no expectations of their own: the test passes when each returns. idx holds
    // three indices, far fewer than the first count claims, and 0x77 was not created as a context.
    imgdOnDrawElements(h, TRIANGLES, 1 << 30, USHORT, idx);
    imgdOnDrawElements(h, TRIANGLES, -5, USHORT, idx);
    imgdOnDrawElements(h, 0x1234, 3, 0x9999, idx);
    imgdOnDrawElementsBaseVertex(h, TRIANGLES, 3, USHORT, idx, -100000);
    imgdOnDraw(h, TRIANGLES, -1, 3);
    imgdOnDraw(reinterpret_cast<void*>(0x77), TRIANGLES, 0, 3);
    imgdOnTexSubImage2D(reinterpret_cast<void*>(0x77), TEX2D, 0, 0, 0, 1, 1, RGBA, UBYTE, idx);
    imgdOnContextDestroyed(reinterpret_cast<void*>(0x77));
    // An element buffer too short for its offset gives no index data.
    f.send(RndWriter(RND_OP_BIND_BUFFER).u32(1).u32(ELEMENT_BUFFER).u32(3).finish());
    f.send(RndWriter(RND_OP_BUFFER_DATA).u32(1).u32(ELEMENT_BUFFER).bytes(idx, 6).finish());
    // With an element buffer bound, the pointer is a byte offset. The buffer has 6 bytes, so
    // offset 4 leaves one index, idx[2] = 2, and the next would start at byte 6, the end.
    ImgdDrawState d(c, { false, TRIANGLES, 3, USHORT, reinterpret_cast<const void*>(uintptr_t { 4 }), 0, 0 });
    int64_t v = -1;
    EXPECT_TRUE(d.index(0, &v));
    EXPECT_EQ(v, 2);
    EXPECT_FALSE(d.index(1, &v)) << "past the buffer's end";
}

TEST(ImgdShaders, PositionFunctionsFromUniformsAndBlocks)
{
    // Package names match whole and without regard to case: upper case finds its function, while
    // an added suffix finds none.
    EXPECT_EQ(imgdGetScreenPositionFn("COM.PUBG.IMOBILE"), &imgdNormalizedScreenPositionGroupB);
    EXPECT_EQ(imgdGetScreenPositionFn("com.pubg.imobile.extra"), nullptr);
    EXPECT_EQ(imgdGetScreenPositionFn("com.tencent.cosna"), &imgdNormalizedScreenPositionUndawn);
    EXPECT_EQ(imgdGetScreenPositionFn(""), nullptr);

    Feed f;
    ASSERT_TRUE(f.ready());
    void* h = f.create(1, "com.example.game");
    ImgdContext& c = contextOf(h);
    f.makeCurrent(h);
    // The position functions read the uniforms of the program in use, so program 7 must be current
    // before they run.
    f.useProgram(1, 7);
    XplTestLog log;
    const ImgdVec4 in { 0.5f, 0.25f, 0.75f, 1 };

    // GroupA: nothing there, then the blocks, then identity uniforms.
    ImgdVec4 p = imgdNormalizedScreenPositionGroupA(c, in);
    // (0, 0, 0, 1) is the result when the matrices cannot be read.
    EXPECT_EQ((std::array { p.x, p.y, p.z, p.w }), (std::array { 0.0f, 0.0f, 0.0f, 1.0f }));
    EXPECT_TRUE(log.contains("::::::::::uniform location not found"));
    // The view-projection matrix takes floats 76 to 91, so 92 is the smallest size that holds it.
    // Its diagonal falls on 76, 81, 86 and 91.
    std::vector<float> perFrame(92, 0);
    for (int i = 0; i < 4; ++i)
        perFrame[size_t(76 + i * 5)] = 2; // V = 2 I
    std::vector<float> perDraw(16, 0);
    for (int i = 0; i < 4; ++i)
        perDraw[size_t(i * 5)] = 1;
    f.block(1, "UnityPerDraw", 2, perDraw);
    f.block(1, "UnityPerFrame", 1, perFrame);
    p = imgdNormalizedScreenPositionGroupA(c, in);
    // The object matrix is identity, so the input is just doubled. w stays 2: this function does
    // not divide by it.
    EXPECT_EQ((std::array { p.x, p.y, p.z, p.w }), (std::array { 1.0f, 0.5f, 1.5f, 2.0f }));
    f.block(1, "UnityPerFrame", 1, std::vector<float>(91, 1)); // one float short
    log.clear();
    p = imgdNormalizedScreenPositionGroupA(c, in);
    EXPECT_EQ(p.w, 1.0f);
    EXPECT_EQ(p.x, 0.0f) << "a block shorter than its read is not there";
    // Each matrix is sent as four vectors, and vector r has its 1 in place r. The per-frame block
    // is still too short here, so the result has to come from the uniforms.
    for (const char* m : { "hlslcc_mtx4x4unity_ObjectToWorld", "hlslcc_mtx4x4unity_MatrixVP" })
        for (int r = 0; r < 4; ++r)
            f.uniform(1, 7, fmt::format("{}[{}]", m, r), r == 0, r == 1, r == 2, r == 3);
    p = imgdNormalizedScreenPositionGroupA(c, in);
    EXPECT_EQ((std::array { p.x, p.y, p.z, p.w }), (std::array { 0.5f, 0.25f, 0.75f, 1.0f }));

    // BrawlStars: an identity upper part with w = 2 divides by it.
    std::vector<float> r(16, 0);
    r[0] = r[5] = r[10] = 1;
    r[15] = 2;
    f.block(1, "ObjectUniformsBlock", 0, r);
    p = imgdNormalizedScreenPositionBrawlStars(c, in);
    // w becomes 2 * 1 = 2, so x is 0.5 / 2, y is 0.25 / 2 and z is 0.75 / 2, and w ends as 1.
    EXPECT_EQ((std::array { p.x, p.y, p.z, p.w }), (std::array { 0.25f, 0.125f, 0.375f, 1.0f }));

    // GroupB and Undawn: the vu_h vectors in their two roles.
    f.uniform(1, 7, "vu_h[0]", 1, 0, 0, 0);
    f.uniform(1, 7, "vu_h[1]", 0, 1, 0, 0);
    f.uniform(1, 7, "vu_h[3]", 0, 0, 0, 1);
    log.clear();
    p = imgdNormalizedScreenPositionGroupB(c, { 0.5f, 0.25f, 0, 1 });
    EXPECT_EQ(p.w, 1.0f);
    EXPECT_EQ(p.x, 0.0f) << "vu_h[4] is missing";
    // A missing vector is silent in GroupB, while Undawn logs it below.
    EXPECT_TRUE(log.texts(XLOG_MOD_IMGD).empty());
    f.uniform(1, 7, "vu_h[4]", 1, 0, 0, 0);
    p = imgdNormalizedScreenPositionGroupB(c, { 0.5f, 0.25f, 0, 1 });
    // 0.5 * vu_h[0] + 0.25 * vu_h[1] + vu_h[3] gives (0.5, 0.25, 0, 1). Then y changes sign and
    // the depth becomes 2 * 0 - 1 = -1. vu_h[2] has not been sent, and the result does not need
    // it.
    EXPECT_EQ((std::array { p.x, p.y, p.z, p.w }), (std::array { 0.5f, -0.25f, -1.0f, 1.0f }));
    f.uniform(1, 7, "vu_h[3]", 0, 0, 0.75f, 1); // the depth is 2 z - w: 1.5 - 1
    EXPECT_EQ(imgdNormalizedScreenPositionGroupB(c, { 0.5f, 0.25f, 0, 1 }).z, 0.5f);
    f.uniform(1, 7, "vu_h[3]", 0, 0, 0, 1);
    p = imgdNormalizedScreenPositionUndawn(c, { 0.5f, 0.25f, 0, 1 });
    EXPECT_TRUE(log.contains("getting -1 uniformLocation for prog = 7 and uniform = vu_h[2]"));
    f.uniform(1, 7, "vu_h[2]", 0, 3, 0, 0);
    // x row vu_h[1], y row vu_h[2], translation vu_h[4], y scale vu_h[0].x.
    p = imgdNormalizedScreenPositionUndawn(c, { 0.5f, 0.25f, 0, 1 });
    // 0.5 * (0, 1, 0, 0) + 0.25 * (0, 3, 0, 0) + (1, 0, 0, 0) gives (1, 1.25, 0, 0). y is scaled
    // by 1 and negated, and the depth is 2 * 0 - 0. w is 0 and the result is not divided by it.
    EXPECT_EQ((std::array { p.x, p.y, p.z, p.w }), (std::array { 1.0f, -1.25f, 0.0f, 0.0f }));
}

TEST(ImgdShaders, TheDrawTextureFollowsThePackagesSampler)
{
    Feed f;
    ASSERT_TRUE(f.ready());
    void* h = f.create(1, "com.dts.freefireth");
    ImgdContext& c = contextOf(h);
    f.makeCurrent(h);
    f.useProgram(1, 3);
    // A bind goes to the active unit, so the order matters: texture 42 lands on unit 5, then 41 on
    // unit 0. 0x84C0 is the GL name of unit 0.
    f.send(RndWriter(RND_OP_ACTIVE_TEXTURE).u32(1).u32(0x84C0 + 5).finish());
    f.bind(1, 42);
    f.send(RndWriter(RND_OP_ACTIVE_TEXTURE).u32(1).u32(0x84C0).finish());
    f.bind(1, 41);
    EXPECT_EQ(imgdGetDrawTexture(c, false), 41) << "no sampler uniform: unit 0";
    // The last argument is the integer value of the sampler, that is, the texture unit it reads.
    f.uniform(1, 3, "_NormalTex", 0, 0, 0, 0, 5);
    EXPECT_EQ(imgdGetDrawTexture(c, false), 42) << "\"_NormalTex\" stands in for \"_AlphaTex\"";
    // "_NormalTex" still points at unit 5, so a result of 41 shows that "_AlphaTex" comes first
    // once it exists.
    f.uniform(1, 3, "_AlphaTex", 0, 0, 0, 0, 0);
    EXPECT_EQ(imgdGetDrawTexture(c, false), 41);
    f.uniform(1, 3, "_AlphaTex", 0, 0, 0, 0, 1000);
    EXPECT_EQ(imgdGetDrawTexture(c, false), 0) << "a unit past the last samples nothing";
}
