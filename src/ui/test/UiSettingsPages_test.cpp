// The settings pages (the framework's and the player's own) in the settings
// window, over a temporary configuration with injected host memory and CPUs
// and a recording "plrBackend": what each control writes, what each page
// reads back, and the branches of saving (restart prompts, applied
// switches, the guest's refusals, toasts).
#include "UiSettingsTest.h"

#include <QSignalSpy>

namespace {

// Works the controls of each settings page and checks what lands in the configuration and which
// calls reach the recording player. A test writes a configuration, opens a page with openPage and
// uses helpers that find controls by name in window_, so no helper works before a page is open.
// backend_ shows pending values at once, and confIsModified tells whether they are committed yet.
// plr_.calls keeps growing, which is why tests clear it just before the step they look at. Before
// a further page is opened, the former window is closed or objects_ is cleared.
class UiSettingsPages : public UiSettingsTest {
protected:
    // The page of that file in a settings window opened by parentWindow;
    // pVmName goes only to the pages that take it.
    QObject* openPage(
        const char* file, const std::string& parentWindow = "plr", const std::string& vmName = "")
    {
        // For a page that takes the instance name this gives ({ "pParentWindow": "plr", "pVmName":
        // "Pie64" }). The round brackets make QML read the braces as an object and not as a block
        // of statements. The names are pasted in as they are, so they must hold no quotes.
        const std::string args = "({ \"pParentWindow\": \"" + parentWindow + "\""
            + (vmName.empty() ? "" : ", \"pVmName\": \"" + vmName + "\"") + " })";
        // Kept in the member because item and all helpers built on it search this window. The
        // parent's name goes in twice: to the window here and to the page through its arguments.
        window_ = openSettings(std::string("SettingElementModel { pQmlSource: \"") + file
                + "\"; pComponentArgs: " + args + " }\n",
            parentWindow);
        // Null goes back to the test, which asserts on it; the tests stop there and never reach
        // the helpers without a window.
        if (!window_)
            return nullptr;
        const std::vector<UiSettingElementModel*> e = elementsOf(window_);
        // The document declares a single element, so the first one's component object is the
        // page's root, on which tests read properties and call functions.
        return e.empty() ? nullptr : e[0]->componentObj();
    }
    QObject* item(const char* name) const
    {
        // Without a window the lookup is skipped and a failure recorded. The failure does not end
        // the test and null is returned, so the name has to exist on the page that is open.
        QObject* o = window_ ? uiTestItem(window_, name) : nullptr;
        EXPECT_NE(o, nullptr) << name;
        return o;
    }
    // What a person's choice does: the control's state, then its signal.
    void activate(const char* combo, int index)
    {
        // The index is set first, since the page's handler may read it from the control. Invoking
        // a signal by its name emits it; the signal has to take one int.
        QObject* o = item(combo);
        o->setProperty("currentIndex", index);
        QMetaObject::invokeMethod(o, "activated", Q_ARG(int, index));
    }
    void toggle(const char* button, bool on)
    {
        // Takes the state wanted afterwards and does not flip the present one. The new state is in
        // place when the handler of toggled runs.
        QObject* o = item(button);
        o->setProperty("checked", on);
        QMetaObject::invokeMethod(o, "toggled");
    }
    void click(const char* button)
    {
        // A checkable control, such as a radio button, is checked before its signal, as a real
        // click would leave it. It is never unchecked here, so switches that go off are worked
        // through toggle.
        QObject* o = item(button);
        if (o->property("checkable").toBool())
            o->setProperty("checked", true);
        QMetaObject::invokeMethod(o, "clicked");
    }
    void type(const char* field, const QString& text)
    {
        // Replaces the whole text without key events, so what the field refuses while typing is
        // bypassed and out-of-range values can be entered. Tests of that filter send keys with
        // QTest instead.
        QObject* o = item(field);
        o->setProperty("text", text);
        QMetaObject::invokeMethod(o, "textEdited");
    }
    void release(const char* slider, double value)
    {
        // No press is simulated, so the slider's pressed state is untouched when the signal comes.
        // The handler therefore sees what it sees after the handle was let go, with the new value
        // set.
        QObject* o = item(slider);
        o->setProperty("value", value);
        QMetaObject::invokeMethod(o, "pressedChanged");
    }
    QStringList comboTexts(const char* combo)
    {
        // The model is read as a list of maps and only the "text" entry of each row is kept, in
        // row order. A row without one gives an empty string, so it still counts in a comparison.
        QStringList out;
        for (const QVariant& v : item(combo)->property("model").toList())
            out << v.toMap().value(QStringLiteral("text")).toString();
        return out;
    }
    bool saveEnabled() { return item("saveButton")->property("enabled").toBool(); }
    void save() { QMetaObject::invokeMethod(item("saveButton"), "clicked"); }
    bool checked(const char* name) { return item(name)->property("checked").toBool(); }
    // isVisible is false as well when a parent is hidden, so this answers for a control inside a
    // hidden section, too. The name must belong to a visual item, since the cast is not checked.
    bool shown(const char* name) { return static_cast<QQuickItem*>(item(name))->isVisible(); }
    QString toast()
    {
        // Gives the first text found within the toast, and an empty string if it has none. It says
        // nothing about whether the toast can be seen; that is what toastShown is for.
        std::vector<QQuickItem*> all;
        uiTestCollect(static_cast<QQuickItem*>(item("settingsToast")), all);
        for (QQuickItem* i : all)
            if (i->inherits("QQuickText"))
                return i->property("text").toString();
        return {};
    }
    bool toastShown()
    {
        // The opacity is polled because it may still be zero right after the save. Anything above
        // zero is enough, so the check does not wait for a fade to end.
        QObject* t = item("settingsToast");
        return uiTestWaitFor([&] { return t->property("opacity").toDouble() > 0; });
    }
    // Reads a key of the instance, given without its prefix, such as "ram". flag below reads a
    // global key instead, which needs its full name, such as "kbo.mem_swap_enabled". Both also
    // return values that are not committed yet.
    int i32(const char* key) { return backend_->confGetInstanceI32(QString::fromLatin1(key)); }
    bool flag(const char* key) { return backend_->confGetBool(QString::fromLatin1(key)); }

    // The custom entries listed, in order; one of them; a part of one.
    QStringList entryTexts()
    {
        // Hidden entries are left out, so the list matches what can be seen. The text is taken
        // from the choice inside each entry, because the entry itself only carries the shared name
        // "customEntry".
        QStringList out;
        for (QQuickItem* i : uiTestItems(window_))
            if (i->objectName() == QLatin1String("customEntry") && i->isVisible())
                out << part(i, "customChoice")->property("text").toString();
        return out;
    }
    QQuickItem* entry(const char* text)
    {
        // Several entries share one object name, so they are told apart by the text of their
        // choice, which has to match in full: "1200 x 700" with its spaces. Null means that no
        // such entry is visible.
        for (QQuickItem* i : uiTestItems(window_))
            if (i->objectName() == QLatin1String("customEntry") && i->isVisible()
                && part(i, "customChoice")->property("text").toString() == QLatin1String(text))
                return i;
        return nullptr;
    }
    static QQuickItem* part(QQuickItem* item, const char* name)
    {
        // Searches only below the given item, as every custom entry has parts of the same names.
        // When nothing matches, a failure is recorded and the item itself returned, so that
        // callers can go on without a null check.
        std::vector<QQuickItem*> all;
        uiTestCollect(item, all);
        for (QQuickItem* i : all)
            if (i->objectName() == QLatin1String(name))
                return i;
        ADD_FAILURE() << "no " << name;
        return item;
    }

    // Set by openPage, or by the one test that opens two pages itself. A test that clears objects_
    // and goes on must open another page before it uses a helper again.
    QQuickWindow* window_ = nullptr;
};

// The common starting point: 4 CPUs, 4096 MB, 60 frames, 1920 x 1080 at 240 dpi. Tests append
// their own lines to it and compare with these numbers after a discard or a refusal, so a change
// here reaches many expectations.
constexpr char kPie64[] = "kbo.instance.Pie64.cpus=\"4\"\n"
                          "kbo.instance.Pie64.ram=\"4096\"\n"
                          "kbo.instance.Pie64.max_fps=\"60\"\n"
                          "kbo.instance.Pie64.fb_width=\"1920\"\n"
                          "kbo.instance.Pie64.fb_height=\"1080\"\n"
                          "kbo.instance.Pie64.dpi=\"240\"\n";

// ---- performance ---------------------------------------------------------------------------------

TEST_F(UiSettingsPages, MemoryLimitAndPresetsFollowTheHostAndTheImage)
{
    const struct {
        int hostRamMb;
        const char* instance;
        // Three quarters of the host's memory: 8192 gives 6144, 12000 gives 9000 and 16384 gives
        // 12288. The 32-bit image is cut to 4096 where that share is larger, and takes the 3072 of
        // the 4096 MB host as it is.
        int maxRam;
        // In the order of the combo box, largest first and Custom last. For the Pie64 rows a
        // preset is listed when it fits the limit: 8 GB is 8192 and fits 9000 but not 6144, and 12
        // GB is 12288, just the limit of the 16 GB host.
        QStringList presets;
    } cases[] = {
        { 8192, "Pie64", 6144, { "Enhanced (4 GB)", "Standard (2 GB)", "Basic (1 GB)", "Custom (MB)" } },
        { 12000, "Pie64", 9000,
            { "High (8 GB)", "Enhanced (4 GB)", "Standard (2 GB)", "Basic (1 GB)", "Custom (MB)" } },
        { 16384, "Pie64", 12288,
            { "Extreme (12 GB)", "High (8 GB)", "Enhanced (4 GB)", "Standard (2 GB)", "Basic (1 GB)",
                "Custom (MB)" } },
        // A 32-bit image keeps 4 GB unless the host has less to give.
        { 16384, "Nougat32", 4096, { "Enhanced (4 GB)", "Standard (2 GB)", "Basic (1 GB)", "Custom (MB)" } },
        { 4096, "Nougat32", 3072, { "Enhanced (4 GB)", "Standard (2 GB)", "Basic (1 GB)", "Custom (MB)" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.hostRamMb) + " " + c.instance);
        // Set before the page opens, so that the limit and the lists are built from these facts
        // and not from the machine the test runs on.
        uiSetMachineFactsForTest(c.hostRamMb, 4);
        writeConf(
            std::string("kbo.instance.") + c.instance + ".ram=\"2048\"\n", QString::fromLatin1(c.instance));
        QObject* page = openPage("UiPerformanceSetting.qml", "plr", c.instance);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->property("pMaxRam").toInt(), c.maxRam);
        // The place of "Standard (2 GB)" moves with the list: row 1 on the 8 GB host, row 2 with
        // 12000 MB and row 3 with 16 GB. The selected row is therefore looked up in the expected
        // list below.
        EXPECT_EQ(comboTexts("ramPreset"), c.presets);
        // 2048 is the Standard preset; the custom CPU list stops at the host's 4.
        EXPECT_EQ(item("ramPreset")->property("currentIndex").toInt(), c.presets.indexOf("Standard (2 GB)"));
        EXPECT_EQ(item("cpuCustom")->property("count").toInt(), 4);
        // Done at the end of each round, so that the next one writes its configuration and opens
        // its page without the objects of this one.
        objects_.clear();
    }
}

TEST_F(UiSettingsPages, ACustomMemoryOutOfRangeKeepsTheLoadedValueAndSaveOff)
{
    // 8192 MB of host memory makes the upper end of the range 6144 and the preset list four rows
    // long, which puts Custom at index 3.
    uiSetMachineFactsForTest(8192, 8);
    writeConf(kPie64);
    QObject* page = openPage("UiPerformanceSetting.qml", "plr", "Pie64");
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(saveEnabled());
    activate("ramPreset", 3); // Custom (MB)
    EXPECT_TRUE(shown("ramCustom"));
    // One above the limit. The bubble has to name the range computed for this host, so its text
    // changes with the line that sets the facts.
    type("ramCustom", QStringLiteral("6145"));
    QObject* field = item("ramCustom");
    EXPECT_TRUE(field->property("pOpenErrorTemplate").toBool());
    EXPECT_EQ(field->property("pErrorTemplateContent").toString(),
        QStringLiteral("Supported memory allocation range is: 600-6144 MB"));
    // The refused number never reaches the configuration. What was loaded stays, nothing counts as
    // changed, and so Save stays off.
    EXPECT_EQ(i32("ram"), 4096);
    EXPECT_FALSE(saveEnabled());
    // Both ends belong to the range: 600 and 6144 are taken, 599 here and 6145 above are not. An
    // empty field is refused like a number out of range.
    for (const auto& [text, valid] :
        { std::pair { "599", false }, { "", false }, { "600", true }, { "6144", true } }) {
        type("ramCustom", QString::fromLatin1(text));
        EXPECT_EQ(field->property("pOpenErrorTemplate").toBool(), !valid) << text;
        EXPECT_EQ(saveEnabled(), valid) << text;
        EXPECT_EQ(i32("ram"), valid ? QByteArray(text).toInt() : 4096) << text;
    }
    // A preset closes the bubble and writes its value.
    type("ramCustom", QStringLiteral("9"));
    // Row 1 of this host's list is Standard, 2048 MB. Choosing it while "9" stands refused in the
    // field must clear the error, or Save would stay off for a value that is no longer used.
    activate("ramPreset", 1);
    EXPECT_FALSE(field->property("pOpenErrorTemplate").toBool());
    EXPECT_EQ(i32("ram"), 2048);
    EXPECT_TRUE(saveEnabled());
}

TEST_F(UiSettingsPages, FrameRateLimitFollowsHighFrameRateAndVsync)
{
    // Starts with vsync on, so that the first switch below has something to turn off.
    writeConf(std::string(kPie64) + "kbo.instance.Pie64.enable_vsync=\"1\"\n");
    QObject* page = openPage("UiPerformanceSetting.qml", "plr", "Pie64");
    ASSERT_NE(page, nullptr);
    QObject* slider = item("frameRate");
    EXPECT_EQ(slider->property("to").toInt(), 60);
    EXPECT_EQ(slider->property("pSelectedValueText").toString(), QStringLiteral("Frame rate : 60"));

    // High frame rate and vsync exclude each other: turning on the one writes the other as off, in
    // the switch and in the configuration. The slider's upper end goes from 60 to 240.
    toggle("highFps", true);
    EXPECT_FALSE(checked("vsync"));
    EXPECT_FALSE(backend_->confGetInstanceBool(QStringLiteral("enable_vsync")));
    EXPECT_TRUE(backend_->confGetInstanceBool(QStringLiteral("enable_high_fps")));
    EXPECT_EQ(slider->property("to").toInt(), 240);
    release("frameRate", 120);
    EXPECT_EQ(i32("max_fps"), 120);

    // Going back lowers the end to 60, so the 120 chosen before no longer fits. It is brought down
    // to 60 on the slider and also written, or the configuration would keep a rate that the page
    // cannot show.
    toggle("highFps", false);
    EXPECT_EQ(slider->property("value").toInt(), 60);
    EXPECT_EQ(slider->property("to").toInt(), 60);
    EXPECT_EQ(i32("max_fps"), 60);

    // The same exclusion from the other side: with 200 chosen, vsync turns high frame rate off,
    // and the rate is lowered to 60 as it is when that switch is used itself.
    toggle("highFps", true);
    release("frameRate", 200);
    toggle("vsync", true);
    EXPECT_FALSE(checked("highFps"));
    EXPECT_FALSE(backend_->confGetInstanceBool(QStringLiteral("enable_high_fps")));
    EXPECT_EQ(i32("max_fps"), 60);
    EXPECT_TRUE(backend_->confGetInstanceBool(QStringLiteral("enable_vsync")));
}

TEST_F(UiSettingsPages, AStoredRateAboveSixtyShowsAsSixtyWithoutHighFrameRate)
{
    // Both switches are stored as on, a pair that the page's own switches do not leave behind, so
    // the page has to settle it while loading.
    writeConf(std::string(kPie64)
        + "kbo.instance.Pie64.max_fps=\"144\"\n"
          "kbo.instance.Pie64.enable_high_fps=\"1\"\n"
          "kbo.instance.Pie64.enable_vsync=\"1\"\n");
    ASSERT_NE(openPage("UiPerformanceSetting.qml", "plr", "Pie64"), nullptr);
    // Vsync wins over a stored high frame rate.
    EXPECT_FALSE(checked("highFps"));
    EXPECT_EQ(item("frameRate")->property("value").toInt(), 60);
    // Only the display is corrected. Opening a page must not leave changes behind, or Save would
    // be on before the user has touched a control.
    EXPECT_FALSE(backend_->confIsModified());
}

TEST_F(UiSettingsPages, PerformanceModesWriteTheirMemoryKeysAndReadBack)
{
    const struct {
        const char* radio;
        bool swap, pcd, pcr;
        // Zero means that the mode does not write this limit; it is not a value expected in the
        // configuration.
        int pcdLimit, pcrLimit;
    } cases[] = {
        { "modeLowMemory", true, false, true, 0, 48 },
        { "modeHighPerformance", false, false, false, 0, 0 },
        { "modeBalanced", false, true, false, 40, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.radio);
        // 7 and 9 are neither of the limits that the modes write, so a limit left alone can be
        // told from one written. After the low memory mode the first is still 7 and the second is
        // 48; after the balanced mode they are 40 and 9; the high performance mode leaves 7 and 9.
        writeConf(std::string(kPie64) + "kbo.mem_pcd_pclimit=\"7\"\nkbo.mem_pcr_pclimit=\"9\"\n");
        ASSERT_NE(openPage("UiPerformanceSetting.qml", "plr", "Pie64"), nullptr);
        click(c.radio);
        EXPECT_EQ(flag("kbo.mem_swap_enabled"), c.swap);
        EXPECT_EQ(flag("kbo.mem_pcd_enabled"), c.pcd);
        EXPECT_EQ(flag("kbo.mem_pcr_enabled"), c.pcr);
        // A limit is written only by the mode that uses it.
        EXPECT_EQ(backend_->confGetI32(QStringLiteral("kbo.mem_pcd_pclimit")), c.pcdLimit ? c.pcdLimit : 7);
        EXPECT_EQ(backend_->confGetI32(QStringLiteral("kbo.mem_pcr_pclimit")), c.pcrLimit ? c.pcrLimit : 9);
        // Committed and opened anew, so that the radio button checked below can only come from
        // reading the stored keys. The mode is thus recognised by the combination it wrote.
        backend_->confCommit();
        objects_.clear();
        ASSERT_NE(openPage("UiPerformanceSetting.qml", "plr", "Pie64"), nullptr);
        EXPECT_TRUE(checked(c.radio));
        objects_.clear();
    }
}

TEST_F(UiSettingsPages, CpuChoicesAndTheirWarnings)
{
    // The stored status switches on the warning about a single core. Only the start of the text is
    // compared below.
    writeConf(std::string(kPie64) + "kbo.status.raw_mode=\"1\"\n");
    ASSERT_NE(openPage("UiPerformanceSetting.qml", "plr", "Pie64"), nullptr);
    QObject* warning = item("cpuWarning");
    EXPECT_TRUE(warning->property("text").toString().startsWith(
        QStringLiteral("KestraBox is currently limited to using 1 CPU core.")));
    activate("cpuPreset", 2); // Low (1 Core)
    // The single-core preset agrees with that limit, so the warning is hidden once it is chosen.
    EXPECT_EQ(i32("cpus"), 1);
    EXPECT_FALSE(shown("cpuWarning"));
    // Custom starts from the count chosen and shows its own list.
    activate("cpuPreset", 3);
    EXPECT_TRUE(shown("cpuCustom"));
    EXPECT_EQ(i32("cpus"), 1);
    // Rows of the custom list start at one CPU, so the count is the index plus one: index 5 writes
    // 6.
    activate("cpuCustom", 5);
    EXPECT_EQ(i32("cpus"), 6);

    // Written again without the status line, so that the warning below can only come from the
    // number of CPUs.
    writeConf(kPie64);
    objects_.clear();
    ASSERT_NE(openPage("UiPerformanceSetting.qml", "plr", "Pie64"), nullptr);
    activate("cpuPreset", 3);
    activate("cpuCustom", 7); // all 8 of the host
    EXPECT_EQ(item("cpuWarning")->property("text").toString(),
        QStringLiteral("Assigning all CPU cores to KestraBox will cause overall system to lag/slowdown"));
}

TEST_F(UiSettingsPages, SavingMemoryAsksToRestartAndRestartsCommitted)
{
    writeConf(kPie64);
    ASSERT_NE(openPage("UiPerformanceSetting.qml", "plr", "Pie64"), nullptr);
    // The signal is given by its text signature because the type of window_ does not declare it.
    // The spy has to exist before the choice in the prompt, since it counts only what is emitted
    // after its creation.
    QSignalSpy loader(window_, SIGNAL(showRestartLoader()));
    // The 16 GB host lists five presets before Custom, against three on the 8 GB host, hence index
    // 5 here.
    activate("ramPreset", 5); // Custom (MB) on the 16 GB host
    type("ramCustom", QStringLiteral("3000"));
    save();
    const QString title = QStringLiteral("Restart KestraBox");
    ASSERT_TRUE(waitForPrompt(title));
    EXPECT_EQ(prompt(title)->description(),
        QStringLiteral("Some of the changes need KestraBox to restart. Do you want to restart now?"));
    // Cleared after the prompt has come up, so that the list compared below holds just what the
    // answer caused.
    plr_.calls.clear();
    ASSERT_TRUE(choose(title, QStringLiteral("Restart Now")));
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(loader.count(), 1);
    // The changes must be in the store before the player restarts, as only committed values
    // outlast it. Together with the 3000 read next this shows a commit and not a discard, after
    // which 4096 would be read.
    EXPECT_FALSE(backend_->confIsModified());
    EXPECT_EQ(i32("ram"), 3000);
    // The order is compared as well: the player hears of the changed configuration first and is
    // then told to restart.
    EXPECT_EQ(plr_.calls, (std::vector<std::string> { "instanceConfigChanged", "restartPlayer" }));
}

TEST_F(UiSettingsPages, AModeChangeWithOtherInstancesSaysToRestartThemAndDiscardRereads)
{
    // Set before the page opens: with more than one instance the page shows its note and the
    // prompt gets the extra notice.
    plr_.instancesCount = 2;
    writeConf(kPie64);
    ASSERT_NE(openPage("UiPerformanceSetting.qml", "plr", "Pie64"), nullptr);
    EXPECT_TRUE(shown("modeNote"));
    click("modeLowMemory");
    save();
    const QString title = QStringLiteral("Restart KestraBox");
    ASSERT_TRUE(waitForPrompt(title));
    EXPECT_EQ(prompt(title)->notice(),
        QStringLiteral(
            "For the changes to reflect in other running instances, please manually restart them."));
    // Discarding does not just drop the pending keys. The page reads the configuration again, so
    // the balanced mode, which this configuration opens with, is checked once more and Save is
    // off.
    ASSERT_TRUE(choose(title, QStringLiteral("Discard Changes")));
    EXPECT_FALSE(backend_->confIsModified());
    EXPECT_TRUE(checked("modeBalanced"));
    EXPECT_FALSE(saveEnabled());
    // The list was not cleared before, so it may hold calls from opening or saving. Only a restart
    // as the last call is ruled out here.
    EXPECT_TRUE(plr_.calls.empty() || plr_.calls.back() != "restartPlayer");
}

TEST_F(UiSettingsPages, AFrameRateChangeCanWaitForTheNextRestart)
{
    writeConf(kPie64);
    ASSERT_NE(openPage("UiPerformanceSetting.qml", "plr", "Pie64"), nullptr);
    // The rate alone brings up a prompt titled differently from the one for memory, since a
    // running player can take the new rate and the restart may wait.
    release("frameRate", 45);
    toggle("fpsDisplay", true);
    save();
    const QString title = QStringLiteral("Restart needed");
    ASSERT_TRUE(waitForPrompt(title));
    EXPECT_EQ(prompt(title)->description(),
        QStringLiteral("Some of the changes need KestraBox to restart. Do you want to restart now?"));
    plr_.calls.clear();
    ASSERT_TRUE(choose(title, QStringLiteral("Restart Later")));
    // Waiting applies both changes to the running player: first the answer is counted, then the
    // display switch and the rate are sent. The rate goes out as the number on the slider, 45.
    EXPECT_EQ(plr_.calls,
        (std::vector<std::string> {
            "sendFpsSliderSettingStats:Restart later", "enableFpsDisplay:1", "setMaxFps:45" }));
    EXPECT_FALSE(backend_->confIsModified());
    EXPECT_TRUE(window_->isVisible());
    ASSERT_TRUE(toastShown());
    EXPECT_EQ(toast(), QStringLiteral("Changes saved"));

    // Closed with its cross, the prompt only reports it.
    release("frameRate", 30);
    save();
    ASSERT_TRUE(waitForPrompt(title));
    plr_.calls.clear();
    // The cross is neither answer: nothing is applied, and the rate of 30 stays pending. That is
    // why the next save brings the same prompt up again.
    QMetaObject::invokeMethod(prompt(title), "closeClicked");
    EXPECT_EQ(plr_.calls, (std::vector<std::string> { "sendFpsSliderSettingStats:Close" }));

    // Restarting now commits the rate first.
    save();
    ASSERT_TRUE(waitForPrompt(title));
    plr_.calls.clear();
    ASSERT_TRUE(choose(title, QStringLiteral("Restart Now")));
    // With a restart at hand the rate is not sent separately; the calls are only the counted
    // answer and the restart. The checks below make sure that 30 was stored.
    EXPECT_EQ(
        plr_.calls, (std::vector<std::string> { "sendFpsSliderSettingStats:Restart now", "restartPlayer" }));
    EXPECT_FALSE(backend_->confIsModified());
    EXPECT_EQ(i32("max_fps"), 30);
}

TEST_F(UiSettingsPages, SwitchesAloneApplyAtOnceWithoutAPrompt)
{
    writeConf(kPie64);
    ASSERT_NE(openPage("UiPerformanceSetting.qml", "plr", "Pie64"), nullptr);
    toggle("fpsDisplay", true);
    toggle("vsync", true);
    EXPECT_TRUE(saveEnabled());
    plr_.calls.clear();
    save();
    // Only switches that were changed are sent, each with its new state, and the display comes
    // before vsync.
    EXPECT_EQ(plr_.calls, (std::vector<std::string> { "enableFpsDisplay:1", "enableVsync:1" }));
    EXPECT_FALSE(backend_->confIsModified());
    EXPECT_FALSE(saveEnabled());
    ASSERT_TRUE(toastShown());
    // Looked up without waiting, and only after the toast has appeared, so the save has already
    // run to its visible end by then.
    EXPECT_EQ(prompt(QStringLiteral("Restart KestraBox")), nullptr);
}

TEST_F(UiSettingsPages, OutsideThePlayerSaveCommitsAndCloses)
{
    writeConf(kPie64);
    // Opened by another window than the player, the page hides its performance mode section and
    // has no player to ask.
    ASSERT_NE(openPage("UiPerformanceSetting.qml", "launcher", "Pie64"), nullptr);
    EXPECT_FALSE(shown("performanceMode"));
    // Row 1 of the presets stands for 2 CPUs. Inside the player a change of this page could ask
    // for a restart; here it is committed right away.
    activate("cpuPreset", 1);
    save();
    EXPECT_FALSE(backend_->confIsModified());
    EXPECT_EQ(i32("cpus"), 2);
    EXPECT_TRUE(uiTestWaitFor([&] { return !window_->isVisible(); }));
    // The list was never cleared in this test, so neither opening nor saving the page may have
    // called the player.
    EXPECT_TRUE(plr_.calls.empty());
}

// ---- display -------------------------------------------------------------------------------------

TEST_F(UiSettingsPages, AStoredSizeOfNoPresetOpensUnderCustomWithNothingSelected)
{
    // 1366 x 768 matches no preset and there is no custom list. The page falls back to its Custom
    // group with an empty selection instead of picking the nearest preset.
    writeConf("kbo.instance.Pie64.fb_width=\"1366\"\nkbo.instance.Pie64.fb_height=\"768\"\n");
    QObject* page = openPage("UiDisplaySetting.qml");
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(checked("orientation3"));
    EXPECT_EQ(page->property("pSelected").toString(), QString());
    EXPECT_TRUE(shown("noCustom"));
    EXPECT_EQ(item("noCustom")->property("text").toString(),
        QStringLiteral("There are no custom resolution presets"));
    EXPECT_FALSE(shown("recommended"));
    // The odd size must survive the opening. If the page wrote a replacement here, just looking at
    // it would change the instance.
    EXPECT_FALSE(backend_->confIsModified());
}

TEST_F(UiSettingsPages, OrientationsOfferTheirRecommendedSizeAndGiveBackTheStoredOne)
{
    writeConf(kPie64);
    QObject* page = openPage("UiDisplaySetting.qml");
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(checked("orientation0"));
    EXPECT_EQ(page->property("pSelected").toString(), QStringLiteral("1920 x 1080"));
    // The private X screen is 1280 x 1024: it exceeds no preset above 960 x 540 both ways.
    EXPECT_EQ(item("recommended")->property("text").toString(),
        QStringLiteral("Recommended resolution: 960 x 540"));

    // Portrait takes the recommended size with its sides swapped: 960 x 540 becomes 540 x 960. A
    // preset chosen this way is stored as not custom.
    click("orientation1");
    EXPECT_EQ(i32("fb_width"), 540);
    EXPECT_EQ(i32("fb_height"), 960);
    EXPECT_FALSE(backend_->confGetInstanceBool(QStringLiteral("custom_resolution_selected")));
    click("orientation2");
    EXPECT_EQ(i32("fb_width"), 2560);
    EXPECT_EQ(i32("fb_height"), 1080);
    EXPECT_TRUE(shown("ultrawideNote"));
    // The stored 1920 x 1080 comes back, not the recommended 960 x 540: trying the other
    // orientations must not lose the size the instance had.
    click("orientation0");
    EXPECT_EQ(i32("fb_width"), 1920);
    EXPECT_EQ(i32("fb_height"), 1080);

    // A size is recommended when the screen is larger both ways, and equal does not count. 1281 x
    // 721 is just above 1280 x 720, while 1280 x 720 itself falls to 960 x 540. The private screen
    // covers one case only, so the page's function is called with other sizes.
    const struct {
        int width, height;
        const char* recommended;
    } cases[] = {
        { 1921, 1081, "1920 x 1080" },
        { 1920, 1200, "1600 x 900" }, // not wider than 1920
        { 1601, 901, "1600 x 900" },
        { 1281, 721, "1280 x 720" },
        { 1280, 720, "960 x 540" },
    };
    for (const auto& c : cases) {
        QVariant r;
        // Functions written in QML take and return QVariant, so every argument and the result must
        // be passed as that type for the call to be found.
        ASSERT_TRUE(QMetaObject::invokeMethod(page, "fRecommendedFor", Q_RETURN_ARG(QVariant, r),
            Q_ARG(QVariant, c.width), Q_ARG(QVariant, c.height)));
        EXPECT_EQ(r.toString(), QString::fromLatin1(c.recommended)) << c.width << " x " << c.height;
    }
}

TEST_F(UiSettingsPages, CustomResolutionsAreCheckedAddedChosenAndDeleted)
{
    // This instance's own size is an entry too.
    writeConf(std::string(kPie64)
        + "kbo.custom_resolutions=\"1000 x 600,1920 x 1080\"\n"
          "kbo.instance.Pie64_1.fb_width=\"1000\"\n"
          "kbo.instance.Pie64_1.fb_height=\"600\"\n"
          "kbo.instance.Pie64_1.custom_resolution_selected=\"1\"\n");
    QObject* page = openPage("UiDisplaySetting.qml");
    ASSERT_NE(page, nullptr);
    click("orientation3");
    EXPECT_EQ(item("addResolution")->property("text").toString(), QStringLiteral("Add resolution"));
    click("addResolution");
    // Defaults: the current size.
    EXPECT_EQ(item("addWidth")->property("text").toString(), QStringLiteral("1920"));
    // Typed, a side takes four digits and nothing else.
    auto* width = static_cast<QQuickItem*>(item("addWidth"));
    // The field comes filled with 1920. Emptied first, it has room for typed digits, since it
    // takes no more than four.
    width->setProperty("text", QString());
    width->forceActiveFocus();
    // Sent as single keys to the focused field. The letter, the space and the dash are refused,
    // and of the digits 1, 2, 3, 4, 5 the last one is too many, so "1234" remains.
    for (const char c : std::string("1x2 3-45"))
        QTest::keyClick(window_, c);
    EXPECT_EQ(width->property("text").toString(), QStringLiteral("1234"));
    QObject* saveIcon = item("saveCustom");
    // The range is 480 to 3840 with both ends included. The third row has a valid width but no
    // height, which keeps the save icon off without an error on the width.
    for (const auto& [w, h, ok] : { std::tuple { "479", "600", false }, { "3841", "600", false },
             { "480", "", false }, { "480", "3840", true } }) {
        type("addWidth", QString::fromLatin1(w));
        type("addHeight", QString::fromLatin1(h));
        EXPECT_EQ(saveIcon->property("enabled").toBool(), ok) << w << " x " << h;
        // The expected bubble depends on the width alone: 479 and 3841 open it, 480 does not,
        // whatever the height is.
        EXPECT_EQ(item("addWidth")->property("pOpenErrorTemplate").toBool(),
            !(QByteArray(w).toInt() >= 480 && QByteArray(w).toInt() <= 3840));
    }
    EXPECT_EQ(item("addWidth")->property("pErrorTemplateContent").toString(),
        QStringLiteral("Supported resolution range for Width is : 480-3840"));
    EXPECT_EQ(item("addHeight")->property("pErrorTemplateContent").toString(),
        QStringLiteral("Supported resolution range for Height is : 480-3840"));
    // Both sides are in range, so only the rule against duplicates can refuse this pair. It stands
    // in the stored list as "1000 x 600".
    type("addWidth", QStringLiteral("1000"));
    type("addHeight", QStringLiteral("600"));
    click("saveCustom");
    EXPECT_TRUE(shown("duplicate"));
    EXPECT_EQ(item("duplicate")->property("text").toString(),
        QStringLiteral("This custom resolution already exists"));

    // A new entry drops pending changes, is stored at once and reaches the
    // other instances; the page stays under Custom and lists it.
    backend_->confSetInstanceI32(QStringLiteral("dpi"), 320);
    type("addWidth", QStringLiteral("1200"));
    type("addHeight", QStringLiteral("700"));
    plr_.calls.clear();
    click("saveCustom");
    // The new entry goes to the end; the list is not sorted by size.
    EXPECT_EQ(
        backend_->getCustomResolutionList(), (QStringList { "1000 x 600", "1920 x 1080", "1200 x 700" }));
    EXPECT_FALSE(backend_->confIsModified());
    // The density of 320 set just before was pending. Adding an entry commits at once, so pending
    // changes are dropped first, or they would be stored without having been saved by the user.
    EXPECT_EQ(i32("dpi"), 240);
    EXPECT_TRUE(plr_.called("reloadConfInAllInstances:0"));
    EXPECT_TRUE(checked("orientation3"));
    EXPECT_EQ(entryTexts(), (QStringList { "1000 x 600", "1920 x 1080", "1200 x 700" }));

    // Chosen, a custom entry marks the instance's size as custom.
    QVariant r;
    // The page's own function is called with the entry's text and true for a custom one. The size
    // it writes is only pending, which matters for the delete cases below.
    QMetaObject::invokeMethod(
        page, "fSelect", Q_RETURN_ARG(QVariant, r), Q_ARG(QVariant, "1200 x 700"), Q_ARG(QVariant, true));
    EXPECT_EQ(i32("fb_width"), 1200);
    EXPECT_TRUE(backend_->confGetInstanceBool(QStringLiteral("custom_resolution_selected")));

    // Hovered anywhere, its text included, an entry offers its delete icon
    // only when it may go: neither this instance's size nor one another
    // instance uses (asked once every instance reloaded its settings). No
    // other entry shows one meanwhile.
    const char* const all[] = { "1000 x 600", "1920 x 1080", "1200 x 700" };
    // The instance's stored size is 1920 x 1080, and Pie64_1 uses 1000 x 600, so neither may go.
    // 1200 x 700 is merely the pending choice and may. It comes again as the last row, so that the
    // pointer rests on it when its icon is clicked below.
    const struct {
        const char* entry;
        bool deletable;
    } cases[] = { { "1200 x 700", true }, { "1000 x 600", false }, { "1920 x 1080", false },
        { "1200 x 700", true } };
    plr_.calls.clear();
    for (const auto& c : cases) {
        QQuickItem* e = entry(c.entry);
        ASSERT_NE(e, nullptr) << c.entry;
        // Along its text, as a pointer comes.
        for (const qreal x : { 20, 40 })
            QTest::mouseMove(window_, e->mapToScene(QPointF(x, e->height() / 2)).toPoint());
        // All three entries are looked at for every pointer position, so an icon left behind on
        // the entry hovered before would be found.
        for (const char* other : all)
            EXPECT_EQ(
                part(entry(other), "deleteCustom")->isVisible(), other == std::string(c.entry) && c.deletable)
                << other << " with the pointer on " << c.entry;
    }
    EXPECT_TRUE(plr_.called("reloadConfInAllInstances:1"));
    // Its icon drops the pending changes, removes it and tells the instances.
    QQuickItem* free = entry("1200 x 700");
    ASSERT_NE(free, nullptr);
    QQuickItem* icon = part(free, "deleteCustom");
    plr_.calls.clear();
    // QTest wants window coordinates, so a point within the icon is mapped to the scene. This is a
    // real click, so the icon has to be visible and on top at that point.
    QTest::mouseClick(window_, Qt::LeftButton, {}, icon->mapToScene(QPointF(8, 8)).toPoint());
    EXPECT_EQ(backend_->getCustomResolutionList(), (QStringList { "1000 x 600", "1920 x 1080" }));
    EXPECT_EQ(entryTexts(), (QStringList { "1000 x 600", "1920 x 1080" }));
    // The pending choice was the entry just deleted. With the pending changes dropped, the stored
    // width counts again.
    EXPECT_EQ(i32("fb_width"), 1920);
    EXPECT_FALSE(backend_->confIsModified());
    EXPECT_TRUE(plr_.called("reloadConfInAllInstances:0"));
}

TEST_F(UiSettingsPages, DisplaySavingRestartsForSizeDensityAndScalingOnly)
{
    writeConf(kPie64);
    ASSERT_NE(openPage("UiDisplaySetting.qml"), nullptr);
    // No factor is stored in this configuration, so the default scaling of 100 percent is shown.
    EXPECT_EQ(item("scale")->property("displayText").toString(), QStringLiteral("100% (Default)"));
    for (const auto& [name, text] :
        { std::pair {
              "dpiNote", "NOTE: Changing the pixel density may affect gameplay experience of some apps." },
            { "scaleNote", "Only applies to the size of text and icons in Qv Suite and not within apps." },
            { "scaleAdvice",
                "NOTE: 100% scaling is advised for screens with a resolution of 1920 x 1080 or lower." } }) {
        EXPECT_TRUE(shown(name)) << name;
        EXPECT_EQ(item(name)->property("text").toString(), QString::fromLatin1(text));
    }
    // An invalid custom density keeps Save off.
    click("dpiCustomChoice");
    // Typed, it takes three digits and nothing else.
    auto* dpi = static_cast<QQuickItem*>(item("dpiCustom"));
    // Emptied so that the field, which takes three digits, has room for the typed ones. The x is
    // refused and the 4 is one too many, which leaves "123".
    dpi->setProperty("text", QString());
    dpi->forceActiveFocus();
    for (const char c : std::string("1x234"))
        QTest::keyClick(window_, c);
    EXPECT_EQ(dpi->property("text").toString(), QStringLiteral("123"));
    // Valid text is written while typing, without waiting for the field to lose focus.
    EXPECT_EQ(i32("dpi"), 123);
    type("dpiCustom", QStringLiteral("9"));
    // The 123 from before is still pending, but an invalid field keeps Save off all the same. The
    // range starts at 10, so a single 9 is below it.
    EXPECT_FALSE(saveEnabled());
    EXPECT_TRUE(item("dpiCustom")->property("pOpenErrorTemplate").toBool());
    EXPECT_EQ(item("dpiCustom")->property("pErrorTemplateContent").toString(),
        QStringLiteral("Supported range for DPI is: 10-999"));
    type("dpiCustom", QStringLiteral("300"));
    EXPECT_TRUE(saveEnabled());
    EXPECT_EQ(i32("dpi"), 300);
    activate("scale", 2);
    // The factor is stored as text with two decimals: row 2 is 150 percent and gives "1.50".
    EXPECT_EQ(backend_->confGetString(QStringLiteral("kbo.ui_scale_factor")), QStringLiteral("1.50"));
    save();
    const QString title = QStringLiteral("Restart KestraBox");
    ASSERT_TRUE(waitForPrompt(title));
    plr_.calls.clear();
    ASSERT_TRUE(choose(title, QStringLiteral("Restart Now")));
    // The number sent with the statistic is the factor before the change, 1.00, and not the 1.50
    // just chosen.
    EXPECT_EQ(plr_.calls, (std::vector<std::string> { "sendInterfaceScalingStat:1.00", "restartPlayer" }));
    EXPECT_FALSE(backend_->confIsModified());

    // The cursor style alone applies at once.
    objects_.clear();
    ASSERT_NE(openPage("UiDisplaySetting.qml"), nullptr);
    // The system cursor is kept as a switch that is off. It needs no restart and so no prompt: the
    // player gets the style "default" at once.
    click("cursorSystem");
    EXPECT_FALSE(flag("kbo.custom_cursor_enabled"));
    plr_.calls.clear();
    save();
    EXPECT_EQ(plr_.calls, (std::vector<std::string> { "setMouseCursor:default" }));
    EXPECT_FALSE(backend_->confIsModified());
    ASSERT_TRUE(toastShown());

    // The product's cursor is the MOBA one where the player has it, else the
    // product's own (an empty style).
    for (const bool moba : { true, false }) {
        SCOPED_TRACE(moba);
        // Puts the store back to the system cursor and commits it, so that the click on the
        // product's cursor is a change in both rounds and saving has something to send.
        backend_->confSetBool(QStringLiteral("kbo.custom_cursor_enabled"), false);
        backend_->confCommit();
        plr_.mobaCursor = moba;
        objects_.clear();
        ASSERT_NE(openPage("UiDisplaySetting.qml"), nullptr);
        click("cursorProduct");
        EXPECT_TRUE(flag("kbo.custom_cursor_enabled"));
        plr_.calls.clear();
        save();
        EXPECT_EQ(
            plr_.calls, (std::vector<std::string> { moba ? "setMouseCursor:moba" : "setMouseCursor:" }));
    }
}

TEST_F(UiSettingsPages, UnderCustomAnEntryGoneMeanwhileGivesBackTheStoredSize)
{
    writeConf(std::string(kPie64) + "kbo.custom_resolutions=\"1000 x 600\"\n");
    // Opened from the launcher, the page hides its cursor section, and saving closes the window
    // instead of prompting.
    QObject* page = openPage("UiDisplaySetting.qml", "launcher");
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(shown("cursorSection"));
    click("orientation3");
    QVariant r;
    QMetaObject::invokeMethod(
        page, "fSelect", Q_RETURN_ARG(QVariant, r), Q_ARG(QVariant, "1000 x 600"), Q_ARG(QVariant, true));
    // Empties the list under the page while "1000 x 600" is still the pending choice, as if the
    // entry had been deleted elsewhere.
    page->setProperty("pCustomList", QStringList());
    save();
    // Saving checks the choice against the list once more. The entry is gone, so the stored 1920 x
    // 1080 is kept and not marked as custom.
    EXPECT_EQ(i32("fb_width"), 1920);
    EXPECT_EQ(i32("fb_height"), 1080);
    EXPECT_FALSE(backend_->confGetInstanceBool(QStringLiteral("custom_resolution_selected")));
    EXPECT_TRUE(uiTestWaitFor([&] { return !window_->isVisible(); }));
}

// ---- graphics ------------------------------------------------------------------------------------

TEST_F(UiSettingsPages, GraphicsChoicesFollowTheImageAndTheStore)
{
    // Three stored values to tell apart: a Qt renderer for which the page has no button, an engine
    // of the second kind, and a renderer name that nobody knows.
    writeConf("kbo.qt_renderer=\"VulkanRhi\"\nkbo.instance.Nougat64.graphics_engine=\"pga\"\n"
              "kbo.instance.Nougat64.graphics_renderer=\"weird\"\n",
        QStringLiteral("Nougat64"));
    plr_.vulkanSupported = false;
    ASSERT_NE(openPage("UiGraphicsSetting.qml", "plr", "Nougat64"), nullptr);
    EXPECT_TRUE(shown("engineSection"));
    EXPECT_TRUE(checked("engine1"));
    EXPECT_TRUE(checked("renderer1")); // an unknown renderer shows as DirectX
    EXPECT_FALSE(shown("renderer2")); // no Vulkan for Nougat
    // No button is checked when the stored renderer is not among them. Marking one of them would
    // show a choice that is not in the configuration.
    for (const char* r : { "qtRenderer0", "qtRenderer1", "qtRenderer2", "qtRenderer3" })
        EXPECT_FALSE(checked(r)) << r;
    EXPECT_FALSE(shown("qtRenderer3")); // no Direct3D 11 here
    EXPECT_EQ(item("gpuName")->property("text").toString(), QStringLiteral("Simulated GPU"));

    writeConf("kbo.instance.Pie64.graphics_renderer=\"gl\"\n");
    objects_.clear();
    ASSERT_NE(openPage("UiGraphicsSetting.qml", "plr", "Pie64"), nullptr);
    EXPECT_FALSE(shown("engineSection")); // Pie64 has one engine
    EXPECT_TRUE(shown("renderer2"));
    // Vulkan is offered for this image, but the player still reports it as unsupported from the
    // first half of the test. The choice is therefore visible and disabled, not hidden.
    EXPECT_FALSE(item("renderer2")->property("enabled").toBool());
    EXPECT_TRUE(checked("renderer0"));
}

TEST_F(UiSettingsPages, GraphicsSavingRestartsForTheRendererAndAppliesAstcAtOnce)
{
    writeConf(kPie64);
    // Zero says that the hardware has no ASTC support. Choosing hardware decoding then shows a
    // warning but is still allowed, and is saved below.
    plr_.hwAstcSupported = 0;
    ASSERT_NE(openPage("UiGraphicsSetting.qml", "plr", "Pie64"), nullptr);
    click("astc2");
    EXPECT_TRUE(shown("astcWarning"));
    plr_.calls.clear();
    save();
    // Sent to the running player and committed, with no prompt in between.
    EXPECT_EQ(plr_.calls, (std::vector<std::string> { "setPgaAstcConfig:hardware" }));
    EXPECT_FALSE(backend_->confIsModified());
    ASSERT_TRUE(toastShown());

    // One instance key and one global key are changed together. A single prompt covers both, and
    // both are stored before the restart.
    click("renderer0");
    click("qtRenderer1");
    save();
    const QString title = QStringLiteral("Restart KestraBox");
    ASSERT_TRUE(waitForPrompt(title));
    plr_.calls.clear();
    ASSERT_TRUE(choose(title, QStringLiteral("Restart Now")));
    EXPECT_EQ(plr_.calls, (std::vector<std::string> { "instanceConfigChanged", "restartPlayer" }));
    EXPECT_EQ(backend_->confGetInstanceString(QStringLiteral("graphics_renderer")), QStringLiteral("gl"));
    EXPECT_EQ(backend_->confGetString(QStringLiteral("kbo.qt_renderer")), QStringLiteral("Software"));
    EXPECT_FALSE(backend_->confIsModified());

    // The dedicated-GPU preference alone restarts too, the force-GPU tool
    // run first with "1"; the instance's configuration is as it was.
    uiTestRegisterInstallDir(kboTestInstallDir());
    // The tool's calls are collected in a file. Removing it first makes the count of one below
    // mean a call of this test.
    std::filesystem::remove(uiTestToolCallsFile("QV-ForceGPU"));
    toggle("dedicatedGpu", true);
    save();
    ASSERT_TRUE(waitForPrompt(title));
    plr_.calls.clear();
    ASSERT_TRUE(choose(title, QStringLiteral("Restart Now")));
    // No "instanceConfigChanged" this time, in contrast to the renderer change above, because no
    // key of the instance was touched.
    EXPECT_EQ(plr_.calls, (std::vector<std::string> { "restartPlayer" }));
    // The tool runs as a process of its own, so its entry may appear only after the choice has
    // returned.
    ASSERT_TRUE(uiTestWaitFor([] { return uiTestToolCalls("QV-ForceGPU").size() == 1; }));
    EXPECT_EQ(
        uiTestToolCalls("QV-ForceGPU")[0], (std::vector<std::string> { "1", kboTestInstallDir().string() }));
}

// ---- the player's advanced page ------------------------------------------------------------------

// A stored switch of the advanced page: saving commits it and asks the
// player to apply it; the guest's refusal puts the stored value back.
struct UiAdvancedSwitch {
    // Object name of the switch on the page.
    const char* toggle;
    const char* key; // global when it starts with "kbo."
    // The player call that saving makes; it is recorded with the new state behind a colon, such as
    // "enableAdbAccess:1".
    const char* request;
    const char* refusal; // the page function the guest's answer reaches
};
// One row has a global key and the other an instance key, so both ways of storing are put through
// the same steps.
const UiAdvancedSwitch kAdvancedSwitches[] = {
    { "adbAccess", "kbo.enable_adb_access", "enableAdbAccess", "fAdvanceSettingChangedClbk" },
    { "rootAccess", "enable_root_access", "setEnableRootAccess", "fRootAccessChangedClbk" },
};

TEST_F(UiSettingsPages, AdvancedSwitchesAreStoredSentAndPutBackWhenTheGuestRefuses)
{
    for (const UiAdvancedSwitch& c : kAdvancedSwitches) {
        SCOPED_TRACE(c.toggle);
        writeConf("kbo.instance.Pie64.adb_port=\"5565\"\n");
        QObject* page = openPage("PlrAdvancedSetting.qml");
        ASSERT_NE(page, nullptr);
        const QString key = QString::fromLatin1(c.key);
        // The prefix alone decides which store is read: "kbo.enable_adb_access" is global,
        // "enable_root_access" belongs to the instance.
        const bool global = key.startsWith(QStringLiteral("kbo."));
        auto stored
            = [&] { return global ? backend_->confGetBool(key) : backend_->confGetInstanceBool(key); };
        EXPECT_FALSE(checked(c.toggle));
        EXPECT_FALSE(saveEnabled());
        toggle(c.toggle, true);
        EXPECT_TRUE(saveEnabled());
        plr_.calls.clear();
        save();
        EXPECT_EQ(plr_.calls, (std::vector<std::string> { std::string(c.request) + ":1" }));
        // The value is committed as soon as the request is sent, before the guest has answered. A
        // refusal therefore has to write and commit again to undo it.
        EXPECT_FALSE(backend_->confIsModified());
        EXPECT_TRUE(stored());
        ASSERT_TRUE(toastShown());

        // Applied: the value stays.
        call(page, c.refusal, { 0 });
        EXPECT_TRUE(stored());
        // Refused: put back and committed, the switch shows it, a toast says so.
        toggle(c.toggle, false);
        // Off and on again, each saved, so that a new request for "on" is waiting and the last
        // value before it is off. That is the value the refusal must bring back.
        save();
        toggle(c.toggle, true);
        save();
        // The guest answers with a code: 0 means applied, anything else used in these tests is a
        // refusal.
        call(page, c.refusal, { 3 });
        EXPECT_FALSE(stored());
        EXPECT_FALSE(checked(c.toggle));
        EXPECT_FALSE(backend_->confIsModified());
        EXPECT_TRUE(toast().contains(QStringLiteral("could not be changed"))) << toast().toStdString();
        // A second answer to the same request changes nothing.
        call(page, c.refusal, { 3 });
        EXPECT_FALSE(stored());
        // The table's next row opens a window of its own, so this one has to be gone before the
        // names are looked up again.
        window_->close();
        ASSERT_TRUE(uiTestWaitFor([&] { return !window_->isVisible(); }));
    }
}

TEST_F(UiSettingsPages, ARefusalWhileEditingJoinsTheUnsavedChangesInsteadOfCommittingThem)
{
    writeConf("");
    QObject* page = openPage("PlrAdvancedSetting.qml");
    ASSERT_NE(page, nullptr);
    toggle("adbAccess", true);
    save();
    toggle("rootAccess", true); // not saved yet
    // The window broadcasts the guest's answer to every page.
    call(window_, "fAdvanceSettingChangedClbk", { 1 });
    // The refused value is put back only as a pending change. Committing here would store the root
    // switch as well, which the user has not saved.
    EXPECT_TRUE(backend_->confIsModified());
    EXPECT_FALSE(flag("kbo.enable_adb_access"));
    // Discarding tells stored from pending: the adb switch reads true again, as it was saved, and
    // the root switch is back to off.
    backend_->confDiscard();
    EXPECT_TRUE(flag("kbo.enable_adb_access")); // what is stored is still the save's value
    EXPECT_FALSE(backend_->confGetInstanceBool(QStringLiteral("enable_root_access")));
}

TEST_F(UiSettingsPages, AdvancedShowsTheGuestsDebuggingOverlaysTheAbisAndRootOnlyWhereOffered)
{
    plr_.rootOffered = false;
    // The configured port and the one reported as running differ on purpose. The address on the
    // page has to show the running one, 5575.
    writeConf("kbo.instance.Pie64.adb_port=\"5565\"\nkbo.instance.Pie64.status.adb_port=\"5575\"\n");
    ASSERT_NE(openPage("PlrAdvancedSetting.qml"), nullptr);
    EXPECT_FALSE(shown("rootSection"));
    EXPECT_EQ(item("abiList")->property("text").toString(), QStringLiteral("x86 32-bit, x86 64-bit"));
    EXPECT_TRUE(item("adbAddress")->property("text").toString().contains(QStringLiteral("127.0.0.1:5575")));
    EXPECT_FALSE(checked("touchPoints"));
    EXPECT_TRUE(checked("pointerLocation"));
    plr_.calls.clear();
    toggle("touchPoints", true);
    toggle("pointerLocation", false);
    // Each call carries both overlays, touch points first. From off and on, the first switch gives
    // "1 1" and the second "1 0", so changing one must pass on the state of the other.
    EXPECT_EQ(plr_.calls,
        (std::vector<std::string> { "setEnableInputDebugging:1 1", "setEnableInputDebugging:1 0" }));
    // The guest keeps them: nothing waits for Save.
    EXPECT_FALSE(backend_->confIsModified());
    EXPECT_FALSE(saveEnabled());
}

TEST_F(UiSettingsPages, ClearingAnAppsDataAsksFirstAndShowsTheGuestsAnswer)
{
    writeConf("");
    // The page lists the label and sends the package name; with two apps a wrong row would be
    // noticed in either.
    plr_.installedApps = { QVariantMap { { "package", "com.example.game" }, { "label", "Game" } },
        QVariantMap { { "package", "com.example.other" }, { "label", "Other" } } };
    QObject* page = openPage("PlrAdvancedSetting.qml");
    ASSERT_NE(page, nullptr);
    const QString title = QStringLiteral("Clear app data");
    // An ASSERT inside a lambda leaves only the lambda, so the test goes on after it and the
    // checks that follow report the rest.
    const auto clearThrough = [&](const QString& button) {
        click("clearAppData");
        ASSERT_TRUE(waitForPrompt(title));
        ASSERT_TRUE(choose(title, button));
    };
    // Only the index is set and no signal sent: the page reads the selected row when its button is
    // clicked.
    item("clearAppDataApp")->setProperty("currentIndex", 1);
    plr_.calls.clear();
    // Its button is the destructive kind's, as "Discard Changes" is.
    click("clearAppData");
    ASSERT_TRUE(waitForPrompt(title));
    // The theme's group of danger colours is an object, so the button is compared by identity with
    // it and not colour by colour.
    QObject* danger = uiTestThemeValue("buttons.colors.danger").value<QObject*>();
    ASSERT_NE(danger, nullptr);
    EXPECT_EQ(prompt(title)->buttonsList()->buttons().front()->color(), danger);
    // Takes this prompt away, or the next call of clearThrough would find it instead of its own.
    closePrompts();
    clearThrough(QStringLiteral("Cancel"));
    EXPECT_TRUE(plr_.calls.empty());
    clearThrough(QStringLiteral("Clear data"));
    EXPECT_EQ(plr_.calls, (std::vector<std::string> { "clearAppData:com.example.other" }));
    // The page waits for the guest: no second request meanwhile.
    EXPECT_FALSE(item("clearAppData")->property("enabled").toBool());
    EXPECT_TRUE(item("clearAppDataState")->property("text").toString().contains(QStringLiteral("Clearing")));

    call(page, "fOnAppDataCleared", { 0 });
    ASSERT_TRUE(toastShown());
    // The toast names the app by its label, although the request used the package name.
    EXPECT_EQ(toast(), QStringLiteral("The data of Other was cleared."));
    EXPECT_TRUE(item("clearAppData")->property("enabled").toBool());

    item("clearAppDataApp")->setProperty("currentIndex", 0);
    clearThrough(QStringLiteral("Clear data"));
    // A code other than 0 is a failure. It is shown in the page's state line, next to the button,
    // and names the app the request was for.
    call(page, "fOnAppDataCleared", { 5 });
    EXPECT_EQ(item("clearAppDataState")->property("text").toString(),
        QStringLiteral("The data of Game could not be cleared. Please try again."));
    // The list was not cleared since the first request, so it proves that two were sent in all and
    // that cancelling sent none.
    EXPECT_EQ(plr_.calls,
        (std::vector<std::string> { "clearAppData:com.example.other", "clearAppData:com.example.game" }));
    // Nothing of this waits for Save.
    EXPECT_FALSE(backend_->confIsModified());
}

// ---- the player's shortcuts page -----------------------------------------------------------------

class UiShortcutsPage : public UiSettingsPages {
protected:
    // Gives the raw text of the configuration, pending changes included, where fieldText gives
    // what the field shows. The two may differ in spacing.
    std::string stored(const char* name)
    {
        return backend_->confGetString(QStringLiteral("kbo.shortcut.") + QString::fromLatin1(name))
            .toStdString();
    }
    std::string fieldText(const char* name)
    {
        std::vector<QQuickItem*> all;
        uiTestCollect(static_cast<QQuickItem*>(item(name)), all);
        // Entry 0 is taken to be the field itself and entry 1 its first child, the text. A field
        // without children gives an empty string, so a change of the field's layout shows up here.
        return all.size() > 1 ? all[1]->property("text").toString().toStdString() : std::string();
    }
    // Clicks the field, then presses the key with the player's capture set
    // to combo.
    void press(const char* field, const QString& combo, Qt::Key key = Qt::Key_Q,
        Qt::KeyboardModifiers mods = Qt::ControlModifier)
    {
        auto* f = static_cast<QQuickItem*>(item(field));
        f->forceActiveFocus();
        ASSERT_TRUE(f->hasActiveFocus());
        // The page asks the player what was captured, and the recorder answers with this text. The
        // key sent below only sets that off: with the defaults it is Ctrl+Q, whatever combo says.
        plr_.capturedCombo = combo;
        QTest::keyClick(window_, key, mods);
    }
};

TEST_F(UiShortcutsPage, ACapturedCombinationIsShownAsThePlayerNamesItAndSaved)
{
    // Stored without spaces, but shown as "Ctrl + Shift + 2". The full-screen shortcut is not in
    // the file and shows its default.
    writeConf("kbo.shortcut.go_back=\"Ctrl+Shift+2\"\n");
    ASSERT_NE(openPage("PlrShortcutsSetting.qml"), nullptr);
    EXPECT_EQ(fieldText("shortcut_go_back"), "Ctrl + Shift + 2");
    EXPECT_EQ(fieldText("shortcut_toggle_fullscreen"), "F11");

    // Only a modifier so far: the field keeps waiting.
    press("shortcut_go_back", QString(), Qt::Key_Control, Qt::ControlModifier);
    // An empty capture means that no combination is complete. The field keeps the focus and
    // nothing is written until a real key follows.
    EXPECT_TRUE(static_cast<QQuickItem*>(item("shortcut_go_back"))->hasActiveFocus());
    EXPECT_FALSE(backend_->confIsModified());
    plr_.capturedCombo = QStringLiteral("Ctrl+Alt+Q");
    QTest::keyClick(window_, Qt::Key_Q, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(static_cast<QQuickItem*>(item("shortcut_go_back"))->hasActiveFocus());
    EXPECT_EQ(fieldText("shortcut_go_back"), "Ctrl + Alt + Q");
    // The configuration takes the player's text unchanged, without spaces, while the field shows
    // it with them.
    EXPECT_EQ(stored("go_back"), "Ctrl+Alt+Q");

    // Esc leaves a field as it was.
    press("shortcut_go_home", QStringLiteral("Esc"), Qt::Key_Escape, Qt::NoModifier);
    // Still the default. Esc is an answer to the field and is not stored as a shortcut.
    EXPECT_EQ(stored("go_home"), "Ctrl + Shift + 1");

    // A mouse button the player captured (on a field in view: the first).
    auto* fullScreen = static_cast<QQuickItem*>(item("shortcut_toggle_fullscreen"));
    fullScreen->forceActiveFocus();
    plr_.capturedCombo = QStringLiteral("MouseMButton");
    // Sent to the window at a point mapped from the field, so the field must lie within the
    // visible part of the page.
    QTest::mouseClick(window_, Qt::MiddleButton, {}, fullScreen->mapToScene(QPointF(10, 10)).toPoint());
    EXPECT_EQ(stored("toggle_fullscreen"), "MouseMButton");

    // Removed: not set.
    QMetaObject::invokeMethod(item("clear_shake"), "clicked");
    EXPECT_EQ(fieldText("shortcut_shake"), "Not set");
    // Removing stores an empty text, which the page shows as "Not set". It is not the same as a
    // missing key, which would bring the default back.
    EXPECT_EQ(stored("shake"), "");

    ASSERT_TRUE(saveEnabled());
    plr_.calls.clear();
    save();
    // Three shortcuts were changed, but the player is told once and reads the list itself.
    EXPECT_EQ(plr_.calls, (std::vector<std::string> { "updateShortcutList" }));
    EXPECT_FALSE(backend_->confIsModified());
    EXPECT_EQ(stored("go_back"), "Ctrl+Alt+Q");
    EXPECT_EQ(stored("toggle_fullscreen"), "MouseMButton");
    EXPECT_EQ(stored("shake"), "");
}

TEST_F(UiShortcutsPage, TheLanguageSwitchFindsThePageAndMakesItsTextsAgain)
{
    writeConf("");
    QObject* page = openPage("PlrShortcutsSetting.qml");
    ASSERT_NE(page, nullptr);
    // The name the player looks the page up by.
    EXPECT_EQ(page->objectName(), QStringLiteral("shortcutSettings"));
    // The default of the home shortcut is the same combination in another spelling, so both fields
    // are marked as clashing.
    press("shortcut_go_back", QStringLiteral("Ctrl+Shift+1"));
    ASSERT_TRUE(item("shortcut_go_back")->property("pClashing").toBool());
    // Texts made in the old language are made again.
    page->setProperty("pClash", QVariantMap {});
    // With both maps emptied, the mark and the text checked below can only come from the reload.
    // The assertion that follows makes sure they are really gone first.
    page->setProperty("pDisplay", QVariantMap {});
    ASSERT_FALSE(item("shortcut_go_back")->property("pClashing").toBool());
    call(page, "fReloadShortcutsForTranslations");
    EXPECT_TRUE(item("shortcut_go_back")->property("pClashing").toBool());
    EXPECT_EQ(fieldText("shortcut_go_back"), "Ctrl + Shift + 1");
}

TEST_F(UiShortcutsPage, ACombinationUsedTwiceKeepsSaveOffUntilOneChanges)
{
    writeConf("");
    ASSERT_NE(openPage("PlrShortcutsSetting.qml"), nullptr);
    // Written apart from the stored "Ctrl + Shift + 1", shown alike.
    press("shortcut_go_back", QStringLiteral("Ctrl+Shift+1"));
    EXPECT_TRUE(backend_->confIsModified());
    // The clash is a pending change like others, so there is something to save, but two actions on
    // one combination must not be stored.
    EXPECT_FALSE(saveEnabled());
    EXPECT_EQ(item("shortcut_go_back")->property("pClashing").toBool(), true);
    EXPECT_EQ(item("shortcut_go_home")->property("pClashing").toBool(), true);
    // Moving the other field away is enough: the first keeps its combination, loses its mark, and
    // Save comes on.
    press("shortcut_go_home", QStringLiteral("Ctrl + Shift + 0"));
    EXPECT_FALSE(item("shortcut_go_back")->property("pClashing").toBool());
    EXPECT_TRUE(saveEnabled());
}

TEST_F(UiShortcutsPage, RestoringDefaultsAsksThenPutsEveryShortcutBackAndDropsUnsavedChanges)
{
    writeConf("kbo.shortcut.rotate=\"Ctrl + R\"\n");
    ASSERT_NE(openPage("PlrShortcutsSetting.qml"), nullptr);
    // Together with the next line this leaves two unsaved changes, one on this page and one that
    // is no shortcut at all, to see what restoring does to either.
    press("shortcut_shake", QStringLiteral("Ctrl + Alt + S"));
    backend_->confSetI32(QStringLiteral("kbo.key_controls_overlay_opacity"), 10);
    QMetaObject::invokeMethod(item("restoreDefaults"), "clicked");
    const QString title = QStringLiteral("Restore default shortcuts");
    ASSERT_TRUE(waitForPrompt(title));
    ASSERT_TRUE(choose(title, QStringLiteral("Cancel")));
    // Cancelling changes nothing: the stored shortcut and the unsaved one are both as they were.
    EXPECT_EQ(stored("rotate"), "Ctrl + R");
    EXPECT_EQ(stored("shake"), "Ctrl + Alt + S");

    QMetaObject::invokeMethod(item("restoreDefaults"), "clicked");
    ASSERT_TRUE(waitForPrompt(title));
    plr_.calls.clear();
    ASSERT_TRUE(choose(title, QStringLiteral("Restore defaults")));
    EXPECT_EQ(plr_.calls, (std::vector<std::string> { "revertDefaultShortcuts:30" }));
    // The rotation was stored and the shake only pending; both end at their defaults, and the
    // field shows the new text without the page being opened again.
    EXPECT_EQ(stored("rotate"), "Ctrl + Shift + 4");
    EXPECT_EQ(fieldText("shortcut_rotate"), "Ctrl + Shift + 4");
    EXPECT_EQ(stored("shake"), "Ctrl + Shift + 3");
    // The unsaved 10 is gone, too. The defaults are committed, and that must not carry other
    // pending changes into the store.
    EXPECT_EQ(backend_->confGetI32(QStringLiteral("kbo.key_controls_overlay_opacity")), 80);
    EXPECT_FALSE(backend_->confIsModified());
    EXPECT_FALSE(saveEnabled());
    ASSERT_TRUE(toastShown());
    EXPECT_EQ(toast(), QStringLiteral("Default shortcuts restored"));
}

// ---- the player's gamepad page -------------------------------------------------------------------

TEST_F(UiSettingsPages, GamepadSavingTellsThePlayerWhatChangedBeforeItCommits)
{
    using Calls = std::vector<std::string>;
    const struct {
        const char* name;
        const char* conf;
        // A function and not a result: it runs in the loop, once the row's page is open, because
        // the controls do not exist while the table is built.
        std::function<void()> change;
        // In the order in which the player must hear of them; an empty list means that the change
        // is only stored.
        Calls calls;
        bool detection;
        // The stored number, not the button's: nativeMode0 is 2 for automatic, nativeMode1 is 1
        // for on, nativeMode2 is 0 for off.
        int native;
    } cases[] = {
        { "native off", "", [this] { click("nativeMode2"); }, { "plrSetNativeGamepadMode:0" }, true, 0 },
        { "detection off", "", [this] { toggle("gamepadDetection", false); },
            { "plrGamepadDetectionToggle:0" }, false, 2 },
        { "detection on with native on", "kbo.enable_gamepad_detection=\"0\"\n",
            [this] {
                toggle("gamepadDetection", true);
                click("nativeMode1");
            },
            { "plrGamepadDetectionToggle:1", "plrSetNativeGamepadMode:1" }, true, 1 },
        { "vibration only", "", [this] { toggle("gamepadVibration", false); }, {}, true, 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeConf(c.conf);
        ASSERT_NE(openPage("PlrGamepadSetting.qml"), nullptr);
        EXPECT_TRUE(checked("nativeMode0")); // stored 2: automatic
        c.change();
        ASSERT_TRUE(saveEnabled());
        plr_.calls.clear();
        save();
        // With both changed, detection is sent before the native mode. The vibration row expects
        // no call at all.
        EXPECT_EQ(plr_.calls, c.calls);
        EXPECT_FALSE(backend_->confIsModified());
        EXPECT_EQ(flag("kbo.enable_gamepad_detection"), c.detection);
        EXPECT_EQ(backend_->confGetI32(QStringLiteral("kbo.enable_native_gamepad")), c.native);
        // The native mode has a meaning only while gamepads are detected, so its section is
        // disabled along with detection, while its stored number stays.
        EXPECT_EQ(item("nativeModeSection")->property("enabled").toBool(), c.detection);
        window_->close();
        ASSERT_TRUE(uiTestWaitFor([&] { return !window_->isVisible(); }));
    }
}

TEST_F(UiSettingsPages, GamepadShowsTheStoredModeAndAnUnknownOneAsAutomatic)
{
    // 1 is on and 0 is off. 7 is no mode at all and must show as automatic, so that one button is
    // checked for any stored number tried here.
    for (const auto& [stored, shownAs] :
        { std::pair { 1, "nativeMode1" }, { 0, "nativeMode2" }, { 7, "nativeMode0" } }) {
        writeConf("kbo.enable_native_gamepad=\"" + std::to_string(stored) + "\"\n");
        ASSERT_NE(openPage("PlrGamepadSetting.qml"), nullptr);
        EXPECT_TRUE(checked(shownAs)) << stored;
        window_->close();
        ASSERT_TRUE(uiTestWaitFor([&] { return !window_->isVisible(); }));
    }
}

// ---- the player's preferences page ---------------------------------------------------------------

TEST_F(UiSettingsPages, PreferenceSwitchesAreStoredThenApplied)
{
    const struct {
        const char* toggle;
        const char* key; // global when it starts with "kbo."
        // The state shown for an empty configuration, in other words the default. Each row flips
        // it, so the switches that are on by default are tested going off.
        bool before;
        // The whole recorded call. The last row carries no state, so its player call does not say
        // which way the switch went.
        const char* call;
    } cases[] = {
        { "signInPopup", "kbo.enable_sigin_gamelaunch", false, "toggleSignInOnGameLaunchPopup:1" },
        { "tapSound", "android_sound_while_tapping", true, "androidSoundWhileTappingToggle:0" },
        { "chatPresence", "kbo.enable_discord_integration", true, "discordSettingToggle" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toggle);
        writeConf("");
        ASSERT_NE(openPage("PlrPreferencesSetting.qml"), nullptr);
        const QString key = QString::fromLatin1(c.key);
        const bool global = key.startsWith(QStringLiteral("kbo."));
        auto stored
            = [&] { return global ? backend_->confGetBool(key) : backend_->confGetInstanceBool(key); };
        EXPECT_EQ(checked(c.toggle), c.before);
        toggle(c.toggle, !c.before);
        plr_.calls.clear();
        save();
        EXPECT_EQ(plr_.calls, (std::vector<std::string> { c.call }));
        EXPECT_FALSE(backend_->confIsModified());
        EXPECT_EQ(stored(), !c.before);
        window_->close();
        ASSERT_TRUE(uiTestWaitFor([&] { return !window_->isVisible(); }));
    }
}

// The banner ads switch, each saved change counted as the user's choice.
TEST_F(UiSettingsPages, TheBannerAdsSwitchIsCountedWhenSaved)
{
    writeConf("kbo.feature.programmatic_ads=\"1\"\n");
    ASSERT_NE(openPage("PlrPreferencesSetting.qml"), nullptr);
    // Picks out the preference statistics among all that was sent, so that other statistics do not
    // disturb the count, and joins the setting's name with its new state.
    auto counted = [] {
        std::vector<std::string> got;
        for (const CldTestSent& s : cldTestSent())
            if (s.path == "/qv_suite/setting_stats" && s.field("event_type") == "preferences")
                got.push_back(s.field("sub_event_type") + " " + s.field("arg1"));
        return got;
    };
    EXPECT_TRUE(checked("bannerAds"));
    save(); // nothing changed: nothing counted
    toggle("bannerAds", false);
    save();
    toggle("bannerAds", true);
    save();
    // Sending may lag behind the save, hence the wait. It ends at two or more, and the exact
    // comparison after it would show an additional entry from the first save, which changed
    // nothing.
    EXPECT_TRUE(uiTestWaitFor([&] { return counted().size() >= 2; }));
    EXPECT_EQ(counted(),
        (std::vector<std::string> { "allow_programmatic_ads disabled", "allow_programmatic_ads enabled" }));
    EXPECT_TRUE(backend_->confGetBool(QStringLiteral("kbo.enable_programmatic_ads")));
}

TEST_F(UiSettingsPages, ALanguageIsAskedOfTheGuestAndPutBackWhenItRefuses)
{
    writeConf("");
    ASSERT_NE(openPage("PlrPreferencesSetting.qml"), nullptr);
    EXPECT_EQ(item("language")->property("currentText").toString(), QStringLiteral("English"));
    // The stored default again: nothing to ask of the guest.
    activate("language", 0);
    plr_.calls.clear();
    save();
    // Choosing the row that is already current still emits the signal, so the save has to compare
    // with the stored language and not just notice that the box was used.
    EXPECT_TRUE(plr_.calls.empty());

    activate("language", 1); // Deutsch
    plr_.calls.clear();
    save();
    // The request carries the old and the new language, divided by a bar. The old one is the
    // default here, though the configuration does not hold it.
    EXPECT_EQ(plr_.calls, (std::vector<std::string> { "setPlayerLocale:en-US|de-DE" }));
    // Stored with the save, before the guest has answered.
    EXPECT_EQ(backend_->confGetString(QStringLiteral("kbo.locale")), QStringLiteral("de-DE"));
    call(window_, "fPreferenceSettingChangedClbk", { 0 });
    ASSERT_TRUE(toastShown());
    EXPECT_EQ(toast(), QStringLiteral("Language changed"));

    activate("language", 3); // Français
    plr_.calls.clear();
    save();
    EXPECT_EQ(plr_.calls, (std::vector<std::string> { "setPlayerLocale:de-DE|fr-FR" }));
    // The guest refuses the third language. What comes back is de-DE, the one it had accepted
    // last, and not the default en-US.
    call(window_, "fPreferenceSettingChangedClbk", { 2 });
    EXPECT_EQ(backend_->confGetString(QStringLiteral("kbo.locale")), QStringLiteral("de-DE"));
    EXPECT_FALSE(backend_->confIsModified());
    EXPECT_EQ(item("language")->property("currentText").toString(), QStringLiteral("Deutsch"));
    EXPECT_TRUE(toast().contains(QStringLiteral("could not be changed")));
}

// ---- the player's phone page ---------------------------------------------------------------------

constexpr char kProfiles[]
    = R"({"success": true, "profiles": [{"pcode": "pixel5", "name": "Google Pixel 5"},)"
      R"( {"pcode": "s23", "name": "Samsung Galaxy S23"}, {"pcode": 7, "name": "bad"}, "bad"],)"
      R"( "carriers": [{"code": "310260", "name": "T-Mobile US"}]})";

TEST_F(UiSettingsPages, PhoneProfilesComeFromTheCloudOrSayTheyCouldNot)
{
    writeConf("kbo.instance.Pie64.device_profile_code=\"s23\"\n");
    QObject* page = openPage("PlrDeviceSetting.qml");
    ASSERT_NE(page, nullptr);
    // The page asks for the list by itself on opening and shows "loading" until fSetDeviceProfile
    // is called with the reply.
    EXPECT_TRUE(plr_.called("getDeviceProfileList"));
    EXPECT_EQ(page->property("pListState").toString(), QStringLiteral("loading"));
    // Before the list, the stored code stands alone.
    EXPECT_EQ(comboTexts("profile"), QStringList { QStringLiteral("s23") });

    // A change of another page waits to be saved: the list still comes in
    // under the stored choice.
    backend_->confSetString(QStringLiteral("kbo.country"), QStringLiteral("FR"));
    ASSERT_TRUE(backend_->confIsModified());
    // The reply holds two usable profiles and two bad ones, one with a number as its code and one
    // that is no object. The bad ones must be left out without losing the list.
    call(page, "fSetDeviceProfile", { QString::fromLatin1(kProfiles) });
    EXPECT_EQ(comboTexts("profile"),
        (QStringList { QStringLiteral("Google Pixel 5"), QStringLiteral("Samsung Galaxy S23") }));
    // The stored code "s23" is found again as row 1, now under its name. The page puts "Automatic"
    // before the carriers it got, and that is selected as none is stored.
    EXPECT_EQ(item("profile")->property("currentIndex").toInt(), 1);
    EXPECT_EQ(
        comboTexts("carrier"), (QStringList { QStringLiteral("Automatic"), QStringLiteral("T-Mobile US") }));
    EXPECT_EQ(item("carrier")->property("currentIndex").toInt(), 0);
    EXPECT_FALSE(shown("retryProfiles"));

    // A refusal by the service, a text that is no JSON and an empty reply end alike: the state is
    // "failed" and the retry button appears.
    for (const char* reply : { R"({"success": false})", "not json", "" }) {
        call(page, "fSetDeviceProfile", { QString::fromLatin1(reply) });
        EXPECT_EQ(page->property("pListState").toString(), QStringLiteral("failed")) << reply;
    }
    EXPECT_TRUE(shown("retryProfiles"));
    plr_.calls.clear();
    click("retryProfiles");
    EXPECT_EQ(plr_.calls, (std::vector<std::string> { "getDeviceProfileList" }));
}

TEST_F(UiSettingsPages, APhoneProfileStaysUnsavedUntilTheGuestAnswers)
{
    writeConf("");
    QObject* page = openPage("PlrDeviceSetting.qml");
    ASSERT_NE(page, nullptr);
    call(page, "fSetDeviceProfile", { QString::fromLatin1(kProfiles) });
    EXPECT_EQ(
        item("profile")->property("currentText").toString(), QStringLiteral("Google Pixel 5")); // the default
    activate("profile", 1);
    activate("carrier", 1);
    plr_.calls.clear();
    save();
    // The codes are sent, not the names shown: the profile first, then the carrier.
    EXPECT_EQ(plr_.calls, (std::vector<std::string> { "setDeviceProfile:s23|310260" }));
    EXPECT_TRUE(shown("applyingNote"));
    // While the guest works on the request, Save is off so that a second one cannot overtake it.
    EXPECT_FALSE(saveEnabled());
    // Unlike the switches of the advanced page, the choice is not committed with the request. A
    // refusal then only needs a discard.
    EXPECT_TRUE(backend_->confIsModified());

    // Refused: dropped, the stored profile shows again.
    call(page, "fDeviceProfileSettingChangedClbk", { 1 });
    EXPECT_FALSE(backend_->confIsModified());
    EXPECT_EQ(item("profile")->property("currentText").toString(), QStringLiteral("Google Pixel 5"));
    // Still empty: the phone shown as the default was never written to the configuration.
    EXPECT_TRUE(backend_->confGetInstanceString(QStringLiteral("device_profile_code")).isEmpty());

    // A custom phone: all three texts needed, sent trimmed; applied: committed.
    click("customProfile");
    EXPECT_FALSE(saveEnabled());
    type("manufacturer", QStringLiteral(" Maker "));
    type("brand", QStringLiteral("brand"));
    // Two of the three texts are there. All must be filled before the custom phone can be saved.
    EXPECT_FALSE(saveEnabled());
    type("model", QStringLiteral("M-1"));
    ASSERT_TRUE(saveEnabled());
    plr_.calls.clear();
    save();
    // The spaces around "Maker" are cut off. The part behind the last bar is empty, since the
    // carrier chosen earlier was dropped with the refusal.
    EXPECT_EQ(plr_.calls, (std::vector<std::string> { "setCustomDeviceProfile:Maker|brand|M-1|" }));
    call(page, "fDeviceProfileSettingChangedClbk", { 0 });
    EXPECT_FALSE(backend_->confIsModified());
    EXPECT_EQ(
        backend_->confGetInstanceString(QStringLiteral("device_profile_code")), QStringLiteral("custom"));
    EXPECT_EQ(backend_->confGetInstanceString(QStringLiteral("device_custom_manufacturer")),
        QStringLiteral("Maker"));
    EXPECT_TRUE(checked("customProfile"));
    ASSERT_TRUE(toastShown());
    EXPECT_EQ(toast(), QStringLiteral("Phone profile changed"));
    // A late second answer changes nothing.
    call(page, "fDeviceProfileSettingChangedClbk", { 1 });
    // With no request waiting, a refusal must not undo what has been committed.
    EXPECT_EQ(
        backend_->confGetInstanceString(QStringLiteral("device_profile_code")), QStringLiteral("custom"));
}

TEST_F(UiSettingsPages, TheGuestsRootAnswerReachesTheAdvancedPageThroughThePhonePage)
{
    writeConf("");
    window_ = openSettings(R"(
SettingElementModel { pQmlSource: "PlrDeviceSetting.qml"; pComponentArgs: ({ "pParentWindow": "plr" }) }
SettingElementModel { pQmlSource: "PlrAdvancedSetting.qml"; pComponentArgs: ({ "pParentWindow": "plr" }) }
)");
    ASSERT_NE(window_, nullptr);
    const std::vector<UiSettingElementModel*> e = elementsOf(window_);
    ASSERT_EQ(e.size(), 2u);
    QObject* advanced = e[1]->componentObj();
    ASSERT_NE(advanced, nullptr);
    // Selects the second page, so that the switch used below is worked on the page that is shown.
    QMetaObject::invokeMethod(window_, "fChangeSelectedSetting", Q_ARG(QVariant, 1));
    toggle("rootAccess", true);
    // Called on the page itself, because both pages have a save button and a search by name
    // through the window could find the other one.
    call(advanced, "fSave");
    EXPECT_TRUE(plr_.called("setEnableRootAccess:1"));
    EXPECT_TRUE(backend_->confGetInstanceBool(QStringLiteral("enable_root_access")));
    // The player finds the page named "deviceProfile" and calls it there.
    call(e[0]->componentObj(), "fDeviceRootSettingChangedClbk", { 1 });
    // The answer came in on the phone page, yet the refused value is put back for the switch of
    // the advanced page.
    EXPECT_FALSE(backend_->confGetInstanceBool(QStringLiteral("enable_root_access")));
}

// ---- the player's devices and about pages ----------------------------------------------------------

TEST_F(UiSettingsPages, DevicesAreChosenByRowAndAppliedOnSaving)
{
    writeConf("");
    // The player's models as the page reads them: each row's text and the selected row.
    QObject* speakers
        = make("import QtQuick 2.15\nListModel { property int selectedIndex: 2\n"
               " ListElement { audio: \"Windows default\" } ListElement { audio: \"USB Headset\" }"
               " ListElement { audio: \"HDMI\" } }");
    // The two models differ in their names: speakers have "audio" and selectedIndex, cameras have
    // "camera" and selectedCameraIndex. The page depends on both spellings.
    QObject* cameras
        = make("import QtQuick 2.15\nListModel { property int selectedCameraIndex: 0\n"
               " ListElement { camera: \"Windows default\" } ListElement { camera: \"Front\" } }");
    ASSERT_TRUE(speakers && cameras);
    // Published before the page is opened, since its bindings look the models up by these names
    // while it loads.
    uiSetContextProperty(QStringLiteral("plrOutputDevicesModel"), speakers);
    uiSetContextProperty(QStringLiteral("plrCameraDevicesModel"), cameras);
    QObject* page = openPage("PlrAudioSetting.qml");
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(plr_.called("setDeviceModelIndices"));
    // Row 2 of the speakers, the one their model marks as selected.
    EXPECT_EQ(item("speaker")->property("currentText").toString(), QStringLiteral("HDMI"));

    // A row's text is the pending choice (the camera's device name); the default row is empty.
    activate("speaker", 1);
    EXPECT_EQ(backend_->confGetString(QStringLiteral("kbo.speaker_device")), QStringLiteral("USB Headset"));
    // The choice is written back to the model as well, so the model and the combo box agree before
    // anything is saved.
    EXPECT_EQ(speakers->property("selectedIndex").toInt(), 1);
    activate("camera", 1);
    EXPECT_EQ(
        backend_->confGetInstanceString(QStringLiteral("camera_device")), QStringLiteral("/dev/video1"));
    plr_.calls.clear();
    save();
    // Devices are named by their row; the camera call also carries the text shown. Both are sent
    // only now, not when the row was chosen.
    EXPECT_EQ(plr_.calls, (std::vector<std::string> { "setSpeakerDevice:1", "setCameraDevice:1 Front" }));
    EXPECT_FALSE(backend_->confIsModified());
    activate("speaker", 0);
    // The default row stores an empty text and not its label, so the setting does not depend on
    // how that row is worded.
    EXPECT_EQ(backend_->confGetString(QStringLiteral("kbo.speaker_device")), QString());

    // A camera the player cannot use keeps the page from saving.
    plr_.cameraSupported = false;
    activate("camera", 0);
    EXPECT_TRUE(shown("cameraNotSupported"));
    EXPECT_FALSE(saveEnabled());

    // The host's devices changed: the page follows the model again and drops what was unsaved.
    call(page, "fRefreshAudioSettingModels", { QStringLiteral("speaker") });
    // The unsaved speaker and camera choices are both dropped, although the call names only the
    // speaker: their rows may point at other devices after the change.
    EXPECT_FALSE(backend_->confIsModified());
    EXPECT_FALSE(shown("cameraNotSupported"));
    // Moves the model's selection from outside, to show that the combo box still follows it after
    // rows were chosen by hand.
    speakers->setProperty("selectedIndex", 2);
    EXPECT_EQ(item("speaker")->property("currentIndex").toInt(), 2);
    // The models were made for this test, so their names are taken out of the engine's context
    // again before it ends.
    uiSetContextProperty(QStringLiteral("plrOutputDevicesModel"), nullptr);
    uiSetContextProperty(QStringLiteral("plrCameraDevicesModel"), nullptr);
}

TEST_F(UiSettingsPages, OnlyPagesThatSaveSomethingShowSaveChanges)
{
    writeConf(kPie64);
    const struct {
        const char* file;
        // Whether the page has anything to save; pages that only show things or start actions must
        // not offer the button.
        bool save;
    } cases[] = {
        { "PlrUserDataSetting.qml", false },
        { "PlrAboutSetting.qml", false },
        { "PlrAdvancedSetting.qml", true },
        { "UiDisplaySetting.qml", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_NE(openPage(c.file), nullptr);
        EXPECT_EQ(shown("saveButton"), c.save);
        objects_.clear();
    }
}

// The disk clean-up starts the compaction tool for this player's instance;
// the empty "--launch" says the multi-instance manager did not ask.
TEST_F(UiSettingsPages, TheUserDataPageCleansThisInstancesDisk)
{
    writeConf(kPie64);
    uiTestRegisterInstallDir(kboTestInstallDir());
    // Left-over calls of the tool would spoil the count of one below.
    std::filesystem::remove(uiTestToolCallsFile("QV-DiskCompaction"));
    // Differs from the Pie64 of the configuration, so the argument checked below can only be the
    // player's own instance.
    plr_.vmName = QStringLiteral("Pie64_2");
    ASSERT_NE(openPage("PlrUserDataSetting.qml"), nullptr);
    EXPECT_TRUE(item("diskCleanup")->property("enabled").toBool());
    click("diskCleanup");
    ASSERT_TRUE(uiTestWaitFor([] { return uiTestToolCalls("QV-DiskCompaction").size() == 1; }));
    EXPECT_EQ(uiTestToolCalls("QV-DiskCompaction")[0],
        (std::vector<std::string> { "--instance", "Pie64_2", "--launch", "" }));
}

TEST_F(UiSettingsPages, TheAboutPageReadsTheUpdateChecksAnswer)
{
    writeConf("");
    QObject* page = openPage("PlrAboutSetting.qml");
    ASSERT_NE(page, nullptr);
    click("checkForUpdate");
    EXPECT_TRUE(plr_.called("checkForUpdate"));
    // Off while the check runs. It comes back with the answer, which the last line of the test
    // confirms.
    EXPECT_FALSE(item("checkForUpdate")->property("enabled").toBool());
    // The version is named when the reply has one. A status other than 0, a text that is no JSON
    // and a value of the wrong type, such as "yes" in place of true, all count as a failed check
    // and not as "no update".
    const struct {
        int status;
        const char* reply;
        const char* shown;
    } cases[] = {
        { 0, R"({"update_available": false})", "You have the latest version." },
        { 0, R"({"update_available": true, "version": "5.14.1"})", "Version 5.14.1 is available." },
        { 0, R"({"update_available": true})", "A new version is available." },
        { 3, "", "Could not check for updates. Please try again later." },
        { 0, "<html>", "Could not check for updates. Please try again later." },
        { 0, R"({"update_available": "yes"})", "Could not check for updates. Please try again later." },
    };
    for (const auto& c : cases) {
        // The page is handed each reply in turn without another click, so every text has to
        // replace the one before it.
        call(page, "fCheckForUpdateCallback", { c.status, QString::fromLatin1(c.reply) });
        EXPECT_EQ(item("updateState")->property("text").toString(), QString::fromLatin1(c.shown)) << c.reply;
    }
    EXPECT_TRUE(item("checkForUpdate")->property("enabled").toBool());
}

} // namespace
