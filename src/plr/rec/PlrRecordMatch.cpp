#include "plr/rec/PlrRecordMatch.h"

#include <algorithm>
#include <map>
#include <utility>

PlrMomentPlan plrMatchMoments(const std::vector<QDateTime>& segmentStarts,
    const std::vector<PlrMoment>& pending, int32_t momentLength, int32_t segmentLength, int32_t filesKept,
    bool final)
{
    PlrMomentPlan plan;
    const qint64 count = qint64(segmentStarts.size());
    const qint64 deleteLimit = std::max<qint64>(0, count - filesKept);
    // Moment (time, id) -> its index and segments; the map orders them.
    std::map<std::pair<QDateTime, int>, PlrMomentTake> taken;
    plan.segments.resize(segmentStarts.size());
    for (qint64 i = 0; i < count; ++i) {
        const size_t s = size_t(i);
        PlrSegmentVerdict& verdict = plan.segments[s];
        const QDateTime fs = segmentStarts[s], fe = fs.addSecs(segmentLength);
        for (size_t k = 0; k < pending.size(); ++k) {
            const PlrMoment& m = pending[k];
            const QDateTime ms = m.time.addSecs(-momentLength);
            PlrMomentTake& take = taken[std::make_pair(m.time, m.id)];
            take.moment = k;
            if (fs <= ms && ms <= fe) {
                take.segments = { s };
                verdict.hits.push_back({ k, PlrMomentRule::Start });
            }
            if (ms <= fs && fe <= m.time) {
                take.segments.push_back(s);
                verdict.hits.push_back({ k, PlrMomentRule::Inside });
            }
            if (fs <= m.time && m.time <= fe) {
                take.segments.push_back(s);
                verdict.hits.push_back({ k, PlrMomentRule::End });
            }
        }
        if (i < deleteLimit)
            verdict.prune = verdict.hits.empty();
        else
            verdict.newest = true;
    }

    const QDateTime newest = segmentStarts.empty() ? QDateTime() : segmentStarts.back();
    std::vector<size_t> needed; // the segments of the moments that wait
    for (auto& [key, take] : taken) {
        if (take.segments.empty())
            continue;
        std::vector<size_t> unique;
        for (size_t s : take.segments)
            if (std::find(unique.begin(), unique.end(), s) == unique.end())
                unique.push_back(s);
        take.segments = std::move(unique);
        take.waits = !final && key.first >= newest;
        if (take.waits)
            needed.insert(needed.end(), take.segments.begin(), take.segments.end());
        plan.moments.push_back(std::move(take));
    }
    for (const PlrMomentTake& take : plan.moments) {
        if (take.waits)
            continue;
        for (size_t s : take.segments) {
            if (plan.segments[s].newest || std::find(needed.begin(), needed.end(), s) != needed.end()
                || std::find(plan.removeAfterCopy.begin(), plan.removeAfterCopy.end(), s)
                    != plan.removeAfterCopy.end())
                continue;
            plan.removeAfterCopy.push_back(s);
        }
    }
    return plan;
}
