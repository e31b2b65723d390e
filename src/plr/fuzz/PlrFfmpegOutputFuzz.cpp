// Fuzz target: ffmpeg's output as the recorder reads it, any bytes.
//
// ffmpeg describes a video the user picked or the recorder made, metadata
// and all, so what it writes is the video's text as much as its own. The
// input is that output as one text: the description of "-i" (the container
// metadata, the duration), the list of "-encoders", and the comment
// metadata an upload rewrites. A crash found here becomes a corpus entry
// (corpus-ffmpeg/) and a regression test in
// src/plr/test/PlrScreenRecord_test.cpp.

#include "plr/rec/PlrMediaGalleryUpload.h"
#include "plr/rec/PlrRecordEncoder.h"
#include "plr/rec/PlrRecordJobs.h"

#include "PlrFuzzKit.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = plrFuzzProduct();
    (void)ready;
    if (size > 256 * 1024)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const PlrMetadata metadata = plrParseFfmpegMetadata(text);
    if (plrParseFfmpegDuration(text) < 0)
        __builtin_trap();
    plrParseListedEncoders(text);
    plrUploadedComment(metadata, "v1", true);
    plrUploadedComment(metadata, "v1", false);
    return 0;
}
