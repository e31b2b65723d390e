// A running machine: the simulated machine, the device modules and the guest.
#include "KrelVm.h"

#include "krel/KrelPdm.h"
#include "simguest/Simguest.h"
#include "simguest/SimguestAudio.h"
#include "simguest/SimguestCamera.h"
#include "simguest/SimguestPipe.h"
#include "simguest/SimguestSerial.h"
#include "simguest/SimguestServices.h"
#include "simguest/SimguestVmsg.h"
#include "simvm/SimvmMachine.h"

#include "xpl/Xlib.h"

#include <atomic>
#include <dlfcn.h>

bool krelRunGuestSetup(Simguest* guest); // KrelBase.cpp

namespace {

// The drivers of the product's devices and a home screen at the display size
// the player hands the guest; with the machine's shared folder the guest's
// apps report themselves through it.
void addAndroidDrivers(Simguest* guest, const std::string& sharedFolder)
{
    guest->addDriver<SimguestSerial>();
    guest->addDriver<SimguestCamera>();
    guest->addDriver<SimguestAudio>();
    SimguestPipe& pipe
        = guest->addDriver<SimguestPipe>(SimguestPipe::Options { .homeScreen = true, .sizeFromProps = true });
    simguestAddAndroidServices(*guest, guest->addDriver<SimguestVmsg>(), {}, &pipe, sharedFolder);
}

// The host path of the machine's shared folder "KestraBoxShared"; empty when
// the machine file has none.
std::string sharedFolderOf(const KrelMachineConfig& config)
{
    const QDomNodeList folders = config.doc.elementsByTagName(QStringLiteral("SharedFolder"));
    for (int i = 0; i < folders.size(); ++i) {
        const QDomElement e = folders.at(i).toElement();
        if (e.attribute(QStringLiteral("name")) == QLatin1String("KestraBoxShared"))
            return e.attribute(QStringLiteral("hostPath")).toStdString();
    }
    return {};
}

} // namespace

// The guest an Android image brings: the drivers of the product's devices.
KREL_EXPORT void krelTestAddAndroidDrivers(Simguest* guest) { addAndroidDrivers(guest, ""); }

struct KrelVm::Impl {
    SimvmMachine machine;
    std::unique_ptr<Simguest> guest; // destroyed before the machine
    std::vector<KrelPdmDestructFn> destructs; // of the constructed modules, in order
    std::function<void(int)> onEnded;
    std::atomic<bool> stopping { false };
    bool started = false;
    bool down = false;
};

KrelVm::KrelVm()
    : mImpl(std::make_unique<Impl>())
{
}

KrelVm::~KrelVm() { powerDown(); }

std::unique_ptr<KrelVm> KrelVm::build(
    const KrelMachineConfig& config, std::function<void(int)> onEnded, std::string* errorText)
{
    std::unique_ptr<KrelVm> vm(new KrelVm);
    Impl& m = *vm->mImpl;
    m.onEnded = std::move(onEnded);
    if (m.machine.init(static_cast<uint64_t>(config.ramMb) << 20) != 0) {
        *errorText
            = "Could not allocate " + std::to_string(config.ramMb) + " MB of guest memory (VERR_NO_MEMORY)";
        return nullptr;
    }
    for (const std::string& path : config.deviceModules) {
        // The module stays loaded for the life of the process; a module the
        // product has loaded already is the same one.
        const std::string file = xlibFilePath(path);
        void* handle = dlopen(file.c_str(), RTLD_NOW);
        if (!handle) {
            const char* why = dlerror();
            *errorText = "Failed to load the device module '" + path + "': " + (why ? why : "")
                + " (VERR_MODULE_NOT_FOUND)";
            return nullptr;
        }
        auto construct = reinterpret_cast<KrelPdmConstructFn>(dlsym(handle, KREL_PDM_CONSTRUCT));
        auto destruct = reinterpret_cast<KrelPdmDestructFn>(dlsym(handle, KREL_PDM_DESTRUCT));
        if (!construct || !destruct) {
            *errorText = "The device module '" + path + "' has no device entry (VERR_SYMBOL_NOT_FOUND)";
            return nullptr;
        }
        const KrelPdmHost host { KREL_PDM_VERSION, &m.machine, config.name.c_str() };
        if (const int rc = construct(&host); rc != 0) {
            *errorText = "The device module '" + path + "' failed to construct its devices, rc "
                + std::to_string(rc) + " (VERR_PDM_DEVICE_INIT_FAILED)";
            return nullptr; // the modules constructed so far are destructed with vm
        }
        m.destructs.push_back(destruct);
    }
    m.guest = std::make_unique<Simguest>(m.machine);
    // A test's guest set-up takes the place of the image's drivers.
    if (!krelRunGuestSetup(m.guest.get()))
        addAndroidDrivers(m.guest.get(), sharedFolderOf(config));
    Impl* impl = vm->mImpl.get();
    m.machine.setFinishedHook([impl] {
        if (!impl->stopping.load())
            impl->onEnded(0);
    });
    return vm;
}

bool KrelVm::start(std::string* errorText)
{
    if (const int rc = mImpl->machine.start(); rc != 0) {
        *errorText = "Could not start the guest, rc " + std::to_string(rc) + " (VERR_INTERNAL_ERROR)";
        return false;
    }
    mImpl->started = true;
    return true;
}

void KrelVm::powerDown()
{
    Impl& m = *mImpl;
    if (m.down)
        return;
    m.down = true;
    m.stopping = true;
    m.machine.requestStop();
    if (m.started)
        m.machine.waitForFinish();
    m.guest.reset();
    for (auto it = m.destructs.rbegin(); it != m.destructs.rend(); ++it)
        (*it)();
    m.destructs.clear();
}

Simguest* KrelVm::guest() { return mImpl->guest.get(); }
