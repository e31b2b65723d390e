#pragma once
// The key-mapping manager: keeps the control schemes of the app in front and
// hands the selected one to the input-mapping engine.
//
// When the guest reports a new app in front (kmmOnActivityDisplayed), the
// manager loads the package's scheme file, the user's copy
// ("UserFiles/<package>.cfg" in the scheme folder) first, else the shipped or
// downloaded one ("<package>.cfg"), and activates its selected scheme in the
// engine. A file that cannot be read or parsed is rejected whole and the other
// copy tried; without a usable file the engine gets no controls (the old ones
// are lifted and destroyed either way). A package name becomes a file name
// only when it is a valid Android package name.
//
// Lock order: the key-mapping mutex, then the engine's.

#include "kmm/KmmCfg.h"

#include <filesystem>
#include <string>
#include <string_view>

// Longest package name taken as a file name.
inline constexpr size_t KMM_PACKAGE_NAME_MAX = 255;

// The app in front is package: loads and activates its scheme file when the
// package differs from the last one. 0.
int kmmOnActivityDisplayed(const std::string& package);
// Hands the selected scheme of the active cfg to the engine (no controls and
// no package when none is selected) and registers its images.
void kmmApplyActiveScheme();
// The package's scheme file, user copy first; an empty cfg (no scheme
// selected) when neither copy exists or can be read, or the name is not a
// package name.
KmmCfg kmmCfgLoadForPackage(const std::string& package);

// Dot-separated parts of ASCII letters, digits and "_", none empty, at most
// KMM_PACKAGE_NAME_MAX bytes in all ("com.example.game").
bool kmmIsValidPackageName(std::string_view package);
// data directory / "Engine" / "UserData" / "DoduzOvozoz".
std::filesystem::path kmmSchemeFolder();

// The package of the active cfg ("" before the first app).
std::string kmmGetActivePackage();
// Forgets the active package and cfg after lifting the engine's controls
// (tests).
void kmmResetForTest();
