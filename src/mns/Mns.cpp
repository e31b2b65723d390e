#include "mns/Mns.h"

#include "xpl/Xlog.h"

#include <mutex>

namespace {

struct MnsState {
    std::mutex mutex;
    std::string instance;
    std::vector<std::string> log;
};

MnsState& state()
{
    static MnsState* s = new MnsState; // detached threads may log at exit
    return *s;
}

} // namespace

int mnsInit(const std::string& instanceName, QObject*)
{
    MnsState& s = state();
    std::lock_guard lock(s.mutex);
    s.instance = instanceName;
    XLOGD(XLOG_MOD_MNS, "{}: instance {}", __func__, instanceName);
    return 0;
}

void mnsLogMacroEvent(int64_t timeMs, const std::string& activity, const std::string& source, int kind,
    int status, bool shuttingDown)
{
    std::string line
        = fmt::format("{} {} {} {} {} | {}", timeMs, kind, status, shuttingDown ? 1 : 0, activity, source);
    XLOGI(XLOG_MOD_MNS, "macro activity: {}", line);
    MnsState& s = state();
    std::lock_guard lock(s.mutex);
    s.log.push_back(std::move(line));
}

std::vector<std::string> mnsActivityLogLines()
{
    MnsState& s = state();
    std::lock_guard lock(s.mutex);
    return s.log;
}
