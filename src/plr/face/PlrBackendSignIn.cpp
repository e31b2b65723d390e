// PlrBackend's sign-in invokables: the moments account's browser sign-in
// (eng/PlrSignIn.h) and its statistics.
#include "plr/face/PlrBackend.h"

#include "plr/base/PlrGlobals.h"
#include "plr/eng/PlrSignIn.h"

#include "cld/Cld.h"
#include "conf/Conf.h"

#include <mutex>
#include <string>

void PlrBackend::signinToZinTra()
{
    plrSignInStart();
    std::string package;
    {
        std::lock_guard lock(plrGlobals().stateMutex);
        package = plrGlobals().foregroundPackage;
    }
    cldSendMomentsStats("moments_signin_popup_signin_clicked", package, "", "");
}

bool PlrBackend::isZinTraAccountSignedIn() { return confGetBool("kbo.zintra_signin_completed"); }

void PlrBackend::sendZintraSignInStats(const QString& eventType)
{
    std::string package;
    {
        std::lock_guard lock(plrGlobals().stateMutex);
        package = plrGlobals().foregroundPackage;
    }
    cldSendMomentsStats(eventType.toStdString(), package, "", "");
}

bool PlrBackend::isTroubleSigningInBtnRequired(const QString& package, const QString& appToken)
{
    return plrTroubleSigningInBtnRequired(
        package.toStdString(), appToken.toStdString(), confGetInstanceList("google_account_logins"));
}

void PlrBackend::sendTroubleSigningInBtnStats(const QString& tag)
{
    cldSendMiscellaneousStats(tag.toStdString(), {}, "");
}
