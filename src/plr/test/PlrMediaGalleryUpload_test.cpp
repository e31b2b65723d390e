// Uploads of the gallery's videos against the local cloud: the video record,
// the file's bytes in the multipart request, the comment written into the
// file (read back with ffprobe), the poll to "Published", the duration
// limit, every way an upload can fail (each ends with the failure status,
// the item offered again and the file untouched), the token refresh of the
// record's request, and the poll's pauses and end.
#include "PlrCoreSvcKit.h"
#include "PlrTestUtil.h"

#include "plr/process/PlrHosts.h"
#include "plr/rec/PlrMediaGalleryBackend.h"
#include "plr/rec/PlrMediaGalleryUpload.h"
#include "plr/rec/PlrScreenRecord.h"
#include "plr/rec/RecHost.h"

#include "cld/Cld.h"
#include "cld/CldTest.h"
#include "cloudfixture/CloudFixture.h"
#include "conf/Conf.h"
#include "testkit/KboTest.h"
#include "testkit/KboTestGui.h"
#include "testkit/KboTestQml.h"
#include "testkit/XplTestLog.h"
#include "ui/Ui.h"
#include "ui/UiQmlContract.h"
#include "xpl/Xstr.h"

#include <QCoreApplication>
#include <QImage>
#include <QPointer>
#include <QProcess>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QThread>

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrMediaGalleryUpload_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Upper bound that UploadEnv::wait passes on, and so that of waitSent and waitEnded. A wait is
// over as soon as its condition holds, so the length costs time only when a test is about to fail.
constexpr auto kWait = 30s;

std::string readFile(const fs::path& p) { return plrTestReadFile(p); }

// One second of ffmpeg's test picture with the comment (none when empty).
void makeClip(const fs::path& path, const std::string& comment)
{
    // Ten frames of 64x48, so a clip is quick to make and still a real mp4 that ffprobe can read.
    // "-v error" leaves only errors on stderr, which the exit code check below prints.
    QStringList args { "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1",
        "-c:v", "libx264", "-pix_fmt", "yuv420p" };
    // With an empty comment the option is left out altogether, so the file has no comment written
    // by this call, as in the "Recording-1" case.
    if (!comment.empty())
        args << "-metadata" << QString::fromStdString("comment=" + comment);
    args << QString::fromStdString(path.string());
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", args);
    // gtest's ASSERT macros return from the enclosing function without a value, which is why
    // makeClip returns void.
    ASSERT_TRUE(ffmpeg.waitForFinished(60000));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
}

// A clip made once for each comment, copied to path.
void clip(const fs::path& path, const std::string& comment)
{
    // Keyed by the comment text and kept for the life of the process, so ffmpeg runs once for each
    // different comment however many tests ask for it.
    static std::map<std::string, fs::path> made;
    auto it = made.find(comment);
    if (it == made.end()) {
        // The map's size numbers the directory: the first comment gets "clip0", the second
        // "clip1". It is read before the emplace, so two entries cannot share a directory.
        const fs::path first = kboTestMakeDir("clip" + std::to_string(made.size())) / "clip.mp4";
        makeClip(first, comment);
        it = made.emplace(comment, first).first;
    }
    // The upload writes its comment into the file it sends, so tests get a copy. Handing out the
    // cached clip itself would leave a changed file for the next user of the same comment.
    fs::copy_file(it->second, path, fs::copy_options::overwrite_existing);
}

// The file's container comment as ffprobe reads it.
std::string probedComment(const fs::path& path)
{
    QProcess ffprobe;
    // "nw=1:nk=1" drops the section wrapper and the key, so the output is the bare comment. A file
    // without the tag gives an empty string, which no error marks.
    ffprobe.start("ffprobe",
        { "-v", "error", "-show_entries", "format_tags=comment", "-of", "default=nw=1:nk=1",
            QString::fromStdString(path.string()) });
    EXPECT_TRUE(ffprobe.waitForFinished(60000));
    return ffprobe.readAllStandardOutput().trimmed().toStdString();
}

// The comment's string members ("(none)" for a member that is missing or no string).
std::map<std::string, std::string> commentObject(const fs::path& path)
{
    const std::string text = probedComment(path);
    // Parsing with an error code instead of an exception turns a bad comment into a failed
    // expectation that shows the text. The caller then gets an empty map, and its lookups with []
    // yield empty strings.
    boost::system::error_code ec;
    const boost::json::value v = boost::json::parse(text, ec);
    EXPECT_TRUE(!ec && v.is_object()) << text;
    std::map<std::string, std::string> out;
    if (!ec && v.is_object())
        for (const auto& [key, value] : v.as_object())
            out[std::string(key)] = value.is_string() ? std::string(value.as_string()) : "(none)";
    return out;
}

// The player as the uploads see it: QML calls and sign-ins recorded, the
// account on the local cloud ("https://sso.example", routed there), the
// test's recorder, the GUI thread's event loop.
class UploadHost final : public RecHost {
public:
    RecSession session() override { return { "Pie64", 0, 0, 0 }; }
    void runOnGui(bool queued, std::function<void()> fn) override { plrTestRunOnGui(queued, std::move(fn)); }
    void callQml(Qml where, const char* function, const QVariantList& args, bool queued) override
    {
        // A call becomes one string, the function and its arguments joined by "|", with booleans
        // spelled "true" or "false". callQml("fShowToast", {"x", true}) is recorded as
        // "fShowToast|x|true", the form the tests compare with.
        std::string call = function;
        for (const QVariant& a : args)
            call += "|" + a.toString().toStdString();
        {
            // Workers started by startWorker run on threads of their own while the test thread
            // reads the list, so calls is touched only under the mutex. The call is recorded here,
            // when it is made, even if its delivery to the window is queued.
            std::lock_guard lock(mutex);
            calls.push_back(call);
        }
        if (where != Qml::GalleryWindow)
            return;
        // The gallery window, while one is open.
        runOnGui(queued, [this, name = QByteArray(function), args] {
            // Tested when the function runs, not when it is queued: the window can be deleted in
            // between, and the QPointer is null by then. The name and the arguments are captured
            // as copies because the caller's may be gone.
            if (window)
                uiQmlInvoke(window, name.constData(), args, Qt::DirectConnection);
        });
    }
    QString tr(const char* text) override { return QString::fromUtf8(text); }
    void openFolder(const QString&) override { }
    void selectFile(const QString&) override { }
    void showRecordingUnsupported() override { }
    PlrScreenRecord* recorder() override { return &rec; }
    bool momentsSignedIn() override { return confGetBool("kbo.zintra_signin_completed"); }
    RecAccountSettings accountSettings() override
    {
        // The limit is read afresh at each call, so a test can change maxSeconds between two
        // uploads of the same host.
        return { "https://sso.example", "cid", "c-secret", maxSeconds };
    }
    bool reloadConfInAllInstances(bool) override { return true; }
    void signinToZinTra() override
    {
        // The sign-in opens user interface, so it must arrive on the GUI thread whichever thread
        // met the expired token. The bare name recorded below is what the 401 test counts.
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        std::lock_guard lock(mutex);
        calls.push_back("signinToZinTra");
    }
    bool openUrl(const std::string&) override { return false; }
    std::string foregroundPackage() override { return "com.example.game"; }
    bool startWorker(const char*, std::function<void()> work) override
    {
        // Nothing joins the detached thread, so a test has to wait for an effect of the work (a
        // request sent, an item's state, a recorded call) before it checks results.
        std::thread(std::move(work)).detach();
        return true;
    }
    bool galleryWindowOpen() override { return window != nullptr; }

    // Returns the calls and empties the list in one step. Tests call it just before an upload so
    // that a status left by an earlier one cannot satisfy a later check; peekCalls leaves the list
    // as it is.
    std::vector<std::string> takeCalls()
    {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
    std::vector<std::string> peekCalls()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
    // Matches the whole string, arguments included, so a status with the right text but another
    // icon or flag does not count.
    bool called(const std::string& call)
    {
        std::lock_guard lock(mutex);
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }

    PlrScreenRecord rec;
    // Atomic because the test thread sets it while accountSettings may be read from a worker. 900
    // seconds is the 15 minutes named in the refusal.
    std::atomic<int> maxSeconds { 900 };
    // Becomes null by itself when the window is deleted, which makes galleryWindowOpen false and
    // stops callQml from forwarding.
    QPointer<QObject> window;
    std::mutex mutex;
    std::vector<std::string> calls;
};

// The failure status in the recorded form of callQml. waitEnded looks for exactly this string, so
// a change of the text, icon or flags makes every wait for a failed upload time out.
const std::string kFailure
    = "fSetStatusText|An error occurred while uploading your file, Please try again|ErrorSmall|false|true";

// Everything an upload needs, built in dependency order: the configuration is loaded before its
// values are set, the cloud starts after them, the folders exist before the model is filled, and
// the host is installed before anything asks for the recorder or the account. The destructor
// undoes the global parts, so each test starts from the same state.
struct UploadEnv {
    UploadEnv()
    {
        EXPECT_NE(kboTestGuiApp(), nullptr);
        const fs::path data = plrTestInstallProduct(plrTestConfFor({ "Pie64" }));
        EXPECT_EQ(confInit(xstrPathToUtf8(data / "kestrabox.conf"), false, false), 0);
        EXPECT_EQ(confSetCurrentInstance("Pie64"), 0);
        confSetString("kbo.token", "tok-1");
        confSetString("kbo.refresh_token", "ref-1");
        confSetString("kbo.channel_handle", "chan");
        confSetBool("kbo.zintra_signin_completed", true);
        confSetString("kbo.kestrabox_cloud_url", "https://cloud.example");
        EXPECT_EQ(confCommit(), 0);
        cldTestReset();
        EXPECT_EQ(cldInit("Pie64", false), 0);
        folders.recordingsDir = kboTestMakeDir("videos") / "KestraBox-Pie64";
        folders.momentsDir = folders.recordingsDir / "Moments";
        // Moments lies inside the recordings folder, so this one call creates both.
        fs::create_directories(folders.momentsDir);
        plrSetMediaFolders(folders);
        gallery.populateModel(); // the empty folders: the grid's proxy gets its model
        recSetHost(&host);
        host.rec.setAppInfo("com.example.game", "Game");
        // Polls follow each other after 50 ms, which keeps the tests short. The poll test's
        // expected pauses of 50, 100 and 200 ms derive from this number.
        plrSetUploadPollPauseForTest(50);
    }
    ~UploadEnv()
    {
        // Runs before the members are destroyed, so the cloud is stopped and the pointer to host
        // withdrawn while host still exists.
        cldDeinit();
        recSetHost(nullptr);
        plrInstallHosts();
        plrSetUploadPollPauseForTest(0);
        plrResetUploadsForTest();
    }

    // A video of the gallery: a real clip (with the comment) or, with
    // content, a file of that text.
    fs::path add(const std::string& stem, bool isMoment, const std::string& comment = "",
        const std::string& content = "")
    {
        const fs::path p = (isMoment ? folders.momentsDir : folders.recordingsDir) / (stem + ".mp4");
        if (content.empty())
            clip(p, comment);
        else
            plrTestWriteFile(p, content);
        // Added by hand after the file is written, so the item is in the model when add returns
        // and the test can upload it at once.
        gallery.addMediaItem(p.string(), isMoment);
        return p;
    }
    PlrMediaGalleryItem item(const fs::path& p) const
    {
        // Looked up by path on each call, so callers see the model's present state. The result can
        // be null, which waitEnded checks before using it.
        return gallery.itemModel().getItemByFilePath(QString::fromStdString(p.string()));
    }
    bool wait(const std::function<bool()>& done) { return plrTestWaitUntil(done, kWait); }
    // The requests of a path sent so far.
    static std::vector<CldTestSent> sentTo(const std::string& path)
    {
        std::vector<CldTestSent> out;
        // A GET of the route is known by its full address, a post by its path.
        for (const CldTestSent& s : cldTestSent())
            if (s.path.ends_with(path))
                out.push_back(s);
        return out;
    }
    bool waitSent(const std::string& path, size_t n)
    {
        // At least n, since a poll may have sent more by the time it is looked at. The count
        // includes earlier requests to the path, so tests either reset the cloud first or add to a
        // count they took before.
        return wait([&] { return sentTo(path).size() >= n; });
    }
    // The upload has ended: the item publishes no more.
    bool waitEnded(const fs::path& p)
    {
        // isPublishing is also false before an upload begins, so the failure status must have been
        // seen as well. This therefore suits failing uploads only, and needs takeCalls before the
        // upload or an older failure would end the wait at once.
        return wait([&] { return item(p) && !item(p)->isPublishing && host.called(kFailure); });
    }

    // Members are destroyed in reverse order, so the gallery goes before the folders and the host.
    // Keep the host first.
    UploadHost host;
    PlrMediaFolders folders;
    MediaGalleryBackend gallery;
};

constexpr char kCreate[] = "/api/vid/v1/createVideo";
constexpr char kInfo[] = "/api/vid/v1/getVideoInfo";
constexpr char kStats[] = "/qv_suite/miscellaneousstats";

// The values are pasted in unescaped, so they must hold no quotes or backslashes. channelId is
// part of the reply because a record without it is refused, as the failure cases show.
std::string created(const std::string& uploadUrl, const std::string& videoId)
{
    return R"({"uploadUrl":")" + uploadUrl + R"(","videoId":")" + videoId + R"(","channelId":"c-1"})";
}

std::string state(const std::string& s) { return R"({"video":{"state":")" + s + R"("}})"; }

} // namespace

TEST(PlrMediaGalleryUpload, AVideoIsCreatedSentCommentedAndPolledUntilPublished)
{
    if (plrTestInChild())
        return;
    UploadEnv env;
    XplTestLog log;
    struct Case {
        bool isMoment;
        bool automatic; // a new moment's upload: it leaves the side bar's loader alone
        const char* stem;
        const char* comment; // the file's before the upload
        const char* channelHandle;
        const char* published; // the status once published
        const char* statistic;
    };
    // Between them the cases cover a recording without a comment, a moment started by the user
    // with a member to keep and no known channel, and a moment uploaded automatically.
    const Case cases[] = {
        { false, false, "Recording-1", "", "chan", "Recording uploaded to your Zintra account",
            "recording_uploaded" },
        { true, false, "moment-1", R"({"mode":"moments","extra":"kept"})", "",
            "Moments uploaded to your Zintra account", "moments_uploaded" },
        { true, true, "moment-2", R"({"mode":"moments"})", "chan", "Moments uploaded to your Zintra account",
            "moments_uploaded" },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stem);
        ++n;
        // The id and the upload address differ by case ("v-1" with "/up/1", then "v-2" with
        // "/up/2"), so a late request or log line of one case cannot pass for the next one's.
        const std::string id = "v-" + std::to_string(n);
        const std::string up = "/up/" + std::to_string(n);
        cldTestReset();
        confSetString("kbo.channel_handle", c.channelHandle);
        cldTestSetReply(kCreate, 0, created("https://upload.example" + up, id));
        cldTestSetReply(up, 0, "{}");
        // "Processing" holds the poll open, so the state between upload and publication can be
        // examined for as long as needed. It must be set before the upload starts.
        cldTestSetReply(kInfo, 0, state("Processing"));
        cldTestSetReply("/api/vid/v1/getChannel", 0, R"({"channelHandle":"chan"})");
        const fs::path video = env.add(c.stem, c.isMoment, c.comment);
        // Read before the upload, because the file changes once the comment is written. The bytes
        // sent must be these, without the new comment.
        const std::string bytes = readFile(video);
        env.host.takeCalls();

        // Two ways in: uploadMoments is what the gallery's button uses, and uploadZintraMoment
        // with false as its last argument is an upload nobody asked for by hand.
        if (c.automatic)
            env.gallery.uploadZintraMoment(video.string(), true, false);
        else
            env.gallery.uploadMoments(QString::fromStdString(video.string()), c.isMoment);
        ASSERT_TRUE(env.waitSent(kCreate, 1));
        EXPECT_TRUE(env.item(video)->isPublishing);
        const CldTestSent create = env.sentTo(kCreate)[0];
        EXPECT_EQ(create.header("Authorization"), "Bearer tok-1");
        const boost::json::object body = boost::json::parse(create.body).as_object();
        EXPECT_EQ(body.at("title").as_string(), c.stem);
        EXPECT_EQ(body.at("appPackageName").as_string(), "com.example.game");
        EXPECT_EQ(body.at("appName").as_string(), "Game");
        EXPECT_EQ(body.at("tags").as_array().at(0).as_string(), c.isMoment ? "moments" : "fullRecording");

        // The file, whole, to the record's address.
        ASSERT_TRUE(env.waitSent(up, 1));
        const CldTestSent sent = env.sentTo(up)[0];
        EXPECT_EQ(sent.url, "https://upload.example" + up);
        EXPECT_EQ(sent.field("file"), bytes);
        // The token belongs to the account's server. The upload address comes out of a reply and
        // may be another host, so the token must not go along.
        EXPECT_TRUE(sent.header("Authorization").empty());

        // Polled: the item has its id and the file its comment, not synced yet.
        ASSERT_TRUE(env.waitSent(kInfo, 2));
        EXPECT_EQ(env.sentTo(kInfo)[0].url, "https://sso.example/api/vid/v1/getVideoInfo?videoId=" + id);
        EXPECT_EQ(env.sentTo(kInfo)[0].header("Authorization"), "Bearer tok-1");
        ASSERT_TRUE(env.wait([&] { return env.item(video)->videoId.toStdString() == id; }));
        EXPECT_FALSE(env.item(video)->synced);
        EXPECT_TRUE(env.item(video)->isPublishing);
        std::map<std::string, std::string> comment = commentObject(video);
        EXPECT_EQ(comment["mode"], c.isMoment ? "moments" : "fullRecording");
        EXPECT_EQ(comment["uploadStatus"], "true");
        EXPECT_EQ(comment["videoId"], id);
        // Only "moment-1" started with an extra member. Its survival shows that the upload adds to
        // the file's comment and does not replace it.
        if (c.isMoment && !c.automatic) {
            EXPECT_EQ(comment["extra"], "kept");
        }

        // Other states, then "Published".
        cldTestSetReply(kInfo, 0, state("Uploaded"));
        // Counted after the reply was changed, so one request more than this is sure to be
        // answered with "Uploaded". The upload has to survive that answer too before "Published"
        // is offered.
        const size_t before = env.sentTo(kInfo).size();
        ASSERT_TRUE(env.waitSent(kInfo, before + 1));
        cldTestSetReply(kInfo, 0, state("Published"));
        ASSERT_TRUE(env.wait([&] { return env.item(video)->synced; }));
        EXPECT_FALSE(env.item(video)->isPublishing);
        EXPECT_FALSE(env.item(video)->uploadFailed);
        EXPECT_TRUE(XplTestLog::contains("Video published : " + id));

        const std::vector<std::string> calls = env.host.peekCalls();
        // The first call since takeCalls must be the status that announces the upload, worded by
        // kind.
        EXPECT_EQ(calls.front(),
            c.isMoment
                ? "fSetStatusText|Uploading Moment to your Zintra account|Loader_bright|true|false"
                : "fSetStatusText|Uploading Recording to your Zintra account|Loader_bright|true|false");
        // Waited for, as the status may reach the host a little after the item turns synced.
        EXPECT_TRUE(env.wait([&] {
            return env.host.called(
                std::string("fSetStatusText|") + c.published + "|SuccessOutline|false|true");
        }));
        // True for "moment-1" alone: a recording has no such loader, and an automatic upload must
        // leave the loader alone.
        EXPECT_EQ(env.host.called("fToggleMediaLoaderState|false|Your moment is saved."),
            c.isMoment && !c.automatic);
        // The statistic with the video id; the channel fetched only when none is known.
        ASSERT_TRUE(env.waitSent(kStats, 1));
        const CldTestSent stat = env.sentTo(kStats)[0];
        EXPECT_EQ(stat.field("event_type"), c.statistic);
        EXPECT_EQ(stat.field("app_package"), "com.example.game");
        EXPECT_EQ(stat.field("arg2"), id);
        EXPECT_FALSE(stat.has("arg1"));
        // The first character is zero for an empty handle, so "moment-1" expects one getChannel
        // request and the cases with "chan" expect none.
        EXPECT_EQ(env.sentTo("/api/vid/v1/getChannel").size(), *c.channelHandle ? 0u : 1u);
        EXPECT_FALSE(XplTestLog::contains("tok-1"));
    }
}

// A portal may give a new upload an id an item already has (a video
// uploaded again, a portal that reuses ids): "Published" ends the upload of
// the item that was sent, not of the first item with that id, so that no
// spinner is left running.
TEST(PlrMediaGalleryUpload, PublishedEndsTheUploadOfItsOwnItemWhateverItemSharesItsId)
{
    if (plrTestInChild())
        return;
    UploadEnv env;
    cldTestSetReply(kCreate, 0, created("https://upload.example/up/same", "v-same"));
    cldTestSetReply("/up/same", 0, "{}");
    // Published at the first poll, so the test goes straight to the question of which item is
    // ended.
    cldTestSetReply(kInfo, 0, state("Published"));
    const fs::path sent = env.add("moment-sent", true, R"({"mode":"moments"})");
    // Newer, so above it in the model, and uploaded before under that id.
    const fs::path earlier = env.add("moment-earlier", true, R"({"mode":"moments"})");
    // With the id set and the item synced already, an ending looked up by id alone would find this
    // item, change nothing and leave the sent one publishing. The wait below would then time out.
    env.gallery.itemModel().setItemVideoId(QString::fromStdString(earlier.string()), "v-same");
    env.gallery.itemModel().setItemSyncedByPath(QString::fromStdString(earlier.string()));

    env.gallery.uploadMoments(QString::fromStdString(sent.string()), true);
    ASSERT_TRUE(env.wait([&] { return env.item(sent)->synced; }));
    EXPECT_FALSE(env.item(sent)->isPublishing);
    EXPECT_EQ(env.item(sent)->videoId, "v-same");
    EXPECT_FALSE(env.gallery.isAnyMediaInPublishingState(true));
    EXPECT_TRUE(env.item(earlier)->synced);
}

TEST(PlrMediaGalleryUpload, RecordingsLongerThanTheLimitAreRefusedBeforeAnyRequest)
{
    if (plrTestInChild())
        return;
    UploadEnv env;
    XplTestLog log;
    // ffmpeg's description of a file is the file's own text.
    const fs::path script = kboTestMakeDir("fake-ffmpeg") / "ffmpeg";
    // The script finds the argument after "-i", prints that file to stderr and exits with 1, as
    // ffmpeg does when it is given an input and no output. A text file can thus claim any
    // duration.
    plrTestWriteFile(script,
        "#!/bin/sh\nwhile [ $# -gt 0 ]; do [ \"$1\" = -i ] && f=$2; shift; done\ncat \"$f\" >&2\nexit 1\n");
    fs::permissions(script, fs::perms::owner_all);
    PlrScreenRecord::setFfmpegProgramForTest(QString::fromStdString(script.string()));
    cldTestSetReply(kCreate, 1, ""); // an upload that goes ahead ends at its first request
    struct Case {
        int limit;
        const char* duration;
        bool isMoment;
        const char* minutes; // in the refusal; null: uploaded
    };
    // The limit itself is allowed: 00:15:00 is 900 s and passes, 00:15:01 is 901 s and is refused.
    // The refusal names whole minutes, so a limit of 59 s gives 59 / 60 = 0 when the one-minute
    // file exceeds it.
    const Case cases[] = {
        { 900, "00:15:00.00", false, nullptr }, // exactly the limit
        { 900, "00:15:01.00", false, "15" }, { 59, "00:01:00.00", false, "0" },
        { 900, "none", false, nullptr }, // a duration that cannot be read
        { 900, "01:00:00.00", true, nullptr }, // moments are not measured
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + " " + c.duration);
        env.host.maxSeconds = c.limit;
        const fs::path video = env.add("v" + std::to_string(++n), c.isMoment, "",
            std::string("  Duration: ") + c.duration + ", start: 0.000000, bitrate: 1 kb/s\n");
        // The cloud is not reset between these cases, so requests are counted from here: a refused
        // video must add none, an accepted one adds one.
        const size_t creates = env.sentTo(kCreate).size();
        env.host.takeCalls();
        env.gallery.uploadMoments(QString::fromStdString(video.string()), c.isMoment);
        if (c.minutes) {
            const std::string refused
                = std::string("fSetStatusText|Video upload failed: The uploaded video exceeds the ")
                + c.minutes + "-minute maximum duration limit.|ErrorSmall|false|true";
            ASSERT_TRUE(env.wait([&] { return env.host.called(refused); }));
            // Refused on the way to the request: none was made, nothing publishes.
            EXPECT_EQ(env.sentTo(kCreate).size(), creates);
            EXPECT_FALSE(env.item(video)->isPublishing);
            EXPECT_TRUE(XplTestLog::contains("max seconds: " + std::to_string(c.limit)));
        } else {
            ASSERT_TRUE(env.waitSent(kCreate, creates + 1));
            // An accepted video still ends in failure, because the create request is set to fail.
            // Waiting for that end keeps its failure status out of the next case.
            ASSERT_TRUE(env.waitEnded(video));
        }
    }
    // The program is a static setting and would outlive this test, so the default is restored.
    PlrScreenRecord::setFfmpegProgramForTest({});
}

// One upload a case that fails as the case says: the failure status, the
// item offered again (and a new upload of it starting), the file and its
// comment as they were. The upload addresses are on a local cloud of the
// test's own, over https.
struct FailureCase {
    // Not just a label: the name "file gone" makes expectCleanFailures delete the file before the
    // upload.
    const char* name;
    // Only 200 or not matters here: 200 becomes the cloud's result 0, and anything else, such as
    // 503, becomes 1.
    int createStatus;
    std::string createBody;
    CloudReply upload;
    // Whether the upload address received a request at all. The "Moments upload failed" toast is
    // expected in just those cases.
    bool fileSent;
    // Part of a log line the failure must leave; an empty string skips the check.
    const char* logged;
};

void expectCleanFailures(UploadEnv& env, CloudFixture& uploads, const std::vector<FailureCase>& cases)
{
    int n = 0;
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        cldTestReset();
        // The fixture keeps its own list of requests, which cldTestReset does not stand in for.
        // Without this, a file sent in one case would count in the next.
        uploads.clearRequests();
        cldTestSetReply(kCreate, c.createStatus == 200 ? 0 : 1, c.createBody);
        uploads.setReply("/up", c.upload);
        // Taken before n is raised, so f1 is a moment, f2 a recording, f3 a moment again. Both
        // kinds are covered without doubling the cases.
        const bool isMoment = n % 2 == 0;
        const fs::path video = env.add("f" + std::to_string(++n), isMoment, R"({"mode":"moments"})");
        const std::string bytes = readFile(video);
        const std::string comment = probedComment(video);
        // Removed after the item was added and the bytes were read, so the model still offers a
        // video whose file has vanished.
        if (std::string(c.name) == "file gone")
            fs::remove(video);
        env.host.takeCalls();
        env.gallery.uploadZintraMoment(video.string(), isMoment, true);
        ASSERT_TRUE(env.waitEnded(video));
        EXPECT_TRUE(env.item(video)->uploadFailed);
        EXPECT_FALSE(env.item(video)->synced);
        // No id is kept even where the record had been created, as with "v-3": a failed item must
        // not look like one that was uploaded.
        EXPECT_TRUE(env.item(video)->videoId.isEmpty());
        EXPECT_EQ(!uploads.requests().empty(), c.fileSent);
        if (*c.logged) {
            EXPECT_TRUE(XplTestLog::contains(c.logged));
        }
        EXPECT_EQ(env.host.called("fToggleMediaLoaderState|false|Your moment is saved."), isMoment);
        EXPECT_EQ(env.host.called("fShowToast|Moments upload failed"), c.fileSent);
        // False only for "file gone", where there is nothing to compare.
        if (fs::exists(video)) {
            EXPECT_EQ(readFile(video), bytes);
            EXPECT_EQ(probedComment(video), comment);
        }
        // Offered again: a new upload of the item starts.
        env.host.takeCalls();
        cldTestSetReply(kCreate, 1, "");
        env.gallery.uploadMoments(QString::fromStdString(video.string()), isMoment);
        // One create request from the upload that failed and one from the new attempt. The reset
        // at the top of the case makes the count start from zero.
        ASSERT_TRUE(env.wait([&] { return env.sentTo(kCreate).size() == 2; }));
        ASSERT_TRUE(env.waitEnded(video));
    }
}

TEST(PlrMediaGalleryUpload, AFailedRecordRequestEndsTheUploadWithTheFileUntouchedAndOffersItAgain)
{
    if (plrTestInChild())
        return;
    UploadEnv env;
    XplTestLog log;
    CloudFixture uploads;
    ASSERT_TRUE(uploads.ok());
    // The fixture's https certificate is signed by its own authority. Unless that is trusted,
    // uploads would fail in the TLS handshake and not for the reason under test.
    cldTestTrustAuthority(CloudFixture::authorityFile());
    const std::string base = uploads.httpsBase();
    // Each record fails before the file is touched, so no request may reach the fixture. Two of
    // them carry a usable address or a complete record: a missing channelId or a plain http
    // address is enough to stop the upload.
    expectCleanFailures(env, uploads,
        {
            { "record refused", 503, "", CloudReply::of("{}"), false, "" },
            { "record without channelId", 200, R"({"uploadUrl":")" + base + R"(/up","videoId":"v-1"})",
                CloudReply::of("{}"), false, "Failed to parse zintra upload url. exc " },
            { "record not JSON", 200, "<html>", CloudReply::of("{}"), false,
                "Failed to parse zintra upload url. exc " },
            { "address not https", 200, created(uploads.httpBase() + "/up", "v-2"), CloudReply::of("{}"),
                false, "the upload address is not https" },
        });
}

TEST(PlrMediaGalleryUpload, AFileThatIsNotTakenEndsTheUploadWithTheFileUntouchedAndOffersItAgain)
{
    if (plrTestInChild())
        return;
    UploadEnv env;
    XplTestLog log;
    CloudFixture uploads;
    ASSERT_TRUE(uploads.ok());
    cldTestTrustAuthority(CloudFixture::authorityFile());
    const std::string base = uploads.httpsBase();
    // These records are valid, so the failure comes at the file itself. A cut connection still
    // counts as sent, since the fixture had received the request; a missing file stops the upload
    // before any request.
    expectCleanFailures(env, uploads,
        {
            { "file refused", 200, created(base + "/up", "v-3"), CloudReply::of("", 500), true,
                "Moments uploaded failed" },
            { "connection cut", 200, created(base + "/up", "v-4"), CloudReply::closing(), true,
                "Moments uploaded failed" },
            { "file gone", 200, created(base + "/up", "v-5"), CloudReply::of("{}"), false,
                "the file cannot be sent" },
        });
}

TEST(PlrMediaGalleryUpload, ThePollWaitsLongerAfterEachFailureRunsOnceAVideoAndEndsAtSignOut)
{
    if (plrTestInChild())
        return;
    UploadEnv env;
    XplTestLog log;
    cldTestSetReply(kInfo, 1, ""); // every poll fails
    // The second call for the same id is turned away while the first poll runs. Two polls side by
    // side would double the requests and mix up the pauses read below.
    env.gallery.getVideoInfo("v-9", true);
    env.gallery.getVideoInfo("v-9", true);
    EXPECT_TRUE(XplTestLog::contains("GetVideoInfo: v-9 is polled already"));
    // The fourth request follows the third pause, so at least three pauses have been logged by
    // now.
    ASSERT_TRUE(env.waitSent(kInfo, 4));
    // The pauses double from the first (50 ms here) after each failure in a row.
    std::vector<std::string> pauses;
    for (const std::string& line : XplTestLog::texts())
        if (line.starts_with("GetVideoInfo: the next request for v-9 in "))
            pauses.push_back(line.substr(line.rfind(' ', line.size() - 4) + 1));
    ASSERT_GE(pauses.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(pauses.begin(), pauses.begin() + 3),
        (std::vector<std::string> { "50 ms", "100 ms", "200 ms" }));
    EXPECT_TRUE(XplTestLog::contains("Failed in GetVideoInfo."));

    // Signed out: the poll ends at its next turn, and a new one sends nothing.
    confSetBool("kbo.zintra_signin_completed", false);
    // The poll may be in the middle of a pause when the sign-out happens, so its end is awaited,
    // not checked at once.
    ASSERT_TRUE(
        env.wait([] { return XplTestLog::contains("GetVideoInfo: signed out, the poll of v-9 ends"); }));
    const size_t sent = env.sentTo(kInfo).size();
    env.gallery.getVideoInfo("v-10", false);
    // Proving that nothing was sent needs a point to wait for. Once this statistic has arrived and
    // the cloud is idle, a request of "v-10" would have shown up in the count.
    cldSendMomentsStats("marker", "", "", "");
    ASSERT_TRUE(env.waitSent(kStats, 1));
    ASSERT_TRUE(cldTestWaitIdle());
    EXPECT_EQ(env.sentTo(kInfo).size(), sent);

    // Signed in again, the same video may be polled again; a state other
    // than "Published" is asked again after the plain pause.
    confSetBool("kbo.zintra_signin_completed", true);
    cldTestSetReply(kInfo, 0, state("Processing"));
    // The log still holds "is polled already" and "in 100 ms" from the first part, which would
    // break the two checks below.
    XplTestLog::clear();
    env.gallery.getVideoInfo("v-9", true);
    // Three requests have two pauses between them. With failures the second would be 100 ms, so
    // its absence from the log shows that an ordinary answer does not lengthen the pause.
    ASSERT_TRUE(env.waitSent(kInfo, sent + 3));
    EXPECT_FALSE(XplTestLog::contains("is polled already"));
    EXPECT_FALSE(XplTestLog::contains("in 100 ms"));
}

TEST(PlrMediaGalleryUpload, TheUploadedCommentKeepsTheFilesMembersOrMakesTheKind)
{
    struct Case {
        const char* comment; // null: none
        bool isMoment;
        const char* expected;
    };
    // The text is compared exactly, so member order counts: known members keep their place, as
    // "old" is replaced where it stood, and new ones go to the end. The mode is filled in from the
    // kind only when it is missing. A comment that is empty, no JSON or no object is treated as
    // none, while other members, even a number, are kept.
    const Case cases[] = {
        { R"({"mode":"moments","x":"1"})", true,
            R"({"mode":"moments","x":"1","uploadStatus":"true","videoId":"v"})" },
        { R"({"mode":"fullRecording","uploadStatus":"false","videoId":"old"})", false,
            R"({"mode":"fullRecording","uploadStatus":"true","videoId":"v"})" },
        { nullptr, false, R"({"mode":"fullRecording","uploadStatus":"true","videoId":"v"})" },
        { "", true, R"({"mode":"moments","uploadStatus":"true","videoId":"v"})" },
        { "not json", true, R"({"mode":"moments","uploadStatus":"true","videoId":"v"})" },
        { R"(["mode"])", false, R"({"mode":"fullRecording","uploadStatus":"true","videoId":"v"})" },
        { R"({"x":1})", true, R"({"x":1,"mode":"moments","uploadStatus":"true","videoId":"v"})" },
    };
    for (const Case& c : cases) {
        // The title shows that metadata other than the comment has no part in the result.
        PlrMetadata metadata { { "title", "t" } };
        if (c.comment)
            metadata["comment"] = c.comment;
        EXPECT_EQ(plrUploadedComment(metadata, "v", c.isMoment), c.expected)
            << (c.comment ? c.comment : "(none)");
    }
}

TEST(PlrMediaGalleryUpload, TheGalleryWindowShowsTheStatusOffersAFailedRecordingAgainAndMayClose)
{
    if (plrTestInChild())
        return;
    UploadEnv env;
    XplTestLog log;
    uiInitQml();
    // Set before the window is created, because its QML bindings look up mediaBackend as soon as
    // they are first evaluated.
    uiSetContextProperty(QStringLiteral("mediaBackend"), &env.gallery);
    QImage picture(32, 20, QImage::Format_RGB32);
    picture.fill(Qt::darkBlue);
    ASSERT_TRUE(
        picture.save(QString::fromStdString((env.folders.recordingsDir / "Recording-2.jpg").string())));
    fs::path video = env.add("Recording-2", false);
    plrSetGalleryInitialTab(PLR_GALLERY_TAB_RECORDINGS);
    QQmlComponent component(uiGetQmlEngine(), QUrl(QStringLiteral("qrc:/PlrMediaGalleryWindow.qml")));
    // A QPointer, as the test deletes the window halfway and the host holds a pointer to it too.
    QPointer<QQuickWindow> window = qobject_cast<QQuickWindow*>(component.create());
    ASSERT_NE(window, nullptr) << component.errorString().toStdString();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // From here on callQml forwards gallery calls to the real window as well as recording them,
    // which is how the status texts below get there.
    env.host.window = window;
    // Searches the window by name each time, so the result reflects the items that exist now; it
    // is null when there is none.
    auto item
        = [&](const char* name) { return kboTestFindItem(window->contentItem(), QString::fromLatin1(name)); };
    auto statusIs = [&](const char* text) {
        return env.wait([&] { return item("galleryStatusText")->property("text").toString() == text; });
    };

    // A failed upload: the failure status, and the recording offered again.
    cldTestSetReply(kCreate, 1, "");
    env.gallery.uploadMoments(QString::fromStdString(video.string()), false);
    ASSERT_TRUE(statusIs("An error occurred while uploading your file, Please try again"));
    EXPECT_TRUE(item("galleryStatusImage")->isVisible());
    EXPECT_EQ(item("galleryStatusImage")->property("asset").toString(), "ErrorSmall");
    EXPECT_FALSE(item("galleryStatusLoader")->isVisible());
    QQuickItem* retry = item("galleryRetry");
    // Waited for, since the button follows the model's change, which may arrive after the status
    // text.
    ASSERT_TRUE(env.wait([&] { return retry->isVisible(); }));
    EXPECT_EQ(env.gallery.failedUploads(), QStringList { QString::fromStdString(video.string()) });

    // Renamed, it is still offered again.
    ASSERT_TRUE(env.gallery.onRenameVideo("Run 2", QString::fromStdString(video.string())));
    video = video.parent_path() / "Run 2.mp4";
    EXPECT_EQ(env.gallery.failedUploads(), QStringList { QString::fromStdString(video.string()) });
    // Lets the view take in the rename. The button is then looked up again, because the list may
    // have replaced the row that held the old one.
    QCoreApplication::processEvents();
    retry = item("galleryRetry");
    ASSERT_NE(retry, nullptr);
    EXPECT_TRUE(retry->isVisible());

    // Pressed: a new upload, which goes through.
    cldTestSetReply(kCreate, 0, created("https://upload.example/up/9", "v-9"));
    cldTestSetReply("/up/9", 0, "{}");
    cldTestSetReply(kInfo, 0, state("Processing"));
    // mouseClick expects window coordinates, so the middle of the button is mapped to the scene
    // first. The replies above are set beforehand because the click starts the upload at once.
    QTest::mouseClick(window, Qt::LeftButton, {},
        retry->mapToScene(QPointF(retry->width() / 2, retry->height() / 2)).toPoint());
    ASSERT_TRUE(statusIs("Uploading Recording to your Zintra account"));
    EXPECT_TRUE(item("galleryStatusLoader")->isVisible());
    EXPECT_FALSE(retry->isVisible());
    EXPECT_TRUE(env.gallery.failedUploads().isEmpty());
    ASSERT_TRUE(env.waitSent(kInfo, 1));
    EXPECT_TRUE(kboTestQmlWarnings().empty()) << kboTestQmlWarnings().front();

    // The window closes before the portal publishes: the model and the file still follow.
    delete window.data();
    cldTestSetReply(kInfo, 0, state("Published"));
    ASSERT_TRUE(env.wait([&] { return env.item(video)->synced; }));
    EXPECT_EQ(env.item(video)->videoId, "v-9");
    EXPECT_FALSE(env.item(video)->uploadFailed);
    EXPECT_EQ(commentObject(video)["videoId"], "v-9");
    // The property points at env.gallery, which dies with this test, so it is cleared while env
    // still exists.
    uiSetContextProperty(QStringLiteral("mediaBackend"), nullptr);
}

TEST(PlrMediaGalleryUpload, ARecordRequestAnswered401IsRepeatedWithTheRenewedTokenOrTheUploadEnds)
{
    if (plrTestInChild())
        return;
    UploadEnv env;
    XplTestLog log;
    const CldTestReply expired { 401, "" };
    struct Case {
        const char* name;
        bool userInitiated;
        const char* refreshToken;
        // Replies in order, one a request; the last one stands for further requests. "expired
        // again" relies on that: it lists one 401 and expects two requests.
        std::vector<CldTestReply> create;
        CldTestReply token;
        bool uploaded;
        bool signedInAfter;
        // How often the sign-in is opened. An automatic upload expects none, even when the refresh
        // token has expired, so that it does not interrupt a game.
        size_t signIns;
        size_t creates;
    };
    const std::string ok = created("https://upload.example/up/r", "v-r");
    // The account is signed out when the refresh, or the repeated request, is itself answered 401.
    // A refusal, an unreadable reply or a 503 fails the upload but leaves the account signed in.
    // Without a refresh token the sign-in is opened twice, before the refresh and again after its
    // 401.
    const Case cases[] = {
        { "renewed", false, "ref-1", { expired, { 200, ok } }, { 200, R"({"success":true,"token":"tok-2"})" },
            true, true, 0, 2 },
        { "refused", true, "ref-1", { expired }, { 200, R"({"success":false})" }, false, true, 0, 1 },
        { "refresh unreadable", true, "ref-1", { expired }, { 200, "[]" }, false, true, 0, 1 },
        { "refresh expired", true, "ref-1", { expired }, expired, false, false, 1, 1 },
        { "refresh expired, automatic", false, "ref-1", { expired }, expired, false, false, 0, 1 },
        { "refresh failed", true, "ref-1", { expired }, { 503, "" }, false, true, 0, 1 },
        // The repeat meets 401 again: no second refresh.
        { "expired again", false, "ref-1", { expired }, { 200, R"({"success":true,"token":"tok-3"})" }, false,
            false, 0, 2 },
        // No refresh token: the sign-in is offered first, the refresh still asked.
        { "no refresh token", true, "", { expired }, expired, false, false, 2, 1 },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cldTestReset();
        confSetString("kbo.token", "tok-1");
        confSetString("kbo.refresh_token", c.refreshToken);
        cldTestSetReplySequence(kCreate, c.create);
        cldTestSetReplySequence("/accounts/oauth2/v1/token", { c.token });
        cldTestSetReply("/up/r", 0, "{}");
        cldTestSetReply(kInfo, 0, state("Published"));
        // An earlier case may have ended signed out, so both the tokens and this state are put
        // back before each upload.
        env.gallery.setZintraAccountSignedIn(true);
        const fs::path video = env.add("t" + std::to_string(++n), true);
        env.host.takeCalls();
        env.gallery.uploadZintraMoment(video.string(), true, c.userInitiated);
        if (c.uploaded) {
            ASSERT_TRUE(env.wait([&] { return env.item(video)->synced; }));
            // The second create request must carry the new token; sending the old one again would
            // only meet another 401.
            EXPECT_EQ(env.sentTo(kCreate).at(1).header("Authorization"), "Bearer tok-2");
            EXPECT_EQ(confGetString("kbo.token"), "tok-2");
            // The reply brought a new access token and no refresh token, so the stored refresh
            // token must survive.
            EXPECT_EQ(confGetString("kbo.refresh_token"), "ref-1");
        } else {
            ASSERT_TRUE(env.waitEnded(video));
            EXPECT_TRUE(env.item(video)->uploadFailed);
            EXPECT_TRUE(env.sentTo("/up/r").empty());
        }
        // First the network work is finished, then calls queued for the GUI thread are delivered.
        // Counting sign-ins or reading the signed-in state earlier could miss the last of them.
        ASSERT_TRUE(cldTestWaitIdle());
        QCoreApplication::processEvents();
        EXPECT_EQ(env.sentTo(kCreate).size(), c.creates);
        // One refresh in every case, including the one whose repeat is refused again. This is what
        // keeps an expired account from looping.
        EXPECT_EQ(env.sentTo("/accounts/oauth2/v1/token").size(), 1u);
        EXPECT_EQ(env.gallery.zintraAccountSignedIn(), c.signedInAfter);
        EXPECT_EQ(env.gallery.cloudFolderBtnVisible(), c.signedInAfter);
        const std::vector<std::string> calls = env.host.peekCalls();
        EXPECT_EQ(static_cast<size_t>(std::count(calls.begin(), calls.end(), "signinToZinTra")), c.signIns);
        EXPECT_TRUE(XplTestLog::contains("Token is expired"));
    }
    // Checked after the loop, so the log of all the cases is covered.
    EXPECT_FALSE(XplTestLog::contains("tok-1"));
    EXPECT_FALSE(XplTestLog::contains("tok-2"));
    EXPECT_FALSE(XplTestLog::contains("ref-1"));
}

TEST(PlrMediaGalleryUpload, APollAnswered401GoesOnWithTheRenewedToken)
{
    if (plrTestInChild())
        return;
    UploadEnv env;
    XplTestLog log;
    cldTestSetReplySequence(kInfo, { { 401, "" }, { 200, state("Published") } });
    cldTestSetReplySequence("/accounts/oauth2/v1/token", { { 200, R"({"success":true,"token":"tok-2"})" } });
    const fs::path video = env.add("p1", true, R"({"mode":"moments","uploadStatus":"true","videoId":"v-p"})");
    // No upload runs here, and getVideoInfo is given just an id, so the item must carry that id
    // for the poll to find it and mark it synced.
    env.gallery.itemModel().setItemVideoId(QString::fromStdString(video.string()), "v-p");
    env.gallery.getVideoInfo("v-p", true);
    ASSERT_TRUE(env.wait([&] { return env.item(video)->synced; }));
    const std::vector<CldTestSent> polls = env.sentTo(kInfo);
    // The 401 and the repeat with the new token, and nothing more: "Published" ends the poll.
    ASSERT_EQ(polls.size(), 2u);
    EXPECT_EQ(polls[1].header("Authorization"), "Bearer tok-2");
    EXPECT_TRUE(XplTestLog::contains("token is expired in GetVideoInfo"));
}

} // namespace PlrMediaGalleryUpload_test
