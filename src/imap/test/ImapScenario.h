#pragma once
// The bases of the engine's scenario tests: an engine on the manual clock,
// input through the engine's entry points as the player hands it on, the
// guest's records and the host's calls out.

#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/records/ImapControls.h"
#include "imap/touch/ImapTouch.h"
#include "imaptest/ImapTestKit.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// What every scenario test of the engine does: records added as an
// activation adds them, keys through the engine's entry point, ticks by hand,
// and the guest's lines and the host's calls taken as they come. The engine
// is started as ImapTestEngine::start leaves it (no frame buffer, no snap).
class ImapScenarioBase : public testing::Test {
protected:
    using Lines = std::vector<std::string>;
    static constexpr int64_t kMs = IMAP_NS_PER_MS;

    ImapScenarioBase() { engine.start(); }
    virtual ~ImapScenarioBase() = default;

    // How a fixture starts the engine for each case; restart runs it again.
    virtual void prepare() { engine.start(); }
    // The engine reset and prepared again, for the next case of a table.
    void restart()
    {
        imapResetForTest();
        engine.controls.clear();
        engine.guest.clear();
        engine.host.calls.clear();
        prepare();
    }

    // The runtime of a record read from JSON, appended to the runtime list.
    template <class Rt> Rt& add(const std::string& type, const std::string& json)
    {
        return engine.add<Rt>(type, json);
    }
    template <class Rt> Rt& add(std::unique_ptr<ImapControl> record)
    {
        ImapLock lock(gImap->mutex);
        std::unique_ptr<ImapRt> rt = record->createRuntime();
        Rt& ref = dynamic_cast<Rt&>(*rt);
        gImap->runtimes.push_back(std::move(rt));
        engine.controls.push_back(std::move(record));
        return ref;
    }

    // A key by its name through the engine's entry point, as the player hands it on.
    void key(const std::string& name, bool down)
    {
        ASSERT_EQ(imapHandleEventKey(down ? UI_KEY_DOWN : UI_KEY_UP, uiKeyNameToCode(name), 0), 0) << name;
    }
    void press(const std::string& name) { key(name, true); }
    void unpress(const std::string& name) { key(name, false); }
    // A mouse event at a position given in percent of the display window only.
    void mouseAt(int32_t type, float xPercent, float yPercent, int32_t value = 0)
    {
        UiMousePoint p;
        p.xPercent = xPercent;
        p.yPercent = yPercent;
        ASSERT_EQ(imapDispatchMouseEvent(type, p, value), 0);
    }

    void tick(int n = 1)
    {
        for (int i = 0; i < n; ++i) {
            engine.clock.advance(IMAP_TIMER_PERIOD_NS);
            imapTimerTick();
        }
    }
    // n ticks; each guest line they bring, prefixed with the ms since the
    // start of the call ("32 input: touch none"). The lines stay in the log.
    Lines ticks(int n)
    {
        Lines out;
        for (int i = 1; i <= n; ++i) {
            const size_t before = engine.guest.log.size();
            tick();
            for (size_t k = before; k < engine.guest.log.size(); ++k)
                out.push_back(std::to_string(16 * i) + " " + engine.guest.log[k]);
        }
        return out;
    }
    // The guest's lines since the last call.
    Lines take()
    {
        Lines out;
        out.swap(engine.guest.log);
        return out;
    }
    // The host's calls since the last call.
    Lines calls()
    {
        Lines out;
        out.swap(engine.host.calls);
        return out;
    }

    ImapTestEngine engine;
};

// The base of the scenario tests of the touch-moving controls: a 1600 x 900
// frame buffer and every stick at rest, pointer and stick input, and the
// guest's last touch record read back in percent.
class ImapScenario : public ImapScenarioBase {
protected:
    static constexpr int32_t kFree = 0x7FFFFFFF;

    ImapScenario() { ImapScenario::prepare(); }

    void prepare() override
    {
        ImapLock lock(gImap->mutex);
        gImap->fbWidth = 1600;
        gImap->fbHeight = 900;
        gImap->stickFree.fill(true);
        gImap->stickFreedAt.fill(0);
        engine.start();
    }

    // Input through the engine's entry points, as the player hands it on.
    void mouseMove(int32_t x, int32_t y) { mouse(UiMouseMove, x, y); }
    // A mouse event with the pointer at (x, y) window pixels, its percent
    // taken from the display window's size when it has one.
    void mouse(int32_t type, int32_t x, int32_t y)
    {
        UiMousePoint p;
        p.x = x;
        p.y = y;
        if (gImap->glWindowWidth > 0 && gImap->glWindowHeight > 0) {
            p.xPercent = static_cast<float>(x * 100.0 / gImap->glWindowWidth);
            p.yPercent = static_cast<float>(y * 100.0 / gImap->glWindowHeight);
        }
        ASSERT_EQ(imapDispatchMouseEvent(type, p, 0), 0);
    }
    void stick(int32_t pad, float lx, float ly)
    {
        UiGamepadAnalogState s;
        s.leftX = lx;
        s.leftY = ly;
        ASSERT_EQ(imapHandleEventGamepadAnalog(pad, s, true), 0);
    }
    // Releases and drops every runtime and forgets the keys; the clock moves
    // past any re-press wait.
    void removeRuntimes()
    {
        ImapLock lock(gImap->mutex);
        for (auto& rt : gImap->runtimes)
            rt->release();
        gImap->runtimes.clear();
        gImap->keyIndex.clear();
        gImap->pressedKeys.clear();
        imapFlushTouches();
        engine.clock.advance(100 * kMs);
    }

    // The used slots of the last touch record (of the one back records
    // before it), guest units.
    std::vector<std::pair<int32_t, int32_t>> touches(size_t back = 0) const
    {
        const std::vector<ImapBytes> records = engine.guest.touchRecords();
        std::vector<std::pair<int32_t, int32_t>> out;
        if (records.size() <= back)
            return out;
        const ImapBytes& r = records[records.size() - 1 - back];
        auto at = [&r](size_t offset) {
            return static_cast<int32_t>(
                r[offset] | r[offset + 1] << 8 | r[offset + 2] << 16 | uint32_t { r[offset + 3] } << 24);
        };
        for (size_t slot = 0; slot < IMAP_TOUCH_SLOTS; ++slot)
            if (at(4 + 8 * slot) != kFree)
                out.emplace_back(at(4 + 8 * slot), at(8 + 8 * slot));
        return out;
    }
    // The last record holds exactly these touches (percent; one guest unit of
    // rounding allowed).
    void expectTouches(const std::vector<std::pair<double, double>>& percent, size_t back = 0) const
    {
        const auto got = touches(back);
        ASSERT_EQ(got.size(), percent.size());
        for (size_t i = 0; i < got.size(); ++i) {
            const ImapGuestPoint want = imapTouchCoordinates(
                static_cast<float>(percent[i].first), static_cast<float>(percent[i].second), false);
            EXPECT_NEAR(got[i].first, want.x, 1) << "touch " << i << " x " << percent[i].first;
            EXPECT_NEAR(got[i].second, want.y, 1) << "touch " << i << " y " << percent[i].second;
        }
    }
    void expectAt(double x, double y, size_t back = 0) const { expectTouches({ { x, y } }, back); }
    void expectNoTouch() const { EXPECT_TRUE(touches().empty()); }
};
