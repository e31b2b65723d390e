#pragma once
// Local IPC between the processes of the product: packet framing, the client
// end of an endpoint (all client sockets of a process live on one client
// thread) and the server thread that assembles packets and hands each whole
// packet to a decode function.
//
// Endpoints are Unix local sockets in $KBO_ROOT/run/pipes/ (mode 0700), named
// by the plain named-object form ("kbo_plr_Pie64_vyn"). The server accepts
// only processes of its own user and removes a stale socket file before it
// listens.
//
//   auto client = ipcClientCreate(utlObjectName("plr_" + instance));
//   ipcSendToServer(client.get(), packet.data(), size, true);   // one-way
//
// Packet builders and bounds-checked readers are in ipc/IpcPacket.h.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QLocalSocket;
class IpcServerThread;

// The 12 bytes in front of every packet, little-endian.
struct IpcPacketHeader {
    uint32_t opcode;
    uint32_t packetLen; // whole packet, header included
    uint32_t outLen; // length of the reply the sender waits for; 0 for one-way
};
static_assert(sizeof(IpcPacketHeader) == 12);

inline constexpr uint32_t IPC_HEADER_LEN = 12;
// Largest packet either side accepts; the product's messages are a few
// hundred bytes, a path or two at most.
inline constexpr uint32_t IPC_MAX_PACKET_LEN = 1024 * 1024;
// Largest reply a sender may ask for (the one two-way message wants 8 bytes).
inline constexpr uint32_t IPC_MAX_REPLY_LEN = 64 * 1024;
// Each wait of a client operation (connect, each write, the reply, the
// disconnect) is bounded by this, unless a test shortened it.
inline constexpr int IPC_WAIT_MS = 5000;
// A send slower than this is reported at warning level.
inline constexpr uint64_t IPC_SLOW_SEND_NS = 10'000'000;

// Runs on the server thread for every whole packet: data is the packet with
// its header, dataLen its packetLen; outBuf holds outLen bytes to fill with the
// reply (null when outLen is 0). Returns true when it knew the opcode.
using IpcDecodeFn = std::function<bool(
    QLocalSocket* socket, const uint8_t* data, uint32_t dataLen, void* outBuf, uint32_t outLen)>;

// The client end of one endpoint. Its socket lives on the process's IPC
// client thread and is used only there. Not to be destroyed while a send or
// read on it is in progress.
class IpcClient {
public:
    IpcClient() = default;
    ~IpcClient();
    IpcClient(const IpcClient&) = delete;
    IpcClient& operator=(const IpcClient&) = delete;

    std::string serverName;
    QLocalSocket* socket = nullptr; // owned; deleted on the client thread
};

// A new client already initialised for name.
std::unique_ptr<IpcClient> ipcClientCreate(const std::string& name);
// Stores the name, creates the process's client thread on first use, and gives
// the client a socket on that thread. Always 0.
int ipcClientInit(IpcClient* client, const std::string& serverName);

// Sends len bytes; 0 on success, -1 on failure. Blocks until the client thread
// has done it; must not be called on the client thread. A one-way message
// disconnects after the send; a two-way message keeps the connection for
// ipcReadFromServer.
int ipcSendToServer(IpcClient* client, const void* buf, int len, bool disconnectAfter);
// Reads exactly len reply bytes on the connection the last send left open,
// then disconnects; 0 on success, -1 on failure or a short reply.
int ipcReadFromServer(IpcClient* client, void* buf, int len);
// Client thread only: 0 when the socket is or becomes unconnected in time.
int ipcDisconnectFromServer(QLocalSocket* socket);

// Starts the server thread for name; returns once the endpoint listens. A
// listen failure stops the process (the endpoint is the process's identity).
int ipcServerInit(IpcServerThread** out, const std::string& name, IpcDecodeFn decodeFunction);
// Stops and deletes the server thread; *server is null afterwards. Null: 0.
int ipcServerFini(IpcServerThread** server);

// The socket path of an endpoint name, or "" for a name that is not a plain
// file name (empty, ".", "..", containing "/" or a zero byte).
std::string ipcEndpointPath(const std::string& name);

// The bound of each client wait in ms; tests shorten or lengthen it.
int ipcWaitMs();
void ipcSetWaitMs(int ms);

// Tests only: the user id the server accepts instead of its own (-1: its own).
void ipcSetAcceptedPeerUidForTest(long uid);
