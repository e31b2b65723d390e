#pragma once
// What the input tests share: an input host that records what it is handed,
// and the system's standard pointer curve as a registry fixture.

#include "ui/input/UiInput.h"
#include "ui/input/UiNativeEventFilter.h"

#include "xpl/Xreg.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct UiRecordedKey {
    void* window;
    int type;
    int code;
    uint16_t flags;
};
struct UiRecordedMouse {
    void* window;
    int type;
    UiMousePoint point;
    int value;
};

// The tests' input host: records the keyboard, mouse, focus, activation and
// device calls (the key and mouse calls answer `consume`); the gamepad calls
// do nothing, unless a test's subclass records them. One instance a process
// (host()), as the layer may still call it after a test.
class UiInputRecorder : public UiInputHost {
public:
    static inline std::vector<UiRecordedKey> keys;
    static inline std::vector<UiRecordedMouse> mice;
    static inline std::vector<std::pair<void*, bool>> focus;
    static inline std::vector<std::pair<void*, bool>> activation;
    static inline int deviceChanges = 0;
    static inline bool consume = true;

    bool onKey(void* w, int type, int code, uint16_t flags) override
    {
        keys.push_back({ w, type, code, flags });
        return consume;
    }
    bool onMouse(void* w, int type, UiMousePoint* p, int value) override
    {
        mice.push_back({ w, type, *p, value });
        return consume;
    }
    void onFocus(void* w, bool a) override { focus.emplace_back(w, a); }
    void onActivation(void* w, bool a) override { activation.emplace_back(w, a); }
    void onDeviceChange() override { ++deviceChanges; }

    static void clear()
    {
        keys.clear();
        mice.clear();
        focus.clear();
        activation.clear();
        deviceChanges = 0;
        consume = true;
    }
    static UiInputRecorder* host()
    {
        static UiInputRecorder* recorder = new UiInputRecorder; // never destroyed
        return recorder;
    }
};

// The system's standard pointer curve: five points of 16.16 fixed-point
// values, each in the low word of an 8-byte entry.
//   x: 0, 0.43, 1.25, 3.86, 40        y: 0, 1.07, 4.14, 18.98, 443.75
inline void uiTestWriteStandardCurve()
{
    const uint32_t xs[] = { 0, 0x6E15, 0x14000, 0x3DC29, 0x280000 };
    const uint32_t ys[] = { 0, 0x111FD, 0x42400, 0x12FC00, 0x1BBC000 };
    auto bytes = [](const uint32_t* v) {
        std::vector<uint8_t> b(40, 0);
        for (int i = 0; i < 5; ++i)
            for (int k = 0; k < 4; ++k)
                b[i * 8 + k] = static_cast<uint8_t>(v[i] >> (8 * k));
        return b;
    };
    const std::vector<uint8_t> x = bytes(xs);
    const std::vector<uint8_t> y = bytes(ys);
    xregWriteBinary(XREG_HKEY_CURRENT_USER, "Control Panel\\Mouse", "SmoothMouseXCurve", x.data(), x.size());
    xregWriteBinary(XREG_HKEY_CURRENT_USER, "Control Panel\\Mouse", "SmoothMouseYCurve", y.data(), y.size());
}
