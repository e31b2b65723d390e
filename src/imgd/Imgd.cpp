#include "imgd/Imgd.h"

#include "xpl/Xlog.h"

void imgdInitHooks(void** table)
{
    for (int i = 1; i <= 10; i++)
        table[i] = nullptr;
    XLOGD(XLOG_MOD_IMGD, "{}: no detection hooks in this build", __func__);
}
