#pragma once
// Newer scheme files from the cloud. Once per package and process (and on
// every app installation) the manager asks the cloud whether a newer file
// exists. A newer file becomes the shipped copy and the active cfg when the
// user has no copy of his own; otherwise it is merged into the user's copy on
// the GUI thread: the built-in schemes are replaced by the new ones, the
// user's own are kept, the selection is carried over by name, and user
// schemes made from a built-in one take its new images. While the app came to
// the front less than 10 s ago, the main window's "fShowGameControlsUpdatedInfo"
// tells the user.
//
// Cloud bodies are outside input: they are read by the strict scheme reader
// and only a short prefix of a rejected one reaches the log.

#include "kmm/KmmCfg.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How much of a rejected cloud body the log line shows.
inline constexpr size_t KMM_CLOUD_LOG_PREFIX = 200;

// Asks the cloud for a file of package newer than lastUpdateEpochSecs;
// returns at once. force (an installation) suppresses the notice.
void kmmFetchCfgForPackage(const std::string& package, bool force, int64_t lastUpdateEpochSecs);
// The cloud's answer, on its worker thread: status 0 and the file's bytes
// (empty: nothing newer). A failed request (status not 0) leaves the package
// to be asked again at its next change to the front.
void kmmOnCfgFetched(const std::string& package, int status, const std::string& data, bool force);
// Merges newCfg into the package's current cfg, writes newCfg as the shipped
// copy and the result as the user copy (when one exists; else newCfg is
// activated as it came) and activates it: kmmSetActiveCfg's result (-1 when
// the package is no longer in front). dropClashingCustom also removes the
// user's schemes named like a built-in one (letter case ignored). GUI thread.
int kmmMergeAndSetActiveCfg(KmmCfg newCfg, const std::string& package, bool dropClashingCustom);
// The identity of a scheme's image-detection data: equal exactly when the
// images' ids, types, texture checksums, indices and coordinates are equal in
// order (colours are no part of it).
std::string kmmImagesKey(const std::vector<KmmSchemeImage>& images);
// Invokes the main window's "fShowGameControlsUpdatedInfo" with the article
// key.
void kmmShowGameControlsUpdatedInfo(const std::string& articleKey);
