#pragma once
// The requirement rules' one process-wide state, made before main and never
// destroyed.

#include "grm/GrmRules.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

struct GrmState {
    // Guards the instance name, the swap of the rule data and the download
    // bookkeeping of the rule files.
    std::recursive_mutex mutex;
    // The installed rules; null until the first successful update, then only
    // replaced whole. Readers take a copy of the pointer under the mutex and
    // use the data without it.
    std::shared_ptr<const GrmRuleData> data;
    std::string instanceName;
    // Serialises evaluations: the launch-count tests of one evaluation and
    // the window flag it writes belong together.
    std::mutex evaluationMutex;
    // Packages whose launch-count expression has been evaluated; never
    // cleared while the process runs.
    std::mutex packagesMutex;
    std::unordered_set<std::string> launchCountPackages;
    std::function<int32_t()> memoryOptimizationLevel;
};

GrmState& grmState();

// The installed rules (null when none).
std::shared_ptr<const GrmRuleData> grmLoadedData();
// The instance name grmInit stored.
std::string grmInstanceName();
// Installs data as the rules (the one it replaces lives on while a reader holds it).
void grmInstall(std::shared_ptr<const GrmRuleData> data);
