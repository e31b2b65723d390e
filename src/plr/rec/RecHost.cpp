#include "plr/rec/RecHost.h"

#include "plr/rec/RecQmlTables.h"

#include <atomic>

namespace {

class NullRecHost final : public RecHost {
public:
    RecSession session() override { return {}; }
    void runOnGui(bool, std::function<void()>) override { }
    void callQml(Qml, const char*, const QVariantList&, bool) override { }
    QString tr(const char* text) override { return QString::fromUtf8(text); }
    void openFolder(const QString&) override { }
    PlrScreenRecord* recorder() override { return nullptr; }
    bool momentsSignedIn() override { return false; }
    RecAccountSettings accountSettings() override { return {}; }
    bool reloadConfInAllInstances(bool) override { return false; }
    void signinToZinTra() override { }
    bool openUrl(const std::string&) override { return false; }
    std::string foregroundPackage() override { return {}; }
    bool startWorker(const char*, std::function<void()>) override { return false; }
    bool galleryWindowOpen() override { return false; }
};

NullRecHost gNullHost;
std::atomic<RecHost*> gHost = nullptr;

} // namespace

RecHost& recHost()
{
    RecHost* host = gHost.load();
    return host ? *host : gNullHost;
}

void recSetHost(RecHost* host) { gHost = host; }

#define REC_QML_DEFINE(fn, name, params, args)                                                               \
    void fn(UI_QML_PARAMS_THEN params bool queued)                                                           \
    {                                                                                                        \
        recHost().callQml(RecHost::Qml::Sidebar, name, { UI_QML_UNPAREN args }, queued);                     \
    }
REC_QML_SIDEBAR(REC_QML_DEFINE)
#undef REC_QML_DEFINE

#define REC_QML_DEFINE(fn, name, params, args)                                                               \
    void fn(UI_QML_PARAMS_THEN params bool queued)                                                           \
    {                                                                                                        \
        recHost().callQml(RecHost::Qml::Main, name, { UI_QML_UNPAREN args }, queued);                        \
    }
REC_QML_MAIN(REC_QML_DEFINE)
#undef REC_QML_DEFINE

#define REC_QML_DEFINE(fn, name, params, args)                                                               \
    void fn(UI_QML_PARAMS_THEN params bool queued)                                                           \
    {                                                                                                        \
        recHost().callQml(RecHost::Qml::GalleryWindow, name, { UI_QML_UNPAREN args }, queued);               \
    }
REC_QML_GALLERY_WINDOW(REC_QML_DEFINE)
#undef REC_QML_DEFINE
