#pragma once
// Colour filters: for the app in front, a filter mode and eight named
// parameters read from the package's one-line filter file, package +
// ".filter": one integer and eight decimal numbers separated by white space
// (mode, "hueAdjustment", "red", "green", "blue", "brightness", "contrast",
// "saturation", "tint"). The file is looked up below the shared folder in
// "Share/<share id>/Gfilter" for the package of a share-data request, else in
// "CsUsers/<user hash>/Gfilter", else in "Gfilter". The player writes no
// filter files; it loads and shares them; what the renderer makes of them is
// not this module's.
//
// The file comes from shared data: it is read only below the shared folder
// and never through a link, at most GFILTER_MAX_FILE_BYTES, as text up to its
// first zero; names are one plain folder component.
//
// Threads: the entry points run on the host-call worker, the IPC thread and
// the effect module's thread, all under the recursive lock of g_gfilter.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

inline constexpr int64_t GFILTER_MAX_FILE_BYTES = 4096;

struct GfilterState {
    std::recursive_mutex lock; // guards everything below
    std::string package; // of the last activity report
    std::filesystem::path sharedFolder;
    std::filesystem::path gfilterFolder;
    int32_t filterMode = 0;
    std::map<std::string, float> parameters;
    std::string csid; // share id of the last share-data request
    std::string sharePackage;
};
extern GfilterState& g_gfilter;

// Sets the folders ("Gfilter" of the shared folder), mode 0 and the default
// parameters; creates nothing. 0.
int gfilterInit();
// An app came to the front: mode 0, and behind the gate the defaults and the
// package's file.
void gfilterOnActivityDisplayed(const std::string& package);
// Another user's shared data was chosen; share id "0" withdraws it and closes
// the gate for the package at once.
void gfilterOnGetShareData(const std::string& shareId, const std::string& package);
// "kbo.feature.clipwright" is on and the package's shared data is not withdrawn.
bool gfilterIsEnabled(const std::string& package);
// The eight parameters at their defaults.
void gfilterSetDefaults();
// Reads the package's filter file (the lock is held).
void gfilterLoadCfg(const std::string& package);

// A filter file's content: the mode and the eight parameters in the order
// of the file.
struct GfilterFile {
    int32_t mode = 0;
    float values[8] = {};
};
// The file's text (up to its first zero) read as gfilterLoadCfg reads it:
// true, with out filled, when it starts with an integer and eight finite
// decimal numbers; false, out untouched, otherwise.
bool gfilterParseFile(const std::string& text, GfilterFile& out);

// The mode and parameters now (a copy under the lock).
struct GfilterValues {
    int32_t mode = 0;
    std::map<std::string, float> parameters;
};
GfilterValues gfilterValues();
// Forgets the share id and the package (tests).
void gfilterResetForTest();
