/*
 * Logs the click on the boot screen's button, nothing more.
 */
#include "plr/PlrPromotions.h"

#include "xpl/Xlog.h"

void plrPromotionsOnButtonClicked()
{
    XLOGI(XLOG_MOD_PLR, "{}: no boot promotion is shown", "plrPromotionsOnButtonClicked");
}
