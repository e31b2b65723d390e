#pragma once
// Test controls of the cloud client.
//
// The client's own (src/cld): cldTestRoute sends every request for a host
// other than 127.0.0.1 to the local cloud instead (the original scheme, host
// and port travel in the header "X-Kbo-Test-Route", which the local cloud
// logs as the request's address, and the order in which the worker sent them
// in "X-Kbo-Test-Seq", which the record keeps); cldTestTrustAuthority adds a PEM authority
// to the trusted roots (cldInit does it for the file that the environment
// variable KBO_CLD_TEST_AUTHORITY names, so that tools/run.sh can point the
// real player at the local cloud over HTTPS).
//
// Scripted replies and the record of what was sent live on the local cloud
// (platform/cloudfixture, link `cloudfixture`): the first call of any of them
// starts one local cloud for the test process and routes the client to it.
//
//   cldTestSetReply("/qv_suite/get_support_links", 0, R"({"support_url":"https://x"})");
//   ... code under test asks ...
//   ASSERT_TRUE(cldTestWaitForSent(1));
//   EXPECT_EQ(cldTestSent()[0].field("oem"), "vyn");

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// ---- in the client ---------------------------------------------------------------------------

// The process's application object, which cldInit and the local cloud
// need: the one there is, else a QCoreApplication made once for the rest of
// the process. A test binary that shows windows makes its QApplication
// first (kboTestGuiApp).
void cldTestEnsureApp();
// The body limit (CLD_MAX_BODY) lowered to bytes, so that a test crosses it
// without making and decoding tens of megabytes; 0 restores it.
void cldTestSetMaxBody(int64_t bytes);
// Routes requests to base ("http://127.0.0.1:PORT"); empty: no route.
void cldTestRoute(const std::string& base);
// Trusts the authority of a PEM file from now on (logged at W).
void cldTestTrustAuthority(const std::string& pemFile);
// The pending counter.
int cldTestPending();
// Whether the last worker has ended (its loop stopped, its manager and the
// manager's connection thread gone); true when none was started.
bool cldTestWorkerEnded();
// The number of the last request handed over (the route's "X-Kbo-Test-Seq").
uint64_t cldTestSequence();
// Waits until no request is pending: every callback handed over so far has
// run. False after the time-out.
bool cldTestWaitIdle(int timeoutMs = 10000);

// ---- on the local cloud ------------------------------------------------------------------------

// One request as the local cloud received it. path and url are the original
// ones (a full address for requests to other hosts); fields are the items of
// its form or multipart body, or of its query when it has no body.
struct CldTestSent {
    std::string method;
    std::string path; // "/qv_suite/setting_stats"
    std::string url; // "https://cloud.example/qv_suite/setting_stats" (+ the query of a GET)
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The value of a field; empty when it is absent.
    std::string field(const std::string& name) const;
    bool has(const std::string& name) const;
    // A header's value (name without regard to case); empty when absent.
    std::string header(const std::string& name) const;
    // The last n fields: a statistic's own items after its query set.
    std::vector<std::pair<std::string, std::string>> tail(size_t n) const;
};

// Every request to path (a path of any host, or a full address without its
// query) made from now on is answered with body (status 200) when networkError is
// 0, else with status 503 and an empty body (the request fails). An
// unscripted request gets 404.
void cldTestSetReply(const std::string& path, int networkError, const std::string& body);

// A script for path (as cldTestSetReply's): each request on it takes the
// next reply, the last one repeats; it comes before cldTestSetReply's
// replies. A status other than 2xx makes the request fail, and
// cldGetLastHttpStatus gives it. An empty list takes the script away.
struct CldTestReply {
    int status = 200;
    std::string body;
    bool hang = false; // no answer until cldTestCloseHung
};
void cldTestSetReplySequence(const std::string& path, const std::vector<CldTestReply>& replies);

// Closes the local cloud's connections whose reply hangs: each of those
// requests then fails (its callback runs with an error; cldTestWaitIdle
// waits for it).
void cldTestCloseHung();

// What the local cloud received since the last reset: routed requests in the
// order the worker sent them (replies, and arrivals, come in any order).
std::vector<CldTestSent> cldTestSent();

// Waits until at least n requests are there.
bool cldTestWaitForSent(size_t n, int timeoutMs = 10000);

// Forgets the scripted replies and the record.
void cldTestReset();

// The local cloud's bases ("http://127.0.0.1:PORT", "https://127.0.0.1:PORT").
std::string cldTestHttpBase();
std::string cldTestHttpsBase();
