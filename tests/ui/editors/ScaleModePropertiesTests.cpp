/*
 * Clicks through the scale rows of a property table and checks both what the rows show and what
 * they write. The fixture owns the edited values; Draw builds a frame callback that passes them to
 * DrawScaleModeProperties, and Pick turns a row choice into clicks on that callback. The tests
 * then compare the fixture's fields with the texts held in ShownForTesting and with the items the
 * probe saw in the last frame. The final test needs no window: it checks the scale picker's list
 * and its filter directly.
 */
#include "ui/editors/ScaleModeProperties.h"

#include <cstdint>
#include <functional>
#include <set>

#include "support/ItemProbeSupport.h"
#include "ui/TextWidgets.h"
#include "ui/WidgetTestSupport.h"

namespace {

using ScaleModeProperties::ShownForTesting;
using Tavrin::ScaleSnappingMode;
using TavrinTest::ProbeCenter;

class ScaleModePropertiesTest : public TavrinTest::WidgetTest {
protected:
    void SetUp() override
    {
        // The base goes up first and comes down last, so both resets of the tested module run
        // while the base fixture is set up.
        WidgetTest::SetUp();
        ScaleModeProperties::ResetForTesting();
    }
    void TearDown() override
    {
        ScaleModeProperties::ResetForTesting();
        WidgetTest::TearDown();
    }

    std::function<void()> Draw()
    {
        return InWindow(ImVec2(0, 0), ImVec2(700, 700), [this] {
            // EndTable is legal only after a table really began, so the closing calls stay inside
            // the condition. PopStyleVar balances a style push made within the calls above it;
            // moved outside, it would unbalance ImGui's style stack whenever the table is skipped.
            if (BeginPropertyTable("ScaleProperties", 0)) {
                DrawScaleModeProperties(usesGlobal, root, scaleType, snapping, "modifier_");
                ImGui::EndTable();
                ImGui::PopStyleVar();
            }
        });
    }

    // The first click opens the row's popup, and only then does the popup row exist for the probe
    // to locate, so the second ProbeCenter cannot be computed earlier. The closing frame redraws
    // the properties with the new value, which is what the recorded texts and DrawnInLastFrame
    // checks read.
    void Pick(const char* row, int index)
    {
        const auto draw = Draw();
        ui->Click(ProbeCenter(row), draw);
        ui->Click(ProbeCenter("filtered_popup_row", static_cast<std::uint64_t>(index)), draw);
        ui->Frame(draw);
    }

    // Root 2 shows as D and type 5 as Modes / Dorian. Neither is 0, so a value wrongly cleared
    // while its row is hidden would be noticed.
    bool usesGlobal = false;
    std::uint8_t root = 2;
    std::uint8_t scaleType = 5;
    ScaleSnappingMode snapping = ScaleSnappingMode::NearestUp;
    TavrinTest::ItemProbeScope probe;
};

TEST_F(ScaleModePropertiesTest, TheGlobalSourceHidesRootAndTypeAndKeepsThem)
{
    const auto draw = Draw();
    ui->Frames(2, draw);
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("modifier_scale_root"));
    EXPECT_EQ(ShownForTesting().root, "D");
    EXPECT_EQ(ShownForTesting().type, "Modes / Dorian");

    Pick("modifier_scale_source", 1);
    EXPECT_TRUE(usesGlobal);
    EXPECT_EQ(ShownForTesting().source, "Global Scale");
    EXPECT_FALSE(ItemProbe::DrawnInLastFrame("modifier_scale_root"));
    EXPECT_FALSE(ItemProbe::DrawnInLastFrame("modifier_scale_type"));
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("modifier_scale_snapping"));
    EXPECT_EQ(root, 2);
    EXPECT_EQ(scaleType, 5);

    Pick("modifier_scale_source", 0);
    EXPECT_FALSE(usesGlobal);
    EXPECT_EQ(ShownForTesting().root, "D");
    EXPECT_EQ(ShownForTesting().type, "Modes / Dorian");

    // For both lists the picked row number is the stored value: row 11 stores root 11, row 7
    // stores type 7.
    Pick("modifier_scale_root", 11);
    Pick("modifier_scale_type", 7);
    EXPECT_EQ(root, 11);
    EXPECT_EQ(scaleType, 7);
}

TEST_F(ScaleModePropertiesTest, OutOfRangeValuesShowClampedAndStayStored)
{
    // Root 14 shows as 11 (B) and type 200 as 119, the last of 120 scales. Snapping 9 differs: it
    // shows the first mode, NearestUp, not the last one.
    root = 14;
    scaleType = 200;
    snapping = static_cast<ScaleSnappingMode>(9);
    const auto draw = Draw();
    // Drawing repeatedly gives a clamped value many chances to be written back; the stored 14, 200
    // and 9 must survive them all.
    ui->Frames(12, draw);
    EXPECT_EQ(ShownForTesting().root, "B");
    EXPECT_EQ(ShownForTesting().type, "Minor / Penta 3");
    EXPECT_EQ(ShownForTesting().snapping, Tavrin::Localization::Get("modifier.scale_snapping.nearest_up"));
    EXPECT_EQ(root, 14);
    EXPECT_EQ(scaleType, 200);
    EXPECT_EQ(static_cast<int>(snapping), 9);

    // The button's tooltip: the current choice, a blank line, the help.
    ui->SetMousePos(ProbeCenter("modifier_scale_snapping"));
    ui->Frames(20, draw);
    EXPECT_EQ(Tooltip::LastTextForTesting(),
              std::string(Tavrin::Localization::Get("modifier.scale_snapping.nearest_up")) + "\n\n" +
                  Tavrin::Localization::Get("modifier.scale_snapping.nearest_up_tooltip"));
    ui->SetMousePos(ProbeCenter("modifier_scale_type"));
    ui->Frames(20, draw);
    EXPECT_EQ(Tooltip::LastTextForTesting(), "Minor / Penta 3\n\nScale Type");
}

TEST_F(ScaleModePropertiesTest, SnappingModesAreListedNearestUpDownThenAlwaysUpDownThenWhiteKeys)
{
    const ScaleSnappingMode order[] = {ScaleSnappingMode::NearestUp, ScaleSnappingMode::NearestDown,
                                       ScaleSnappingMode::AlwaysUp, ScaleSnappingMode::AlwaysDown,
                                       ScaleSnappingMode::WhiteKeys};
    ui->Frames(2, Draw());
    // Snapping starts at NearestUp, which is row 0. Counting down from 4 makes each pick a real
    // change; starting at row 0 would pass even if the pick wrote nothing.
    for (int row = 4; row >= 0; --row) {
        Pick("modifier_scale_snapping", row);
        EXPECT_EQ(snapping, order[row]) << row;
    }
}

TEST(NoteScalePickerItems, HoldEveryScaleAsBankAndNameAndFilterByEitherIgnoringCase)
{
    const std::vector<FilteredPopupItem>& items = NoteScalePickerItems();
    ASSERT_EQ(items.size(), 120u);
    // Equal addresses mean the list is one lasting object, not rebuilt for each call.
    EXPECT_EQ(&items, &NoteScalePickerItems());
    EXPECT_EQ(items[1].label, "Main / Major");
    EXPECT_EQ(items[119].label, "Minor / Penta 3");
    // An id equal to its index lets a picked id serve directly as the stored scale number.
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].id, static_cast<std::int64_t>(i));
        EXPECT_TRUE(items[i].icon.empty() && items[i].group.empty());
    }

    // The odd casing proves that case is ignored. The hits form three separate runs, 60 to 64, 102
    // to 104 and 117 to 119, so the text is also found after the bank part, as in "Minor / Penta
    // 3".
    std::set<std::int64_t> penta;
    for (const FilteredPopupItem& item : items) {
        if (FilteredPopupItemMatches(item, "PeNtA"))
            penta.insert(item.id);
    }
    EXPECT_EQ(penta, (std::set<std::int64_t>{60, 61, 62, 63, 64, 102, 103, 104, 117, 118, 119}));

    // A bank name matches its whole bank.
    int fiveTone = 0;
    for (const FilteredPopupItem& item : items)
        fiveTone += FilteredPopupItemMatches(item, "5-tone") ? 1 : 0;
    EXPECT_EQ(fiveTone, 15);
}

} // namespace
