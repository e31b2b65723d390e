// Input-method text to the guest: keys and input-method events of the render
// window, in the guest's text-edit mode, become the exact text records the
// guest receives; the candidate window follows the guest's caret.

#include "PlrInputEnv.h"

#include "inp/Inp.h"
#include "plr/eng/PlrUsageStats.h"

#include <QInputMethodEvent>
#include <QKeyEvent>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrIme_test {

namespace {

// The text records the guest received, as their texts.
std::vector<std::string> texts(const ImapRecordingGuest& guest)
{
    std::vector<std::string> out;
    for (const ImapBytes& r : guest.records) {
        uint32_t type = 0;
        uint32_t length = 0;
        std::memcpy(&type, r.data(), 4);
        std::memcpy(&length, r.data() + 4, 4);
        if (type != 1 || r.size() != INP_TEXT_RECORD_SIZE)
            continue;
        // The whole record, byte for byte, as the channel writes it.
        const std::string text(reinterpret_cast<const char*>(r.data() + 8), length);
        ImapBytes expected(INP_TEXT_RECORD_SIZE);
        inpWriteTextRecord(expected.data(), text);
        EXPECT_EQ(r, expected);
        out.push_back(text);
    }
    return out;
}

void key(QWindow* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {})
{
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QCoreApplication::sendEvent(w, &press);
}

void preedit(QWindow* w, const QString& text)
{
    QInputMethodEvent e(text, {});
    QCoreApplication::sendEvent(w, &e);
}

void commit(QWindow* w, const QString& text)
{
    QInputMethodEvent e;
    e.setCommitString(text);
    QCoreApplication::sendEvent(w, &e);
}

TEST(PlrIme, TypedKeysBecomeTheGuestsTextMessages)
{
    if (plrTestInChild())
        return;
    PlrInputEnv env;
    plrOnTextEditModeChangedHcall(true);
    QCoreApplication::processEvents();
    key(env.render, Qt::Key_A, Qt::NoModifier, "a");
    key(env.render, Qt::Key_Backspace, Qt::NoModifier, "\b");
    key(env.render, Qt::Key_Return, Qt::NoModifier, "\r");
    key(env.render, Qt::Key_Tab, Qt::NoModifier, "\t");
    key(env.render, Qt::Key_Escape, Qt::NoModifier, "\x1b");
    key(env.render, Qt::Key_C, Qt::ControlModifier, "\x03"); // Ctrl+C is a key, not text
    key(env.render, Qt::Key_Q, Qt::ControlModifier | Qt::AltModifier, "@"); // AltGr+Q types
    // A character outside the basic plane goes whole, not as two halves.
    key(env.render, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("\xF0\x9F\x98\x80"));
    EXPECT_EQ(texts(env.engine.guest),
        (Log { "s_a_e dl=0 en=0 cp=0", "s__e dl=1 en=0 cp=0", "s__e dl=0 en=1 cp=0", "s_@_e dl=0 en=0 cp=0",
            "s_\xF0\x9F\x98\x80_e dl=0 en=0 cp=0" }));

    // Outside the mode nothing is text.
    plrOnTextEditModeChangedHcall(false);
    QCoreApplication::processEvents();
    env.engine.guest.clear();
    key(env.render, Qt::Key_A, Qt::NoModifier, "a");
    commit(env.render, "x");
    EXPECT_EQ(texts(env.engine.guest), Log {});
}

TEST(PlrIme, ACompositionAnnouncesItselfSendsItsTextAndEnds)
{
    if (plrTestInChild())
        return;
    PlrInputEnv env;
    plrOnTextEditModeChangedHcall(true);
    QCoreApplication::processEvents();
    preedit(env.render, QString::fromUtf8("\xE3\x81\x8B")); // か
    preedit(env.render, QString::fromUtf8("\xE3\x81\x8B\xE3\x82\x93")); // かん
    key(env.render, Qt::Key_A, Qt::NoModifier, "a"); // a key while composing belongs to the input method
    commit(env.render, QString::fromUtf8("\xE6\xBC\xA2")); // 漢, the composition ends with it
    EXPECT_EQ(texts(env.engine.guest),
        (Log {
            "s__e dl=0 en=0 cp=1",
            "s_\xE3\x81\x8B_e dl=0 en=0 cp=1",
            "s_\xE3\x81\x8B\xE3\x82\x93_e dl=0 en=0 cp=1",
            "s_\xE6\xBC\xA2_e dl=0 en=0 cp=0",
            "s__e dl=0 en=0 cp=0",
        }));
    // Typing works again once it ended; a commit without composition is text.
    env.engine.guest.clear();
    key(env.render, Qt::Key_B, Qt::NoModifier, "b");
    commit(env.render, "ok");
    EXPECT_EQ(texts(env.engine.guest), (Log { "s_b_e dl=0 en=0 cp=0", "s_ok_e dl=0 en=0 cp=0" }));
}

TEST(PlrIme, TextFromTheInputMethodIsTheUsersActivity)
{
    if (plrTestInChild())
        return;
    PlrInputEnv env;
    plrOnTextEditModeChangedHcall(true);
    QCoreApplication::processEvents();
    commit(env.render, QString());
    EXPECT_EQ(plrUsageStats().lastActivity(), 0); // an empty event is no input
    commit(env.render, "ok");
    EXPECT_GT(plrUsageStats().lastActivity(), 0);
    EXPECT_EQ(texts(env.engine.guest), Log { "s_ok_e dl=0 en=0 cp=0" });
}

TEST(PlrIme, TheCandidatesFollowTheGuestsCaretOrTheAnchor)
{
    // The guest's caret at (100, 200) of a 1280 x 720 display shown in a
    // 640 x 360 window: ((100 + 40) * 640 / 1280, 200 * 360 / 720).
    PlrImeCaret c;
    c.x = 100;
    c.y = 200;
    c.fbWidth = 1280;
    c.fbHeight = 720;
    c.aspect = 1280.0f / 720.0f;
    c.width = 640;
    c.height = 360;
    PlrImeCandidate p = plrImeCandidateFor(c);
    EXPECT_EQ(p.x, 70);
    EXPECT_EQ(p.y, 100);
    EXPECT_TRUE(p.newAnchor);
    EXPECT_DOUBLE_EQ(p.anchorX, 70.0 / 640);
    EXPECT_DOUBLE_EQ(p.anchorY, 100.0 / 360);
    // The display turned: the frame buffer's sides swap.
    c.aspect = 720.0f / 1280.0f;
    c.width = 360;
    c.height = 640;
    p = plrImeCandidateFor(c);
    EXPECT_EQ(p.x, (140 * 360) / 720);
    EXPECT_EQ(p.y, (200 * 640) / 1280);
    // No caret: the anchor.
    c.x = -1;
    c.anchorX = 0.3;
    c.anchorY = 0.7;
    p = plrImeCandidateFor(c);
    EXPECT_FALSE(p.newAnchor);
    EXPECT_EQ(p.x, 108);
    EXPECT_EQ(p.y, 448);
}

} // namespace

} // namespace PlrIme_test
