/*
 * Simulates XInput pads, DirectInput devices and raw HID nodes in memory, so that a test can plug
 * them, feed them and script their failures. The driver holds the simulated hardware under one
 * mutex: control calls change it, and the gamepad layer's calls read it or record what they asked
 * for. DirectInput objects share a device's entry with the driver, so changes reach devices
 * already created. Device-change notices go out after the mutex is released. A detached thread can
 * also run a plug schedule and copy pad input from a text file.
 */
#include "gamepad/GpadSim.h"

#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// One simulated device, shared between the driver's list and the objects created for it.
// Unplugging only clears plugged; the entry stays in mDevices, so ids, which are indexes there,
// stay valid.
struct GpadSimDriver::DinputDevice {
    int id = 0;
    GpadSimDinputDesc desc;
    bool plugged = true;
    // Handed out just as a test set it, without scaling to range.
    GpadJoyState2 state;
    // Stays 0, 0 until a setRange call succeeds; dinputRange shows it to tests.
    std::pair<int32_t, int32_t> range { 0, 0 };
    GpadGuid instance;
};

namespace {

// Puts SIMDEV in bytes 0 to 5 and the id in bytes 12 to 15, lowest byte first, so each device of a
// driver has its own GUID.
GpadGuid simInstanceGuid(int id)
{
    GpadGuid g;
    std::memcpy(g.bytes, "SIMDEV", 6);
    for (int i = 0; i < 4; ++i)
        g.bytes[12 + i] = static_cast<uint8_t>(static_cast<uint32_t>(id) >> (8 * i));
    return g;
}

} // namespace

// One created device: every call answers from the device's entry, under the
// driver's mutex; a device that was unplugged has lost its input.
class GpadSimDinputDeviceObject final : public GpadDinputDevice {
public:
    GpadSimDinputDeviceObject(
        std::shared_ptr<GpadSimDriver> driver, std::shared_ptr<GpadSimDriver::DinputDevice> dev)
        : mDriver(std::move(driver))
        , mDev(std::move(dev))
    {
    }
    // Undoes createDevice's count. The guard ends with this body, before mDriver is released, so
    // the mutex is already unlocked if this was the driver's last owner.
    ~GpadSimDinputDeviceObject() override
    {
        std::lock_guard lock(mDriver->mMutex);
        --mDriver->mAlive;
    }

    GpadHresult getCapabilities(GpadDevCaps* caps) override
    {
        std::lock_guard lock(mDriver->mMutex);
        // A nonzero scripted result is returned as it is and the output left untouched. The other
        // calls do the same, except getDeviceState, which fills its output.
        if (mDev->desc.capsResult)
            return mDev->desc.capsResult;
        *caps = { mDev->desc.axes, mDev->desc.buttons, mDev->desc.povs };
        return GPAD_DI_OK;
    }
    GpadHresult setDataFormatJoystick2() override
    {
        std::lock_guard lock(mDriver->mMutex);
        if (mDev->desc.formatResult)
            return mDev->desc.formatResult;
        mFormatSet = true;
        return GPAD_DI_OK;
    }
    GpadHresult getVidPid(uint32_t* vidPid) override
    {
        std::lock_guard lock(mDriver->mMutex);
        if (mDev->desc.vidPidResult)
            return mDev->desc.vidPidResult;
        *vidPid = static_cast<uint32_t>(mDev->desc.product) << 16 | mDev->desc.vendor;
        return GPAD_DI_OK;
    }
    GpadHresult setRange(int32_t min, int32_t max) override
    {
        std::lock_guard lock(mDriver->mMutex);
        if (mDev->desc.rangeResult)
            return mDev->desc.rangeResult;
        if (min >= max)
            return GPAD_DIERR_INVALIDPARAM;
        mDev->range = { min, max };
        return GPAD_DI_OK;
    }
    GpadHresult getPath(std::string* path) override
    {
        std::lock_guard lock(mDriver->mMutex);
        if (mDev->desc.pathResult)
            return mDev->desc.pathResult;
        *path = mDev->desc.path;
        return GPAD_DI_OK;
    }
    GpadHresult getPortDisplayName(std::string* name) override
    {
        std::lock_guard lock(mDriver->mMutex);
        if (mDev->desc.portResult)
            return mDev->desc.portResult;
        *name = mDev->desc.port;
        return GPAD_DI_OK;
    }
    GpadHresult acquire() override
    {
        std::lock_guard lock(mDriver->mMutex);
        // Being unplugged wins over a scripted result, and a failed call leaves mAcquired as it
        // was.
        if (!mDev->plugged)
            return GPAD_DIERR_UNPLUGGED;
        if (mDev->desc.acquireResult)
            return mDev->desc.acquireResult;
        mAcquired = true;
        return GPAD_DI_OK;
    }
    GpadHresult poll() override
    {
        std::lock_guard lock(mDriver->mMutex);
        if (!mDev->plugged)
            return GPAD_DIERR_INPUTLOST;
        return mAcquired ? GPAD_DI_NOEFFECT : GPAD_DIERR_NOTACQUIRED;
    }
    GpadHresult getDeviceState(GpadJoyState2* state) override
    {
        std::lock_guard lock(mDriver->mMutex);
        // The order decides which error a test sees: a missing format first, then unplugged, then
        // not acquired, and the scripted result last.
        if (!mFormatSet)
            return GPAD_DIERR_NOTINITIALIZED;
        if (!mDev->plugged)
            return GPAD_DIERR_INPUTLOST;
        if (!mAcquired)
            return GPAD_DIERR_NOTACQUIRED;
        // A caller that used the output in spite of the error would see 0x5A bytes, not a
        // believable pad at rest.
        if (mDev->desc.stateResult) {
            std::memset(static_cast<void*>(state), 0x5A, sizeof(*state)); // what a failed read may leave
            return mDev->desc.stateResult;
        }
        *state = mDev->state;
        return GPAD_DI_OK;
    }

private:
    std::shared_ptr<GpadSimDriver> mDriver;
    std::shared_ptr<GpadSimDriver::DinputDevice> mDev;
    bool mFormatSet = false;
    bool mAcquired = false;
};

class GpadSimDinput final : public GpadDinput {
public:
    explicit GpadSimDinput(std::shared_ptr<GpadSimDriver> driver)
        : mDriver(std::move(driver))
    {
    }
    GpadHresult enumDevices(EnumCallback callback, void* context) override
    {
        std::vector<GpadDeviceInstance> list;
        {
            std::lock_guard lock(mDriver->mMutex);
            if (mDriver->mEnumResult)
                return mDriver->mEnumResult;
            // enumeratedTwice adds 1 as a number, so such a device is listed twice under the same
            // GUID; an unplugged one is not listed.
            for (const auto& d : mDriver->mDevices)
                for (int n = d->plugged ? 1 + d->desc.enumeratedTwice : 0; n > 0; --n)
                    list.push_back(
                        { d->instance, gpadProductGuid(d->desc.vendor, d->desc.product), d->desc.name });
        }
        // The callback may call the driver (create the device): no lock held.
        for (const GpadDeviceInstance& inst : list)
            if (!callback(inst, context))
                break;
        return GPAD_DI_OK;
    }
    GpadHresult createDevice(const GpadGuid& instance, std::unique_ptr<GpadDinputDevice>* device) override
    {
        std::lock_guard lock(mDriver->mMutex);
        for (const auto& d : mDriver->mDevices) {
            if (!d->plugged || !(d->instance == instance))
                continue;
            // Refused before the count is raised, since no object's destructor would lower it
            // again.
            if (d->desc.createResult)
                return d->desc.createResult;
            ++mDriver->mAlive;
            *device = std::make_unique<GpadSimDinputDeviceObject>(mDriver, d);
            return GPAD_DI_OK;
        }
        return GPAD_DIERR_DEVICENOTREG;
    }

private:
    std::shared_ptr<GpadSimDriver> mDriver;
};

bool GpadSimDriver::xinputAvailable()
{
    std::lock_guard lock(mMutex);
    return !mXinputMissing;
}

uint32_t GpadSimDriver::xinputGetState(uint32_t userIndex, GpadXinputState* state)
{
    std::lock_guard lock(mMutex);
    if (userIndex >= GPAD_XUSER_MAX_COUNT || !mSlots[userIndex].connected)
        return GPAD_ERROR_DEVICE_NOT_CONNECTED;
    const XinputSlot& slot = mSlots[userIndex];
    // A slot can be connected and still fail to read, which is a different error from an empty
    // slot.
    if (slot.failure) {
        std::memset(static_cast<void*>(state), 0x5A, sizeof(*state));
        return slot.failure;
    }
    *state = slot.state;
    return GPAD_ERROR_SUCCESS;
}

// Calls to a connected slot are recorded in order for vibrations(); a read failure set on the slot
// does not stop them.
uint32_t GpadSimDriver::xinputSetState(uint32_t userIndex, const GpadXinputVibration& vibration)
{
    std::lock_guard lock(mMutex);
    if (userIndex >= GPAD_XUSER_MAX_COUNT || !mSlots[userIndex].connected)
        return GPAD_ERROR_DEVICE_NOT_CONNECTED;
    mVibrations.push_back({ userIndex, vibration.leftMotorSpeed, vibration.rightMotorSpeed });
    return GPAD_ERROR_SUCCESS;
}

// shared_from_this needs a driver that a shared_ptr already owns. It gives the new object a share,
// so the driver lives at least as long as that object.
GpadHresult GpadSimDriver::directInputCreate(std::unique_ptr<GpadDinput>* out)
{
    {
        std::lock_guard lock(mMutex);
        if (mCreateResult)
            return mCreateResult;
    }
    *out = std::make_unique<GpadSimDinput>(shared_from_this());
    return GPAD_DI_OK;
}

bool GpadSimDriver::isXinputProduct(const GpadGuid& product)
{
    std::lock_guard lock(mMutex);
    ++mProductQueries;
    return mXinputProducts.count(product.data1()) > 0;
}

GpadHidHandle GpadSimDriver::hidOpen(const std::string& path)
{
    std::lock_guard lock(mMutex);
    auto it = mHid.find(path);
    if (path.empty() || it == mHid.end())
        return GPAD_HID_INVALID;
    ++it->second.open;
    // Handles count up and are not reused, so a closed one cannot reach a later opening of the
    // same node.
    mHandles[mNextHandle] = path;
    return mNextHandle++;
}

bool GpadSimDriver::hidWrite(GpadHidHandle handle, const uint8_t* report, size_t length)
{
    std::lock_guard lock(mMutex);
    auto h = mHandles.find(handle);
    if (h == mHandles.end())
        return false;
    // The entry exists, because hidOpen required it and nodes are not removed, so [] adds nothing
    // here.
    HidNode& node = mHid[h->second];
    if (node.busy)
        return false;
    node.writes.emplace_back(report, report + length);
    return true;
}

void GpadSimDriver::hidClose(GpadHidHandle handle)
{
    std::lock_guard lock(mMutex);
    auto h = mHandles.find(handle);
    // An unknown or already closed handle changes nothing, which keeps the node's open count
    // right.
    if (h == mHandles.end())
        return;
    --mHid[h->second].open;
    mHandles.erase(h);
}

void GpadSimDriver::pump()
{
    std::lock_guard lock(mMutex);
    ++mPumps;
}

void GpadSimDriver::setXinputMissing(bool missing)
{
    std::lock_guard lock(mMutex);
    mXinputMissing = missing;
}

void GpadSimDriver::plugXinput(uint32_t userIndex, const GpadXinputGamepad& gamepad)
{
    {
        std::lock_guard lock(mMutex);
        // The index wraps here, so 5 means slot 1, while xinputGetState refuses 5.
        XinputSlot& slot = mSlots[userIndex % GPAD_XUSER_MAX_COUNT];
        slot.connected = true;
        slot.failure = 0;
        slot.state.gamepad = gamepad;
        ++slot.state.packetNumber;
    }
    gpadNotifyDeviceChange();
}

void GpadSimDriver::unplugXinput(uint32_t userIndex)
{
    {
        std::lock_guard lock(mMutex);
        // Clears the input, the packet number and a set failure as well, so the next plug starts
        // afresh.
        mSlots[userIndex % GPAD_XUSER_MAX_COUNT] = {};
    }
    gpadNotifyDeviceChange();
}

// Raises the packet number even when the input is the same, unlike the host driver, and sends no
// device notice. An empty slot stays empty, and plugXinput later overwrites what was set.
void GpadSimDriver::setXinputGamepad(uint32_t userIndex, const GpadXinputGamepad& gamepad)
{
    std::lock_guard lock(mMutex);
    XinputSlot& slot = mSlots[userIndex % GPAD_XUSER_MAX_COUNT];
    slot.state.gamepad = gamepad;
    ++slot.state.packetNumber;
}

// Takes the packet number as given, so a test can choose one, such as the 10,000,000 that the
// state processing ignores.
void GpadSimDriver::setXinputState(uint32_t userIndex, const GpadXinputState& state)
{
    std::lock_guard lock(mMutex);
    mSlots[userIndex % GPAD_XUSER_MAX_COUNT].state = state;
}

// Reads of a connected slot keep failing with result until it is set to 0 or the slot is plugged
// or unplugged.
void GpadSimDriver::setXinputReadFailure(uint32_t userIndex, uint32_t result)
{
    std::lock_guard lock(mMutex);
    mSlots[userIndex % GPAD_XUSER_MAX_COUNT].failure = result;
}

std::vector<GpadSimVibration> GpadSimDriver::vibrations()
{
    std::lock_guard lock(mMutex);
    return mVibrations;
}

void GpadSimDriver::clearVibrations()
{
    std::lock_guard lock(mMutex);
    mVibrations.clear();
}

void GpadSimDriver::setDirectInputCreateResult(GpadHresult result)
{
    std::lock_guard lock(mMutex);
    mCreateResult = result;
}

void GpadSimDriver::setEnumResult(GpadHresult result)
{
    std::lock_guard lock(mMutex);
    mEnumResult = result;
}

// Adds a new entry at each call and does not revive an unplugged one. The id is the entry's index
// in mDevices, so the first device gets 0.
int GpadSimDriver::plugDinput(const GpadSimDinputDesc& desc)
{
    int id = 0;
    {
        std::lock_guard lock(mMutex);
        auto d = std::make_shared<DinputDevice>();
        d->id = id = static_cast<int>(mDevices.size());
        d->desc = desc;
        d->instance = simInstanceGuid(id);
        mDevices.push_back(std::move(d));
    }
    gpadNotifyDeviceChange();
    return id;
}

void GpadSimDriver::unplugDinput(int device)
{
    {
        std::lock_guard lock(mMutex);
        // at throws std::out_of_range for an id that plugDinput did not return; a negative one
        // becomes a huge index and throws too. The notice is then not sent.
        mDevices.at(static_cast<size_t>(device))->plugged = false;
    }
    gpadNotifyDeviceChange();
}

// Copies only the results; the name, path, counts and ids stay. Devices already created see the
// change at their next call.
void GpadSimDriver::setDinputResults(int device, const GpadSimDinputDesc& results)
{
    std::lock_guard lock(mMutex);
    GpadSimDinputDesc& d = mDevices.at(static_cast<size_t>(device))->desc;
    d.createResult = results.createResult;
    d.capsResult = results.capsResult;
    d.formatResult = results.formatResult;
    d.vidPidResult = results.vidPidResult;
    d.rangeResult = results.rangeResult;
    d.pathResult = results.pathResult;
    d.portResult = results.portResult;
    d.acquireResult = results.acquireResult;
    d.stateResult = results.stateResult;
}

void GpadSimDriver::setDinputState(int device, const GpadJoyState2& state)
{
    std::lock_guard lock(mMutex);
    mDevices.at(static_cast<size_t>(device))->state = state;
}

std::pair<int32_t, int32_t> GpadSimDriver::dinputRange(int device)
{
    std::lock_guard lock(mMutex);
    return mDevices.at(static_cast<size_t>(device))->range;
}

int GpadSimDriver::dinputDevicesAlive()
{
    std::lock_guard lock(mMutex);
    return mAlive;
}

void GpadSimDriver::addXinputProduct(uint16_t vendor, uint16_t product)
{
    std::lock_guard lock(mMutex);
    mXinputProducts.insert(static_cast<uint32_t>(product) << 16 | vendor);
}

int GpadSimDriver::xinputProductQueries()
{
    std::lock_guard lock(mMutex);
    return mProductQueries;
}

void GpadSimDriver::addHidNode(const std::string& path)
{
    std::lock_guard lock(mMutex);
    mHid[path];
}

std::vector<std::vector<uint8_t>> GpadSimDriver::hidWrites(const std::string& path)
{
    std::lock_guard lock(mMutex);
    auto it = mHid.find(path);
    return it == mHid.end() ? std::vector<std::vector<uint8_t>> {} : it->second.writes;
}

int GpadSimDriver::hidOpenCount(const std::string& path)
{
    std::lock_guard lock(mMutex);
    auto it = mHid.find(path);
    return it == mHid.end() ? 0 : it->second.open;
}

void GpadSimDriver::setHidBusy(const std::string& path, bool busy)
{
    std::lock_guard lock(mMutex);
    // Adds the node when the path is not known yet. Open handles are affected too, since hidWrite
    // looks the node up at each call.
    mHid[path].busy = busy;
}

int GpadSimDriver::pumps()
{
    std::lock_guard lock(mMutex);
    return mPumps;
}

// Reads seven numbers: buttons, left and right trigger, left X and Y, right X and Y. For example,
// 0x1000 255 0 0 -32768 0 0 sets button bit 0x1000, pulls the left trigger fully and puts left Y
// at its lowest. out is written only when the whole text is good.
bool gpadSimParseState(const std::string& text, GpadXinputGamepad* out)
{
    std::istringstream in(text);
    std::string word;
    long long v[7];
    for (long long& n : v) {
        if (!(in >> word))
            return false;
        char* end = nullptr;
        // strtoll reports overflow through errno and does not clear it on success, so it is reset
        // for each word.
        errno = 0;
        // Base 0 takes 0x for hexadecimal and a leading 0 for octal, so 010 is 8. A character left
        // at end rejects the word: 12x and abc both fail.
        n = std::strtoll(word.c_str(), &end, 0);
        if (errno || !end || *end)
            return false;
    }
    if (in >> word)
        return false;
    // The limits are checked before the casts below, which would otherwise cut 65536 down to 0
    // buttons.
    const auto within = [](long long n, long long lo, long long hi) { return n >= lo && n <= hi; };
    if (!within(v[0], 0, 0xFFFF) || !within(v[1], 0, 255) || !within(v[2], 0, 255))
        return false;
    for (int i = 3; i < 7; ++i)
        if (!within(v[i], -32768, 32767))
            return false;
    *out = { static_cast<uint16_t>(v[0]), static_cast<uint8_t>(v[1]), static_cast<uint8_t>(v[2]),
        static_cast<int16_t>(v[3]), static_cast<int16_t>(v[4]), static_cast<int16_t>(v[5]),
        static_cast<int16_t>(v[6]) };
    return true;
}

// Runs one pad in slot 0 by plugSpec: 500,2000 plugs it in after 500 ms and unplugs it 2000 ms
// after the start, while 500 alone leaves it plugged in. An empty plugSpec starts nothing,
// whatever statePath holds.
void gpadSimStartTestControls(
    const std::shared_ptr<GpadSimDriver>& sim, const std::string& plugSpec, const std::string& statePath)
{
    if (plugSpec.empty())
        return;
    char* end = nullptr;
    const long plugMs = std::strtol(plugSpec.c_str(), &end, 10);
    long unplugMs = -1;
    if (end && *end == ',')
        unplugMs = std::strtol(end + 1, &end, 10);
    // Text after the numbers is refused, and so is an unplug time before the plug time: 500,300
    // starts no thread.
    if (plugMs < 0 || !end || *end || (unplugMs >= 0 && unplugMs < plugMs)) {
        XLOGW(XLOG_MOD_UIGAMEPAD, "KBO_TEST_GAMEPAD_PLUG_MS {} ignored: \"N\" or \"N,M\" (M >= N) ms",
            xlogEscape(plugSpec));
        return;
    }
    // The thread holds a share of sim and its own copy of statePath, so it does not depend on the
    // caller's objects. With a state path and no unplug time it runs until the process ends.
    std::thread([sim, plugMs, unplugMs, statePath] {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point start = Clock::now();
        std::this_thread::sleep_until(start + std::chrono::milliseconds(plugMs));
        XLOGI(XLOG_MOD_UIGAMEPAD, "test control: a simulated pad plugged into slot 0");
        sim->plugXinput(0);
        const Clock::time_point unplugAt = start + std::chrono::milliseconds(unplugMs);
        // The contents last tried, kept even when they do not parse, so bad text is logged once
        // and not at each pass. An empty file matches the initial value and is skipped.
        std::string last;
        while (!statePath.empty() && (unplugMs < 0 || Clock::now() < unplugAt)) {
            std::ifstream file(statePath);
            std::stringstream content;
            content << file.rdbuf();
            if (file && content.str() != last) {
                last = content.str();
                GpadXinputGamepad pad;
                if (gpadSimParseState(last, &pad))
                    sim->setXinputGamepad(0, pad);
                else
                    XLOGW(XLOG_MOD_UIGAMEPAD,
                        "test control: pad state {} ignored: \"BUTTONS LT RT LX LY RX RY\"",
                        xlogEscape(last));
            }
            // The file is looked at again after each pause, so with a state path the unplug can
            // come about 16 ms late.
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
        if (unplugMs < 0)
            return;
        std::this_thread::sleep_until(unplugAt);
        XLOGI(XLOG_MOD_UIGAMEPAD, "test control: the simulated pad unplugged");
        sim->unplugXinput(0);
    }).detach();
}
