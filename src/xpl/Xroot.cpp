#include "xpl/Xroot.h"

#include "xpl/Xerr.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/Xproc.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr mode_t kPrivateMode = 0700;

fs::path homeDir()
{
    std::string home = xprocGetEnv("HOME");
    if (!home.empty())
        return home;
    struct passwd pw;
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof(buf), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

// mkdir that treats an existing entry as success; the caller checks what it is.
int makeOne(const fs::path& dir, mode_t mode)
{
    if (mkdir(dir.c_str(), mode) == 0 || errno == EEXIST)
        return 0;
    return errno;
}

// Creates dir and its missing parents with the given mode.
int makeAll(const fs::path& dir, mode_t mode)
{
    struct stat st;
    if (stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : XERR_NOTDIR;
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        if (int rc = makeAll(dir.parent_path(), mode))
            return rc;
    }
    return makeOne(dir, mode);
}

// Why an existing entry cannot serve as a private folder; empty when it can
// (or when it does not exist yet and will be made).
std::string refusal(const fs::path& dir)
{
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0)
        return {};
    if (S_ISLNK(st.st_mode))
        return "it is a symbolic link";
    if (!S_ISDIR(st.st_mode))
        return "it is not a folder";
    if (st.st_uid != geteuid())
        return "it belongs to uid " + std::to_string(st.st_uid) + ", not to this user (uid "
            + std::to_string(geteuid()) + ")";
    return {};
}

// A private folder: created 0700; an existing one must be a real folder owned
// by this user and is tightened to 0700. The checks go through a descriptor
// opened without following a link, so that the folder checked is the one used.
fs::path makePrivate(const fs::path& dir)
{
    if (dir.empty())
        return {};
    int rc = makeAll(dir.parent_path(), 0755);
    if (rc == 0)
        rc = makeOne(dir, kPrivateMode);
    if (rc != 0) {
        XLOGE(XLOG_MOD_XPROC, "cannot create folder {}: err {} [{}]", dir.string(), rc, xerrToString(rc));
        return {};
    }
    auto refuse = [&dir](int err) {
        std::string why = refusal(dir);
        if (why.empty())
            why = "err " + std::to_string(err) + " [" + xerrToString(err) + "]";
        XLOGE(XLOG_MOD_XPROC, "refusing folder {}: {}", dir.string(), why);
        return fs::path();
    };
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return refuse(errno);
    struct stat st;
    fs::path result = dir;
    if (fstat(fd, &st) != 0) {
        rc = errno;
        XLOGE(XLOG_MOD_XPROC, "cannot inspect folder {}: err {}", dir.string(), rc);
        result.clear();
    } else if (st.st_uid != geteuid()) {
        result = refuse(XERR_PERM);
    } else if ((st.st_mode & 077) != 0 && fchmod(fd, kPrivateMode) != 0) {
        rc = errno;
        XLOGE(XLOG_MOD_XPROC, "cannot make folder {} private: err {}", dir.string(), rc);
        result.clear();
    }
    close(fd);
    return result;
}

bool isPlainComponent(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name.find('\0') == std::string_view::npos;
}

} // namespace

fs::path xplRootDir()
{
    fs::path root = xprocGetEnv("KBO_ROOT");
    if (root.empty()) {
        fs::path home = homeDir();
        if (home.empty()) {
            XLOGE(XLOG_MOD_XPROC, "no KBO_ROOT and no home folder: the root folder is unknown");
            return {};
        }
        root = home / ".kestrabox";
    }
    std::error_code ec;
    root = fs::absolute(root, ec).lexically_normal();
    if (ec)
        return {};
    if (root.filename().empty() && root != root.root_path())
        root = root.parent_path(); // "/x/" -> "/x"
    if (int rc = makeAll(root, kPrivateMode)) {
        XLOGE(
            XLOG_MOD_XPROC, "cannot create root folder {}: err {} [{}]", root.string(), rc, xerrToString(rc));
        return {};
    }
    return root;
}

fs::path xplRegistryDir()
{
    fs::path root = xplRootDir();
    return root.empty() ? root : makePrivate(root / "registry");
}

fs::path xplRunDir()
{
    fs::path root = xplRootDir();
    return root.empty() ? root : makePrivate(root / "run");
}

fs::path xplRunSubDir(std::string_view name)
{
    if (!isPlainComponent(name)) {
        XLOGE(XLOG_MOD_XPROC, "invalid run folder name '{}'", name);
        return {};
    }
    fs::path run = xplRunDir();
    return run.empty() ? run : makePrivate(run / name);
}

std::string xplRefusedPrivateDir()
{
    const fs::path root = xplRootDir();
    if (root.empty())
        return {};
    for (const char* sub : { "registry", "run", "run/locks", "run/pipes", "run/shm" }) {
        const fs::path dir = root / sub;
        if (std::string why = refusal(dir); !why.empty())
            return dir.string() + ": " + why;
    }
    return {};
}

fs::path xplDefaultDataDir()
{
    fs::path root = xplRootDir();
    if (root.empty())
        return root;
    fs::path data = root / "data";
    if (int rc = makeAll(data, 0755)) {
        XLOGE(XLOG_MOD_XPROC, "cannot create folder {}: err {} [{}]", data.string(), rc, xerrToString(rc));
        return {};
    }
    return data;
}

fs::path xplHostActionLogPath()
{
    fs::path run = xplRunDir();
    return run.empty() ? run : run / "host-actions.log";
}

int xplHostAction(std::string_view text)
{
    fs::path path = xplHostActionLogPath();
    if (path.empty())
        return XERR_NOENT;
    char stamp[64] = "-";
    time_t now = time(nullptr);
    struct tm tmv;
    if (localtime_r(&now, &tmv))
        strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &tmv);
    // The text names files and programs that may come from outside: escaped
    // as the player's log escapes such a field, it never starts a line of its
    // own nor reaches a terminal that shows the file as a command.
    const std::string escaped = xlogEscape(text);
    const std::string line = std::string(stamp) + " pid " + std::to_string(getpid()) + " " + escaped + "\n";
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        int rc = errno;
        XLOGE(XLOG_MOD_XPROC, "cannot open {}: err {} [{}]", path.string(), rc, xerrToString(rc));
        return rc;
    }
    // One write with O_APPEND keeps lines of concurrent processes whole.
    ssize_t n = write(fd, line.data(), line.size());
    int rc = n == static_cast<ssize_t>(line.size()) ? 0 : (n < 0 ? errno : XERR_IO);
    close(fd);
    XLOGI(XLOG_MOD_XPROC, "host action recorded, not carried out: {}", escaped);
    return rc;
}
