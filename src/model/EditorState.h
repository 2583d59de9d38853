// Everything about the interface that persists between runs: the record kept
// in "editor.json" and live in g_editorState.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// What a monitor follows: a route (-1 all routes), a port (-1 any port) and
// the input or the output side.
struct MonitoringTarget {
    std::uint64_t routeUniqueId = ~std::uint64_t{0};
    std::uint64_t portUniqueId = ~std::uint64_t{0};
    bool isInput = false;

    bool operator==(const MonitoringTarget&) const = default;
};

// The window state of one modifier or processor editor.
struct ModifierEditorState {
    bool editorVisible = false;
    bool modifierPreviewVisible = false;

    bool operator==(const ModifierEditorState&) const = default;
};

// The window state of one route and of its editors, by port or processor id.
struct RouteState {
    bool configurationVisible = false;
    bool editorVisible = false;
    bool modifierPreviewVisible = false;
    std::unordered_map<std::uint64_t, ModifierEditorState> inputModifierEditors;
    std::unordered_map<std::uint64_t, ModifierEditorState> outputModifierEditors;
    std::unordered_map<std::uint64_t, ModifierEditorState> processorEditors;

    bool operator==(const RouteState&) const = default;
};

struct EditorState {
    bool routingVisible = true;
    bool visualizerVisible = false;
    bool keyboardVisible = true;
    // Sound source of the monitored notes: 0 the piano playback, -1 none.
    std::uint64_t onscreenKeyboardPlaybackUniqueId = ~std::uint64_t{0};
    bool globalScaleVisible = false;
    bool globalScaleLocked = false;
    std::uint8_t globalScaleRoot = 0;
    std::uint8_t globalScaleType = 0;
    bool remoteControlVisible = false;
    MonitoringTarget visualizerMonitoring;
    MonitoringTarget onscreenKeyboardMonitoring;
    std::int32_t onscreenKeyboardVelocity = 100;
    std::int32_t onscreenKeyboardRandomVelocityMin = 0;
    std::int32_t onscreenKeyboardRandomVelocityMax = 0;
    std::int32_t onscreenKeyboardChannel = 1;
    bool onscreenKeyboardLatch = false;
    std::int32_t onscreenKeyboardTranspose = 0;
    std::int32_t onscreenKeyboardFirstNote = 21;
    std::int32_t onscreenKeyboardLastNote = 108;
    bool showUnmodifiedEvents = false;
    bool showModifiedEvents = true;
    bool logVisible = false;
    bool showInfoLogs = false;
    bool showWarningLogs = true;
    bool showErrorLogs = true;
    bool showDebugLogs = false;
    bool portsVisible = true;
    bool hideUnavailablePorts = false;
    bool showEnabledPortsOnly = false;
    bool showInputPorts = true;
    bool showOutputPorts = true;
    bool showBidirectionalPorts = true;
    bool showEnabledRoutesOnly = false;
    bool showRoutesWithModifiersOnly = false;
    bool showRoutesWithProcessorsOnly = false;
    bool settingsVisible = false;
    // Route-set presets recently loaded, most recent first.
    std::vector<std::string> recentRoutePresets;
    std::unordered_map<std::uint64_t, RouteState> routeStates;

    bool operator==(const EditorState&) const = default;
};

// JSON forms: objects keyed by the field names; maps as [id, object] pairs.
// Reading is defaulted: null keeps the defaults, absent keys keep theirs,
// unknown keys are ignored, a wrong JSON type throws.
void to_json(nlohmann::json& j, const MonitoringTarget& value);
void from_json(const nlohmann::json& j, MonitoringTarget& value);
void to_json(nlohmann::json& j, const ModifierEditorState& value);
void from_json(const nlohmann::json& j, ModifierEditorState& value);
void to_json(nlohmann::json& j, const RouteState& value);
void from_json(const nlohmann::json& j, RouteState& value);
void to_json(nlohmann::json& j, const EditorState& value);
void from_json(const nlohmann::json& j, EditorState& value);

// The live editor state (main thread).
extern EditorState g_editorState;
