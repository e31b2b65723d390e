#include "imgd/Imgd.h"

#include "xpl/Xlog.h"

#include <zlib.h>

void imgdInitHooks(void** table)
{
    for (int i = 1; i <= 10; i++)
        table[i] = nullptr;
    XLOGD(XLOG_MOD_IMGD, "{}: no detection hooks in this build", __func__);
}

uint32_t imgdCrc32(const void* buffer, size_t length)
{
    if (!buffer)
        return 0;
    return static_cast<uint32_t>(crc32_z(0, static_cast<const Bytef*>(buffer), length));
}
