// The host back end over SDL2's game-controller layer.

#include "gamepad/GpadSdl.h"
#include "gamepad/GpadHidraw.h"

#include "xpl/Xlog.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

namespace {

// One joystick SDL lists.
struct SdlPad {
    // SDL's instance id, also the key in SdlCore::pads. It stays with the device while it is
    // attached, whereas SDL's device indexes shift as others come and go.
    SDL_JoystickID id = -1;
    SDL_Joystick* joystick = nullptr; // our reference; null once it went away
    SDL_GameController* controller = nullptr; // when SDL maps it
    int slot = -1; // its XInput user slot
    uint16_t vendor = 0;
    uint16_t product = 0;
    uint16_t bus = 0;
    std::string name;
    std::string path; // its raw HID node, else SDL's path
    GpadXinputState xinput; // the last read, for the packet number
    std::pair<int32_t, int32_t> range { 0, 65535 }; // DirectInput's default range
};

// Builds the GUID that enumDevices hands out and byInstance compares again: the tag SDLJ, then the
// SDL id in four bytes, lowest first. Id 258 gives 2, 1, 0, 0 after the tag.
GpadGuid instanceGuidOf(SDL_JoystickID id)
{
    GpadGuid g;
    std::memcpy(g.bytes, "SDLJ", 4);
    for (int i = 0; i < 4; ++i)
        g.bytes[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(id) >> (8 * i));
    return g;
}

// The raw HID node of a joystick: SDL's path when it is one, else the node
// of the HID device beneath an event node (/sys/class/input/eventN/device/
// device/hidraw/hidrawM), else SDL's path as it is.
std::string hidNodeOf(const char* sdlPath)
{
    if (!sdlPath)
        return {};
    const std::string path = sdlPath;
    if (gpadHidrawIsNodePath(path))
        return path;
    const std::string prefix = "/dev/input/";
    if (path.compare(0, prefix.size(), prefix) == 0) {
        // For /dev/input/event5 this is /sys/class/input/event5/device/device/hidraw, whose
        // entries carry the names of the raw nodes.
        const std::filesystem::path dir = std::filesystem::path("/sys/class/input")
            / path.substr(prefix.size()) / "device" / "device" / "hidraw";
        // With an error code, opening a missing directory does not throw: the loop has nothing to
        // visit and SDL's path is returned.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
            const std::string node = "/dev/" + e.path().filename().string();
            if (gpadHidrawIsNodePath(node))
                return node;
        }
    }
    return path;
}

std::string portNameOf(uint16_t bus)
{
    switch (bus) {
    case 0x03:
        return "USB Composite Device";
    case 0x05:
        return "Bluetooth HID Device";
    case 0xFF:
        return "Virtual Game Controller";
    default:
        return "Game Controller";
    }
}

// SDL's stick Y grows downwards and XInput's upwards. Negating -32768 would give 32768, which an
// int16_t cannot hold, so it becomes 32767.
int16_t flipY(int16_t y) { return y == -32768 ? int16_t(32767) : static_cast<int16_t>(-y); }

// Maps SDL's 0..32767 to XInput's 0..255, rounding down: 16384 gives 127, and only 32767 gives
// 255. Values below zero count as released.
uint8_t triggerByte(int16_t v)
{
    return v <= 0 ? 0 : static_cast<uint8_t>(static_cast<int32_t>(v) * 255 / 32767);
}

// Scales an SDL axis (-32768..32767) into a DirectInput range.
int32_t scaleAxis(int16_t v, std::pair<int32_t, int32_t> range)
{
    // Taken in 64 bits, since the span of a wide range does not fit in 32. -32768 lands on the
    // minimum and 32767 on the maximum; in a range of -1000..1000, 0 gives -1000 + 32768 * 2000 /
    // 65535 = 0.
    const int64_t span = static_cast<int64_t>(range.second) - range.first;
    return static_cast<int32_t>(range.first + (static_cast<int64_t>(v) + 32768) * span / 65535);
}

// Turns SDL's hat bits into DirectInput's angle, in hundredths of a degree clockwise from up:
// right and down together give 13500. The centre, and contradictory bits such as left with right,
// give GPAD_POV_CENTRED.
uint32_t povOf(uint8_t hat)
{
    switch (hat) {
    case SDL_HAT_UP:
        return 0;
    case SDL_HAT_RIGHTUP:
        return 4500;
    case SDL_HAT_RIGHT:
        return 9000;
    case SDL_HAT_RIGHTDOWN:
        return 13500;
    case SDL_HAT_DOWN:
        return 18000;
    case SDL_HAT_LEFTDOWN:
        return 22500;
    case SDL_HAT_LEFT:
        return 27000;
    case SDL_HAT_LEFTUP:
        return 31500;
    default:
        return GPAD_POV_CENTRED;
    }
}

// A pad plugged in by the test controls. Its joystick reference is separate from the one in
// SdlPad, so input can be set before syncLocked has opened the pad.
struct VirtualPad {
    SDL_JoystickID id = -1;
    SDL_Joystick* joystick = nullptr;
    GpadSdlRumble rumble;
};

// SDL for the whole process: its devices and our table of them, under one
// mutex.
class SdlCore {
public:
    // Brings SDL up at the first call; later calls return the first outcome, so a failed start is
    // not tried again. It takes the mutex itself, so the caller must not hold it:
    // gpadSdlAttachVirtual calls it before locking.
    bool start()
    {
        std::lock_guard lock(mutex);
        if (started)
            return ok;
        started = true;
        // SIGINT and SIGTERM stay the player's.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // Lets input through even while no SDL window has the focus. Both hints are set before SDL
        // starts so that they hold from the beginning.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
            XLOGW(XLOG_MOD_UIGAMEPAD, "SDL game controllers unavailable: {}", SDL_GetError());
            return ok = false;
        }
        // Only the device events are queued; states are read from the devices.
        for (uint32_t type = SDL_JOYAXISMOTION; type <= SDL_JOYBATTERYUPDATED; ++type)
            if (type != SDL_JOYDEVICEADDED && type != SDL_JOYDEVICEREMOVED)
                SDL_EventState(type, SDL_IGNORE);
        // Mapped pads post this second family of events, which would pile up in the queue, since
        // syncLocked takes out only the two joystick device events.
        for (uint32_t type = SDL_CONTROLLERAXISMOTION; type <= SDL_CONTROLLERSENSORUPDATE; ++type)
            SDL_EventState(type, SDL_IGNORE);
        SDL_version v;
        SDL_GetVersion(&v);
        XLOGI(XLOG_MOD_UIGAMEPAD, "SDL {}.{}.{} game controllers started", v.major, v.minor, v.patch);
        // Takes in the pads that are already attached; a full pass runs whether or not SDL has
        // queued events for them.
        syncLocked(true);
        return ok = true;
    }

    // Takes in SDL's news: new states, devices that came or went. True when
    // the device list changed.
    bool syncLocked(bool full)
    {
        // Reads the devices and posts the device events. xinputGetState and getDeviceState return
        // what this call last read.
        SDL_GameControllerUpdate();
        SDL_Event events[16];
        int n;
        bool changed = false;
        // Empties the queue in batches of 16. The events only say that something changed; the
        // table is then compared with SDL's own list, so their order and number do not matter.
        while ((n = SDL_PeepEvents(events, 16, SDL_GETEVENT, SDL_JOYDEVICEADDED, SDL_JOYDEVICEREMOVED)) > 0)
            changed = true;
        if (!changed && !full)
            return false;
        // Devices that went.
        for (auto it = pads.begin(); it != pads.end();) {
            // Departures are handled first, so that a slot they free is open to an arrival in the
            // same pass.
            SdlPad& p = *it->second;
            if (p.joystick && SDL_JoystickGetAttached(p.joystick)) {
                ++it;
                continue;
            }
            close(p);
            // An SdlDevice may still hold the pad; close has set its joystick to null, by which
            // that device knows the pad is gone.
            it = pads.erase(it);
        }
        // Devices that came.
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            // A bad index gives -1. A joystick that open failed on is not in pads, so it is tried
            // again at the next change.
            const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
            if (id < 0 || pads.count(id))
                continue;
            open(i, id);
        }
        return true;
    }

    // Opens a joystick and enters it in pads; the caller holds the mutex. A mapped pad also takes
    // the lowest free slot. With all of them taken it keeps slot -1: the XInput calls cannot reach
    // it, but DirectInput and isXinputProduct still see it.
    void open(int index, SDL_JoystickID id)
    {
        auto p = std::make_shared<SdlPad>();
        p->id = id;
        p->joystick = SDL_JoystickOpen(index);
        if (!p->joystick) {
            XLOGW(XLOG_MOD_UIGAMEPAD, "cannot open joystick {}: {}", index, SDL_GetError());
            return;
        }
        if (SDL_IsGameController(index)) {
            p->controller = SDL_GameControllerOpen(index);
            for (int s = 0; p->controller && s < static_cast<int>(GPAD_XUSER_MAX_COUNT); ++s) {
                if (!slots[s]) {
                    slots[s] = p;
                    p->slot = s;
                    SDL_GameControllerSetPlayerIndex(p->controller, s);
                    break;
                }
            }
        }
        p->vendor = SDL_JoystickGetVendor(p->joystick);
        p->product = SDL_JoystickGetProduct(p->joystick);
        const SDL_JoystickGUID guid = SDL_JoystickGetGUID(p->joystick);
        // The low byte comes first: bytes 03 00 give bus 3, which portNameOf calls a USB device.
        p->bus = static_cast<uint16_t>(guid.data[0] | guid.data[1] << 8);
        const char* name = SDL_JoystickName(p->joystick);
        p->name = name ? name : "";
        p->path = hidNodeOf(SDL_JoystickPath(p->joystick));
        XLOGI(XLOG_MOD_UIGAMEPAD, "joystick {} \"{}\" {:04x}:{:04x}{}", id, p->name, p->vendor, p->product,
            p->slot >= 0 ? fmt::format(" in XInput slot {}", p->slot) : std::string());
        pads[id] = std::move(p);
    }

    // Gives back the slot and SDL's references, but not the table entry, which syncLocked erases
    // afterwards. That entry keeps p alive while the slot's shared pointer is dropped.
    void close(SdlPad& p)
    {
        XLOGI(XLOG_MOD_UIGAMEPAD, "joystick {} \"{}\" went away", p.id, p.name);
        if (p.slot >= 0)
            slots[p.slot].reset();
        p.slot = -1;
        if (p.controller)
            SDL_GameControllerClose(p.controller);
        if (p.joystick)
            SDL_JoystickClose(p.joystick);
        p.controller = nullptr;
        p.joystick = nullptr;
    }

    // Finds a pad by its GUID from enumDevices; null once syncLocked has removed it. The caller
    // holds the mutex.
    std::shared_ptr<SdlPad> byInstance(const GpadGuid& g)
    {
        for (auto& [id, p] : pads)
            if (instanceGuidOf(id) == g)
                return p;
        return nullptr;
    }

    VirtualPad* virtualPad(int id)
    {
        auto it = virtuals.find(id);
        return it == virtuals.end() ? nullptr : &it->second;
    }

    // Guards the tables and the fields of the pads in them. It is not recursive: start locks it,
    // while the other methods expect the caller to hold it.
    std::mutex mutex;
    bool started = false;
    bool ok = false;
    std::map<SDL_JoystickID, std::shared_ptr<SdlPad>> pads;
    std::shared_ptr<SdlPad> slots[GPAD_XUSER_MAX_COUNT];
    std::map<int, VirtualPad> virtuals;
};

SdlCore& core()
{
    // Never deleted, so a thread still running at exit finds the mutex and the tables intact.
    static SdlCore* c = new SdlCore; // SDL stays up for the process
    return *c;
}

// A DirectInput device on one pad, sharing the pad's entry with SdlCore. After the pad goes, the
// entry lives on here with a null joystick: the identity calls still answer, while acquire, poll
// and getDeviceState fail. The data format must be set and the device acquired before
// getDeviceState gives a state.
class SdlDevice final : public GpadDinputDevice {
public:
    explicit SdlDevice(std::shared_ptr<SdlPad> pad)
        : mPad(std::move(pad))
    {
    }

    GpadHresult getCapabilities(GpadDevCaps* caps) override
    {
        std::lock_guard lock(core().mutex);
        if (!mPad->joystick)
            return GPAD_DIERR_UNPLUGGED;
        caps->axes = static_cast<uint32_t>(std::max(0, SDL_JoystickNumAxes(mPad->joystick)));
        caps->buttons = static_cast<uint32_t>(std::max(0, SDL_JoystickNumButtons(mPad->joystick)));
        caps->povs = static_cast<uint32_t>(std::max(0, SDL_JoystickNumHats(mPad->joystick)));
        return GPAD_DI_OK;
    }
    GpadHresult setDataFormatJoystick2() override
    {
        mFormatSet = true;
        return GPAD_DI_OK;
    }
    // Product in the high word, vendor in the low: product 0x5678 and vendor 0x1234 give
    // 0x56781234. isXinputProduct compares the same layout.
    GpadHresult getVidPid(uint32_t* vidPid) override
    {
        std::lock_guard lock(core().mutex);
        *vidPid = static_cast<uint32_t>(mPad->product) << 16 | mPad->vendor;
        return GPAD_DI_OK;
    }
    // Stored in the pad, not in this object, so devices made from the same pad read with the last
    // range set.
    GpadHresult setRange(int32_t min, int32_t max) override
    {
        if (min >= max)
            return GPAD_DIERR_INVALIDPARAM;
        std::lock_guard lock(core().mutex);
        mPad->range = { min, max };
        return GPAD_DI_OK;
    }
    GpadHresult getPath(std::string* path) override
    {
        std::lock_guard lock(core().mutex);
        *path = mPad->path;
        return GPAD_DI_OK;
    }
    GpadHresult getPortDisplayName(std::string* name) override
    {
        std::lock_guard lock(core().mutex);
        *name = portNameOf(mPad->bus);
        return GPAD_DI_OK;
    }
    GpadHresult acquire() override
    {
        std::lock_guard lock(core().mutex);
        if (!mPad->joystick)
            return GPAD_DIERR_UNPLUGGED;
        mAcquired = true;
        return GPAD_DI_OK;
    }
    // Reads nothing: the state is as fresh as the last pump. GPAD_DI_NOEFFECT is DirectInput's
    // success code for a device that needs no polling.
    GpadHresult poll() override
    {
        std::lock_guard lock(core().mutex);
        if (!mPad->joystick)
            return GPAD_DIERR_INPUTLOST;
        return mAcquired ? GPAD_DI_NOEFFECT : GPAD_DIERR_NOTACQUIRED;
    }
    GpadHresult getDeviceState(GpadJoyState2* state) override
    {
        std::lock_guard lock(core().mutex);
        if (!mFormatSet)
            return GPAD_DIERR_NOTINITIALIZED;
        if (!mPad->joystick)
            return GPAD_DIERR_INPUTLOST;
        if (!mAcquired)
            return GPAD_DIERR_NOTACQUIRED;
        SDL_Joystick* j = mPad->joystick;
        *state = {};
        // SDL's axis numbers follow this order, so axis 2 lands in lZ and axes 6 and 7 in the
        // sliders; axes past the eighth are dropped.
        int32_t* axes[] = { &state->lX, &state->lY, &state->lZ, &state->lRx, &state->lRy, &state->lRz,
            &state->sliders[0], &state->sliders[1] };
        const int naxes = std::min(SDL_JoystickNumAxes(j), 8);
        for (int i = 0; i < naxes; ++i)
            *axes[i] = scaleAxis(SDL_JoystickGetAxis(j, i), mPad->range);
        // Axes the device lacks rest at the middle of the range.
        for (int i = std::max(naxes, 0); i < 8; ++i)
            *axes[i] = scaleAxis(0, mPad->range);
        // DirectInput marks a pressed button by the high bit, 0x80. Buttons past the 128th are
        // dropped.
        const int nbuttons = std::min(SDL_JoystickNumButtons(j), 128);
        for (int i = 0; i < nbuttons; ++i)
            state->buttons[i] = SDL_JoystickGetButton(j, i) ? 0x80 : 0;
        if (SDL_JoystickNumHats(j) > 0)
            state->pov[0] = povOf(SDL_JoystickGetHat(j, 0));
        return GPAD_DI_OK;
    }

private:
    std::shared_ptr<SdlPad> mPad;
    bool mFormatSet = false;
    bool mAcquired = false;
};

class SdlDinput final : public GpadDinput {
public:
    GpadHresult enumDevices(EnumCallback callback, void* context) override
    {
        // The list is copied first and the callbacks run without the lock, because a callback may
        // call createDevice, which locks the same mutex. A pad removed from the table in between
        // is refused there with GPAD_DIERR_DEVICENOTREG.
        std::vector<GpadDeviceInstance> list;
        {
            std::lock_guard lock(core().mutex);
            for (const auto& [id, p] : core().pads)
                list.push_back({ instanceGuidOf(id), gpadProductGuid(p->vendor, p->product), p->name });
        }
        for (const GpadDeviceInstance& inst : list)
            if (!callback(inst, context))
                break;
        return GPAD_DI_OK;
    }
    GpadHresult createDevice(const GpadGuid& instance, std::unique_ptr<GpadDinputDevice>* device) override
    {
        std::lock_guard lock(core().mutex);
        std::shared_ptr<SdlPad> p = core().byInstance(instance);
        if (!p)
            return GPAD_DIERR_DEVICENOTREG;
        *device = std::make_unique<SdlDevice>(std::move(p));
        return GPAD_DI_OK;
    }
};

class SdlDriver final : public GpadDriver {
public:
    std::string name() const override { return "sdl"; }
    bool xinputAvailable() override { return true; }

    uint32_t xinputGetState(uint32_t userIndex, GpadXinputState* state) override
    {
        std::lock_guard lock(core().mutex);
        SdlPad* p = userIndex < GPAD_XUSER_MAX_COUNT ? core().slots[userIndex].get() : nullptr;
        if (!p || !p->controller)
            return GPAD_ERROR_DEVICE_NOT_CONNECTED;
        SDL_GameController* c = p->controller;
        // A button that is not in this table, such as the guide button, does not reach XInput's
        // callers.
        static constexpr std::pair<SDL_GameControllerButton, uint16_t> kButtons[] = {
            { SDL_CONTROLLER_BUTTON_DPAD_UP, GPAD_XINPUT_DPAD_UP },
            { SDL_CONTROLLER_BUTTON_DPAD_DOWN, GPAD_XINPUT_DPAD_DOWN },
            { SDL_CONTROLLER_BUTTON_DPAD_LEFT, GPAD_XINPUT_DPAD_LEFT },
            { SDL_CONTROLLER_BUTTON_DPAD_RIGHT, GPAD_XINPUT_DPAD_RIGHT },
            { SDL_CONTROLLER_BUTTON_START, GPAD_XINPUT_START },
            { SDL_CONTROLLER_BUTTON_BACK, GPAD_XINPUT_BACK },
            { SDL_CONTROLLER_BUTTON_LEFTSTICK, GPAD_XINPUT_LEFT_THUMB },
            { SDL_CONTROLLER_BUTTON_RIGHTSTICK, GPAD_XINPUT_RIGHT_THUMB },
            { SDL_CONTROLLER_BUTTON_LEFTSHOULDER, GPAD_XINPUT_LEFT_SHOULDER },
            { SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, GPAD_XINPUT_RIGHT_SHOULDER },
            { SDL_CONTROLLER_BUTTON_A, GPAD_XINPUT_A },
            { SDL_CONTROLLER_BUTTON_B, GPAD_XINPUT_B },
            { SDL_CONTROLLER_BUTTON_X, GPAD_XINPUT_X },
            { SDL_CONTROLLER_BUTTON_Y, GPAD_XINPUT_Y },
        };
        GpadXinputGamepad g;
        for (const auto& [button, bit] : kButtons)
            if (SDL_GameControllerGetButton(c, button))
                g.buttons |= bit;
        g.leftTrigger = triggerByte(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
        g.rightTrigger = triggerByte(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
        g.thumbLX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
        g.thumbLY = flipY(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
        g.thumbRX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
        g.thumbRY = flipY(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));
        // The packet number moves only when the input differs from the last read, so a caller can
        // skip an unchanged state. 9,999,999 is followed by 10,000,001.
        if (!(g == p->xinput.gamepad)) {
            p->xinput.gamepad = g;
            // 10,000,000 marks a read the state processing ignores.
            if (++p->xinput.packetNumber == 10000000)
                ++p->xinput.packetNumber;
        }
        *state = p->xinput;
        return GPAD_ERROR_SUCCESS;
    }

    // The left motor speed goes to SDL's low-frequency motor and the right to the high-frequency
    // one; two zeros stop the rumble. For a virtual pad, SDL calls virtualRumble from in here,
    // with the lock held.
    uint32_t xinputSetState(uint32_t userIndex, const GpadXinputVibration& vibration) override
    {
        std::lock_guard lock(core().mutex);
        SdlPad* p = userIndex < GPAD_XUSER_MAX_COUNT ? core().slots[userIndex].get() : nullptr;
        if (!p || !p->controller)
            return GPAD_ERROR_DEVICE_NOT_CONNECTED;
        // A pad without motors takes the call as XInput's do.
        SDL_GameControllerRumble(
            p->controller, vibration.leftMotorSpeed, vibration.rightMotorSpeed, GPAD_SDL_RUMBLE_MS);
        return GPAD_ERROR_SUCCESS;
    }

    GpadHresult directInputCreate(std::unique_ptr<GpadDinput>* out) override
    {
        *out = std::make_unique<SdlDinput>();
        return GPAD_DI_OK;
    }

    // True when a pad with this vendor and product is open as a game controller, whether or not it
    // got a slot.
    bool isXinputProduct(const GpadGuid& product) override
    {
        std::lock_guard lock(core().mutex);
        for (const auto& [id, p] : core().pads)
            if (p->controller && (static_cast<uint32_t>(p->product) << 16 | p->vendor) == product.data1())
                return true;
        return false;
    }

    GpadHidHandle hidOpen(const std::string& path) override { return gpadHidrawOpen(path); }
    bool hidWrite(GpadHidHandle handle, const uint8_t* report, size_t length) override
    {
        return gpadHidrawWrite(handle, report, length);
    }
    void hidClose(GpadHidHandle handle) override { gpadHidrawClose(handle); }

    void pump() override
    {
        // The notice goes out after the lock is released, so the handler can call back into the
        // driver, for example to list the devices again.
        bool changed;
        {
            std::lock_guard lock(core().mutex);
            changed = core().syncLocked(false);
        }
        if (changed)
            gpadNotifyDeviceChange();
    }
};

// Notes the rumble of a virtual pad. It must not lock the mutex, which is not recursive. userdata
// carries our id as a number, not a pointer, so an id without a table entry is passed over.
// Returning 0 reports success to SDL.
int SDLCALL virtualRumble(void* userdata, Uint16 low, Uint16 high)
{
    // Called inside SDL's rumble call, with the core's mutex held by the caller.
    const int id = static_cast<int>(reinterpret_cast<intptr_t>(userdata));
    if (VirtualPad* v = core().virtualPad(id)) {
        ++v->rumble.calls;
        v->rumble.low = low;
        v->rumble.high = high;
    }
    return 0;
}

} // namespace

std::shared_ptr<GpadDriver> gpadSdlCreateDriver()
{
    if (!core().start())
        return nullptr;
    return std::make_shared<SdlDriver>();
}

int gpadSdlAttachVirtual(const GpadSdlVirtualDesc& desc)
{
    if (!core().start())
        return -1;
    std::lock_guard lock(core().mutex);
    static int next = 1;
    // The number is used up even when attaching fails below, so an id is not given out twice.
    const int id = next++;
    SDL_VirtualJoystickDesc d;
    SDL_zero(d);
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = desc.mapped ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_UNKNOWN;
    d.naxes = static_cast<Uint16>(desc.mapped ? SDL_CONTROLLER_AXIS_MAX : desc.axes);
    d.nbuttons = static_cast<Uint16>(desc.mapped ? SDL_CONTROLLER_BUTTON_MAX : desc.buttons);
    d.nhats = static_cast<Uint16>(desc.hats);
    d.vendor_id = desc.vendor;
    d.product_id = desc.product;
    d.name = desc.name.c_str(); // SDL copies it
    d.userdata = reinterpret_cast<void*>(static_cast<intptr_t>(id));
    d.Rumble = virtualRumble;
    const int index = SDL_JoystickAttachVirtualEx(&d);
    if (index < 0) {
        XLOGW(XLOG_MOD_UIGAMEPAD, "cannot attach a virtual pad: {}", SDL_GetError());
        return -1;
    }
    VirtualPad v;
    // The index may shift when devices come or go, so the instance id is kept for finding the pad
    // again.
    v.id = SDL_JoystickGetDeviceInstanceID(index);
    v.joystick = SDL_JoystickOpen(index); // to set its input
    if (!v.joystick) {
        SDL_JoystickDetachVirtual(index);
        return -1;
    }
    core().virtuals[id] = v;
    return id;
}

bool gpadSdlDetachVirtual(int id)
{
    std::lock_guard lock(core().mutex);
    VirtualPad* v = core().virtualPad(id);
    if (!v)
        return false;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (SDL_JoystickGetDeviceInstanceID(i) == v->id) {
            // Our own reference goes here; the one in pads is closed by a later syncLocked. v
            // points into the table and must not be used after the erase.
            SDL_JoystickClose(v->joystick);
            SDL_JoystickDetachVirtual(i);
            core().virtuals.erase(id);
            return true;
        }
    }
    return false;
}

bool gpadSdlSetVirtualAxis(int id, int axis, int16_t value)
{
    std::lock_guard lock(core().mutex);
    VirtualPad* v = core().virtualPad(id);
    // False for an unknown id, without reaching SDL, or when SDL refuses the axis.
    return v && SDL_JoystickSetVirtualAxis(v->joystick, axis, value) == 0;
}

bool gpadSdlSetVirtualButton(int id, int button, bool down)
{
    std::lock_guard lock(core().mutex);
    VirtualPad* v = core().virtualPad(id);
    return v && SDL_JoystickSetVirtualButton(v->joystick, button, down ? 1 : 0) == 0;
}

bool gpadSdlSetVirtualHat(int id, int hat, uint8_t bits)
{
    std::lock_guard lock(core().mutex);
    VirtualPad* v = core().virtualPad(id);
    return v && SDL_JoystickSetVirtualHat(v->joystick, hat, bits) == 0;
}

GpadSdlRumble gpadSdlVirtualRumble(int id)
{
    std::lock_guard lock(core().mutex);
    VirtualPad* v = core().virtualPad(id);
    return v ? v->rumble : GpadSdlRumble {};
}
