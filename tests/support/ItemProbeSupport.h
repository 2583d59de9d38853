// Finding the controls a window drew, for interface tests: the window names
// them through ItemProbe (src/ui/ItemProbe.h); a test switches the probe on
// for its lifetime and asks where a control was drawn.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/ItemProbe.h"

namespace TavrinTest {

// Records named items from construction to destruction.
struct ItemProbeScope {
    ItemProbeScope() { ItemProbe::Enable(true); }
    ~ItemProbeScope() { ItemProbe::Enable(false); }
    ItemProbeScope(const ItemProbeScope&) = delete;
    ItemProbeScope& operator=(const ItemProbeScope&) = delete;
};

// The centre of a named item as last drawn; a test failure (and a point far
// off screen, where a click reaches nothing) when it was never drawn.
inline ImVec2 ProbeCenter(std::string_view name, std::uint64_t key = 0)
{
    const ItemProbe::Item* item = ItemProbe::Find(name, key);
    if (item == nullptr) {
        ADD_FAILURE() << "no item \"" << name << "\" (" << key << ") was drawn";
        return ImVec2(-10000.0f, -10000.0f);
    }
    return item->rect.GetCenter();
}

} // namespace TavrinTest
