/*
 * Converts the remote-control settings to and from JSON and copies the macro list into fixed
 * atomic tables that another thread can read. The configuration itself is plain data for one
 * thread. A change to its macros reaches the tables only through PublishRemoteControlMacros, so
 * code that loads or edits the list has to call it afterwards.
 */
#include "model/RemoteControl.h"

#include <nlohmann/json.hpp>

#include "model/JsonRead.h"

RemoteControlConfig g_remoteControlConfig;
std::array<std::atomic<std::int32_t>, kRemoteMacroSlotCount> g_remoteMacroCCNumbers{};
std::array<std::atomic<std::uint64_t>, kRemoteMacroSlotCount> g_remoteMacroPortIds{};

using Tavrin::JsonRead::ReadMember;

void to_json(nlohmann::json& j, const RemoteControlMapping& v)
{
    j = nlohmann::json::object();
    j["inputPortId"] = v.inputPortId;
    j["programIndex"] = v.programIndex;
    j["presetName"] = v.presetName;
}

// A JSON null resets the whole record to its defaults; otherwise d supplies the fallback handed
// over with each member.
void from_json(const nlohmann::json& j, RemoteControlMapping& v)
{
    const RemoteControlMapping d;
    if (j.is_null()) {
        v = d;
        return;
    }
    ReadMember(j, "inputPortId", v.inputPortId, d.inputPortId);
    ReadMember(j, "programIndex", v.programIndex, d.programIndex);
    ReadMember(j, "presetName", v.presetName, d.presetName);
}

void to_json(nlohmann::json& j, const RemoteControlMacro& v)
{
    j = nlohmann::json::object();
    j["inputPortId"] = v.inputPortId;
    j["ccNumber"] = v.ccNumber;
    j["value"] = v.value;
}

void from_json(const nlohmann::json& j, RemoteControlMacro& v)
{
    const RemoteControlMacro d;
    if (j.is_null()) {
        v = d;
        return;
    }
    ReadMember(j, "inputPortId", v.inputPortId, d.inputPortId);
    ReadMember(j, "ccNumber", v.ccNumber, d.ccNumber);
    ReadMember(j, "value", v.value, d.value);
}

// The lists are converted element by element through the overloads above, which the JSON library
// finds because they share the namespace of their types.
void to_json(nlohmann::json& j, const RemoteControlConfig& v)
{
    j = nlohmann::json::object();
    j["mappings"] = v.mappings;
    j["macros"] = v.macros;
}

void from_json(const nlohmann::json& j, RemoteControlConfig& v)
{
    const RemoteControlConfig d;
    if (j.is_null()) {
        v = d;
        return;
    }
    ReadMember(j, "mappings", v.mappings, d.mappings);
    ReadMember(j, "macros", v.macros, d.macros);
}

// Macros past the 32nd stay in the configuration but get no slot, and a macro's value is not
// copied. Relaxed stores keep each element whole but set no order between elements.
void PublishRemoteControlMacros()
{
    const auto& macros = g_remoteControlConfig.macros;
    for (std::size_t slot = 0; slot < kRemoteMacroSlotCount; ++slot) {
        if (slot < macros.size()) {
            g_remoteMacroCCNumbers[slot].store(macros[slot].ccNumber, std::memory_order_relaxed);
            g_remoteMacroPortIds[slot].store(macros[slot].inputPortId, std::memory_order_relaxed);
        } else {
            // Clears what a longer earlier list left behind: with two macros, slots 0 and 1 are
            // filled and 2 to 31 are emptied.
            g_remoteMacroCCNumbers[slot].store(-1, std::memory_order_relaxed);
            g_remoteMacroPortIds[slot].store(~std::uint64_t{0}, std::memory_order_relaxed);
        }
    }
}

namespace RemoteControl {
void ResetForTesting()
{
    g_remoteControlConfig = RemoteControlConfig{};
    // Zero is what the tables hold at program start, before the first publish; it differs from the
    // empty marker -1.
    for (std::size_t slot = 0; slot < kRemoteMacroSlotCount; ++slot) {
        g_remoteMacroCCNumbers[slot].store(0, std::memory_order_relaxed);
        g_remoteMacroPortIds[slot].store(0, std::memory_order_relaxed);
    }
}
} // namespace RemoteControl
