// Tracked images found in a scripted game's draws, the reports at the end of
// armed frames, and the pick of a window point.
#include "ImgdFeed.h"

#include "imgd/ImgdVertexDataHelpers.h"
#include "simguest/SimguestGame.h"
#include "testkit/XplTestLog.h"
#include "xpl/Xerr.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <random>
#include <thread>

using namespace imgdtest;
using namespace std::chrono_literals;

namespace {

// A game of the GroupA list with identity matrices: vertex positions are
// clip space. Texture 1 (64 x 64 RGBA) is bound on unit 0; positions are
// attribute 0, texture coordinates attribute 1.
constexpr char kGame[] = "com.axlebolt.standoff2";

struct Scene {
    explicit Scene(Feed& feed, const char* package = kGame)
        : f(feed)
    {
        handle = f.create(1, package);
        f.useProgram(1, 1);
        for (const char* m : { "hlslcc_mtx4x4unity_ObjectToWorld", "hlslcc_mtx4x4unity_MatrixVP" })
            for (int r = 0; r < 4; ++r)
                f.uniform(1, 1, fmt::format("{}[{}]", m, r), r == 0, r == 1, r == 2, r == 3);
        f.bind(1, 1);
        texels.resize(64 * 64 * 4);
        for (size_t i = 0; i < texels.size(); ++i)
            texels[i] = static_cast<uint8_t>(i * 13);
        f.texImage(1, 0, 64, 64, texels);
        crc = imgdCrc32(texels.data(), texels.size());
    }
    // A quad from (x0, y0) to (x1, y1) in clip space with the whole texture
    // on it (u along x, v down), drawn as two indexed triangles.
    void quad(float x0, float y0, float x1, float y1)
    {
        f.attrib(1, 0, 2, FLOAT, floatBytes({ x0, y1, x1, y1, x0, y0, x1, y0 }));
        f.attrib(1, 1, 2, FLOAT, floatBytes({ 0, 0, 1, 0, 0, 1, 1, 1 }));
        f.drawElements(1, TRIANGLES, { 0, 1, 2, 2, 1, 3 });
    }
    Feed& f;
    void* handle = nullptr;
    std::vector<uint8_t> texels;
    uint32_t crc = 0;
};

ImgdTrackedImage image(const std::string& id, uint32_t crc, float u, float v)
{
    ImgdTrackedImage i;
    i.image.name = id;
    i.textureCrcValue = crc;
    i.TextureIndex = 1;
    i.VertexIndex = 0;
    i.TextureCoord = { u, v };
    return i;
}

// The reports of one source's callback.
struct Reports {
    std::mutex mutex;
    std::vector<std::set<std::string>> seen;
    ImgdTagCallback callback()
    {
        return [this](const std::set<std::string>& found, const std::string&) {
            std::lock_guard lock(mutex);
            seen.push_back(found);
        };
    }
    std::vector<std::set<std::string>> take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(seen, {});
    }
};

using Found = std::vector<std::set<std::string>>;

} // namespace

TEST(ImgdMatch, ImagesOfOneTextureAndScreenAreas)
{
    Feed f;
    ASSERT_TRUE(f.ready());
    Scene s(f);
    ASSERT_NE(s.handle, nullptr);
    ImgdTrackedImage a = image("a", s.crc, 0.25f, 0.25f);
    ImgdTrackedImage b = image("b", s.crc, 0.75f, 0.75f);
    // c: its texture point is on both quads; only the right one is in its area.
    ImgdTrackedImage c = image("c", s.crc, 0.5f, 0.5f);
    c.VertexRect = { 55, 0, 100, 100 };
    // d: the same point; only the left quad's second triangle is in its area.
    ImgdTrackedImage d = image("d", s.crc, 0.5f, 0.5f);
    d.VertexRect = { 25, 50, 45, 100 };
    ImgdTrackedImage other = image("other", s.crc + 1, 0.5f, 0.5f);
    Reports r;
    imgdUpdateTrackedImageInfo({ &a, &b, &c, &d, &other }, kGame, r.callback(), IMGD_SOURCE_KMM);

    f.armNext(1);
    s.quad(-1, -1, 0, 1); // left half
    s.quad(0.2f, -1, 1, 1); // right part
    f.swap(1);
    EXPECT_EQ(r.take(), (Found { { "a", "b", "c", "d" } }));
    EXPECT_NEAR(c.image.x, (0.5 + 0.5 * (1.4 / 3)) * 100, 1e-3) << "the right quad's first triangle";
    EXPECT_NEAR(c.image.y, (0.5 - 0.5 * (1.0 / 3)) * 100, 1e-3);
    EXPECT_NEAR(d.image.x, 100.0 / 3, 1e-3) << "the left quad's second triangle";
    EXPECT_NEAR(d.image.y, 200.0 / 3, 1e-3);
    EXPECT_GT(c.image.x, 55);
    EXPECT_EQ(a.image.x, 50.0) << "no area and no tag: no position";
}

TEST(ImgdMatch, ReportsAndTheirOrder)
{
    Feed f;
    ASSERT_TRUE(f.ready());
    Scene s(f);
    ImgdTrackedImage a = image("a", s.crc, 0.25f, 0.25f);
    a.detected = true; // a tag: its position is wanted
    // b is on another texture, drawn after a's.
    f.bind(1, 3);
    const auto other = std::vector<uint8_t>(8 * 8 * 4, 99);
    f.texImage(1, 0, 8, 8, other);
    ImgdTrackedImage b = image("b", imgdCrc32(other.data(), other.size()), 0.75f, 0.75f);
    Reports kmm, onboarding;
    imgdUpdateTrackedImageInfo({ &a }, kGame, kmm.callback(), IMGD_SOURCE_KMM);
    imgdUpdateTrackedImageInfo({ &b }, kGame, onboarding.callback(), IMGD_SOURCE_ONBOARDING);

    // Nothing is reported before the first find on the context.
    f.armNext(1);
    f.swap(1);
    EXPECT_TRUE(kmm.take().empty());

    // Key 0 complete after the first draw: later draws are not examined.
    f.armNext(1);
    f.bind(1, 1);
    s.quad(-1, -1, 0, 1);
    f.bind(1, 3);
    s.quad(-1, -1, 0, 1);
    f.swap(1);
    EXPECT_EQ(kmm.take(), (Found { { "a" } }));
    EXPECT_EQ(onboarding.take(), (Found { {} }));
    EXPECT_NEAR(a.image.x, (0.5 + 0.5 * (-2.0 / 3)) * 100, 1e-3);
    EXPECT_NEAR(a.image.y, (0.5 - 0.5 * (1.0 / 3)) * 100, 1e-3);

    // An unarmed frame reports nothing; the next armed one reports empty sets.
    f.bind(1, 1);
    s.quad(-1, -1, 0, 1);
    f.swap(1);
    EXPECT_TRUE(kmm.take().empty());
    f.armNext(1);
    f.swap(1);
    EXPECT_EQ(kmm.take(), (Found { {} }));
    EXPECT_EQ(onboarding.take(), (Found { {} }));
}

TEST(ImgdMatch, ColourImagesAndBadCoordinates)
{
    Feed f;
    ASSERT_TRUE(f.ready());
    Scene s(f);
    // A one-byte texture: colour images match it whatever its CRC.
    f.bind(1, 2);
    f.texImage(1, 0, 4, 4, std::vector<uint8_t>(16, 7), LUMINANCE);
    ImgdTrackedImage red = image("red", 0x1234, 0, 0);
    red.DetectColor = true;
    red.matchColorValue = 0xFF0000FF;
    ImgdTrackedImage blue = red;
    blue.image.name = "blue";
    blue.matchColorValue = 0x0000FFFF;
    ImgdTrackedImage bad = image("bad", s.crc, 0.5f, 0.5f);
    bad.TextureCoord = { 0.5f };
    Reports r;
    imgdUpdateTrackedImageInfo({ &red, &blue, &bad }, kGame, r.callback(), IMGD_SOURCE_KMM);
    XplTestLog log;
    f.armNext(1);
    f.attrib(1, 3, 4, UBYTE,
        bytesOf<uint8_t>(
            { 0, 0, 0, 255, 1, 1, 1, 1, 2, 2, 2, 2, 255, 0, 0, 255, 0, 0, 255, 254, 0, 0, 0, 0 }));
    f.drawElements(1, TRIANGLES, { 0, 1, 2, 3, 4, 5 });
    f.bind(1, 1);
    s.quad(-1, -1, 1, 1);
    f.swap(1);
    EXPECT_EQ(r.take(), (Found { { "red" } })) << "blue's alpha differs; only first vertices count";
    EXPECT_TRUE(log.contains("Error: Bad cfg. TextureCoordLen = 1. Image 'bad' won't be detected"));
}

TEST(ImgdMatch, DrawArraysCountForOnePackageOnly)
{
    for (const char* package : { "COM.SUPERCELL.BRAWLSTARS", kGame }) {
        Feed f;
        ASSERT_TRUE(f.ready());
        Scene s(f, package);
        ImgdTrackedImage a = image("a", s.crc, 0.25f, 0.25f);
        Reports r;
        imgdUpdateTrackedImageInfo({ &a }, package, r.callback(), IMGD_SOURCE_KMM);
        f.armNext(1);
        f.attrib(1, 0, 2, FLOAT, floatBytes({ -1, 1, 1, 1, -1, -1 }));
        f.attrib(1, 1, 2, FLOAT, floatBytes({ 0, 0, 1, 0, 0, 1 }));
        f.drawArrays(1, TRIANGLES, 0, 3);
        f.swap(1);
        EXPECT_EQ(r.take(), std::string(package) == kGame ? Found {} : Found { { "a" } }) << package;
    }
}

namespace {

bool waitPending()
{
    for (int i = 0; i < 5000; ++i) {
        {
            std::lock_guard lock(imgdState().mutex);
            if (imgdState().pick.pending)
                return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

} // namespace

TEST(ImgdPick, APointGivesTheTextureCoordinatesUnderIt)
{
    Feed f;
    ASSERT_TRUE(f.ready());
    Scene s(f);
    std::filesystem::remove_all(f.dataDir() / "Logs" / "image");
    std::filesystem::create_directories(f.dataDir() / "Logs" / "image");
    ImgdTrackedImage a = image("a", s.crc, 0.25f, 0.25f);
    imgdUpdateTrackedImageInfo({ &a }, kGame, {}, IMGD_SOURCE_KMM);
    float x = 25, y = 25; // the upper left quarter of the window
    auto pick = std::async(std::launch::async, [&] { return imgdUpdateScreenPoint(&x, &y, 10000); });
    ASSERT_TRUE(waitPending());
    float x2 = 1, y2 = 1;
    EXPECT_EQ(imgdUpdateScreenPoint(&x2, &y2), XERR_BUSY);
    EXPECT_EQ(x2, 1);
    EXPECT_EQ(imgdUpdateScreenPoint(nullptr, &y2), XERR_INVAL);
    f.armNext(1); // the first armed frame's end makes the pick ready
    f.armNext(1);
    s.quad(-1, -1, 1, 1);
    f.swap(1);
    ASSERT_EQ(pick.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(pick.get(), 0);
    // The triangle (0, 1, 2) under the point: texture coordinates averaged.
    EXPECT_FLOAT_EQ(x, 1.0f / 3);
    EXPECT_FLOAT_EQ(y, 1.0f / 3);
    ASSERT_TRUE(
        std::filesystem::exists(f.dataDir() / "Logs" / "image" / fmt::format("CRC_0x{:X}_64X64.png", s.crc)))
        << "the picked texture is dumped";

    // The exact centre is answered by no draw: the last result stands.
    x = 50, y = 50;
    pick = std::async(std::launch::async, [&] { return imgdUpdateScreenPoint(&x, &y, 10000); });
    ASSERT_TRUE(waitPending());
    f.armNext(1);
    f.armNext(1);
    s.quad(-1, -1, 1, 1);
    f.swap(1);
    ASSERT_EQ(pick.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(pick.get(), 0);
    EXPECT_FLOAT_EQ(x, 1.0f / 3);

    // Without armed frames the wait ends, the request goes and the cells stay.
    x = 10, y = 20;
    EXPECT_EQ(imgdUpdateScreenPoint(&x, &y, 50), XERR_TIMEDOUT);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    f.armNext(1);
    f.armNext(1);
    s.quad(-1, -1, 1, 1);
    f.swap(1);
    EXPECT_EQ(x, 10) << "a withdrawn pick is not answered later";
    float x3 = 75, y3 = 75;
    pick = std::async(std::launch::async, [&] { return imgdUpdateScreenPoint(&x3, &y3, 10000); });
    ASSERT_TRUE(waitPending()) << "a new pick is taken after a withdrawn one";
    f.armNext(1);
    f.armNext(1);
    s.quad(-1, -1, 1, 1);
    f.swap(1);
    ASSERT_EQ(pick.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(pick.get(), 0);
    EXPECT_FLOAT_EQ(x3, 2.0f / 3);
}

TEST(ImgdMatch, TheSimulatedGamesBadgeIsFoundOnlyOnItsScreen)
{
    Feed f;
    ASSERT_TRUE(f.ready());
    const std::string package = "com.kestrabox.neonracer";
    const auto atlas = simguestGameAtlas(0xc2185b);
    ASSERT_NE(f.create(1, package, 1), nullptr);
    f.bind(1, 1);
    f.texImage(1, 0, SIMGUEST_GAME_ATLAS_SIDE, SIMGUEST_GAME_ATLAS_SIDE, atlas);
    f.send(RndWriter(RND_OP_ENABLE_VERTEX_ATTRIB).u32(1).u32(0).u32(1).finish());
    f.send(RndWriter(RND_OP_ENABLE_VERTEX_ATTRIB).u32(1).u32(1).u32(1).finish());
    ImgdTrackedImage badge
        = image("badge", imgdCrc32(atlas.data(), atlas.size()), SIMGUEST_GAME_BADGE_U, SIMGUEST_GAME_BADGE_V);
    Reports r;
    imgdUpdateTrackedImageInfo({ &badge }, package, r.callback(), IMGD_SOURCE_KMM);
    const auto frame = [&](bool withBadge) {
        const auto m = simguestGameFrame(1, withBadge);
        gNow += 300000;
        f.swap(1); // arms
        EXPECT_GT(f.feedAll(m), 0);
    };
    frame(false);
    frame(true);
    frame(false);
    EXPECT_EQ(r.take(), (Found { { "badge" }, {} }));

    // The swap drew the badge into the latest frame (64 x 32): its centre is
    // yellow, the background is not.
    std::vector<uint8_t> pixels(64 * 32 * 4);
    GrFrameInfo info;
    frame(true);
    ASSERT_EQ(f.api().copyLatestFrame(pixels.data(), int64_t(pixels.size()), &info), 0);
    const auto at = [&](int x, int y) {
        const uint8_t* p = &pixels[size_t(y * 64 + x) * 4];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    EXPECT_EQ(at(51, 8), 0xffd600u) << "clip (0.6, 0.5)";
    EXPECT_NE(at(10, 20), 0xffd600u);
}

namespace {

// Every image tested in turn, as matching was before images were indexed by
// texture: the reference the indexed matching is compared with. It keeps its
// own copies of the images and its own found ids.
struct Reference {
    std::vector<ImgdTrackedImage> copies;
    std::vector<ImgdTrackedImage*> images; // into copies, nulls where the set has them
    std::set<std::string> found;

    void detect(ImgdContext& context, const ImgdDraw& d)
    {
        if (images.empty() || found.size() >= images.size())
            return;
        const auto it = context.textures.find(imgdGetDrawTexture(context, false));
        if (it == context.textures.end() || it->second.crc == 0)
            return;
        const ImgdTexture& texture = it->second;
        ImgdMatcher& matcher = *context.matcher;
        for (size_t i = 0; i < std::min<size_t>(images.size(), 300); ++i) {
            ImgdTrackedImage* image = images[i];
            if (!image || found.count(image->image.name))
                continue;
            if (image->textureCrcValue != texture.crc && !(image->DetectColor && texture.bytesPerPixel == 1))
                continue;
            if (image->TextureCoord.size() != 2)
                continue;
            ImgdDrawState state(context, d);
            const bool hasRect = image->VertexRect.size() == 4;
            const bool wantPosition = (hasRect || image->detected) && matcher.screenPosition;
            if (wantPosition)
                image->image.x = image->image.y = 0;
            for (;;) {
                ImgdTriangle tri;
                if (image->DetectColor
                        ? !imgdFindColorTriangle(state, state.attrib(3), d.mode, &tri, image->matchColorValue)
                        : !imgdFindTriangle(state, state.attrib(image->TextureIndex), nullptr, d.mode,
                            image->TextureCoord[0], image->TextureCoord[1], &tri, nullptr))
                    break;
                if (wantPosition) {
                    const ImgdVec4 c = imgdAverageVertex(state, state.attrib(image->VertexIndex), tri);
                    const ImgdVec4 p = matcher.screenPosition(context, { c.x, c.y, c.z, 1.0f });
                    const double px = (0.5 + 0.5 * double(p.x)) * 100, py = (0.5 - 0.5 * double(p.y)) * 100;
                    const auto& r = image->VertexRect;
                    if (hasRect
                        && !(r[0] < float(px) && float(px) < r[2] && r[1] < float(py) && float(py) < r[3]))
                        continue;
                    image->image.x = px;
                    image->image.y = py;
                }
                found.insert(image->image.name);
                break;
            }
        }
    }
};

Reference* gReference = nullptr;
GrHookDrawElements gDrawElements = nullptr;

// The draw hook with the reference run first on the same draw.
void referenceThenHook(void* handle, uint32_t mode, int32_t count, uint32_t type, const void* indices)
{
    if (gReference && imgdArmedForTest(handle)) {
        std::lock_guard lock(imgdState().mutex);
        gReference->detect(*imgdState().contexts.at(handle), { false, mode, count, type, indices, 0, 0 });
    }
    gDrawElements(handle, mode, count, type, indices);
}

} // namespace

// Images are looked up by the texture a draw samples; what is found, and
// where, is what testing every image in turn finds, over scenes of images
// that share textures, ids and texture points, detect colours, have bad
// coordinates or screen areas, and a null entry.
TEST(ImgdMatch, IndexedImagesAreFoundAsEveryImageTestedInTurn)
{
    Feed f;
    ASSERT_TRUE(f.ready());
    Scene s(f);
    f.bind(1, 3);
    const auto small = std::vector<uint8_t>(8 * 8 * 4, 99);
    f.texImage(1, 0, 8, 8, small);
    const uint32_t smallCrc = imgdCrc32(small.data(), small.size());
    f.bind(1, 2);
    f.texImage(1, 0, 4, 4, std::vector<uint8_t>(16, 7), LUMINANCE);
    gDrawElements = reinterpret_cast<GrHookDrawElements>(f.hooks()[GR_IMGD_DRAW_ELEMENTS]);
    f.hooks()[GR_IMGD_DRAW_ELEMENTS] = reinterpret_cast<void*>(&referenceThenHook);
    const uint32_t colours[] = { 0xFF0000FF, 0x00FF00FF, 0x0000FFFF };

    for (uint32_t seed = 1; seed <= 6; ++seed) {
        std::mt19937 random(seed);
        const auto uniform
            = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(random); };
        const auto pick = [&](int n) { return static_cast<int>(random() % uint32_t(n)); };
        std::vector<ImgdTrackedImage> images(60 + pick(300));
        for (size_t i = 0; i < images.size(); ++i) {
            const uint32_t crcs[] = { s.crc, smallCrc, s.crc + 1 };
            ImgdTrackedImage& im = images[i] = image(fmt::format("i{}", pick(int(images.size()) / 2)),
                crcs[pick(3)], uniform(0, 1), uniform(0, 1));
            im.detected = pick(4) == 0;
            if (pick(6) == 0)
                im.VertexRect = { uniform(0, 60), uniform(0, 60), uniform(40, 100), uniform(40, 100) };
            if (pick(8) == 0) {
                im.DetectColor = true;
                im.matchColorValue = colours[pick(3)];
            }
            if (pick(20) == 0)
                im.TextureCoord = { 0.5f };
        }
        Reference reference;
        reference.copies = images;
        std::vector<ImgdTrackedImage*> tracked;
        for (size_t i = 0; i < images.size(); ++i) {
            tracked.push_back(i == 7 ? nullptr : &images[i]);
            reference.images.push_back(i == 7 ? nullptr : &reference.copies[i]);
        }
        Reports r;
        imgdUpdateTrackedImageInfo(tracked, kGame, r.callback(), IMGD_SOURCE_KMM);
        gReference = &reference;
        f.armNext(1);
        for (int frame = 0; frame < 3; ++frame) {
            reference.found.clear();
            r.take();
            for (int q = 0; q < 4; ++q) {
                f.bind(1, pick(2) ? 1 : 3);
                const float x0 = uniform(-1, 0.5f), y0 = uniform(-1, 0.5f);
                s.quad(x0, y0, x0 + uniform(0.1f, 1), y0 + uniform(0.1f, 1));
            }
            f.bind(1, 2);
            f.attrib(1, 3, 4, UBYTE,
                bytesOf<uint8_t>(
                    { 255, 0, 0, 255, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 255, 255, 3, 3, 3, 3, 4, 4, 4, 4 }));
            f.drawElements(1, TRIANGLES, { 0, 1, 2, 3, 4, 5 });
            f.armNext(1); // the end of the armed frame reports, and arms the next
            const Found reported = r.take();
            ASSERT_LE(reported.size(), 1u);
            // Nothing is reported before the first find on the context.
            EXPECT_EQ(reported.empty() ? std::set<std::string>() : reported[0], reference.found)
                << "seed " << seed << " frame " << frame;
            for (size_t i = 0; i < images.size(); ++i) {
                EXPECT_EQ(images[i].image.x, reference.copies[i].image.x) << seed << " " << i;
                EXPECT_EQ(images[i].image.y, reference.copies[i].image.y) << seed << " " << i;
            }
        }
        gReference = nullptr;
        imgdUpdateTrackedImageInfo({}, "", {}, IMGD_SOURCE_KMM);
    }
}
