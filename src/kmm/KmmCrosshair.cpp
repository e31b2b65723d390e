#include "kmm/KmmCrosshair.h"

#include "cld/Cld.h"
#include "kmm/Kmm.h"
#include "kmm/KmmCfg.h"
#include "kmm/KmmControl.h"
#include "kmm/KmmQtText.h"
#include "kmm/KmmState.h"
#include "utl/UtlMisc.h"
#include "xpl/Xerr.h"
#include "xpl/Xfile.h"
#include "xpl/XfileRead.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <exception>
#include <mutex>

namespace fs = std::filesystem;

fs::path kmmCrosshairFolder() { return kmmSchemeFolder() / "Crosshair"; }

fs::path kmmCrosshairTempFolder() { return kmmSchemeFolder() / "Crosshair_temp"; }

namespace {

// The image at path through the one file reader: a regular file (a link only
// within its folder), opened without blocking, of fewer than
// KMM_CROSSHAIR_IMAGE_LIMIT bytes. 0, or the reader's error with why.
int readImage(const std::string& path, std::string* bytes, std::string* why)
{
    return xfileReadRegular(path, bytes, static_cast<int64_t>(KMM_CROSSHAIR_IMAGE_LIMIT) - 1, why);
}

} // namespace

bool kmmCheckCrosshairImageSize(const std::string& path)
{
    std::string bytes;
    std::string why;
    const int rc = readImage(path, &bytes, &why);
    if (rc == XERR_FBIG)
        return false; // too large: the editor says so, no log line
    if (rc != 0) {
        XLOGE(XLOG_MOD_KMM, "Error in reading crosshair image file, path: {} ({})", xlogEscape(path), why);
        return false;
    }
    return !bytes.empty();
}

void kmmSaveCrosshairImageInTempPath(const std::string& imagePath)
{
    try {
        const fs::path temp = kmmCrosshairTempFolder();
        fs::create_directories(temp); // throws when it cannot be made
        const fs::path name = fs::path(imagePath).filename();
        // The bytes the reader took are the ones copied: the path cannot
        // turn into a FIFO or a link between the check and the copy.
        std::string bytes;
        std::string why;
        if (readImage(imagePath, &bytes, &why) != 0) {
            XLOGE(XLOG_MOD_KMM, "SD::: Failed to copy. ec: {}, filepath: {}", why, xlogEscape(name.string()));
            return;
        }
        XfileAtomic copy;
        int rc = copy.open((temp / name).string());
        if (rc == 0)
            rc = copy.write(bytes);
        if (rc == 0)
            rc = copy.commit();
        if (rc != 0)
            XLOGE(XLOG_MOD_KMM, "SD::: Failed to copy. ec: {}, filepath: {}", copy.failedStep(),
                xlogEscape(name.string()));
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_KMM, "{}: Failed in saving crosshair in temp path, exc {}", __func__, e.what());
    }
}

void kmmSaveCrosshairImage()
{
    try {
        const fs::path temp = kmmCrosshairTempFolder();
        if (!fs::exists(temp))
            return;
        const fs::path target = kmmCrosshairFolder();
        fs::create_directories(target);
        // An image already in "Crosshair" stays: the copy logs it and goes on.
        if (const int rc = utlCopyRecursive(temp.string(), target.string()); rc != 0)
            XLOGE(XLOG_MOD_KMM, "SD::: Failed to copy. ec: {}", rc);
        kmmEditorDeleteCrosshairTempFolder();
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_KMM, "{}: Failed in saving crosshair, exc {}", __func__, e.what());
    }
}

void kmmEditorDeleteCrosshairTempFolder()
{
    try {
        const fs::path temp = kmmCrosshairTempFolder();
        if (!fs::exists(temp))
            return;
        std::error_code ec;
        fs::remove_all(temp, ec);
        if (ec)
            XLOGE(XLOG_MOD_KMM, "Failed to delete dir {}", xlogEscape(temp.string()));
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_KMM, "{}: Failed in deleting crosshair in temp path, exc {}", __func__, e.what());
    }
}

namespace {

// The event of a change compared with the Pan controls of the saved scheme;
// false when every Pan already shows what the editor chose.
bool comparedEvent(const KmmScheme& saved, bool enabled, bool typeChanged, const std::string& type,
    std::string& event, std::string& arg1)
{
    for (const auto& control : saved.controls) {
        if (control->typeName() != "Pan")
            continue;
        const auto& pan = static_cast<const KmmControlPan&>(*control).record;
        if (enabled && !pan.IsCrosshairEnabled)
            event = "crosshair_enabled";
        else if (typeChanged && type != pan.CrosshairType)
            event = "crosshair_type_changed";
        else
            continue;
        arg1 = type.empty() ? pan.CrosshairType : type;
        return true;
    }
    return false;
}

} // namespace

void kmmSendCrosshairStats(const KmmCfg& working, bool panAdded)
{
    try {
        KmmState& s = kmmState();
        const bool enabled = s.crosshairEnabled;
        const bool typeChanged = s.crosshairTypeChanged;
        if (!enabled && !typeChanged)
            return;
        const std::string type = kmmUtf8(s.crosshairType);
        std::string event;
        std::string arg1;
        std::string package;
        {
            std::lock_guard lock(s.mutex);
            package = s.activePackage;
            const KmmCfg& active = s.activeCfg;
            const bool compare = !panAdded && active.selectedIndex >= 0 && working.selectedIndex >= 0
                && !kmmCfgSelectedScheme(active).controls.empty()
                && kmmCfgSelectedScheme(active).Name == kmmCfgSelectedScheme(working).Name;
            if (compare) {
                if (!comparedEvent(kmmCfgSelectedScheme(active), enabled, typeChanged, type, event, arg1))
                    return;
            } else {
                event = enabled ? "crosshair_enabled" : "crosshair_type_changed";
                arg1 = type.empty() ? "Cross" : type;
            }
        }
        cldSendCrosshairStats(event, package, arg1, "");
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_KMM, "{}: Failed in sending crosshair stats, exc {}", __func__, e.what());
    }
}
