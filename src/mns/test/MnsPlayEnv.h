#pragma once
// A macro module started on a QML root object that stands in for the player
// window: its functions note each call, and its "fStopMacro" stops the macro
// through "mnsBackend" as the top bar does. The playback clock is shortened
// (a recorded millisecond is 100 us, a second of the settings 10 ms, a
// minute 30 ms); the player's UI handler notes each played UI event with the
// time it came.

#include "MnsTestEnv.h"
#include "imaptest/ImapTestKit.h"
#include "ipctest/IpcTestKit.h"
#include "mns/Mns.h"
#include "mns/MnsGlobals.h"
#include "mns/MnsLog.h"
#include "mns/MnsMacroViewModel.h"
#include "mns/MnsStore.h"
#include "mns/qml/MnsQml.h"

#include <QCoreApplication>
#include <QJSValue>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

inline constexpr int64_t kPlayUsPerMs = 100;
inline constexpr int64_t kPlayUsPerSecond = 10'000;
inline constexpr int64_t kPlayUsPerMinute = 30'000;

struct MnsPlayEnv {
    explicit MnsPlayEnv(const std::string& confText = "")
    {
        ipcTestEnsureApp();
        mnsResetForTest();
        mnsTestDataDir("kbo.instance.Pie64.display_name=\"Pie 64\"\n" + confText);
        confSetCurrentInstance("Pie64");
        qml = std::make_unique<QQmlEngine>();
        QQmlComponent component(qml.get());
        component.setData(R"(
import QtQml 2.15
QtObject {
    property var calls: []
    property QtObject pMacroManagerWindow: null
    function fTopbarMacroControlVisibility(visible, recording, timer) {
        calls.push("visibility " + visible + " " + recording + " " + timer)
    }
    function fTopbarMacroControlNameUpdate(name, dependent) { calls.push("name " + name + " " + dependent) }
    function fTopbarMacroControlIterationUpdate(count) { calls.push("iteration " + count) }
    function fOpenMacroManagerWindow() { calls.push("open") }
    function fDestroyMacroManagerWindow() { calls.push("destroy") }
    function fCloseMacroManagerWindow() { calls.push("close") }
    function fShowMacroMessageToast(code) { calls.push("toast " + code) }
    function fShowMacroImportSuccessToast(code, count) { calls.push("import toast " + code + " " + count) }
    function fImportMacros() { calls.push("import sorted") }
    function fStopMacro() { calls.push("stop"); mnsBackend.onMacroStopped() }
}
)",
            QUrl());
        root.reset(component.create());
        mnsInit("Pie64", root.get());
        mnsSetTimingForTest({ kPlayUsPerMs, kPlayUsPerSecond, kPlayUsPerMinute });
        MnsUiHandlers ui;
        ui.applyUiEvent = [this](int code) {
            std::lock_guard lock(mutex);
            played.emplace_back(code, mnsMonotonicUs());
        };
        ui.setVolume = [](bool, int, int) {};
        mnsSetUiHandlers(ui);
        MnsPlayerHooks hooks;
        hooks.restartPlayer = [this] {
            std::lock_guard lock(mutex);
            ++restarts;
        };
        hooks.currentPackage = [] { return std::string("com.example.game"); };
        mnsSetPlayerHooks(hooks);
        engine.start();
    }
    ~MnsPlayEnv()
    {
        // A playback still running ends before the next test.
        if (mnsIsMacroPlayingOrPaused()) {
            mnsOnMacroStop();
            waitForCall("visibility false false false");
        }
        // Saves this test queued run on its own folder, not the next test's.
        QCoreApplication::processEvents();
        mnsResetForTest();
        root.reset();
        qml.reset();
    }

    // A plain macro row whose events are UI events: (time in ms, UI code).
    MnsMacroInfoPtr addMacro(const QString& name, const std::vector<std::pair<int, int>>& uiEvents)
    {
        MnsMacro macro;
        for (const auto& [at, code] : uiEvents) {
            auto e = std::make_unique<MnsUiEvent>(mnsUiEventName(code));
            e->Timestamp = at;
            macro.events.push_back(std::move(e));
        }
        return addMacro(name, std::move(macro.events));
    }
    MnsMacroInfoPtr addMacro(const QString& name, MnsEventList events)
    {
        MnsMacro macro;
        macro.events = std::move(events);
        mnsSaveMacroToFile(macro, name);
        auto row = std::make_shared<MnsMacroInfo>();
        row->name = name;
        row->id = -1;
        mnsMacroList()->insertMacroRow(row, -1);
        return row;
    }
    // A merged macro: one step a list of names, with its loops and speed.
    MnsMacroInfoPtr addMerged(const QString& name, std::vector<MnsMergeConfigration> steps)
    {
        auto row = std::make_shared<MnsMacroInfo>();
        row->name = name;
        row->id = -1;
        for (MnsMergeConfigration& step : steps)
            row->mergeConfigurations.append(std::make_shared<MnsMergeConfigration>(std::move(step)));
        mnsMacroList()->insertMacroRow(row, -1);
        return row;
    }
    // An engine control on these keys, whose runtime notes what reaches it.
    ImapTestRt& addKeyControl(const std::string& keys)
    {
        auto control = std::make_unique<ImapTestControl>();
        imapParseKeys(control->keys, keys, "");
        return engine.add(std::move(control));
    }
    // Republishes the rows after their settings were changed in place.
    void settingsChanged(const MnsMacroInfoPtr& row) { mnsMacroList()->refreshMacroRow(row->name); }

    std::vector<std::string> calls() const
    {
        return toStd(root->property("calls").value<QJSValue>().toVariant().toStringList());
    }
    static std::vector<std::string> toStd(const QStringList& list)
    {
        std::vector<std::string> out;
        for (const QString& s : list)
            out.push_back(s.toStdString());
        return out;
    }
    bool hasCall(const std::string& call) const
    {
        for (const std::string& c : calls())
            if (c == call)
                return true;
        return false;
    }
    bool waitForCall(const std::string& call, int timeoutMs = 20000)
    {
        return ipcTestPump([&] { return hasCall(call); }, timeoutMs);
    }
    // Plays name and waits until its playback thread has ended.
    bool playToEnd(const std::string& name)
    {
        askedUs = mnsMonotonicUs();
        mnsPlayMacro(name, 0);
        return waitForCall("visibility false false false");
    }
    // Microseconds from the last playToEnd's request to played event i: the
    // playback times its events from its start, which comes after the
    // request, so each event's due time is a lower bound of this. (A gap
    // from the first played event is not: that event is as late as its own
    // play took.)
    int64_t sinceAskedUs(size_t i)
    {
        std::lock_guard lock(mutex);
        return played.at(i).second - askedUs;
    }
    std::vector<std::pair<int, int64_t>> playedEvents()
    {
        std::lock_guard lock(mutex);
        return played;
    }
    std::vector<int> playedCodes()
    {
        std::vector<int> out;
        for (const auto& [code, at] : playedEvents())
            out.push_back(code);
        return out;
    }
    size_t playedCount()
    {
        std::lock_guard lock(mutex);
        return played.size();
    }
    // The statuses the activity log holds, oldest first.
    static std::vector<std::string> logStatuses()
    {
        std::vector<std::string> out;
        for (const MnsMacroHistoryInfo& e : mnsLogEntriesForTest())
            out.insert(
                out.begin(), e.activity.toStdString() + " " + mnsLogStatusWord(e.status).toStdString());
        return out;
    }

    std::unique_ptr<QQmlEngine> qml;
    std::unique_ptr<QObject> root;
    ImapTestEngine engine;
    std::mutex mutex;
    std::vector<std::pair<int, int64_t>> played; // UI code, monotonic us
    int64_t askedUs = 0; // when playToEnd asked for the playback
    int restarts = 0;
};
