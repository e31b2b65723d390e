// The actions of a clicked button of a requirement rule's message window.
#include "grm/Grm.h"
#include "grm/GrmState.h"

#include "cld/Cld.h"
#include "conf/Conf.h"
#include "gcall/Gcall.h"
#include "ui/UiOpen.h"
#include "utl/UtlDirs.h"
#include "xpl/Xerr.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/Xproc.h"
#include "xpl/Xroot.h"
#include "xpl/Xstr.h"

#include <QUrl>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <iterator>
#include <mutex>

std::filesystem::path grmRulesFolder() { return utlDataDir() / "Engine"; }

int grmGetActionType(const std::string& name)
{
    static const char* const kNames[]
        = { "UpdateRam", "UserBrowser", "DownloadFileAndExecute", "GlMode", "MemAllocator", "DeviceProfile",
              "DPI", "CpuCores", "Resolution", "RestartKestrabox", "RestartMachine", "Fps", "EditConf",
              "ClearAppData", "ContinueAnyway", "ChangeAndroidImage", "UpgradeEngine" };
    for (int i = 0; i < static_cast<int>(std::size(kNames)); i++)
        if (name == kNames[i])
            return i;
    return GRM_ACTION_NONE;
}

namespace {

std::mutex gToolMutex;
GrmToolRunner gToolRunner; // tests
std::atomic<int> gGlCheckTimeoutMs { GRM_GL_CHECK_TIMEOUT_MS };

int runTool(const std::vector<std::string>& argv, int* exitCode)
{
    {
        std::lock_guard lock(gToolMutex);
        if (gToolRunner)
            return gToolRunner(argv, exitCode);
    }
    XprocHandle h;
    if (const int err = xprocCreate(&h, argv))
        return err;
    const int timeoutMs = gGlCheckTimeoutMs.load();
    const int err = xprocWaitFor(&h, timeoutMs, exitCode);
    if (err == XERR_TIMEDOUT) {
        // A check that does not end counts as failed; the tool is ended.
        XLOGE(XLOG_MOD_GRM, "grmPerformAction: {} still runs after {} ms; ended", argv[0], timeoutMs);
        xprocKill(&h, 1);
        xprocWait(&h, nullptr);
        *exitCode = -1;
        return 0;
    }
    return err;
}

// The text up to the first separator (all of it without one).
std::string_view upTo(std::string_view text, char separator)
{
    return text.substr(0, std::min(text.find(separator), text.size()));
}

std::string lowerCopy(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// One call's run of a button's actions.
class ActionRun {
public:
    ActionRun(const std::string& package, bool dontShowAgain, const std::string& ruleId,
        const std::string& selectedOption, const std::string& messageType)
        : mPackage(package)
        , mDontShowAgain(dontShowAgain)
        , mRuleId(ruleId)
        , mOption(selectedOption)
        , mType(messageType)
    {
    }

    // false: the remaining actions are not run.
    bool run(const GrmAction& a)
    {
        const auto param = [&](const char* key) -> const std::string* {
            const auto it = a.actionDictionary.find(key);
            return it == a.actionDictionary.end() ? nullptr : &it->second;
        };
        const std::string* value = param("actionValue");
        switch (a.actionType) {
        case GRM_ACTION_UPDATE_RAM:
            if (value)
                setInt(*value, "ram", "Could not set RAM : {} for ruleId : {}", true);
            break;
        case GRM_ACTION_USER_BROWSER:
            if (const std::string* url = param("click_action_value"))
                openPage(*url);
            break;
        case GRM_ACTION_DOWNLOAD_FILE_AND_EXECUTE:
            if (const std::string* url = param("url")) {
                // Nothing is downloaded or started: the rule names no signature
                // a program could be checked against. The request is recorded.
                const std::string* file = param("fileName");
                XLOGW(XLOG_MOD_GRM,
                    "{}: rule {} asks to download and run {} from {}; refused, it cannot be checked", kWhat,
                    xlogEscape(mRuleId), xlogEscape(file ? *file : std::string()), xlogEscape(*url));
                if (const int err = xplHostAction("grm DownloadFileAndExecute refused: url " + *url
                        + " fileName " + (file ? *file : std::string())))
                    XLOGE(XLOG_MOD_GRM, "{}: cannot record the refused download: err {}", kWhat, err);
            }
            break;
        case GRM_ACTION_GL_MODE:
            if (value)
                glMode(*value);
            break;
        case GRM_ACTION_MEM_ALLOCATOR:
            if (value) {
                confSetInstanceString("libc_mem_allocator", *value);
                commit();
                mResult.restart = true;
            }
            break;
        case GRM_ACTION_DEVICE_PROFILE:
            if (const std::string* code = param("pCode")) {
                const std::string profile(upTo(*code, ','));
                confSetInstanceString("device_profile_code", profile); // left for a later commit
                gcallSetDeviceProfileRpc(profile, confGetInstanceString("device_carrier_code"));
            }
            break;
        case GRM_ACTION_DPI:
            if (value)
                setInt(*value, "dpi", "Could not set dpi : {} for ruleId : {}", false);
            break;
        case GRM_ACTION_CPU_CORES:
            if (value) {
                int32_t cores = 0;
                if (!grmParseInt32(*value, cores)) {
                    XLOGE(XLOG_MOD_GRM, "Could not set cores : {} for ruleId : {}", xlogEscape(*value),
                        xlogEscape(mRuleId));
                    break;
                }
                confSetInstanceI32("cpus", std::min(cores, 8));
                commit();
                mResult.configChanged = mResult.restart = true;
            }
            break;
        case GRM_ACTION_RESOLUTION:
            if (value)
                resolution(std::string(upTo(*value, ',')));
            break;
        case GRM_ACTION_RESTART_KESTRABOX:
            mResult.restart = true;
            break;
        case GRM_ACTION_RESTART_MACHINE:
            // Never carried out: the request is recorded for the user's host.
            if (const int err = xplHostAction("shutdown -r -t 0"))
                XLOGE(XLOG_MOD_GRM, "{}: cannot record the machine restart: err {}", kWhat, err);
            break;
        case GRM_ACTION_FPS:
            if (value)
                fps(*value);
            break;
        case GRM_ACTION_EDIT_CONF:
            if (value || param("param"))
                editConf(value ? *value : std::string(), param("param") ? *param("param") : std::string());
            break;
        case GRM_ACTION_CLEAR_APP_DATA:
            gcallClearAppDataRpc(mPackage);
            break;
        case GRM_ACTION_CONTINUE_ANYWAY:
            continueAnyway();
            break;
        case GRM_ACTION_CHANGE_ANDROID_IMAGE:
        case GRM_ACTION_UPGRADE_ENGINE:
            changeImage(param("url"));
            return false;
        default:
            break;
        }
        return true;
    }

    GrmActionResult result() const { return mResult; }

private:
    static constexpr const char* kWhat = "grmPerformAction";

    // Only web pages reach the default browser.
    bool openPage(const std::string& url)
    {
        if (uiWebAddress(QString::fromStdString(url), QUrl::StrictMode).isEmpty()) {
            XLOGW(XLOG_MOD_GRM, "{}: rule {}: {} is not a web page; not opened", kWhat, xlogEscape(mRuleId),
                xlogEscape(url));
            return false;
        }
        mResult.urls.push_back(url);
        return true;
    }
    void commit()
    {
        if (const int err = confCommit())
            XLOGE(XLOG_MOD_GRM, "{}: rule {}: commit failed: err {}", kWhat, xlogEscape(mRuleId), err);
    }
    void setInt(const std::string& text, const char* name, fmt::format_string<std::string, std::string> fail,
        bool notify)
    {
        int32_t v = 0;
        if (!grmParseInt32(text, v)) {
            XLOGE(XLOG_MOD_GRM, fail, xlogEscape(text), xlogEscape(mRuleId));
            return;
        }
        confSetInstanceI32(name, v);
        commit();
        mResult.restart = true;
        mResult.configChanged = mResult.configChanged || notify;
    }
    void glMode(const std::string& value)
    {
        const std::string_view mode = upTo(value, ',');
        const size_t cut = mode.find('_');
        const std::string engine = lowerCopy(cut == std::string_view::npos ? mode : mode.substr(0, cut));
        const std::string renderer = lowerCopy(cut == std::string_view::npos ? mode : mode.substr(cut + 1));
        const std::vector<std::string> argv = { xstrPathToUtf8(utlInstallDir() / "QV-GLCheck.exe"),
            renderer == "gl" ? "1" : "4", engine == "pga" ? "1" : "2" };
        int code = 0;
        if (const int err = runTool(argv, &code)) {
            XLOGE(XLOG_MOD_GRM, "{}: xprocCreate failed for QV-GlCheck.exe: err {}", kWhat, err);
            return;
        }
        if (code != 0) {
            XLOGE(XLOG_MOD_GRM, "Cannot switch to glmode: {} for ruleId: {}", xlogEscape(value),
                xlogEscape(mRuleId));
            return;
        }
        confSetInstanceString("graphics_engine", engine);
        confSetInstanceString("graphics_renderer", renderer);
        commit();
        mResult.configChanged = mResult.restart = true;
    }
    void resolution(const std::string& value)
    {
        const size_t x = value.find('x');
        const std::string width = x == std::string::npos ? value : value.substr(0, x);
        const std::string height = x == std::string::npos ? value : value.substr(x + 1);
        int32_t w = 0, h = 0;
        if (!grmParseInt32(width, w) || !grmParseInt32(height, h)) {
            XLOGE(XLOG_MOD_GRM, "Could not set height : {} and width : {} for ruleId : {}",
                xlogEscape(height), xlogEscape(width), xlogEscape(mRuleId));
            return;
        }
        confSetInstanceI32("fb_height", h);
        confSetInstanceI32("fb_width", w);
        commit();
        mResult.restart = true;
    }
    void fps(const std::string& value)
    {
        int32_t v = 0;
        if (!grmParseInt32(value, v)) {
            XLOGE(XLOG_MOD_GRM, "Could not set fps : {} for ruleId : {}", xlogEscape(value),
                xlogEscape(mRuleId));
            return;
        }
        if (v > 60) {
            confSetInstanceBool("enable_high_fps", true);
            if (confGetInstanceBool("enable_vsync"))
                confSetInstanceBool("enable_vsync", false);
        }
        confSetInstanceI32("max_fps", v);
        commit();
        mResult.restart = true;
    }
    void editConf(const std::string& value, const std::string& pattern)
    {
        const size_t dot = pattern.find('.');
        const std::string rest = dot == std::string::npos ? pattern : pattern.substr(dot + 1);
        ConfPropType type = ConfPropType::None;
        std::string key = pattern;
        if (upTo(rest, '.') == "instance") {
            static constexpr std::string_view kMark = "{instance}";
            if (const size_t at = rest.find(kMark); at != std::string::npos) {
                const size_t nameAt = at + kMark.size() + 1;
                type = confGetPropType(nameAt < rest.size() ? rest.substr(nameAt) : std::string(), true);
                const size_t inPattern = pattern.find(kMark);
                key = pattern.substr(0, inPattern) + grmInstanceName()
                    + pattern.substr(inPattern + kMark.size());
            }
        } else {
            type = confGetPropType(rest, false);
        }
        // The setters stop the process on a key the store refuses.
        if (type != ConfPropType::None && !confValidateProp(key, type, false)) {
            XLOGE(XLOG_MOD_GRM, "Could not set conf value : {} to {} for ruleId : {}", xlogEscape(pattern),
                xlogEscape(value), xlogEscape(mRuleId));
            return;
        }
        int rc = 0;
        bool parsed = true;
        switch (type) {
        case ConfPropType::I32: {
            int32_t v = 0;
            parsed = grmParseInt32(value, v);
            if (parsed)
                rc = confSetI32(key, v);
            break;
        }
        case ConfPropType::I64: {
            int64_t v = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
            parsed = ec == std::errc() && end != value.data();
            if (parsed)
                rc = confSetI64(key, v);
            break;
        }
        case ConfPropType::List:
            rc = confSetListString(key, value);
            break;
        case ConfPropType::Bool:
            rc = confSetBool(key, value == "true");
            break;
        case ConfPropType::String:
            rc = confSetString(key, value);
            break;
        default:
            return; // not a property of this build
        }
        if (!parsed || rc != 0) {
            XLOGE(XLOG_MOD_GRM, "Could not set conf value : {} to {} for ruleId : {}", xlogEscape(pattern),
                xlogEscape(value), xlogEscape(mRuleId));
            return;
        }
        commit();
        mResult.restart = true;
    }
    bool imageWindow() const
    {
        return mType == "changeAndroidImage" || mType == "upgradeEngine"
            || mType == "upgradeEngineWithChangeAndroidImage";
    }
    void continueAnyway()
    {
        if (mDontShowAgain) {
            std::vector<std::string> ignored = confGetInstanceList("grm_ignored_rules");
            ignored.push_back(mRuleId);
            if (confSetInstanceList("grm_ignored_rules", ignored) != 0 || confCommit() != 0)
                XLOGE(XLOG_MOD_GRM, "{}: cannot remember the dismissed rule {}", kWhat, xlogEscape(mRuleId));
        }
        if (imageWindow())
            cldSendPopupStats(mType, "skipped", mPackage, "", mDontShowAgain ? "true" : "false");
        mResult.continueLaunch = true;
    }
    void changeImage(const std::string* url)
    {
        if (mOption == "primary") {
            boost::json::object data;
            data["package"] = mPackage;
            data["instance"] = mType == "upgradeEngine" ? grmInstanceName() : std::string();
            boost::json::object event;
            event["event"] = "changeAndroidImage";
            event["data"] = std::move(data);
            mResult.kbxArgument = "KestraBoxX:" + boost::json::serialize(event);
            cldSendPopupStats(mType, "continue_clicked", mPackage, "", "kbx");
        } else if (mOption == "secondary" && url) {
            if (openPage(*url))
                cldSendPopupStats(mType, "continue_clicked", mPackage, *url, "website");
        }
    }

    const std::string& mPackage;
    const bool mDontShowAgain;
    const std::string& mRuleId;
    const std::string& mOption;
    const std::string& mType;
    GrmActionResult mResult;
};

} // namespace

bool grmParseInt32(std::string_view text, int32_t& value)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    text.remove_prefix(i);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1); // from_chars takes "-" only
        if (!text.empty() && text.front() == '-')
            return false;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end != text.data();
}

void grmSetGlCheckTimeoutForTest(int timeoutMs)
{
    gGlCheckTimeoutMs = timeoutMs > 0 ? timeoutMs : GRM_GL_CHECK_TIMEOUT_MS;
}

void grmSetToolRunnerForTest(GrmToolRunner runner)
{
    std::lock_guard lock(gToolMutex);
    gToolRunner = std::move(runner);
}

GrmActionResult grmPerformAction(const std::string& package, const std::vector<GrmAction>& actions,
    bool dontShowAgain, const std::string& ruleId, const std::string& selectedOption,
    const std::string& messageType)
{
    XLOGI(XLOG_MOD_GRM, "{}: package {} rule {} actions {} dontShowAgain {} option {} type {}", __func__,
        xlogEscape(package), xlogEscape(ruleId), actions.size(), dontShowAgain ? 1 : 0,
        xlogEscape(selectedOption), xlogEscape(messageType));
    ActionRun run(package, dontShowAgain, ruleId, selectedOption, messageType);
    for (const GrmAction& a : actions)
        if (!run.run(a))
            break;
    return run.result();
}
