#pragma once
// The test process as the running player of an instance, as the player shell
// starts one: it holds the instance's status mutex, serves the instance's
// endpoint with the state monitor's decoder and runs the monitor, polling
// every 50 ms. Peers (testkit/ipcpeer) then see it as started.

#include "ipc/Ipc.h"
#include "xpl/Xmutex.h"

#include <string>

class CsmTestPlayer {
public:
    // A step that fails fails the running test; ok() says whether all held.
    explicit CsmTestPlayer(const std::string& instance);
    // Ends the endpoint and gives the status mutex back.
    ~CsmTestPlayer();
    CsmTestPlayer(const CsmTestPlayer&) = delete;
    CsmTestPlayer& operator=(const CsmTestPlayer&) = delete;

    bool ok() const { return m_ok; }

private:
    XmutexNamed m_status;
    bool m_locked = false;
    IpcServerThread* m_server = nullptr;
    bool m_ok = false;
};
