#pragma once
// What the UI framework asks of the product's cloud: support links, help and
// page addresses with the common query, settings statistics and the
// launch-app window's app information and pictures. The framework sits below
// the cloud client; the player hands it the client's calls at start-up
// (uiSetCloudCalls, before the first window), with the client's own
// signatures, so that every call behaves as the client's.

#include <functional>
#include <string>

// networkError 0 and the body of the reply, or the transport's error.
using UiCloudReplyFn = std::function<void(int networkError, const std::string& body)>;

struct UiCloudCalls {
    // The address with the product's common query appended.
    std::string (*commonQueryString)(const std::string& address, bool localeSwitch) = nullptr;
    // The support links document.
    void (*getSupportLinksAsync)(UiCloudReplyFn reply) = nullptr;
    // Settings statistics: event type, sub-event type, arg1 to arg5, package
    // (the result, 0 or -1, is not looked at).
    int (*sendSettingStats)(const std::string& eventType, const std::string& subEventType,
        const std::string& arg1, const std::string& arg2, const std::string& arg3, const std::string& arg4,
        const std::string& arg5, const std::string& package)
        = nullptr;
    // A custom display resolution was added.
    int (*sendCustomResolutionStats)(const std::string& resolution, const std::string& imageName) = nullptr;
    // The app information of a package.
    void (*getAppInfoAsync)(const std::string& package, UiCloudReplyFn reply) = nullptr;
    // Any address (pictures).
    void (*getUrlAsync)(const std::string& address, UiCloudReplyFn reply) = nullptr;
};

// Sets the calls; GUI thread, before the first window. Until then a query
// string is the address itself, statistics are dropped and a request is
// answered at once with XERR_NOTCONN.
void uiSetCloudCalls(const UiCloudCalls& calls);

// The calls in use (never null; unset entries answer as above).
const UiCloudCalls& uiCloudCalls();
