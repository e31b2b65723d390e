// PlrBackend's sign-in invokables: the moments account's browser sign-in
// (eng/PlrSignIn.h) and its statistics.
#include "plr/face/PlrBackend.h"

#include "plr/base/PlrGlobals.h"
#include "plr/eng/PlrSignIn.h"

#include "cld/Cld.h"
#include "conf/Conf.h"

#include <string>

void PlrBackend::signinToZinTra()
{
    plrSignInStart();
    cldSendMomentsStats("moments_signin_popup_signin_clicked", plrGetForegroundPackage(), "", "");
}

bool PlrBackend::isZinTraAccountSignedIn() { return confGetBool("kbo.zintra_signin_completed"); }

void PlrBackend::sendZintraSignInStats(const QString& eventType)
{
    cldSendMomentsStats(eventType.toStdString(), plrGetForegroundPackage(), "", "");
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
