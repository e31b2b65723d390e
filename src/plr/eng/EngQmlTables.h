#pragma once
// The engagement part's QML functions, one table per QML object (rows as
// ui/UiQmlContract.h says): each row makes the one C++ function that calls
// its QML function through EngHost::callQml, with a last parameter
// `bool queued = false`. A new call is one new row here.

#include "ui/UiQmlContract.h"

#include <QString>

// The player's main window ("qrc:/plr.qml").
#define ENG_QML_MAIN(X)                                                                                      \
    X(engMainShowQuestNotificationWindow, "fShowQuestNotificationWindow",                                    \
        (const QString& notificationJson, const QString& title, const QString& text,                         \
            const QString& buttonText, bool redDot),                                                         \
        (notificationJson, title, text, buttonText, redDot))                                                 \
    X(engMainSetDefaultAppSpecificBootBanner, "fSetDefaultAppSpecificBootBanner",                            \
        (const QString& fileName, const QString& title, const QString& appDetails),                          \
        (fileName, title, appDetails))                                                                       \
    X(engMainChangeBootPromotion, "fChangeBootPromotion",                                                    \
        (const QString& imagePath, const QString& buttonText, const QString& buttonClickMessage),            \
        (imagePath, buttonText, buttonClickMessage))                                                         \
    X(engMainShowCheckBrowserDialog, "fShowCheckBrowserDialog", (), ())                                      \
    X(engMainShowNoBrowserDialog, "fShowNoBrowserDialog", (const QString& address), (address))               \
    X(engMainSetBootPromotionClickStatus, "fSetBootPromotionClickStatus", (const QString& text), (text))     \
    X(engMainShowToast, "fShowToast", (const QString& text), (text))                                         \
    X(engMainShowSigninSuccessfulDialog, "fShowSigninSuccessfulDialog", (), ())                              \
    X(engMainShowAdsInfoPrompt, "fShowAdsInfoPrompt", (bool showBootAdsInfo), (showBootAdsInfo))

// The interstitial ad window ("qrc:/PlrAdsWindow.qml"): each takes the
// window first and runs at once (GUI thread); false when it is null or
// lacks the function (logged).
#define ENG_QML_ADS_WINDOW(X)                                                                                \
    X(engAdsSetFlyerImage, "fSetFlyerImage",                                                                 \
        (const QString& imagePath, int crossButtonDelayMs, bool isCpmStarAd, const QString& buttonText),     \
        (imagePath, crossButtonDelayMs, isCpmStarAd, buttonText))

// The onboarding window ("qrc:/PlrOnboardingWindow.qml"), as the ads window.
#define ENG_QML_ONBOARDING_WINDOW(X)                                                                         \
    X(engOnboardingSetImage, "fSetOnboardingImage",                                                          \
        (const QString& imagePath, const QString& fillMode, const QString& horizontalAlign,                  \
            const QString& verticalAlign, const QString& transparency, bool showDoNotShowAgain,              \
            int closeBtnX, int closeBtnY, int closeBtnTimerSecs),                                            \
        (imagePath, fillMode, horizontalAlign, verticalAlign, transparency, showDoNotShowAgain, closeBtnX,   \
            closeBtnY, closeBtnTimerSecs))

class QObject;

#define ENG_QML_DECLARE(fn, name, params, args) void fn(UI_QML_PARAMS_THEN params bool queued = false);
ENG_QML_MAIN(ENG_QML_DECLARE)
#undef ENG_QML_DECLARE
#define ENG_QML_DECLARE_ON(fn, name, params, args) bool fn(QObject* object UI_QML_THEN_PARAMS params);
ENG_QML_ADS_WINDOW(ENG_QML_DECLARE_ON)
ENG_QML_ONBOARDING_WINDOW(ENG_QML_DECLARE_ON)
#undef ENG_QML_DECLARE_ON

inline constexpr UiQmlFunction kEngQmlMain[] = { ENG_QML_MAIN(UI_QML_ROW) };
inline constexpr UiQmlFunction kEngQmlAdsWindow[] = { ENG_QML_ADS_WINDOW(UI_QML_ROW) };
inline constexpr UiQmlFunction kEngQmlOnboardingWindow[] = { ENG_QML_ONBOARDING_WINDOW(UI_QML_ROW) };
inline constexpr UiQmlTable kEngQmlTables[] = {
    { "player main window (engagement)", "qrc:/plr.qml", nullptr, kEngQmlMain },
    { "interstitial ad window", "qrc:/PlrAdsWindow.qml", nullptr, kEngQmlAdsWindow },
    { "onboarding window", "qrc:/PlrOnboardingWindow.qml", nullptr, kEngQmlOnboardingWindow },
};
