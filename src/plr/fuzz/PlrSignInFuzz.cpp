// Fuzz target: the requests a local process sends the sign-in server, any
// bytes.
//
// The first byte names the size of the pieces (1 to 256 bytes) in which the
// rest arrives; the server reads the request from what has come after each
// piece, as it does on each read of its connection (at most one byte over
// its limit), until the request is whole, or not one, or too large. A whole
// request, made of the bytes that came and no more, is answered for an open
// sign-in whose state is "00..01", as the server answers it. A crash found
// here becomes a corpus entry (corpus-sign-in/) and a regression test in
// src/plr/test/PlrSignIn_test.cpp.

#include "plr/eng/PlrSignIn.h"

#include "PlrFuzzKit.h"

#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = plrFuzzProduct();
    (void)ready;
    if (size == 0)
        return 0;
    const int piece = 1 + data[0];
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    QByteArray received;
    PlrSignInRequest request;
    PlrSignInRead read = PlrSignInRead::Incomplete;
    for (int at = 0; at < bytes.size() && read == PlrSignInRead::Incomplete;) {
        const int take = std::min({ piece, static_cast<int>(bytes.size()) - at,
            PLR_SIGNIN_MAX_REQUEST + 1 - static_cast<int>(received.size()) });
        if (take <= 0)
            break; // too large
        received.append(bytes.mid(at, take));
        at += take;
        read = plrSignInReadRequest(received, request);
    }
    if (read != PlrSignInRead::Complete)
        return 0;
    // The request is made of what came, no more.
    if (request.method.size() + request.path.size() + request.body.size() > received.size())
        __builtin_trap();
    const PlrSignInAnswer answer = plrSignInAnswer(request, "00000000000000000000000000000001");
    if (answer.finished && !answer.okReply)
        __builtin_trap();
    return 0;
}
