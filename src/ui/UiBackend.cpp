/*
 * Gives QML one object through which it reaches the configuration store, the image table, the
 * install folder's tools, the cloud's pages and the custom resolutions. The store methods turn QML
 * text into UTF-8, forward to the free function of the same name and turn the result back. What
 * must outlast the object sits in one process-wide record: the bridge client that the constructor
 * makes, the instance name that change notices carry, and the resolution list, which has to be
 * loaded before its rows are counted. Replies from the cloud arrive on a worker thread and are
 * queued to the GUI thread before anything opens.
 */
#include "ui/UiBackend.h"

#include "ui/UiAndroidImageTrait.h"
#include "ui/UiCloud.h"
#include "ui/UiOpen.h"
#include "ui/input/UiInput.h"

#include "bridge/client/BridgeRpc.h"
#include "conf/Conf.h"
#include "ipc/Ipc.h"
#include "utl/UtlDirs.h"
#include "utl/UtlImageTraits.h"
#include "utl/UtlMachine.h"
#include "utl/UtlNames.h"
#include "utl/UtlProcs.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/Xproc.h"
#include "xpl/Xstr.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QQmlEngine>
#include <QQmlFile>
#include <QStandardPaths>
#include <QThread>

#include <boost/json.hpp>

#include <algorithm>
#include <cstdlib>

namespace {

// What belongs to the process rather than to the one backend object.
struct UiBackendRecord {
    // Kept apart from the store's own current instance: instanceConfigChanged sends this copy.
    std::string instance; // the name last given to confSetInstance
    // Owned here. The UiBackend destructor leaves it alone; the next constructor deletes and
    // replaces it.
    IpcClient* bridge = nullptr; // the launcher-bridge client
    QStringList resolutions; // the custom resolutions as last loaded
    int machineRamMb = 0; // tests: the host memory to report; 0 asks the system
    int machineCpus = 0; // tests: the logical CPU count to report; 0 asks the system
};

// Built on first use, so it does not depend on the order in which static objects start. The fields
// themselves have no lock.
UiBackendRecord& record()
{
    static UiBackendRecord r;
    return r;
}

// The stored value is one comma-separated text; checkIfResCanBeSaved looks for entries of the form
// "1280 x 720", spaces included.
constexpr char kResolutionsKey[] = "kbo.custom_resolutions";

// QML texts reach the store as UTF-8.
std::string utf8(const QString& text) { return text.toStdString(); }
// The image of an instance: its name up to the first "_".
std::string imageOf(const std::string& instance) { return instance.substr(0, instance.find('_')); }

// Hands an address to the desktop; its answer does not matter.
void openAddress(const QString& address) { QDesktopServices::openUrl(QUrl(address, QUrl::TolerantMode)); }

} // namespace

// Appends without clearing, so call it once for a backend: a second call would list every row
// twice. Until it has run, getImageTrait finds nothing.
void uiFillImageTraitList(UiBackend* backend)
{
    for (const UtlAndroidImageTraits& row : UtlAndroidImageTraits::all())
        backend->imageTraits().append(new UiAndroidImageTrait(row));
}

// ---- UiBackend: the object ----------------------------------------------------------------

UiBackend::UiBackend(QObject* parent)
    : QObject(parent)
{
    UiBackendRecord& r = record();
    // Null the first time, which delete accepts; later it is the client of an earlier backend.
    delete r.bridge;
    r.bridge = new IpcClient;
    // A failure is only logged. The client stays in the record and instanceConfigChanged goes on
    // passing it to the bridge.
    if (const int err = ipcClientInit(r.bridge, utlObjectName("launcher_bridge")); err != 0)
        XLOGE(XLOG_MOD_UI, "Ui IPC client init failed: err {}", err);
    // Has to happen before a QML file that imports this module is loaded.
    qmlRegisterType<UiAndroidImageTrait>("UiAndroidImageTrait", 1, 0, "UiAndroidImageTrait");
    // Typing in any text input of the UI is editing a text field, whether
    // the field says so or not (a text area, a spin box, a key field).
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::focusObjectChanged, this, [this](QObject* focus) {
            // The classes are matched by name because Qt Quick declares them in private headers.
            // Types derived from them, such as the TextField control, match too. Focus is null
            // when no object holds it, and that clears the flag.
            editingTextfield_
                = focus && (focus->inherits("QQuickTextInput") || focus->inherits("QQuickTextEdit"));
        });
}

UiBackend::~UiBackend() = default;

// Refers to the member list itself, not to a copy, so rows appended later show when QML reads the
// property again.
QQmlListProperty<UiAndroidImageTrait> UiBackend::imageTraitList()
{
    return QQmlListProperty<UiAndroidImageTrait>(this, &imageTraits_);
}

void UiBackend::setFlickableMoving(bool value)
{
    // A signal without a change would make every binding on the property run again for nothing.
    if (flickableMoving_ == value)
        return;
    // Stored before the signal, because handlers read the property back while it is being emitted.
    flickableMoving_ = value;
    emit flickableMovingChanged();
}

// ---- Configuration store --------------------------------------------------------------------

void UiBackend::confSetInstance(const QString& vmName)
{
    // Both places take the name: the store, for the instance keys, and the record, for
    // instanceConfigChanged. A switch made by calling the store directly does not reach the
    // record.
    const std::string name = utf8(vmName);
    confSetCurrentInstance(name);
    record().instance = name;
}

// In these forwarders the leading :: picks the store's free function. Without it the name finds
// the method itself, which means endless recursion, or a compile error where the argument types
// differ.
std::string UiBackend::confGetInstance() { return ::confGetInstance(); }
void UiBackend::confCommit() { ::confCommit(); }
void UiBackend::confDiscard() { ::confDiscard(); }
void UiBackend::confReload() { ::confReload(); }
bool UiBackend::confIsModified() { return ::confIsModified(); }
bool UiBackend::confIsPropModified(const QString& key) { return ::confIsPropModified(utf8(key)); }
bool UiBackend::confIsInstancePropModified(const QString& key)
{
    return ::confIsInstancePropModified(utf8(key));
}
QString UiBackend::confGetString(const QString& key)
{
    return QString::fromStdString(::confGetString(utf8(key)));
}
QString UiBackend::confGetInstanceString(const QString& key)
{
    return QString::fromStdString(::confGetInstanceString(utf8(key)));
}
// The setters of this group do not commit; that takes a separate confCommit, as
// setCustomResolutionList does for itself.
void UiBackend::confSetString(const QString& key, const QString& value)
{
    ::confSetString(utf8(key), utf8(value));
}
void UiBackend::confSetInstanceString(const QString& key, const QString& value)
{
    ::confSetInstanceString(utf8(key), utf8(value));
}
bool UiBackend::confGetBool(const QString& key) { return ::confGetBool(utf8(key)); }
bool UiBackend::confGetBoolDefaultWhenEmpty(const QString& key, bool value)
{
    return ::confGetBoolDefaultWhenEmpty(utf8(key), value);
}
bool UiBackend::confGetInstanceBool(const QString& key) { return ::confGetInstanceBool(utf8(key)); }
void UiBackend::confSetBool(const QString& key, bool value) { ::confSetBool(utf8(key), value); }
void UiBackend::confSetInstanceBool(const QString& key, bool value)
{
    ::confSetInstanceBool(utf8(key), value);
}
int UiBackend::confGetI32(const QString& key) { return ::confGetI32(utf8(key)); }
int UiBackend::confGetInstanceI32(const QString& key) { return ::confGetInstanceI32(utf8(key)); }
void UiBackend::confSetI32(const QString& key, int value) { ::confSetI32(utf8(key), value); }
void UiBackend::confSetInstanceI32(const QString& key, int value) { ::confSetInstanceI32(utf8(key), value); }

void UiBackend::instanceConfigChanged()
{
    // Names the instance last given to confSetInstance, which is the empty text before the first
    // such call.
    UiBackendRecord& r = record();
    bridgeOnInstanceConfigurationChangedRpc(r.bridge, r.instance.c_str());
}

// ---- Image traits -----------------------------------------------------------------------------

UiAndroidImageTrait* UiBackend::getImageTrait(const QString& instance)
{
    // "Abc64_3" gives "Abc64"; a name without an underscore is taken whole.
    const QString image = instance.section(QLatin1Char('_'), 0, 0);
    for (UiAndroidImageTrait* t : imageTraits_) {
        if (t->imageName() == image)
            return t;
    }
    return nullptr;
}

// Asks the native table rather than imageTraits_, so the answer does not depend on
// uiFillImageTraitList having run.
bool UiBackend::isGraphicsEngineSupported(const QString& vmName, const QString& graphicsEngine)
{
    // The name comes from QML: an instance of no known image is answered, not
    // taken for an impossible state.
    const UtlAndroidImageTraits* row = UtlAndroidImageTraits::find(utf8(vmName));
    if (!row) {
        XLOGW(XLOG_MOD_UI, "{}: no Android image for instance '{}'", __func__, utf8(vmName));
        return false;
    }
    const std::string engine = utf8(graphicsEngine);
    const auto& engines = row->supportedGraphicsEngines;
    // The engine name must equal an entry exactly, case included.
    return std::find(engines.begin(), engines.end(), engine) != engines.end();
}

// ---- Tools, pages, statistics and machine facts ------------------------------------------------

void UiBackend::runForceGpu(const QString& enable)
{
    // A failed start is only logged, here and in the two methods below; QML gets no answer.
    if (const int err
        = utlStartInstallTool("QV-ForceGPU.exe", { utf8(enable), xstrPathToUtf8(utlInstallDir()) }, false))
        XLOGE(XLOG_MOD_UI, "Failed to run ForceGPU: err {}", err);
}

void UiBackend::runLogCollector(const QString& args)
{
    std::vector<std::string> argv;
    // Cuts at every single space and knows no quoting: an argument that contains a space arrives
    // in pieces, two spaces in a row give an empty argument, and an empty text gives one empty
    // argument.
    for (const QString& a : args.split(QLatin1Char(' '), Qt::KeepEmptyParts))
        argv.push_back(utf8(a));
    if (const int err = utlStartInstallTool("QV-LogCollector.exe", std::move(argv), false))
        XLOGE(XLOG_MOD_UI, "Failed to launch LogCollector: {}", err);
}

void UiBackend::launchDiskCleanup(const QString& instance, const QString& launchedFromMim)
{
    if (const int err = utlStartInstallTool("QV-DiskCompaction.exe",
            { "--instance", utf8(instance), "--launch", utf8(launchedFromMim) }, true))
        XLOGE(XLOG_MOD_UI, "{}: Failed to launch DiskCompactionTool: err {}", "launchDiskCleanup", err);
}

void UiBackend::openUrl(const QString& urlKey)
{
    // The key is a path below the cloud address, not an address of its own.
    openAddress(QString::fromStdString(uiCloudCalls().commonQueryString(
        ::confGetString("kbo.kestrabox_cloud_url") + "/zq3/" + utf8(urlKey), false)));
}

QString uiHelpArticleUrl(const QString& article)
{
    const QByteArray account = QByteArray::fromStdString(::confGetString("kbo.kestrabox_account_id"));
    // The result has to carry its "?" already, since everything added below starts with "&".
    std::string url = uiCloudCalls().commonQueryString(
        ::confGetString("kbo.kestrabox_cloud_url") + "/zq3/help_articles", true);
    url += "&article=" + utf8(article);
    // The account id travels as base64, so "42" is sent as "NDI="; the other values go as the
    // store holds them.
    url += "&kestrabox_account_id=" + account.toBase64().toStdString();
    url += "&country=" + ::confGetString("kbo.country");
    url += "&machine_id=" + ::confGetString("kbo.machine_id");
    url += "&version_machine_id=" + ::confGetString("kbo.version_machine_id");
    url += "&campaign_hash=" + ::confGetString("kbo.campaign_hash");
    url += "&install_id=" + ::confGetString("kbo.install_id");
    url += "&vmname=" + ::confGetInstance();
    return QString::fromStdString(url);
}

void UiBackend::openHelpArticle(const QString& article) { openAddress(uiHelpArticleUrl(article)); }

// Two version texts decide. When osVersion begins with piece "0", currentVersion chooses: "6.1"
// gives the Win7 article, "6.2" and "6.3" the Win8 one. Otherwise "10.0.22631" gives the Win11
// article, and "10.0.19045" the general one.
std::string uiRawModeArticle(const std::string& osVersion, const std::string& currentVersion)
{
    // Keeping empty parts yields at least one piece even for an empty text, so first() below
    // always has something to return.
    const QStringList pieces = QString::fromStdString(osVersion).split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (pieces.first() == QLatin1String("0")) {
        if (currentVersion == "6.1")
            return "RawMode_help_Win7";
        if (currentVersion == "6.2" || currentVersion == "6.3")
            return "RawMode_help_Win8";
        return "RawMode_help";
    }
    // Windows 11 still reports itself as 10.0 and differs by its build, 22000 or higher. Exactly
    // three pieces are required, and a build that is no number reads as 0; either miss ends at the
    // general article.
    if (pieces.size() == 3 && pieces[0] == QLatin1String("10") && pieces[1] == QLatin1String("0")
        && std::strtol(utf8(pieces[2]).c_str(), nullptr, 10) >= 22000)
        return "RawMode_help_Win11";
    return "RawMode_help";
}

void UiBackend::openRawModeHelp()
{
    openHelpArticle(QString::fromStdString(uiRawModeArticle(utlGetOsVersion(), utlGetOsCurrentVersion())));
}

void UiBackend::openEmail(const QString& emailId) { openAddress(QStringLiteral("mailto:") + emailId); }

// Gives the address to open, or an empty text when nothing is to open, which openQQSupportUrl
// checks for.
QString uiSupportUrlFromReply(int error, const std::string& body)
{
    const QString fallback = QString::fromLatin1(UI_DEFAULT_SUPPORT_URL);
    if (error != 0) {
        XLOGW(XLOG_MOD_UI, "openQQSupportUrl: the support links did not come: err {}", error);
        return fallback;
    }
    std::string url;
    boost::system::error_code ec;
    const boost::json::value doc = xjsonParse(body, ec);
    // A body that is not a JSON object skips this block, leaves url empty and so ends at the
    // default.
    if (!ec && doc.is_object()) {
        const XjsonWhere where { XLOG_MOD_UI, "UiBackend::openQQSupportUrl::<lambda_1>::operator ()",
            __LINE__, __FILE__ };
        // A failed read opens nothing at all, unlike the other failures, which open the default.
        if (!xjsonReadString(doc.get_object(), "support_url", url, where, XjsonNeed::Optional))
            return {};
    }
    XLOGI(XLOG_MOD_UI, "QQ url from cloud: {}, defaultSupportUrl: {}", url, UI_DEFAULT_SUPPORT_URL);
    if (url.empty())
        return fallback;
    // Only a web page opens: the desktop would run whatever else it is given.
    if (uiWebAddress(QString::fromStdString(url)).isEmpty()) {
        XLOGW(XLOG_MOD_UI, "openQQSupportUrl: '{}' is no web address; the default opens", url);
        return fallback;
    }
    return QString::fromStdString(url);
}

void UiBackend::openQQSupportUrl()
{
    // The callback captures nothing of this object, so the reply may arrive after the backend is
    // gone.
    uiCloudCalls().getSupportLinksAsync([](int error, const std::string& body) {
        // The cloud's worker thread: the page opens on the GUI thread.
        const QString url = uiSupportUrlFromReply(error, body);
        // Null once the application object is destroyed; a late reply is then dropped.
        QCoreApplication* app = QCoreApplication::instance();
        if (!url.isEmpty() && app)
            QMetaObject::invokeMethod(
                app, [url] { openAddress(url); }, Qt::QueuedConnection);
    });
}

void UiBackend::sendSettingStats(const QString& eventType, const QString& subEventType, const QString& arg1)
{
    uiCloudCalls().sendSettingStats(utf8(eventType), utf8(subEventType), utf8(arg1), {}, {}, {}, {}, {});
}

void UiBackend::trimMemory()
{
    XLOGI(XLOG_MOD_UI, "Giving the heap's free memory back to the system");
    utlTrimMemory();
}

int UiBackend::getMachineRAM()
{
    // Only a positive test value overrides the system's. The cast is harmless because megabytes
    // fit an int up to about 2 PB.
    return record().machineRamMb > 0 ? record().machineRamMb : static_cast<int>(utlGetMachineRamMb());
}

int UiBackend::getMachineLogicalCpuCount()
{
    // Qt answers 1 when it cannot detect the number of processors.
    return record().machineCpus > 0 ? record().machineCpus : QThread::idealThreadCount();
}

// Keeps the order of the input and drops names it does not know: "x64", "foo", "arm" gives "x86
// 64-bit, ARM 32-bit". An empty list gives an empty text.
QString uiReadableAbiList(const std::vector<std::string>& abis)
{
    static const std::pair<const char*, const char*> names[] = {
        { "x86", "x86 32-bit" },
        { "x64", "x86 64-bit" },
        { "arm", "ARM 32-bit" },
        { "arm64", "ARM 64-bit" },
    };
    QStringList out;
    for (const std::string& abi : abis) {
        for (const auto& [key, text] : names) {
            if (abi == key)
                out.append(QString::fromLatin1(text));
        }
    }
    return out.join(QStringLiteral(", "));
}

QString UiBackend::getAbiList() { return uiReadableAbiList(::confGetInstanceList("abi_list")); }

QUrl UiBackend::userFilesFolder()
{
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Qt names the download folder without creating it, so it may not exist; the home folder then
    // stands in.
    if (!downloads.isEmpty() && QFileInfo(downloads).isDir())
        return QUrl::fromLocalFile(downloads);
    return QUrl::fromLocalFile(QDir::homePath());
}

bool UiBackend::isOsShuttingDown() { return uiIsOsShuttingDown(); }

// ---- Small utilities ---------------------------------------------------------------------------

bool UiBackend::isTransparentClickAccepted(
    const QUrl& source, int parentWidth, int parentHeight, int x, int y)
{
    // An item without an area has no point to hit (and nothing to divide by).
    if (parentWidth <= 0 || parentHeight <= 0)
        return false;
    // Empty for an address that is neither a local file nor a resource; the image then stays null
    // and the click is refused. The file is loaded anew on each call.
    const QString file = QQmlFile::urlToLocalFileOrQrc(source);
    QImage image;
    if (!file.isEmpty())
        image.load(file);
    if (image.isNull())
        return false;
    // Scales the point from the item to the image, as if the image filled the item: x 50 in an
    // item 200 wide is column 25 of an image 100 wide. The product is taken in 64 bits so that it
    // cannot overflow.
    const int64_t px = static_cast<int64_t>(x) * image.width() / parentWidth;
    const int64_t py = static_cast<int64_t>(y) * image.height() / parentHeight;
    // The item's far edge falls outside: x 200 in that example gives column 100, one past the
    // last.
    if (px < 0 || py < 0 || px >= image.width() || py >= image.height())
        return false;
    // True means the pixel is solid enough to take the click, with an alpha of at least 10 out of
    // 255. Images without an alpha channel read as 255.
    return qAlpha(image.pixel(static_cast<int>(px), static_cast<int>(py))) >= 10;
}

QString UiBackend::translateFolderName(const QString& name)
{
    // Only these words change, so "New folder (2)" keeps its number. The match is case-sensitive.
    // The translation is looked up on each call and follows the current translator.
    static const QString words = QStringLiteral("New folder");
    if (!name.contains(words))
        return name;
    QString out = name;
    return out.replace(words, QCoreApplication::translate("QObject", "New folder"));
}

QUrl UiBackend::fromUserInputInBrowser(const QString& userInput)
{
    const QFileInfo info(userInput);
    // An existing path wins over an address, and a relative one is resolved against the working
    // directory. Anything else goes to Qt's guess, which adds a scheme to a bare host name.
    if (!userInput.isEmpty() && info.exists())
        return QUrl::fromLocalFile(info.absoluteFilePath());
    return QUrl::fromUserInput(userInput);
}

// ---- Custom resolutions ------------------------------------------------------------------------

QStringList UiBackend::getCustomResolutionList()
{
    const std::string text = ::confGetListString(kResolutionsKey);
    QStringList& cached = record().resolutions;
    cached.clear();
    // Splitting an empty text would give one empty entry, which getRowsCount would count as a row.
    if (!text.empty())
        cached = QString::fromStdString(text).split(QLatin1Char(','), Qt::KeepEmptyParts);
    return cached;
}

int UiBackend::getRowsCount()
{
    // Counts the list as getCustomResolutionList last loaded it, not the store.
    const int n = record().resolutions.size();
    if (n == 0)
        return -1;
    // Three entries to a row, rounded up: 6 give 2 rows, 7 give 3.
    return n / 3 + (n % 3 != 0 ? 1 : 0);
}

void UiBackend::setCustomResolutionList(const QString& resolution)
{
    // Adds to the stored list without looking for duplicates. The cached list stays as it was
    // until getCustomResolutionList runs again.
    std::vector<std::string> list = ::confGetList(kResolutionsKey);
    list.push_back(utf8(resolution));
    ::confSetList(kResolutionsKey, list);
    ::confCommit();
    uiCloudCalls().sendCustomResolutionStats(utf8(resolution), imageOf(::confGetInstance()));
}

void UiBackend::updateCustomResolutionList(const QString& data)
{
    std::vector<std::string> list = ::confGetList(kResolutionsKey);
    // Removes the first equal entry only. A text that is not listed removes nothing, yet the list
    // is still written and committed.
    if (auto it = std::find(list.begin(), list.end(), utf8(data)); it != list.end())
        list.erase(it);
    ::confSetList(kResolutionsKey, list);
    ::confCommit();
    // Called for its side effect: the cache must lose the entry too, or getRowsCount would still
    // count it.
    getCustomResolutionList();
}

bool UiBackend::checkIfResCanBeDeleted(const QString& resolution)
{
    // "1280 x 720" splits into "1280 " and " 720", which the trimming below turns into 1280 and
    // 720.
    const QStringList pieces = resolution.split(QLatin1Char('x'), Qt::SkipEmptyParts);
    // A missing or non-numeric piece reads as 0, which no instance shows.
    const int width = pieces.size() > 0 ? pieces[0].trimmed().toInt() : 0;
    const int height = pieces.size() > 1 ? pieces[1].trimmed().toInt() : 0;
    const std::string current = ::confGetInstance();
    for (const std::string& name : confGetInstanceNames()) {
        // The current instance does not block a deletion, even when it uses this resolution
        // itself.
        if (name == current)
            continue;
        // The full key is spelled out because the instance getters read the current instance only.
        const std::string prefix = std::string(kConfInstancePrefix) + name + ".";
        // An instance blocks the deletion only while its custom resolution is selected; the same
        // size without that flag does not count.
        if (::confGetBool(prefix + "custom_resolution_selected") && ::confGetI32(prefix + "fb_width") == width
            && ::confGetI32(prefix + "fb_height") == height)
            return false;
    }
    return true;
}

bool UiBackend::checkIfResCanBeSaved(int width, int height)
{
    // Must match the stored spelling exactly, one space on each side of the "x"; the answer is
    // true when the list holds that entry.
    const std::string entry = std::to_string(width) + " x " + std::to_string(height);
    const std::vector<std::string> list = ::confGetList(kResolutionsKey);
    return std::find(list.begin(), list.end(), entry) != list.end();
}

// Leaves the bridge client in place, since the UiBackend constructor alone replaces it.
void uiBackendResetForTest()
{
    record().instance.clear();
    record().resolutions.clear();
    record().machineRamMb = 0;
    record().machineCpus = 0;
}

void uiSetMachineFactsForTest(int ramMb, int logicalCpus)
{
    // Zero or less hands the question back to the system, because the getters test for a positive
    // value.
    record().machineRamMb = ramMb;
    record().machineCpus = logicalCpus;
}
