#include "ui/windows/ChordDetection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ChordDetection, NamesChordsByRootBassAndScore)
{
    struct Case {
        std::vector<std::uint8_t> notes;
        const char* name; // null: no chord
    };
    const Case cases[] = {
        {{}, nullptr},
        {{60, 72, 84}, nullptr},                 // one pitch class
        {{60, 64}, nullptr},                     // a third alone fits no template
        {{60, 64, 67}, "C major"},
        {{64, 67, 72}, "C major/E"},             // root E matches nothing, C pays the bass
        {{60, 67}, "C5"},
        {{55, 60}, "C5/G"},
        {{60, 65}, "F5/C"},
        {{60, 64, 70}, "C7"},                    // optional fifth missing: score 3
        {{57, 60, 64, 67}, "A minor 7"},
        {{60, 64, 67, 69}, "C6"},
        {{64, 67, 69, 72}, "C6/E"},              // A and C both score 4: the lower root wins
        {{60, 67, 76}, "C major"},               // spread over octaves
        {{67, 60, 64, 60, 76, 48}, "C major"},   // doublings, any order
        {{61, 65, 68}, "C# major"},              // sharps only
        {{60, 64, 65, 70}, "C11"},               // both optional intervals missing
        {{62, 65, 69, 72}, "D minor 7"},
        {{59, 62, 65, 69}, "B half-diminished"},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const auto n : c.notes)
            label += std::to_string(n) + " ";
        SCOPED_TRACE(label);
        const std::vector<std::uint8_t> before = c.notes;
        const ChordMatch match = DetectChord(c.notes);
        EXPECT_EQ(match.found, c.name != nullptr);
        EXPECT_EQ(match.name, c.name != nullptr ? c.name : "");
        EXPECT_EQ(c.notes, before);
    }
}

} // namespace
