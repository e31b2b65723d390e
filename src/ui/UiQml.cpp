#include "ui/Ui.h"

#include "ui/UiDialogButtonModel.h"
#include "ui/UiFolderDialog.h"
#include "ui/UiHelper.h"
#include "ui/UiLaunchAppWindow.h"
#include "ui/UiLiveImage.h"
#include "ui/UiOverlay.h"
#include "ui/UiPageBudget.h"
#include "ui/UiPressOutside.h"
#include "ui/UiQuickWindow.h"
#include "ui/UiSettingElementModel.h"
#include "ui/UiToolTip.h"
#include "ui/UiWindowMask.h"
#include "xpl/Xlib.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/XlogThin.h"

#include <QFont>
#include <QFontDatabase>
#include <QOpenGLContext>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickWindow>
#include <QtGui/private/qopenglcontext_p.h>

// The framework's QML files, icons and fonts live in an object library
// archived into this one; naming them here links them in.
static void initResources() { Q_INIT_RESOURCE(ui); }

namespace {

// Framework state, GUI thread only.
QQmlApplicationEngine* gEngine = nullptr;
QQmlComponent* gMessageDialogComponent = nullptr;
QQmlComponent* gThemeComponent = nullptr;
QObject* gTheme = nullptr;

constexpr char kMessageDialogUrl[] = "qrc:/UiMessageDialog.qml";
constexpr char kThemeUrl[] = "qrc:/UiThemeObject.qml";
constexpr char kBrowserUrl[] = "qrc:/UiBrowserWindow.qml";

// The product's font family is embedded under its own file names; the
// families the QML asks for by name map to it.
constexpr const char* kFontFiles[] = { ":/fonts/Rubik-Regular.ttf", ":/fonts/Rubik-Medium.ttf" };
constexpr const char* kFontAliases[] = { "Rubik", "Segoe UI" };

void addFonts()
{
    QString family;
    for (const char* file : kFontFiles) {
        const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(file));
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        if (family.isEmpty() && !families.isEmpty())
            family = families.first();
    }
    if (family.isEmpty())
        return;
    for (const char* alias : kFontAliases)
        QFont::insertSubstitution(QString::fromLatin1(alias), family);
}

// Windows expose the properties Qt added after their first release
// (transientParent among them) under each window type's own import.
void registerWindowRevisions(const char* uri)
{
    qmlRegisterRevision<QWindow, 13>(uri, 1, 0);
    qmlRegisterRevision<QQuickWindow, 14>(uri, 1, 0);
}

void registerTypes()
{
    const QString notCreatable = QStringLiteral("only attached properties");
    qmlRegisterUncreatableType<UiToolTip>("UiToolTipControl", 1, 0, "UiToolTip", notCreatable);
    qmlRegisterUncreatableType<UiShortcutToolTip>(
        "UiShortcutToolTip", 1, 0, "UiShortcutToolTip", notCreatable);
    qmlRegisterUncreatableType<UiOverlay>("UiOverlayControl", 1, 0, "UiOverlay", notCreatable);
    registerWindowRevisions("UiQuickWindow");
    qmlRegisterType<UiQuickWindow>("UiQuickWindow", 1, 0, "UiQuickWindow");
    qmlRegisterType<UiChildWindows>("UiQuickWindow", 1, 0, "UiChildWindows");
    registerWindowRevisions("UiDialogWindow");
    qmlRegisterType<UiDialogWindow>("UiDialogWindow", 1, 0, "UiDialogWindow");
    qmlRegisterType<UiDialogButtonModelList>("DialogButtonModelList", 1, 0, "DialogButtonModelList");
    qmlRegisterType<UiDialogButtonModel>("DialogButtonModel", 1, 0, "DialogButtonModel");
    qmlRegisterType<UiSettingElementModel>("SettingElementModel", 1, 0, "SettingElementModel");
    qmlRegisterType<UiSettingElementModelList>("SettingElementModelList", 1, 0, "SettingElementModelList");
    qmlRegisterType<UiFolderDialog>("UiFolderDialog", 1, 0, "UiFolderDialog");
    qmlRegisterUncreatableType<UiHelper>("UiHelper", 1, 0, "UiHelper", notCreatable);
    qmlRegisterType<UiLiveImage>("UiLiveImage", 1, 0, "UiLiveImage");
    registerWindowRevisions("UiLaunchAppWindow");
    qmlRegisterType<UiLaunchAppWindow>("UiLaunchAppWindow", 1, 0, "UiLaunchAppWindow");
    qmlRegisterType<UiWindowMask>("UiWindowMask", 1, 0, "UiWindowMask");
    qmlRegisterType<UiPressOutside>("UiPressOutside", 1, 0, "UiPressOutside");
    qmlRegisterType<UiPageBudget>("UiPageBudget", 1, 0, "UiPageBudget");
    // Made with the first browser window (it loads the web engine).
    qmlRegisterSingletonType(
        QUrl(QStringLiteral("qrc:/UiBrowserProfile.qml")), "UiBrowserProfile", 1, 0, "UiBrowserProfile");
}

} // namespace

void uiQtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    int level = XLOG_LEVEL_I;
    switch (type) {
    case QtDebugMsg:
        level = XLOG_LEVEL_D;
        break;
    case QtWarningMsg:
        level = XLOG_LEVEL_W;
        break;
    case QtCriticalMsg:
    case QtFatalMsg:
        level = XLOG_LEVEL_E;
        break;
    default:
        break;
    }
    if (!xlogGetFuncs().isEnabled(XLOG_MOD_UI, level))
        return;
    // Outsiders make Qt warn as often as they like (a web page's malformed
    // channel messages): repeated lines of one place are thinned, but for a
    // fatal message, Qt's last. A release build of Qt names no place: its
    // category stands for one.
    const XlogSite site { XLOG_MOD_UI, level, context.file ? context.file : "",
        context.function ? context.function : "", context.line,
        context.file           ? nullptr
            : context.category ? context.category
                               : "" };
    XlogSource* source = type == QtFatalMsg ? nullptr : xlogThinSiteSource(site);
    if (source && !xlogThinTake(*source))
        return;
    // A message may carry outside text (a web page's console line, a name
    // from a file): escaped, it stays one line of the log, which holds no
    // more than a line's worth of it.
    const std::string text = xlogEscape(message.left(XLOG_LINE_MAX).toStdString());
    xlogThinPut(source, site, text.c_str());
}

void uiInitQml()
{
    if (gEngine)
        return;
    qInstallMessageHandler(uiQtMessageHandler);
    // Once a process, also when the framework starts again after uiFiniQml.
    static const bool once = [] {
        initResources();
        addFonts();
        registerTypes();
        return true;
    }();
    (void)once;
    // Secondary windows are transparent around their shadow frames where the
    // display can show translucent windows; elsewhere every window is opaque
    // (see UiWindowMask.h). This is the default of the windows made from now
    // on; the framework's pop-ups decide again as each is made.
    QQuickWindow::setDefaultAlphaBuffer(uiWindowsTranslucent());
    uiFollowTransientParents();
    gEngine = new QQmlApplicationEngine;
    gMessageDialogComponent = new QQmlComponent(gEngine, QUrl(QString::fromLatin1(kMessageDialogUrl)));
    gThemeComponent = new QQmlComponent(gEngine, QUrl(QString::fromLatin1(kThemeUrl)));
    gEngine->rootContext()->setContextProperty(QStringLiteral("UiTheme"), uiGetTheme());
    // The modules whose plugins load with their first import ("UiPageGuard").
    gEngine->addImportPath(QString::fromStdString(xlibInstallDir()) + QStringLiteral("/qml"));
    XLOGI(XLOG_MOD_UI, "QML engine created, import paths: {}",
        gEngine->importPathList().join(QLatin1Char(';')).toStdString());
}

QQmlEngine* uiGetQmlEngine() { return gEngine; }

void uiFiniQml()
{
    // The components and the theme are the engine's children.
    delete gEngine;
    gEngine = nullptr;
    gMessageDialogComponent = nullptr;
    gThemeComponent = nullptr;
    gTheme = nullptr;
}

void uiSetContextProperty(const QString& name, QObject* object)
{
    if (gEngine)
        gEngine->rootContext()->setContextProperty(name, object);
}

QObject* uiGetTheme()
{
    if (gTheme || !gThemeComponent)
        return gTheme;
    QObject* theme = gThemeComponent->create(gEngine->rootContext());
    if (!theme) {
        XLOGE(XLOG_MOD_UI, "cannot create the theme: {}", gThemeComponent->errorString().toStdString());
        return nullptr;
    }
    theme->setParent(gEngine);
    gTheme = theme;
    return gTheme;
}

UiDialogWindow* uiShowMessageDialog(int dialogType, const std::string& title, const std::string& subtitle,
    const std::string& imageSource, const std::string& description, const std::string& hyperlink,
    QWindow* transientParent, const std::string& checkBoxText)
{
    if (!gMessageDialogComponent)
        return nullptr;
    const QVariantMap props {
        { QStringLiteral("pDialogType"), dialogType },
        { QStringLiteral("title"), QString::fromStdString(title) },
        { QStringLiteral("pSubtitle"), QString::fromStdString(subtitle) },
        { QStringLiteral("pDescription"), QString::fromStdString(description) },
        { QStringLiteral("pDialogImageSource"), QString::fromStdString(imageSource) },
        { QStringLiteral("pHyperlink"), QString::fromStdString(hyperlink) },
        { QStringLiteral("transientParent"), QVariant::fromValue<QObject*>(transientParent) },
        { QStringLiteral("pCheckBoxText"), QString::fromStdString(checkBoxText) },
    };
    QObject* object = gMessageDialogComponent->createWithInitialProperties(props, gEngine->rootContext());
    auto* dialog = qobject_cast<UiDialogWindow*>(object);
    if (!dialog) {
        XLOGE(XLOG_MOD_UI, "no message dialog from {}: {}", kMessageDialogUrl,
            gMessageDialogComponent->errorString().toStdString());
        delete object;
        return nullptr;
    }
    return dialog;
}

void uiPrepareWebEngine()
{
    if (qt_gl_global_share_context())
        return;
    auto* context = new QOpenGLContext; // kept for the whole process, as Qt keeps its own
    if (!context->create())
        XLOGW(XLOG_MOD_UI, "no OpenGL context for the web engine to share; pages may not show");
    qt_gl_set_global_share_context(context);
}

QQuickWindow* uiOpenBrowserWindow(const QUrl& url)
{
    if (!gEngine)
        return nullptr;
    uiPrepareWebEngine();
    QQmlComponent component(gEngine, QUrl(QString::fromLatin1(kBrowserUrl)));
    QObject* object = component.create(gEngine->rootContext());
    auto* window = qobject_cast<QQuickWindow*>(object);
    if (!window) {
        XLOGE(
            XLOG_MOD_UI, "no browser window from {}: {}", kBrowserUrl, component.errorString().toStdString());
        delete object;
        return nullptr;
    }
    // Its own to destroy when it closes; until then the engine holds it,
    // which keeps the garbage collector from taking a window nothing in the
    // JavaScript heap refers to.
    QQmlEngine::setObjectOwnership(window, QQmlEngine::JavaScriptOwnership);
    static_cast<QObject*>(window)->setParent(gEngine);
    if (QObject* view = window->property("pCurrentWebView").value<QObject*>())
        view->setProperty("url", url);
    return window;
}

double uiPhysicalToLogical(double value, int a, int b, int c, int d, double ratio)
{
    return (value - a - b) / ratio + c + d;
}

double uiLogicalToPhysical(double value, int a, int b, int c, int d, double ratio)
{
    return (value - c - d) * ratio + a + b;
}
