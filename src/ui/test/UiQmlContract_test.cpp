// The contract between C++ and QML: every QML function in the modules'
// tables is on its object with the parameters the table gives, and every
// object name and settings page that C++ looks up exists. The checker
// itself is tested first on a small object.
#include "UiTestSupport.h"

#include "kmm/qml/KmmQmlTables.h"
#include "mns/MnsQmlTables.h"
#include "plr/base/PlrQmlTables.h"
#include "plr/eng/EngQmlTables.h"
#include "plr/rec/RecQmlTables.h"
#include "ui/UiQmlContract.h"
#include "ui/UiSettingElementModel.h"

#include <map>

namespace {

using UiQmlContract = UiTest;

// The template case guards against a plain split on commas: the comma in std::map<int, QString>
// does not part two parameters, so that list gives table and v, not three names. A bare name is
// its own last word, so the same parser reads both columns of a table row.
TEST_F(UiQmlContract, ParameterNamesAreTheLastWordOfEachParameter)
{
    const struct {
        const char* params;
        std::vector<std::string> names;
    } cases[] = {
        { "()", {} }, { "( )", {} }, { "(bool on)", { "on" } },
        { "(const QString& text, int count)", { "text", "count" } },
        { "(const std::map<int, QString>& table, QVariant v)", { "table", "v" } },
        { "(on, text)", { "on", "text" } }, // the passing-on column
    };
    for (const auto& c : cases)
        EXPECT_EQ(uiQmlParamNames(c.params), c.names) << c.params;
}

TEST_F(UiQmlContract, TheCheckFindsMissingRenamedAndChangedFunctions)
{
    QObject* o = make(R"(
import QtQuick 2.15
Item {
    function fRight(on, text) {}
    function fRenamedInQml() {}
    function fOtherNames(first) {}
    function fOtherCount(a) {}
    function fPassesOn(a, b) {}
})");
    ASSERT_NE(o, nullptr);
    // Each row holds the function's name, the parameters its C++ caller takes and the arguments
    // that caller passes on. fRight agrees in all three and must give no line; every other row is
    // wrong in one way.
    const UiQmlFunction rows[] = {
        { "fRight", "(bool on, const QString& text)", "(on, text)" },
        { "fRenamed", "()", "()" },
        { "fOtherNames", "(int second)", "(second)" },
        { "fOtherCount", "(int a, int b)", "(a, b)" },
        { "fPassesOn", "(int a, int b)", "(b, a)" },
    };
    // The lines come in the order of the rows, one for each wrong row. For fPassesOn the QML names
    // (a, b) match the table, so just the swapped passing-on column (b, a) is reported.
    const std::vector<std::string> problems
        = uiQmlContractProblems(o, { "test object", "inline", nullptr, rows });
    const std::vector<std::string> expected = {
        "test object (inline): no function fRenamed()",
        "test object (inline): fOtherNames takes (first) in QML but (second) in the table",
        "test object (inline): fOtherCount takes (a) in QML but (a, b) in the table",
        "test object (inline): the caller of fPassesOn takes (a, b) but passes (b, a)",
    };
    EXPECT_EQ(problems, expected) << uiTestJoin(problems);
    // A null object gives one line for the whole table, not one for each of the five rows.
    EXPECT_EQ(uiQmlContractProblems(nullptr, { "gone", "inline", nullptr, rows }),
        std::vector<std::string> { "gone (inline): not made" });
}

TEST_F(UiQmlContract, InvokePassesVariantsAndTheReturnValueAndRefusesWhatIsNotThere)
{
    QObject* o = make(R"(
import QtQuick 2.15
Item {
    property var got: []
    function fTake(a, b) { got = [a, b]; return a + b }
    function fTen(a, b, c, d, e, f, g, h, i, j) { got = [a, j] }
})");
    ASSERT_NE(o, nullptr);
    QVariant ret;
    // A return value needs a direct call: a queued one would come back before the function had
    // run. Here 2 + 3 comes back as 5, and got shows that the arguments arrived in order.
    ASSERT_TRUE(uiQmlInvoke(o, "fTake", { 2, 3 }, Qt::DirectConnection, &ret));
    EXPECT_EQ(ret.toInt(), 5);
    EXPECT_EQ(o->property("got").toList(), (QVariantList { 2, 3 }));
    // got keeps the first and the tenth argument, so a shifted or dropped tail would show.
    ASSERT_TRUE(uiQmlInvoke(o, "fTen", { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 }));
    EXPECT_EQ(o->property("got").toList(), (QVariantList { 1, 10 }));
    // JavaScript itself would run fTake with b undefined; the invoker is stricter and refuses a
    // count that differs from the declared one.
    EXPECT_FALSE(uiQmlInvoke(o, "fTake", { 1 })); // another count
    EXPECT_FALSE(uiQmlInvoke(o, "fMissing", {}));
    EXPECT_FALSE(uiQmlInvoke(o, "fTen", { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }));
    EXPECT_FALSE(uiQmlInvoke(nullptr, "fTake", { 1, 2 }));
}

// ---- the modules' tables against the QML files ----

class UiQmlContractFiles : public UiTest {
protected:
    // The object a file makes, made once for the test.
    QObject* made(const char* file)
    {
        // The key is a std::string, so equal paths from different tables find the same object. A
        // null is stored too: a file that fails to load is reported once and later lookups just
        // get null.
        auto it = made_.find(file);
        if (it != made_.end())
            return it->second;
        QQmlComponent component(engine_, QUrl(QString::fromLatin1(file)));
        QObject* o = component.create();
        // EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value.
        EXPECT_NE(o, nullptr) << file << ": " << component.errorString().toStdString();
        if (o)
            objects_.emplace_back(o);
        made_[file] = o;
        return o;
    }

    QObject* find(const char* file, const char* objectName)
    {
        QObject* root = made(file);
        // A null objectName means the file's root object. The root's own name is compared here
        // because findChild searches the descendants and leaves out the object it is called on.
        if (!root || !objectName || root->objectName() == QLatin1String(objectName))
            return root;
        return root->findChild<QObject*>(QLatin1String(objectName));
    }

    std::vector<std::string> check(std::span<const UiQmlTable> tables)
    {
        std::vector<std::string> out;
        // A null from find is passed on as it is; the checker turns it into a "not made" line. The
        // returned vector lives until the inner loop ends, so its strings can be moved out.
        for (const UiQmlTable& t : tables)
            for (std::string& p : uiQmlContractProblems(find(t.file, t.objectName), t))
                out.push_back(std::move(p));
        return out;
    }

    std::vector<std::string> checkNames(std::span<const UiQmlName> names)
    {
        std::vector<std::string> out;
        // A file that could not be made also gives a line here for each name looked up in it.
        for (const UiQmlName& n : names)
            if (!find(n.file, n.name))
                out.push_back(std::string(n.file) + ": no object named \"" + n.name + "\"");
        return out;
    }

    // Bare pointers by file path, null for a file that failed; the objects themselves are put in
    // objects_.
    std::map<std::string, QObject*> made_;
};

TEST_F(UiQmlContractFiles, EveryTableFunctionIsOnItsObjectWithItsParameters)
{
    std::vector<std::string> problems;
    // The arrays may differ in length, so each is turned into a span to give the list one element
    // type. All five modules go through the same made_, so a file named in several tables is
    // created once.
    for (const auto tables : { std::span<const UiQmlTable>(kPlrQmlTables),
             std::span<const UiQmlTable>(kMnsQmlTables), std::span<const UiQmlTable>(kKmmQmlTables),
             std::span<const UiQmlTable>(kEngQmlTables), std::span<const UiQmlTable>(kRecQmlTables) })
        for (std::string& p : check(tables))
            problems.push_back(std::move(p));
    EXPECT_TRUE(problems.empty()) << uiTestJoin(problems);
}

// The side bar's button getters may be missing (the shortcut then counts
// as enabled); those it has take no parameters.
TEST_F(UiQmlContractFiles, TheSideBarsGettersItHasTakeNoParameters)
{
    std::vector<std::string> problems;
    for (const UiQmlTable& t : kPlrQmlOptionalTables) {
        QObject* bar = find(t.file, t.objectName);
        ASSERT_NE(bar, nullptr) << t.object;
        // Each function is checked alone, through a copy of the table's row with a span of one.
        // The filter below goes by the checker's wording ": no function "; if that message
        // changes, missing getters start to fail this test.
        for (const UiQmlFunction& f : t.functions)
            for (std::string& line :
                uiQmlContractProblems(bar, { t.object, t.file, t.objectName, std::span(&f, 1) }))
                if (line.find(": no function ") == std::string::npos)
                    problems.push_back(std::move(line));
    }
    EXPECT_TRUE(problems.empty()) << uiTestJoin(problems);
}

TEST_F(UiQmlContractFiles, EveryObjectNameThatCodeLooksUpExists)
{
    std::vector<std::string> problems;
    for (const auto names : { std::span<const UiQmlName>(kPlrQmlNames),
             std::span<const UiQmlName>(kMnsQmlNames), std::span<const UiQmlName>(kKmmQmlNames) })
        for (std::string& p : checkNames(names))
            problems.push_back(std::move(p));
    EXPECT_TRUE(problems.empty()) << uiTestJoin(problems);
}

// A settings item is found by its page's objectName among the pages the
// settings window lists.
TEST_F(UiQmlContractFiles, EverySettingsItemThatCodeLooksUpIsAListedPageOfThatName)
{
    auto* list = qobject_cast<UiSettingElementModelList*>(made("qrc:/PlrSettingsItems.qml"));
    ASSERT_NE(list, nullptr);
    QStringList listed;
    // The model gives the page's path without the scheme; with the prefix, Page.qml becomes
    // qrc:/Page.qml, the form that the table's file is compared in.
    for (const UiSettingElementModel* e : list->settingElements())
        listed << QStringLiteral("qrc:/") + e->property("pQmlSource").toString();
    std::vector<std::string> problems;
    for (const UiQmlName& item : kPlrQmlSettingsItems) {
        if (!listed.contains(QString::fromLatin1(item.file)))
            problems.push_back(std::string(item.file) + " is not a page of the settings window");
        // The page is made even when it is not listed, so one item can give both problems. Its
        // root's own name is compared, as find would also accept a child of that name. A null page
        // adds no line, since made has already failed the test.
        QObject* page = made(item.file);
        if (page && page->objectName() != QLatin1String(item.name))
            problems.push_back(std::string(item.file) + ": its page is named \""
                + page->objectName().toStdString() + "\", code looks up \"" + item.name + "\"");
    }
    EXPECT_TRUE(problems.empty()) << uiTestJoin(problems);
}

} // namespace
