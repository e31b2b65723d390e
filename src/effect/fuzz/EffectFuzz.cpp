// Fuzz target: hostile effect files against the loaders. The input is split
// at its first two NUL bytes into the package's "events.cfg", "effects.cfg"
// and one effect's "desc.cfg" (missing parts leave the file out); they are
// written into the shared folder, the package's table is loaded, an event
// detection runs over tags named like the events, and the key-mapping
// manager's read of "events.cfg" runs too. A crash found here becomes a
// corpus entry (corpus/) and a case of src/effect/test/EffectRes_test.cpp.

#include "effect/Effect.h"
#include "effect/EffectRes.h"

#include "imap/languages/ImapExpr.h"
#include "testkit/KboFuzz.h"
#include "utl/UtlDirs.h"

#include <boost/json.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

namespace {

// Guest messages go nowhere: the target is the loaders.
class DropGuest final : public EffectGuest {
public:
    void effectControl(int, const std::string&, const std::string&) override { }
    void takeScreenshot() override { }
};

const char* kPackage = "com.fuzz.game";

fs::path setUp()
{
    kboFuzzQuietLog();
    kboFuzzConfStore("Pie64");
    kboFuzzDataFolder(); // and the shared folder below it
    static DropGuest guest;
    effectSetGuest(&guest);
    imapInitExprRanks();
    effectInit(nullptr);
    const fs::path shared(utlGetSharedFolderDir());
    fs::create_directories(shared / "Effects" / kPackage);
    fs::create_directories(shared / "Effects" / "Resources" / "fx");
    return shared;
}

void write(const fs::path& path, std::string_view text, bool present)
{
    std::error_code ec;
    fs::remove(path, ec);
    if (present)
        std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fs::path shared = setUp();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view parts[3];
    bool present[3] = { false, false, false };
    size_t at = 0;
    for (int i = 0; i < 3 && at <= input.size(); ++i) {
        const size_t end = i < 2 ? input.find('\0', at) : std::string_view::npos;
        parts[i] = input.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        present[i] = true;
        if (end == std::string_view::npos)
            break;
        at = end + 1;
    }
    const fs::path package = shared / "Effects" / kPackage;
    write(package / EFFECT_EVENTS_FILE, parts[0], present[0]);
    write(package / EFFECT_EFFECTS_FILE, parts[1], present[1]);
    write(shared / "Effects" / "Resources" / "fx" / EFFECT_DESC_FILE, parts[2], present[2]);

    EffectEventTable table;
    effectResLoadCfg(kPackage, table);
    ImapTagSet tags;
    for (const auto& event : table)
        tags[event->name] = {};
    effectOnActivityDisplayed(kPackage, true);
    effectUpdateDetectedInfo(tags);
    effectUpdateDetectedInfo({});
    effectResLoadImages(kPackage);
    return 0;
}
