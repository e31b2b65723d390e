#pragma once
// The key-mapping manager's state record, shared by its own source files
// only (Kmm.cpp, KmmCloud.cpp). One record for the process, never destroyed.

#include "kmm/Kmm.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <QString>

class KmmBackend;
class QObject;

struct KmmState {
    std::atomic<QObject*> rootObject { nullptr }; // the main window's QML root; lives as long as the process
    std::function<void()> refreshGeometry;
    std::recursive_mutex mutex; // the key-mapping mutex
    // Guarded by the mutex.
    std::string activePackage;
    KmmCfg activeCfg;
    KmmCfg publishedCfg; // a copy of activeCfg taken at every activation
    std::vector<std::string> queriedPackages; // whose cloud check has ended
    std::unordered_map<std::string, int32_t> gamepadStates;
    std::vector<KmmSchemeImage> effectImages;
    // Single values read and written without the mutex.
    std::atomic<bool> keyMappingEnabled { false };
    std::atomic<bool> gamepadConnected { false };
    std::atomic<bool> recentlyActivated { false };
    // GUI thread only.
    bool captureHeldKeys = false;
    std::vector<int32_t> heldKeys;
    double smartScrollPosX = 0; // the smart-scroll icon's screen position
    double smartScrollPosY = 0;
    KmmBackend* backend = nullptr; // "kmmBackend"
    bool devModeEnabled = false;
    bool crosshairEnabled = false;
    QString crosshairType; // last chosen in the editor
    bool crosshairTypeChanged = false;
    std::function<void()> controlChangedHandler; // the controls editor's
    // Tests replace the timer.
    std::mutex timerMutex;
    KmmTimerFn timer;
};

KmmState& kmmState();
