/*
 * Runs the "vbox" back end on top of the glue: it starts the runtime client, opens machines, and
 * builds instances as clones or from an image's template. Both build paths write an edited machine
 * file, register it and copy a disk with copyMedium, though in a different order. init has to
 * succeed before openMachine, which itself ends and restarts the client when it restores a machine
 * file. Progress and cancel are process-wide atomics, so another thread can watch or stop a copy.
 * Failures reach callers as exceptions, except that editVmFile only logs and copyMedium returns a
 * code.
 */
#include "vmmgr/vbox/VmmgrHypervisorVbox.h"

#include "vmmgr/VmmgrBackend.h"
#include "vmmgr/vbox/VmmgrGlue.h"
#include "vmmgr/vbox/VmmgrMachineVbox.h"

#include "utl/UtlDirs.h"
#include "utl/UtlMachine.h"
#include "utl/UtlUuid.h"
#include "xpl/Xerr.h"
#include "xpl/Xfile.h"
#include "xpl/Xlog.h"
#include "xpl/Xproc.h"

#include <QDomDocument>
#include <QFile>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Shared by every copy of the process; read and written by other threads
// while a copy runs.
std::atomic<int> gCloneProgress { 0 };
// Cleared when a copy ends, not when it starts, so a request made just before a copy begins still
// stops it at its first chunk.
std::atomic<bool> gCloneCancelRequested { false };
// Holds one pending test fault for writeFileAtomic; zero means none.
std::atomic<int> gWriteFault { 0 };

// One read and write step of copyMedium. It also sets how often progress moves and how soon a
// cancel is noticed.
constexpr int64_t kChunk = 1 << 20;

// Throws VmmgrInstanceCreationFailed with the decimal code, after the exception line.
#define VMMGR_VBOX_THROW_CODE(code)                                                                          \
    do {                                                                                                     \
        XLOG_EXCEPTION(XLOG_MOD_VMMGR);                                                                      \
        throw VmmgrInstanceCreationFailed(std::to_string(code));                                             \
    } while (0)

// The folder of all instances; each has its own subfolder, which is why instance names are checked
// before they are joined to it.
fs::path engineDir() { return utlDataDir() / "Engine"; }

// A platform error as its number and its message text, in braces.
std::string errText(int code)
{
    // XERR codes of 1 and above are the system's error numbers.
    const std::string text = code > 0 && code < XERR_WIN32_BASE ? std::strerror(code) : xerrToString(code);
    // The doubled braces print literal ones, so code 2 reads "{2, No such file or directory}".
    return fmt::format("{{{}, {}}}", code, text);
}

// Writes data to path + ".tmp" and moves it over path, so that a failure
// leaves the old file whole. 0 or an XERR.
int writeFileAtomic(const std::string& path, const std::string& data)
{
    // The exchange takes the fault and clears it in one step, so only one write fails and the next
    // goes through.
    if (const int fault = gWriteFault.exchange(0))
        return fault;
    XfileAtomicOptions options;
    // The temporary file sits beside its target, on the same volume, so it can take the target's
    // place by a rename instead of a second copy.
    options.tempPath = path + ".tmp";
    return xfileWriteAtomic(path, data, options);
}

// Reads a whole (small) file. 0 or an XERR.
int readFile(const std::string& path, std::string* data)
{
    XfileHandle h = XFILE_INVALID_HANDLE;
    int rc = xfileOpen(&h, path, XFILE_MODE_READ);
    if (rc != 0)
        return rc;
    // Anything the caller had in data is dropped once the file is open. A read error later leaves
    // the part read so far in it, so the content counts only when the result is 0.
    data->clear();
    char buf[65536];
    for (;;) {
        int64_t got = 0;
        rc = xfileRead(&h, buf, sizeof(buf), &got);
        // A read of zero bytes with no error is the end of the file.
        if (rc != 0 || got == 0)
            break;
        data->append(buf, static_cast<size_t>(got));
    }
    xfileClose(&h);
    return rc;
}

// Replaces every occurrence of from in text, left to right.
void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so a replacement that contains the placeholder
    // is not expanded again and the loop ends. from must not be empty, because an empty string is
    // found at every position.
    size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

// The shared-folder element of a user folder, or "" when it does not exist.
std::string sharedFolderElement(const char* name, const fs::path& folder)
{
    // With an error code, is_directory returns false on a failed lookup instead of throwing, so an
    // unreadable folder is treated like a missing one.
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec))
        return {};
    // Only the path is escaped; name goes in as it is, so it has to be plain text such as
    // "Documents".
    return fmt::format(R"(<SharedFolder name="{}" hostPath="{}" writable="true" autoMount="false"/>)", name,
        vmmgrVboxXmlEscape(folder.string()));
}

// Calls fn at scope exit.
template <typename F> class AtExit {
public:
    // Guards run in reverse order of declaration, on return and on a throw alike. fn must not
    // throw, since it runs in a destructor.
    explicit AtExit(F fn)
        : mFn(std::move(fn))
    {
    }
    ~AtExit() { mFn(); }
    // A copy would run fn a second time.
    AtExit(const AtExit&) = delete;
    AtExit& operator=(const AtExit&) = delete;

private:
    F mFn;
};

} // namespace

std::string vmmgrVboxNewUuid()
{
    UtlGuid id;
    return "{" + utlUuidToString(utlGenerateUuid(id)) + "}";
}

// Names are joined to the engine folder, so refusing separators and ".." keeps an instance inside
// its own subfolder.
bool vmmgrVboxIsSafeName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // The bytes are taken as unsigned so that UTF-8 bytes of 0x80 and above pass; as signed values
    // they would be negative and look like control characters.
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

// Each input character is handled once and the output is never rescanned, so the ampersands added
// here are not escaped again: R&D becomes R&amp;D. Calling it twice on the same text would escape
// twice.
std::string vmmgrVboxXmlEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        // A reader turns these into blanks in an attribute unless written as references.
        case '\t':
            out += "&#9;";
            break;
        case '\n':
            out += "&#10;";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The fault stays pending until the next writeFileAtomic, whichever caller that is; passing 0
// withdraws it.
void vmmgrVboxSetWriteFaultForTest(int err) { gWriteFault = err; }

// ---- the back end object -----------------------------------------------------------------------------

VmmgrHypervisorVbox::~VmmgrHypervisorVbox() { vmmgrGlueTerm(); }

std::string VmmgrHypervisorVbox::name() const { return VMMGR_BACKEND_VBOX; }

// Static, because it serves both as the back end's start entry and as the restart after
// openMachine has restored a machine file.
void VmmgrHypervisorVbox::init()
{
    // The loader looks for the runtime's library in this folder, so the variable has to be set
    // before vmmgrGlueInit.
    xprocSetEnv("VBOX_APP_HOME", utlInstallDir().string());
    XLOGI(XLOG_MOD_VMMGR, "VBOX_APP_HOME: {}", xprocGetEnv("VBOX_APP_HOME"));
    const fs::path global = engineDir() / "Manager" / "KrelGlobal.xml";
    // The size is asked only for a file that exists, as file_size throws for a missing one.
    if (!fs::exists(global) || fs::file_size(global) == 0) {
        XLOGE(XLOG_MOD_VMMGR, "Could not find file or it is empty {}", global.string());
        VMMGR_THROW(VmmgrHypervisorInitFailed);
    }
    if (vmmgrGlueInit() != 0)
        VMMGR_THROW(VmmgrHypervisorInitFailed);
}

// Restores the machine file from its "-prev" copy when needed, then opens a session and hands it
// to the returned object. If the file is unusable and there is no "-prev" copy either, the code
// goes on and the failure shows when the runtime opens the machine.
std::unique_ptr<VmmgrMachine> VmmgrHypervisorVbox::openMachine(std::string instanceName)
{
    if (!vmmgrVboxIsSafeName(instanceName)) {
        XLOGE(XLOG_MOD_VMMGR, "{}: '{}' cannot name an instance", __func__, instanceName);
        VMMGR_THROW(VmmgrMachineOpenFailed);
    }
    const fs::path file = engineDir() / instanceName / (instanceName + ".krel");
    const std::string prev = file.string() + "-prev";
    // A file of zero bytes counts as missing, so both cases are restored.
    if (!(fs::exists(file) && fs::file_size(file) != 0) && fs::exists(prev)) {
        XLOGW(XLOG_MOD_VMMGR, "Couldn't find file {}", file.string());
        // The client is down while the machine file is replaced, and init below starts it again,
        // so the runtime opens the machine from the restored file.
        vmmgrGlueTerm();
        std::string data;
        int rc = readFile(prev, &data);
        if (rc == 0)
            rc = writeFileAtomic(file.string(), data);
        if (rc != 0) {
            XLOGW(XLOG_MOD_VMMGR, "Error copying prev file {} to {} ec {}", prev, file.string(), errText(rc));
            // A full disk has its own exception because the user can act on it; other restore
            // errors are reported as a missing machine file.
            if (rc == XERR_NOSPC)
                VMMGR_THROW(VmmgrLowDiskSpace);
            VMMGR_THROW(VmmgrKrelNotFound);
        }
        init();
    }
    VmmgrGlueVm* vm = nullptr;
    if (const int rc = vmmgrGlueOpenVm(instanceName.c_str(), &vm); rc != 0) {
        // The runtime does not know the machine although its file is on disk, which points to the
        // runtime's registration and not to the file, hence the extra log line.
        if (rc == XERR_NOMEDIUM && fs::exists(file) && fs::file_size(file) != 0)
            XLOGE(XLOG_MOD_VMMGR, "{}: There might be some COM issue", "openMachine");
        XLOGE(XLOG_MOD_VMMGR, "{}: GlueOpenVm failed: err{}", "openMachine", rc);
        VMMGR_THROW(VmmgrMachineOpenFailed);
    }
    // The new object owns the session from here and closes it in its destructor.
    return std::make_unique<VmmgrMachineVbox>(instanceName, vm);
}

// ---- instance management ----------------------------------------------------------------------------------

void VmmgrHypervisorVbox::createInstance(
    const std::string& source, const std::string& target, bool fromOriginalDisk)
{
    // A clone may run on a thread of its own, and the glue requires this call on each thread other
    // than the core service thread.
    if (const int rc = vmmgrGlueThreadInit(); rc != 0) {
        XLOGE(XLOG_MOD_VMMGR, "vmmgrGlueThreadInit failed: err {}\n", rc);
        VMMGR_VBOX_THROW_CODE(rc);
    }
    // Set up only after the init succeeded, and before the other guard, so it is the last to run.
    AtExit threadFini([] { vmmgrGlueThreadFini(); });

    // The names become folder and file names.
    if (!vmmgrVboxIsSafeName(source) || !vmmgrVboxIsSafeName(target)) {
        XLOGE(XLOG_MOD_VMMGR, "{}: '{}' or '{}' cannot name an instance", __func__, source, target);
        VMMGR_VBOX_THROW_CODE(XERR_INVAL);
    }
    // The folder joins the source's part before its first underscore with the target's part after
    // its first one. Source "Android_1" and target "Android_3" give "Android" and "3", so the
    // folder is "Android_3". A target without an underscore is used whole as the suffix.
    const size_t targetSep = target.find('_');
    const std::string suffix = targetSep == std::string::npos ? target : target.substr(targetSep + 1);
    const std::string base = source.substr(0, source.find('_'));
    const fs::path newDir = engineDir() / (base + "_" + suffix);
    const fs::path oldDir = engineDir() / source;
    const fs::path oldVm = oldDir / (source + ".krel");
    const fs::path newVm = newDir / (target + ".krel");

    fs::path oldDisk, newDisk;
    // The first extension found wins and the copy keeps it, so the disk's format does not change.
    // The copy is named "Data." even when it comes from the pristine disk. If nothing is found,
    // the paths stay at the last extension and the check below fails.
    for (const char* ext : { "vhdx", "vhd", "vdi" }) {
        oldDisk = oldDir / (std::string(fromOriginalDisk ? "Data_orig." : "Data.") + ext);
        newDisk = newDir / (std::string("Data.") + ext);
        if (xfileExists(oldDisk.string()) == 0)
            break;
    }
    // xfileExists gives 0 or an error code, and that code becomes the exception's text.
    if (const int rc = xfileExists(oldDisk.string()); rc != 0) {
        XLOGE(XLOG_MOD_VMMGR, "Clone disk not present at path {}. err {}", oldDisk.string(), rc);
        VMMGR_VBOX_THROW_CODE(rc);
    }

    XLOGI(XLOG_MOD_VMMGR, "Making directory {}", newDir.string());
    if (const int rc = xfileMkdirs(newDir.string()); rc != 0) {
        XLOGE(XLOG_MOD_VMMGR, "Failed to create dir {}. err {}", newDir.string(), rc);
        VMMGR_VBOX_THROW_CODE(rc);
    }
    // Only an empty new folder goes again; what was made stays.
    AtExit removeEmpty([&newDir] { xfileRemoveDir(newDir.string()); });

    // After a failed or cancelled copy copyMedium has already tried to delete the part file, so
    // removeEmpty can take the folder away. If only setting the identifier failed, the finished
    // copy stays, and the folder with it.
    if (const int rc = copyMedium(oldDisk.string(), newDisk.string()); rc != 0) {
        XLOGE(XLOG_MOD_VMMGR, "Copy failed from {} to {}", oldDisk.string(), newDisk.string());
        VMMGR_VBOX_THROW_CODE(rc);
    }
    XLOGI(XLOG_MOD_VMMGR, "Editing the vm file {} to {}", oldVm.string(), newVm.string());
    // The clone needs an identifier of its own, since the source's machine stays registered under
    // the old one.
    const std::string uuid = vmmgrVboxNewUuid();
    editVmFile(target.c_str(), oldVm.c_str(), newVm.c_str(), uuid.c_str());

    XLOGI(XLOG_MOD_VMMGR, "Registering the VM {}", newVm.string());
    if (const int rc = vmmgrGlueRegisterVmByFileName(newVm.c_str()); rc != 0)
        VMMGR_VBOX_THROW_CODE(rc);
    // editVmFile took the media registry out of the new file, so the clone gets its disk here,
    // from the old and new paths. By now the machine is registered and the copy is complete.
    if (const int rc
        = vmmgrGlueCreateNewVmSwitchMedium(newVm.c_str(), target.c_str(), oldDisk.c_str(), newDisk.c_str());
        rc != 0)
        VMMGR_VBOX_THROW_CODE(rc);
}

// The template is parsed to check it and to set the machine's name, then turned back into text for
// the placeholders. They are replaced in the text because some stand for whole elements, which
// would be escaped if they were set as values in the document.
void VmmgrHypervisorVbox::createInstanceForNewImage(const std::string& instanceName)
{
    const char* const fn = "createInstanceForNewImage";
    if (!vmmgrVboxIsSafeName(instanceName)) {
        XLOGE(XLOG_MOD_VMMGR, "{}: '{}' cannot name an instance", fn, instanceName);
        VMMGR_THROW(VmmgrInstanceCreationFailed);
    }
    const fs::path dir = engineDir() / instanceName;
    const fs::path templ = dir / "Android.krel.in";
    const fs::path file = dir / (instanceName + ".krel");

    QFile in(QString::fromStdString(templ.string()));
    if (!in.open(QIODevice::ReadOnly)) {
        XLOGE(XLOG_MOD_VMMGR, "{}: Cannot open the file {}", fn, templ.string());
        VMMGR_THROW(VmmgrInstanceCreationFailed);
    }
    QDomDocument doc;
    QString message;
    int line = 0, column = 0;
    if (!doc.setContent(&in, &message, &line, &column)) {
        in.close();
        XLOGE(XLOG_MOD_VMMGR, "Cannot parse the content. {}:{}{}", line, column, message.toStdString());
        VMMGR_THROW(VmmgrInstanceCreationFailed);
    }
    in.close();
    // With no such element, item(0) is a null node and so is its element, which the next check
    // catches.
    QDomElement machine = doc.elementsByTagName("Machine").item(0).toElement();
    if (machine.isNull()) {
        XLOGE(XLOG_MOD_VMMGR, "Cannot find 'Machine'");
        VMMGR_THROW(VmmgrInstanceCreationFailed);
    }
    XLOGD(XLOG_MOD_VMMGR, "name = {}", machine.attribute("name").toStdString());
    machine.setAttribute("name", QString::fromStdString(instanceName));

    // The text is complete before the machine file is touched, and the file
    // is replaced whole: a failure never leaves it truncated.
    std::string text = doc.toString(1).toStdString();
    const fs::path install = utlInstallDir();
    const fs::path data = utlDataDir();
    replaceAll(
        text, "@@QV_VDES_SERVICE_DLL_PATH@@", vmmgrVboxXmlEscape((install / "QV-Vdes-Service.dll").string()));
    // The element arrives with its path already escaped; escaping it again would turn its angle
    // brackets into text. For a folder that does not exist the placeholder simply vanishes.
    replaceAll(text, "@@USER_DOCUMENTS_FOLDER@@", sharedFolderElement("Documents", utlGetDocumentsDir()));
    replaceAll(text, "@@USER_PICTURES_FOLDER@@", sharedFolderElement("Pictures", utlGetPicturesDir()));
    replaceAll(
        text, "@@INPUT_MAPPER_FOLDER@@", vmmgrVboxXmlEscape((data / "Engine/UserData/DoduzOvozoz").string()));
    replaceAll(
        text, "@@KBO_SHARED_FOLDER@@", vmmgrVboxXmlEscape((data / "Engine/UserData/SharedFolder").string()));
    replaceAll(text, "@@KBO_VM_MEMORY_SIZE@@", std::to_string(utlGetDefaultRamMb()));

    if (const int rc = writeFileAtomic(file.string(), text); rc != 0) {
        XLOGE(XLOG_MOD_VMMGR, "Basically, now we lost content of a file");
        XLOGE(XLOG_MOD_VMMGR, "{}: writing {} failed: {}", fn, file.string(), errText(rc));
        VMMGR_THROW(VmmgrInstanceCreationFailed);
    }
    // The file has to be in place first, because the runtime registers the machine from it.
    if (vmmgrGlueRegisterVmByFileName(file.c_str()) != 0) {
        XLOGE(XLOG_MOD_VMMGR, "Unable to register {}", instanceName);
        VMMGR_THROW(VmmgrInstanceCreationFailed);
    }
    // The untouched disk is copied before the instance is handed over, so createInstance can later
    // clone from "Data_orig" when fromOriginalDisk is set. copyMedium also gives this copy its own
    // identifier, so the two images do not share one.
    const std::string disk = dir.string() + "/Data.vhdx";
    const std::string pristine = dir.string() + "/Data_orig.vhdx";
    if (copyMedium(disk, pristine) != 0) {
        XLOGE(XLOG_MOD_VMMGR, "Copy failed from {} to {}", disk, pristine);
        VMMGR_THROW(VmmgrInstanceCreationFailed);
    }
}

// The source file is only read. Each early return comes before targetFile is written, and the
// write itself is atomic, so a failure leaves targetFile as it was, or absent.
void VmmgrHypervisorVbox::editVmFile(
    const char* newName, const char* sourceFile, const char* targetFile, const char* uuidText)
{
    QFile in(QString::fromUtf8(sourceFile));
    if (!in.open(QIODevice::ReadOnly)) {
        XLOGE(XLOG_MOD_VMMGR, "Cannot open the file");
        return;
    }
    QDomDocument doc;
    QString message;
    int line = 0, column = 0;
    if (!doc.setContent(&in, &message, &line, &column)) {
        in.close();
        XLOGE(XLOG_MOD_VMMGR, "Cannot parse the content. {}:{} {}", line, column, message.toStdString());
        return;
    }
    in.close();
    QDomElement machine = doc.elementsByTagName("Machine").item(0).toElement();
    if (machine.isNull()) {
        XLOGE(XLOG_MOD_VMMGR, "Cannot find 'Machine'");
        return;
    }
    XLOGD(XLOG_MOD_VMMGR, "uuid = {}", machine.attribute("uuid").toStdString());
    // Identifier and name both change, because the copy is registered next to the machine it came
    // from.
    machine.setAttribute("uuid", QString::fromUtf8(uuidText));
    XLOGD(XLOG_MOD_VMMGR, "name = {}", machine.attribute("name").toStdString());
    machine.setAttribute("name", QString::fromUtf8(newName));

    // The clone lists no media of its own; its disk is attached afresh.
    QDomNode registry = doc.elementsByTagName("MediaRegistry").item(0);
    // A machine file without a registry is fine and needs no removal.
    if (registry.isNull())
        XLOGI(XLOG_MOD_VMMGR, "Cannot find 'MediaRegistry' for {}", sourceFile);
    else
        registry.parentNode().removeChild(registry);

    if (const int rc = writeFileAtomic(targetFile, doc.toString(1).toStdString()); rc != 0) {
        XLOGE(XLOG_MOD_VMMGR, "Basically, now we lost content of a file");
        XLOGE(XLOG_MOD_VMMGR, "writing {} failed: {}", targetFile, errText(rc));
    }
}

// Works in four steps: open both files, copy by chunks, compare sizes, then set a new identifier.
// After a failure in the copy or the comparison the target is deleted; after one in the last step
// it is kept and the glue's code is returned.
int VmmgrHypervisorVbox::copyMedium(const std::string& sourcePath, const std::string& targetPath)
{
    XfileHandle src = XFILE_INVALID_HANDLE, dst = XFILE_INVALID_HANDLE;
    gCloneProgress = 0;
    int64_t size = 0;
    int rc = xfileOpen(&src, sourcePath, XFILE_MODE_READ);
    if (rc == 0)
        rc = xfileGetSize(&src, &size);
    // The target is truncated only once the source is open and its size known, so an unreadable
    // source does not destroy an existing target.
    if (rc == 0)
        rc = xfileOpen(&dst, targetPath, XFILE_MODE_TRUNCATE);
    if (rc != 0) {
        // A source that cannot be read is no empty disk.
        XLOGE(XLOG_MOD_VMMGR, "Cannot copy {} to {}: {}", sourcePath, targetPath, errText(rc));
        // The source may be open already when its size or the target was what failed.
        if (src != XFILE_INVALID_HANDLE)
            xfileClose(&src);
        // Each way out clears the request, so a cancel meant for this copy does not stop the next
        // one.
        gCloneCancelRequested = false;
        return -1;
    }
    // On the heap, as 1 MiB is too much for many thread stacks.
    std::vector<char> chunk(static_cast<size_t>(kChunk));
    int64_t total = 0; // 100 x 1 MiB a chunk, as the progress counts
    int64_t copied = 0; // bytes really copied
    int result = 0;
    for (;;) {
        int64_t got = 0;
        rc = xfileRead(&src, chunk.data(), static_cast<int>(kChunk), &got);
        if (rc != 0) {
            XLOGE(XLOG_MOD_VMMGR, "Reading {} failed: {}", sourcePath, errText(rc));
            result = -1;
            break;
        }
        if (got == 0)
            break;
        // Checked after the read and before the write, so a cancel that comes after the last chunk
        // was written has no effect and the copy succeeds.
        if (gCloneCancelRequested.load()) {
            result = -1;
            break;
        }
        if (xfileWriteAll(&dst, chunk.data(), got) != 0) {
            result = -1;
            break;
        }
        copied += got;
        total += 100 * kChunk;
        // A 4 MiB source reports 25, 50, 75 and 100. A short last chunk counts in full, so 2.5 MiB
        // reports 40, 80 and 120. The test keeps an empty source from dividing by zero.
        if (size > 0)
            gCloneProgress = static_cast<int>(total / size);
    }
    xfileClose(&src);
    // The close stands first in the condition so that it runs in any case. Its failure counts,
    // because data still buffered may be written only then.
    if (xfileClose(&dst) != 0 && result == 0)
        result = -1;
    gCloneCancelRequested = false;
    // The copy is complete only when it holds every byte of the source.
    int64_t written = -1;
    // Three numbers must agree: the size of the target on disk, the bytes written, and the
    // source's size at the start. A source that grew or shrank meanwhile therefore fails, while an
    // empty one passes with 0 in all three.
    if (result == 0
        && (xfileGetSizeByPath(targetPath, &written) != 0 || written != copied || copied != size)) {
        XLOGE(XLOG_MOD_VMMGR, "Copy of {} to {} is incomplete: {} of {} bytes", sourcePath, targetPath,
            written, size);
        result = -1;
    }
    if (result != 0) {
        // A part of a disk is no disk: it would pass for one in the next
        // clone and keep the new instance's folder from going.
        if (const int rm = xfileDelete(targetPath); rm != 0)
            XLOGE(XLOG_MOD_VMMGR, "Cannot remove the part copy {}: {}", targetPath, errText(rm));
        return result;
    }
    // A byte-for-byte copy still carries the source image's identifier, and the runtime tells
    // disks apart by it.
    if (const int id = vmmgrGlueSetId(targetPath.c_str()); id != 0) {
        XLOGE(XLOG_MOD_VMMGR, "Could not set ID for medium {}", targetPath);
        return id;
    }
    return 0;
}

// Returns at once. The running copy sees the flag at its next chunk and returns -1, which
// createInstance throws as the text "-1".
void VmmgrHypervisorVbox::cancelCloning()
{
    XLOGI(XLOG_MOD_VMMGR, "Cancelling the clone instance creation");
    gCloneCancelRequested = true;
}

// Keeps its last value after a copy ends, also after a failed one, until the next copy sets it to
// 0. A value below 100 therefore does not prove that a copy is running.
int VmmgrHypervisorVbox::cloneProgress() { return gCloneProgress.load(); }

// ---- registration -------------------------------------------------------------------------------------

int vmmgrVboxRegister()
{
    VmmgrBackend b;
    b.name = VMMGR_BACKEND_VBOX;
    b.init = &VmmgrHypervisorVbox::init;
    // The object's destructor ends the client as well; whichever comes second does nothing, as
    // vmmgrGlueTerm checks for a live client.
    b.fini = &vmmgrGlueTerm;
    // Creating the object does not start the runtime; that is left to the init entry.
    b.create = []() -> std::unique_ptr<VmmgrHypervisor> { return std::make_unique<VmmgrHypervisorVbox>(); };
    b.createInstance = &VmmgrHypervisorVbox::createInstance;
    b.createInstanceForNewImage = &VmmgrHypervisorVbox::createInstanceForNewImage;
    // Wrapped only to turn the string into the C string the glue takes.
    b.deleteInstance = [](const std::string& name) { return vmmgrGlueDeleteInstance(name.c_str()); };
    b.cancelCloning = &VmmgrHypervisorVbox::cancelCloning;
    b.getCloneProgress = &VmmgrHypervisorVbox::cloneProgress;
    return vmmgrRegisterBackend(b);
}
