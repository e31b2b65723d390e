#pragma once
// The cloud client's one process-wide state (internal to the module).

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

class CldThread;
class QNetworkAccessManager;

struct CldState {
    CldThread* thread = nullptr;
    QNetworkAccessManager* manager = nullptr; // lives on the worker
    std::string instanceName;
    std::string imageName; // the instance name up to its first "_"
    int warmBoot = 0;
    std::string primaryGpu;
    std::condition_variable idle;
    std::mutex mutex; // guards pending, running, thread, manager
    int pending = 0;
    bool running = false;
    QString baseUrl; // kbo.kestrabox_cloud_url, read by cldInit
    std::atomic<int> lastHttpStatus { 0 };
};

CldState& cldState();

// Runs fn on the worker as the outcome of a request that was never sent
// (counted as pending, last HTTP status 0).
void cldFailOnWorker(std::function<void()> fn);
