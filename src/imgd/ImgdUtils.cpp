/*
 * Passes both size lookups on to the utl helpers, adding an error log when they answer 0; callers
 * still receive that 0 and must handle it.
 */
#include "imgd/ImgdUtils.h"

#include "utl/UtlGlTexture.h"
#include "xpl/Xlog.h"

int32_t imgdComputePixelSize(uint32_t format, uint32_t type)
{
    const int32_t n = utlGlPixelSize(format, type);
    if (n == 0)
        XLOGE(XLOG_MOD_IMGD, "{}:{} unknown format/type {:#x} {:#x}", __func__, __LINE__, format, type);
    return n;
}

int32_t imgdSizeof(uint32_t type)
{
    const int32_t n = utlGlTypeSize(type);
    if (n == 0)
        XLOGE(XLOG_MOD_IMGD, "{}: Unknown type {:#x}", __func__, type);
    return n;
}
