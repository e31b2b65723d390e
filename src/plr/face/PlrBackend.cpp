#include "plr/face/PlrBackend.h"

#include "plr/base/PlrGlobals.h"

#include "conf/Conf.h"
#include "utl/UtlDirs.h"
#include "utl/UtlMachine.h"

#include <QQmlEngine>

#include <filesystem>
#include <system_error>

namespace {

QVariantList fourInts(int a, int b, int c, int d) { return { a, b, c, d }; }

} // namespace

PlrBackend::PlrBackend(QObject* parent, std::shared_ptr<QObject> exitPromotion)
    : QObject(parent)
    , glWinRect(fourInts(0, 0, 0, 0))
    , plrWinOffsets(fourInts(0, 0, 0, 0))
    , inputWinOffsets(fourInts(0, 0, 0, 0))
    , mExitPromotion(std::move(exitPromotion))
{
    // A marker only: its content is never read.
    std::error_code ec;
    pDiskOptimizationOnboarding
        = std::filesystem::exists(utlDataDir() / "Engine" / "diskOptimization_onboarding", ec);

    if (hidesPushNotifications(
            utlGetOsVersion(), utlGetOsCurrentVersion, [] { return confGetString("kbo.country"); }))
        setPushNotificationSettingVisible(false);

    qmlRegisterUncreatableType<PlrBackend>(
        "PlrScreenRecord", 1, 0, "RecordMode", QStringLiteral("Not creatable as it is an enum type."));
    // The model comes later, through setExitPromotionViewModel.
    mExitPromotion.reset();
}

PlrBackend::~PlrBackend() = default;

bool PlrBackend::hidesPushNotifications(const std::string& osVersion,
    const std::function<std::string()>& currentVersion, const std::function<std::string()>& country)
{
    bool hide = false;
    // An old system shows as a first piece "0": the short version names it.
    if (osVersion.substr(0, osVersion.find('.')) == "0") {
        const std::string current = currentVersion();
        hide = current == "6.1" || current == "6.2" || current == "6.3";
    }
    if (country() == "KR" || country() == "CN")
        hide = true;
    return hide;
}

void PlrBackend::setVersion(const QString& value)
{
    version = value;
    emit versionChanged();
}

void PlrBackend::setTitle(const QString& value)
{
    title = value;
    emit titleChanged();
}

void PlrBackend::setGlWinRect(int left, int right, int width, int height)
{
    glWinRect = fourInts(left, right, width, height);
    emit glWinRectChanged();
}

void PlrBackend::setPlrWinOffsets(int left, int right, int top, int bottom)
{
    plrWinOffsets = fourInts(left, right, top, bottom);
    emit plrWinOffsetsChanged();
}

void PlrBackend::setInputWinOffsets(int x, int y, int width, int height)
{
    inputWinOffsets = fourInts(x, y, width, height);
    emit inputWinOffsetsChanged();
}

void PlrBackend::setExitPromotionViewModel(std::shared_ptr<QObject> model)
{
    mExitPromotion = std::move(model);
}

void PlrBackend::setDiskOptimizationOnboarding(bool value)
{
    pDiskOptimizationOnboarding = value;
    emit diskOptimizationOnboardingChanged();
}

void PlrBackend::setPushNotificationSettingVisible(bool value)
{
    pPushNotificationSettingVisible = value;
    emit pushNotificationSettingVisibilityChanged();
}
