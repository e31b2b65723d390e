#pragma once
// The base of the scenario tests of the touch-moving controls: an engine on
// the manual clock with a 1600 x 900 frame buffer and every stick at rest,
// input through the engine's entry points as the player hands it on, and the
// guest's last touch record read back in percent.

#include "imap/Imap.h"
#include "imap/ImapControls.h"
#include "imap/ImapState.h"
#include "imap/ImapTouch.h"
#include "imaptest/ImapTestKit.h"
#include "ui/input/UiInputTypes.h"
#include "ui/input/UiKeys.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ImapScenario : public testing::Test {
protected:
    static constexpr int64_t kMs = IMAP_NS_PER_MS;
    static constexpr int32_t kFree = 0x7FFFFFFF;

    ImapScenario() { ImapScenario::prepare(); }
    virtual ~ImapScenario() = default;

    // The engine as each case starts it: a 1600 x 900 frame buffer, every
    // stick at rest. Fixtures that want more add to it.
    virtual void prepare()
    {
        ImapLock lock(gImap->mutex);
        gImap->fbWidth = 1600;
        gImap->fbHeight = 900;
        gImap->stickFree.fill(true);
        gImap->stickFreedAt.fill(0);
        engine.start();
    }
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
        return add<Rt>(imapReadControl(type, boost::json::parse(json)));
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

    // Input through the engine's entry points, as the player hands it on.
    void key(const char* name, bool down)
    {
        const int32_t code = uiKeyNameToCode(name);
        ASSERT_EQ(imapHandleEventKey(down ? UI_KEY_DOWN : UI_KEY_UP, code, 0), 0) << name;
    }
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
    void tick(int n = 1)
    {
        for (int i = 0; i < n; ++i) {
            engine.clock.advance(IMAP_TIMER_PERIOD_NS);
            imapTimerTick();
        }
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
    // The host calls since the last call.
    std::vector<std::string> calls()
    {
        std::vector<std::string> out;
        out.swap(engine.host.calls);
        return out;
    }

    void expectAt(double x, double y, size_t back = 0) const { expectTouches({ { x, y } }, back); }
    void expectNoTouch() const { EXPECT_TRUE(touches().empty()); }

    ImapTestEngine engine;
};
