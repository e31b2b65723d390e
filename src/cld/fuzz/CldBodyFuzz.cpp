// Fuzz target: a reply body with its Content-Encoding, as a hostile or
// broken server sends them.
//
// Byte 0 picks the header (every coding, lists of them, case and blanks
// the decoder must not mistake, codings it leaves alone); the rest is the
// body. The decoder must give the body, a decoded body within the limit or
// nothing. The limit is lowered to 1 MiB for the target (the decoder's own
// check is what is fuzzed, not the memory a 64 MiB result takes). A crash
// found here becomes a corpus entry (corpus/) and a regression test in
// src/cld/test.

#include "cld/CldCore.h"
#include "cld/CldTest.h"

#include "testkit/KboFuzz.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

constexpr int64_t kLimit = 1024 * 1024;

const char* const kCodings[] = { "", "gzip", "deflate", "br", "gzip, br", "br,gzip", " deflate , gzip ",
    "identity", "GZIP", "x-gzip", "gzip,gzip", "br, br", "compress", ",", "gzip;q=1" };
constexpr size_t kCodingCount = sizeof(kCodings) / sizeof(kCodings[0]);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = (kboFuzzQuietLog(), cldTestSetMaxBody(kLimit), true);
    (void)ready;
    if (size == 0)
        return 0;
    const QString coding = QString::fromLatin1(kCodings[data[0] % kCodingCount]);
    const QByteArray body(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    const QByteArray out = cldDecodeBody(body, coding);
    if (out.size() > std::max<qsizetype>(kLimit, body.size()))
        __builtin_trap();
    return 0;
}
