// Fuzz target: a hostile guest against the serial port. The input is a list
// of records (testkit/KboFuzz.h)
//   u8 op, u8 width, u16 offset, u64 value
// replayed on the port after a machine reset:
//   op 0 (even): port write of the low 32 bits of value at 0x3F8 + offset % 10
//         (two ports beyond the range), width % 5 bytes
//   op 1 (odd): port read there
// A crash found here becomes a corpus entry (corpus/) and a regression test
// in src/ser/test.

#include "ser/Ser.h"

#include "testkit/KboFuzz.h"

#include <cstddef>
#include <cstdint>

namespace {

KboFuzzMachine& machine()
{
    static KboFuzzMachine* m = [] {
        kboFuzzQuietLog();
        return new KboFuzzMachine([](VmmgrMachine& vm) { serLibInit(vm); });
    }();
    return *m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KboFuzzMachine& m = machine();
    m.reset();
    kboFuzzRecords(data, size, [&](const KboFuzzRecord& r) {
        const uint16_t port = static_cast<uint16_t>(SER_BASE_PORT + r.offset % (SER_PORT_COUNT + 2));
        if (r.op % 2 == 0) {
            m.engine().ioWrite(port, static_cast<uint32_t>(r.value), r.width % 5);
        } else {
            uint32_t value = 0;
            m.engine().ioRead(port, &value, r.width % 5);
        }
    });
    return 0;
}
