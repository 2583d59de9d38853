// For the driven tests that paint over a modifier's editor: a route with one
// transpose, loaded at the start with its editor open, and the channels its
// buttons show.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/Presets.h"
#include "model/Route.h"
// Last: Xlib defines macros (None, Status, ...) that other headers would meet.
#include "RealInput.h"

namespace ModifierEditorStart {

// Writes a start-up preset `presetName` holding one route named `routeName`
// with a transpose on `channelMask` and no key, whose editor opens at the
// start; returns the route.
inline Route WriteRouteWithItsEditorOpen(const std::filesystem::path& appDir, const std::string& presetName,
                                         const std::string& routeName, std::uint16_t channelMask)
{
    std::filesystem::create_directories(appDir / "presets");
    Tavrin::Modifier transpose;
    transpose.type = Tavrin::ModifierType::Transpose;
    transpose.channelMask = channelMask;
    transpose.keyMask = Tavrin::KeyMask{};
    transpose.keyMask.m0 = transpose.keyMask.m1 = 0;
    Route route;
    route.name = routeName;
    route.modifiers = {transpose};
    std::ofstream(appDir / "presets" / (presetName + ".routes.json")) << nlohmann::json{{"routes", {route}}}.dump();
    std::ofstream(appDir / "settings.json")
        << nlohmann::json{{"settings", {{"hideWelcomeOnStartup", true}, {"startupRoutePreset", presetName}}}}.dump();
    std::ofstream(appDir / "editor.json")
        << nlohmann::json{{"routeStates", {{route.uniqueId, {{"editorVisible", true}}}}}}.dump();
    return route;
}

// The set channels (1 to 16) as the dump shows the buttons; nothing while any
// is not drawn.
inline std::optional<std::vector<int>> ShownChannels(const RealInput::Dump& dump)
{
    std::vector<int> enabled;
    for (int channel = 0; channel < 16; ++channel) {
        const RealInput::DumpItem* button = dump.Find("channel_button", static_cast<std::uint64_t>(channel));
        if (button == nullptr || !button->value)
            return std::nullopt;
        if (*button->value != 0.0)
            enabled.push_back(channel + 1);
    }
    return enabled;
}

} // namespace ModifierEditorStart
