// The five comparison rules, the live operands and the context facts.
#include "grm/GrmRules.h"
#include "grm/GrmState.h"

#include "appc/Appc.h"
#include "cld/Cld.h"
#include "conf/Conf.h"
#include "gr/Gr.h"
#include "utl/UtlDirs.h"
#include "utl/UtlImageTraits.h"
#include "utl/UtlMachine.h"
#include "utl/UtlNames.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/Xreg.h"
#include "xpl/Xsem.h"
#include "xpl/Xstr.h"

#include <QString>
#include <QVersionNumber>

#include <boost/regex.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

namespace {

// Works out facts about the running system and compares them with the values that rules ask for.
// An operand's compare() checks the type of the right operand and hands both values to the
// grmCompare function of its kind. grmEvaluateContextFact uses the same functions for facts looked
// up by name. A mismatch of types or an operator that the kind does not support gives false, also
// for negated operators, so a rule that cannot be judged does not hold.
std::string lowerText(std::string text)
{
    // tolower is undefined for negative values other than EOF, so each byte goes through unsigned
    // char first.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The match is exact; callers that ignore case lower both sides beforehand.
bool listHas(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Cut at every ",", nothing trimmed; "" is no item, "a,,b" three.
std::vector<std::string> splitItems(const std::string& text)
{
    std::vector<std::string> items;
    if (text.empty())
        return items;
    // A trailing comma gives an empty last item: for "a," the second round starts at 2, the end of
    // the text, where substr still returns "".
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        items.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos)
            return items;
        from = comma + 1;
    }
}

// The tokens of an In or NotIn list: cut at ",", each trimmed.
std::vector<std::string> inTokens(const std::string& text)
{
    // Trimming after the cut turns "1, 2" into the tokens "1" and "2". An empty text has no
    // tokens, so In does not hold and NotIn does.
    std::vector<std::string> out;
    for (const std::string& item : splitItems(text))
        out.push_back(xstrTrim(item));
    return out;
}

// A decimal integer as strtol reads it; none when there is no number or it
// leaves the 32-bit range.
std::optional<int32_t> readDecimal(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    // Read as 64 bits so that a value such as 3000000000 can be seen to leave the 32-bit range.
    // errno is cleared before because strtoll sets it only on failure. Reading stops at the first
    // character that is no digit, so "12abc" gives 12.
    const long long v = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(v);
}

// Only the sign of cmp matters, so numbers and versions can share this. Operators that are not
// about order give false.
bool orderHolds(int cmp, int op)
{
    switch (op) {
    case GRM_OP_LESS_THAN:
        return cmp < 0;
    case GRM_OP_GREATER_THAN:
        return cmp > 0;
    case GRM_OP_EQUAL:
        return cmp == 0;
    case GRM_OP_NOT_EQUAL:
        return cmp != 0;
    case GRM_OP_LESS_THAN_EQUAL:
        return cmp <= 0;
    case GRM_OP_GREATER_THAN_EQUAL:
        return cmp >= 0;
    default:
        return false;
    }
}

// regex_match needs the whole subject to match: "abc" does not hold for "abcd", but "abc.*" does.
// The length limit is tested before the pattern is compiled.
bool likeRegexHolds(const std::string& subject, const std::string& pattern)
{
    if (pattern.size() > GRM_REGEX_MAX_PATTERN) {
        XLOGW(XLOG_MOD_GRM, "LikeRegex: pattern of {} bytes is longer than {}; does not hold", pattern.size(),
            GRM_REGEX_MAX_PATTERN);
        return false;
    }
    try {
        const boost::regex re(pattern, boost::regex::ECMAScript);
        return boost::regex_match(subject, re);
    } catch (const std::exception& e) {
        // Invalid, or the match ran into the library's backtracking limit.
        XLOGW(XLOG_MOD_GRM, "LikeRegex: pattern {} does not hold: {}", xlogEscape(pattern), e.what());
        return false;
    }
}

// Null when the right operand is not a string operand; the compare methods turn that into false.
const GrmOperandString* rightString(const GrmOperand& right)
{
    return dynamic_cast<const GrmOperandString*>(&right);
}

// A property of the current instance; without one, none.
bool haveInstance() { return !confGetInstance().empty(); }

} // namespace

// ---- Comparison rules ----------------------------------------------------------------------

bool grmCompareBool(bool left, bool right, int op)
{
    if (op == GRM_OP_EQUAL)
        return left == right;
    if (op == GRM_OP_NOT_EQUAL)
        return left != right;
    return false;
}

// In and NotIn compare text, not numbers: 7 is found in "5, 7" but not in "07", because to_string
// writes no leading zero. The other operators read right as one decimal number.
bool grmCompareInt(int32_t left, const std::string& right, int op)
{
    if (op == GRM_OP_IN || op == GRM_OP_NOT_IN) {
        const std::string l = std::to_string(left);
        bool found = false;
        for (const std::string& t : inTokens(right))
            found = found || lowerText(t) == l;
        return op == GRM_OP_IN ? found : !found;
    }
    // Relies on the order operators being numbered up to GRM_OP_GREATER_THAN_EQUAL; a new operator
    // with a lower number would pass this test.
    if (op > GRM_OP_GREATER_THAN_EQUAL)
        return false;
    const std::optional<int32_t> r = readDecimal(right);
    // Without a readable number no operator holds, NotEqual included.
    if (!r)
        return false;
    // Compared instead of subtracted, because a difference such as INT32_MIN - 1 would overflow.
    return orderHolds(left < *r ? -1 : left > *r ? 1 : 0, op);
}

// Case is ignored by lowering both sides, except for the LikeRegex pattern, which is passed as
// written: lowering it would turn \D into \d. Order operators such as LessThan reach the default
// and do not hold.
bool grmCompareString(const std::string& left, const std::string& right, int op)
{
    const std::string l = lowerText(left);
    switch (op) {
    case GRM_OP_EQUAL:
        return l == lowerText(right);
    case GRM_OP_NOT_EQUAL:
        return l != lowerText(right);
    case GRM_OP_STARTS_WITH:
        return l.starts_with(lowerText(right));
    case GRM_OP_CONTAINS:
        return l.find(lowerText(right)) != std::string::npos;
    case GRM_OP_DOES_NOT_CONTAIN:
        return l.find(lowerText(right)) == std::string::npos;
    case GRM_OP_LIKE_REGEX:
        return likeRegexHolds(l, right);
    case GRM_OP_IN:
    case GRM_OP_NOT_IN: {
        // With right "Foo, Bar" and left "BAR" the tokens are "foo" and "bar", so In holds and
        // NotIn does not.
        const bool found = listHas(inTokens(lowerText(right)), l);
        return op == GRM_OP_IN ? found : !found;
    }
    default:
        return false;
    }
}

// Unlike grmCompareString this respects case and does not trim: "a, b" has the items "a" and " b".
// The order of the items does not matter, so the list b, a equals "a,b".
bool grmCompareMultiString(const std::vector<std::string>& left, const std::string& right, int op)
{
    const std::vector<std::string> r = splitItems(right);
    const auto equal = [&] {
        return left.size() == r.size() && std::all_of(left.begin(), left.end(), [&](const std::string& item) {
            return listHas(r, item);
        });
    };
    const auto all = [&] {
        // Each item of right must be in left. An empty right has no items, so Contains holds for
        // it and DoesNotContain does not.
        return std::all_of(r.begin(), r.end(), [&](const std::string& item) { return listHas(left, item); });
    };
    switch (op) {
    case GRM_OP_EQUAL:
        return equal();
    case GRM_OP_NOT_EQUAL:
        return !equal();
    case GRM_OP_CONTAINS:
        return all();
    case GRM_OP_DOES_NOT_CONTAIN:
        return !all();
    default:
        return false;
    }
}

// StartsWith works on the text, the order operators on numeric segments, so 5.10 is greater than
// 5.9. Parsing stops at the first part that is not numeric, which leaves a suffix such as "-beta"
// out. Trailing zero segments count: 5.10 and 5.10.0 are not equal.
bool grmCompareVersion(const std::string& left, const std::string& right, int op)
{
    if (op == GRM_OP_STARTS_WITH)
        return lowerText(left).starts_with(lowerText(right));
    if (op > GRM_OP_GREATER_THAN_EQUAL)
        return false;
    const QVersionNumber l = QVersionNumber::fromString(QString::fromStdString(left));
    const QVersionNumber r = QVersionNumber::fromString(QString::fromStdString(right));
    return orderHolds(QVersionNumber::compare(l, r), op);
}

// Uses the same length limit and syntax as likeRegexHolds, and the two have to stay in step. It
// only compiles the pattern, so running into the backtracking limit can still show up later, with
// a real subject.
bool grmIsRegexUsable(const std::string& pattern)
{
    if (pattern.size() > GRM_REGEX_MAX_PATTERN) {
        XLOGW(XLOG_MOD_GRM, "LikeRegex: pattern of {} bytes is longer than {}", pattern.size(),
            GRM_REGEX_MAX_PATTERN);
        return false;
    }
    try {
        const boost::regex re(pattern, boost::regex::ECMAScript);
        return true;
    } catch (const std::exception& e) {
        XLOGW(XLOG_MOD_GRM, "LikeRegex: pattern {} is not a regular expression: {}", xlogEscape(pattern),
            e.what());
        return false;
    }
}

// ---- Operand families --------------------------------------------------------------------------

bool GrmOperandBool::compare(const GrmOperand& right, int op) const
{
    // Needs a bool operand on the right, while the other families below take a string one.
    const auto* r = dynamic_cast<const GrmOperandBool*>(&right);
    return r && grmCompareBool(getValue(), r->getValue(), op);
}

bool GrmOperandInt::compare(const GrmOperand& right, int op) const
{
    // The right side is passed on as text, because In and NotIn need a list there. If it is not a
    // string operand, && stops before getValue() runs, so the live value is not even read.
    const auto* r = rightString(right);
    return r && grmCompareInt(getValue(), r->getValue(), op);
}

bool GrmOperandString::compare(const GrmOperand& right, int op) const
{
    const auto* r = rightString(right);
    return r && grmCompareString(getValue(), r->getValue(), op);
}

bool GrmOperandMultiString::compare(const GrmOperand& right, int op) const
{
    const auto* r = rightString(right);
    return r && grmCompareMultiString(getValue(), r->getValue(), op);
}

// ---- Live operands -----------------------------------------------------------------------------

int32_t GrmOperandAppVersionCode::getValue() const
{
    AppcAppInfo app;
    // A failed lookup gives -1, which is compared like any other number: LessThan 10 holds then.
    if (appcGetAppInfo(appcGetInstance(), package, app) != 0)
        return -1;
    return app.versionCode;
}

// Has side effects although it is const: it records the package for grmIsPackageSemaphoreHeld and
// creates or opens the named semaphore. The package is recorded first, so it is listed whatever
// the outcome.
bool GrmOperandAppRunningCountAcrossInstances::getValue() const
{
    GrmState& s = grmState();
    {
        std::lock_guard lock(s.packagesMutex);
        s.launchCountPackages.insert(package);
    }
    const std::string name = grmLaunchSemaphoreName(package);
    XLOGI(XLOG_MOD_GRM, "Acquiring package semaphore: {}, count: {}", xlogEscape(name), count);
    XsemNamed sem;
    if (const int err = sem.create(name, static_cast<uint32_t>(count)); err != 0) {
        // No semaphore, no limit that could be enforced: the launch goes ahead.
        XLOGE(XLOG_MOD_GRM, "cannot open package semaphore {}: err {}", xlogEscape(name), err);
        return true;
    }
    // Only a probe: the slot is given back at once, so true means that one was free at this moment
    // and reserves nothing. If the count is 2 and both slots are taken, tryWait fails and the
    // expression's value is false.
    if (sem.tryWait()) {
        sem.post();
        return true;
    }
    XLOGW(
        XLOG_MOD_GRM, "Count exceeded to acquire package semaphore: {}, count: {}", xlogEscape(name), count);
    return false;
}

bool GrmOperandCustomKeyMappingExists::getValue() const
{
    // The name comes from the rule file: only a package name becomes a path.
    if (!utlIsValidPackageName(package))
        return false;
    const std::filesystem::path file
        = utlDataDir() / "Engine" / "UserData" / "DoduzOvozoz" / "UserFiles" / (package + ".cfg");
    std::error_code ec;
    const bool exists = std::filesystem::exists(file, ec);
    // A missing file is an ordinary no and is not logged; other errors, such as a refused access,
    // are logged and also give false.
    if (ec && ec != std::errc::no_such_file_or_directory) {
        XLOGW(XLOG_MOD_GRM, "CustomKeymappingExists: cannot test {}: {}", file.string(), ec.message());
        return false;
    }
    return exists;
}

// Without an instance the value is 0, and that 0 is still compared. The context facts differ: an
// instance property does not hold there at all without an instance.
int32_t GrmOperandFps::getValue() const { return haveInstance() ? confGetInstanceI32("max_fps") : 0; }

std::string GrmOperandDeviceProfile::getValue() const
{
    return haveInstance() ? confGetInstanceString("device_profile_code") : std::string();
}

std::string GrmOperandGpu::getValue() const
{
    const GrApi* api = grGetApi();
    // The api, its function pointer and the returned name can each be null, and all three cases
    // end as an empty string.
    const char* name = api && api->getRendererName ? api->getRendererName() : nullptr;
    return name ? QString::fromUtf8(name).toStdString() : std::string();
}

int32_t GrmOperandConfI32::getValue() const { return confGetI32(key); }

int32_t GrmOperandConfI64::getValue() const
{
    // Keeps the low 32 bits, so 4294967301 becomes 5 and 4294967295 becomes -1. Values outside the
    // 32-bit range therefore wrap instead of being clamped.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(confGetI64(key))));
}

bool GrmOperandConfBool::getValue() const { return confGetStringInternal(key, ConfPropType::Bool) == "1"; }

// Overrides the base comparison because getValue() turns any text but "1" into false. With an
// empty text, NotEqual true would then hold; here it is logged and does not hold. The text is read
// once, so the check and the comparison see the same value.
bool GrmOperandConfBool::compare(const GrmOperand& right, int op) const
{
    const std::string text = confGetStringInternal(key, ConfPropType::Bool);
    if (text != "0" && text != "1") {
        XLOGW(XLOG_MOD_GRM, "Conf {} holds {}, not a bool; the expression does not hold", xlogEscape(key),
            xlogEscape(text));
        return false;
    }
    const auto* r = dynamic_cast<const GrmOperandBool*>(&right);
    return r && grmCompareBool(text == "1", r->getValue(), op);
}

std::string GrmOperandConfString::getValue() const { return confGetString(key); }

std::vector<std::string> GrmOperandConfMultiString::getValue() const { return confGetList(key); }

// ---- Context facts -----------------------------------------------------------------------------

std::vector<std::string> grmInstalledOems()
{
    std::vector<std::string> oems;
    for (const std::string& name : xregEnumSubKeys(XREG_HKEY_LOCAL_MACHINE, "SOFTWARE")) {
        // The two longer prefixes are ruled out separately because they begin with the first one
        // as well.
        if (!name.starts_with("KestraBox") || name.starts_with("KestraBoxGP")
            || name.starts_with("KestraBoxInstaller"))
            continue;
        // A key with no Version value, or an empty one, is not counted.
        if (xregReadString(XREG_HKEY_LOCAL_MACHINE, "SOFTWARE\\" + name, "Version", "").empty())
            continue;
        // The part after the last underscore is the result, so a key ending in "_ab_cd" gives
        // "cd". A key without an underscore gives "wqk".
        const size_t cut = name.rfind('_');
        oems.push_back(cut == std::string::npos ? std::string("wqk") : name.substr(cut + 1));
    }
    return oems;
}

// Compares the fact name without regard to case and takes the first branch that matches. An
// unknown fact does not hold for any operator, NotEqual included.
bool grmEvaluateContextFact(const std::string& fact, const std::string& right, const std::string& opName)
{
    const int op = grmGetOperator(opName);
    const QString name = QString::fromStdString(fact);
    const auto is = [&](const char* n) { return name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0; };
    // Without an instance the fact does not hold, whatever the operator.
    const auto instanceI32 = [&](const char* prop) {
        return haveInstance() && grmCompareInt(confGetInstanceI32(prop), right, op);
    };
    const auto instanceString = [&](const char* prop) {
        return haveInstance() && grmCompareString(confGetInstanceString(prop), right, op);
    };
    const std::string instance = grmInstanceName();
    if (is("ProductVersion"))
        return grmCompareVersion(CLD_PRODUCT_VERSION, right, op);
    if (is("Geo"))
        return grmCompareString(confGetString("kbo.country"), right, op);
    if (is("Ram"))
        return instanceI32("ram");
    if (is("PhysicalRam")) {
        const int64_t mb = utlGetMachineRamMb();
        // Clamped before the cast, so a value beyond the 32-bit range stays at the limit instead
        // of wrapping to a negative number.
        return grmCompareInt(static_cast<int32_t>(std::clamp<int64_t>(mb, INT32_MIN, INT32_MAX)), right, op);
    }
    // An empty setting counts as false and so reads as "plus".
    if (is("EngineMode"))
        return grmCompareString(
            confGetBoolDefaultWhenEmpty("kbo.status.raw_mode", false) ? "raw" : "plus", right, op);
    if (is("GlMode"))
        return haveInstance()
            && grmCompareString(
                confGetInstanceString("graphics_engine") + "_" + confGetInstanceString("graphics_renderer"),
                right, op);
    if (is("Is64Bit")) {
        // The fact itself counts as true, and right is compared with case: "True" does not hold
        // for Equal but does for NotEqual.
        if (op == GRM_OP_EQUAL)
            return right == "true";
        if (op == GRM_OP_NOT_EQUAL)
            return right != "true";
        return false;
    }
    if (is("CpuCoresAllocated"))
        return instanceI32("cpus");
    // hardware_concurrency may return 0 when the number is not known, and that 0 is compared.
    if (is("PhysicalCoresAvailable"))
        return grmCompareInt(static_cast<int32_t>(std::thread::hardware_concurrency()), right, op);
    if (is("Dpi"))
        return instanceI32("dpi");
    // Compared as text in the form "1920x1080", so equality and the text operators work, but
    // LessThan and its like do not hold.
    if (is("Resolution"))
        return haveInstance()
            && grmCompareString(std::to_string(confGetInstanceI32("fb_width")) + "x"
                    + std::to_string(confGetInstanceI32("fb_height")),
                right, op);
    if (is("GuestOs")) {
        const UtlAndroidImageTraits* image = UtlAndroidImageTraits::find(instance);
        // An instance without known image traits compares as an empty string.
        return grmCompareString(image ? image->guestOs : std::string(), right, op);
    }
    if (is("Oem"))
        return grmCompareString(std::string(UTL_EDITION), right, op);
    if (is("InstalledOems"))
        return grmCompareMultiString(grmInstalledOems(), right, op);
    if (is("ASTCTexture"))
        return instanceString("astc_decoding_mode");
    if (is("ABIMode"))
        return haveInstance() && grmCompareMultiString(confGetInstanceList("abi_list"), right, op);
    // The part before the first underscore, so "abc_1" gives "abc". Without an underscore find
    // returns npos and substr keeps the whole name.
    if (is("ImageName"))
        return grmCompareString(instance.substr(0, instance.find('_')), right, op);
    if (is("EvaluatorAppName"))
        return grmCompareString("ZQ5", right, op);
    if (is("MemAllocator"))
        return instanceString("libc_mem_allocator");
    if (is("PerformanceMode")) {
        std::function<int32_t()> source;
        {
            std::lock_guard lock(grmState().mutex);
            // The function is copied under the mutex and called after its release, so a slow
            // source does not block others and one that needs the mutex can take it. Without a
            // source the level counts as 0.
            source = grmState().memoryOptimizationLevel;
        }
        return grmCompareInt(source ? source() : 0, right, op);
    }
    return false;
}
