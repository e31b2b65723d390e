#include "plr/eng/PlrOnboarding.h"

#include "xpl/Xlog.h"

void plrOnboardingCloseWindow()
{
    XLOGD(XLOG_MOD_PLR, "{}: no onboarding window is shown", "plrOnboardingCloseWindow");
}

void plrOnboardingOnDoNotShowAgain(bool doNotShow)
{
    XLOGI(XLOG_MOD_PLR, "{}: {}: no onboarding is shown", "plrOnboardingOnDoNotShowAgain", doNotShow ? 1 : 0);
}
