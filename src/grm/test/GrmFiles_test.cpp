// The rule files against a local cloud: what is fetched, what is stored,
// what the metadata names, and what stays as it was when a download fails.
#include "GrmTestEnv.h"

#include "grm/GrmFiles.h"

#include "cld/Cld.h"
#include "cld/CldTest.h"
#include "cloudfixture/CloudFixture.h"
#include "utl/UtlDirs.h"

#include <filesystem>
#include <sstream>

namespace {

std::string requirements(const std::string& ruleId)
{
    return R"([{"pkgName": "com.example.game", "RuleSets": [{"description": "d", "ruleId": ")" + ruleId
        + R"(",
        "rules": [{"expressions": []}], "messageWindow": {"headerStringKey": "h", "messageStringKey": "m",
        "messageType": "Info", "dontShowOption": false, "buttons": []}}]}])";
}

std::string translations(const std::string& text) { return R"({"en-US": {"h": ")" + text + R"("}})"; }

std::string readFile(const std::filesystem::path& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class GrmFiles : public GrmEnv {
protected:
    void SetUp() override
    {
        GrmEnv::SetUp();
        static const bool trusted = (cldTestTrustAuthority(CloudFixture::authorityFile()), true);
        (void)trusted;
        ASSERT_TRUE(cloud_.ok());
        openConf("Pie64", "kbo.kestrabox_cloud_url=\"" + cloud_.httpsBase() + "\"\n");
        ASSERT_EQ(cldInit("Pie64", false), 0);
    }
    void TearDown() override
    {
        cldDeinit();
        GrmEnv::TearDown();
    }
    std::string url(const std::string& path) const { return cloud_.httpsBase() + path; }
    // The list names the two files at these paths of the local cloud.
    void list(const std::string& tr, const std::string& req, const std::string& code = "200")
    {
        cloud_.setReply("/grm/files",
            CloudReply::of(R"({"code": )" + code + R"(, "data": {"files": {"translations_file": ")" + url(tr)
                + R"(", "config_file": ")" + url(req) + R"("}}})"));
    }
    // One player's start: the list, the downloads, the rules installed. The
    // paths the cloud was asked for.
    std::vector<std::string> start()
    {
        grmResetForTest();
        setInstanceName("Pie64");
        cloud_.clearRequests();
        grmGetFromCloudAsync();
        EXPECT_TRUE(cldTestWaitIdle());
        std::vector<std::string> paths;
        for (const CloudRequest& r : cloud_.requests())
            paths.push_back(r.path);
        std::sort(paths.begin(), paths.end());
        return paths;
    }
    std::string loadedRuleId()
    {
        const auto w = grmEvaluate("com.example.game", "0");
        return w ? w->ruleId : std::string("none");
    }
    std::string text()
    {
        std::string t;
        grmGetTranslatedString("h", t);
        return t;
    }
    // The machine's one rules folder, which every player process reads.
    std::filesystem::path folder() const { return utlDataDir() / "Engine"; }
    std::string metadata()
    {
        std::string tr, req;
        grmReadFromMetadata(tr, req);
        return tr + " " + req;
    }

    // The application object comes before the local cloud, which needs it.
    const bool app_ = (cldTestEnsureApp(), true);
    CloudFixture cloud_;
};

TEST_F(GrmFiles, AMachineFetchesWhatChangedAndKeepsWhatItHadWhenAFetchFails)
{
    cloud_.setReply("/t1.json", CloudReply::of(translations("One")).withCoding("gzip"));
    cloud_.setReply("/r1.json", CloudReply::of(requirements("r1")).withCoding("br"));
    list("/t1.json", "/r1.json");

    // No metadata: both files are fetched (decoded), saved and installed,
    // and the metadata names them.
    EXPECT_EQ(start(), (std::vector<std::string> { "/grm/files", "/r1.json", "/t1.json" }));
    EXPECT_EQ(loadedRuleId(), "r1");
    EXPECT_EQ(text(), "One");
    EXPECT_EQ(metadata(), url("/t1.json") + " " + url("/r1.json"));
    EXPECT_NE(readFile(folder() / "requirements.json").find("\"r1\""), std::string::npos);

    // A second player: nothing to fetch, the local files are installed.
    log_.clear();
    EXPECT_EQ(start(), (std::vector<std::string> { "/grm/files" }));
    EXPECT_TRUE(log_.contains("Grm files are up to date"));
    EXPECT_EQ(loadedRuleId(), "r1");

    // Only the requirements changed: only they are fetched; the update
    // takes the local translations.
    cloud_.setReply("/r2.json", CloudReply::of(requirements("r2")));
    list("/t1.json", "/r2.json");
    EXPECT_EQ(start(), (std::vector<std::string> { "/grm/files", "/r2.json" }));
    EXPECT_EQ(loadedRuleId(), "r2");
    EXPECT_EQ(text(), "One");
    EXPECT_EQ(metadata(), url("/t1.json") + " " + url("/r2.json"));

    // A failed download, a body that does not parse, one of two downloads
    // failing: the stored files, the metadata and the installed rules stay.
    const std::string stored = readFile(folder() / "requirements.json");
    cloud_.setReply("/r3.json", CloudReply::of("", 503));
    cloud_.setReply("/r4.json", CloudReply::of("[{\"pkgName\": "));
    cloud_.setReply("/t5.json", CloudReply::of(translations("Five")));
    const std::pair<const char*, const char*> failing[] = {
        { "/t1.json", "/r3.json" },
        { "/t1.json", "/r4.json" },
        { "/t5.json", "/r3.json" },
    };
    for (const auto& [tr, req] : failing) {
        SCOPED_TRACE(req);
        list(tr, req);
        ASSERT_EQ(grmLoadRules(requirements("loaded"), translations("Loaded")), 0);
        cloud_.clearRequests();
        grmGetFromCloudAsync();
        ASSERT_TRUE(cldTestWaitIdle());
        EXPECT_EQ(loadedRuleId(), "loaded");
        EXPECT_EQ(readFile(folder() / "requirements.json"), stored);
        EXPECT_EQ(metadata(), url("/t1.json") + " " + url("/r2.json"));
        // Nothing installed yet: the local files are.
        EXPECT_EQ(start().size(), std::string(tr) == "/t1.json" ? 2u : 3u);
        EXPECT_EQ(loadedRuleId(), "r2");
        EXPECT_EQ(text(), "One");
    }

    // New files that cannot be saved are installed for this run only: the
    // metadata keeps naming the files on disk.
    std::filesystem::remove(folder() / "requirements.json");
    std::filesystem::create_directories(folder() / "requirements.json" / "busy");
    cloud_.setReply("/r6.json", CloudReply::of(requirements("r6")));
    list("/t1.json", "/r6.json");
    EXPECT_EQ(start(), (std::vector<std::string> { "/grm/files", "/r6.json" }));
    EXPECT_EQ(loadedRuleId(), "r6");
    EXPECT_EQ(metadata(), url("/t1.json") + " " + url("/r2.json"));
    std::filesystem::remove_all(folder() / "requirements.json");
}

TEST_F(GrmFiles, BadListsAndBadLocalFiles)
{
    cloud_.setReply("/t1.json", CloudReply::of(translations("One")));
    cloud_.setReply("/r1.json", CloudReply::of(requirements("r1")));
    list("/t1.json", "/r1.json");
    EXPECT_EQ(start().size(), 3u);

    // The stored addresses are current but the local requirements do not
    // parse: only they are fetched again.
    std::ofstream(folder() / "requirements.json") << "{";
    EXPECT_EQ(start(), (std::vector<std::string> { "/grm/files", "/r1.json" }));
    EXPECT_EQ(loadedRuleId(), "r1");

    // A list whose code is the text "200": logged, the local files installed.
    list("/t1.json", "/r9.json", "\"200\"");
    log_.clear();
    EXPECT_EQ(start(), (std::vector<std::string> { "/grm/files" }));
    EXPECT_TRUE(log_.contains("json value code: Invalid type 3 expected Double"));
    EXPECT_EQ(loadedRuleId(), "r1");
    list("/t1.json", "/r9.json", "500");
    EXPECT_EQ(start(), (std::vector<std::string> { "/grm/files" }));
    EXPECT_TRUE(log_.contains("Error in fetching Grm files info"));

    // A metadata file that does not parse is deleted: both files are fetched.
    list("/t1.json", "/r1.json");
    std::ofstream(folder() / "grm_metadata.json") << "not json";
    log_.clear();
    EXPECT_EQ(start().size(), 3u);
    EXPECT_TRUE(log_.contains("Could not parse grm metadata file"));
    EXPECT_EQ(metadata(), url("/t1.json") + " " + url("/r1.json"));
    // Deleted even when the list cannot be had.
    std::ofstream(folder() / "grm_metadata.json") << "not json";
    list("/t1.json", "/r1.json", "500");
    EXPECT_EQ(start(), (std::vector<std::string> { "/grm/files" }));
    EXPECT_FALSE(std::filesystem::exists(folder() / "grm_metadata.json"));
}

} // namespace
