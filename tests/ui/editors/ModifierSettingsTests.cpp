/*
 * Checks the settings part of the modifier editor in two layers. The record tests draw nothing:
 * NormalizeModifierSettings turns a stored record into the one the controls show, and
 * ApplyCurveTypeChange switches its curve. The editor tests draw one route's chain, turn knobs and
 * pick popup rows through the probe, and read the result back from Chain(). One rule ties the
 * layers together: drawing shows the normalized record but writes nothing, and an edit stores the
 * whole record as shown.
 */
#include "ui/editors/ModifierSettings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/Calibration.h"
#include "model/Hash.h"
#include "ui/editors/ModifierSectionTestSupport.h"

namespace {

using Tavrin::CurveType;
using Tavrin::Modifier;
using Tavrin::ModifierType;
using Points = std::vector<Modifier::CurvePoint>;

Modifier Make(ModifierType type, CurveType curveType = CurveType::CompressExpand)
{
    Modifier m;
    m.type = type;
    m.curveType = curveType;
    return m;
}

Tavrin::VelocityProfile Profile(std::uint64_t id, std::string name, std::string category, Points points)
{
    Tavrin::VelocityProfile p;
    p.id = id;
    p.name = std::move(name);
    p.category = std::move(category);
    p.points = std::move(points);
    return p;
}

// The two curves differ most at input 64, with 90 against 40, so a test can tell which profile was
// taken. The aftertouch profile reuses the soft points; there the id, 81 instead of 71, tells the
// lists apart.
const Points kSoftPoints{{1, 20}, {64, 90}, {127, 127}};
const Points kHardPoints{{1, 1}, {64, 40}, {127, 127}};

void UseProfiles()
{
    g_velocityProfiles = {Profile(71, "Soft", "Basic", kSoftPoints), Profile(72, "Hard", "Piano", kHardPoints)};
    g_aftertouchProfiles = {Profile(81, "Gentle", "Expression", kSoftPoints)};
}

// English texts are loaded as a known start, since the category test compares visible words. The
// reset afterwards also undoes that test's switch to German.
class ModifierRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Tavrin::Profiles::ResetForTesting();
        Tavrin::Localization::ResetForTesting();
        ASSERT_TRUE(Tavrin::Localization::Load("en-US"));
    }
    void TearDown() override
    {
        Tavrin::Profiles::ResetForTesting();
        Tavrin::Localization::ResetForTesting();
    }
};

TEST_F(ModifierRecordTest, NormalizingCorrectsWhatTheControlsCannotShow)
{
    UseProfiles();
    // stored spoils a default record, and shown applies the expected repair to a copy of it.
    // Numbers go to the nearest legal value: a bell strength of 500 becomes 100, a power strength
    // of -20 becomes -10, channel 255 becomes 15. A curve type the kind cannot have falls back to
    // power. A new profile curve takes the first profile of its kind, 71 or 81, but an id that is
    // gone, such as 99, is left alone.
    const struct {
        const char* name;
        std::function<void(Modifier&)> stored;
        std::function<void(Modifier&)> shown; // applied to the stored record
    } cases[] = {
        {"controller curve with a calibration type",
         [](Modifier& m) { m.type = ModifierType::ControllerCurve; m.curveType = CurveType::CalibrationStandard; },
         [](Modifier& m) { m.curveType = CurveType::Power; }},
        {"aftertouch curve with a calibration type",
         [](Modifier& m) { m.type = ModifierType::Aftertouch; m.curveType = CurveType::CalibrationAdvanced; },
         [](Modifier& m) { m.curveType = CurveType::Power; }},
        {"controller curve with a profile",
         [](Modifier& m) { m.type = ModifierType::ControllerCurve; m.curveType = CurveType::Profile; },
         [](Modifier& m) { m.curveType = CurveType::Power; }},
        {"a curve type past the last, on any modifier",
         [](Modifier& m) { m.type = ModifierType::Scale; m.curveType = static_cast<CurveType>(200); },
         [](Modifier& m) { m.curveType = CurveType::Power; }},
        {"bell strength", [](Modifier& m) { m.curveType = CurveType::Bell; m.curveStrength = 500; },
         [](Modifier& m) { m.curveStrength = 100; }},
        {"power strength", [](Modifier& m) { m.curveType = CurveType::Power; m.curveStrength = -20; },
         [](Modifier& m) { m.curveStrength = -10; }},
        {"crossed and zero ranges",
         [](Modifier& m) {
             m.minInputVelocity = 100;
             m.maxInputVelocity = 20;
             m.minOutputVelocity = 0;
             m.maxOutputVelocity = 0;
         },
         [](Modifier& m) {
             // Crossed bounds change places, so 100 to 20 becomes 20 to 100. Output bounds of 0
             // are raised to 1; in MIDI a note-on with velocity 0 counts as a note-off.
             m.minInputVelocity = 20;
             m.maxInputVelocity = 100;
             m.minOutputVelocity = 1;
             m.maxOutputVelocity = 1;
         }},
        {"transpose -128", [](Modifier& m) { m.type = ModifierType::Transpose; m.transpose = -128; },
         [](Modifier& m) { m.transpose = -127; }},
        {"channel 255", [](Modifier& m) { m.type = ModifierType::Channel; m.channelOut = 255; },
         [](Modifier& m) { m.channelOut = 15; }},
        {"new velocity profile curve", [](Modifier& m) { m.curveType = CurveType::Profile; },
         [](Modifier& m) { m.profileId = 71; m.curvePoints = kSoftPoints; }},
        {"new aftertouch profile curve",
         [](Modifier& m) { m.type = ModifierType::Aftertouch; m.curveType = CurveType::Profile; },
         [](Modifier& m) { m.profileId = 81; m.curvePoints = kSoftPoints; }},
        {"a profile that is gone stays chosen",
         [](Modifier& m) { m.curveType = CurveType::Profile; m.profileId = 99; }, [](Modifier&) {}},
        {"custom curve with one point",
         [](Modifier& m) { m.curveType = CurveType::Custom; m.curvePoints = {{10, 10}}; },
         [](Modifier& m) { m.curvePoints = Modifier::DefaultCurvePoints(CurveType::Custom); }},
        {"calibration with the wrong point count",
         [](Modifier& m) { m.curveType = CurveType::CalibrationStandard; m.curvePoints = {{1, 1}, {127, 127}}; },
         [](Modifier& m) { m.curvePoints = Points{{5, 5}, {45, 45}, {75, 75}, {90, 90}, {127, 127}}; }},
        {"a filter-only velocity curve keeps its hidden settings",
         [](Modifier& m) {
             // The same 500 that is cut to 100 for the bell curve above stays here. With
             // filterOnly set the velocity curve's settings are not drawn, and the record keeps
             // them for the time the flag is cleared.
             m.filterOnly = true;
             m.curveType = CurveType::Bell;
             m.curveStrength = 500;
         },
         [](Modifier&) {}},
        {"a filter-only controller curve still loses a type it cannot have",
         [](Modifier& m) {
             // filterOnly does not shield the curve type: custom is not offered for a controller
             // curve, so it still becomes power.
             m.type = ModifierType::ControllerCurve;
             m.filterOnly = true;
             m.curveType = CurveType::Custom;
         },
         [](Modifier& m) { m.curveType = CurveType::Power; }},
    };
    for (const auto& c : cases) {
        Modifier stored;
        c.stored(stored);
        // Starting from the stored record makes the comparison cover the fields a row does not
        // mention as well: a repair that also altered one of those would fail.
        Modifier expected = stored;
        c.shown(expected);
        EXPECT_EQ(NormalizeModifierSettings(stored), expected) << c.name;
    }

    // Well-formed records of every type come back unchanged.
    std::vector<Modifier> wellFormed;
    for (const ModifierType type : {ModifierType::Velocity, ModifierType::Transpose, ModifierType::Channel,
                                    ModifierType::Scale, ModifierType::Lua, ModifierType::Aftertouch,
                                    ModifierType::ControllerCurve})
        wellFormed.push_back(Make(type));
    Modifier calibrated = Make(ModifierType::Velocity, CurveType::CalibrationSimple);
    // Three points are what a simple calibration has, so these measured values must survive
    // although they differ from its defaults.
    calibrated.curvePoints = {{9, 5}, {70, 60}, {120, 127}};
    wellFormed.push_back(calibrated);
    Modifier profiled = Make(ModifierType::Velocity, CurveType::Profile);
    profiled.profileId = 72;
    profiled.curvePoints = kHardPoints;
    wellFormed.push_back(profiled);
    for (const Modifier& m : wellFormed)
        EXPECT_EQ(NormalizeModifierSettings(m), m) << static_cast<int>(m.type) << "/" << static_cast<int>(m.curveType);
}

TEST_F(ModifierRecordTest, CurveTypeChangesAdoptResetAndRefitPoints)
{
    UseProfiles();
    using Interp = Modifier::CalibrationInterpolation;
    const Points standardDefaults{{5, 5}, {45, 45}, {75, 75}, {90, 90}, {127, 127}};
    const Points simpleDefaults{{5, 5}, {60, 60}, {127, 127}};
    const Points measured{{9, 5}, {70, 60}, {120, 127}};
    // Each row starts with Linear. The three that go from power or bell to a curve made of points
    // end with ModifiedAkima; a curve that already had points keeps Linear. Points survive the
    // step to power, while a new kind of point curve brings its own. profileId is the value before
    // the change and shownProfile the one after it: 1234 exists nowhere and becomes 71, while 72
    // stays even when the curve leaves the profile type.
    const struct {
        const char* name;
        CurveType from;
        Points points;
        std::uint64_t profileId;
        CurveType to;
        Points shownPoints;
        Interp interpolation;
        std::uint64_t shownProfile;
    } cases[] = {
        {"power to standard", CurveType::Power, {}, 0, CurveType::CalibrationStandard, standardDefaults,
         Interp::ModifiedAkima, 0},
        {"custom to simple", CurveType::Custom, {{1, 1}, {20, 90}, {127, 127}}, 0, CurveType::CalibrationSimple,
         simpleDefaults, Interp::Linear, 0},
        {"simple to advanced refits", CurveType::CalibrationSimple, measured, 0, CurveType::CalibrationAdvanced,
         Modifier::DefaultCurvePoints(CurveType::CalibrationAdvanced), Interp::Linear, 0},
        {"standard to power keeps the points", CurveType::CalibrationStandard, standardDefaults, 0, CurveType::Power,
         standardDefaults, Interp::Linear, 0},
        {"simple to profile of a vanished id takes the first", CurveType::CalibrationSimple, measured, 1234,
         CurveType::Profile, kSoftPoints, Interp::Linear, 71},
        {"power to profile keeps a profile that exists", CurveType::Power, {}, 72, CurveType::Profile, kHardPoints,
         Interp::ModifiedAkima, 72},
        {"profile to standard resets", CurveType::Profile, kHardPoints, 72, CurveType::CalibrationStandard,
         standardDefaults, Interp::Linear, 72},
        {"bell to custom", CurveType::Bell, measured, 0, CurveType::Custom,
         Modifier::DefaultCurvePoints(CurveType::Custom), Interp::ModifiedAkima, 0},
    };
    for (const auto& c : cases) {
        Modifier m = Make(ModifierType::Velocity, c.from);
        m.curvePoints = c.points;
        m.profileId = c.profileId;
        m.calibrationInterpolation = Interp::Linear;
        ApplyCurveTypeChange(m, c.to);
        EXPECT_EQ(m.curveType, c.to) << c.name;
        // The rows check what both calls yield in this order, so it does not matter which of them
        // fills in the points or the profile.
        const Modifier shown = NormalizeModifierSettings(m);
        EXPECT_EQ(shown.curvePoints, c.shownPoints) << c.name;
        EXPECT_EQ(shown.calibrationInterpolation, c.interpolation) << c.name;
        EXPECT_EQ(shown.profileId, c.shownProfile) << c.name;
    }

    // With no profiles a switch to profile keeps what it had.
    Tavrin::Profiles::ResetForTesting();
    Modifier m = Make(ModifierType::Velocity, CurveType::CalibrationSimple);
    m.curvePoints = measured;
    // Read without normalizing: the change itself must neither empty the points nor set an id when
    // there is no profile to take.
    ApplyCurveTypeChange(m, CurveType::Profile);
    EXPECT_EQ(m.curvePoints, measured);
    EXPECT_EQ(m.profileId, 0u);
}

TEST_F(ModifierRecordTest, CurveTypesOfferedPerKind)
{
    const auto offered = [](ModifierType type) {
        std::vector<int> ids;
        for (const CurveType value : kCurveTypeValues) {
            if (IsCurveTypeAllowed(type, value))
                ids.push_back(static_cast<int>(value));
        }
        return ids;
    };
    // The order counts as much as the content, because the popup lists its rows this way: row 7,
    // counted from 0, is value 3, which a later test picks. Aftertouch lacks 5, 3 and 4, the
    // calibration types, and a controller curve also lacks 10 and 6, custom and profile.
    EXPECT_EQ(offered(ModifierType::Velocity), (std::vector<int>{7, 8, 9, 0, 1, 2, 5, 3, 4, 10, 6}));
    EXPECT_EQ(offered(ModifierType::Aftertouch), (std::vector<int>{7, 8, 9, 0, 1, 2, 10, 6}));
    EXPECT_EQ(offered(ModifierType::ControllerCurve), (std::vector<int>{7, 8, 9, 0, 1, 2}));
    EXPECT_TRUE(offered(ModifierType::Transpose).empty());
}

TEST_F(ModifierRecordTest, ProfileCategoriesAreLocalisedByTheirKey)
{
    // The category is turned into a text key: FIXED and Range! are shown as Fixed and Range, so
    // neither case nor a trailing mark matters. Where the key has no text the category is shown as
    // written, and an empty one stays empty.
    const struct {
        const char* category;
        const char* shown;
    } cases[] = {
        {"Piano", "Piano"},
        {"FIXED", "Fixed"},
        {"Range!", "Range"},        // a final run of other bytes is dropped
        {"Soft Keys", "Soft Keys"}, // no text for "soft_keys": the category itself
        {"\xC3\x84xpression", "\xC3\x84xpression"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocalizedVelocityProfileCategory(Profile(1, "x", c.category, {})), c.shown) << c.category;
    ASSERT_TRUE(Tavrin::Localization::Load("de-DE"));
    EXPECT_NE(LocalizedVelocityProfileCategory(Profile(1, "x", "Drums", {})), "Drums");
}

// ---- In the editor ----------------------------------------------------------

class ModifierSettingsTest : public TavrinTest::ModifierSectionTest {};

TEST_F(ModifierSettingsTest, DrawingWritesNothingAndAnEditStoresTheShownRecord)
{
    UseProfiles();
    std::vector<Modifier> chain;
    const auto add = [&chain](ModifierType type, CurveType curveType, const std::function<void(Modifier&)>& set) {
        Modifier m = Make(type, curveType);
        m.number = static_cast<std::uint32_t>(chain.size() + 1);
        set(m);
        chain.push_back(m);
    };
    add(ModifierType::Velocity, CurveType::Bell, [](Modifier& m) {
        m.curveStrength = 500;
        m.minInputVelocity = 90;
        m.maxInputVelocity = 10;
        m.minOutputVelocity = 0;
    });
    add(ModifierType::ControllerCurve, CurveType::CalibrationStandard, [](Modifier&) {});
    add(ModifierType::Aftertouch, CurveType::CalibrationAdvanced, [](Modifier&) {});
    add(ModifierType::Velocity, CurveType::Custom, [](Modifier& m) { m.curvePoints = {{3, 3}}; });
    add(ModifierType::Velocity, CurveType::CalibrationSimple, [](Modifier& m) { m.curvePoints.clear(); });
    add(ModifierType::Velocity, CurveType::Profile, [](Modifier&) {});
    add(ModifierType::Transpose, CurveType::Power, [](Modifier& m) { m.transpose = -128; });
    add(ModifierType::Channel, CurveType::Power, [](Modifier& m) { m.channelOut = 255; });
    add(ModifierType::Scale, CurveType::Power, [](Modifier& m) { m.scaleRoot = 40; m.scaleType = 250; });
    add(ModifierType::Lua, CurveType::Power, [](Modifier& m) { m.luaScript = std::string(40000, '-'); });
    UseChain(chain);

    // chain remains the unchanged original, since the route holds a copy. Several of these records
    // are shown corrected, so a draw that stored what it shows would change both the hash and the
    // route's chain.
    const std::uint64_t before = HashAllRoutes(false);
    ui->Frames(12, DrawFrame);
    EXPECT_EQ(HashAllRoutes(false), before);
    EXPECT_EQ(Chain(), chain);
    for (const Modifier& m : chain)
        EXPECT_TRUE(ItemProbe::DrawnInLastFrame("modifier_settings_header", m.uniqueId)) << m.number;

    // One turn of the bell's blend knob stores the whole record as shown.
    const std::uint64_t bell = chain[0].uniqueId;
    DragKnob("modifier_curve_blend", bell, 40.0f);
    const Modifier& stored = Chain()[0];
    EXPECT_LT(stored.strength, 1.0);
    // Where the knob ends depends on the drag, so that one value is taken from the result, and the
    // other fields must equal the normalized original. The bell's strength of 500 thus becomes 100
    // through an edit of a different control.
    Modifier expected = NormalizeModifierSettings(chain[0]);
    expected.strength = stored.strength;
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(stored.curveStrength, 100.0);
    EXPECT_EQ(stored.minInputVelocity, 10);
    EXPECT_EQ(stored.maxInputVelocity, 90);
    EXPECT_EQ(stored.minOutputVelocity, 1);
    // An edit stores one record: the others keep their stored values, even those that are shown
    // corrected.
    for (std::size_t i = 1; i < chain.size(); ++i)
        EXPECT_EQ(Chain()[i], chain[i]) << i;
}

TEST_F(ModifierSettingsTest, FilteringAndSettingsSectionsFollowTheKind)
{
    Modifier filterOnly = Make(ModifierType::Velocity);
    filterOnly.filterOnly = true;
    Modifier controller = Make(ModifierType::ControllerCurve);
    controller.number = 2;
    UseChain({filterOnly, controller});
    Settle();
    EXPECT_FALSE(ItemProbe::DrawnInLastFrame("modifier_settings_header", filterOnly.uniqueId));
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("modifier_settings_header", controller.uniqueId));
    // Only the velocity curve has the key controls; both have the channels.
    ASSERT_TRUE(ItemProbe::DrawnInLastFrame("key_mask_area"));
    const ItemProbe::Item* keys = ItemProbe::Find("key_mask_area");
    const ItemProbe::Item* curveType = ItemProbe::Find("modifier_curve_type", controller.uniqueId);
    ASSERT_NE(curveType, nullptr);
    // y grows downwards, so this places the key controls wholly above the second modifier's curve
    // type.
    EXPECT_LT(keys->rect.Max.y, curveType->rect.Min.y) << "the last key controls belong to the first modifier";
}

TEST_F(ModifierSettingsTest, PickingACurveTypeStoresTheSwitchedRecord)
{
    Modifier power = Make(ModifierType::Velocity, CurveType::Power);
    // Step differs from what the switch sets, so the change to ModifiedAkima can be seen in the
    // result.
    power.calibrationInterpolation = Modifier::CalibrationInterpolation::Step;
    UseChain({power});
    Settle();
    Click("modifier_curve_type", power.uniqueId);
    PickRow(7); // calibration standard, in offer order
    const Modifier& m = Chain()[0];
    EXPECT_EQ(m.curveType, CurveType::CalibrationStandard);
    EXPECT_EQ(m.calibrationInterpolation, Modifier::CalibrationInterpolation::ModifiedAkima);
    EXPECT_EQ(m.curvePoints, (Points{{5, 5}, {45, 45}, {75, 75}, {90, 90}, {127, 127}}));
    // Points count from 0, so 4 is the last of the five.
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("modifier_calibration_point", 4));
}

TEST_F(ModifierSettingsTest, KnobsEditTransposeCalibrationPointsAndTheCustomCurve)
{
    Modifier transpose = Make(ModifierType::Transpose);
    transpose.transpose = 5;
    Modifier standard = Make(ModifierType::Velocity, CurveType::CalibrationStandard);
    standard.number = 2;
    standard.curvePoints = Modifier::DefaultCurvePoints(CurveType::CalibrationStandard);
    Modifier custom = Make(ModifierType::Velocity, CurveType::Custom);
    custom.number = 3;
    custom.curvePoints = Modifier::DefaultCurvePoints(CurveType::Custom);
    UseChain({transpose, standard, custom});
    Settle();

    // An octave turn from 0 to 1 on 5 semitones gives 12: the rest goes.
    DragKnob("modifier_transpose_octaves", transpose.uniqueId, -12.0f);
    EXPECT_EQ(Chain()[0].transpose, 12);

    // A plain drag sets the output of a point, Shift and drag its input.
    DragKnob("modifier_calibration_point", 1, -20.0f);
    // A copy and not a reference: the Shift drag below changes the same point, and its output must
    // be compared with the value from before that drag.
    const Modifier::CurvePoint afterOutput = Chain()[1].curvePoints[1];
    EXPECT_EQ(afterOutput.in, 45);
    EXPECT_GT(afterOutput.out, 45);
    DragKnob("modifier_calibration_point", 1, 20.0f, true);
    EXPECT_LT(Chain()[1].curvePoints[1].in, 45);
    EXPECT_EQ(Chain()[1].curvePoints[1].out, afterOutput.out);

    // The point count resamples the curve as the record does.
    DragKnob("modifier_curve_points", custom.uniqueId, -16.0f);
    // The expected curve comes from one call on the curve as it was before the drag, which ends at
    // six points. Resampling an already resampled curve at each step of the drag could give other
    // values and show up here.
    Modifier resampled = custom;
    resampled.SetCustomCurvePointCount(6);
    EXPECT_EQ(Chain()[2].curvePoints, resampled.curvePoints);

    // Dragging a handle of the inline graph reaches the record.
    const ImVec2 handle = TavrinTest::ProbeCenter("curve_point_handle", 2);
    ui->Drag(handle, ImVec2(handle.x - 30.0f, handle.y), 4, DrawFrame);
    EXPECT_LT(Chain()[2].curvePoints[2].in, resampled.curvePoints[2].in);
}

TEST_F(ModifierSettingsTest, ProfilesAreListedByCategoryAndRebuiltForANewLanguage)
{
    UseProfiles();
    Modifier profile = Make(ModifierType::Velocity, CurveType::Profile);
    UseChain({profile});
    Settle();
    // The stored record still lacks the id of the profile on display, 71; it would come in with an
    // edit.
    EXPECT_EQ(Chain()[0], profile) << "the first profile is only shown";
    const std::vector<FilteredPopupItem>& items = ModifierSettings::ProfileItemsForTesting();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].group, "Basic");
    EXPECT_EQ(items[1].label, "Hard");
    const int builds = ModifierSettings::ProfileItemBuildCountForTesting();

    Click("modifier_profile", profile.uniqueId);
    // Row 1 is the second profile, Hard: the index counts profiles and not the category headings
    // between them.
    PickRow(1);
    EXPECT_EQ(Chain()[0].profileId, 72u);
    EXPECT_EQ(Chain()[0].curvePoints, kHardPoints);
    EXPECT_EQ(ModifierSettings::ProfileItemBuildCountForTesting(), builds) << "drawing does not rebuild the list";

    // The setting and the loaded texts change together. The two frames that follow must cause one
    // rebuild between them: once the list is in the new language, a further frame has to leave it
    // alone.
    g_settings.language = "de-DE";
    ASSERT_TRUE(Tavrin::Localization::Load("de-DE"));
    ui->Frames(2, DrawFrame);
    EXPECT_EQ(ModifierSettings::ProfileItemBuildCountForTesting(), builds + 1);
    EXPECT_EQ(ModifierSettings::ProfileItemsForTesting()[1].group,
              Tavrin::Localization::Get("modifier.profile_category.piano"));
}

} // namespace
