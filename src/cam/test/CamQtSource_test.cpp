/*
 * Runs the source through a begin and an end on a host without a camera and checks that the sink
 * hears nothing; a host with one skips the test.
 */
#include "cam/Cam.h"
#include "cam/CamQtSource.h"

#include <QCameraInfo>
#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

class RecordingSink : public CamFrameSink {
public:
    void camCamerasReport(const std::string&, int, const std::string&) override { ++reports; }
    void camCaptureStarted(int) override { ++starts; }
    bool camFrame(const CamFrame&) override
    {
        ++frames;
        return true;
    }
    int reports = 0;
    int starts = 0;
    int frames = 0;
};

// The Qt Multimedia source on a host without a camera (build machines, CI):
// it says so, and a capture begun anyway starts nothing.
TEST(CamQtSource, AHostWithoutACameraStartsNothing)
{
    int argc = 1;
    char name[] = "cam_test";
    char* argv[] = { name, nullptr };
    QCoreApplication app(argc, argv);
    if (!QCameraInfo::availableCameras().isEmpty())
        GTEST_SKIP() << "this host has a camera";

    auto source = camQtSourceCreate();
    EXPECT_FALSE(source->hasCamera());
    EXPECT_EQ(source->maxWidth(), 0u);

    RecordingSink sink;
    source->begin({ "", 640, 480, 30 }, sink);
    // The posted startStep runs here and returns before its first sink call.
    QCoreApplication::processEvents();
    source->end();
    QCoreApplication::processEvents();
    EXPECT_EQ(sink.reports, 0);
    EXPECT_EQ(sink.starts, 0);
    EXPECT_EQ(sink.frames, 0);
    source.reset();
    // Resetting the pointer only posts the deletion, and processEvents leaves deferred deletions
    // waiting, so they are delivered by hand while app still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
