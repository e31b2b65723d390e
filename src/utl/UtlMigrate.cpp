/*
 * Converts an instance's data disk to VHDX and switches the machine file over to it, then does the
 * same for the pristine disk and template when the instance is an image's base. migrate drives the
 * steps: it edits the XML in memory, lets an external tool write the new disk, saves the XML and
 * reads it back, and only then deletes the old disk. That order means a failed step leaves a
 * machine file whose disk still exists. The helpers log their own failures and return a bool or
 * code, which migrate turns into an XERR value. The only shared state is the tool wait, an atomic
 * read during each tool run.
 */
#include "utl/UtlMigrate.h"

#include "utl/UtlDirs.h"
#include "utl/UtlImageTraits.h"
#include "utl/UtlProcs.h"
#include "xpl/Xerr.h"
#include "xpl/Xfile.h"
#include "xpl/Xlog.h"

#include <QDomDocument>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <atomic>
#include <exception>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr double kSpaceMargin = 1.1;
constexpr int kXmlIndent = 1;

// Atomic because a migration reads it on the caller's thread while the setter may run on another.
std::atomic<int> gToolWaitMs { UTL_MIGRATE_TOOL_WAIT_MS };

// The name becomes both a folder below "Engine" and the stem of the machine file, so it must be
// exactly one path component. A name such as "../x" would lead out of that folder, and an embedded
// NUL would cut the path short at the system call.
bool isPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos
        && name.find('\0') == std::string::npos;
}

// Reads the path's bytes as UTF-8, as QString::fromStdString does.
QString qpath(const fs::path& p) { return QString::fromStdString(p.string()); }

// Runs the runtime's manager with args; its exit code, or -1 when it could
// not start, crashed or ran past the tool wait (it is ended then).
int runTool(const QStringList& args)
{
    const fs::path tool = utlInstallDir() / "KrelVMMgr";
    QProcess proc;
    proc.setProgram(qpath(tool));
    proc.setArguments(args);
    // Error output joins standard output, so the single readAll below logs both.
    proc.setProcessChannelMode(QProcess::MergedChannels);
    XLOGI(XLOG_MOD_UTL, "running {} {}", tool.string(), args.join(' ').toStdString());
    proc.start(QIODevice::ReadWrite);
    if (!proc.waitForStarted()) {
        XLOGE(XLOG_MOD_UTL, "cannot start {}: {}", tool.string(), proc.errorString().toStdString());
        return -1;
    }
    // The tool sees end of input at once, so a prompt cannot keep it waiting until the time limit.
    proc.closeWriteChannel();
    if (!proc.waitForFinished(gToolWaitMs.load())) {
        XLOGE(XLOG_MOD_UTL, "{} did not finish in {} ms; ending it", tool.string(), gToolWaitMs.load());
        proc.kill();
        // Collects the killed process before proc is destroyed, since QProcess must not be
        // destroyed while its process runs.
        proc.waitForFinished();
        return -1;
    }
    const QByteArray output = proc.readAll().trimmed();
    if (!output.isEmpty())
        XLOGD(XLOG_MOD_UTL, "KrelVMMgr: {}", output.toStdString());
    // Has to come before exitCode, which is only meaningful after a normal exit.
    if (proc.exitStatus() != QProcess::NormalExit) {
        XLOGE(XLOG_MOD_UTL, "{} crashed", tool.string());
        return -1;
    }
    return proc.exitCode();
}

// Fills doc from file. Only a parse error is logged here; a file that cannot be opened just gives
// false.
bool loadXml(const fs::path& file, QDomDocument& doc)
{
    QFile f(qpath(file));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QString error;
    int line = 0;
    if (!doc.setContent(&f, &error, &line)) {
        XLOGE(XLOG_MOD_UTL, "cannot parse {}: {} at line {}", file.string(), error.toStdString(), line);
        return false;
    }
    return true;
}

// Points every HardDisk on "Data.vdi" or "Data.vhd" at "Data.vhdx"; returns
// the identifier of the last one, without its braces.
QString retargetDisks(QDomDocument& doc)
{
    QString id;
    const QDomNodeList disks = doc.elementsByTagName("HardDisk");
    for (int i = 0; i < disks.size(); ++i) {
        QDomElement disk = disks.at(i).toElement();
        const QString location = disk.attribute("location");
        if (location != "Data.vdi" && location != "Data.vhd")
            continue;
        disk.setAttribute("location", "Data.vhdx");
        disk.setAttribute("format", "VHDX");
        // Cuts the first and last character: "{12ab}" has size 6, so mid(1, 4) gives "12ab". A
        // value shorter than two characters, or just "{}", gives an empty identifier. The uuid
        // attribute itself stays as it is, which is why the new disk must be given the same
        // identifier later.
        const QString uuid = disk.attribute("uuid");
        id = uuid.size() < 2 ? QString() : uuid.mid(1, uuid.size() - 2);
    }
    return id;
}

// Replaces file atomically with doc and reads it back: true when the file on
// disk now names "Data.vhdx" and no longer the old disks.
bool saveAndVerify(const fs::path& file, const QDomDocument& doc)
{
    XfileAtomicOptions options;
    options.keepMode = true;
    options.followLink = true;
    // Kept in a named variable because the string_view passed below only points into its bytes.
    const QByteArray text = doc.toByteArray(kXmlIndent);
    const char* step = nullptr;
    if (const int err = xfileWriteAtomic(file.string(),
            std::string_view(text.constData(), static_cast<size_t>(text.size())), options, &step);
        err != 0) {
        XLOGE(XLOG_MOD_UTL, "cannot write {}: {} ({})", file.string(), step ? step : "", xerrToString(err));
        return false;
    }
    QDomDocument back;
    if (!loadXml(file, back))
        return false;
    // Both conditions are needed: one remaining old name fails at once, and a file without any
    // "Data.vhdx" disk fails after the loop.
    bool newDisk = false;
    const QDomNodeList disks = back.elementsByTagName("HardDisk");
    for (int i = 0; i < disks.size(); ++i) {
        const QString location = disks.at(i).toElement().attribute("location");
        if (location == "Data.vdi" || location == "Data.vhd")
            return false;
        newDisk = newDisk || location == "Data.vhdx";
    }
    if (!newDisk)
        XLOGE(XLOG_MOD_UTL, "{} names no Data.vhdx after writing it", file.string());
    return newDisk;
}

// Room for a copy of source on the data directory's volume.
int checkSpace(const fs::path& dataDir, const fs::path& source)
{
    std::error_code ec;
    const fs::space_info space = fs::space(dataDir, ec);
    // file_size resets ec, so it is called only if the space query succeeded; otherwise the first
    // error would be lost before the check below.
    const auto size = ec ? 0 : fs::file_size(source, ec);
    if (ec) {
        XLOGE(XLOG_MOD_UTL, "cannot query free space for {}: {}", source.string(), ec.message());
        return XERR_IO;
    }
    // The margin leaves room for a result somewhat larger than its source: a disk of 1000 bytes
    // needs 1100 free. The comparison uses available, the space an unprivileged process may use,
    // not the total free space.
    if (static_cast<double>(space.available) < kSpaceMargin * static_cast<double>(size)) {
        XLOGW(XLOG_MOD_UTL, "not enough free space to convert {}: {} bytes free, {} needed", source.string(),
            space.available, static_cast<uintmax_t>(kSpaceMargin * static_cast<double>(size)));
        return XERR_NOSPC;
    }
    return 0;
}

// For clean-up on paths that already report a failure: an error here is only logged, so it does
// not replace the original one.
void removeQuietly(const fs::path& p)
{
    std::error_code ec;
    fs::remove(p, ec);
    if (ec)
        XLOGW(XLOG_MOD_UTL, "cannot remove {}: {}", p.string(), ec.message());
}

// Converts source to target (removing a leftover target of an interrupted
// run first); true when the tool succeeded and the target is there.
bool convert(const fs::path& source, const fs::path& target)
{
    std::error_code ec;
    // symlink_status looks at the entry itself, so a dangling link in the target's place is found
    // and removed as well.
    if (fs::exists(fs::symlink_status(target, ec))) {
        // The machine file still names the old disk, so this is the
        // half-made result of an earlier run that did not finish.
        XLOGW(XLOG_MOD_UTL, "removing leftover {} of an unfinished migration", target.string());
        fs::remove(target, ec);
        if (ec) {
            XLOGE(XLOG_MOD_UTL, "cannot remove {}: {}", target.string(), ec.message());
            return false;
        }
    }
    const int code = runTool({ "clonemedium", qpath(source), qpath(target), "--format", "VHDX" });
    // An exit code of 0 is not enough: the target must be a regular file, and it may be empty only
    // if the source is empty too.
    const bool made = fs::is_regular_file(target, ec)
        && (fs::file_size(target, ec) > 0 || fs::file_size(source, ec) == 0);
    if (code != 0 || !made) {
        XLOGE(XLOG_MOD_UTL, "converting {} failed (exit code {}, target {})", source.string(), code,
            made ? "present" : "missing");
        removeQuietly(target);
        return false;
    }
    return true;
}

int migrate(const std::string& instance)
{
    if (!isPlainName(instance)) {
        XLOGE(XLOG_MOD_UTL, "{}: invalid instance name '{}'", "utlMigrateDataDiskToVhdx", instance);
        return XERR_INVAL;
    }
    const fs::path dataDir = utlDataDir();
    const fs::path folder = dataDir / "Engine" / instance;
    std::error_code ec;
    // The VDI disk wins when both exist. With neither there is nothing to convert, which is also
    // the normal case for an instance that was migrated before, so the result is 0.
    fs::path source = folder / "Data.vdi";
    if (!fs::exists(source, ec)) {
        source = folder / "Data.vhd";
        if (!fs::exists(source, ec))
            return 0;
    }
    XLOGI(XLOG_MOD_UTL, "{}: migrating {} to VHDX", "utlMigrateDataDiskToVhdx", source.string());
    if (utlKillKrelSvc() != 0) {
        XLOGE(XLOG_MOD_UTL, "{}: cannot stop the runtime service", "utlMigrateDataDiskToVhdx");
        return XERR_FAILURE;
    }
    const fs::path target = folder / "Data.vhdx";
    const fs::path machineFile = folder / (instance + ".krel");
    QDomDocument machine;
    if (!loadXml(machineFile, machine))
        return XERR_INVAL;
    // Changes only the document in memory. The machine file stays untouched until saveAndVerify,
    // so a failed conversion needs no rollback there.
    const QString id = retargetDisks(machine);
    // Stops before any disk is written, because without an identifier the new disk could not take
    // the old one's place. A run that finds an old disk left behind after a finished migration
    // ends here too, as the machine file then names only "Data.vhdx".
    if (id.isEmpty()) {
        XLOGW(XLOG_MOD_UTL, "{}: {} names no old data disk with an identifier", "utlMigrateDataDiskToVhdx",
            machineFile.string());
        return 0;
    }

    if (fs::exists(source, ec)) {
        if (int rc = checkSpace(dataDir, source))
            return rc;
        if (!convert(source, target))
            return XERR_IO;
        // The machine file keeps the old uuid attribute, so the converted disk has to carry that
        // identifier before the file names it.
        const int code = runTool({ "internalcommands", "sethduuid", qpath(target), id });
        if (code != 0) {
            XLOGE(XLOG_MOD_UTL, "setting the identifier of {} failed (exit code {})", target.string(), code);
            removeQuietly(target);
            return XERR_IO;
        }
        // Stops any service process started since the first stop, before the machine file is
        // replaced.
        utlKillKrelSvc();
        if (!saveAndVerify(machineFile, machine)) {
            // The machine file is either unchanged or names the new disk,
            // which exists: keep both disks and report.
            XLOGE(XLOG_MOD_UTL, "{}: cannot update {}; the old disk stays", "utlMigrateDataDiskToVhdx",
                machineFile.string());
            return XERR_IO;
        }
        // Safe to delete only now that the file on disk has been read back and names the new disk.
        // A failure costs space but not the migration, so it is just a warning.
        fs::remove(source, ec);
        if (ec)
            XLOGW(XLOG_MOD_UTL, "cannot remove the old disk {}: {}", source.string(), ec.message());
        XLOGI(XLOG_MOD_UTL, "{}: {} now uses {}", "utlMigrateDataDiskToVhdx", instance, target.string());
    }

    // An image's base instance also carries the pristine disk and template
    // that new instances are made from.
    const UtlAndroidImageTraits* traits = UtlAndroidImageTraits::find(instance);
    if (!traits || traits->imageName != instance)
        return 0;
    fs::path pristine = folder / "Data_orig.vdi";
    if (!fs::exists(pristine, ec)) {
        pristine = folder / "Data_orig.vhd";
        if (!fs::exists(pristine, ec))
            return 0;
    }
    const fs::path pristineTarget = folder / "Data_orig.vhdx";
    const fs::path templateFile = folder / "Android.krel.in";
    QDomDocument tmpl;
    if (!loadXml(templateFile, tmpl))
        return XERR_INVAL;
    // The template is matched by the same names, "Data.vdi" or "Data.vhd", not by the pristine
    // disk's own file name. The returned identifier is not used, as no sethduuid run follows for
    // this disk.
    retargetDisks(tmpl);
    if (int rc = checkSpace(dataDir, pristine))
        return rc;
    if (!convert(pristine, pristineTarget))
        return XERR_IO;
    if (!saveAndVerify(templateFile, tmpl)) {
        XLOGE(XLOG_MOD_UTL, "{}: cannot update {}; the old pristine disk stays", "utlMigrateDataDiskToVhdx",
            templateFile.string());
        return XERR_IO;
    }
    // Same order as for the data disk: the old pristine disk goes only after the template was
    // verified.
    fs::remove(pristine, ec);
    if (ec)
        XLOGW(XLOG_MOD_UTL, "cannot remove the old disk {}: {}", pristine.string(), ec.message());
    return 0;
}

} // namespace

// Turns any exception into XERR_FAILURE, since one that leaves a thread's function would end the
// whole program.
int utlMigrateDataDiskToVhdx(const std::string& instance)
{
    // Runs on a thread of the caller's own: nothing may escape it.
    try {
        return migrate(instance);
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_UTL, "{}: {}", "utlMigrateDataDiskToVhdx", e.what());
    } catch (...) {
        XLOGE(XLOG_MOD_UTL, "{}: unknown exception", "utlMigrateDataDiskToVhdx");
    }
    return XERR_FAILURE;
}

// Negative values restore the default as well. A run already waiting keeps the limit it started
// with.
void utlSetMigrateToolWaitMsForTest(int ms) { gToolWaitMs = ms > 0 ? ms : UTL_MIGRATE_TOOL_WAIT_MS; }
