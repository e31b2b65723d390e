#pragma once
// The server thread of one endpoint (private to the ipc module).

#include "ipc/Ipc.h"

#include <string>

struct IpcServerLoop;

class IpcServerThread {
public:
    IpcServerThread(const std::string& name, IpcDecodeFn decode);
    ~IpcServerThread();
    IpcServerThread(const IpcServerThread&) = delete;
    IpcServerThread& operator=(const IpcServerThread&) = delete;

    const std::string serverName;
    const IpcDecodeFn decodeFunction;

    // Starts the thread; true once the endpoint listens (false when it did
    // not within waitMs).
    bool start(int waitMs);
    // Ends the thread's loop, closes every connection and the endpoint.
    void stop();

private:
    std::unique_ptr<IpcServerLoop> loop_;
};

// ipcEndpointPath after checking the pipes folder again (it may have been
// removed since the process first used it).
std::string ipcServerEndpointPath(const std::string& name);

// The endpoint the calling thread serves, or null on any thread but a
// server thread.
const std::string* ipcServingEndpoint();
