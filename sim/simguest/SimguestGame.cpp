/*
 * Draws a simple textured scene through the graphics pipe on a thread of its own. start launches
 * run, which opens a channel, sends the set-up once and then writes one batch of messages per
 * frame until stop sets mStop, the channel ends or a write fails. The byte vectors built by the
 * helpers are whole messages in the order the renderer must see them. start and stop share mThread
 * without a lock, so they must not overlap.
 */
#include "simguest/SimguestGame.h"

#include "simguest/SimguestPipe.h"
#include "simguest/SimguestSerial.h"

#include "renderer/RendererStream.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// OpenGL's own enum values, as the messages carry them.
constexpr uint32_t kTexture2D = 0x0DE1, kRgba = 0x1908, kUnsignedByte = 0x1401, kUnsignedShort = 0x1403,
                   kTriangles = 4;
constexpr uint32_t kAtlas = 1;
constexpr auto kFrameInterval = std::chrono::milliseconds(50);

// The raw bytes in the machine's own float layout; a quad's four x, y pairs make 32.
std::vector<uint8_t> floats(std::initializer_list<float> v)
{
    std::vector<uint8_t> b(v.size() * 4);
    std::memcpy(b.data(), std::data(v), b.size());
    return b;
}

// One quad: clip-space rectangle, atlas rectangle (u, v from the top row).
void quad(std::vector<uint8_t>& out, uint32_t ctx, float x0, float y0, float x1, float y1, float u0, float v0,
    float u1, float v1)
{
    // Corners run top left, top right, bottom left, bottom right. v0 goes with the upper edge y1,
    // so the atlas's first row ends up on top. The two triangles share the edge between corners 1
    // and 2 and wind the same way.
    const auto pos = floats({ x0, y1, x1, y1, x0, y0, x1, y0 });
    const auto uv = floats({ u0, v0, u1, v0, u0, v1, u1, v1 });
    const uint16_t indices[] = { 0, 1, 2, 2, 1, 3 };
    // Attribute 0 is the position, 1 the texture coordinate. Both arrays must precede the draw
    // that reads them.
    for (const auto& m : {
             rndClientArray2f(ctx, 0, pos.data(), pos.size()),
             rndClientArray2f(ctx, 1, uv.data(), uv.size()),
             RndWriter(RND_OP_DRAW_ELEMENTS)
                 .u32(ctx)
                 .u32(kTriangles)
                 .i32(6)
                 .u32(kUnsignedShort)
                 .bytes(indices, sizeof indices)
                 .finish(),
         })
        out.insert(out.end(), m.begin(), m.end());
}

// The renderer messages of the file KBO_TEST_GUEST_GAME_GL_EXTRA names;
// empty without it.
std::vector<uint8_t> extraMessages()
{
    const char* path = std::getenv("KBO_TEST_GUEST_GAME_GL_EXTRA");
    if (!path || !*path)
        return {};
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Only the word "plain" hides the badge: a missing or empty file leaves word empty and the badge
// drawn. The file is opened anew on each call, so its content can change while the game draws.
bool badgeScreen()
{
    const char* path = std::getenv("KBO_TEST_GUEST_GAME_SCREEN");
    if (!path || !*path)
        return true;
    std::ifstream in(path);
    std::string word;
    in >> word;
    return word != "plain";
}

} // namespace

std::vector<uint8_t> simguestGameAtlas(uint32_t colour)
{
    constexpr int n = SIMGUEST_GAME_ATLAS_SIDE;
    std::vector<uint8_t> rgba(size_t(n) * n * 4);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            uint8_t* p = &rgba[(size_t(y) * n + size_t(x)) * 4];
            uint32_t c;
            if (x < n / 2 && y < n / 2) {
                // Squared distance from the quarter's centre (64, 64): 45 texels away gives 2025,
                // between 1600 and 2500, which is the ring.
                const int dx = x - n / 4, dy = y - n / 4, d2 = dx * dx + dy * dy;
                c = d2 < 40 * 40 ? 0xffd600 : d2 < 50 * 50 ? 0x263238 : 0x0d47a1;
            } else {
                // The background: the game's colour, lighter towards the bottom.
                const int shade = 60 + 40 * y / n;
                // shade is a percentage from 60 in row 0 to 99 in row 255, so a channel of 255
                // becomes 153 at the top and 252 at the bottom.
                c = ((colour >> 16 & 0xff) * shade / 100) << 16 | ((colour >> 8 & 0xff) * shade / 100) << 8
                    | (colour & 0xff) * shade / 100;
            }
            p[0] = uint8_t(c >> 16);
            p[1] = uint8_t(c >> 8);
            p[2] = uint8_t(c);
            p[3] = 255;
        }
    }
    return rgba;
}

// Relies on run's set-up: the context must exist, with the atlas uploaded and attributes 0 and 1
// enabled.
std::vector<uint8_t> simguestGameFrame(uint32_t ctx, bool badge)
{
    // The atlas is bound at the start of every frame, as games bind their textures.
    std::vector<uint8_t> out = RndWriter(RND_OP_BIND_TEXTURE).u32(ctx).u32(kTexture2D).u32(kAtlas).finish();
    // The background from the atlas's right half, over the whole screen.
    quad(out, ctx, -1, -1, 1, 1, 0.5f, 0.0f, 1.0f, 1.0f);
    // Comes after the background so that it is drawn over it.
    if (badge)
        quad(out, ctx, 0.4f, 0.2f, 0.8f, 0.8f, 0.0f, 0.0f, 0.5f, 0.5f);
    const auto swap = RndWriter(RND_OP_SWAP_BUFFERS).u32(ctx).finish();
    out.insert(out.end(), swap.begin(), swap.end());
    return out;
}

SimguestGame::SimguestGame(Simguest& guest, SimguestPipe* pipe)
    : mGuest(&guest)
    , mPipe(pipe)
{
}

// Destroying a std::thread that is still joinable would terminate the program.
SimguestGame::~SimguestGame() { stop(); }

void SimguestGame::start(const std::string& package, uint32_t colour)
{
    const char* mode = std::getenv("KBO_TEST_GUEST_GAME_GL");
    // A thread that ended by itself stays joinable, so drawing can start again only after stop has
    // joined it.
    if (!mPipe || !mode || !*mode || mThread.joinable())
        return;
    // Cleared before the thread exists; left set by an earlier stop, it would end the loop before
    // its first frame.
    mStop = false;
    mThread = std::thread(&SimguestGame::run, this, package, colour, std::atoi(mode));
}

void SimguestGame::stop()
{
    // The loop looks at the flag once a frame, so the join can wait out the rest of the 50 ms and
    // a write in progress.
    mStop = true;
    if (mThread.joinable())
        mThread.join();
}

void SimguestGame::run(std::string package, uint32_t colour, int mode)
{
    int error = 0;
    auto ch = mPipe->open(package, true, false, &error);
    if (!ch)
        return;
    mGuest->journal().add({ "game", "gl", package, mode, {} });
    const auto atlas = simguestGameAtlas(colour);
    std::vector<uint8_t> setup;
    // The context is created before anything names it, and the atlas is bound before the upload,
    // which goes to the bound texture.
    for (const auto& m : {
             RndWriter(RND_OP_CREATE_CONTEXT).u32(1).u32(static_cast<uint32_t>(mode)).text(package).finish(),
             RndWriter(RND_OP_BIND_TEXTURE).u32(1).u32(kTexture2D).u32(kAtlas).finish(),
             rndTexImage2D(1, kTexture2D, 0, kRgba, SIMGUEST_GAME_ATLAS_SIDE, SIMGUEST_GAME_ATLAS_SIDE,
                 kUnsignedByte, atlas.data(), atlas.size()),
             RndWriter(RND_OP_ENABLE_VERTEX_ATTRIB).u32(1).u32(0).u32(1).finish(),
             RndWriter(RND_OP_ENABLE_VERTEX_ATTRIB).u32(1).u32(1).u32(1).finish(),
         })
        setup.insert(setup.end(), m.begin(), m.end());
    if (ch->write(setup.data(), setup.size()) != 0)
        return;
    // A game's own calls after its set-up (a test's), then what GL says of them.
    if (const auto extra = extraMessages(); !extra.empty()) {
        std::vector<uint8_t> answer;
        if (ch->write(extra.data(), extra.size()) != 0
            || ch->call(RndWriter(RND_OP_GET_ERROR).u32(1).finish(), &answer) != 0)
            return;
        // The payload after the header holds the context, then the error; each read moves r on, so
        // their order matters.
        RndReader r(answer.data() + RND_HEADER_SIZE, answer.size() - RND_HEADER_SIZE);
        const uint32_t context = r.u32(), error = r.u32();
        simguestConsolePrint(*mGuest,
            "game: GL error " + std::to_string(error) + " of context " + std::to_string(context)
                + " after the extra calls");
    }
    // Equals neither 0 nor 1, so the first frame always journals its screen.
    int shown = -1;
    auto next = std::chrono::steady_clock::now();
    while (!mStop && !ch->ended()) {
        const bool badge = badgeScreen();
        if (int(badge) != shown) {
            shown = badge;
            mGuest->journal().add({ "game", "screen", badge ? "badge" : "plain", 0, {} });
        }
        const auto frame = simguestGameFrame(1, badge);
        if (ch->write(frame.data(), frame.size()) != 0)
            break;
        // Counts from the last deadline, not from now, so delays do not add up: if the first frame
        // takes 70 ms, the second starts at 70 and the third is still due at 100.
        next += kFrameInterval;
        std::this_thread::sleep_until(next);
    }
    // Every way out of the loop comes here, even a failed write, so the result of this one is
    // ignored.
    const auto destroy = RndWriter(RND_OP_DESTROY_CONTEXT).u32(1).finish();
    ch->write(destroy.data(), destroy.size());
    ch->close();
    mGuest->journal().add({ "game", "gl-end", package, 0, {} });
}
