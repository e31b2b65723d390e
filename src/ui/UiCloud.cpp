#include "ui/UiCloud.h"

#include "xpl/Xerr.h"

namespace {

std::string uiCloudPlainAddress(const std::string& address, bool) { return address; }

void uiCloudNotConnected(UiCloudReplyFn reply)
{
    if (reply)
        reply(XERR_NOTCONN, {});
}

void uiCloudNotConnectedFor(const std::string&, UiCloudReplyFn reply)
{
    uiCloudNotConnected(std::move(reply));
}

int uiCloudDropSettingStats(const std::string&, const std::string&, const std::string&, const std::string&,
    const std::string&, const std::string&, const std::string&, const std::string&)
{
    return -1;
}

int uiCloudDropResolutionStats(const std::string&, const std::string&) { return -1; }

UiCloudCalls uiCloudWithFallbacks(UiCloudCalls calls)
{
    if (!calls.commonQueryString)
        calls.commonQueryString = uiCloudPlainAddress;
    if (!calls.getSupportLinksAsync)
        calls.getSupportLinksAsync = uiCloudNotConnected;
    if (!calls.sendSettingStats)
        calls.sendSettingStats = uiCloudDropSettingStats;
    if (!calls.sendCustomResolutionStats)
        calls.sendCustomResolutionStats = uiCloudDropResolutionStats;
    if (!calls.getAppInfoAsync)
        calls.getAppInfoAsync = uiCloudNotConnectedFor;
    if (!calls.getUrlAsync)
        calls.getUrlAsync = uiCloudNotConnectedFor;
    return calls;
}

UiCloudCalls& uiCloudCurrent()
{
    static UiCloudCalls calls = uiCloudWithFallbacks({});
    return calls;
}

} // namespace

void uiSetCloudCalls(const UiCloudCalls& calls) { uiCloudCurrent() = uiCloudWithFallbacks(calls); }

const UiCloudCalls& uiCloudCalls() { return uiCloudCurrent(); }
