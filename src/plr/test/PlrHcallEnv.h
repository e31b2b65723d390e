#pragma once
// The host-call handlers' surroundings in a child process: the backend's
// windows and simulated guest (PlrBackendEnv), instance Pie64's
// installed-app cache, the cloud client with its record, and an endpoint in
// place of the launcher bridge.

#include "PlrBackendEnv.h"
#include "PlrCoreSvcKit.h"

#include "appc/Appc.h"
#include "cld/Cld.h"
#include "cld/CldTest.h"
#include "ipctest/IpcTestKit.h"
#include "testkit/KboTest.h"
#include "utl/UtlNames.h"

#include <memory>

struct PlrHcallEnv : PlrBackendEnv {
    PlrHcallEnv()
    {
        plrGlobals().instanceName = "Pie64";
        appcInit("Pie64");
        cldTestReset();
        EXPECT_EQ(cldInit("Pie64", false), 0);
        bridge = std::make_unique<IpcCapture>(utlObjectName("launcher_bridge"));
        client = ipcClientCreate(utlObjectName("launcher_bridge"));
        std::lock_guard lock(plrGlobals().stateMutex);
        plrGlobals().bridgeClient = client.get();
    }
    ~PlrHcallEnv()
    {
        std::lock_guard lock(plrGlobals().stateMutex);
        plrGlobals().bridgeClient = nullptr;
    }

    // The bridge's packets once there are n.
    std::vector<std::vector<uint8_t>> bridgePackets(size_t n)
    {
        EXPECT_TRUE(bridge->waitForPackets(n, 5000));
        std::vector<std::vector<uint8_t>> out;
        for (const IpcCapturedPacket& p : bridge->packets())
            out.push_back(p.bytes);
        return out;
    }
    // The cloud records of path once there are at least n of them.
    static std::vector<CldTestSent> sent(const std::string& path, size_t n)
    {
        std::vector<CldTestSent> out;
        // Records of other paths may come between: wait for one more each time.
        for (size_t total = n; out.size() < n; ++total) {
            if (!cldTestWaitForSent(total)) {
                ADD_FAILURE() << "fewer than " << n << " records of " << path;
                break;
            }
            out.clear();
            for (const CldTestSent& s : cldTestSent())
                if (s.path == path)
                    out.push_back(s);
        }
        return out;
    }

    std::unique_ptr<IpcCapture> bridge;
    std::unique_ptr<IpcClient> client;
};
