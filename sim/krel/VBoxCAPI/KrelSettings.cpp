// Disk image headers, machine files and the runtime's machine registry.
#include "KrelRuntime.h"

#include "xpl/Xerr.h"
#include "xpl/Xfile.h"
#include "xpl/Xroot.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// QDom works in QString and the config structs in std::string, so text crosses between them
// through this pair. Both directions use UTF-8, which keeps non-ASCII names and paths intact over
// a load and save.
QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }

// Saves data over path through "<path>-tmp", readable by all as the runtime
// makes its files, keeping the old file as previousPath where one is given.
// 0 or an XERR with *error set.
int saveFile(
    const std::string& path, const std::string& data, const std::string& previousPath, std::string* error)
{
    XfileAtomicOptions options;
    // The temporary file sits beside the target, so both are in one directory and a rename can put
    // it in place. Its name is fixed: two saves of the same path at once would use the same
    // temporary file, so callers have to take turns.
    options.tempPath = path + "-tmp";
    options.mode = 0644;
    options.previousPath = previousPath;
    // xfileWriteAtomic reports through step where it stopped, and that decides which file the
    // error names: the target when the replacing failed, the temporary file for any earlier
    // failure.
    const char* step = nullptr;
    const int rc = xfileWriteAtomic(path, data, options, &step);
    if (rc != 0 && step == XFILE_STEP_REPLACE)
        *error = "Could not replace '" + path + "': " + std::strerror(rc);
    else if (rc != 0)
        *error = "Could not write '" + options.tempPath + "': " + std::strerror(rc);
    return rc;
}

// A null parent gives a null element, so lookups can be chained without checks:
// firstChild(firstChild(m, "MediaRegistry"), "HardDisks") is null when either level is missing,
// and a loop over its children then ends at once.
QDomElement firstChild(const QDomElement& parent, const char* name)
{
    return parent.isNull() ? QDomElement() : parent.firstChildElement(name);
}

// QDomElement is a handle to a shared node, so parent can be passed by value and the append still
// changes the document. An element that exists is returned as it is, with its attributes and
// children.
QDomElement ensureChild(QDomDocument& doc, QDomElement parent, const char* name)
{
    QDomElement e = parent.firstChildElement(name);
    if (e.isNull()) {
        e = doc.createElement(name);
        parent.appendChild(e);
    }
    return e;
}

// Replaces the element name below parent by a fresh empty one at the same place.
QDomElement freshChild(QDomDocument& doc, QDomElement parent, const char* name)
{
    QDomElement fresh = doc.createElement(name);
    QDomElement old = parent.firstChildElement(name);
    // replaceChild keeps the position among the siblings, and the old element goes with everything
    // in it. Callers therefore have to write the whole content again.
    if (old.isNull())
        parent.appendChild(fresh);
    else
        parent.replaceChild(fresh, old);
    return fresh;
}

bool parseUint(const QString& text, uint32_t* out)
{
    bool ok = false;
    // Parsing in 64 bits makes the range check possible: "4294967295" is accepted, while
    // "4294967296" is refused instead of wrapping to 0. Empty text fails too, and *out is then
    // left alone, so a caller's default survives.
    const qulonglong v = text.toULongLong(&ok);
    if (!ok || v > 0xFFFFFFFFull)
        return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

bool parseBool(const QString& text, bool def)
{
    if (text == "true" || text == "1")
        return true;
    if (text == "false" || text == "0")
        return false;
    // Other text, including the empty string QDom gives for a missing attribute, yields the
    // caller's default.
    return def;
}

std::string absoluteIn(const std::string& folder, const std::string& location)
{
    // The path is only worked out as text; the file need not exist and symbolic links are not
    // followed. With folder "/vms/a", "disk.vhdx" becomes "/vms/a/disk.vhdx" and "../b/x.vhdx"
    // becomes "/vms/b/x.vhdx". An absolute location ignores folder.
    fs::path p(location);
    if (p.is_relative())
        p = fs::path(folder) / p;
    return p.lexically_normal().string();
}

std::string relativeIn(const std::string& folder, const std::string& location)
{
    // Only locations inside folder are shortened. With folder "/vms/a", "/vms/a/disk.vhdx" gives
    // "disk.vhdx", but "/vms/b/x.vhdx" would give "../b/x.vhdx", which starts with "..", so the
    // location is returned unchanged. absoluteIn reverses this on load.
    const fs::path rel = fs::path(location).lexically_relative(folder);
    if (!rel.empty() && *rel.begin() != "..")
        return rel.string();
    return location;
}

// The inverse of deviceTypeOf. The two must name the types alike, or an attachment would change
// its type over a save and load; both fall back to the hard disk for a value they do not know.
const char* deviceTypeName(uint32_t type)
{
    switch (type) {
    case KREL_DEVICE_DVD:
        return "DVD";
    case KREL_DEVICE_FLOPPY:
        return "Floppy";
    default:
        return "HardDisk";
    }
}

uint32_t deviceTypeOf(const QString& name)
{
    if (name == "DVD")
        return KREL_DEVICE_DVD;
    if (name == "Floppy")
        return KREL_DEVICE_FLOPPY;
    return KREL_DEVICE_HARD_DISK;
}

// An exclusive lock on the registry for the life of the object.
class RegistryLock {
public:
    // A constructor has no return value for a failure, so it leaves mFd at -1 and the user asks
    // held(). flock waits until another holder lets go. Each object opens the file anew, so
    // threads of one process exclude each other as well, and taking a second lock while holding
    // one would wait forever.
    RegistryLock()
    {
        const fs::path dir = xplRunSubDir("locks");
        if (dir.empty())
            return;
        // The lock is on a file of its own because a save replaces the registry file: a lock on
        // the replaced file would not keep out a process that opens the new one. O_CLOEXEC keeps a
        // started program from inheriting the descriptor and holding the lock on.
        mFd = ::open((dir / "krel-global.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (mFd >= 0 && ::flock(mFd, LOCK_EX) != 0) {
            ::close(mFd);
            mFd = -1;
        }
    }
    ~RegistryLock()
    {
        // Closing the descriptor releases the flock; the lock file itself stays for the next user.
        if (mFd >= 0)
            ::close(mFd);
    }
    bool held() const { return mFd >= 0; }

private:
    int mFd = -1;
};

} // namespace

// ---- disk images ------------------------------------------------------------------------

int krelDiskReadUuid(const std::string& path, std::string* uuid)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // The extra zero byte ends the buffer even when all 512 bytes were read, so strncmp and strstr
    // below cannot run past it. A shorter file leaves zeros behind its content.
    char header[KREL_DISK_HEADER_SIZE + 1] = {};
    ssize_t got = 0;
    // pread may deliver less than asked, so reading goes on at offset got until the header is full
    // or the file ends. A call interrupted by a signal is repeated.
    while (got < static_cast<ssize_t>(KREL_DISK_HEADER_SIZE)) {
        const ssize_t n = ::pread(fd, header + got, KREL_DISK_HEADER_SIZE - static_cast<size_t>(got), got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    if (std::strncmp(header, KREL_DISK_MAGIC, std::strlen(KREL_DISK_MAGIC)) != 0)
        return XERR_BADMSG;
    // The newline in the pattern ties the key to the start of a line; directly after the magic it
    // is the magic's own last byte. The value starts 6 characters on, the length of "\nuuid=".
    const char* u = std::strstr(header, "\nuuid=");
    if (!u)
        return XERR_BADMSG;
    // An identifier in braces has 38 characters: 36 and the two braces. strnlen stops earlier at a
    // zero byte, and the shortened text then fails krelIsUuid.
    std::string text(u + 6, strnlen(u + 6, 38));
    if (!krelIsUuid(text))
        return XERR_BADMSG;
    *uuid = krelNormUuid(text);
    return 0;
}

int krelDiskWriteUuid(const std::string& path, const std::string& uuid)
{
    // Reading the old identifier first turns away missing files and files that are no image before
    // anything is opened for writing. The value itself is not used.
    std::string old;
    if (const int rc = krelDiskReadUuid(path, &old); rc != 0)
        return rc;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return errno;
    char header[KREL_DISK_HEADER_SIZE] = {};
    int rc = 0;
    // Here the full 512 bytes must be there, since the header is written back whole. A shorter
    // file gives XERR_IO, even where krelDiskReadUuid could read its identifier.
    if (::pread(fd, header, sizeof(header), 0) != static_cast<ssize_t>(sizeof(header)))
        rc = XERR_IO;
    char* u = rc == 0 ? std::strstr(header, "\nuuid=") : nullptr;
    // The 38 characters must end inside the header, so the match may start at offset 468 at most
    // (468 + 6 + 38 = 512). In a header that has the uuid line right after the magic, the match is
    // at 7 and the value fills bytes 13 to 50.
    if (rc == 0 && (!u || u + 6 + 38 > header + sizeof(header)))
        rc = XERR_BADMSG;
    if (rc == 0) {
        // The identifier is overwritten in place and the rest of the header stays as read. uuid
        // must hold at least 38 characters, in the braces form, because exactly that many are
        // copied without a length check.
        std::memcpy(u + 6, uuid.data(), 38);
        if (::pwrite(fd, header, sizeof(header), 0) != static_cast<ssize_t>(sizeof(header)))
            rc = errno ? errno : XERR_IO;
        else if (::fsync(fd) != 0)
            rc = errno;
    }
    ::close(fd);
    return rc;
}

// ---- machine files -------------------------------------------------------------------------

std::string KrelMachineConfig::folder() const { return fs::path(settingsFile).parent_path().string(); }

const KrelAttachment* KrelMachineConfig::attachmentAt(
    const std::string& controller, int32_t port, int32_t device) const
{
    // The first match wins. The pointer returned points into attachments, so it holds only until
    // that vector is changed or the config goes away; nullptr means nothing is attached at that
    // place.
    for (const KrelAttachment& a : attachments) {
        if (a.controller == controller && a.port == port && a.device == device)
            return &a;
    }
    return nullptr;
}

int krelLoadMachineFile(const std::string& path, KrelMachineConfig* config, std::string* error)
{
    QFile file(q(path));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = "Could not open the settings file '" + path + "' (VERR_FILE_NOT_FOUND)";
        // A file that exists but does not open is reported as a matter of access, not as missing.
        return fs::exists(path) ? XERR_ACCES : XERR_NOENT;
    }
    // Everything is read into a local config that is moved to *config at the very end, so a failed
    // load leaves the caller's config as it was.
    KrelMachineConfig c;
    // The path is made absolute before folder() is used, because the relative media locations
    // below are resolved against that folder.
    c.settingsFile = fs::absolute(path).lexically_normal().string();
    QString msg;
    int line = 0, column = 0;
    if (!c.doc.setContent(&file, &msg, &line, &column)) {
        *error = "Settings file '" + path + "' does not parse: " + std::to_string(line) + ":"
            + std::to_string(column) + " " + s(msg);
        return XERR_BADMSG;
    }
    // This takes the first Machine element at any depth, so the name of the root element does not
    // matter.
    const QDomElement m = c.doc.elementsByTagName("Machine").item(0).toElement();
    if (m.isNull()) {
        *error = "Settings file '" + path + "' holds no 'Machine' element";
        return XERR_BADMSG;
    }
    c.name = s(m.attribute("name"));
    c.uuid = krelNormUuid(s(m.attribute("uuid")));
    if (c.name.empty() || !krelIsUuid(c.uuid)) {
        *error = "Settings file '" + path + "': the machine has no valid name or uuid";
        return XERR_BADMSG;
    }
    const std::string folder = c.folder();

    const QDomElement reg = firstChild(firstChild(m, "MediaRegistry"), "HardDisks");
    for (QDomElement d = firstChild(reg, "HardDisk"); !d.isNull(); d = d.nextSiblingElement("HardDisk")) {
        const std::string uuid = krelNormUuid(s(d.attribute("uuid")));
        // An entry without a valid identifier is skipped and does not fail the load.
        if (!krelIsUuid(uuid))
            continue;
        c.media.push_back({ uuid, absoluteIn(folder, s(d.attribute("location"))), s(d.attribute("format")) });
    }

    const QDomElement extra = firstChild(m, "ExtraData");
    for (QDomElement e = firstChild(extra, "ExtraDataItem"); !e.isNull();
         e = e.nextSiblingElement("ExtraDataItem"))
        c.extraData[s(e.attribute("name"))] = s(e.attribute("value"));

    const QDomElement hw = firstChild(m, "Hardware");
    const QDomElement cpu = firstChild(hw, "CPU");
    // A missing element or attribute keeps the default of the struct, 1 CPU here and 1024 MB
    // below. Text that is present but not a number fails the load, so a damaged value is not
    // silently replaced.
    if (!cpu.isNull() && cpu.hasAttribute("count") && !parseUint(cpu.attribute("count"), &c.cpus)) {
        *error
            = "Settings file '" + path + "': CPU count '" + s(cpu.attribute("count")) + "' is not a number";
        return XERR_BADMSG;
    }
    c.hwVirt = parseBool(firstChild(cpu, "HardwareVirtEx").attribute("enabled"), true);
    const QDomElement mem = firstChild(hw, "Memory");
    if (!mem.isNull() && mem.hasAttribute("RAMSize") && !parseUint(mem.attribute("RAMSize"), &c.ramMb)) {
        *error
            = "Settings file '" + path + "': RAMSize '" + s(mem.attribute("RAMSize")) + "' is not a number";
        return XERR_BADMSG;
    }
    c.pageFusion = parseBool(mem.attribute("PageFusion"), false);

    const QDomElement net = firstChild(hw, "Network");
    for (QDomElement a = firstChild(net, "Adapter"); !a.isNull(); a = a.nextSiblingElement("Adapter")) {
        // An adapter without a slot attribute counts as slot 0, and krelSaveMachineFile applies
        // the same rule. Other adapters are not read into the config; they survive a save only
        // through doc.
        if (a.attribute("slot", "0") != "0")
            continue;
        const QDomElement nat = firstChild(a, "NAT");
        for (QDomElement f = firstChild(nat, "Forwarding"); !f.isNull();
             f = f.nextSiblingElement("Forwarding")) {
            KrelRedirect r;
            r.name = s(f.attribute("name"));
            // v is shared by the three numbers below and used only where parseUint succeeded, so a
            // value left from an earlier field never leaks into a later one.
            uint32_t v = 0;
            r.protocol = parseUint(f.attribute("proto"), &v) ? v : KREL_NAT_TCP;
            r.hostIp = s(f.attribute("hostip"));
            r.hostPort = parseUint(f.attribute("hostport"), &v) ? static_cast<uint16_t>(v) : 0;
            r.guestIp = s(f.attribute("guestip"));
            r.guestPort = parseUint(f.attribute("guestport"), &v) ? static_cast<uint16_t>(v) : 0;
            c.redirects.push_back(r);
        }
    }

    const QDomElement mods = firstChild(hw, "DeviceModules");
    for (QDomElement d = firstChild(mods, "DeviceModule"); !d.isNull();
         d = d.nextSiblingElement("DeviceModule"))
        c.deviceModules.push_back(s(d.attribute("path")));

    const QDomElement ctrls = firstChild(m, "StorageControllers");
    for (QDomElement sc = firstChild(ctrls, "StorageController"); !sc.isNull();
         sc = sc.nextSiblingElement("StorageController")) {
        for (QDomElement ad = firstChild(sc, "AttachedDevice"); !ad.isNull();
             ad = ad.nextSiblingElement("AttachedDevice")) {
            KrelAttachment a;
            a.controller = s(sc.attribute("name"));
            // toInt gives 0 for missing or unreadable text, so such a device lands on port 0,
            // device 0.
            a.port = ad.attribute("port").toInt();
            a.device = ad.attribute("device").toInt();
            a.type = deviceTypeOf(ad.attribute("type"));
            a.mediumUuid = krelNormUuid(s(firstChild(ad, "Image").attribute("uuid")));
            c.attachments.push_back(a);
        }
    }
    *config = std::move(c);
    return 0;
}

// The settings are written into the loaded document, which must therefore hold a Machine element.
// c.doc and c.media are changed before the file is written and stay changed if writing fails.
// Copies of a QDomDocument share one tree, so a copied config sees these edits in its doc too.
int krelSaveMachineFile(KrelMachineConfig& c, std::string* error)
{
    QDomElement m = c.doc.elementsByTagName("Machine").item(0).toElement();
    if (m.isNull()) {
        *error = "no 'Machine' element to save";
        return XERR_INVAL;
    }
    m.setAttribute("name", q(c.name));
    m.setAttribute("uuid", q(c.uuid));
    const std::string folder = c.folder();

    // The media registry lists the media attached to this machine.
    std::vector<KrelMediumEntry> media;
    // krelMediumLocation searches c.media first, so the new list is built apart and assigned only
    // after this loop. A medium without a known location gets no registry entry, though its
    // attachment is still written below. Media no longer attached drop out.
    for (const KrelAttachment& a : c.attachments) {
        if (a.mediumUuid.empty())
            continue;
        const std::string location = krelMediumLocation(c, a.mediumUuid);
        if (!location.empty())
            media.push_back({ a.mediumUuid, location, fs::path(location).extension().string().substr(1) });
    }
    // The format is the file's extension in capitals: "/vms/a/disk.vhdx" gives "vhdx" above and
    // "VHDX" here. The format read from the file earlier is not used.
    for (auto& e : media) {
        for (auto& ch : e.format)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    c.media = media;
    QDomElement reg = freshChild(c.doc, m, "MediaRegistry");
    QDomElement disks = c.doc.createElement("HardDisks");
    reg.appendChild(disks);
    for (const KrelMediumEntry& e : c.media) {
        QDomElement d = c.doc.createElement("HardDisk");
        d.setAttribute("uuid", q(e.uuid));
        // Media inside the machine's folder are stored relative to it, so the folder can be moved
        // as a whole; the config itself keeps absolute locations.
        d.setAttribute("location", q(relativeIn(folder, e.location)));
        d.setAttribute("format", q(e.format));
        disks.appendChild(d);
    }

    // Starting from an empty element makes keys erased from extraData vanish from the file. The
    // map writes the items sorted by key.
    QDomElement extra = freshChild(c.doc, m, "ExtraData");
    for (const auto& [k, v] : c.extraData) {
        QDomElement e = c.doc.createElement("ExtraDataItem");
        e.setAttribute("name", q(k));
        e.setAttribute("value", q(v));
        extra.appendChild(e);
    }

    // From here ensureChild is used instead of freshChild: only the attributes set below change,
    // and whatever else the file has in these elements is kept.
    QDomElement hw = ensureChild(c.doc, m, "Hardware");
    QDomElement cpu = ensureChild(c.doc, hw, "CPU");
    cpu.setAttribute("count", c.cpus);
    ensureChild(c.doc, cpu, "HardwareVirtEx").setAttribute("enabled", c.hwVirt ? "true" : "false");
    QDomElement mem = ensureChild(c.doc, hw, "Memory");
    mem.setAttribute("RAMSize", c.ramMb);
    mem.setAttribute("PageFusion", c.pageFusion ? "true" : "false");

    QDomElement net = ensureChild(c.doc, hw, "Network");
    QDomElement adapter;
    for (QDomElement a = net.firstChildElement("Adapter"); !a.isNull(); a = a.nextSiblingElement("Adapter")) {
        if (a.attribute("slot", "0") == "0") {
            adapter = a;
            break;
        }
    }
    if (adapter.isNull()) {
        adapter = c.doc.createElement("Adapter");
        adapter.setAttribute("slot", 0);
        adapter.setAttribute("enabled", "true");
        net.appendChild(adapter);
    }
    // Only the NAT element is rebuilt, so removed redirects disappear while the adapter's own
    // attributes and other children stay.
    QDomElement nat = freshChild(c.doc, adapter, "NAT");
    for (const KrelRedirect& r : c.redirects) {
        QDomElement f = c.doc.createElement("Forwarding");
        f.setAttribute("name", q(r.name));
        f.setAttribute("proto", r.protocol);
        // An empty address is left out of the file and loads back as an empty string, as a missing
        // attribute does.
        if (!r.hostIp.empty())
            f.setAttribute("hostip", q(r.hostIp));
        f.setAttribute("hostport", r.hostPort);
        if (!r.guestIp.empty())
            f.setAttribute("guestip", q(r.guestIp));
        f.setAttribute("guestport", r.guestPort);
        nat.appendChild(f);
    }

    QDomElement ctrls = ensureChild(c.doc, m, "StorageControllers");
    // Attachments are rewritten; controllers keep their other attributes.
    for (QDomElement sc = ctrls.firstChildElement("StorageController"); !sc.isNull();
         sc = sc.nextSiblingElement("StorageController")) {
        // Removing an element breaks the walk along its siblings, so the first remaining one is
        // looked up again until none is left. This must be done for all controllers before the
        // next loop adds the new devices.
        while (!sc.firstChildElement("AttachedDevice").isNull())
            sc.removeChild(sc.firstChildElement("AttachedDevice"));
    }
    for (const KrelAttachment& a : c.attachments) {
        QDomElement sc;
        for (QDomElement e = ctrls.firstChildElement("StorageController"); !e.isNull();
             e = e.nextSiblingElement("StorageController")) {
            if (s(e.attribute("name")) == a.controller) {
                sc = e;
                break;
            }
        }
        // A controller named by an attachment but absent from the file is created with only its
        // name. Later attachments with the same name then find it.
        if (sc.isNull()) {
            sc = c.doc.createElement("StorageController");
            sc.setAttribute("name", q(a.controller));
            ctrls.appendChild(sc);
        }
        QDomElement ad = c.doc.createElement("AttachedDevice");
        ad.setAttribute("type", deviceTypeName(a.type));
        ad.setAttribute("port", a.port);
        ad.setAttribute("device", a.device);
        // A device without a medium, such as an empty drive, is written without an Image element.
        if (!a.mediumUuid.empty()) {
            QDomElement img = c.doc.createElement("Image");
            img.setAttribute("uuid", q(a.mediumUuid));
            ad.appendChild(img);
        }
        sc.appendChild(ad);
    }

    // The current file becomes the "-prev" copy once the new one is on disk.
    return saveFile(c.settingsFile, c.doc.toString(1).toStdString(), c.settingsFile + "-prev", error);
}

// ---- registry -------------------------------------------------------------------------------

std::string krelGlobalFile(const std::string& home) { return (fs::path(home) / "KrelGlobal.xml").string(); }

namespace {

int readRegistryUnlocked(const std::string& home, std::vector<KrelRegistryEntry>* entries, std::string* error)
{
    // The list is emptied first, so after a failure it holds no entries of an earlier call. A
    // missing file is no error: it reads as an empty registry.
    entries->clear();
    const std::string path = krelGlobalFile(home);
    QFile file(q(path));
    if (!file.exists())
        return 0;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = "Could not open '" + path + "'";
        return XERR_ACCES;
    }
    QDomDocument doc;
    QString msg;
    int line = 0, column = 0;
    if (!doc.setContent(&file, &msg, &line, &column)) {
        *error = "'" + path + "' does not parse: " + std::to_string(line) + ":" + std::to_string(column) + " "
            + s(msg);
        return XERR_BADMSG;
    }
    const QDomElement reg = doc.documentElement().firstChildElement("MachineRegistry");
    for (QDomElement e = reg.firstChildElement("MachineEntry"); !e.isNull();
         e = e.nextSiblingElement("MachineEntry")) {
        const std::string uuid = krelNormUuid(s(e.attribute("uuid")));
        const std::string src = s(e.attribute("src"));
        // Entries without a valid identifier or path are skipped, and the next krelUpdateRegistry
        // then writes the file without them. A relative src is resolved against home and is
        // absolute when written back.
        if (krelIsUuid(uuid) && !src.empty())
            entries->push_back({ uuid, absoluteIn(home, src) });
    }
    return 0;
}

int writeRegistryUnlocked(
    const std::string& home, const std::vector<KrelRegistryEntry>& entries, std::string* error)
{
    // The document is built anew from entries, unlike a machine file, so nothing else found in the
    // old registry file is carried over.
    QDomDocument doc;
    doc.appendChild(doc.createProcessingInstruction("xml", "version=\"1.0\" encoding=\"UTF-8\""));
    QDomElement root = doc.createElement("KrelGlobal");
    root.setAttribute("version", "1");
    doc.appendChild(root);
    QDomElement reg = doc.createElement("MachineRegistry");
    root.appendChild(reg);
    for (const KrelRegistryEntry& e : entries) {
        QDomElement m = doc.createElement("MachineEntry");
        m.setAttribute("uuid", q(e.uuid));
        m.setAttribute("src", q(e.settingsFile));
        reg.appendChild(m);
    }
    const std::string path = krelGlobalFile(home);
    std::error_code ec;
    // With ec given, create_directories does not throw; whether the registry could be written is
    // judged by saveFile's result alone.
    fs::create_directories(home, ec);
    // The empty previousPath means no "-prev" copy is kept of the registry.
    return saveFile(path, doc.toString(1).toStdString(), {}, error);
}

} // namespace

int krelReadRegistry(const std::string& home, std::vector<KrelRegistryEntry>* entries, std::string* error)
{
    // Reading takes no lock: a writer prepares the new content in the temporary file and then
    // replaces the registry, so a reader meets either the old or the new file.
    return readRegistryUnlocked(home, entries, error);
}

int krelUpdateRegistry(const std::string& home, const KrelRegistryEntry& entry, bool add, std::string* error)
{
    // The lock covers reading, changing and writing together. Otherwise two processes could read
    // the same list, and the later write would drop the entry the other had just added.
    RegistryLock lock;
    if (!lock.held()) {
        *error = "Could not lock the machine registry";
        return XERR_NOLCK;
    }
    std::vector<KrelRegistryEntry> entries;
    if (int rc = readRegistryUnlocked(home, &entries, error); rc != 0)
        return rc;
    // Removing first makes adding replace an entry of the same identifier instead of doubling it.
    // The comparison is exact and the entries read are normalised, so entry.uuid must be in
    // krelNormUuid's form. Removing an unknown identifier succeeds and writes the same list again.
    std::erase_if(entries, [&](const KrelRegistryEntry& e) { return e.uuid == entry.uuid; });
    if (add)
        entries.push_back(entry);
    return writeRegistryUnlocked(home, entries, error);
}

int krelEnsureRegistry(const std::string& home, std::string* error)
{
    RegistryLock lock;
    std::error_code ec;
    // A file of length 0 counts as none and gets the empty registry, since it would not parse as
    // XML. Any other content is left alone, even if it is damaged.
    if (fs::exists(krelGlobalFile(home), ec) && fs::file_size(krelGlobalFile(home), ec) > 0)
        return 0;
    return writeRegistryUnlocked(home, {}, error);
}
