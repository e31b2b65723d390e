/*
 * Links the key-mapping core and the QML windows in both directions. Calls into QML pass through
 * kmmInvokeQml, which the functions generated from two macro tables call with a fixed target and
 * function name. Calls from the core arrive at KmmWindowsFace, which forwards them to the overlay,
 * the editor, those generated functions or the key-name helpers. kmmQmlInit installs the face
 * before it creates the backend.
 */
#include "kmm/qml/KmmQml.h"

#include "kmm/KmmFace.h"
#include "kmm/KmmState.h"
#include "kmm/qml/KmmBackend.h"
#include "kmm/qml/KmmEditor.h"
#include "kmm/qml/KmmOverlay.h"
#include "kmm/qml/KmmQmlTables.h"
#include "ui/UiQmlContract.h"
#include "ui/input/UiKeys.h"
#include "xpl/Xlog.h"

#include <QDesktopServices>
#include <QQuickWindow>

void kmmInvokeQml(const char* childName, const char* function, const QVariantList& args)
{
    QObject* root = kmmState().rootObject.load();
    // A null childName targets the root itself. Until rootObject is set the target stays null, so
    // the call is logged and dropped, not kept for later.
    QObject* target = root && childName ? root->findChild<QObject*>(QString::fromLatin1(childName)) : root;
    if (!target) {
        XLOGD(XLOG_MOD_KMM, "{}: no window object for {}", __func__, function);
        return;
    }
    // AutoConnection means a direct call on the target's own thread and a queued one from any
    // other.
    if (!uiQmlInvoke(target, function, args, Qt::AutoConnection))
        XLOGE(XLOG_MOD_KMM, "{}: cannot invoke {}", __func__, function);
}

#define KMM_QML_DEFINE_ROOT(fn, name, params, args)                                                          \
    void fn params { kmmInvokeQml(nullptr, name, { UI_QML_UNPAREN args }); }
#define KMM_QML_DEFINE_SIDEBAR(fn, name, params, args)                                                       \
    void fn params { kmmInvokeQml(kKmmSidebarName, name, { UI_QML_UNPAREN args }); }
KMM_QML_ROOT(KMM_QML_DEFINE_ROOT)
KMM_QML_SIDEBAR(KMM_QML_DEFINE_SIDEBAR)

namespace {

class KmmWindowsFace final : public KmmFace {
public:
    void createWindows(QObject* rootObject, const std::function<void()>& refreshGeometry) override
    {
        // Null when rootObject is not a QQuickWindow; kmmOverlayCreate then only logs.
        QQuickWindow* root = qobject_cast<QQuickWindow*>(rootObject);
        kmmOverlayCreate(root, refreshGeometry);
        kmmEditorInitComponents(root);
    }
    void showGameControlsUpdatedInfo(const QString& articleKey) override
    {
        kmmRootShowGameControlsUpdatedInfo(articleKey);
    }
    void toggleGamepadControlsState(bool on) override { kmmSidebarToggleGamepadControlsState(on); }
    std::string keyDisplayName(int code) override { return uiKeyDisplayName(code); }
    std::string keyCodeToChar(int code) override { return uiKeyCodeToChar(code); }
    bool openFolder(const QUrl& folder) override { return QDesktopServices::openUrl(folder); }
};

} // namespace

void kmmSetWindowsFace()
{
    // Made on the first call; later calls install the same object again.
    static KmmWindowsFace* const face = new KmmWindowsFace; // never destroyed: workers may still call it
    kmmSetFace(face);
}

KmmBackend* kmmQmlInit()
{
    kmmSetWindowsFace();
    return kmmCreateBackend();
}
