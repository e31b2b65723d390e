// What the manager asks of the main window's QML: the side bar's
// "fToggleGamepadControlsState" when the gamepad goes away; and the key
// mapping switch read at start-up.

#include "kmm/Kmm.h"

#include "conf/Conf.h"
#include "imap/ImapState.h"
#include "imaptest/ImapTestKit.h"
#include "testkit/KboTest.h"
#include "utl/UtlDirs.h"
#include "xpl/Xreg.h"

#include <QObject>
#include <QVariant>

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace {

// A QML object: its functions are methods of its meta-object.
class QmlObject : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE void fToggleGamepadControlsState(const QVariant& value) { calls.push_back(value); }
    Q_INVOKABLE void fShowGameControlsUpdatedInfo(const QVariant& value) { calls.push_back(value); }
    std::vector<QVariant> calls;
};

class KmmQmlTest : public testing::Test {
protected:
    void SetUp() override
    {
        const auto data = kboTestMakeDir("qml");
        ASSERT_TRUE(
            xregWriteString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_DATA_DIR, data.string()));
        utlResetDirCachesForTest();
        std::ofstream(data / "kestrabox.conf") << "kbo.guid=\"g\"\n";
        confFini();
        ASSERT_EQ(confInit((data / "kestrabox.conf").string(), false, false), 0);
        confCreateInstance("Pie64");
        ASSERT_EQ(confSetCurrentInstance("Pie64"), 0);
        engine.start();
        kmmResetForTest();
        sidebar->setObjectName("sidebar");
    }
    void TearDown() override
    {
        kmmResetForTest();
        confFini();
        utlResetDirCachesForTest();
    }

    ImapTestEngine engine;
    QmlObject root;
    QmlObject* sidebar = new QmlObject(&root);
};

TEST_F(KmmQmlTest, TheSideBarHearsOfADisconnectedPad)
{
    EXPECT_EQ(kmmInit(&root, {}), 0);
    EXPECT_TRUE(kmmIsKeyMappingEnabled()); // the property's default
    kmmSetGamepadConnected(true);
    EXPECT_TRUE(sidebar->calls.empty());
    kmmSetGamepadConnected(false);
    kmmSetGamepadConnected(false);
    ASSERT_EQ(sidebar->calls.size(), 1u);
    EXPECT_EQ(sidebar->calls[0], QVariant(false));
    EXPECT_TRUE(root.calls.empty());

    // Key mapping off and on, in the engine too.
    EXPECT_EQ(kmmToggleKeyMapping(), 0);
    EXPECT_FALSE(gImap->gameControlsEnabled);
    EXPECT_EQ(kmmToggleKeyMapping(), 1);
    EXPECT_TRUE(gImap->gameControlsEnabled);
}

} // namespace

#include "KmmQml_test.moc"
