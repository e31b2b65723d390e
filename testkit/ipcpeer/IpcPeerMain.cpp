// ipcpeer: the other end of the IPC tests, in a process of its own.
//
//   ipcpeer serve NAME [--reply HEX] [--decode plr|bridge]
//       serves endpoint NAME; every packet is reported; a two-way packet is
//       answered with the reply bytes (zeros past their end)
//   ipcpeer client
//       serves nothing; only sends on command
//   ipcpeer player INSTANCE [--conf PATH] [--poll-ms N] [--no-csm] [--ready-first]
//       plays the player of INSTANCE: holds its status mutex, serves its
//       endpoint (state messages go to the monitor, 2001 is answered with the
//       pid) and runs the instance-state monitor (unless --no-csm) on the
//       configuration file PATH; --ready-first reports the state ready
//       before the monitor starts, as a player whose guest booted first
//   any mode: [--fd-headroom N]
//       once set up, lowers the descriptor limit (RLIMIT_NOFILE) to the
//       descriptors open then plus N
//
// Standard output, one line each:
//   READY <pid>                  the endpoint listens
//   PKT <outLen> <hex>           a packet arrived (the whole packet)
//   MSG <name><args>             the packet decoded (with --decode)
//   BAD <opcode> <error>         the packet did not decode
//   SENT <rc>                    result of a "send" command
//   REPLY <rc> <hex>             result of a "call" command
//   STATE <name> <state> <extra> the monitor's state callback
//   LIST <name>:<state> ...      answer to "list"
//   FLOOD <sent> <failed>        result of a "flood" (also resize, syncstart)
//   STALLED <held> <refused>     result of a "stall"
// Standard input, one command a line:
//   send NAME HEX                one-way packet to endpoint NAME
//   call NAME HEX N              two-way packet, N reply bytes
//   broadcast N [NAME,NAME...]   csmBroadcastState(N, names)
//   extra TEXT                   csmSetExtraData(TEXT)
//   list                         csmGetInstanceStates()
//   flood NAME HEX N             the one-way packet N times, at once
//   resize NAME X Y W H          2004 with that geometry (one-way)
//   syncstart NAME SOURCE N      2015 from SOURCE naming N instances that
//                                do not exist ("g0" ...)
//   stall NAME N ANNOUNCED SENT  N raw connections, each sending a header
//                                that announces ANNOUNCED bytes and then SENT
//                                bytes of them; held until "release"
//   release                      closes the connections of "stall"
//   quit
// Log lines go to standard error at the level of KBO_PEER_LOG_LEVEL
// (a letter of E W I D V; default W).

#include "bridge/BridgeDecode.h"
#include "conf/Conf.h"
#include "csm/Csm.h"
#include "csm/client/CsmRpc.h"
#include "ipc/Ipc.h"
#include "ipc/IpcPacket.h"
#include "prpc/PlrRpc.h"
#include "utl/UtlNames.h"
#include "xpl/Xlog.h"
#include "xpl/Xmutex.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex gOutMutex;
int gLogLevel = XLOG_LEVEL_W;

void out(const std::string& line)
{
    std::lock_guard<std::mutex> lock(gOutMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int logEnabled(int, int level) { return level <= gLogLevel; }

int logWrite(int level, int module, const char*, const char*, int, const char* format, ...)
{
    static const char* const letters = "EWIDV";
    char buf[4096];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof(buf), format, ap);
    va_end(ap);
    std::fprintf(
        stderr, "%d %s %c: %s\n", static_cast<int>(::getpid()), xlogModuleTag(module), letters[level], buf);
    return 0;
}

std::string hex(const void* data, size_t len)
{
    static const char* const digits = "0123456789abcdef";
    const auto* p = static_cast<const uint8_t*>(data);
    std::string s;
    for (size_t k = 0; k < len; ++k) {
        s += digits[p[k] >> 4];
        s += digits[p[k] & 15];
    }
    return s;
}

bool unhex(const std::string& text, std::vector<uint8_t>& bytes)
{
    if (text.size() % 2)
        return false;
    bytes.clear();
    for (size_t k = 0; k < text.size(); k += 2) {
        char* end = nullptr;
        const std::string pair = text.substr(k, 2);
        const long v = std::strtol(pair.c_str(), &end, 16);
        if (*end)
            return false;
        bytes.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

struct Options {
    std::string mode;
    std::string name;
    std::vector<uint8_t> reply;
    std::string decode;
    std::string conf;
    int pollMs = 0;
    bool csm = true;
    bool readyFirst = false;
    int fdHeadroom = -1;
};

int openDescriptors()
{
    std::error_code ec;
    int n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n - 1; // the iterator's own
}

std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, ','))
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

void report(const Options& opt, const uint8_t* data, uint32_t len, uint32_t outLen)
{
    out("PKT " + std::to_string(outLen) + " " + hex(data, len));
    if (opt.decode.empty())
        return;
    IpcPacketReader reader(data, len);
    IpcPacketHeader h {};
    reader.header(h);
    std::string error;
    if (opt.decode == "bridge") {
        BridgeMessage msg;
        if (bridgeDecode(data, len, msg, &error) == 0)
            out(std::string("MSG ") + msg.name + ipcFormatArgs(msg.args));
        else
            out("BAD " + std::to_string(h.opcode) + " " + error);
    } else if (opt.decode == "plr") {
        const char* sig = plrRpcSignature(h.opcode);
        std::vector<IpcArg> args;
        if (!sig)
            out("BAD " + std::to_string(h.opcode) + " no player message");
        else if (ipcUnpackArgs(data, len, sig, args, &error) == 0)
            out(std::string("MSG ") + plrRpcName(h.opcode) + ipcFormatArgs(args));
        else
            out("BAD " + std::to_string(h.opcode) + " " + error);
    }
}

std::unique_ptr<IpcClient>& clientFor(const std::string& name)
{
    static std::map<std::string, std::unique_ptr<IpcClient>> clients;
    auto& c = clients[name];
    if (!c)
        c = ipcClientCreate(name);
    return c;
}

// The connections of "stall": a peer that announces a packet and stops.
std::vector<int> gHeld;

int rawConnect(const std::string& name)
{
    const std::string path = ipcEndpointPath(name);
    sockaddr_un addr {};
    if (path.empty() || path.size() >= sizeof(addr.sun_path))
        return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

void sendTimes(const std::string& name, const std::vector<uint8_t>& bytes, long times)
{
    IpcClient* client = clientFor(name).get();
    long failed = 0;
    for (long k = 0; k < times; ++k)
        failed += ipcSendToServer(client, bytes.data(), static_cast<int>(bytes.size()), true) != 0;
    out("FLOOD " + std::to_string(times - failed) + " " + std::to_string(failed));
}

void command(const std::string& line)
{
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "quit") {
        QCoreApplication::quit();
    } else if (verb == "send" || verb == "call") {
        std::string name, text;
        int replyLen = 0;
        in >> name >> text >> replyLen;
        std::vector<uint8_t> bytes;
        if (!unhex(text, bytes)) {
            out("ERROR bad hex");
            return;
        }
        IpcClient* client = clientFor(name).get();
        if (verb == "send") {
            out("SENT "
                + std::to_string(
                    ipcSendToServer(client, bytes.data(), static_cast<int>(bytes.size()), true)));
            return;
        }
        std::vector<uint8_t> reply(replyLen > 0 ? static_cast<size_t>(replyLen) : 0);
        int rc = ipcSendToServer(client, bytes.data(), static_cast<int>(bytes.size()), false);
        if (rc == 0)
            rc = ipcReadFromServer(client, reply.data(), replyLen);
        out("REPLY " + std::to_string(rc) + " " + (rc == 0 ? hex(reply.data(), reply.size()) : ""));
    } else if (verb == "broadcast") {
        int state = 0;
        std::string names;
        in >> state >> names;
        csmBroadcastState(state, split(names));
        out("BROADCAST " + std::to_string(state));
    } else if (verb == "extra") {
        std::string text;
        std::getline(in >> std::ws, text);
        csmSetExtraData(text);
        out("EXTRA " + text);
    } else if (verb == "list") {
        std::string text = "LIST";
        for (const auto& s : csmGetInstanceStates())
            text += " " + s.name + ":" + std::to_string(s.state);
        out(text);
    } else if (verb == "flood") {
        std::string name, text;
        long times = 0;
        in >> name >> text >> times;
        std::vector<uint8_t> bytes;
        if (!unhex(text, bytes) || times <= 0) {
            out("ERROR bad flood");
            return;
        }
        sendTimes(name, bytes, times);
    } else if (verb == "resize") {
        std::string name;
        int x = 0, y = 0, w = 0, h = 0;
        in >> name >> x >> y >> w >> h;
        sendTimes(name, plrResizeWindowPacket(x, y, w, h), 1);
    } else if (verb == "syncstart") {
        std::string name, source;
        long n = 0;
        in >> name >> source >> n;
        std::string targets;
        for (long k = 0; k < n; ++k)
            targets += (k ? " g" : "g") + std::to_string(k);
        sendTimes(name, plrMnsSyncStartPacket(source.c_str(), targets.c_str()), 1);
    } else if (verb == "stall") {
        std::string name;
        int n = 0;
        uint32_t announced = 0, sent = 0;
        in >> name >> n >> announced >> sent;
        std::vector<uint8_t> bytes(std::max<uint32_t>(sent, IPC_HEADER_LEN), 0xAB);
        const IpcPacketHeader header { PLR_RPC_BRING_TO_FRONT, announced, PLR_BRING_TO_FRONT_REPLY_LEN };
        std::memcpy(bytes.data(), &header, sizeof(header));
        int refused = 0;
        for (int k = 0; k < n; ++k) {
            const int fd = rawConnect(name);
            if (fd < 0 || ::send(fd, bytes.data(), sent, MSG_NOSIGNAL) != static_cast<ssize_t>(sent)) {
                refused++;
                if (fd >= 0)
                    ::close(fd);
                continue;
            }
            gHeld.push_back(fd);
        }
        out("STALLED " + std::to_string(gHeld.size()) + " " + std::to_string(refused));
    } else if (verb == "release") {
        for (int fd : gHeld)
            ::close(fd);
        out("RELEASED " + std::to_string(gHeld.size()));
        gHeld.clear();
    } else if (!verb.empty()) {
        out("ERROR unknown command " + verb);
    }
}

// Standard input is read on a thread of its own; each command runs on the
// main thread. The end of the input (the test went away) ends the peer.
void startCommandReader()
{
    std::thread([] {
        std::string line;
        while (std::getline(std::cin, line))
            QMetaObject::invokeMethod(
                qApp, [line] { command(line); }, Qt::QueuedConnection);
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    }).detach();
}

int usage()
{
    std::fprintf(stderr,
        "usage: ipcpeer serve NAME [--reply HEX] [--decode plr|bridge]\n"
        "       ipcpeer client\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (const char* lvl = std::getenv("KBO_PEER_LOG_LEVEL"); lvl && *lvl) {
        const char* at = std::strchr("EWIDV", *lvl);
        if (at)
            gLogLevel = static_cast<int>(at - "EWIDV");
    }
    static XlogFuncs funcs { logEnabled, logWrite };
    xlogLibInit(&funcs, "");

    Options opt;
    if (argc < 2)
        return usage();
    opt.mode = argv[1];
    int k = 2;
    if (opt.mode == "serve" || opt.mode == "player") {
        if (argc < 3)
            return usage();
        opt.name = argv[2];
        k = 3;
    } else if (opt.mode != "client") {
        return usage();
    }
    for (; k < argc; ++k) {
        const std::string a = argv[k];
        if (a == "--reply" && k + 1 < argc) {
            if (!unhex(argv[++k], opt.reply))
                return usage();
        } else if (a == "--decode" && k + 1 < argc) {
            opt.decode = argv[++k];
        } else if (a == "--conf" && k + 1 < argc) {
            opt.conf = argv[++k];
        } else if (a == "--poll-ms" && k + 1 < argc) {
            opt.pollMs = std::atoi(argv[++k]);
        } else if (a == "--ready-first") {
            opt.readyFirst = true;
        } else if (a == "--no-csm") {
            opt.csm = false;
        } else if (a == "--fd-headroom" && k + 1 < argc) {
            opt.fdHeadroom = std::atoi(argv[++k]);
        } else {
            return usage();
        }
    }

    QCoreApplication app(argc, argv);
    IpcServerThread* server = nullptr;
    if (opt.mode == "serve") {
        ipcServerInit(&server, opt.name,
            [&opt](IpcConnection*, const uint8_t* data, uint32_t len, void* reply, uint32_t outLen) {
                report(opt, data, len, outLen);
                if (reply)
                    std::memcpy(reply, opt.reply.data(), std::min<size_t>(outLen, opt.reply.size()));
                return true;
            });
    }
    XmutexNamed status;
    if (opt.mode == "player") {
        if (!opt.conf.empty() && confInit(opt.conf, false, false) != 0) {
            out("ERROR cannot load " + opt.conf);
            return 1;
        }
        if (status.init(utlGlobalObjectName("plr_" + opt.name + "_status")) != 0) {
            out("ERROR status mutex");
            return 1;
        }
        status.lock();
        csmSetPollIntervalMs(opt.pollMs);
        csmSetStateCallback([](const std::string& name, int state, const std::string& extra) {
            out("STATE " + name + " " + std::to_string(state) + " " + extra);
        });
        ipcServerInit(&server, utlObjectName("plr_" + opt.name),
            [&opt](
                IpcConnection* connection, const uint8_t* data, uint32_t len, void* reply, uint32_t outLen) {
                IpcPacketHeader h {};
                IpcPacketReader(data, len).header(h);
                if (h.opcode == CSM_RPC_INSTANCE_STATE)
                    return csmDecode(connection, data, len, reply, outLen);
                report(opt, data, len, outLen);
                if (h.opcode == PLR_RPC_BRING_TO_FRONT && reply && outLen >= 8) {
                    const uint64_t handle = static_cast<uint64_t>(::getpid());
                    for (int b = 0; b < 8; ++b)
                        static_cast<uint8_t*>(reply)[b] = static_cast<uint8_t>(handle >> (8 * b));
                }
                return true;
            });
        if (opt.readyFirst)
            csmBroadcastState(CSM_STATE_READY, {});
        if (opt.csm && csmInit(opt.name) != 0) {
            out("ERROR csmInit");
            return 1;
        }
    }
    startCommandReader();
    if (opt.fdHeadroom >= 0) {
        rlimit lim {};
        ::getrlimit(RLIMIT_NOFILE, &lim);
        lim.rlim_cur = static_cast<rlim_t>(openDescriptors() + opt.fdHeadroom);
        if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) {
            out("ERROR setrlimit");
            return 1;
        }
    }
    out("READY " + std::to_string(::getpid()));
    const int rc = app.exec();
    ipcServerFini(&server);
    if (opt.mode == "player")
        status.unlock();
    return rc;
}
