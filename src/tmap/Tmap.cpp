#include "tmap/Tmap.h"

#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

void tmapInit(void** table)
{
    for (int i = 0; i < TMAP_HOOK_COUNT; i++)
        table[i] = nullptr;
    XLOGD(XLOG_MOD_TMAP, "{}: no replacement hooks in this build", __func__);
}

void tmapOnGetShareData(const std::string& effectId, const std::string& package)
{
    XLOGI(XLOG_MOD_TMAP, "{}: no texture map to share for effect {} of {}", __func__, xlogEscape(effectId),
        xlogEscape(package));
}
