// The warning that the computer runs on battery power: shown by the main
// window of one player of the machine at a time (the named mutex
// "plrDisplayChargerWarning", held from the check until the warning
// closes), at most once a day, and never again once the user ticks "Do not
// show this again".
#include "plr/base/PlrDialog.h"

#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrHooks.h"
#include "plr/base/PlrQml.h"

#include "conf/Conf.h"
#include "mns/Mns.h"
#include "xpl/Xlog.h"

#include <time.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace fs = std::filesystem;

namespace {

constexpr int64_t kOncePerMs = 24LL * 60 * 60 * 1000;
constexpr int kAcUnknown = 255;
// The battery flags of the system's power status.
constexpr int kBatteryHigh = 1;
constexpr int kBatteryLow = 2;
constexpr int kBatteryCritical = 4;
constexpr int kBatteryCharging = 8;
constexpr int kNoBattery = 128;

std::mutex gDirMutex;
std::string gPowerSupplyDir = "/sys/class/power_supply";
std::string gPlatformProfile = "/sys/firmware/acpi/platform_profile";

std::string readLine(const fs::path& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::function<int64_t()>& bootClock()
{
    static std::function<int64_t()> clock;
    return clock;
}

// Milliseconds since the machine started, sleep included.
int64_t bootMillis()
{
    if (bootClock())
        return bootClock()();
    timespec ts {};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// GUI thread: takes the machine's one turn to warn, then hands the warning
// to the main window, which asks whether it is due
// (PlrBackend::isChargerWarningRequired) and gives the turn back
// (PlrBackend::releaseDisplayChargerWarningLock) when it is not or once its
// dialog has closed.
void showChargerWarning()
{
    const PlrPowerStatus power = plrPowerStatus();
    XLOGD(XLOG_MOD_PLR,
        "Current power state of the machine, ACLineStatus: {}, BatteryFlag: {}, BatteryLifePercent: {}, "
        "SystemStatusFlag: {}",
        power.acLineStatus, power.batteryFlag, power.batteryLifePercent, power.systemStatusFlag);
    if (power.acLineStatus != 0)
        return;
    PlrGlobals& g = plrGlobals();
    // A new attempt replaces the last one, which releases what it held.
    g.chargerWarningLock = std::unique_lock<XmutexNamed>(g.chargerWarningMutex, std::try_to_lock);
    if (g.chargerWarningLock.owns_lock())
        plrMainShowChargerWarning();
}

} // namespace

PlrPowerStatus plrPowerStatus()
{
    fs::path dir;
    fs::path profile;
    {
        std::lock_guard lock(gDirMutex);
        dir = gPowerSupplyDir;
        profile = gPlatformProfile;
    }
    PlrPowerStatus status;
    std::error_code ec;
    bool mains = false, battery = false, charging = false;
    int percent = -1;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
        const std::string type = readLine(e.path() / "type");
        if (type == "Mains") {
            mains = mains || readLine(e.path() / "online") == "1";
        } else if (type == "Battery") {
            battery = true;
            charging = charging || readLine(e.path() / "status") == "Charging";
            int capacity = -1;
            const std::string text = readLine(e.path() / "capacity");
            const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), capacity);
            if (percent < 0 && err == std::errc() && end == text.data() + text.size() && capacity >= 0
                && capacity <= 100)
                percent = capacity;
        }
    }
    // Batteries but no mains supply online: on battery. Neither: unknown (a
    // desktop or a virtual machine without power supply information).
    status.acLineStatus = mains ? 1 : battery ? 0 : kAcUnknown;
    if (!battery) {
        status.batteryFlag = kNoBattery;
    } else if (percent >= 0) {
        status.batteryLifePercent = percent;
        status.batteryFlag = (percent > 66 ? kBatteryHigh : 0) | (percent < 33 ? kBatteryLow : 0)
            | (percent < 5 ? kBatteryCritical : 0) | (charging ? kBatteryCharging : 0);
    }
    status.systemStatusFlag = readLine(profile) == "low-power" ? 1 : 0;
    return status;
}

int plrAcLineStatus() { return plrPowerStatus().acLineStatus; }

void plrSetPowerSupplyDirForTest(const std::string& dir)
{
    std::lock_guard lock(gDirMutex);
    gPowerSupplyDir = dir;
}

void plrSetPlatformProfileForTest(const std::string& path)
{
    std::lock_guard lock(gDirMutex);
    gPlatformProfile = path;
}

void plrCheckChargerWarning()
{
    PlrGlobals& g = plrGlobals();
    if (g.hidden || !g.mainWindowActive || mnsIsInputActive() || plrGetState() != PLR_STATE_READY
        || (plrHooks().onboardingShowing && plrHooks().onboardingShowing()))
        return;
    plrRunOnGui(PlrHandover::Auto, showChargerWarning);
}

bool plrChargerWarningDue(const std::string& stored, int64_t nowMs)
{
    int64_t shown = 0;
    const auto [end, ec] = std::from_chars(stored.data(), stored.data() + stored.size(), shown);
    if (stored.empty() || ec != std::errc() || end != stored.data() + stored.size())
        return true;
    return shown > nowMs || nowMs - shown > kOncePerMs;
}

bool plrTakeChargerWarningTurn()
{
    confReload();
    if (!confGetBool("kbo.show_charger_warning"))
        return false;
    const int64_t now = bootMillis();
    if (!plrChargerWarningDue(confGetString("kbo.charger_warning_last_display_time"), now))
        return false;
    if (confSetString("kbo.charger_warning_last_display_time", std::to_string(now)) != 0 || confCommit() != 0)
        XLOGE(XLOG_MOD_PLR, "{}: cannot store the warning's time", "isChargerWarningRequired");
    return true;
}

void plrSetBootClockForTest(std::function<int64_t()> clock) { bootClock() = std::move(clock); }
