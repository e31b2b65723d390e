// The recorder's moments: a moment added, the handling of the segments
// (listing, the matching of PlrRecordMatch, pruning, copies, dispatch) and
// the assembly of one moment into Moments/<stem>.mp4.
#include "plr/rec/PlrScreenRecord.h"

#include "aud/AudRecord.h"
#include "xpl/Xlog.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

std::string stampText(const QDateTime& t, const char* format)
{
    return t.toString(QString::fromLatin1(format)).toStdString();
}

} // namespace

int PlrScreenRecord::addMoment()
{
    if (mState != 2 || mMomentDuration < 1) {
        XLOGE(XLOG_MOD_PLR, "[{}] add moment fail because record is not running.", "addMoment");
        return -1;
    }
    PlrMoment moment;
    moment.time = now();
    const QString base = moment.time.toString(QStringLiteral("yyyy-MM-dd-hhmmss"));
    {
        std::lock_guard lock(mMomentsMutex);
        moment.id = ++mNextMomentId;
        // Two moments in one second get their own files.
        moment.stem = base;
        for (int n = 2; std::find(mMomentStems.begin(), mMomentStems.end(), moment.stem) != mMomentStems.end()
             || QFileInfo::exists(mMomentsFolder + QLatin1Char('/') + moment.stem + QStringLiteral(".mp4"));
             ++n)
            moment.stem = base + QStringLiteral("-%1").arg(n);
        mMomentStems.push_back(moment.stem);
        mMoments.push_back(moment);
    }
    XLOGI(XLOG_MOD_PLR, "[{}] new moment:{} (id {})", "addMoment",
        moment.time.toString(QStringLiteral("yyyyMMddhhmmss")).toStdString(), moment.id);
    if (mIsRecording) {
        const QString audio = mTempFolder + QLatin1Char('/') + moment.stem + QStringLiteral(".wav");
        plrCreateDirectoryIfNotExists(audio);
        audSaveRecordBuffer(audio.toStdString().c_str());
    }
    emit momentTriggered(moment.id);
    return moment.id;
}

std::vector<PlrMoment> PlrScreenRecord::pendingMoments() const
{
    std::lock_guard lock(mMomentsMutex);
    std::vector<PlrMoment> out;
    for (const PlrMoment& m : mMoments)
        if (std::find(mHandledMoments.begin(), mHandledMoments.end(), m.id) == mHandledMoments.end())
            out.push_back(m);
    return out;
}

std::string PlrScreenRecord::momentFile(int momentId) const
{
    std::lock_guard lock(mMomentsMutex);
    const auto it = mMomentFiles.find(momentId);
    return it == mMomentFiles.end() ? std::string() : it->second;
}

void PlrScreenRecord::handleFileChanged(const QString& filePath)
{
    static constexpr const char* fn = "handleFileChanged";
    std::lock_guard handling(mHandleMutex);
    XLOGI(XLOG_MOD_PLR, "[{}] filePath:{}", fn, plrLogText(filePath));
    // A link in place of the folder is never listed nor emptied.
    if (!plrIsOwnDirectory(mSegmentsFolder))
        return;
    const bool final = filePath.isEmpty();
    struct Segment {
        QString path, name;
        QDateTime start;
    };
    std::vector<Segment> segments;
    QDir dir(mSegmentsFolder, QStringLiteral("*.mp4"), QDir::Name, QDir::Files | QDir::NoSymLinks);
    for (const QFileInfo& info : dir.entryInfoList()) {
        const QDateTime stamp = plrSegmentStamp(info.fileName());
        if (!stamp.isValid()) {
            XLOGW(XLOG_MOD_PLR, "[{}] {} has no segment stamp: left alone", fn, plrLogText(info.fileName()));
            continue;
        }
        segments.push_back({ info.absoluteFilePath(), info.fileName(), stamp });
    }
    std::stable_sort(segments.begin(), segments.end(),
        [](const Segment& a, const Segment& b) { return a.start < b.start; });
    // ffmpeg names a segment when it opens it, which on a busy machine comes
    // seconds after the recording started: the recording's first segment
    // holds the frames from its start.
    if (mFirstSegment.isEmpty() && !segments.empty())
        mFirstSegment = segments.front().name;
    std::vector<QDateTime> starts;
    for (Segment& f : segments) {
        if (f.name == mFirstSegment)
            f.start = std::min(f.start, firstSegmentStart(f.start));
        starts.push_back(f.start);
    }

    const std::vector<PlrMoment> pending = pendingMoments();
    const PlrMomentPlan plan
        = plrMatchMoments(starts, pending, mMomentDuration, mSegmentTime, mFilesKept, final);
    for (size_t i = 0; i < segments.size(); ++i) {
        const Segment& f = segments[i];
        const PlrSegmentVerdict& verdict = plan.segments[i];
        for (const PlrSegmentVerdict::Hit& hit : verdict.hits) {
            const PlrMoment& m = pending[hit.moment];
            const QDateTime ms = m.time.addSecs(-mMomentDuration);
            if (hit.rule == PlrMomentRule::Start)
                XLOGI(XLOG_MOD_PLR,
                    "[{}] keep the file {}, because it contains the {} moment's start timestamp: {}", fn,
                    plrLogText(f.name), hit.moment, stampText(ms, "yyyyMMdd hhmmss"));
            else if (hit.rule == PlrMomentRule::Inside)
                XLOGI(XLOG_MOD_PLR,
                    "[{}] keep the file {}, because it's in the {} moment's timestamp segment: {}-{}", fn,
                    plrLogText(f.name), hit.moment, stampText(ms, "yyyyMMdd hhmmss"),
                    stampText(m.time, "yyyyMMdd hhmmss"));
            else
                XLOGI(XLOG_MOD_PLR,
                    "[{}] keep the file {}, because it contains the {} moment's end timestamp: {}", fn,
                    plrLogText(f.name), hit.moment, stampText(m.time, "yyyyMMdd hhmmss"));
        }
        if (verdict.prune)
            plrRemoveWorkFile(f.path);
        else if (verdict.newest)
            XLOGI(XLOG_MOD_PLR, "[{}] keep the file {}, because it's in the last {} files.", fn,
                plrLogText(f.name), mFilesKept);
    }

    XLOGI(XLOG_MOD_PLR, "Printing mMomentOriginFiles:");
    for (const PlrMomentTake& take : plan.moments) {
        if (take.waits)
            XLOGI(XLOG_MOD_PLR, "[{}] moment {} ends in the segment being written: it waits", fn,
                pending[take.moment].id);
    }
    for (const PlrMomentTake& take : plan.moments) {
        if (take.waits)
            continue;
        const PlrMoment& moment = pending[take.moment];
        QStringList copies;
        for (size_t j = 0; j < take.segments.size(); ++j) {
            const size_t s = take.segments[j];
            const QString& p = segments[s].path;
            XLOGI(XLOG_MOD_PLR, "[{}] Moment: {}, {} File:{}", fn, stampText(moment.time, "yyyyMMddhhmmss"),
                j, plrLogText(p));
            const QString copy = mTempFolder + QLatin1Char('/') + QFileInfo(p).fileName();
            plrCreateDirectoryIfNotExists(copy);
            if (!QFileInfo::exists(copy))
                plrCopyFileWithCreateDirectory(p, copy);
            if (plan.segments[s].newest)
                XLOGI(XLOG_MOD_PLR, "[{}] File:{} is in the last two segments, keep it.", fn, plrLogText(p));
            copies << copy;
        }
        handleMomentFile(moment, copies);
        std::lock_guard lock(mMomentsMutex);
        mHandledMoments.push_back(moment.id);
    }
    QStringList toDelete;
    if (final) {
        XLOGI(XLOG_MOD_PLR, "[{}] filePath:{} length()=0", fn, plrLogText(filePath));
        for (const Segment& f : segments)
            toDelete << f.path;
    } else {
        for (size_t s : plan.removeAfterCopy)
            toDelete << segments[s].path;
    }
    for (const QString& p : toDelete) {
        XLOGI(XLOG_MOD_PLR, "[{}] delete segment file: {}", fn, plrLogText(p));
        plrRemoveWorkFile(p);
    }
}

QDateTime PlrScreenRecord::firstSegmentStart(const QDateTime& stamp) const
{
    // The start is the clock's; a stamp more than a segment later is not
    // this recording's lag.
    if (!mStartTime.isValid() || mStartTime.secsTo(stamp) > mSegmentTime)
        return stamp;
    return mStartTime;
}

void PlrScreenRecord::handleMomentFile(const PlrMoment& moment, const QStringList& files)
{
    static constexpr const char* fn = "handleMomentFile";
    if (files.isEmpty())
        return;
    QString video = files.first();
    if (files.size() > 1) {
        video = files.first() + QStringLiteral(".mp4");
        ffmpegMergeFiles(files, video);
        if (QFileInfo::exists(video))
            XLOGI(XLOG_MOD_PLR, "[{}] targetFile {} exists.", fn, plrLogText(video));
        else
            XLOGI(XLOG_MOD_PLR, "[{}] mergedFilePath {} does not exist.", fn, plrLogText(video));
        for (const QString& p : files) {
            XLOGI(XLOG_MOD_PLR, "[{}] delete temp file {}.", fn, plrLogText(p));
            plrRemoveWorkFile(p);
        }
    }
    const QString target = mMomentsFolder + QLatin1Char('/') + moment.stem + QStringLiteral(".mp4");
    const QString cut = mTempFolder + QStringLiteral("/no-audio-") + moment.stem + QStringLiteral(".mp4");
    const QString stamp = QFileInfo(video).fileName().mid(8, 14);
    QDateTime fileTime = plrSegmentStamp(QFileInfo(video).fileName());
    if (fileTime.isValid() && QFileInfo(files.first()).fileName() == mFirstSegment)
        fileTime = std::min(fileTime, firstSegmentStart(fileTime));
    const QDateTime momentStart = moment.time.addSecs(-mMomentDuration);
    // Whole seconds from the first segment's start to the moment's start
    // (negative: the moment reaches back before the recording).
    const int start = fileTime.isValid() ? int(fileTime.msecsTo(momentStart) / 1000) : 0;
    XLOGI(XLOG_MOD_PLR,
        "[{}] file time:{}, file name time:{}, moment start time:{}, moment end time:{}, target start "
        "time:{}",
        fn, stampText(fileTime, "yyyyMMddhhmmss"), plrLogText(stamp),
        stampText(momentStart, "yyyyMMddhhmmss"), stampText(moment.time, "yyyyMMddhhmmss"), start);
    ffmpegCropVideo(video, cut, start);
    const QString audio = mTempFolder + QLatin1Char('/') + moment.stem + QStringLiteral(".wav");
    // The comment rides with the mix; a file made otherwise gets it after.
    if (!mJobs.mix(cut, audio, target, metadataWith(kPlrMomentComment)) && QFileInfo::exists(cut)) {
        // The sound could not be added: the moment is kept silent.
        XLOGE(XLOG_MOD_PLR, "[{}] the moment {} is saved without its sound", fn, moment.id);
        plrCopyFile(cut, target);
    }
    for (const QString& p : { video, cut, audio })
        plrRemoveWorkFile(p);
    {
        std::lock_guard lock(mMomentsMutex);
        mMomentFiles[moment.id] = target.toStdString();
    }
    if (QFileInfo::exists(target)) {
        if (!tagVideo(target, kPlrMomentComment))
            XLOGE(
                XLOG_MOD_PLR, "[{}] {} has no comment: the gallery will not list it", fn, plrLogText(target));
        getVideoThumbnail(target.toStdString());
    }
    emit momentCompleted(moment.id, target.toStdString());
}
