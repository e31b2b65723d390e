/*
 * Gives tests a running client whose requests go to a local HTTPS server, plus a collector for
 * what comes back. The fixture writes a fresh configuration file naming that server's address,
 * loads it, picks the current instance and only then starts the client; teardown undoes this in
 * reverse. A test passes a callback from the collector to a request, waits for the number of calls
 * it expects, then reads them. Calls may arrive on another thread, so the collected list is shared
 * under a mutex.
 */
#pragma once
// The cloud client's tests: a configuration whose cloud is a local cloud of
// the test's own over HTTPS (its authority trusted), the client started.
#include "cld/Cld.h"
#include "cld/CldCore.h"
#include "cld/CldTest.h"
#include "cloudfixture/CloudFixture.h"

#include "conf/Conf.h"
#include "testkit/KboTest.h"
#include "testkit/XplTestLog.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

// The process's application object, which the client's worker and the local
// cloud need; made once.
inline QCoreApplication* cldTestCoreApp()
{
    cldTestEnsureApp();
    return QCoreApplication::instance();
}

// Collects callback calls: status, body, the last HTTP status read inside
// the callback, and the thread.
struct CldCalls {
    struct Call {
        int status;
        std::string body;
        int httpStatus;
        std::thread::id thread;
    };
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Call> got;

    // Reads the HTTP status here, on the calling thread and before returning, because a test that
    // asked later could get a different request's value.
    void add(int status, std::string body)
    {
        std::lock_guard lock(mutex);
        got.push_back({ status, std::move(body), cldGetLastHttpStatus(), std::this_thread::get_id() });
        cv.notify_all();
    }
    // The returned callback holds a bare pointer to this object, so the collector must outlive
    // every request given it.
    CldReplyFn fn()
    {
        return [this](int status, const std::string& body) { add(status, body); };
    }
    CldReplyCallback raw()
    {
        return [this](int status, const QByteArray& body) { add(status, body.toStdString()); };
    }
    // Counts calls already collected, so one that arrives before the wait is not missed. Returns
    // false if fewer than n have come after 20 seconds.
    bool waitFor(size_t n)
    {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(20), [&] { return got.size() >= n; });
    }
    // Returns a copy, since a later add may reallocate the vector; an index past the end throws.
    Call at(size_t i)
    {
        std::lock_guard lock(mutex);
        return got.at(i);
    }
};

class CldEnv : public testing::Test {
protected:
    void SetUp() override
    {
        // A static initialiser runs once per process, so the authority is handed over before the
        // first client starts and not again for each test.
        static const bool trusted = (cldTestTrustAuthority(CloudFixture::authorityFile()), true);
        (void)trusted;
        ASSERT_TRUE(cloud_.ok());
        confFini();
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        path_ = (kboTestMakeDir(info->name()) / "kestrabox.conf").string();
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before confInit reads it.
        std::ofstream(path_) << "kbo.kestrabox_cloud_url=\"" << cloud_.httpsBase() << "\"\n"
                             << "kbo.guid=\"a b&c\"\n"
                                "kbo.country=\"AT\"\n"
                                "kbo.locale=\"de-AT\"\n"
                                "kbo.machine_id=\"M1\"\n"
                                "kbo.version_machine_id=\"VM1\"\n"
                                "kbo.kestrabox_account_id=\"me@example.org\"\n"
                                "kbo.campaign_name=\"spring\"\n"
                                "kbo.campaign_hash=\"h1\"\n"
                                "kbo.install_id=\"i1\"\n"
                                "kbo.launcher_guid=\"lg\"\n"
                                "kbo.launcher_version=\"10.1\"\n"
                                "kbo.status.hypervisor=\"kvm\"\n"
                                "kbo.instance.Pie64_2.android_id=\"aid\"\n"
                                "kbo.instance.Pie64_2.android_google_ad_id=\"gaid\"\n"
                                "kbo.instance.Pie64_2.device_country_code=\"DE\"\n"
                                "kbo.instance.Pie64_2.status.session_id=\"7\"\n"
                                "kbo.instance.Pie64_2.fb_width=\"2560\"\n"
                                "kbo.instance.Pie64_2.fb_height=\"1080\"\n"
                                "kbo.instance.Pie64_2.cpus=\"4\"\n"
                                "kbo.instance.Pie64_2.ram=\"4096\"\n";
        ASSERT_EQ(confInit(path_, false, false), 0);
        ASSERT_EQ(confSetCurrentInstance("Pie64_2"), 0);
        ASSERT_EQ(cldInit(instance(), false), 0);
        XplTestLog::clear();
    }
    void TearDown() override
    {
        cldDeinit();
        confFini();
    }
    virtual std::string instance() const { return "Pie64_2"; }
    std::string url(const std::string& path) const { return cloud_.httpsBase() + path; }

    XplTestLog log_ { XplTestLogEcho::errors };
    QCoreApplication* app_ = cldTestCoreApp(); // before the local cloud
    CloudFixture cloud_;
    std::string path_;
};
