#include "plr/process/PlrCoreSvc.h"

#include "plr/base/PlrDialog.h"
#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrQml.h"
#include "plr/base/PlrStop.h"
#include "plr/base/PlrVmErrors.h"
#include "plr/process/PlrGraphics.h"
#include "plr/window/PlrActions.h"
#include "plr/window/PlrUi.h"

#include "aud/Aud.h"
#include "cam/Cam.h"
#include "cld/Cld.h"
#include "conf/Conf.h"
#include "gcall/Gcall.h"
#include "hcall/Hcall.h"
#include "hst/Hst.h"
#include "inp/Inp.h"
#include "ser/Ser.h"
#include "ui/Ui.h"
#include "utl/UtlDirs.h"
#include "utl/UtlImageTraits.h"
#include "utl/UtlMigrate.h"
#include "vmmgr/Vmmgr.h"
#include "vmmgr/VmmgrBackend.h"
#include "vmmgr/hyperv/VmmgrHyperv.h"
#include "vmmgr/vbox/VmmgrHypervisorVbox.h"
#include "vmsg/Vmsg.h"
#include "wave/WaveHost.h"
#include "xpl/Xlog.h"
#include "xpl/Xproc.h"
#include "xpl/Xstr.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QVariantMap>

#include <algorithm>
#include <arpa/inet.h>
#include <condition_variable>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Runs fn on the GUI thread, after what is queued there already.
void postToGui(std::function<void()> fn)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

// The device and guest-service steps, in the order the guest expects them.
// Each adds its device to the machine's list or registers its messaging
// service; the messaging device itself comes last and lays them out.
struct PlrDeviceStep {
    const char* log;
    void (*init)(VmmgrMachine& machine);
};

// The camera reports a capture's cameras on its frame source's thread; the
// player handles the report on the GUI thread.
void onCamerasInfo(const std::string& description, int count, const std::string& info,
    const std::string& supportedResolutions, const std::string& selectedResolution)
{
    postToGui([=] {
        plrShowMultipleCameraAttachedInfo(description, count, info, supportedResolutions, selectedResolution);
    });
}

const PlrDeviceStep kDeviceSteps[] = {
    { "Initializing ser...", [](VmmgrMachine& m) { serLibInit(m); } },
    { "Initializing inp...", [](VmmgrMachine&) { inpLibInit(); } },
    { "Initializing cam...", [](VmmgrMachine& m) { camLibInit(m, onCamerasInfo); } },
    // The host's sound devices where it has any, the simulated one otherwise.
    { "Initializing audio...",
        [](VmmgrMachine& m) {
            waveUseHostDevices();
            audLibInit(m);
        } },
    { "Initializing hst...", [](VmmgrMachine& m) { hstLibInit(m); } },
    { "Initializing hcall...", [](VmmgrMachine&) { hcallLibInit(); } },
    { "Initializing gcall...", [](VmmgrMachine&) { gcallLibInit(); } },
};

// The machine in PlrGlobals gets a new value; the old one (if any) is
// destroyed outside the lock.
void storeMachine(std::unique_ptr<VmmgrMachine> machine)
{
    PlrGlobals& g = plrGlobals();
    std::unique_ptr<VmmgrMachine> old;
    {
        std::lock_guard lock(g.machineMutex);
        old = std::move(g.machine);
        g.machine = std::move(machine);
    }
}

bool imageSupports(const std::string& backend)
{
    const UtlAndroidImageTraits& image = UtlAndroidImageTraits::get(plrGlobals().instanceName);
    const auto& list = image.supportedHypervisors;
    return std::find(list.begin(), list.end(), backend) != list.end();
}

// The wait loop on the running machine. True when the thread may go on to
// the machine's normal end, false when it ended the machine itself after a
// machine error that was answered with -1.
bool waitForMachine(VmmgrMachine& machine)
{
    PlrGlobals& g = plrGlobals();
    g.machineLoopFailed = false;
    for (;;) {
        const int32_t code = machine.waitForFinish();
        if (code == 0)
            return true;
        XLOGW(XLOG_MOD_PLR, "vmmgrEventLoop exited with error: {}", code);
        g.machineLoopFailed = true;
        std::future<int32_t> answer = plrVmErrorFuture();
        postToGui([code] { plrOnMachineError(code); });
        int32_t value = answer.get();
        if (value != -1) {
            plrVmErrorRenew();
            // A stop that came while the answer was on its way found the
            // promise answered already and the loop not running: it sent no
            // power-off, so the stop is this thread's to carry out. Checked
            // under the state mutex, so that a later stop sees the loop
            // running again and powers the machine off itself.
            std::lock_guard lock(g.stateMutex);
            if (g.state == PLR_STATE_STOPPING) {
                XLOGI(XLOG_MOD_PLR, "{}: the player stops; the held machine is not resumed", __func__);
                value = -1;
            } else {
                g.machineLoopFailed = false;
            }
        }
        if (value == -1) {
            machine.stop();
            vmmgrFini();
            return false;
        }
    }
}

void runCoreSvc(std::unique_ptr<VmmgrHypervisor>& hv, std::unique_ptr<VmmgrMachine>& local)
{
    PlrGlobals& g = plrGlobals();

    XLOGI(XLOG_MOD_PLR, "Initializing hypervisor...");
    VmmgrHypervisor::init();
    hv = VmmgrHypervisor::select();
    const std::string backend = hv->name();
    confSetString("kbo.status.hypervisor", backend);
    XLOGI(XLOG_MOD_PLR, "Selected hypervisor {}", backend);

    if (!imageSupports(backend)) {
        XLOG_EXCEPTION(XLOG_MOD_PLR);
        throw VmmgrHypervisorMismatch();
    }

    if (backend == VMMGR_BACKEND_HYPERV) {
        std::error_code ec;
        if (fs::exists(utlDataDir() / "Engine" / fs::u8path(g.instanceName) / "Data.vdi", ec)
            && plrConvertDataDisk() != 0) {
            hv.reset();
            return;
        }
    }

    XLOGI(XLOG_MOD_PLR, "Trying to find instance...");
    local = hv->openMachine(g.instanceName);
    vmsgSetMachine(local.get());
    for (const PlrDeviceStep& step : kDeviceSteps) {
        XLOGI(XLOG_MOD_PLR, "{}", step.log);
        step.init(*local);
    }
    XLOGI(XLOG_MOD_PLR, "Initializing registered vmsg services...");
    vmsgInitRegisteredServices();

    XLOGI(XLOG_MOD_PLR, "Scanning for available host adb port...");
    const int32_t adbPort = confGetInstanceI32("adb_port");
    const bool remote = confGetBool("kbo.enable_adb_remote_access");
    confSetInstanceI32("status.adb_port", plrGetAvailablePort(adbPort, adbPort + 10, remote));
    confCommit();

    {
        // The test for "Stopping" and the power-on are one step against
        // plrStopPlayer, which moves the state under the same mutex.
        std::unique_lock lock(g.stateMutex);
        if (g.state == PLR_STATE_STOPPING) {
            XLOGI(XLOG_MOD_PLR, "Not starting VM because we are shutting down");
            lock.unlock();
            local.reset();
            hv.reset();
            return;
        }
        XLOGI(XLOG_MOD_PLR, "Player state: starting kernel");
        local->start();
        storeMachine(std::move(local));
        plrSetState(PLR_STATE_STARTING_KERNEL);
    }
    postToGui(plrOnMachineStarted);

    // Only this thread clears the machine, so the pointer stays valid here.
    VmmgrMachine* machine = g.machine.get();
    const bool ended = waitForMachine(*machine);
    g.machineEnded = ended;
    // The guest is gone: callers still waiting for it to take a guest call
    // (the host-call worker, the IPC thread) return.
    gcallLibFini();
    if (!ended) {
        hv.reset();
        return;
    }

    const PlrState state = plrGetState();
    if (state == PLR_STATE_STOPPING) {
        XLOGI(XLOG_MOD_PLR, "VM is powered off");
        hv.reset();
        return;
    }
    XLOGE(XLOG_MOD_PLR, "FATAL: Unexpected shutdown. PlrState: {}", static_cast<int>(state));
    g.coreSvcErr = -1;
    {
        std::lock_guard lock(g.stateMutex);
        g.lastError = "Unexpected shutdown";
    }
    g.collectLogsOnCoreError = g.hidden.load();
    plrShowUnexpectedShutdownDialog();
    hv.reset();
}

// ---- data-disk conversion ------------------------------------------------------

std::mutex gConversionMutex;
std::condition_variable gConversionDone;
int gConversions = 0; // workers running

void convertDataDisks(QObject* popup)
{
    const std::string image = UtlAndroidImageTraits::get(plrGlobals().instanceName).imageName;
    for (const std::string& name : confGetInstanceNames()) {
        const UtlAndroidImageTraits* other = UtlAndroidImageTraits::find(name);
        if (!other || other->imageName != image)
            continue;
        if (const int err = utlMigrateDataDiskToVhdx(name); err != 0)
            XLOGE(XLOG_MOD_PLR, "{}: data disk of {} not converted: err {}", __func__, name, err);
    }
    if (popup)
        postToGui([popup] {
            QMetaObject::invokeMethod(popup, "close");
            popup->deleteLater();
        });
    plrVmErrorAnswer(0);
    std::lock_guard lock(gConversionMutex);
    gConversions--;
    gConversionDone.notify_all();
}

// "Continue" of the conversion prompt (GUI thread).
void startConversion()
{
    PlrGlobals& g = plrGlobals();
    QObject* popup = nullptr;
    if (QQmlEngine* engine = uiGetQmlEngine()) {
        QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/UiLoadingPopup.qml")));
        QVariantMap props;
        props.insert(QStringLiteral("pText"), plrTrProduct("%1 is making some changes"));
        if (g.mainWindow)
            props.insert(QStringLiteral("transientParent"), QVariant::fromValue<QObject*>(g.mainWindow));
        popup = component.createWithInitialProperties(props, engine->rootContext());
        if (popup)
            QMetaObject::invokeMethod(popup, "show");
        else
            XLOGW(XLOG_MOD_PLR, "{}: no progress popup: {}", __func__, component.errorString().toStdString());
    }
    {
        std::lock_guard lock(gConversionMutex);
        gConversions++;
    }
    std::thread(convertDataDisks, popup).detach();
}

} // namespace

void plrCoreSvcThreadEntry()
{
    PlrGlobals& g = plrGlobals();
    {
        std::unique_ptr<VmmgrHypervisor> hv;
        std::unique_ptr<VmmgrMachine> local;
        plrCoreSvcGuard([&] { runCoreSvc(hv, local); });
        // The machine that never ran goes before the back end object.
        local.reset();
        hv.reset();
    }

    XLOGI(XLOG_MOD_PLR, "Exiting: {}", "plrCoreSvcThreadEntry");
    storeMachine(nullptr);
    if (g.coreSvcErr == 0)
        postToGui([] {
            plrRunPendingStop();
            plrSetState(PLR_STATE_STOPPING);
            QCoreApplication::quit();
        });
}

int plrGetAvailablePort(int firstPort, int endPort, bool anyAddress)
{
    int fd = -1;
    if (anyAddress) {
        fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0) {
            const int off = 0; // dual stack: IPv4 clients reach the port as well
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
        }
    }
    const bool v6 = fd >= 0;
    if (!v6)
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        XLOGE(XLOG_MOD_PLR, "{}: socket failed: err {}", __func__, errno);
        return firstPort;
    }
    for (int p = firstPort; p < endPort; p++) {
        if (p <= 0 || p > 65535)
            continue;
        int rc;
        if (v6) {
            sockaddr_in6 a = {};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_any;
            a.sin6_port = htons(static_cast<uint16_t>(p));
            rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        } else {
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(anyAddress ? INADDR_ANY : INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(p));
            rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        }
        if (rc == 0) {
            XLOGI(XLOG_MOD_PLR, "Available host port {}", p);
            close(fd);
            return p;
        }
    }
    close(fd);
    XLOGW(XLOG_MOD_PLR, "Host port not available in range {}-{}", firstPort, endPort);
    return firstPort;
}

int plrConvertDataDisk()
{
    std::future<int32_t> answer = plrVmErrorFuture();
    PlrDialogInfo d;
    d.type = PLR_DIALOG_DESCRIPTIVE_NARROW;
    d.title = plrTr("Changes required to launch");
    d.description
        = plrTrProduct("%1 needs to make some changes to launch because some of your Windows files were "
                       "updated recently. It may take a few minutes to fix the issue.");
    d.imageSource = QStringLiteral("ErrorLarge");
    d.firstButtonText = plrTr("Continue");
    d.onFirstButtonClicked = startConversion;
    d.onCloseClicked = [] { plrVmErrorAnswer(-1); };
    d.hyperlink = plrTr("Know More");
    d.onHyperlinkClicked = [] { plrOpenHelpArticle("ConvertVdiToVhd_help"); };
    plrShowDialog(d);
    if (answer.get() == -1)
        return -1;
    plrVmErrorRenew();
    return 0;
}

void plrWaitForDiskConversions()
{
    std::unique_lock lock(gConversionMutex);
    if (gConversions > 0)
        XLOGI(XLOG_MOD_PLR, "{}: waiting for the data-disk conversion to finish", __func__);
    gConversionDone.wait(lock, [] { return gConversions == 0; });
}

void plrShowMultipleCameraAttachedInfo(const std::string& description, int32_t count, const std::string& info,
    const std::string& supportedResolutions, const std::string& selectedResolution)
{
    PlrGlobals& g = plrGlobals();
    std::string package;
    {
        std::lock_guard lock(g.stateMutex);
        package = g.foregroundPackage;
    }
    XLOGI(XLOG_MOD_PLR,
        "{}: Current package: {}, Size: {}, CameraInfo: {}, SupportedResolutions: {}, SelectedRes: {}",
        "plrShowMultipleCameraAttachedInfo", package, count, info, supportedResolutions, selectedResolution);
    if (package == "com.kestrabox.launcher" || package == "com.android.systemui"
        || package == "com.android.vending")
        return;
    // The statistic goes once for each package in a process.
    if (g.cameraInfo.insert(package).second)
        plrSendCameraStats("camera_capture_started", "",
            { description, std::to_string(count), info, supportedResolutions, selectedResolution, "", "" });
    if (!g.multiCameraInfoShown && count > 1 && confGetBool("kbo.show_camera_detection_message")) {
        if (g.mainWindow)
            plrMainShowMultipleCameraDetectedPrompt(PlrHandover::Queued);
        g.multiCameraInfoShown = true;
    }
}

void plrOnMachineStarted()
{
    const int renderer = plrRendererCode(confGetInstanceString("graphics_renderer"));
    cldSendClientBootStats("vm_started", plrRendererGlMode(), renderer, "");
}

void plrRegisterBackends()
{
    // The runtime back end names its home in the environment when it starts,
    // on the core service thread. Adding a variable while the GUI thread
    // reads the environment (Qt does, building the window) can crash the
    // process, so the variable exists, with its value, before the thread does.
    xprocSetEnv("VBOX_APP_HOME", xstrPathToUtf8(utlInstallDir()));
    // A back end registered already (by a test) stays.
    if (!vmmgrFindBackend(VMMGR_BACKEND_VBOX) && vmmgrVboxRegister() != 0)
        XLOGE(XLOG_MOD_PLR, "{}: the runtime back end cannot be registered", __func__);
    if (!vmmgrFindBackend(VMMGR_BACKEND_HYPERV) && vmmgrHypervRegister() != 0)
        XLOGE(XLOG_MOD_PLR, "{}: the Hyper-V back end cannot be registered", __func__);
}
