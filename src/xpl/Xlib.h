#pragma once
// Dynamic libraries loaded at run time and their exported functions.
//
// Libraries are named as the product names them on Windows and loaded from
// the install directory by absolute path, never through the system's search
// path: "Foo.dll" and "Foo" load <install>/libFoo.so, "libFoo" loads
// <install>/libFoo.so, "libFoo.so" stays as it is. A name with a folder keeps
// its folder (its file part mapped the same way).
//
// A library that will not load leaves the Xlib usable: resolve then returns
// null without logging. A loaded library stays loaded for the life of the
// process (destroying the Xlib does not unload it). Failures report the
// Windows error that the callers' messages show (126 module not found, 193
// not a valid library, 127 symbol not found), translated to an XERR.

#include <string>

class Xlib {
public:
    Xlib() = default;
    // Loads at once, as load does; a failure is logged, not returned.
    explicit Xlib(const std::string& path);
    Xlib(const Xlib&) = delete;
    Xlib& operator=(const Xlib&) = delete;

    // 0, or the translated error after "error loading library %s: err %u".
    int load(const std::string& path);
    // The exported symbol, or null (logged when a library is loaded).
    void* resolve(const std::string& symbol) const;

    bool isLoaded() const { return m_handle != nullptr; }
    // The file the library was loaded from (or was looked for).
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    void* m_handle = nullptr;
};

// Windows errors reported by load and resolve.
inline constexpr unsigned XLIB_WIN_MOD_NOT_FOUND = 126;
inline constexpr unsigned XLIB_WIN_PROC_NOT_FOUND = 127;
inline constexpr unsigned XLIB_WIN_BAD_EXE_FORMAT = 193;

// The file a library name loads from (see above).
std::string xlibFilePath(const std::string& name);

// The install directory libraries load from: env KBO_INSTALL_DIR when set,
// else the folder of the running executable, until the product-directories
// module installs its own source with xlibSetInstallDirSource.
std::string xlibInstallDir();
// source null restores the default.
void xlibSetInstallDirSource(std::string (*source)());
