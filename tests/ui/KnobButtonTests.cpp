/*
 * Checks the button, toggle and combo that are drawn as knobs or as tool buttons. Each test wraps
 * its widget in a draw function from InWindow, which captures the test's variables by reference,
 * then runs frames with scripted mouse, modifiers and time and looks at what the widget returned
 * or wrote. Face positions are offsets from the fixture's origin and hold for a cell no wider than
 * the face. The shape also depends on the global g_parameterRowKnobButtons, which has to be put
 * back after each test.
 */
#include "ui/KnobTestSupport.h"

#include "ui/KnobButtons.h"
#include "ui/ToolButtons.h"

#include <string>
#include <vector>

namespace {

using TavrinTest::HeadlessImGui;

// ImVec2 has no operator+ unless ImGui's optional math operators are switched on.
ImVec2 Add(ImVec2 a, float x, float y)
{
    return ImVec2(a.x + x, a.y + y);
}

class KnobButtons : public TavrinTest::KnobTest {
public:
    // Runs after a failed assertion too, so a case that switched the flag on cannot change the
    // shapes in later tests.
    void TearDown() override
    {
        g_parameterRowKnobButtons = false;
        KnobTest::TearDown();
    }
    // Centre of the face of a knob of this diameter whose cell is as wide as
    // the face.
    ImVec2 Face(float diameter) const { return Add(origin, diameter / 2, diameter / 2); }
    // Middle of the caption line under the face. With a diameter of 40, spacing of 4 and a line of
    // 16, it is 40 + 4 + 8 = 52 below the origin.
    ImVec2 Caption(float diameter) const
    {
        return Add(origin, diameter / 2, diameter + ImGui::GetStyle().ItemSpacing.y + ImGui::GetTextLineHeight() / 2);
    }
};

TEST_F(KnobButtons, ButtonShapeByModeCaptionAndPlace)
{
    enum class Shape { Knob, ToolLarge, ToolNormal, ToolDialog };
    struct Case {
        KnobMode mode;
        const char* label;
        bool parameterRow;
        bool inPopup;
        Shape expected;
    };
    // Large stays a knob, and so does the unknown mode 7. Small and Compact become large tool
    // buttons unless the parameter-row flag is set. Inline depends on the label: with a caption it
    // is a knob, without one a plain tool button. In a popup, Small turns into a dialog button, or
    // a plain tool button when the label has no caption. ImGui shows nothing of a label that
    // begins with ##.
    const std::vector<Case> cases = {
        {KnobMode::Large, "Go", false, false, Shape::Knob},
        {static_cast<KnobMode>(7), "Go", false, false, Shape::Knob},
        {KnobMode::Small, "Go", false, false, Shape::ToolLarge},
        {KnobMode::Small, "Go", true, false, Shape::Knob},
        {KnobMode::Compact, "Go", false, false, Shape::ToolLarge},
        {KnobMode::Inline, "Go", false, false, Shape::Knob},
        {KnobMode::Inline, "##only_id", false, false, Shape::ToolNormal},
        {KnobMode::Compact, "##only_id", true, false, Shape::Knob},
        {KnobMode::Small, "Go", false, true, Shape::ToolDialog},
        {KnobMode::Small, "##only_id", false, true, Shape::ToolNormal},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << "case " << i << " " << c.label);
        g_parameterRowKnobButtons = c.parameterRow;
        ImVec2 itemSize;
        ImGuiID itemId = 0;
        ImGuiID knobId = 0;
        ImGuiID toolId = 0;
        auto draw = InWindow([&] {
            const auto body = [&] {
                DrawKnobButton(c.label, "X", c.mode, 0.0f, false, nullptr, "", "");
                itemSize = ImGui::GetItemRectSize();
                itemId = ImGui::GetItemID();
                // IDs are hashed with the ID stack, so both candidates are computed in the same
                // window or popup as the button. The knob shape nests its ID under the label, the
                // tool shape puts the label in the ID itself.
                ImGui::PushID(c.label);
                knobId = ImGui::GetID("##knob_button");
                ImGui::PopID();
                toolId = ImGui::GetID((std::string("##tool_") + c.label).c_str());
            };
            if (!c.inPopup) {
                body();
                return;
            }
            // Asking again on each frame keeps the popup open, and EndPopup may be called only
            // when BeginPopup returned true.
            ImGui::OpenPopup("host");
            if (ImGui::BeginPopup("host")) {
                body();
                ImGui::EndPopup();
            }
        });
        // Each frame overwrites the size and IDs, so the checks see the second frame.
        ui.Frames(2, draw);
        const float frame = ImGui::GetFrameHeight();
        switch (c.expected) {
        case Shape::Knob:
            EXPECT_EQ(itemId, knobId) << "the last item is the button, not its caption";
            // The item's height includes the caption although its ID is the button's: diameter
            // plus spacing plus one text line, or the diameter alone for a ## label.
            EXPECT_EQ(itemSize.y, KnobDiameter(c.mode) + (c.label[0] == '#' ? 0.0f
                                                          : ImGui::GetStyle().ItemSpacing.y +
                                                                ImGui::GetTextLineHeight()));
            break;
        case Shape::ToolLarge:
            EXPECT_EQ(itemId, toolId);
            EXPECT_GT(itemSize.y, KnobDiameter(KnobMode::Small));
            break;
        case Shape::ToolNormal:
            EXPECT_EQ(itemId, toolId);
            EXPECT_EQ(itemSize.x, frame);
            EXPECT_EQ(itemSize.y, frame);
            break;
        case Shape::ToolDialog:
            EXPECT_EQ(itemId, toolId);
            EXPECT_EQ(itemSize.x, DialogToolButtonWidth(c.label));
            EXPECT_EQ(itemSize.y, frame);
            break;
        }
    }
}

// A knob-shaped button acts on the press, only on its face, and never
// while disabled; its face tooltip shows at once once hovered for tooltips.
TEST_F(KnobButtons, ButtonPressesOnTheFaceWhenEnabled)
{
    const float d = KnobDiameter(KnobMode::Large);
    bool disabled = false;
    std::vector<int> pressFrames;
    bool lastItemHovered = false;
    auto draw = InWindow([&] {
        // The flag is read twice per frame and changes only between frames, so BeginDisabled and
        // EndDisabled stay paired.
        if (disabled)
            ImGui::BeginDisabled();
        if (DrawKnobButton("Go", "X", KnobMode::Large, 0.0f, true, nullptr, "Start it", ""))
            pressFrames.push_back(ImGui::GetFrameCount());
        // Without this flag ImGui reports a disabled item as not hovered.
        lastItemHovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
        if (disabled)
            ImGui::EndDisabled();
    });
    ui.Frame(draw);
    ui.SetMousePos(Face(d));
    ui.Frame(draw);
    EXPECT_TRUE(lastItemHovered) << "item queries refer to the button";
    ui.SetMouseButton(0, true);
    ui.Frame(draw);
    ASSERT_EQ(pressFrames.size(), 1u) << "acts on the press";
    // The frame count still belongs to the frame just drawn, so equality shows that the button
    // reacted in the very frame the mouse went down.
    EXPECT_EQ(pressFrames[0], ImGui::GetFrameCount());
    ui.SetMouseButton(0, false);
    ui.Frame(draw);
    EXPECT_EQ(pressFrames.size(), 1u);
    ui.Advance(0.5);
    ui.Frames(2, draw);
    EXPECT_EQ(Tooltip::LastTextForTesting(), "Start it");

    ui.Advance(1.0);
    ui.Click(Caption(d), draw);
    EXPECT_EQ(pressFrames.size(), 1u) << "the caption is not the button's face";

    disabled = true;
    // The last text is still "Start it" from the enabled button. Clearing it makes the final check
    // depend on the disabled button alone.
    Tooltip::ResetForTesting();
    ui.Advance(1.0);
    ui.Click(Face(d), draw);
    ui.Advance(0.5);
    ui.Frames(2, draw);
    EXPECT_EQ(pressFrames.size(), 1u);
    EXPECT_NE(Tooltip::LastTextForTesting(), "Start it");
}

TEST_F(KnobButtons, ToggleFlipsOnPressAndShiftSetsTheDefault)
{
    const float d = KnobDiameter(KnobMode::Small);
    bool value = false;
    KnobMode mode = KnobMode::Small;
    bool popupOpen = false;
    auto draw = InWindow([&] {
        DrawKnobToggle("Hold", &value, mode, 0.0f, true);
        // The popup's ID is nested under the label, so the query needs the same PushID to find it.
        ImGui::PushID("Hold");
        popupOpen = ImGui::IsPopupOpen("##knob_value");
        ImGui::PopID();
    });
    ui.Frame(draw);
    ui.Click(Face(d), draw);
    EXPECT_TRUE(value);
    // A second between clicks is well over ImGui's default double-click time of 0.3 s, so each
    // click counts as a single one.
    ui.Advance(1.0);
    ui.Click(Caption(d), draw);
    EXPECT_TRUE(value) << "a caption press does not flip";
    ui.Advance(1.0);
    // Each press of the pair flips: true, false, true. A double click on a toggle must not open
    // the popup for typing a value.
    ui.DoubleClick(Face(d), draw);
    EXPECT_TRUE(value) << "flipped twice";
    EXPECT_FALSE(popupOpen);
    ui.Advance(1.0);
    ui.Click(Face(d), draw);
    EXPECT_FALSE(value);
    ui.Advance(1.0);
    // The value is false and the default true, so this first Shift press looks like a flip. The
    // second one tells them apart, as a flip would go back to false.
    ui.SetModifiers(false, true);
    ui.Click(Face(d), draw);
    EXPECT_TRUE(value) << "Shift sets the default";
    ui.Advance(1.0);
    ui.Click(Face(d), draw);
    EXPECT_TRUE(value) << "and keeps it";
    ui.SetModifiers(false, false);

    // Inline: a tool toggle of frame height.
    mode = KnobMode::Inline;
    // The default is false this time, so a plain click has to give true and a Shift click false.
    value = false;
    ImVec2 size;
    auto drawInline = InWindow([&] {
        DrawKnobToggle("##inline", &value, mode, 0.0f, false);
        size = ImGui::GetItemRectSize();
    });
    ui.Frame(drawInline);
    EXPECT_EQ(size.y, ImGui::GetFrameHeight());
    // The inline form has no round face of known diameter, so the centre comes from the size
    // measured in the frame before.
    const ImVec2 centre = Add(origin, size.x / 2, size.y / 2);
    ui.Advance(1.0);
    ui.Click(centre, drawInline);
    EXPECT_TRUE(value);
    ui.Advance(1.0);
    ui.SetModifiers(false, true);
    ui.Click(centre, drawInline);
    EXPECT_FALSE(value);
    ui.SetModifiers(false, false);
}

TEST_F(KnobButtons, ComboCommitsOnceOnRelease)
{
    const char* names[] = {"A", "B", "C", "D", "E"};
    const float d = KnobDiameter(KnobMode::Large);
    int index = 0;
    std::vector<int> changes;
    std::vector<int> seen;
    auto draw = InWindow([&] {
        if (DrawKnobCombo("Pick", &index, names, 5, KnobMode::Large, 0.0f, 2, nullptr, nullptr, nullptr, false))
            changes.push_back(index);
        // Recorded on each frame, so a value written during the drag would show even if it were
        // taken back later.
        seen.push_back(index);
    });
    ui.Frame(draw);
    ui.SetMousePos(Face(d));
    ui.Frame(draw);
    ui.SetMouseButton(0, true);
    // Eight steps of 25 pixels move the mouse up by 200, enough to reach the last of the five
    // items.
    for (int step = 1; step <= 8; ++step) {
        ui.SetMousePos(Add(Face(d), 0, -25.0f * step));
        ui.Frame(draw);
    }
    EXPECT_TRUE(changes.empty()) << "a drag only previews";
    for (int v : seen)
        EXPECT_EQ(v, 0);
    EXPECT_EQ(Tooltip::LastTextForTesting(), "E") << "the preview shows in the tooltip";
    ui.SetMouseButton(0, false);
    ui.Frame(draw);
    EXPECT_EQ(changes, std::vector<int>{4});
    // More frames after the release must not report the change again.
    ui.Frames(3, draw);
    EXPECT_EQ(changes.size(), 1u);

    // Shift and press sets the default at once.
    ui.Advance(1.0);
    ui.SetMousePos(Face(d));
    ui.Frame(draw);
    ui.SetModifiers(false, true);
    ui.SetMouseButton(0, true);
    ui.Frame(draw);
    // The default, item 2, is reported in the frame of the press, and the release below adds
    // nothing.
    EXPECT_EQ(changes, (std::vector<int>{4, 2}));
    ui.SetMouseButton(0, false);
    ui.SetModifiers(false, false);
    ui.Frame(draw);
    EXPECT_EQ(changes.size(), 2u);
}

TEST_F(KnobButtons, ComboCorrectsStoredIndexAndKeepsOneItem)
{
    const char* names[] = {"A", "B", "C"};
    struct Case {
        int stored;
        int count;
        int expected;
        int expectedChanges;
    };
    // An index past the end goes to the last item, 9 of 3 giving 2, and a negative one goes to 0.
    // With no items the index stays as it is and nothing is reported.
    for (const Case c : {Case{9, 3, 2, 1}, Case{-3, 3, 0, 1}, Case{1, 3, 1, 0}, Case{0, 0, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.stored << " of " << c.count);
        int index = c.stored;
        int changes = 0;
        auto draw = InWindow([&] {
            // The returned bool is added up over five frames. A total of 1 means that the
            // correction is reported once, since later frames find a valid index.
            changes += DrawKnobCombo("Pick", &index, names, c.count, KnobMode::Small, 0.0f, 0, nullptr, nullptr,
                                     nullptr, true);
        });
        ui.Frames(5, draw);
        EXPECT_EQ(index, c.expected);
        EXPECT_EQ(changes, c.expectedChanges);
    }

    // One item: drawn, never changes.
    const float d = KnobDiameter(KnobMode::Small);
    int index = 0;
    int changes = 0;
    ImVec2 after;
    auto draw = InWindow([&] {
        // The default 3 does not exist in a list of one, so the Shift click below must not store
        // it.
        changes += DrawKnobCombo("One", &index, names, 1, KnobMode::Small, 0.0f, 3, nullptr, nullptr, nullptr, true);
        after = ImGui::GetCursorScreenPos();
    });
    ui.Frame(draw);
    // The cursor has moved below the face, so the combo took up its space even with nothing to
    // choose.
    EXPECT_GT(after.y, origin.y + d);
    ui.Drag(Face(d), Add(Face(d), 0, -150), 4, draw);
    ui.Advance(1.0);
    ui.SetModifiers(false, true);
    ui.Click(Face(d), draw);
    ui.SetModifiers(false, false);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(changes, 0);
}

} // namespace
