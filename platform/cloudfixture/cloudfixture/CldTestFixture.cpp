// The cloud client's scripted replies and record, on one local cloud per
// test process (cld/CldTest.h).
#include "cld/Cld.h"
#include "cld/CldTest.h"
#include "cloudfixture/CloudFixture.h"
#include "conf/Conf.h"
#include "xpl/Xpl.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <mutex>
#include <string>

namespace {

CloudFixture* gCloud = nullptr;

// The end of the process's local cloud, with the process (xplEnd): the
// client's worker first (it may be connecting to it), then the cloud's own
// thread, while Qt's network globals still stand.
void endCloud()
{
    cldDeinit();
    cldTestRoute("");
    delete gCloud;
    gCloud = nullptr;
}

CloudFixture& cloud()
{
    static std::once_flag once;
    std::call_once(once, [] {
        gCloud = new CloudFixture;
        cldTestRoute(gCloud->httpBase());
        xplAtEnd(endCloud);
    });
    return *gCloud;
}

bool sameNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

} // namespace

void cldTestSetReply(const std::string& path, int networkError, const std::string& body)
{
    // Requests made from now on (a request already made keeps its answer).
    cloud().setReplyFrom(
        path, cldTestSequence() + 1, networkError == 0 ? CloudReply::of(body) : CloudReply::of("", 503));
}

void cldTestSetReplySequence(const std::string& path, const std::vector<CldTestReply>& replies)
{
    std::vector<CloudReply> script;
    script.reserve(replies.size());
    for (const CldTestReply& r : replies)
        script.push_back(r.hang ? CloudReply::hanging() : CloudReply::of(r.body, r.status));
    cloud().setReplySequence(path, std::move(script));
}

void cldTestCloseHung() { cloud().closeHung(); }

std::vector<CldTestSent> cldTestSent()
{
    std::vector<CloudRequest> requests = cloud().requests();
    // Routed requests take their places in the order the worker sent them.
    std::vector<size_t> slots;
    std::vector<std::pair<uint64_t, CloudRequest>> routed;
    for (size_t i = 0; i < requests.size(); ++i) {
        const std::string seq = requests[i].header("X-Kbo-Test-Seq");
        if (seq.empty())
            continue;
        slots.push_back(i);
        routed.emplace_back(std::stoull(seq), requests[i]);
    }
    std::stable_sort(
        routed.begin(), routed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t k = 0; k < slots.size(); ++k)
        requests[slots[k]] = routed[k].second;
    std::vector<CldTestSent> out;
    for (CloudRequest& r : requests) {
        std::erase_if(r.headers, [](const auto& h) { return sameNoCase(h.first, "X-Kbo-Test-Seq"); });
        // A GET of another host than the cloud's is known by its address (a
        // file named by a reply); every other request by its path.
        const std::string address = r.url.substr(0, r.url.find('?'));
        const std::string cloudBase
            = confGetPath().empty() ? std::string() : confGetString("kbo.kestrabox_cloud_url");
        const bool ofCloud = r.method != "GET" || address.rfind("http://127.0.0.1", 0) == 0
            || address.rfind("https://127.0.0.1", 0) == 0
            || (!cloudBase.empty() && address.rfind(cloudBase, 0) == 0);
        const std::string path = ofCloud ? r.path : address;
        out.push_back({ r.method, path, r.url, r.fields(), r.headers, r.body });
    }
    return out;
}

bool cldTestWaitForSent(size_t n, int timeoutMs)
{
    return cloud().waitForRequests(n, std::chrono::milliseconds(timeoutMs));
}

void cldTestReset()
{
    cloud().clearReplies();
    cloud().clearRequests();
}

std::string cldTestHttpBase() { return cloud().httpBase(); }

std::string cldTestHttpsBase() { return cloud().httpsBase(); }

std::string CldTestSent::field(const std::string& name) const
{
    auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
    return it == fields.end() ? std::string() : it->second;
}

bool CldTestSent::has(const std::string& name) const
{
    return std::any_of(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
}

std::vector<std::pair<std::string, std::string>> CldTestSent::tail(size_t n) const
{
    return { fields.end() - static_cast<std::ptrdiff_t>(std::min(n, fields.size())), fields.end() };
}

std::string CldTestSent::header(const std::string& name) const
{
    for (const auto& [k, v] : headers)
        if (sameNoCase(k, name))
            return v;
    return {};
}
