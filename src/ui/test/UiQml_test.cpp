// The engine's start: the theme object and its values, the fonts, the QML
// types under their own import URIs, and the two window-size conversions.
#include "UiTestSupport.h"

#include <QColor>
#include <QFont>
#include <QFontInfo>
#include <gtest/gtest-spi.h>

#include <cmath>

namespace {

// Checks what the QML engine offers once it has started, and the arithmetic between window width
// and height. Theme values are read by dotted path through uiTestThemeValue; colorOf turns a
// colour into text, so that a mismatch prints readable values. The contrast test lays colours over
// each other with over and rates them with contrast, which rests on luminance. The registration
// and script-error tests build small QML documents with make, and the latter empties the captured
// log after each case. The conversions at the end use no fixture and no engine.
std::string colorOf(const std::string& path)
{
    // An opaque colour gives six digits, such as "#080A1F"; one with alpha gives eight with the
    // alpha in front, such as "#D9080A1F". QColor writes lower-case digits, hence toUpper before a
    // comparison with the tables below.
    const QColor c = uiTestThemeValue(path).value<QColor>();
    return c.alpha() == 255 ? c.name().toUpper().toStdString()
                            : c.name(QColor::HexArgb).toUpper().toStdString();
}

using UiQml = UiTest;

TEST_F(UiQml, ThemeIsMadeOnceAndPublishedAsUiTheme)
{
    QObject* theme = uiGetTheme();
    // Asserted before the comparisons below, which two null pointers would pass as well.
    ASSERT_NE(theme, nullptr);
    EXPECT_EQ(uiGetTheme(), theme);
    // Compares the pointer, not the values: QML must see the very object that C++ gets, or a
    // change made on one side would not show on the other.
    EXPECT_EQ(engine_->rootContext()->contextProperty(QStringLiteral("UiTheme")).value<QObject*>(), theme);
}

TEST_F(UiQml, QtsOwnMessagesReachTheProductLog)
{
    // The framework's start puts its handler in place of Qt's.
    qInfo("%s", "a message of Qt's own");
    // The captured line reads module, level, text: qInfo gives level I. The whole captured log is
    // printed on a failure, so that a line with another prefix can be spotted.
    EXPECT_TRUE(XplTestLog::contains("UI I: a message of Qt's own")) << uiTestJoin(XplTestLog::formatted());
}

TEST_F(UiQml, ThemeHoldsTheListedValues)
{
    EXPECT_EQ(uiTestThemeValue("pProductLocale").toString(), QStringLiteral("en-US"));
    EXPECT_EQ(uiTestThemeValue("pFontFamily").toString(), QStringLiteral("Rubik"));
    const std::pair<const char*, const char*> colors[] = {
        { "colors.primary100", "#080A1F" },
        { "colors.primary10", "#F7FAFF" },
        { "colors.accentNormal", "#1A90FF" },
        { "colors.accentHover", "#2EA4FF" },
        { "colors.accentClick", "#057CEB" },
        { "colors.dangerNormal", "#EB553E" },
        { "colors.warning", "#FFB54D" },
        { "colors.overlayPrimary", "#D9080A1F" },
        { "buttons.colors.accent.normal.background", "#1A90FF" },
        { "tooltips.colors.secondary.background", "#FFFFFF" },
        { "tooltips.colors.secondary.text", "#000000" },
    };
    // colorOf returns a std::string, so the comparison with the table's const char* is one of
    // characters and not of addresses.
    for (const auto& [path, value] : colors)
        EXPECT_EQ(colorOf(path), value) << path;
    // Roles defined on the ramp.
    const std::pair<const char*, const char*> same[] = {
        { "colors.subWindowHeader", "colors.primary60" },
        { "colors.subWindowBg", "colors.primary70" },
        { "colors.seperator", "colors.primary70" },
        { "dialogs.colors.accent.background", "colors.primary70" },
        { "dialogs.colors.accent.border", "colors.primary60" },
        { "dialogs.colors.accent.title", "colors.primary10" },
        { "dialogs.colors.accent.subtitle", "colors.primary10" },
        { "dialogs.colors.accent.description", "colors.primary20" },
        { "dialogs.colors.accent.notice", "colors.warning" },
        { "tooltips.colors.accent.background", "colors.primary80" },
        { "tooltips.colors.accent.border", "colors.primary60" },
        { "tooltips.colors.accent.text", "colors.primary10" },
    };
    // Both sides are read from the theme. A change of a ramp colour therefore needs no change here
    // as long as the role moves with it, while a role that gets a value of its own fails.
    for (const auto& [path, ramp] : same)
        EXPECT_EQ(colorOf(path), colorOf(ramp)) << path;

    const struct {
        const char* path;
        int pixels;
        const char* style;
    } fonts[] = {
        { "fonts.titleLargest", 36, "Medium" },
        { "fonts.titleSmallest", 12, "Medium" },
        { "fonts.bodyLargest", 18, "Regular" },
        { "fonts.bodyTiny", 9, "Regular" },
        { "fonts.overline", 10, "Regular" },
        { "fonts.buttonLarge", 20, "Medium" },
        { "fonts.buttonSmall", 11, "Medium" },
    };
    for (const auto& f : fonts) {
        const QFont font = uiTestThemeValue(f.path).value<QFont>();
        EXPECT_EQ(font.pixelSize(), f.pixels) << f.path;
        EXPECT_EQ(font.styleName(), QString::fromLatin1(f.style)) << f.path;
        // family() gives back the name the font was asked for, not the font that is drawn; which
        // one that is gets checked with QFontInfo in ProductFontNamesResolveToTheEmbeddedFamily.
        EXPECT_EQ(font.family(), QStringLiteral("Rubik")) << f.path;
    }
    // Upper case is a property of the font, so texts in this role are drawn in capitals while
    // their strings stay as written.
    EXPECT_EQ(uiTestThemeValue("fonts.overline").value<QFont>().capitalization(), QFont::AllUppercase);

    const std::pair<const char*, int> heights[]
        = { { "extraLarge", 48 }, { "large", 40 }, { "medium", 32 }, { "small", 23 } };
    // Row "large" reads "buttons.sizes.large.height". The path starts as a std::string because two
    // plain character pointers cannot be added.
    for (const auto& [size, height] : heights)
        EXPECT_EQ(uiTestThemeValue(std::string("buttons.sizes.") + size + ".height").toInt(), height) << size;

    // Dialog size sets: width, content paddings, icon size.
    const struct {
        const char* set;
        int width, contentLeft, contentTop, contentBottom, footerBottom, iconWidth, iconHeight;
    } dialogs[] = {
        { "simpleNarrow", 320, 16, 16, 20, 16, 20, 20 },
        { "simple", 360, 16, 16, 20, 16, 20, 20 },
        { "descriptiveNarrow", 360, 16, 16, 20, 16, 72, 72 },
        { "descriptive", 440, 16, 16, 20, 16, 72, 72 },
        { "tall", 360, 20, 20, 20, 20, 96, 96 },
        { "tallAlert", 320, 20, 20, 20, 40, 72, 72 },
        { "graphic", 360, 32, 20, 24, 40, 360, 200 },
        { "graphicSimple", 320, 20, 20, 20, 40, 72, 72 },
    };
    for (const auto& d : dialogs) {
        // Ends with a dot so that the value's name can follow directly: the row "tall" reads
        // "dialogs.sizes.tall.width" and so on. The set's name is printed with each failure, since
        // all rows share the same lines.
        const std::string p = std::string("dialogs.sizes.") + d.set + ".";
        EXPECT_EQ(uiTestThemeValue(p + "width").toInt(), d.width) << d.set;
        EXPECT_EQ(uiTestThemeValue(p + "contentLeftPadding").toInt(), d.contentLeft) << d.set;
        EXPECT_EQ(uiTestThemeValue(p + "contentTopPadding").toInt(), d.contentTop) << d.set;
        EXPECT_EQ(uiTestThemeValue(p + "contentBottomPadding").toInt(), d.contentBottom) << d.set;
        EXPECT_EQ(uiTestThemeValue(p + "footerBottomPadding").toInt(), d.footerBottom) << d.set;
        EXPECT_EQ(uiTestThemeValue(p + "iconWidth").toInt(), d.iconWidth) << d.set;
        EXPECT_EQ(uiTestThemeValue(p + "iconHeight").toInt(), d.iconHeight) << d.set;
    }
    // The title font belongs to the size set: 18 pixels for "graphic" against 16 for "tall".
    EXPECT_EQ(uiTestThemeValue("dialogs.sizes.graphic.titleFont").value<QFont>().pixelSize(), 18);
    EXPECT_EQ(uiTestThemeValue("dialogs.sizes.tall.titleFont").value<QFont>().pixelSize(), 16);
}

// Relative luminance as WCAG defines it, from 0 for black to 1 for white. Each channel is made
// linear before it is weighted; the three weights add up to 1, so white gives 0.2126 + 0.7152 +
// 0.0722 = 1.
double luminance(const QColor& c)
{
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// A colour with alpha as it shows over an opaque background.
QColor over(const QColor& top, const QColor& under)
{
    // The share of the upper colour. The overlay "#D9080A1F" has alpha 217 of 255, about 0.85, so
    // some 15 percent of what lies under it shows through. The result is opaque and can serve as
    // the lower colour of another call.
    const double a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + under.redF() * (1 - a),
        top.greenF() * a + under.greenF() * (1 - a), top.blueF() * a + under.blueF() * (1 - a));
}

// The ratio is the same whichever colour comes first, because the lighter one is put on top. It
// runs from 1 for equal colours to 1.05 / 0.05 = 21 for black on white; the 0.05 also keeps the
// division away from zero.
double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Every text the theme puts on a background reads at 4.5:1 or better, on
// the darkest and the lightest window background a control sits on.
TEST_F(UiQml, TextColoursContrastWithTheirBackgrounds)
{
    const QColor windows[] = { uiTestThemeValue("colors.primary90").value<QColor>(),
        uiTestThemeValue("colors.primary70").value<QColor>() };
    // Holds theme paths and not colours, so that a failure can name the text and the background.
    // The blocks below add 24 button, 10 text field, 4 dialog, 2 tooltip and 5 single pairs: 45,
    // each tried on both windows.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const char* variant : { "accent", "secondary", "tertiary", "cloudButton", "danger", "transparent",
             "outline", "accentWhiteBorder" })
        for (const char* state : { "normal", "hover", "click" }) {
            const std::string p = std::string("buttons.colors.") + variant + "." + state + ".";
            pairs.emplace_back(p + "textColor", p + "background");
        }
    for (const char* state : { "normal", "hover", "active", "warning", "error" }) {
        const std::string p = std::string("textFields.colors.accent.") + state + ".";
        pairs.emplace_back(p + "text", p + "background");
        pairs.emplace_back(p + "placeholder", p + "background");
    }
    for (const char* text : { "title", "subtitle", "description", "notice" })
        pairs.emplace_back(std::string("dialogs.colors.accent.") + text, "dialogs.colors.accent.background");
    for (const char* set : { "accent", "secondary" })
        pairs.emplace_back(std::string("tooltips.colors.") + set + ".text",
            std::string("tooltips.colors.") + set + ".background");
    pairs.emplace_back("comboBoxes.colors.accent.itemText", "comboBoxes.colors.accent.dropDownHighlight");
    pairs.emplace_back("comboBoxes.colors.accent.itemText", "comboBoxes.colors.accent.dropDownSelection");
    pairs.emplace_back("checkBoxes.colors.accent.text", "colors.primary70");
    pairs.emplace_back("sliders.colors.accent.text", "colors.primary70");
    pairs.emplace_back("colors.primary10", "colors.overlayPrimary");
    for (const auto& [text, background] : pairs)
        for (const QColor& window : windows) {
            // The order matters: the background is laid over the window first and the text over
            // that result. A fully transparent background thus becomes the window's colour, and a
            // translucent text is rated as it is seen.
            const QColor bg = over(uiTestThemeValue(background).value<QColor>(), window);
            const QColor fg = over(uiTestThemeValue(text).value<QColor>(), bg);
            EXPECT_GE(contrast(fg, bg), 4.5)
                << text << " on " << background << " over " << window.name().toStdString();
        }
}

TEST_F(UiQml, ProductFontNamesResolveToTheEmbeddedFamily)
{
    // QFontInfo tells which font was really picked. Neither name is the embedded family's own, so
    // both rows need the substitution to be in place.
    for (const char* family : { "Rubik", "Segoe UI" })
        EXPECT_EQ(QFontInfo(QFont(QString::fromLatin1(family))).family(), QStringLiteral("Inter")) << family;
}

TEST_F(UiQml, TypesAreRegisteredUnderTheirOwnUris)
{
    const struct {
        const char* uri;
        const char* use;
        const char* className;
    } cases[] = {
        { "UiToolTipControl", "Item { UiToolTip.text: \"t\" }", "UiToolTipAttached" },
        { "UiShortcutToolTip", "Item { UiShortcutToolTip.text: \"t\" }", "UiShortcutToolTipAttached" },
        { "UiOverlayControl", "Item { UiOverlay.uiFilePath: \"qrc:/UiOverlay.qml\" }", "UiOverlayAttached" },
        { "UiQuickWindow", "UiQuickWindow {}", "UiQuickWindow" },
        { "UiDialogWindow", "UiDialogWindow {}", "UiDialogWindow" },
        { "DialogButtonModelList", "DialogButtonModelList {}", "UiDialogButtonModelList" },
        { "DialogButtonModel", "DialogButtonModel {}", "UiDialogButtonModel" },
        { "SettingElementModel", "SettingElementModel {}", "UiSettingElementModel" },
        { "SettingElementModelList", "SettingElementModelList {}", "UiSettingElementModelList" },
        { "UiFolderDialog", "UiFolderDialog {}", "UiFolderDialog" },
        { "UiHelper", "Item { UiHelper.inputMethodEditing: false }", "UiHelperAttached" },
        { "UiLiveImage", "UiLiveImage {}", "UiLiveImage" },
    };
    for (const auto& c : cases) {
        // Each document imports QtQuick and one URI only, so a type that was registered under
        // another URI fails to load. For "UiLiveImage" the text is the two imports and then
        // "UiLiveImage {}".
        const std::string qml = std::string("import QtQuick 2.15\nimport ") + c.uri + " 1.0\n" + c.use + "\n";
        QObject* o = make(qml);
        ASSERT_NE(o, nullptr) << c.uri;
        // The element itself, or the attached object it made on the item.
        QObject* made
            = o->inherits(c.className) ? o : o->findChild<QObject*>(QString(), Qt::FindDirectChildrenOnly);
        // For the rows with an Item the root does not inherit the class, so the search takes the
        // item's direct child; an empty name matches a child of whatever name. Null here means
        // that no attached object was made.
        ASSERT_NE(made, nullptr) << c.uri;
        // inherits also accepts a derived class, so the check holds if QML wraps the type in one
        // of its own. The actual class name is printed for the case that another child was found.
        EXPECT_TRUE(made->inherits(c.className)) << c.uri << ": " << made->metaObject()->className();
    }
    // The element name belongs to its URI, not to the class.
    QQmlComponent wrong(engine_);
    // The same import as in the table's DialogButtonModel row, but with the C++ class name as the
    // element. The URL only gives the inline text a name in error messages.
    wrong.setData("import QtQuick 2.15\nimport DialogButtonModel 1.0\nUiDialogButtonModel {}\n",
        QUrl(QStringLiteral("qrc:/UiTestInline.qml")));
    EXPECT_TRUE(wrong.isError());
}

// The rule every window test stands on (KboTestGui.h): a QML script error
// logged while a test runs fails it, with the error's text; a TypeError as a
// ReferenceError, in a binding as in a handler. The failures are caught
// here, and the captured warnings forgotten, so that this test passes.
TEST_F(UiQml, AScriptErrorLoggedWhileATestRunsFailsIt)
{
    // One case fails in a handler, on a name that does not exist, the other in a binding that
    // reads a property of null.
    const struct {
        const char* qml;
        const char* error;
    } cases[] = {
        { "Item { Component.onCompleted: fNoSuchFunction() }", "ReferenceError: fNoSuchFunction" },
        { "Item { property var pNone: null; width: pNone.width }", "TypeError: Cannot read property" },
    };
    for (const auto& c : cases) {
        // Passes only if the statement gives exactly one non-fatal failure and its text contains
        // the given error; a document that loads without a failure makes this line fail in turn.
        EXPECT_NONFATAL_FAILURE(make(std::string("import QtQuick 2.15\n") + c.qml + "\n"), c.error);
        XplTestLog::clear();
    }
    // Another warning of the engine is no script error.
    make("import QtQuick 2.15\nItem { Component.onCompleted: console.warn(\"a warning\") }\n");
    XplTestLog::clear();
}

// The first function turns an outer width into the outer height, the second goes the other way.
// Margins are passed as left, right, top, bottom, and only the content between them keeps the
// aspect ratio.
TEST(UiConversions, WidthAndHeightOfAFixedAspectWindow)
{
    // Margins left 1, right 33, top 33, bottom 1 around 16:9 content.
    EXPECT_DOUBLE_EQ(uiPhysicalToLogical(994, 1, 33, 33, 1, 16.0 / 9.0), 574.0);
    // 574 less the margins 33 and 1 is a content height of 540; times 16/9 that is 960, and with
    // the side margins 1 and 33 the width is 994.
    EXPECT_DOUBLE_EQ(uiLogicalToPhysical(574, 1, 33, 33, 1, 16.0 / 9.0), 994.0);
    // Fractional results stay fractional; the two are inverse.
    EXPECT_DOUBLE_EQ(uiPhysicalToLogical(1000, 0, 0, 0, 0, 16.0 / 9.0), 562.5);
    // On the way 1283 - 11 = 1272 gives a content height of 954 and an outer height of 996.
    // Margins that differ on each side would show a mix-up between the horizontal and the vertical
    // pair.
    EXPECT_DOUBLE_EQ(
        uiLogicalToPhysical(uiPhysicalToLogical(1283, 4, 7, 40, 2, 4.0 / 3.0), 4, 7, 40, 2, 4.0 / 3.0), 1283);
}

} // namespace
