#pragma once
// Local IPC between the processes of the product: packet framing, the client
// end of an endpoint and the server thread that assembles packets and hands
// each whole packet to a decode function.
//
// Endpoints are Unix local sockets in $KBO_ROOT/run/pipes/ (mode 0700), named
// by the plain named-object form ("kbo_plr_Pie64_vyn"). The server accepts
// only processes of its own user and removes a stale socket file before it
// listens.
//
// A client keeps one connection to its server: it connects on its first send
// and again only after an error or the server's end of file. Sends and reply
// reads run on the calling thread, one at a time per client.
//
//   auto client = ipcClientCreate(utlObjectName("plr_" + instance));
//   ipcSendToServer(client.get(), packet.data(), size, true);   // one-way
//
// Packet builders and bounds-checked readers are in ipc/IpcPacket.h.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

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
// Each wait of a client operation (the connection, each write, the reply) is
// bounded by this, unless a test shortened it.
inline constexpr int IPC_WAIT_MS = 5000;
// The interval of ipcClientWaitForServer's tries.
inline constexpr int IPC_SERVER_POLL_MS = 20;
// A send slower than this is reported at warning level.
inline constexpr uint64_t IPC_SLOW_SEND_NS = 10'000'000;
// Connections one server holds at most. Its real peers are the other players,
// the central server process and a second start now and then, each with one
// kept connection. A new connection beyond this takes the slot of the oldest
// connection that has not sent a whole packet yet (a real peer sends its
// first packet as soon as it is connected); only when every connection has
// is the new one closed at once.
inline constexpr int IPC_MAX_CONNECTIONS = 256;
// A connection that stalls is closed after this long without progress: one
// that has sent nothing since it was accepted, one inside a packet, and one
// that does not take its reply. A kept connection idle between whole packets
// stays. The server's own bound, unless a test shortened it (ipcSetStallMs).
inline constexpr int IPC_STALL_MS = 3000;
// While the process has no descriptor left for a new connection, the server
// keeps its endpoint and tries again at this interval.
inline constexpr int IPC_ACCEPT_RETRY_MS = 100;

// The sending process of a connection, as the server checked it when it
// accepted the connection.
struct IpcConnection {
    uint64_t serial = 0; // the connection's number on its server, from 1
    long pid = 0;
    long uid = 0;
};

// Runs on the server thread for every whole packet: data is the packet with
// its header, dataLen its packetLen; outBuf holds outLen bytes to fill with the
// reply (null when outLen is 0). Returns true when it knew the opcode.
using IpcDecodeFn = std::function<bool(
    IpcConnection* connection, const uint8_t* data, uint32_t dataLen, void* outBuf, uint32_t outLen)>;

// The client end of one endpoint and its kept connection. Any thread may use
// it; calls on one client run one after the other. Not to be destroyed while
// a call on it is in progress.
class IpcClient {
public:
    IpcClient() = default;
    ~IpcClient();
    IpcClient(const IpcClient&) = delete;
    IpcClient& operator=(const IpcClient&) = delete;

    std::string serverName;

private:
    friend struct IpcClientAccess;
    std::mutex mutex_; // held for the whole of each call
    int fd_ = -1; // the kept connection, -1 while there is none
    bool replyPending_ = false; // a two-way send whose reply was not read yet
};

// A new client already initialised for name.
std::unique_ptr<IpcClient> ipcClientCreate(const std::string& name);
// Stores the name (closing a connection to another name). 0, or XERR_INVAL
// for a null client.
int ipcClientInit(IpcClient* client, const std::string& serverName);

// Sends len bytes on the client's connection, connecting first when it has
// none; 0 on success, -1 on failure. oneWay is false when the packet asks for
// a reply, to be read with ipcReadFromServer before the next send. A kept
// connection that the server has closed is replaced once, before a byte of
// the packet went out.
int ipcSendToServer(IpcClient* client, const void* buf, int len, bool oneWay);
// Reads exactly len reply bytes of the last two-way send; 0 on success, -1 on
// failure or a short reply (the connection is then closed, so that a late
// reply is never taken for the answer to a later message).
int ipcReadFromServer(IpcClient* client, void* buf, int len);
// A two-way message in one call: the send and the read of replyLen bytes,
// with no other call on the client in between. 0; -1 when the send failed
// (nothing is read), -2 when the reply could not be read.
int ipcCallServer(IpcClient* client, const void* buf, int len, void* reply, int replyLen);
// Closes the client's connection; the next send connects again. 0.
int ipcDisconnectFromServer(IpcClient* client);
// Waits until a server listens on the client's endpoint: tries to connect
// every IPC_SERVER_POLL_MS for at most timeoutMs, asking stillWanted (when
// given) before each new try. The connection made is kept for the next send.
// 0 once connected (at once when the client has a connection); XERR_TIMEDOUT
// at the bound; XERR_CANCELED when stillWanted said no; -1 for an invalid
// name or a failure other than a missing or not yet listening server.
int ipcClientWaitForServer(IpcClient* client, int timeoutMs, const std::function<bool()>& stillWanted = {});

// Starts the server thread for name; returns once the endpoint listens. A
// listen failure stops the process (the endpoint is the process's identity).
int ipcServerInit(IpcServerThread** out, const std::string& name, IpcDecodeFn decodeFunction);
// Stops and deletes the server thread and removes its socket file; *server is
// null afterwards. Null: 0.
int ipcServerFini(IpcServerThread** server);

// The socket path of an endpoint name, or "" for a name that is not a plain
// file name (empty, ".", "..", containing "/" or a zero byte).
std::string ipcEndpointPath(const std::string& name);

// The bound of each client wait in ms; tests shorten or lengthen it.
int ipcWaitMs();
void ipcSetWaitMs(int ms);
// Tests: the stall bound of the servers (IPC_STALL_MS when ms <= 0).
void ipcSetStallMs(int ms);
int ipcStallMs();

// Tests only: the user id the server accepts instead of its own (-1: its own).
void ipcSetAcceptedPeerUidForTest(long uid);
