#pragma once
// The settings backend of the QML side: one UiBackend per process, made by
// the player's UI start-up and published in the shared engine as
// "uiBackend". QML reaches the configuration store through its slots
// (global properties by their full "kbo." key, properties of the current
// instance by their bare name) and calls the custom resolutions, the
// product's tools, help and web pages, statistics, machine facts and the
// Android image traits through it.
//
//   auto* backend = new UiBackend(nullptr);
//   uiSetContextProperty("uiBackend", backend);
//   uiFillImageTraitList(backend);
//
// Slots run on the GUI thread, called by the QML engine; they raise nothing
// to QML (errors of the store are the store's to report).

#include <QList>
#include <QObject>
#include <QQmlListProperty>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <string>
#include <vector>

class UiAndroidImageTrait;

// The product names and edition code QML reads.
inline constexpr char UI_PRODUCT_NAME[] = "KestraBox";
inline constexpr char UI_KBX_PRODUCT_NAME[] = "KestraBox X";
inline constexpr char UI_OEM[] = "vyn";

// The support-chat page opened when the cloud names none (or none usable).
inline constexpr char UI_DEFAULT_SUPPORT_URL[]
    = "https://wpa.qq.com/msgrd?v=3&uin=800012345&site=qq&menu=yes";

class UiBackend : public QObject {
    Q_OBJECT
    // The list object itself never changes (its content is filled once, before
    // any page reads it), so bindings may read it without a change signal.
    Q_PROPERTY(QQmlListProperty<UiAndroidImageTrait> imageTraitList READ imageTraitList CONSTANT)
    Q_PROPERTY(QString productName READ productName CONSTANT)
    Q_PROPERTY(QString kbxProductName READ kbxProductName CONSTANT)
    Q_PROPERTY(QString oem READ oem CONSTANT)
    Q_PROPERTY(bool pIsShortcutsEnabled READ isShortcutsEnabled WRITE setShortcutsEnabled)
    Q_PROPERTY(bool pIsEditingTextfield READ isEditingTextfield WRITE setEditingTextfield)
    Q_PROPERTY(
        bool pFlickableMoving READ isFlickableMoving WRITE setFlickableMoving NOTIFY flickableMovingChanged)

public:
    // Creates the process's launcher-bridge client (replacing an earlier
    // one) and registers UiAndroidImageTrait for QML.
    explicit UiBackend(QObject* parent = nullptr);
    ~UiBackend() override;

    QQmlListProperty<UiAndroidImageTrait> imageTraitList();
    // The traits are not children of the backend and are never freed.
    QList<UiAndroidImageTrait*>& imageTraits() { return imageTraits_; }
    static QString productName() { return QString::fromLatin1(UI_PRODUCT_NAME); }
    static QString kbxProductName() { return QString::fromLatin1(UI_KBX_PRODUCT_NAME); }
    static QString oem() { return QString::fromLatin1(UI_OEM); }
    // Read by the player's shortcut handling and the macros' (on the input
    // and macro threads): the one source of each fact. Written on the GUI
    // thread: by the QML (a dialog or the settings turn shortcuts off while
    // they are open; a text field says when its edit starts and finishes)
    // and, for the text field, by the focus itself: the editing flag follows
    // every change of the application's focus object (true when it is a
    // text input or text edit).
    bool isShortcutsEnabled() const { return shortcutsEnabled_; }
    bool isEditingTextfield() const { return editingTextfield_; }
    bool isFlickableMoving() const { return flickableMoving_; }
    // Store the value; nothing is emitted.
    void setShortcutsEnabled(bool value) { shortcutsEnabled_ = value; }
    void setEditingTextfield(bool value) { editingTextfield_ = value; }
    // Emits flickableMovingChanged when the value changes.
    void setFlickableMoving(bool value);

signals:
    void flickableMovingChanged();

public slots:
    // ---- Configuration store. Keys and values are UTF-8 for the store;
    // "Instance" slots take the bare property name of the current instance.
    // Selects the store's current instance and remembers the name for
    // instanceConfigChanged (also when the store does not know it).
    void confSetInstance(const QString& vmName);
    // The store's narrow string, which QML does not convert.
    std::string confGetInstance();
    void confCommit();
    void confDiscard();
    void confReload();
    bool confIsModified();
    bool confIsPropModified(const QString& key);
    bool confIsInstancePropModified(const QString& key);
    QString confGetString(const QString& key);
    QString confGetInstanceString(const QString& key);
    void confSetString(const QString& key, const QString& value);
    void confSetInstanceString(const QString& key, const QString& value);
    bool confGetBool(const QString& key);
    bool confGetBoolDefaultWhenEmpty(const QString& key, bool value);
    bool confGetInstanceBool(const QString& key);
    void confSetBool(const QString& key, bool value);
    void confSetInstanceBool(const QString& key, bool value);
    int confGetI32(const QString& key);
    int confGetInstanceI32(const QString& key);
    void confSetI32(const QString& key, int value);
    void confSetInstanceI32(const QString& key, int value);

    // ---- Tools, pages and machine facts.
    // "QV-ForceGPU.exe" enable installDir.
    void runForceGpu(const QString& enable);
    // The cloud page kbo.kestrabox_cloud_url + "/zq3/" + urlKey + the common query.
    void openUrl(const QString& urlKey);
    // The help article's address (uiHelpArticleUrl).
    void openHelpArticle(const QString& article);
    void openEmail(const QString& emailId);
    // "QV-LogCollector.exe" with args split at every single blank.
    void runLogCollector(const QString& args);
    // Host memory in MB.
    int getMachineRAM();
    int getMachineLogicalCpuCount();
    bool isEcoModeAvailable() { return true; }
    // The current instance's "abi_list" as readable text (uiReadableAbiList).
    QString getAbiList();
    // Where a chooser of the user's files opens: the Downloads folder when
    // there is one (where a downloaded APK lands), else the home folder.
    QUrl userFilesFolder();
    bool is64BitOs() { return true; }
    // Sends bridge message 3006 with the remembered instance name (empty
    // before any confSetInstance) over the process's launcher-bridge client.
    void instanceConfigChanged();
    // The trait of the instance's image (the name up to its first "_"); null
    // when the list holds none of that exact name.
    UiAndroidImageTrait* getImageTrait(const QString& instance);
    // Whether the point (x, y) of an item of parentWidth x parentHeight that
    // shows source hits a pixel of alpha 10 or more.
    bool isTransparentClickAccepted(const QUrl& source, int parentWidth, int parentHeight, int x, int y);
    // Direct3D 11 does not exist here.
    bool isDirect3D11RhiSupported() { return false; }
    void openRawModeHelp();
    // The session announced a log-off or shutdown (the native event filter's flag).
    bool isOsShuttingDown();
    // Every "New folder" replaced by its translation (context "QObject").
    QString translateFolderName(const QString& name);
    // "QV-DiskCompaction.exe" --instance instance --launch launchedFromMim, elevated.
    void launchDiskCleanup(const QString& instance, const QString& launchedFromMim);
    // Whether the image of vmName supports graphicsEngine (exact names); false
    // and a W line for a name of no known image.
    bool isGraphicsEngineSupported(const QString& vmName, const QString& graphicsEngine);
    // Gives the heap's free memory back to the system (utlTrimMemory): what
    // the web engine freed of the browser windows' pages once their profile
    // went stays with the allocator otherwise.
    void trimMemory();

    // ---- Custom resolutions ("kbo.custom_resolutions", entries "W x H").
    // Reloads the cached list from the store and returns a copy.
    QStringList getCustomResolutionList();
    // Appends the entry, commits the store, sends a statistics record.
    void setCustomResolutionList(const QString& resolution);
    // Rows of three for the cached list; -1 when it is empty.
    int getRowsCount();
    // Removes the first entry equal to data, commits, reloads the cache.
    void updateCustomResolutionList(const QString& data);
    // False when another instance shows this resolution as its custom one.
    bool checkIfResCanBeDeleted(const QString& resolution);
    // True when the entry "width x height" is already in the list.
    bool checkIfResCanBeSaved(int width, int height);

    // ---- The rest.
    // A settings statistics record (arg2 to arg5 and the package empty).
    void sendSettingStats(const QString& eventType, const QString& subEventType, const QString& arg1);
    // A file URL for an existing path, else QUrl::fromUserInput.
    QUrl fromUserInputInBrowser(const QString& userInput);
    // Asks the cloud for the support-chat page and opens it on the GUI thread.
    void openQQSupportUrl();

private:
    QList<UiAndroidImageTrait*> imageTraits_;
    std::atomic<bool> shortcutsEnabled_ { true };
    std::atomic<bool> editingTextfield_ { false };
    bool flickableMoving_ = false;
};

// Appends one trait a row of the image table, in table order; once, after
// "uiBackend" is published.
void uiFillImageTraitList(UiBackend* backend);

// ---- The rules behind the slots, for the player's own callers and tests.

// The help-article address: kbo.kestrabox_cloud_url + "/zq3/help_articles",
// the common query with the locale switch, then "&article=", the Base64 of
// kbo.kestrabox_account_id, kbo.country, kbo.machine_id,
// kbo.version_machine_id, kbo.campaign_hash, kbo.install_id and the current
// instance ("&vmname="). Values are not percent-encoded.
QString uiHelpArticleUrl(const QString& article);

// The raw-mode help article of a version text ("10.0.22621") and, for a
// major version 0, the older CurrentVersion text ("6.1").
std::string uiRawModeArticle(const std::string& osVersion, const std::string& currentVersion);

// "x86 32-bit", "x86 64-bit", "ARM 32-bit", "ARM 64-bit" of the known entries,
// joined by ", "; other entries are skipped.
QString uiReadableAbiList(const std::vector<std::string>& abis);

// The support page from the cloud's answer: the default on an error, on a
// missing, null or empty "support_url" and on an address other than http or
// https; empty (nothing to open) when "support_url" is not a string.
QString uiSupportUrlFromReply(int error, const std::string& body);

// Tests: forgets the remembered instance name, the cached resolutions and
// the machine facts set below.
void uiBackendResetForTest();

// Tests: the host memory (MB) and logical CPU count that getMachineRAM and
// getMachineLogicalCpuCount report; 0 asks the system again.
void uiSetMachineFactsForTest(int ramMb, int logicalCpus);
