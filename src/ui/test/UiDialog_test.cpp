// The framework's windows and message dialog: defaults, change signals,
// button order and stacking, placement on the parent's screen, ownership on
// close, and the shortcut switch while dialogs exist.
#include "UiTestBackend.h"
#include "UiTestSupport.h"

#include "testkit/KboXvfb.h"
#include "ui/UiDialogButtonModel.h"
#include "ui/UiQuickWindow.h"
#include "ui/UiWindowMask.h"

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTcpServer>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

class UiDialog : public UiTest {
protected:
    void TearDown() override
    {
        for (UiDialogButtonModel* b : buttons_)
            delete b;
        UiTest::TearDown();
    }

    // A list of buttons with these texts, in this order.
    UiDialogButtonModelList* buttons(const std::vector<QString>& texts)
    {
        auto* list = new UiDialogButtonModelList;
        objects_.emplace_back(list);
        for (const QString& t : texts) {
            auto* b = new UiDialogButtonModel;
            b->setText(t);
            list->append(b);
            buttons_.push_back(b);
        }
        return list;
    }

    // The footer's buttons as shown: text and scene geometry.
    struct Shown {
        QString text;
        QRectF rect;
    };
    static std::vector<Shown> shownButtons(QQuickWindow* dialog)
    {
        std::vector<Shown> out;
        if (QQuickItem* grid = uiTestItem(dialog, "dialogButtons"))
            for (QQuickItem* b : grid->childItems())
                if (b->isVisible() && b->property("text").isValid())
                    out.push_back({ b->property("text").toString(),
                        b->mapRectToScene(QRectF(0, 0, b->width(), b->height())) });
        return out;
    }

    // The dialog body is a pop-up: its items live in the window's overlay.
    static QQuickItem* named(QQuickWindow* w, const char* name) { return uiTestItem(w, name, true); }

    std::vector<UiDialogButtonModel*> buttons_;
};

TEST_F(UiDialog, ADialogWithNoPropertiesIsASimpleOneWithOnlyTheCloseButton)
{
    QQmlComponent component(engine_, QUrl(QStringLiteral("qrc:/UiMessageDialog.qml")));
    auto* dialog = qobject_cast<UiDialogWindow*>(component.create(engine_->rootContext()));
    ASSERT_NE(dialog, nullptr) << component.errorString().toStdString();
    objects_.emplace_back(dialog);
    EXPECT_EQ(dialog->dialogType(), UiDialogWindow::Simple);
    ASSERT_TRUE(showAndDraw(dialog));
    EXPECT_NE(named(dialog, "dialogClose"), nullptr);
    EXPECT_EQ(named(dialog, "dialogCheckBox"), nullptr);
    EXPECT_EQ(named(dialog, "dialogHyperlink"), nullptr);
    EXPECT_TRUE(shownButtons(dialog).empty());
    // The body sits inside the shadow frame: the window is 2 x 15 wider.
    EXPECT_EQ(dialog->width(), 360 + 2 * 15);
}

TEST_F(UiDialog, TheShellsDialogShowsEveryTextItIsGiven)
{
    UiDialogWindow* dialog = uiShowMessageDialog(UiDialogWindow::Simple, "The title", "The subtitle", "",
        "The description", "The link", nullptr, "The check box");
    ASSERT_NE(dialog, nullptr);
    objects_.emplace_back(dialog);
    ASSERT_TRUE(showAndDraw(dialog));
    EXPECT_EQ(dialog->title(), QStringLiteral("The title"));
    const std::pair<const char*, const char*> shown[] = {
        { "dialogSubtitle", "The subtitle" },
        { "dialogDescription", "The description" },
        { "dialogHyperlink", "The link" },
        { "dialogCheckBox", "The check box" },
    };
    for (const auto& [name, text] : shown) {
        QQuickItem* item = named(dialog, name);
        ASSERT_NE(item, nullptr) << name;
        EXPECT_TRUE(item->isVisible()) << name;
        EXPECT_EQ(item->property("text").toString(), QString::fromLatin1(text)) << name;
    }
}

TEST_F(UiDialog, EveryPictureThePlayersDialogsNameIsDrawn)
{
    // Names the player's dialogs give (requirement rules, storage and
    // restart prompts, the charger warning) and the framework's own.
    for (const char* name :
        { "Info", "ErrorLarge", "ErrorBanner", "Restart", "DialogInfo", "DialogWarning", "DialogError" }) {
        const QImage picture(QStringLiteral(":/qrcAssets/%1.svg").arg(QLatin1String(name)));
        EXPECT_FALSE(picture.isNull()) << name;
    }
}

TEST_F(UiDialog, SettersReportEveryWriteAlsoOfTheSameValue)
{
    UiDialogWindow dialog;
    QSignalSpy description(&dialog, &UiDialogWindow::descriptionChanged);
    dialog.setDescription(QStringLiteral("same"));
    dialog.setDescription(QStringLiteral("same"));
    EXPECT_EQ(description.count(), 2);

    UiDialogButtonModel button;
    QSignalSpy text(&button, &UiDialogButtonModel::textChanged);
    button.setText(QStringLiteral("Okay"));
    button.setText(QStringLiteral("Okay"));
    EXPECT_EQ(text.count(), 2);
}

TEST_F(UiDialog, TheFirstButtonOfTheListIsTheRightmostAndClicksReachItsModel)
{
    UiDialogWindow* dialog
        = uiShowMessageDialog(UiDialogWindow::Simple, "Title", "", "", "Text", "", nullptr, "");
    ASSERT_NE(dialog, nullptr);
    objects_.emplace_back(dialog);
    dialog->setButtonsList(buttons({ QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") }));
    ASSERT_TRUE(showAndDraw(dialog));
    std::vector<Shown> shown = shownButtons(dialog);
    ASSERT_EQ(shown.size(), 3u);
    std::sort(
        shown.begin(), shown.end(), [](const Shown& a, const Shown& b) { return a.rect.x() < b.rect.x(); });
    EXPECT_EQ(shown[0].text, QStringLiteral("C"));
    EXPECT_EQ(shown[1].text, QStringLiteral("B"));
    EXPECT_EQ(shown[2].text, QStringLiteral("A"));

    QSignalSpy clicked(buttons_[1], &UiDialogButtonModel::clicked);
    QTest::mouseClick(dialog, Qt::LeftButton, Qt::NoModifier, shown[1].rect.center().toPoint());
    EXPECT_EQ(clicked.count(), 1);
}

// Presses and releases a key in a window, with modifiers, as a repeat or not.
void dialogKey(QWindow* w, int k, Qt::KeyboardModifiers modifiers = {}, bool repeat = false)
{
    QKeyEvent press(QEvent::KeyPress, k, modifiers, QString(), repeat);
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, k, modifiers, QString(), repeat);
    QCoreApplication::sendEvent(w, &release);
}

// A dialog takes the keyboard as it shows, also with no window manager to
// give it (the test's display has none). Esc is then its close button,
// Enter (either key) its default button; a dialog that shows no close button
// has no cancel, and Esc leaves it. A held key's repeats, and the keys with
// Ctrl, click nothing.
TEST_F(UiDialog, EscIsTheCloseButtonAndEnterTheDefaultButton)
{
    QQuickWindow parent;
    parent.setGeometry(100, 120, 600, 400);
    ASSERT_TRUE(showAndDraw(&parent));
    const auto open = [&](bool closeButton) -> UiDialogWindow* {
        UiDialogWindow* d
            = uiShowMessageDialog(UiDialogWindow::Simple, "Title", "", "", "Text", "", &parent, "");
        if (!d)
            return nullptr;
        objects_.emplace_back(d);
        d->setCloseBtnVisible(closeButton);
        d->setButtonsList(buttons({ QStringLiteral("First"), QStringLiteral("Second") }));
        return showAndDraw(d) && QTest::qWaitForWindowActive(d, UI_TEST_WAIT_MS) ? d : nullptr;
    };

    UiDialogWindow* d = open(true);
    ASSERT_NE(d, nullptr);
    QSignalSpy first(buttons_[0], &UiDialogButtonModel::clicked);
    QSignalSpy second(buttons_[1], &UiDialogButtonModel::clicked);
    QSignalSpy cancelled(d, &UiDialogWindow::closeClicked);
    dialogKey(d, Qt::Key_Return);
    dialogKey(d, Qt::Key_Enter, Qt::KeypadModifier);
    dialogKey(d, Qt::Key_Return, {}, true);
    dialogKey(d, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(first.count(), 2);
    EXPECT_EQ(second.count(), 0);
    EXPECT_TRUE(d->isVisible());
    dialogKey(d, Qt::Key_Escape, {}, true);
    EXPECT_EQ(cancelled.count(), 0);
    dialogKey(d, Qt::Key_Escape);
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_FALSE(d->isVisible());

    UiDialogWindow* bare = open(false);
    ASSERT_NE(bare, nullptr);
    QSignalSpy bareCancelled(bare, &UiDialogWindow::closeClicked);
    dialogKey(bare, Qt::Key_Escape);
    EXPECT_TRUE(bare->isVisible());
    EXPECT_EQ(bareCancelled.count(), 0);
    QSignalSpy bareFirst(buttons_[2], &UiDialogButtonModel::clicked);
    dialogKey(bare, Qt::Key_Return);
    EXPECT_EQ(bareFirst.count(), 1);
}

// Enter takes the button drawn as the default, in the accent colours (which
// a button without colours of its own takes), wherever the list puts it, as
// the cloud's requirement rules order theirs; with none drawn so, the first
// that keeps what is there. A destructive button is never Enter's. The rule
// holds for the buttons as they are at the key.
TEST_F(UiDialog, EnterTakesTheButtonDrawnAsTheDefaultNeverADestructiveOne)
{
    UiDialogWindow* d = uiShowMessageDialog(UiDialogWindow::Simple, "Title", "", "", "Text", "", nullptr, "");
    ASSERT_NE(d, nullptr);
    objects_.emplace_back(d);
    ASSERT_TRUE(showAndDraw(d));
    const struct {
        std::vector<const char*> colors; // a theme colour set each, "" for none
        int enter; // the button Enter clicks, -1 for none
    } cases[] = {
        { { "secondary", "" }, 1 }, // a rule's Cancel, then Continue anyway
        { { "secondary", "accent" }, 1 },
        { { "tertiary", "accentWhiteBorder", "" }, 1 },
        { { "", "accent" }, 0 },
        { { "danger", "" }, 1 }, // Discard Changes, Keep
        { { "danger", "secondary" }, 1 }, // Delete, Cancel: none drawn as the default
        { { "secondary", "tertiary" }, 0 },
        { { "danger", "danger" }, -1 },
        { {}, -1 },
    };
    for (const auto& c : cases) {
        std::vector<QString> texts;
        for (size_t i = 0; i < c.colors.size(); i++)
            texts.push_back(QString::number(i));
        UiDialogButtonModelList* list = buttons(texts);
        std::vector<std::unique_ptr<QSignalSpy>> clicks;
        std::string shape;
        for (size_t i = 0; i < c.colors.size(); i++) {
            UiDialogButtonModel* b = list->buttons()[static_cast<int>(i)];
            if (*c.colors[i]) {
                QObject* color
                    = uiTestThemeValue(std::string("buttons.colors.") + c.colors[i]).value<QObject*>();
                ASSERT_NE(color, nullptr) << c.colors[i];
                b->setColor(color);
            }
            clicks.push_back(std::make_unique<QSignalSpy>(b, &UiDialogButtonModel::clicked));
            shape += std::string(*c.colors[i] ? c.colors[i] : "none") + " ";
        }
        d->setButtonsList(list);
        dialogKey(d, Qt::Key_Return);
        for (size_t i = 0; i < clicks.size(); i++)
            EXPECT_EQ(clicks[i]->count(), static_cast<int>(i) == c.enter ? 1 : 0) << shape << "button " << i;
    }
    // A colour given after the list: the danger one is left, the other taken.
    UiDialogButtonModelList* late = buttons({ QStringLiteral("A"), QStringLiteral("B") });
    d->setButtonsList(late);
    late->buttons()[0]->setColor(uiTestThemeValue("buttons.colors.danger").value<QObject*>());
    QSignalSpy a(late->buttons()[0], &UiDialogButtonModel::clicked);
    QSignalSpy b(late->buttons()[1], &UiDialogButtonModel::clicked);
    dialogKey(d, Qt::Key_Return);
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(b.count(), 1);
}

TEST_F(UiDialog, ButtonsThatDoNotFitSideBySideAreStackedForGood)
{
    UiDialogWindow* dialog
        = uiShowMessageDialog(UiDialogWindow::Descriptive, "Title", "", "", "Text", "", nullptr, "");
    ASSERT_NE(dialog, nullptr);
    objects_.emplace_back(dialog);
    dialog->setButtonsList(buttons({ QStringLiteral("Open the settings of the instance"),
        QStringLiteral("Continue without changes"), QStringLiteral("Remind me later") }));
    ASSERT_TRUE(showAndDraw(dialog));
    auto stacked = [&] {
        const std::vector<Shown> shown = shownButtons(dialog);
        if (shown.size() != 3)
            return false;
        for (const Shown& s : shown)
            if (s.rect.x() != shown[0].rect.x() || s.rect.width() != shown[0].rect.width())
                return false;
        // Full footer width: the body's width (440) less the footer paddings.
        return shown[0].rect.width() == 440 - 16 - 16 && shown[0].rect.y() != shown[1].rect.y();
    };
    ASSERT_TRUE(uiTestWaitFor(stacked)) << [&] {
        std::string s;
        for (const Shown& b : shownButtons(dialog))
            s += b.text.toStdString() + " " + std::to_string(b.rect.x()) + "," + std::to_string(b.rect.y())
                + " " + std::to_string(b.rect.width()) + "\n";
        return s;
    }();
    // Short texts later would fit, but the footer stays stacked.
    for (UiDialogButtonModel* b : buttons_)
        b->setText(QStringLiteral("Ok"));
    QTest::qWait(50);
    EXPECT_TRUE(stacked());
}

TEST_F(UiDialog, ADialogStaysOnItsParentsScreen)
{
    // A parent straddling the right edge of the 1280 x 800 screen.
    QQuickWindow parent;
    parent.setGeometry(1000, 100, 600, 400);
    ASSERT_TRUE(showAndDraw(&parent));
    UiDialogWindow* dialog
        = uiShowMessageDialog(UiDialogWindow::SimpleNarrow, "Title", "", "", "Text", "", &parent, "");
    ASSERT_NE(dialog, nullptr);
    objects_.emplace_back(dialog);
    ASSERT_TRUE(showAndDraw(dialog));
    EXPECT_EQ(dialog->screen(), parent.screen());
    EXPECT_EQ(dialog->x(), KBO_TEST_SCREEN_WIDTH - dialog->width());
    EXPECT_EQ(dialog->y(), parent.y() + (parent.height() - dialog->height()) / 2);
}

// Two X screens: a dialog made on the first shows on its parent's screen, the
// second, and is kept inside that screen (1024 wide, not the first's 1280).
class UiDialogTwoScreens : public UiDialog {
protected:
    void SetUp() override
    {
        if (!kboTestSecondScreen())
            GTEST_SKIP() << "the display was made with one screen (a binary run whole)";
        UiDialog::SetUp();
    }
};

TEST_F(UiDialogTwoScreens, ADialogShowsOnItsParentsScreenInsideThatScreen)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    ASSERT_EQ(screens[1]->geometry().width(), 1024);
    // On the second screen, straddling its right edge.
    QQuickWindow parent;
    parent.setScreen(screens[1]);
    parent.setGeometry(700, 100, 600, 400);
    ASSERT_TRUE(showAndDraw(&parent));
    ASSERT_EQ(parent.screen(), screens[1]);
    UiDialogWindow* dialog
        = uiShowMessageDialog(UiDialogWindow::SimpleNarrow, "Title", "", "", "Text", "", &parent, "");
    ASSERT_NE(dialog, nullptr);
    objects_.emplace_back(dialog);
    ASSERT_TRUE(showAndDraw(dialog));
    EXPECT_EQ(dialog->screen(), screens[1]);
    EXPECT_EQ(dialog->x(), 1024 - dialog->width());
    EXPECT_EQ(dialog->y(), parent.y() + (parent.height() - dialog->height()) / 2);
}

// A modal dialog dims the window it stands over, its child windows (the
// render window) included, while a compositing manager blends windows: the
// window shows through the dim, the dialog stands over it. Without one the
// layer would be an opaque window hiding the whole window: there is none.
// The manager may come and go while the player runs; what counts is the
// display as a window is made.
TEST_F(UiDialog, AModalDialogDimsItsParentOnlyWhileTheDisplayComposites)
{
    QQuickWindow parent;
    parent.setColor(Qt::red);
    parent.setGeometry(100, 120, 600, 400);
    QQuickWindow render(&parent);
    render.setColor(Qt::green);
    render.setGeometry(20, 300, 100, 80);
    render.show();
    ASSERT_TRUE(showAndDraw(&parent));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&render, UI_TEST_WAIT_MS));
    const auto overlay = [&]() -> QQuickWindow* {
        for (QWindow* w : QGuiApplication::allWindows())
            if (auto* q = qobject_cast<QQuickWindow*>(w);
                q && q->color() == QColor(QStringLiteral("#D9080A1F")))
                return q;
        return nullptr;
    };
    const auto show = [&] {
        UiDialogWindow* dialog
            = uiShowMessageDialog(UiDialogWindow::Simple, "Title", "", "", "Text", "", &parent, "");
        objects_.emplace_back(dialog);
        return dialog && showAndDraw(dialog) ? dialog : nullptr;
    };
    const auto close = [&] {
        objects_.pop_back();
        return uiTestWaitFor([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return overlay() == nullptr;
        });
    };
    // What the X server shows (the compositing manager's picture while it runs).
    const auto pixel = [&](QPoint at) {
        return parent.screen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0);
    };
    const QPoint corner = parent.position() + QPoint(5, 5);
    const QPoint inRender = parent.position() + render.position() + QPoint(10, 10);
    const auto red = [&] { return pixel(corner).red() > 200; };

    ASSERT_FALSE(uiWindowsTranslucent());
    UiDialogWindow* opaque = show();
    ASSERT_NE(opaque, nullptr);
    EXPECT_EQ(overlay(), nullptr);
    EXPECT_TRUE(uiTestWaitFor(red)) << pixel(corner).name().toStdString();
    opaque->hide();

    const UiTestCompositor compositor;
    ASSERT_TRUE(compositor.started());
    // A window keeps what it was made as: an opaque one cut to its box, not
    // transparent on a surface without alpha (black).
    EXPECT_FALSE(opaque->findChild<UiWindowMask*>()->translucent());
    EXPECT_EQ(opaque->color().alpha(), 255);
    UiDialogWindow* dialog = show();
    ASSERT_NE(dialog, nullptr);
    QQuickWindow* dim = overlay();
    ASSERT_NE(dim, nullptr);
    EXPECT_TRUE(dim->isVisible());
    EXPECT_EQ(QRect(dim->mapToGlobal(QPoint(0, 0)), dim->size()), parent.geometry());
    EXPECT_TRUE(dim->format().hasAlpha());
    // It never takes the keyboard from the dialog, nor a click.
    EXPECT_TRUE(dim->flags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(dim->flags() & Qt::WindowTransparentForInput);
    // The theme's overlay colour over red and over green: the hue of what is
    // beneath stays, at a sixth of its light; not the dim's own blue.
    const auto dimmed = [&](QPoint at, bool green) {
        const QColor c = pixel(at);
        const int v = green ? c.green() : c.red();
        return v > 25 && v < 90 && v > c.blue() + 8;
    };
    EXPECT_TRUE(uiTestWaitFor([&] { return dimmed(corner, false); })) << pixel(corner).name().toStdString();
    EXPECT_TRUE(dimmed(inRender, true)) << pixel(inRender).name().toStdString();
    // The dialog stands over the dim, and is see-through around its box,
    // being made while windows blend.
    EXPECT_TRUE(dialog->format().hasAlpha());
    const QPoint mid(dialog->width() / 2, dialog->height() / 2);
    // The compositing manager may show the dim before it takes the dialog's
    // first frame: wait for the dialog on the screen.
    const QColor drawn = dialog->grabWindow().pixelColor(mid);
    const auto shownAsDrawn = [&] {
        const QColor shown = pixel(dialog->position() + mid);
        return std::abs(shown.red() - drawn.red()) + std::abs(shown.blue() - drawn.blue()) <= 8;
    };
    EXPECT_TRUE(uiTestWaitFor(shownAsDrawn))
        << pixel(dialog->position() + mid).name().toStdString() << " " << drawn.name().toStdString();
    const QPoint margin = dialog->position() + QPoint(2, dialog->height() / 2);
    EXPECT_TRUE(uiTestWaitFor([&] { return dimmed(margin, false); })) << pixel(margin).name().toStdString();
    // The window growing, then moving, while the question shows: the dim
    // keeps covering all of it.
    const auto coversParent
        = [&] { return QRect(dim->mapToGlobal(QPoint(0, 0)), dim->size()) == parent.geometry(); };
    parent.resize(700, 450);
    EXPECT_TRUE(uiTestWaitFor(coversParent)) << dim->width() << "x" << dim->height();
    for (const QRect& g : { QRect(60, 100, 600, 400), QRect(100, 120, 600, 400) }) {
        parent.setGeometry(g);
        EXPECT_TRUE(uiTestWaitFor(coversParent)) << dim->x() << "," << dim->y();
    }
    dialog->hide();
    EXPECT_FALSE(dim->isVisible());
    EXPECT_TRUE(uiTestWaitFor(red)) << pixel(corner).name().toStdString();
    ASSERT_TRUE(close());

    kboTestStopCompositor();
    ASSERT_TRUE(uiTestWaitFor([] { return !uiWindowsTranslucent(); }));
    dialog = show();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(overlay(), nullptr);
    // Made opaque, and cut to its box.
    EXPECT_FALSE(dialog->format().hasAlpha());
    EXPECT_TRUE(uiTestWaitFor(red)) << pixel(corner).name().toStdString();
    EXPECT_TRUE(uiTestWaitFor([&] { return pixel(margin).red() > 200; }))
        << pixel(margin).name().toStdString();
}

// Under a window manager with a compositing manager (openbox and xcompmgr)
// the dim stands over the window it covers and under the question: in the
// manager's own stacking (_NET_CLIENT_LIST_STACKING, bottom first) the
// window, then the dim, then the dialog. (A plain window there, no
// transient of the covered one, was put under it.) In a child process: the
// window manager stays with the process.
TEST_F(UiDialog, UnderAWindowManagerTheDimStandsBetweenItsWindowAndTheQuestion)
{
    if (!xplTestIsChild()) {
        EXPECT_TRUE(uiTestPassesInChild());
        return;
    }
    ASSERT_TRUE(kboTestWindowManager());
    ASSERT_TRUE(kboTestStartCompositor());
    ASSERT_TRUE(uiTestWaitFor([] { return uiWindowsTranslucent(); }));
    QQuickWindow parent;
    parent.setGeometry(100, 120, 600, 400);
    ASSERT_TRUE(showAndDraw(&parent));
    UiDialogWindow* dialog
        = uiShowMessageDialog(UiDialogWindow::Simple, "Title", "", "", "Text", "", &parent, "");
    ASSERT_NE(dialog, nullptr);
    objects_.emplace_back(dialog);
    ASSERT_TRUE(showAndDraw(dialog));
    QQuickWindow* dim = nullptr;
    ASSERT_TRUE(uiTestWaitFor([&] {
        for (QWindow* w : QGuiApplication::allWindows())
            if (auto* q = qobject_cast<QQuickWindow*>(w);
                q && q->transientParent() == &parent && q != dialog && q->isExposed())
                dim = q;
        return dim != nullptr;
    }));
    // The window ids of the stacking list, bottom first.
    const auto stacking = [] {
        std::string out;
        kboTestRun({ "xprop", "-root", "_NET_CLIENT_LIST_STACKING" }, &out);
        std::vector<unsigned long> ids;
        for (size_t at = out.find("0x"); at != std::string::npos; at = out.find("0x", at + 2))
            ids.push_back(std::stoul(out.substr(at), nullptr, 16));
        return ids;
    };
    const auto place = [&](const std::vector<unsigned long>& ids, const QWindow* w) {
        return std::find(ids.begin(), ids.end(), static_cast<unsigned long>(w->winId())) - ids.begin();
    };
    std::vector<unsigned long> ids;
    EXPECT_TRUE(uiTestWaitFor([&] {
        ids = stacking();
        const auto p = place(ids, &parent), d = place(ids, dim), q = place(ids, dialog);
        const auto end = static_cast<std::ptrdiff_t>(ids.size());
        return p < end && d < end && q < end && p < d && d < q;
    })) << "parent "
        << parent.winId() << ", dim " << dim->winId() << ", dialog " << dialog->winId()
        << "; stacking: " << [&] {
               std::string s;
               for (unsigned long id : ids)
                   s += std::to_string(id) + " ";
               return s;
           }();
}

// A description from the cloud (a requirement rule's message) keeps its
// links, but a picture it names is neither shown nor fetched.
TEST_F(UiDialog, ADescriptionsPicturesAreNeverFetched)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QString picture = QStringLiteral("http://127.0.0.1:%1/p.png").arg(server.serverPort());
    const QString description
        = QStringLiteral("Update <img src=\"%1\" width=\"9\" height=\"9\"> now. "
                         "< IMG src='%1'><<img src=x>img src=\"%1\"><a href=\"more\">More</a>")
              .arg(picture);
    UiDialogWindow* dialog = uiShowMessageDialog(
        UiDialogWindow::Descriptive, "Title", "", "", description.toStdString(), "", nullptr, "");
    ASSERT_NE(dialog, nullptr);
    objects_.emplace_back(dialog);
    ASSERT_TRUE(showAndDraw(dialog));
    QQuickItem* text = named(dialog, "dialogDescription");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->property("text").toString(), QStringLiteral("Update  now. <a href=\"more\">More</a>"));
    // A fetch would have started as the text was laid out.
    EXPECT_FALSE(server.waitForNewConnection(1000));
}

// A dialog that goes through steps in place fits each step's text: after a
// longer text it shrinks again (the body, once taller than its window for a
// moment, was cut to the window and kept that height).
TEST_F(UiDialog, ADialogFollowsItsTextLongerAndShorterAgain)
{
    QObject* o = make(
        "import QtQuick 2.15\nimport UiDialogWindow 1.0\n"
        "UiSettingsPrompt { pDialogType: UiDialogWindow.Simple; title: 'Step'; pDescription: 'Short.'; "
        "pFirstText: 'Next'; pSecondText: 'Close' }\n");
    auto* dialog = qobject_cast<QQuickWindow*>(o);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(showAndDraw(dialog));
    const int shortHeight = dialog->height();
    const QString longer
        = QStringLiteral("A text that runs over several lines of the dialog, and then some more: "
                         "long enough for four lines at the least, or five.");
    o->setProperty("pDescription", longer);
    EXPECT_TRUE(uiTestWaitFor([&] { return dialog->height() > shortHeight + 20; })) << dialog->height();
    o->setProperty("pDescription", QStringLiteral("Short."));
    EXPECT_TRUE(uiTestWaitFor([&] { return dialog->height() == shortHeight; })) << dialog->height();
    QQuickItem* buttonsGrid = named(dialog, "dialogButtons");
    ASSERT_NE(buttonsGrid, nullptr);
    // The buttons sit at the foot of the dialog, not below a gap.
    const QRectF grid
        = buttonsGrid->mapRectToScene(QRectF(0, 0, buttonsGrid->width(), buttonsGrid->height()));
    EXPECT_LT(dialog->height() - grid.bottom(), 60) << grid.bottom();
}

TEST_F(UiDialog, ClosingDestroysOnlyDialogsMadeByQml)
{
    UiDialogWindow* made = uiShowMessageDialog(UiDialogWindow::Simple, "Title", "", "", "", "", nullptr, "");
    ASSERT_NE(made, nullptr);
    objects_.emplace_back(made);
    QPointer<UiDialogWindow> fromCode(made);
    QSignalSpy closed(made, &UiQuickWindow::closed);
    ASSERT_TRUE(showAndDraw(made));
    made->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(fromCode.isNull());
    EXPECT_EQ(made->ownership(), 0);

    QObject* maker = make(R"(
import QtQuick 2.15
QtObject {
    property Component dialog: Component { UiMessageDialog { title: "From QML" } }
    function fOpen() { var d = dialog.createObject(null); d.show(); return d }
})");
    ASSERT_NE(maker, nullptr);
    QVariant result;
    ASSERT_TRUE(QMetaObject::invokeMethod(maker, "fOpen", Q_RETURN_ARG(QVariant, result)));
    QPointer<UiDialogWindow> fromQml(qobject_cast<UiDialogWindow*>(result.value<QObject*>()));
    ASSERT_FALSE(fromQml.isNull());
    EXPECT_EQ(fromQml->ownership(), 1);
    QSignalSpy destroyed(fromQml.data(), &UiQuickWindow::destroyed);
    fromQml->close();
    EXPECT_TRUE(uiTestWaitFor([&] { return fromQml.isNull(); }));
    EXPECT_EQ(destroyed.count(), 1);
}

// The player's shortcuts are off while any window that holds them is open
// (a message dialog from its making on): the last one to close, or to go,
// turns them on again. One closing while another still holds them changes
// nothing (a prompt of the controls editor, or of the settings), nor does a
// close the window refuses.
TEST_F(UiDialog, ShortcutsAreOffUntilTheLastWindowHoldingThemCloses)
{
    UiTestBackend backend;
    uiSetContextProperty(QStringLiteral("uiBackend"), &backend);
    UiDialogWindow* first = uiShowMessageDialog(UiDialogWindow::Simple, "One", "", "", "", "", nullptr, "");
    UiDialogWindow* second = uiShowMessageDialog(UiDialogWindow::Simple, "Two", "", "", "", "", nullptr, "");
    ASSERT_TRUE(first && second);
    objects_.emplace_back(first);
    objects_.emplace_back(second);
    EXPECT_FALSE(backend.shortcutsEnabled);
    ASSERT_TRUE(showAndDraw(first));
    ASSERT_TRUE(showAndDraw(second));
    second->close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(backend.shortcutsEnabled);
    first->close();
    EXPECT_TRUE(backend.shortcutsEnabled);

    // A window that holds them and refuses its close keeps them off; it
    // gives them back as it goes.
    auto* keeper = qobject_cast<UiQuickWindow*>(make(R"(
import QtQuick 2.15
import UiQuickWindow 1.0
UiQuickWindow {
    width: 200
    height: 100
    pHoldsShortcuts: true
    onClosing: close.accepted = false
})"));
    ASSERT_NE(keeper, nullptr);
    EXPECT_FALSE(backend.shortcutsEnabled);
    ASSERT_TRUE(showAndDraw(keeper));
    keeper->close();
    EXPECT_TRUE(keeper->isVisible());
    EXPECT_FALSE(backend.shortcutsEnabled);
    objects_.clear();
    EXPECT_TRUE(backend.shortcutsEnabled);
    EXPECT_EQ(uiShortcutHolds(), 0);
    uiSetContextProperty(QStringLiteral("uiBackend"), nullptr);
}

// A window's close closes the windows it kept, whatever became of them: one
// that already went (closed and destroyed on its own) is passed over, and
// the close still ends the window's hold on the shortcuts and tells it is
// gone.
TEST_F(UiDialog, AWindowsCloseClosesTheWindowsItKeptPassingOverOnesGone)
{
    UiTestBackend backend;
    uiSetContextProperty(QStringLiteral("uiBackend"), &backend);
    auto* parent = qobject_cast<UiQuickWindow*>(make(R"(
import QtQuick 2.15
import UiQuickWindow 1.0
UiQuickWindow {
    width: 300
    height: 200
    pHoldsShortcuts: true
})"));
    ASSERT_NE(parent, nullptr);
    ASSERT_TRUE(showAndDraw(parent));
    auto* open = new QQuickWindow;
    auto* went = new QQuickWindow;
    objects_.emplace_back(open);
    for (QQuickWindow* w : { open, went }) {
        w->setTransientParent(parent);
        w->resize(120, 80);
        EXPECT_EQ(parent->keepChildWindow(w), w);
        ASSERT_TRUE(showAndDraw(w));
    }
    went->close();
    delete went;
    QSignalSpy gone(parent, &UiQuickWindow::gone);
    EXPECT_FALSE(backend.shortcutsEnabled);
    parent->close();
    EXPECT_FALSE(open->isVisible());
    EXPECT_EQ(gone.count(), 1);
    EXPECT_TRUE(backend.shortcutsEnabled);
    uiSetContextProperty(QStringLiteral("uiBackend"), nullptr);
}

// Tab takes the keyboard round a dialog's controls (its close button, the
// check box, the buttons), each drawing the focus ring the framework's
// controls draw in every window (the macro windows' too) while it has it;
// Space clicks the one that has it.
TEST_F(UiDialog, TabReachesEveryControlWithItsRingAndSpaceClicksIt)
{
    QQuickWindow parent;
    parent.setGeometry(100, 120, 600, 400);
    ASSERT_TRUE(showAndDraw(&parent));
    UiDialogWindow* d = uiShowMessageDialog(
        UiDialogWindow::Descriptive, "Title", "", "", "Text", "", &parent, "Do not show again");
    ASSERT_NE(d, nullptr);
    objects_.emplace_back(d);
    d->setButtonsList(buttons({ QStringLiteral("Okay"), QStringLiteral("Cancel") }));
    ASSERT_TRUE(showAndDraw(d) && QTest::qWaitForWindowActive(d, UI_TEST_WAIT_MS));
    // Each Tab's control: its text or object name, with its ring.
    const auto focused = [&] {
        QQuickItem* f = d->activeFocusItem();
        if (!f)
            return std::string("(none)");
        const QString text = f->property("text").toString();
        const std::string name = (text.isEmpty() ? f->objectName() : text).toStdString();
        return name + (f->property("visualFocus").toBool() ? "" : " (no ring)");
    };
    std::vector<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        dialogKey(d, Qt::Key_Tab);
        seen.push_back(focused());
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string> { "Cancel", "Do not show again", "Okay", "dialogClose" }));
    const auto tabTo = [&](const std::string& name) {
        for (int i = 0; i < 4 && focused() != name; ++i)
            dialogKey(d, Qt::Key_Tab);
        return focused() == name;
    };
    ASSERT_TRUE(tabTo("Do not show again"));
    dialogKey(d, Qt::Key_Space);
    EXPECT_TRUE(d->checkBoxState());
    ASSERT_TRUE(tabTo("Cancel"));
    QSignalSpy okay(buttons_[0], &UiDialogButtonModel::clicked);
    QSignalSpy cancel(buttons_[1], &UiDialogButtonModel::clicked);
    dialogKey(d, Qt::Key_Space);
    EXPECT_EQ(cancel.count(), 1);
    EXPECT_EQ(okay.count(), 0);
}

} // namespace
