// The folder dialog through a fake native dialog put in the platform
// theme's place: accept, reject, done with another result, the signals and
// their order, the dialog's parent window, and the cases where the platform
// offers no dialog.
#include "UiTestSupport.h"

#include "ui/UiFolderDialog.h"

#include <QSignalSpy>

#include <cstdlib>

namespace {

// A native file dialog that shows nothing: it records what the element asks
// and lets the test play the user.
class FakeFileDialog : public QPlatformFileDialogHelper {
public:
    // What show() returns: false plays a platform dialog that refuses to appear. The fixture sets
    // it from showResult_ before the element sees the fake.
    bool showResult = true;
    int shows = 0;
    int hides = 0;
    Qt::WindowFlags shownFlags;
    // Starts at a value other than the WindowModal a test expects, so that expectation cannot pass
    // unless show() has run.
    Qt::WindowModality shownModality = Qt::NonModal;
    QWindow* shownParent = nullptr;
    QString shownTitle;
    QUrl dir;
    QList<QUrl> picked;

    // Returns at once: no nested event loop runs, and the test answers later through
    // pickAndConfirm() or cancel().
    void exec() override { }
    bool show(Qt::WindowFlags flags, Qt::WindowModality modality, QWindow* parent) override
    {
        ++shows;
        shownFlags = flags;
        shownModality = modality;
        shownParent = parent;
        // The title is read from the options at the moment of showing, so a title that reached
        // them too late would be missed. Without options it stays empty.
        shownTitle = options() ? options()->windowTitle() : QString();
        return showResult;
    }
    void hide() override { ++hides; }
    bool defaultNameFilterDisables() const override { return false; }
    void setDirectory(const QUrl& directory) override { dir = directory; }
    QUrl directory() const override { return dir; }
    void selectFile(const QUrl&) override { }
    QList<QUrl> selectedFiles() const override { return picked; }
    void setFilter() override { }
    void selectNameFilter(const QString&) override { }
    QString selectedNameFilter() const override { return {}; }

    // The user picks a folder and confirms, or cancels.
    void pickAndConfirm(const QUrl& folder)
    {
        // The choice is stored before either signal goes out, because a slot run by accept() may
        // ask selectedFiles() straight away.
        picked = { folder };
        emit currentChanged(folder);
        emit accept();
    }
    // Leaves picked as it was, since a cancelled dialog has no new choice to hand over.
    void cancel() { emit reject(); }
};

// Must stay the same URL as the folder written in the QML text of
// QmlDialogFindsItsWindowUnlessOneIsSet, which is compared with it.
const QUrl kStart = QUrl::fromLocalFile(QStringLiteral("/home/user/Pictures"));
const QUrl kPicked = QUrl::fromLocalFile(QStringLiteral("/media/shots"));

class UiFolderDialogTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // The factory captures this fixture and reads offerDialog_ and showResult_ at each call,
        // so a test can change them between two dialogs.
        uiSetDialogHelperFactory([this](QPlatformTheme::DialogType kind) -> QPlatformDialogHelper* {
            // Noted before the offer is decided, so kinds_ counts the requests and not the dialogs
            // made: a refused request is in it too.
            kinds_.push_back(kind);
            if (!offerDialog_)
                return nullptr;
            fake_ = new FakeFileDialog;
            fake_->showResult = showResult_;
            return fake_;
        });
    }
    void TearDown() override
    {
        // Taken out before the fixture goes, or a later request for a dialog would call a lambda
        // with a dead this.
        uiSetDialogHelperFactory(nullptr);
        UiTest::TearDown();
    }

    // The signals of a dialog, by name, in the order they came.
    void record(UiFolderDialog* d)
    {
        // The element type makes each entry a signal without arguments, so one lambda can serve
        // them all. A signal with a parameter would not fit in this table.
        const std::pair<const char*, void (UiFolderDialog::*)()> signals_[] = {
            { "accepted", &UiFolderDialog::accepted },
            { "rejected", &UiFolderDialog::rejected },
            { "visibleChanged", &UiFolderDialog::visibleChanged },
            { "resultChanged", &UiFolderDialog::resultChanged },
            { "folderChanged", &UiFolderDialog::folderChanged },
            { "currentFolderChanged", &UiFolderDialog::currentFolderChanged },
            { "parentWindowChanged", &UiFolderDialog::parentWindowChanged },
        };
        // The name is copied into a string of the lambda's own. The dialog is also the context
        // object, so the connections end with it, while seen_ stays readable in the fixture.
        for (const auto& [name, signal] : signals_)
            QObject::connect(d, signal, d, [this, n = std::string(name)] { seen_.push_back(n); });
    }

    std::unique_ptr<UiFolderDialog> opened()
    {
        // The folder and the title are set before record(), so seen_ holds only what open() and
        // later steps emit. A test that expects folderChanged after this means a second change.
        auto d = std::make_unique<UiFolderDialog>();
        d->setFolder(kStart);
        d->setTitle(QStringLiteral("Media folder"));
        record(d.get());
        d->open();
        return d;
    }

    bool offerDialog_ = true;
    bool showResult_ = true;
    // Dangles once that element is destroyed; a test that makes several dialogs has to reset it
    // before the next one, as check() does below.
    FakeFileDialog* fake_ = nullptr; // owned by the dialog element
    std::vector<QPlatformTheme::DialogType> kinds_;
    std::vector<std::string> seen_;
};

using Seen = std::vector<std::string>;

TEST_F(UiFolderDialogTest, FolderIsTheStartFolderAndEmitsOnlyOnChange)
{
    UiFolderDialog d;
    record(&d);
    EXPECT_TRUE(d.currentFolder().isEmpty());
    d.setFolder(kStart);
    d.setFolder(kStart);
    EXPECT_EQ(seen_, Seen { "folderChanged" });
    // Never opened: the start folder.
    EXPECT_EQ(d.currentFolder(), kStart);
    EXPECT_FALSE(d.isVisible());
    // Still null: setting the folder and asking for the current one do not create the native
    // dialog, only opening does.
    EXPECT_EQ(fake_, nullptr);
}

TEST_F(UiFolderDialogTest, OpenShowsTheNativeFolderDialogOnce)
{
    auto d = opened();
    ASSERT_NE(fake_, nullptr);
    EXPECT_EQ(kinds_, std::vector { QPlatformTheme::FileDialog });
    EXPECT_EQ(seen_, Seen { "visibleChanged" });
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(fake_->shownFlags, Qt::WindowFlags(Qt::Dialog));
    EXPECT_EQ(fake_->shownModality, Qt::WindowModal);
    EXPECT_EQ(fake_->shownTitle, QStringLiteral("Media folder"));
    EXPECT_EQ(fake_->dir, QUrl()); // the start folder travels in the options
    ASSERT_TRUE(fake_->options());
    EXPECT_EQ(fake_->options()->fileMode(), QFileDialogOptions::Directory);
    EXPECT_EQ(fake_->options()->acceptMode(), QFileDialogOptions::AcceptOpen);
    EXPECT_EQ(fake_->options()->initialDirectory(), kStart);

    // The dialog is already visible, so neither call may reach the native show() or ask the theme
    // for another helper. Both counts stay at 1.
    d->open();
    d->setVisible(true);
    EXPECT_EQ(fake_->shows, 1);
    EXPECT_EQ(kinds_.size(), 1u);
}

TEST_F(UiFolderDialogTest, ConfirmingTakesThePickedFolderThenAccepts)
{
    auto d = opened();
    ASSERT_NE(fake_, nullptr);
    fake_->pickAndConfirm(kPicked);
    // The first visibleChanged is from opening. The native currentChanged comes through next, then
    // the new folder is taken, the dialog hides, and the result is set before accepted, so a slot
    // on accepted can read both folder and result. The extra parentheses keep the macro from
    // splitting the list at its commas.
    EXPECT_EQ(seen_,
        (Seen { "visibleChanged", "currentFolderChanged", "folderChanged", "visibleChanged", "resultChanged",
            "accepted" }));
    EXPECT_EQ(d->folder(), kPicked);
    EXPECT_EQ(d->currentFolder(), kPicked);
    // The fake never writes dir on its own account, so this value came through setDirectory(): the
    // picked folder is handed back to the native dialog.
    EXPECT_EQ(fake_->dir, kPicked);
    EXPECT_EQ(d->result(), UiFolderDialogBase::Accepted);
    EXPECT_FALSE(d->isVisible());
    // The element calls hide() even though the native side itself reported the choice.
    EXPECT_EQ(fake_->hides, 1);

    // The same folder picked again: no folderChanged, no resultChanged.
    seen_.clear();
    d->open();
    fake_->pickAndConfirm(kPicked);
    EXPECT_EQ(seen_, (Seen { "visibleChanged", "currentFolderChanged", "visibleChanged", "accepted" }));
    // The native dialog is kept for the next open.
    EXPECT_EQ(kinds_.size(), 1u);
}

TEST_F(UiFolderDialogTest, CancellingRejectsAndKeepsTheFolder)
{
    auto d = opened();
    ASSERT_NE(fake_, nullptr);
    // Moves the result away from Rejected first; otherwise cancelling would change nothing and
    // resultChanged could not be seen.
    d->setResult(UiFolderDialogBase::Accepted);
    seen_.clear();
    fake_->cancel();
    EXPECT_EQ(seen_, (Seen { "visibleChanged", "resultChanged", "rejected" }));
    EXPECT_EQ(d->folder(), kStart);
    EXPECT_EQ(d->result(), UiFolderDialogBase::Rejected);

    // Already 0: no resultChanged.
    seen_.clear();
    d->open();
    // Rejected by the program this time, not by the native dialog, and with the same signals. The
    // native dialog is hidden again, which makes two hides with the cancel above.
    d->reject();
    EXPECT_EQ(seen_, (Seen { "visibleChanged", "visibleChanged", "rejected" }));
    EXPECT_EQ(fake_->hides, 2);
}

TEST_F(UiFolderDialogTest, DoneWithAnotherResultHidesButNeitherAcceptsNorRejects)
{
    auto d = opened();
    ASSERT_NE(fake_, nullptr);
    seen_.clear();
    // 5 is neither Accepted nor Rejected, so the result is stored and the dialog hidden, but no
    // closing signal follows.
    d->done(5);
    EXPECT_EQ(seen_, (Seen { "visibleChanged", "resultChanged" }));
    EXPECT_EQ(d->result(), 5);
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(fake_->hides, 1);
    // Closing a hidden dialog does nothing.
    d->close();
    EXPECT_EQ(fake_->hides, 1);
    // QML reaches done(int) as a slot.
    seen_.clear();
    d->open();
    // The result goes from 5 to 1, so resultChanged comes as well as accepted. Calling by name
    // works only while done(int) is known to the meta-object system.
    ASSERT_TRUE(QMetaObject::invokeMethod(d.get(), "done", Q_ARG(int, 1)));
    EXPECT_EQ(seen_, (Seen { "visibleChanged", "visibleChanged", "resultChanged", "accepted" }));
}

TEST_F(UiFolderDialogTest, WithoutANativeDialogOpenDoesNothing)
{
    // Clears what an earlier case left, then opens a fresh dialog that must stay hidden and
    // silent. The dialog is returned so that a caller can keep it alive.
    const auto check = [this](const char* why) {
        seen_.clear();
        kinds_.clear();
        fake_ = nullptr;
        auto d = opened();
        EXPECT_FALSE(d->isVisible()) << why;
        // The streamed text is evaluated only when the expectation fails, so front() is not
        // reached on an empty list.
        EXPECT_TRUE(seen_.empty()) << why << ": " << seen_.front();
        return d;
    };
    offerDialog_ = false;
    check("the platform offers none");
    // Offered again, so the cases below stay hidden for their own reason and not because the
    // factory returned null.
    offerDialog_ = true;
    // Said in the log, once a dialog kind is asked for and none comes.
    EXPECT_EQ(uiTestJoin(uiTestQtProblems()), "no native dialog of kind 0 on this platform\n");
    XplTestLog::clear();

    // The attribute holds for the whole application, so it is switched back below before the next
    // case. The empty kinds_ shows that it is obeyed before the theme is asked.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
    check("native dialogs switched off");
    EXPECT_TRUE(kinds_.empty());
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, false);

    {
        UiFolderDialog d;
        // The same refusal for a single dialog through its own options, again without a request to
        // the theme.
        d.setOptions(QFileDialogOptions::DontUseNativeDialog);
        d.open();
        EXPECT_FALSE(d.isVisible());
        EXPECT_TRUE(kinds_.empty());
    }

    showResult_ = false;
    // Here a helper is made and only its show() fails. Keeping the returned element keeps the fake
    // it owns alive for the check that follows.
    auto refused = check("the native dialog refuses to show");
    EXPECT_NE(fake_, nullptr);
}

TEST_F(UiFolderDialogTest, EveryPropertyEmitsOnlyOnChange)
{
    UiFolderDialog d;
    QSignalSpy accept(&d, &UiFolderDialog::acceptLabelChanged);
    QSignalSpy reject(&d, &UiFolderDialog::rejectLabelChanged);
    QSignalSpy options(&d, &UiFolderDialog::optionsChanged);
    // A reset of a property still at its default is silent. After the label is set, the reset is a
    // real change: one signal for "Choose", none for the repeat, a second for the reset.
    d.resetAcceptLabel();
    EXPECT_EQ(accept.count(), 0);
    d.setAcceptLabel(QStringLiteral("Choose"));
    d.setAcceptLabel(QStringLiteral("Choose"));
    EXPECT_EQ(accept.count(), 1);
    EXPECT_EQ(d.acceptLabel(), QStringLiteral("Choose"));
    d.resetAcceptLabel();
    EXPECT_EQ(accept.count(), 2);
    EXPECT_TRUE(d.acceptLabel().isEmpty());
    d.setRejectLabel(QStringLiteral("Keep"));
    EXPECT_EQ(reject.count(), 1);
    d.resetOptions();
    EXPECT_EQ(options.count(), 0);
    d.setOptions(QFileDialogOptions::ShowDirsOnly);
    d.setOptions(QFileDialogOptions::ShowDirsOnly);
    EXPECT_EQ(options.count(), 1);
    d.resetOptions();
    EXPECT_EQ(options.count(), 2);

    // The platform dialog's own properties: writing the value they hold is
    // silent as well.
    QSignalSpy title(&d, &UiFolderDialog::titleChanged);
    QSignalSpy flags(&d, &UiFolderDialog::flagsChanged);
    QSignalSpy modality(&d, &UiFolderDialog::modalityChanged);
    QSignalSpy result(&d, &UiFolderDialog::resultChanged);
    // The first pass changes each property and the second writes the same values, so a count of 1
    // proves both the signal and the silence. The values must differ from the defaults, or the
    // count would be 0.
    for (int i = 0; i < 2; ++i) {
        d.setTitle(QStringLiteral("Media folder"));
        d.setFlags(Qt::Dialog | Qt::FramelessWindowHint);
        d.setModality(Qt::ApplicationModal);
        d.setResult(5);
    }
    EXPECT_EQ(title.count(), 1);
    EXPECT_EQ(flags.count(), 1);
    EXPECT_EQ(modality.count(), 1);
    EXPECT_EQ(result.count(), 1);
}

TEST_F(UiFolderDialogTest, QmlDialogFindsItsWindowUnlessOneIsSet)
{
    QObject* root = make(R"(
import QtQuick 2.15
import QtQuick.Window 2.15
import UiFolderDialog 1.0
Window {
    id: iWindow
    Window { id: iOther }
    property alias pFound: iFound
    property alias pGiven: iGiven
    Item {
        Item {
            UiFolderDialog { id: iFound; folder: "file:///home/user/Pictures"; visible: false }
        }
        UiFolderDialog { id: iGiven; parentWindow: iOther }
    }
}
)");
    ASSERT_NE(root, nullptr);
    auto* found = root->property("pFound").value<UiFolderDialog*>();
    auto* given = root->property("pGiven").value<UiFolderDialog*>();
    ASSERT_NE(found, nullptr);
    ASSERT_NE(given, nullptr);
    // The dialog sits two items deep, so the window is found through its parents and not only from
    // the direct one.
    EXPECT_EQ(found->parentWindow(), root);
    // iOther has no alias to compare with, so the test checks that a window is set and that it is
    // not the root.
    EXPECT_NE(given->parentWindow(), nullptr);
    EXPECT_NE(given->parentWindow(), root);
    EXPECT_EQ(found->folder(), kStart);
    EXPECT_EQ(fake_, nullptr); // nothing asked for a native dialog

    // QML opens it; the native dialog is shown for that window.
    ASSERT_TRUE(QMetaObject::invokeMethod(found, "open"));
    ASSERT_NE(fake_, nullptr);
    EXPECT_EQ(fake_->shownParent, root);
}

TEST(UiDialogTheme, GtkThemeOnlyWhenTheEnvironmentNamesNone)
{
    // qgetenv() gives a null array for a variable that is not set, which the end of the test uses
    // to tell unset from empty.
    const QByteArray before = qgetenv("QT_QPA_PLATFORMTHEME");
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    qputenv("DISPLAY", ":5");
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("QT_QPA_PLATFORMTHEME");
    uiChooseDialogTheme();
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORMTHEME"), QByteArray("gtk3"));
    // A theme already named in the environment must survive the call unchanged.
    qputenv("QT_QPA_PLATFORMTHEME", "kde");
    uiChooseDialogTheme();
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORMTHEME"), QByteArray("kde"));
    // Without an X display GTK would end the process: no theme then.
    qunsetenv("QT_QPA_PLATFORMTHEME");
    // DISPLAY is still ":5" here, so the platform name alone must be enough to leave the theme
    // unset.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    uiChooseDialogTheme();
    EXPECT_TRUE(qgetenv("QT_QPA_PLATFORMTHEME").isEmpty());
    qputenv("QT_QPA_PLATFORM", platform);
    qputenv("DISPLAY", display);
    if (before.isNull())
        qunsetenv("QT_QPA_PLATFORMTHEME");
    else
        qputenv("QT_QPA_PLATFORMTHEME", before);
}

} // namespace
