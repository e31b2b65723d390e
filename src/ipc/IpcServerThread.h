#pragma once
// The server thread of one endpoint (private to the ipc module).

#include "ipc/Ipc.h"

#include <QSemaphore>
#include <QThread>

#include <string>

class IpcServerThread : public QThread {
public:
    IpcServerThread(const std::string& name, IpcDecodeFn decode);
    ~IpcServerThread() override;

    const std::string serverName;
    const IpcDecodeFn decodeFunction;
    // Released by run once it listens.
    QSemaphore listening;

protected:
    void run() override;
};

// ipcEndpointPath after checking the pipes folder again (it may have been
// removed since the process first used it).
std::string ipcServerEndpointPath(const std::string& name);
