#pragma once
// The stream of one graphics-pipe channel as the renderer library sees it.
//
// The device creates one for each channel the guest opens and hands it to
// the renderer's acceptStream. From then on the renderer owns it: it drives
// the 13 operations below from one thread of its own at a time and ends the
// stream with close, which also frees this object (there is no virtual
// destructor; never delete it).
//
// Lengths are byte counts of at most HST_MAX_TRANSFER. Pointers handed out by
// recv, peek, peekTimed and alloc stay valid until the next operation on the
// stream. Results are 0 or an XERR code: 104 (XERR_CONNRESET) once the channel
// is closed (by the guest, by a protocol violation, or because the machine
// went away), 110 (XERR_TIMEDOUT) when peekTimed runs out of time, 22 for a
// length outside the limits.
//
// A renderer reads a message by peeking its header, then recv of the whole
// message; it writes with alloc/allocCopy and sends with flush (each read
// flushes first). It flushes once per reply: in the plain mode a second
// reply must not be written before the guest has read the first.

#include <cstdint>

class HstSocket;

// Upper bound of one transfer (a message read or written in one call).
inline constexpr int HST_MAX_TRANSFER = 64 << 20;

class HstSocketHost {
public:
    // 1: takes len bytes, consuming them; *out points at them.
    virtual int recv(int len, const void** out) = 0;
    // 2: waits until len bytes are held; *out points at them, nothing consumed.
    virtual int peek(int len, const void** out) = 0;
    // 3: peek waiting at most timeoutUs microseconds (-1: no limit; 0: test once).
    virtual int peekTimed(int len, const void** out, int64_t timeoutUs) = 0;
    // 4: alloc and copy; -1 when no space could be had.
    virtual int allocCopy(const void* data, int len) = 0;
    // 5: recv into dst.
    virtual int recvCopy(void* dst, int len) = 0;
    // 6: sends everything allocated since the last flush.
    virtual int flush() = 0;
    // 7: the place to write len bytes to send; null when len is out of bounds.
    virtual void* alloc(int len) = 0;
    // 8: ends the stream and frees it (this object included).
    virtual int close() = 0;
    // 9: frees the assembly buffer of received data (plain mode).
    virtual void releaseRecvBuffer() = 0;
    // 10: frees the buffer of outgoing data.
    virtual void releaseSendBuffer() = 0;
    // 11: receives the guest's identification and settles the channel's mode.
    virtual int handshake() = 0;
    // 12: the guest's identification text (after handshake).
    virtual const char* getInfo() = 0;
    // 13: the device's byte and doorbell counters; reading doorbells resets them.
    virtual int getStats(uint64_t* sent, uint64_t* received, uint64_t* doorbells) = 0;

protected:
    explicit HstSocketHost(HstSocket* socket)
        : mSocket(socket)
    {
    }
    ~HstSocketHost() = default;

    HstSocket* mSocket;
};
