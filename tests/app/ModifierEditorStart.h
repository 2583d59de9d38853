// For the driven tests that paint over a modifier's editor: a route with one
// transpose, loaded at the start with its editor open, the channels its
// buttons show and where its key set's white keys lie.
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
#include "ui/NoteNames.h"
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

// The middle of `note`'s white key on the key set's keyboard (21 to 108, 52
// white keys) as the dump places it.
inline float WhiteKeyX(const RealInput::DumpItem& keyboard, int note)
{
    const float whiteWidth = (keyboard.x1 - keyboard.x0) / 52.0f;
    int whites = 0;
    for (int n = 21; n < note; ++n)
        whites += Tavrin::IsBlackKey(n) ? 0 : 1;
    return keyboard.x0 + (static_cast<float>(whites) + 0.5f) * whiteWidth;
}

} // namespace ModifierEditorStart
