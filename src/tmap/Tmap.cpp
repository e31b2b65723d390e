#include "tmap/Tmap.h"

#include "xpl/Xlog.h"

void tmapInit(void** table)
{
    for (int i = 0; i < TMAP_HOOK_COUNT; i++)
        table[i] = nullptr;
    XLOGD(XLOG_MOD_TMAP, "{}: no replacement hooks in this build", __func__);
}
