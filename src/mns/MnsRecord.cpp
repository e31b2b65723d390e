// The user's commands of the top bar and the macro manager window: record,
// pause or resume, stop.

#include "cld/Cld.h"
#include "conf/Conf.h"
#include "mns/Mns.h"
#include "mns/MnsGlobals.h"
#include "mns/MnsMacroOps.h"
#include "mns/MnsMacroViewModel.h"
#include "mns/MnsPlayback.h"
#include "mns/MnsStore.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QVariant>

namespace {

// Toast 5 of the macro manager window: "No operation was performed".
constexpr int kToastNoOperation = 5;

// Steps 7 to 14 of a stop: the recording becomes a new macro (GUI thread, no
// reload pending).
void storeRecording(std::unique_ptr<MnsMacro> macro)
{
    if (macro->events.empty()) {
        XLOGI(XLOG_MOD_MNS, "mnsOnMacroStop: nothing was recorded");
        mnsRootOpenMacroManagerWindow();
        mnsRootShowMacroMessageToast(kToastNoOperation);
        return;
    }
    const std::shared_ptr<MnsMacroViewModel> list = mnsMacroList();
    auto info = std::make_shared<MnsMacroInfo>(macro->info);
    info->name = mnsGetUniqueMacroName(QString::fromLatin1(MNS_NEW_MACRO_BASE_NAME));
    info->isNew = true;
    info->id = -1;
    info->isFolder = false;
    info->parentFolder = -1;
    info->nestingLevel = 0;
    XLOGI(XLOG_MOD_MNS, "mnsOnMacroStop: new macro {} of {} events", xlogEscape(info->name.toStdString()),
        macro->events.size());
    if (list)
        list->insertMacroRow(info, -1);
    mnsSaveMacroToFile(*macro, info->name);
    mnsSaveToMacroMetaData(info);
    mnsRootOpenMacroManagerWindow();
    if (list)
        emit list->scrollToViewEnd();
}

void sendPauseStats(const char* event, bool isShortcutUsed)
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::string name;
    std::function<std::string()> package;
    {
        std::lock_guard lock(g.mutex);
        if (g.playing)
            name = g.playing->name.toStdString();
        package = g.player.currentPackage;
    }
    cldSendMacroShortcutStats(
        name, event, confGetInstance(), package ? package() : std::string(), isShortcutUsed);
}

} // namespace

void mnsOnMacroRecordClick()
{
    mnsBeginRecording();
    XLOGI(XLOG_MOD_MNS, "{}", __func__);
    mnsRootTopbarMacroControlVisibility(true, true, true);
}

void mnsOnMacroPauseResume(bool isShortcutUsed)
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    const char* stats = nullptr;
    {
        std::lock_guard lock(g.mutex);
        switch (g.macroState) {
        case MNS_MACRO_RECORDING:
        case MNS_MACRO_RECORDING_PAUSED:
            break;
        case MNS_MACRO_PLAYING:
            g.macroState = MNS_MACRO_PLAYING_PAUSED;
            stats = "pause running macro";
            break;
        case MNS_MACRO_PLAYING_PAUSED:
            g.macroState = MNS_MACRO_PLAYING;
            stats = "resume running macro";
            break;
        default:
            return;
        }
    }
    if (!stats) {
        mnsPauseResumeRecording();
        return;
    }
    g.condition.notify_all();
    sendPauseStats(stats, isShortcutUsed);
}

void mnsOnMacroStop()
{
    MnsMacroScheduleGlobals& g = mnsGlobals();
    std::unique_ptr<MnsMacro> macro;
    bool reloadPending = false;
    {
        std::lock_guard lock(g.mutex);
        XLOGI(XLOG_MOD_MNS, "{}, macroStateBeforeStop: {}", __func__, mnsMacroStateName(g.macroState));
        if (g.macroState != MNS_MACRO_RECORDING && g.macroState != MNS_MACRO_RECORDING_PAUSED) {
            // A playback wakes and ends through its own end steps.
            g.macroState = MNS_MACRO_STOPPED;
            g.condition.notify_all();
            return;
        }
        mnsRecordHeldReleases(g);
        macro = std::move(g.recording);
        g.macroState = MNS_MACRO_STOPPED;
        reloadPending = g.isMetadataReloadPending;
    }
    if (!macro)
        return;
    // The new macro joins the list a pending reload is about to replace only
    // after that reload: here, on the GUI thread, it is applied first rather
    // than waited for (it is queued to this very thread).
    if (mnsOnGuiThread()) {
        if (reloadPending)
            mnsReloadMacroMetadataAndWindow(nullptr);
        storeRecording(std::move(macro));
        return;
    }
    std::shared_ptr<MnsMacro> shared(std::move(macro));
    mnsQueueOnGui([shared] {
        mnsReloadMacroMetadataAndWindow(nullptr); // nothing when no reload is pending
        storeRecording(std::make_unique<MnsMacro>(std::move(*shared)));
    });
}
