#pragma once
// Test control of the cloud client's stand-in: replies scripted by request
// path, and the record of what the client sent (form requests and
// statistics), in the order the worker ran them.
//
//   cldTestSetReply("/qv_suite/get_support_links", 0, R"({"support_url":"https://x"})");
//   ... code under test asks ...
//   ASSERT_TRUE(cldTestWaitForSent(1));
//   EXPECT_EQ(cldTestSent()[0].field("oem"), "vyn");

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// One request or statistics record as the worker handled it. A GET keeps
// its query items as fields and has them in its url too; cldGetUrlAsync's
// path and url are the full address it was given.
struct CldTestSent {
    std::string path; // "/qv_suite/setting_stats"
    std::string url; // kbo.kestrabox_cloud_url + path (+ the query of a GET)
    std::vector<std::pair<std::string, std::string>> fields; // form fields or query items in order
    // The value of a field; empty when it is absent.
    std::string field(const std::string& name) const;
    bool has(const std::string& name) const;
};

// Every request to path made from now on is answered with (networkError,
// body) instead of CLD_NET_HOST_NOT_FOUND and an empty body; a request already
// made keeps the answer it was made with.
void cldTestSetReply(const std::string& path, int networkError, const std::string& body);

// What was sent since the last reset (at most CLD_TEST_MAX_SENT, oldest dropped).
inline constexpr size_t CLD_TEST_MAX_SENT = 256;
std::vector<CldTestSent> cldTestSent();

// Waits until at least n records are there.
bool cldTestWaitForSent(size_t n, int timeoutMs = 10000);

// Scripts the replies of a JSON file: an object whose members are paths (or
// download addresses), each {"error": number, "body": text}. 0, or -1 (logged,
// nothing scripted) for a file that cannot be read or has another form.
// cldInit reads the file that the environment variable KBO_CLD_SCRIPT names,
// so that the real player can be shown a cloud.
int cldTestLoadScript(const std::string& path);

// Forgets the scripted replies and the record.
void cldTestReset();
