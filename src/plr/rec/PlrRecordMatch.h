#pragma once
// Which segments make up a moment: the matching of the segment files
// against the moments asked for, and which segments may go. A pure
// function of times; the recorder lists, copies, prunes and assembles by
// its answer (PlrRecordMoments.cpp).
//
// A segment covers the closed span [start, start + S] (S the segment
// length; real durations are never measured). A moment is the time it was
// asked for, its end; it starts L (the moment length) before. For each
// segment in time order and each pending moment, three rules are tested in
// this order, each with its bounds included:
// - start: the segment holds the moment's start; the moment's list becomes
//   this segment alone (an earlier segment that also holds it is dropped);
// - inside: the segment lies wholly within the moment; appended;
// - end: the segment holds the moment's end; appended.
// A moment's list, each segment once, is its segments in time order. The
// newest segment is still being written until the next one starts: a
// moment whose end is not before its start waits, unless the recording has
// ended. The N newest segments are always kept; an older one that no
// pending moment matches is pruned at once; one that a moment taken now
// uses goes once copied, unless a waiting moment needs it too.

#include <QDateTime>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

// One moment asked for: its id (a running number), its local time (the
// moment's end) and the stem of its files (the time "yyyy-MM-dd-hhmmss",
// with "-2", "-3" ... when another moment took that second).
struct PlrMoment {
    int id = 0;
    QDateTime time;
    QString stem;
};

enum class PlrMomentRule { Start, Inside, End };

// What the matching says of one segment.
struct PlrSegmentVerdict {
    struct Hit {
        size_t moment; // index into the pending moments
        PlrMomentRule rule;
    };
    std::vector<Hit> hits; // in the order found
    bool newest = false; // among the N newest: kept whatever matches
    bool prune = false; // older, and no pending moment matches it: removed now
};

// A moment some segment matched.
struct PlrMomentTake {
    size_t moment = 0; // index into the pending moments
    std::vector<size_t> segments; // indices, in time order, each once
    bool waits = false; // ends in the segment still being written
};

struct PlrMomentPlan {
    std::vector<PlrSegmentVerdict> segments; // one a segment, in its order
    std::vector<PlrMomentTake> moments; // the matched moments, by time, then id
    // The segments of the moments taken now, other than the newest and
    // those a waiting moment needs, as first met: they go once copied.
    std::vector<size_t> removeAfterCopy;
};

// segmentStarts: the segments' start times, in ascending order. pending:
// the moments added and not yet handled. final: the recording has ended
// (ffmpeg closed its last segment), so no moment waits.
PlrMomentPlan plrMatchMoments(const std::vector<QDateTime>& segmentStarts,
    const std::vector<PlrMoment>& pending, int32_t momentLength, int32_t segmentLength, int32_t filesKept,
    bool final);
