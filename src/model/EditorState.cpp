/*
 * Converts the editor state and its nested records to and from JSON. Each to_json builds a fresh
 * object, and each from_json reads member by member with a default-built record as the fallback.
 * EditorState's pair draws on those of the smaller records, down to the single modifier editor.
 * The same JSON form is what HashEditorState hashes, so a field left out of to_json is neither
 * stored nor noticed as a change by that hash.
 */
#include "model/EditorState.h"

#include <nlohmann/json.hpp>

#include "model/JsonRead.h"

// Holds the defaults from the header until something assigns it.
EditorState g_editorState;

using Tavrin::JsonRead::ReadMember;
using Tavrin::JsonRead::WriteIdMap;

// The JSON library finds these functions by argument-dependent lookup, so they must stay in the
// namespace of their types. An id of all ones is written as 18446744073709551615, not as -1.
void to_json(nlohmann::json& j, const MonitoringTarget& v)
{
    j = nlohmann::json::object();
    j["routeUniqueId"] = v.routeUniqueId;
    j["portUniqueId"] = v.portUniqueId;
    j["isInput"] = v.isInput;
}

void from_json(const nlohmann::json& j, MonitoringTarget& v)
{
    // Supplies the value for absent keys: {"portUniqueId": 5} reads as port 5, with the route id
    // all ones and isInput false.
    const MonitoringTarget d;
    if (j.is_null()) {
        v = d;
        return;
    }
    ReadMember(j, "routeUniqueId", v.routeUniqueId, d.routeUniqueId);
    ReadMember(j, "portUniqueId", v.portUniqueId, d.portUniqueId);
    ReadMember(j, "isInput", v.isInput, d.isInput);
}

void to_json(nlohmann::json& j, const ModifierEditorState& v)
{
    j = nlohmann::json::object();
    j["editorVisible"] = v.editorVisible;
    j["modifierPreviewVisible"] = v.modifierPreviewVisible;
}

void from_json(const nlohmann::json& j, ModifierEditorState& v)
{
    const ModifierEditorState d;
    // Null stands for a whole default record, so values already in v are replaced rather than
    // kept.
    if (j.is_null()) {
        v = d;
        return;
    }
    ReadMember(j, "editorVisible", v.editorVisible, d.editorVisible);
    ReadMember(j, "modifierPreviewVisible", v.modifierPreviewVisible, d.modifierPreviewVisible);
}

void to_json(nlohmann::json& j, const RouteState& v)
{
    j = nlohmann::json::object();
    j["configurationVisible"] = v.configurationVisible;
    j["editorVisible"] = v.editorVisible;
    j["modifierPreviewVisible"] = v.modifierPreviewVisible;
    // JSON object keys are strings, so the numeric ids go into pairs instead: an open editor for
    // port 7 becomes [[7, {"editorVisible": true, "modifierPreviewVisible": false}]].
    j["inputModifierEditors"] = WriteIdMap(v.inputModifierEditors);
    j["outputModifierEditors"] = WriteIdMap(v.outputModifierEditors);
    j["processorEditors"] = WriteIdMap(v.processorEditors);
}

void from_json(const nlohmann::json& j, RouteState& v)
{
    const RouteState d;
    if (j.is_null()) {
        v = d;
        return;
    }
    ReadMember(j, "configurationVisible", v.configurationVisible, d.configurationVisible);
    ReadMember(j, "editorVisible", v.editorVisible, d.editorVisible);
    ReadMember(j, "modifierPreviewVisible", v.modifierPreviewVisible, d.modifierPreviewVisible);
    // The maps in d are empty, so a record without these keys has no stored editor states.
    ReadMember(j, "inputModifierEditors", v.inputModifierEditors, d.inputModifierEditors);
    ReadMember(j, "outputModifierEditors", v.outputModifierEditors, d.outputModifierEditors);
    ReadMember(j, "processorEditors", v.processorEditors, d.processorEditors);
}

// The keys are spelled out here but derived from the field names in from_json. Renaming a field
// therefore means changing its string here as well, or the value written is not found again.
void to_json(nlohmann::json& j, const EditorState& v)
{
    j = nlohmann::json::object();
    j["routingVisible"] = v.routingVisible;
    j["visualizerVisible"] = v.visualizerVisible;
    j["keyboardVisible"] = v.keyboardVisible;
    j["onscreenKeyboardPlaybackUniqueId"] = v.onscreenKeyboardPlaybackUniqueId;
    j["globalScaleVisible"] = v.globalScaleVisible;
    j["globalScaleLocked"] = v.globalScaleLocked;
    // A std::uint8_t is stored as a JSON number, not as a character.
    j["globalScaleRoot"] = v.globalScaleRoot;
    j["globalScaleType"] = v.globalScaleType;
    j["remoteControlVisible"] = v.remoteControlVisible;
    j["visualizerMonitoring"] = v.visualizerMonitoring;
    j["onscreenKeyboardMonitoring"] = v.onscreenKeyboardMonitoring;
    j["onscreenKeyboardVelocity"] = v.onscreenKeyboardVelocity;
    j["onscreenKeyboardRandomVelocityMin"] = v.onscreenKeyboardRandomVelocityMin;
    j["onscreenKeyboardRandomVelocityMax"] = v.onscreenKeyboardRandomVelocityMax;
    j["onscreenKeyboardChannel"] = v.onscreenKeyboardChannel;
    j["onscreenKeyboardLatch"] = v.onscreenKeyboardLatch;
    j["onscreenKeyboardTranspose"] = v.onscreenKeyboardTranspose;
    j["onscreenKeyboardFirstNote"] = v.onscreenKeyboardFirstNote;
    j["onscreenKeyboardLastNote"] = v.onscreenKeyboardLastNote;
    j["showUnmodifiedEvents"] = v.showUnmodifiedEvents;
    j["showModifiedEvents"] = v.showModifiedEvents;
    j["logVisible"] = v.logVisible;
    j["showInfoLogs"] = v.showInfoLogs;
    j["showWarningLogs"] = v.showWarningLogs;
    j["showErrorLogs"] = v.showErrorLogs;
    j["showDebugLogs"] = v.showDebugLogs;
    j["portsVisible"] = v.portsVisible;
    j["hideUnavailablePorts"] = v.hideUnavailablePorts;
    j["showEnabledPortsOnly"] = v.showEnabledPortsOnly;
    j["showInputPorts"] = v.showInputPorts;
    j["showOutputPorts"] = v.showOutputPorts;
    j["showBidirectionalPorts"] = v.showBidirectionalPorts;
    j["showEnabledRoutesOnly"] = v.showEnabledRoutesOnly;
    j["showRoutesWithModifiersOnly"] = v.showRoutesWithModifiersOnly;
    j["showRoutesWithProcessorsOnly"] = v.showRoutesWithProcessorsOnly;
    j["settingsVisible"] = v.settingsVisible;
    j["recentRoutePresets"] = v.recentRoutePresets;
    // Nests two levels of pairs: each route id leads to a RouteState, which holds its own editor
    // maps.
    j["routeStates"] = WriteIdMap(v.routeStates);
}

// Fields are assigned one by one, so a wrong type throws with v partly filled. ReadEditorStateFile
// avoids exposing that by converting into a separate value.
void from_json(const nlohmann::json& j, EditorState& v)
{
    const EditorState d;
    if (j.is_null()) {
        v = d;
        return;
    }
// One token gives the key and both members: TAVRIN_READ(logVisible) becomes ReadMember(j,
// "logVisible", v.logVisible, d.logVisible). It relies on the local names j, v and d, hence the
// #undef at the end.
#define TAVRIN_READ(field) ReadMember(j, #field, v.field, d.field)
    TAVRIN_READ(routingVisible);
    TAVRIN_READ(visualizerVisible);
    TAVRIN_READ(keyboardVisible);
    TAVRIN_READ(onscreenKeyboardPlaybackUniqueId);
    TAVRIN_READ(globalScaleVisible);
    TAVRIN_READ(globalScaleLocked);
    TAVRIN_READ(globalScaleRoot);
    TAVRIN_READ(globalScaleType);
    TAVRIN_READ(remoteControlVisible);
    TAVRIN_READ(visualizerMonitoring);
    TAVRIN_READ(onscreenKeyboardMonitoring);
    TAVRIN_READ(onscreenKeyboardVelocity);
    TAVRIN_READ(onscreenKeyboardRandomVelocityMin);
    TAVRIN_READ(onscreenKeyboardRandomVelocityMax);
    TAVRIN_READ(onscreenKeyboardChannel);
    TAVRIN_READ(onscreenKeyboardLatch);
    TAVRIN_READ(onscreenKeyboardTranspose);
    // Without stored values the range is 21 to 108, which is 88 notes, as on a full piano.
    TAVRIN_READ(onscreenKeyboardFirstNote);
    TAVRIN_READ(onscreenKeyboardLastNote);
    TAVRIN_READ(showUnmodifiedEvents);
    // The default here is true, so an absent key must not be taken as false.
    TAVRIN_READ(showModifiedEvents);
    TAVRIN_READ(logVisible);
    TAVRIN_READ(showInfoLogs);
    TAVRIN_READ(showWarningLogs);
    TAVRIN_READ(showErrorLogs);
    TAVRIN_READ(showDebugLogs);
    TAVRIN_READ(portsVisible);
    TAVRIN_READ(hideUnavailablePorts);
    TAVRIN_READ(showEnabledPortsOnly);
    TAVRIN_READ(showInputPorts);
    TAVRIN_READ(showOutputPorts);
    TAVRIN_READ(showBidirectionalPorts);
    TAVRIN_READ(showEnabledRoutesOnly);
    TAVRIN_READ(showRoutesWithModifiersOnly);
    TAVRIN_READ(showRoutesWithProcessorsOnly);
    TAVRIN_READ(settingsVisible);
    // The array order carries meaning, as the most recent preset comes first.
    TAVRIN_READ(recentRoutePresets);
    TAVRIN_READ(routeStates);
#undef TAVRIN_READ
}
