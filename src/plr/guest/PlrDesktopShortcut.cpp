// Desktop shortcuts of the guest's apps.
#include "plr/guest/PlrDesktopShortcut.h"

#include "plr/base/PlrGlobals.h"
#include "plr/window/PlrUiUtil.h"

#include "appc/Appc.h"
#include "conf/Conf.h"
#include "utl/UtlDirs.h"
#include "utl/UtlNames.h"
#include "utl/UtlShortcut.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/Xstr.h"

#include <QImage>
#include <QStandardPaths>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace fs = std::filesystem;

namespace {

// Guards gDesktopForTest, which plrSetDesktopFolderForTest writes and plrDesktopFolder reads,
// possibly on different threads.
std::mutex gFolderMutex;
fs::path gDesktopForTest;

// The regular files of the desktop folder whose names end in the shortcut
// extension.
std::vector<fs::path> shortcutFiles()
{
    std::vector<fs::path> out;
    // With an error code the iterator does not throw when the folder cannot be opened: it equals
    // the end iterator, the loop body does not run and the list stays empty.
    std::error_code ec;
    const std::string ext = UTL_SHORTCUT_EXT;
    for (const fs::directory_entry& e : fs::directory_iterator(plrDesktopFolder(), ec)) {
        const std::string name = e.path().filename().string();
        std::error_code typeError;
        // The size must be strictly greater, so a file whose whole name is the extension is left
        // out. The type check takes its own error code, so an entry that cannot be queried counts
        // as not regular instead of throwing.
        if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0
            && e.is_regular_file(typeError))
            out.push_back(e.path());
    }
    return out;
}

// Cuts text to at most max bytes on a whole UTF-8 character.
std::string cutUtf8(std::string text, size_t max)
{
    if (text.size() <= max)
        return text;
    // Continuation bytes have the form 10xxxxxx, so the loop steps back to the start of the
    // character that the limit would split. With max 200 and a three-byte character at bytes 199
    // to 201, text[200] is a continuation byte, end becomes 199 and the whole character goes.
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        end--;
    text.resize(end);
    return text;
}

// The icon the shortcut shows, in the desktop's own picture format (PNG):
// the cached icon itself when it is a PNG, any other picture of the cache
// converted to a PNG beside it. Empty when there is no picture to show: the
// launcher then names no icon rather than a file that is not there.
fs::path iconFor(const fs::path& cacheFolder, const std::string& package, const std::string& iconFileName)
{
    std::string name = iconFileName;
    // Joining an absolute path with operator/ would replace the cache folder, and ".." would climb
    // out of it, so a name that is not one plain file name gives way to one built from the
    // package.
    if (!utlIsPlainFileName(name)) {
        XLOGW(XLOG_MOD_PLR, "{}: icon name {} is not one file name; {}.png instead",
            "plrCreateDesktopShortcut", xlogEscape(name), package);
        name = package + ".png";
    }
    const fs::path source = cacheFolder / fs::path(name);
    XLOGI(XLOG_MOD_PLR, "Shortcut icon file path: {}", source.string());
    const QImage picture(QString::fromStdString(source.string()));
    if (picture.isNull()) {
        XLOGW(XLOG_MOD_PLR, "{}: no icon from {}", "plrCreateDesktopShortcut", source.string());
        return {};
    }
    // The comparison is case-sensitive: a name ending in ".PNG" takes the conversion path below.
    if (source.extension() == ".png")
        return source;
    // stem() drops the last extension only: "com.example.game.ico" becomes "com.example.game.png".
    const fs::path png = cacheFolder / fs::path(source.stem().string() + ".png");
    return plrWriteIconFile(picture, QString::fromStdString(png.string())) ? png : fs::path();
}

} // namespace

// Works in three ordered steps: drop forbidden bytes, trim the start, cut the length. Trimming has
// to follow the filter because a dropped byte can expose a leading dot: "/.Game" becomes ".Game"
// and then "Game".
std::string plrShortcutFileStem(const std::string& label)
{
    std::string out;
    for (const char c : label) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Works byte by byte, yet leaves UTF-8 text whole: the bytes of a multi-byte character are
        // 0x80 or above and match none of these tests.
        if (u < 0x20 || u == 0x7F || std::string_view("\\/|?*<>:\"").find(c) != std::string_view::npos)
            continue;
        out += c;
    }
    const size_t first = out.find_first_not_of(". ");
    out = first == std::string::npos ? "" : out.substr(first);
    return cutUtf8(out, PLR_SHORTCUT_NAME_MAX);
}

std::string plrShortcutLinkName(const std::string& stem, const std::vector<std::string>& names)
{
    // For the stem "Game" with "Game" and "Game (1)" already taken, n = 1 gives a used name and n
    // = 2 gives the free "Game (2)". The loop ends because names is finite and each n makes a
    // different name. The number and the extension come on top of the stem's length limit.
    std::string name = stem + UTL_SHORTCUT_EXT;
    for (int n = 1; std::find(names.begin(), names.end(), name) != names.end(); n++)
        name = fmt::format("{} ({}){}", stem, n, UTL_SHORTCUT_EXT);
    return name;
}

bool plrShortcutArgumentsMatch(
    const std::string& arguments, const std::string& instance, const std::string& package)
{
    // Compares whole words, so the instance "Inst_1" does not match a shortcut of "Inst_10", and
    // the closing quote keeps "com.a" apart from "com.a.b". This depends on the spacing and
    // quoting that plrCreateDesktopShortcut writes.
    const std::vector<std::string> words = xstrSplit(arguments, " ");
    const std::string quoted = "\"" + package + "\"";
    return std::find(words.begin(), words.end(), instance) != words.end()
        && std::find(words.begin(), words.end(), quoted) != words.end();
}

fs::path plrDesktopFolder()
{
    {
        std::lock_guard lock(gFolderMutex);
        if (!gDesktopForTest.empty())
            return gDesktopForTest;
    }
    return fs::path(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString())
        .lexically_normal();
}

void plrSetDesktopFolderForTest(const fs::path& folder)
{
    std::lock_guard lock(gFolderMutex);
    gDesktopForTest = folder;
}

void plrCreateDesktopShortcut(
    const std::string& package, const std::string& appLabel, const std::string& iconFileName)
{
    if (package.empty())
        return;
    // The name goes between double quotes on the launcher's command line; a quote or a space in it
    // would change the words the player and plrShortcutArgumentsMatch read.
    if (!utlIsValidPackageName(package)) {
        XLOGE(XLOG_MOD_PLR, "{}: refusing the package name {}", __func__, xlogEscape(package));
        return;
    }
    const auto cache = appcGetInstance();
    std::string label = appLabel;
    std::string icon = iconFileName;
    // One missing value replaces both: a call with a label but no icon name also gets its label
    // from the cache.
    if (label.empty() || icon.empty()) {
        AppcAppInfo app;
        if (appcGetAppInfo(cache, package, app) != 0)
            return;
        label = app.appLabel;
        icon = app.iconFileName;
    }
    const PlrGlobals& g = plrGlobals();
    std::string stem = plrShortcutFileStem(label);
    if (stem.empty())
        stem = package;
    // The suffix tells apart the same app's shortcuts from several instances. The joined text
    // passes through plrShortcutFileStem again because the display name may hold forbidden
    // characters and the total must stay within the limit. An empty image list adds no suffix.
    const std::vector<std::string> images = confGetList("kbo.installed_images");
    if (!images.empty() && images.front() != g.instanceName)
        stem = plrShortcutFileStem(stem + " - " + confGetInstanceString("display_name"));

    const fs::path desktop = plrDesktopFolder();
    std::error_code ec;
    fs::create_directories(desktop, ec);
    // Gathers the names of all shortcut files there, whichever program made them, so that the new
    // link does not take the name of one of them.
    std::vector<std::string> names;
    for (const fs::path& f : shortcutFiles())
        names.push_back(f.filename().string());
    const fs::path link = desktop / fs::path(plrShortcutLinkName(stem, names));
    const fs::path iconPath = cache ? iconFor(cache->cacheFolder(), package, icon) : fs::path();
    const std::string command
        = confGetBool("kbo.enable_kbx_app_shortcuts") ? "launchAppWithKbx" : "launchApp";
    // plrRemoveDesktopShortcuts recognises its files by this text. Keep the instance as a bare
    // word and the package as a quoted word of its own, or existing shortcuts will no longer be
    // found.
    const std::string arguments
        = fmt::format("--instance {} --cmd {} --package \"{}\" --source desktop_shortcut", g.instanceName,
            command, package);
    const std::string target = xstrPathToUtf8(utlInstallDir() / "QV-Player");
    if (utlCreateShortcut(target, link.string(), arguments, iconPath.string()) == 0)
        XLOGI(XLOG_MOD_PLR, "Shortcut created for app: {}", xlogEscape(appLabel));
    else
        XLOGE(XLOG_MOD_PLR, "Shortcut creation failed for app: {}", xlogEscape(appLabel));
}

void plrCreateDesktopShortcutHcall(const std::string& package)
{
    XLOGI(XLOG_MOD_PLR, "{}: package {}", __func__, xlogEscape(package));
    // The empty label and icon make the callee look both up in the installed-app cache.
    plrCreateDesktopShortcut(package, "", "");
}

void plrRemoveDesktopShortcuts(const std::string& package)
{
    const std::string& instance = plrGlobals().instanceName;
    for (const fs::path& f : shortcutFiles()) {
        // Matches by arguments and not by file name, since the name comes from a label that may
        // have changed and may carry a number. Every match is removed, so numbered duplicates go
        // too.
        const std::string arguments = xstrToUtf8(utlGetShortcutArguments(f.string()));
        if (!plrShortcutArgumentsMatch(arguments, instance, package))
            continue;
        std::error_code ec;
        // remove returns false without an error when the file has already gone, which needs no log
        // line.
        if (fs::remove(f, ec))
            XLOGI(XLOG_MOD_PLR, "{}: removed {}", __func__, f.string());
        else if (ec)
            XLOGE(XLOG_MOD_PLR, "{}: cannot remove {}: {}", __func__, f.string(), ec.message());
    }
}
