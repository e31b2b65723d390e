/*
 * Paints a home screen in software and keeps the input state that changes it. layoutFor works out
 * the geometry from the display size alone, and drawing, hit testing and the rectangle queries
 * share it, so what is touched matches what is seen. onInput turns journal events into touches,
 * typed text and flags, and tells whether the picture has changed. draw lays the search field,
 * pressed icons and fingers over a cached base of wallpaper, bars and icons. Canvas blends in
 * floating point and converts to bytes at the end.
 */
#include "simguest/SimguestHome.h"

#include "simguest/SimguestFont.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

struct Rgb {
    float r, g, b;
};

// Channels are floats from 0 to 255, not 0 to 1: 0x1FA463 gives 31, 164, 99.
constexpr Rgb rgb(uint32_t hex)
{
    return { float((hex >> 16) & 0xFF), float((hex >> 8) & 0xFF), float(hex & 0xFF) };
}

struct App {
    const char* name;
    uint32_t colour;
};

// The order sets the app indices: the grid takes 0 to 11 and the dock goes on from 12. Reordering
// changes what appNames, appIconRect and pressedApps mean by an index. The first letter of a name
// is the picture on its icon.
constexpr App kGrid[] = {
    { "Play Store", 0x1FA463 },
    { "Browser", 0x3B7CF5 },
    { "Camera", 0x4A5568 },
    { "Gallery", 0xF2A516 },
    { "Settings", 0x5F7A8C },
    { "Files", 0x1E88E5 },
    { "Messages", 0x00A896 },
    { "Music", 0xE0407B },
    { "Maps", 0x3C9A48 },
    { "Clock", 0x4453B8 },
    { "Calendar", 0xE0463C },
    { "Games", 0x8E3BB8 },
};
constexpr App kDock[] = {
    { "Phone", 0x2E8B47 },
    { "Contacts", 0xF08A24 },
    { "Web", 0x1590D0 },
    { "Photos", 0xD0326F },
};
constexpr int kGridApps = static_cast<int>(std::size(kGrid));
constexpr int kApps = kGridApps + static_cast<int>(std::size(kDock));

const App& app(int i) { return i < kGridApps ? kGrid[i] : kDock[i - kGridApps]; }

struct Rect {
    float x = 0, y = 0, w = 0, h = 0;
    bool contains(float px, float py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// Where everything goes for a display size.
struct Layout {
    float s = 1; // scale against the 1280 x 720 design
    float statusHeight = 0;
    Rect search;
    Rect dock;
    Rect icons[kApps];
    float labelSize = 0; // font scale of the labels; 0 in the dock (no labels)
};

// The design is 1280 x 720, or 720 x 1280 when the display is taller than wide, and the tighter
// side decides the scale: 1920 x 1200 gives min(1.5, 1.67) = 1.5. Positions are rounded to whole
// pixels, which keeps straight edges sharp in Canvas::roundRect.
Layout layoutFor(int width, int height)
{
    Layout l;
    const bool landscape = width >= height;
    const float w = float(width), h = float(height);
    l.s = landscape ? std::min(w / 1280.f, h / 720.f) : std::min(w / 720.f, h / 1280.f);
    const float s = l.s;
    l.statusHeight = std::round(32 * s);

    const float searchW = landscape ? 600 * s : 0.84f * w;
    l.search = { std::round((w - searchW) / 2), std::round((landscape ? 64 : 84) * s), std::round(searchW),
        std::round(52 * s) };

    const int cols = landscape ? 6 : 4;
    const float icon = std::round(76 * s);
    const float pitchX = (landscape ? 150 : 164) * s;
    const float pitchY = (landscape ? 136 : 168) * s;
    // From the first icon's left edge to the last one's right. At 1280 x 720 this is 5 * 150 + 76
    // = 826, which puts x0 at 227.
    const float gridW = (cols - 1) * pitchX + icon;
    const float x0 = std::round((w - gridW) / 2);
    const float y0 = std::round((landscape ? 160 : 200) * s);
    // Fills row by row: at 1280 x 720 app 8 is in column 2 of row 1, at x 227 + 300 = 527 and y
    // 160 + 136 = 296.
    for (int i = 0; i < kGridApps; ++i)
        l.icons[i] = { std::round(x0 + float(i % cols) * pitchX), std::round(y0 + float(i / cols) * pitchY),
            icon, icon };
    l.labelSize = 0.7f * s;

    const int dockApps = kApps - kGridApps;
    const float dockIcon = std::round(62 * s);
    const float dockPitch = 96 * s;
    const float pad = 16 * s;
    const float dockW = (dockApps - 1) * dockPitch + dockIcon + 2 * pad;
    const float dockH = dockIcon + 2 * 14 * s;
    // At 1280 x 720 the dock is 3 * 96 + 62 + 32 = 382 wide and 62 + 28 = 90 high, so it lies at
    // 449, 608 and its first icon at 465, 622.
    l.dock = { std::round((w - dockW) / 2), std::round(h - dockH - 22 * s), std::round(dockW),
        std::round(dockH) };
    for (int i = 0; i < dockApps; ++i)
        l.icons[kGridApps + i] = { std::round(l.dock.x + pad + float(i) * dockPitch),
            std::round(l.dock.y + 14 * s), dockIcon, dockIcon };
    return l;
}

// An RGB canvas that shapes are blended into with a coverage each pixel.
class Canvas {
public:
    Canvas(int w, int h)
        : mW(w)
        , mH(h)
        , mPx(size_t(w) * size_t(h) * 3)
    {
    }
    Canvas(int w, int h, std::vector<float> px)
        : mW(w)
        , mH(h)
        , mPx(std::move(px))
    {
    }
    const std::vector<float>& pixels() const { return mPx; }
    int width() const { return mW; }
    int height() const { return mH; }

    void set(int x, int y, Rgb c)
    {
        float* p = &mPx[(size_t(y) * size_t(mW) + size_t(x)) * 3];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
    // Moves each channel the share a of the way to c, so a value stays between the old one and the
    // new: 100 blended towards 200 at 0.25 becomes 125. Pixels off the canvas are skipped, which
    // lets shapes run over its edge.
    void blend(int x, int y, Rgb c, float a)
    {
        if (x < 0 || y < 0 || x >= mW || y >= mH || a <= 0)
            return;
        a = std::min(a, 1.f);
        float* p = &mPx[(size_t(y) * size_t(mW) + size_t(x)) * 3];
        p[0] += (c.r - p[0]) * a;
        p[1] += (c.g - p[1]) * a;
        p[2] += (c.b - p[2]) * a;
    }

    // A rounded rectangle, anti-aliased; colour runs from top to bottom
    // when bottom differs.
    void roundRect(const Rect& r, float radius, Rgb top, Rgb bottom, float alpha)
    {
        // A radius over half the shorter side would make hx or hy negative. At exactly half, the
        // ends become half circles, as on the search field.
        radius = std::min({ radius, r.w / 2, r.h / 2 });
        const float cx = r.x + r.w / 2, cy = r.y + r.h / 2;
        // Half the size of the inner rectangle whose corners are the centres of the rounding. From
        // it follows d, the distance to the rounded edge, negative inside the shape.
        const float hx = r.w / 2 - radius, hy = r.h / 2 - radius;
        for (int y = int(std::floor(r.y)); y < int(std::ceil(r.y + r.h)); ++y) {
            const float t = r.h > 0 ? std::clamp((float(y) + 0.5f - r.y) / r.h, 0.f, 1.f) : 0;
            const Rgb c { top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t,
                top.b + (bottom.b - top.b) * t };
            for (int x = int(std::floor(r.x)); x < int(std::ceil(r.x + r.w)); ++x) {
                const float dx = std::max(std::fabs(float(x) + 0.5f - cx) - hx, 0.f);
                const float dy = std::max(std::fabs(float(y) + 0.5f - cy) - hy, 0.f);
                const float d = std::sqrt(dx * dx + dy * dy) - radius;
                // Coverage is 1 from half a pixel inside the edge and 0 from half a pixel outside.
                // Beside an edge on a whole pixel the centres lie at d = -0.5 and 0.5, so that
                // edge has no blurred row.
                blend(x, y, c, alpha * std::clamp(0.5f - d, 0.f, 1.f));
            }
        }
    }
    void roundRect(const Rect& r, float radius, Rgb c, float alpha) { roundRect(r, radius, c, c, alpha); }

    // A disc, or a ring of the given thickness when thickness > 0.
    void circle(float cx, float cy, float radius, Rgb c, float alpha, float thickness = 0)
    {
        // The extra pixel on every side takes in the soft edge, which reaches half a pixel past
        // the radius.
        for (int y = int(std::floor(cy - radius - 1)); y <= int(std::ceil(cy + radius + 1)); ++y) {
            for (int x = int(std::floor(cx - radius - 1)); x <= int(std::ceil(cx + radius + 1)); ++x) {
                const float d = std::hypot(float(x) + 0.5f - cx, float(y) + 0.5f - cy);
                float cover = std::clamp(radius + 0.5f - d, 0.f, 1.f);
                // Cuts the hole with the same soft edge. Radius 9 and thickness 2.5 make a ring
                // from 6.5 to 9: at d = 8 both terms give 1, at d = 6 the inner one gives 0.
                if (thickness > 0)
                    cover = std::min(cover, std::clamp(d - (radius - thickness) + 0.5f, 0.f, 1.f));
                blend(x, y, c, alpha * cover);
            }
        }
    }

    // Text on a baseline at font scale `scale` (1 is 20 px).
    void text(float x, float baseline, const std::string& s, float scale, Rgb c, float alpha)
    {
        const float top = baseline - SIMGUEST_FONT_ASCENT * scale;
        for (char ch : s) {
            const SimguestGlyph& g = glyph(ch);
            const float gw = float(g.width) * scale;
            const float gh = float(SIMGUEST_FONT_HEIGHT) * scale;
            for (int y = int(std::floor(top)); y < int(std::ceil(top + gh)); ++y) {
                for (int px = int(std::floor(x)); px < int(std::ceil(x + gw)); ++px) {
                    // Bilinear sample of the cell at the pixel's centre.
                    const float u = (float(px) + 0.5f - x) / scale - 0.5f;
                    // Subtracting 0.5 puts whole numbers on the centres of the font's pixels. At
                    // scale 1 and a whole position the sample hits one font pixel exactly, so the
                    // text stays crisp.
                    const float v = (float(y) + 0.5f - top) / scale - 0.5f;
                    blend(px, y, c, alpha * sample(g, u, v));
                }
            }
            // The cell width is the whole advance, just as textWidth counts it, so measured and
            // drawn widths agree.
            x += gw;
        }
    }
    static float textWidth(const std::string& s, float scale)
    {
        float w = 0;
        for (char ch : s)
            w += float(glyph(ch).width) * scale;
        return w;
    }

    std::vector<uint8_t> rgba() const
    {
        std::vector<uint8_t> out(size_t(mW) * size_t(mH) * 4);
        for (size_t i = 0, n = size_t(mW) * size_t(mH); i < n; ++i) {
            // Blending keeps every channel within 0 to 255.
            for (int k = 0; k < 3; ++k)
                out[i * 4 + size_t(k)] = static_cast<uint8_t>(mPx[i * 3 + size_t(k)] + 0.5f);
            out[i * 4 + 3] = 255;
        }
        return out;
    }

private:
    static const SimguestGlyph& glyph(char ch)
    {
        // Works on single bytes; one without a glyph in the table is shown as '?', so the index
        // stays within it.
        int i = static_cast<unsigned char>(ch) - SIMGUEST_FONT_FIRST;
        if (i < 0 || i >= SIMGUEST_FONT_GLYPHS)
            i = '?' - SIMGUEST_FONT_FIRST;
        return kSimguestGlyphs[i];
    }
    static float coverage(const SimguestGlyph& g, int x, int y)
    {
        // Outside the cell counts as empty, so sample may ask for neighbours past the border and
        // the glyph fades out there.
        if (x < 0 || y < 0 || x >= g.width || y >= SIMGUEST_FONT_HEIGHT)
            return 0;
        const char h = kSimguestFontData[g.offset + uint32_t(y) * uint32_t(g.width) + uint32_t(x)];
        // The font data holds one hex digit for a pixel: '0' is empty, 'f' is full and '8' is 8 /
        // 15, about 0.53.
        return float(h <= '9' ? h - '0' : h - 'a' + 10) / 15.f;
    }
    static float sample(const SimguestGlyph& g, float u, float v)
    {
        // floor matters for negative positions at the left and top border: u = -0.25 must give x0
        // = -1 and fx = 0.75, where a plain cast would give 0.
        const int x0 = int(std::floor(u)), y0 = int(std::floor(v));
        const float fx = u - float(x0), fy = v - float(y0);
        const float a = coverage(g, x0, y0) * (1 - fx) + coverage(g, x0 + 1, y0) * fx;
        const float b = coverage(g, x0, y0 + 1) * (1 - fx) + coverage(g, x0 + 1, y0 + 1) * fx;
        return a * (1 - fy) + b * fy;
    }

    int mW, mH;
    std::vector<float> mPx;
};

constexpr Rgb kWhite = rgb(0xFFFFFF);
constexpr Rgb kBlack = rgb(0x000000);

void wallpaper(Canvas& c)
{
    // Indigo to teal across the screen, with a soft violet light at the top right.
    const Rgb from = rgb(0x1C2566), to = rgb(0x0E6F7E), glow = rgb(0x8C6CF0);
    const float w = float(c.width()), h = float(c.height());
    // sigma2 ties the spread of the glow to the screen's diagonal. At 1280 x 720 it is about
    // 97056, so the glow falls from 0.38 at its centre to 0.14 some 312 pixels away.
    const float gx = 0.82f * w, gy = 0.05f * h, sigma2 = 0.18f * (w * w + h * h) * 0.25f;
    for (int y = 0; y < c.height(); ++y) {
        for (int x = 0; x < c.width(); ++x) {
            const float t = std::clamp(0.55f * float(x) / w + 0.45f * float(y) / h, 0.f, 1.f);
            Rgb p { from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t,
                from.b + (to.b - from.b) * t };
            const float d2 = (float(x) - gx) * (float(x) - gx) + (float(y) - gy) * (float(y) - gy);
            const float g = 0.38f * std::exp(-d2 / sigma2);
            p = { p.r + (glow.r - p.r) * g, p.g + (glow.g - p.g) * g, p.b + (glow.b - p.b) * g };
            c.set(x, y, p);
        }
    }
}

void statusBar(Canvas& c, const Layout& l)
{
    const float s = l.s;
    c.roundRect({ 0, 0, float(c.width()), l.statusHeight }, 0, kBlack, 0.22f);
    const float base = std::round(l.statusHeight * 0.5f + 6 * s);
    c.text(std::round(16 * s), base, "KestraBox", 0.7f * s, kWhite, 0.95f);
    // Signal bars and a battery at the right.
    float x = float(c.width()) - 86 * s;
    for (int i = 0; i < 4; ++i) {
        const float bh = (5 + 3 * float(i)) * s;
        c.roundRect({ x + float(i) * 6 * s, base - bh, 4 * s, bh }, 1 * s, kWhite, 0.9f);
    }
    x += 36 * s;
    c.roundRect({ x, base - 12 * s, 26 * s, 12 * s }, 3 * s, kWhite, 0.9f);
    c.roundRect({ x + 2 * s, base - 10 * s, 22 * s, 8 * s }, 2 * s, rgb(0x3DDC84), 1.f);
    c.roundRect({ x + 26 * s, base - 8 * s, 3 * s, 4 * s }, 1 * s, kWhite, 0.9f);
}

void searchField(Canvas& c, const Layout& l, const std::string& typed)
{
    const float s = l.s;
    const Rect& r = l.search;
    c.roundRect({ r.x, r.y + 3 * s, r.w, r.h }, r.h / 2, kBlack, 0.18f); // shadow
    c.roundRect(r, r.h / 2, kWhite, 0.94f);
    // The magnifier: a ring and its handle.
    const float mx = r.x + 30 * s, my = r.y + r.h / 2 - 2 * s;
    const Rgb grey = rgb(0x5B6475);
    c.circle(mx, my, 9 * s, grey, 1.f, 2.5f * s);
    // The handle is a row of overlapping dots going down and right from (7, 7) off the ring's
    // centre, since Canvas has no line to draw.
    for (float t = 0; t <= 1.f; t += 0.1f)
        c.circle(mx + (7 + 6 * t) * s, my + (7 + 6 * t) * s, 1.6f * s, grey, 1.f);

    const float scale = 0.82f * s;
    const float textX = r.x + 52 * s;
    const float base = r.y + r.h / 2 + 7 * s;
    if (typed.empty()) {
        c.text(textX, base, "Search apps and games", scale, grey, 0.9f);
        return;
    }
    // The end of the text that fits, and the caret after it.
    const float room = r.w - 52 * s - 24 * s;
    // Drops bytes from the front until the rest fits, so the caret and the latest input stay
    // visible. At 1280 x 720 the room is 600 - 52 - 24 = 524 pixels.
    size_t start = 0;
    while (start < typed.size() && Canvas::textWidth(typed.substr(start), scale) > room)
        ++start;
    const std::string shown = typed.substr(start);
    c.text(textX, base, shown, scale, rgb(0x111827), 1.f);
    const float caretX = textX + Canvas::textWidth(shown, scale) + 2 * s;
    c.roundRect({ caretX, base - 17 * s, 2 * s, 21 * s }, 1 * s, rgb(0x3B7CF5), 1.f);
}

// Shared by icon and pressedIcon so that the lit shape covers the icon exactly; a width of 76
// gives about 21.3.
float iconRadius(const Rect& r) { return r.w * 0.28f; }

void icon(Canvas& c, const Layout& l, int i)
{
    const Rect& r = l.icons[i];
    const float s = l.s;
    const Rgb base = rgb(app(i).colour);
    const Rgb light { base.r + (255 - base.r) * 0.28f, base.g + (255 - base.g) * 0.28f,
        base.b + (255 - base.b) * 0.28f };
    const float radius = iconRadius(r);
    c.roundRect({ r.x, r.y + 3 * s, r.w, r.h }, radius, kBlack, 0.22f); // shadow
    c.roundRect(r, radius, light, base, 1.f);
    const std::string letter(1, app(i).name[0]);
    const float scale = r.w / 76.f * 1.55f;
    c.text(r.x + (r.w - Canvas::textWidth(letter, scale)) / 2, r.y + r.h / 2 + 11 * scale, letter, scale,
        kWhite, 1.f);
    // Dock icons get no label. In this block base is the label's baseline and hides the colour of
    // the same name above.
    if (i < kGridApps) {
        const std::string name = app(i).name;
        const float w = Canvas::textWidth(name, l.labelSize);
        const float x = std::round(r.x + (r.w - w) / 2);
        const float base = std::round(r.y + r.h + 26 * s);
        c.text(x + 1, base + 1, name, l.labelSize, kBlack, 0.45f);
        c.text(x, base, name, l.labelSize, kWhite, 1.f);
    }
}

// An app under a finger: lit, with a halo.
void pressedIcon(Canvas& c, const Layout& l, int i)
{
    const Rect& r = l.icons[i];
    const float s = l.s;
    const float radius = iconRadius(r);
    c.roundRect(r, radius, kWhite, 0.35f);
    // The halo also covers the icon, which is thus lightened twice. Adding the same 5 * s to the
    // radius keeps the corners concentric.
    c.roundRect({ r.x - 5 * s, r.y - 5 * s, r.w + 10 * s, r.h + 10 * s }, radius + 5 * s, kWhite, 0.25f);
}

// Set-1 make codes of the keys that type into the search field.
char keyChar(uint8_t code)
{
    // Keys of one row have consecutive codes, so a row needs just its first code: 0x12 is 2 past
    // 0x10 and gives 'e'. Shift plays no part, hence the small letters; a key that types nothing
    // gives 0.
    static const char* const rows[] = { "1234567890", "qwertyuiop", "asdfghjkl", "zxcvbnm" };
    static const uint8_t firsts[] = { 0x02, 0x10, 0x1E, 0x2C };
    for (int r = 0; r < 4; ++r) {
        const size_t n = std::strlen(rows[r]);
        if (code >= firsts[r] && code < firsts[r] + n)
            return rows[r][code - firsts[r]];
    }
    return code == 0x39 ? ' ' : 0;
}

void eraseLast(std::string& text)
{
    // One whole character, however many bytes it has.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
        text.pop_back();
    // In UTF-8 the bytes after a character's first have 10 as their top bits. For "é" (C3 A9) the
    // loop removes A9 and this removes C3.
    if (!text.empty())
        text.pop_back();
}

// Cuts text to at most max bytes, never inside a character.
void cutToWhole(std::string& text, size_t max)
{
    if (text.size() <= max)
        return;
    // With max 2, "aé" (61 C3 A9) would be cut just before A9, a following byte, so end moves back
    // to 1 and "a" is left.
    size_t end = max;
    // Back to the first byte of the character that the cut would split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
}

} // namespace

SimguestHome::SimguestHome(int width, int height)
{
    mTouches.fill({ kFree, kFree });
    setSize(width, height);
}

// At least 1 by 1, as the drawing divides by the width and height. Touches and text are kept, and
// draw notices a new size by itself.
void SimguestHome::setSize(int width, int height)
{
    mWidth = std::max(width, 1);
    mHeight = std::max(height, 1);
}

std::vector<std::string> SimguestHome::appNames()
{
    std::vector<std::string> names;
    for (int i = 0; i < kApps; ++i)
        names.emplace_back(app(i).name);
    return names;
}

// Returns false and leaves the outputs untouched for an index out of range. The conversion to int
// loses nothing, since layoutFor has rounded the values.
bool SimguestHome::appIconRect(int index, int* x, int* y, int* size) const
{
    if (index < 0 || index >= kApps)
        return false;
    const Rect& r = layoutFor(mWidth, mHeight).icons[index];
    *x = int(r.x);
    *y = int(r.y);
    *size = int(r.w);
    return true;
}

void SimguestHome::searchFieldRect(int* x, int* y, int* width, int* height) const
{
    const Rect& r = layoutFor(mWidth, mHeight).search;
    *x = int(r.x);
    *y = int(r.y);
    *width = int(r.w);
    *height = int(r.h);
}

// Scales the device's range to 0 to 1, turns it by mOrientation, then scales to the display. A
// touch at 0, 0 lands at the bottom left for orientation 1, the bottom right for 2, the top right
// for 3 and otherwise the top left.
std::pair<float, float> SimguestHome::touchPoint(int32_t tx, int32_t ty) const
{
    const float u = float(std::clamp(tx, 0, kTouchMax)) / float(kTouchMax);
    const float v = float(std::clamp(ty, 0, kTouchMax)) / float(kTouchMax);
    float x = u, y = v;
    switch (mOrientation) {
    case 1:
        x = v;
        y = 1 - u;
        break;
    case 2:
        x = 1 - u;
        y = 1 - v;
        break;
    case 3:
        x = 1 - v;
        y = u;
        break;
    default:
        break;
    }
    return { x * float(mWidth), y * float(mHeight) };
}

// Apps come in index order and one under two fingers is listed once, so onInput can compare two
// lists to see a change.
std::vector<int> SimguestHome::pressedApps() const
{
    const Layout l = layoutFor(mWidth, mHeight);
    std::vector<int> pressed;
    for (int i = 0; i < kApps; ++i) {
        for (const auto& [tx, ty] : mTouches) {
            // Has to come before touchPoint, which would clamp the kFree marker to a real
            // position.
            if (tx == kFree || ty == kFree)
                continue;
            const auto [x, y] = touchPoint(tx, ty);
            if (l.icons[i].contains(x, y)) {
                pressed.push_back(i);
                break;
            }
        }
    }
    return pressed;
}

// Takes in the event and returns true when the picture changes. A change of focus alone is not
// reported, as draw does not show the focus.
bool SimguestHome::onInput(const SimguestEvent& e)
{
    // The boot report of the setting, and its changes in the settings.
    if ((e.source == "hcall" || e.source == "settings") && e.kind == "showTouches") {
        const bool before = mShowTouches;
        mShowTouches = e.value != 0;
        const bool touched = std::any_of(mTouches.begin(), mTouches.end(),
            [](const auto& t) { return t.first != kFree && t.second != kFree; });
        return before != mShowTouches && touched;
    }
    if (e.source != "input")
        return false;
    if (e.kind == "touch") {
        const auto before = mTouches;
        const std::vector<int> pressedBefore = pressedApps();
        // The event carries the state of all slots at once: after 4 bytes come x and y for each, 4
        // bytes apiece. Slot 1 lies at 12 to 19 and so needs 20 bytes of data; a slot that the
        // data does not reach counts as free.
        for (int i = 0; i < kSlots; ++i) {
            int32_t x = kFree, y = kFree;
            if (e.data.size() >= size_t(12 + 8 * i)) {
                std::memcpy(&x, e.data.data() + 4 + 8 * i, 4);
                std::memcpy(&y, e.data.data() + 8 + 8 * i, 4);
            }
            mTouches[size_t(i)] = { x, y };
            // A finger that goes down gives the search field the focus or takes it away.
            const bool down = x != kFree && y != kFree;
            // The slot must have been free before, so a finger that slides onto or off the field
            // leaves the focus alone.
            if (down && (before[size_t(i)].first == kFree || before[size_t(i)].second == kFree)) {
                const auto [px, py] = touchPoint(x, y);
                mSearchFocused = layoutFor(mWidth, mHeight).search.contains(px, py);
            }
        }
        // Fingers show only with "show touches"; pressed apps always.
        return (mShowTouches && before != mTouches) || pressedApps() != pressedBefore;
    }
    if (e.kind == "key") {
        const uint8_t code = static_cast<uint8_t>(e.value);
        // Extended keys (0xE0 and a code: arrows, Android's back, home and
        // recent apps) type nothing.
        if (code == 0xE0) {
            mExtended = true;
            return false;
        }
        // The code after 0xE0 is dropped for a press and a release alike, so this stands before
        // the release test: E0 48 and E0 C8 both end here with the flag cleared.
        if (std::exchange(mExtended, false))
            return false;
        // A release is the make code with the top bit set: 'a' goes down as 0x1E and up as 0x9E.
        if (code & 0x80)
            return false; // a release
        const std::string before = mTyped;
        if (code == 0x0E) // Backspace
            eraseLast(mTyped);
        else if (code == 0x01 || code == 0x1C) { // Escape, Enter: the search is done
            mTyped.clear();
            mSearchFocused = false;
        } else if (const char ch = keyChar(code); ch && mTyped.size() < kMaxTyped)
            mTyped += ch;
        return before != mTyped;
    }
    if (e.kind == "text") {
        // Input-method text comes as "s_TEXT_e dl=D en=E cp=C"; other text is typed as it is.
        const std::string before = mTyped;
        const std::string& t = e.text;
        const size_t end = t.rfind("_e dl=");
        // The last marker counts, so the text may contain one itself. "s_e dl=1" has end 1, where
        // end - 2 would wrap, and is therefore typed as it stands.
        if (t.starts_with("s_") && end != std::string::npos && end >= 2) {
            // A delete wins over an enter, and both ignore the TEXT part. "s_hi_e dl=0 en=0 cp=0"
            // has end 4 and types the 2 bytes from offset 2.
            if (t.compare(end, 7, "_e dl=1") == 0)
                eraseLast(mTyped);
            else if (t.find(" en=1", end) != std::string::npos) {
                mTyped.clear();
                mSearchFocused = false;
            } else
                mTyped += t.substr(2, end - 2);
        } else {
            mTyped += t;
        }
        // One event can add many bytes, so the limit is applied afterwards and at a character
        // boundary.
        cutToWhole(mTyped, kMaxTyped);
        return before != mTyped;
    }
    return false;
}

std::vector<uint8_t> SimguestHome::draw() const
{
    const Layout l = layoutFor(mWidth, mHeight);
    // What input never changes is drawn once a size: wallpaper, bars, apps.
    if (!mBase || mBaseWidth != mWidth || mBaseHeight != mHeight) {
        // Shapes blend over what is already there, so the wallpaper comes first and the dock
        // before the icons that lie on it.
        Canvas base(mWidth, mHeight);
        wallpaper(base);
        statusBar(base, l);
        base.roundRect(l.dock, 26 * l.s, kWhite, 0.16f);
        for (int i = 0; i < kApps; ++i)
            icon(base, l, i);
        mBase = std::make_shared<const std::vector<float>>(base.pixels());
        mBaseWidth = mWidth;
        mBaseHeight = mHeight;
    }
    // Draws on a copy of the pixels, so the cached base stays unchanged for the next call.
    Canvas c(mWidth, mHeight, *mBase);
    searchField(c, l, mTyped);
    for (int i : pressedApps())
        pressedIcon(c, l, i);
    // The fingers, as "show touches" draws them.
    for (const auto& [tx, ty] : mTouches) {
        if (!mShowTouches || tx == kFree || ty == kFree)
            continue;
        const auto [x, y] = touchPoint(tx, ty);
        c.circle(x, y, 24 * l.s, kWhite, 0.3f);
        c.circle(x, y, 24 * l.s, kWhite, 0.85f, 2.5f * l.s);
    }
    return c.rgba();
}
