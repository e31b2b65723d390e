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
    QObject* target = root && childName ? root->findChild<QObject*>(QString::fromLatin1(childName)) : root;
    if (!target) {
        XLOGD(XLOG_MOD_KMM, "{}: no window object for {}", __func__, function);
        return;
    }
    if (!uiQmlInvoke(target, function, args, Qt::AutoConnection))
        XLOGE(XLOG_MOD_KMM, "{}: cannot invoke {}", __func__, function);
}

#define KMM_QML_DEFINE_ROOT(fn, name, params, args)                                                          \
    void fn params { kmmInvokeQml(nullptr, name, { UI_QML_UNPAREN args }); }
#define KMM_QML_DEFINE_SIDEBAR(fn, name, params, args)                                                       \
    void fn params { kmmInvokeQml(kKmmSidebarName, name, { UI_QML_UNPAREN args }); }
KMM_QML_ROOT(KMM_QML_DEFINE_ROOT)
KMM_QML_SIDEBAR(KMM_QML_DEFINE_SIDEBAR)

void kmmSetWindowsFace()
{
    KmmFace face;
    face.createWindows = [](QObject* rootObject, const std::function<void()>& refreshGeometry) {
        QQuickWindow* root = qobject_cast<QQuickWindow*>(rootObject);
        kmmOverlayCreate(root, refreshGeometry);
        kmmEditorInitComponents(root);
    };
    face.showGameControlsUpdatedInfo = kmmRootShowGameControlsUpdatedInfo;
    face.toggleGamepadControlsState = kmmSidebarToggleGamepadControlsState;
    face.keyDisplayName = uiKeyDisplayName;
    face.keyCodeToChar = uiKeyCodeToChar;
    face.openFolder = [](const QUrl& folder) { return QDesktopServices::openUrl(folder); };
    kmmSetFace(std::move(face));
}

KmmBackend* kmmQmlInit()
{
    kmmSetWindowsFace();
    return kmmCreateBackend();
}
