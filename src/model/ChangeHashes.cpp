// The change hashes of the route set, the settings and the editor state.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/ProgramState.h"
#include "model/EditorState.h"
#include "model/Hash.h"
#include "model/Route.h"
#include "model/Settings.h"

std::uint64_t g_routesHash = ~std::uint64_t{0};
std::uint64_t g_lastBackupHash = ~std::uint64_t{0};
std::unordered_map<std::uint64_t, std::uint64_t> g_routeHashes;
std::uint64_t g_savedSettingsHash = 0;
std::uint64_t g_savedEditorStateHash = 0;

namespace {

using ChainMap = std::unordered_map<std::uint64_t, std::vector<Tavrin::Modifier>>;

std::vector<std::uint64_t> SortedCopy(const std::vector<std::uint64_t>& values)
{
    std::vector<std::uint64_t> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

template <typename Map>
std::vector<std::uint64_t> SortedKeys(const Map& map)
{
    std::vector<std::uint64_t> keys;
    keys.reserve(map.size());
    for (const auto& entry : map)
        keys.push_back(entry.first);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Sorted keys, then per key: the key, the chain length and each modifier's
// hash, so that the map's iteration order does not count.
void AddChainMap(Hash64& hash, const ChainMap& chains)
{
    const std::vector<std::uint64_t> keys = SortedKeys(chains);
    hash.Add(static_cast<std::uint64_t>(keys.size()));
    for (std::uint64_t key : keys) {
        const std::vector<Tavrin::Modifier>& chain = chains.find(key)->second;
        hash.Add(key);
        hash.Add(static_cast<std::uint64_t>(chain.size()));
        for (const Tavrin::Modifier& modifier : chain)
            hash.Add(HashModifier(modifier));
    }
}

// The last value of each thing hashed every frame, with its hash. The frame
// hashes the whole route set, the routing window each visible route, and the
// editor state and the settings (while their window is open) every frame;
// comparing with the copy of the last value costs a small part of writing the
// JSON text again and allocates nothing while nothing changes. A copy is
// taken only when the value changed.
struct RouteHashMemo {
    Route route;
    std::uint64_t hash = 0;
};
std::unordered_map<std::uint64_t, RouteHashMemo> g_routeHashMemo;

template <typename T>
struct ValueHashMemo {
    bool valid = false;
    T value{};
    std::uint64_t hash = 0;
};
ValueHashMemo<EditorState> g_editorStateHashMemo;
ValueHashMemo<Tavrin::Settings> g_settingsHashMemo;

std::uint64_t ComputeRouteHash(const Route& route);

// Forgets the copies of routes that left the route set; only once the memo
// holds many more routes than the set, so a frame normally does nothing here.
void PruneRouteHashMemo()
{
    if (g_routeHashMemo.size() <= g_routes.size() + 64)
        return;
    std::erase_if(g_routeHashMemo, [](const auto& entry) {
        return std::none_of(g_routes.begin(), g_routes.end(),
                            [&](const Route& route) { return route.uniqueId == entry.first; });
    });
}

template <typename T, typename Compute>
std::uint64_t MemoizedHash(ValueHashMemo<T>& memo, const T& value, Compute compute)
{
    if (memo.valid && memo.value == value)
        return memo.hash;
    memo.hash = compute();
    memo.value = value;
    memo.valid = true;
    return memo.hash;
}

} // namespace

std::uint64_t HashModifier(const Tavrin::Modifier& modifier)
{
    Hash64 hash;
    hash.AddJson(nlohmann::json(modifier));
    return hash.state;
}

std::uint64_t HashRoute(const Route& route)
{
    auto memo = g_routeHashMemo.find(route.uniqueId);
    if (memo != g_routeHashMemo.end() && memo->second.route == route)
        return memo->second.hash;
    const std::uint64_t hash = ComputeRouteHash(route);
    if (memo == g_routeHashMemo.end())
        g_routeHashMemo.emplace(route.uniqueId, RouteHashMemo{route, hash});
    else {
        memo->second.route = route;
        memo->second.hash = hash;
    }
    return hash;
}

namespace {

std::uint64_t ComputeRouteHash(const Route& route)
{
    Hash64 hash;
    hash.Add(route.uniqueId);
    hash.Add(route.enabled);
    hash.Add(route.voiceSplitting);
    hash.Add(route.modifiersActive);
    hash.AddString(route.name);
    hash.Add(route.clockInputPortId);
    hash.AddPodVector(route.inputs);
    hash.AddPodVector(route.outputs);
    hash.AddPodVector(SortedCopy(route.mutedInputs));
    hash.AddPodVector(SortedCopy(route.mutedOutputs));

    hash.Add(static_cast<std::uint64_t>(route.triggers.size()));
    for (const RouteTrigger& trigger : route.triggers) {
        hash.Add(static_cast<std::uint8_t>(trigger.when));
        hash.Add(static_cast<std::uint8_t>(trigger.message));
        hash.Add(trigger.outputPortId);
        hash.Add(trigger.note);
        hash.Add(trigger.velocity);
        hash.Add(trigger.controller);
        hash.Add(trigger.value);
        hash.Add(trigger.program);
    }

    const std::vector<std::uint64_t> voiceKeys = SortedKeys(route.outputVoiceIndices);
    hash.Add(static_cast<std::uint64_t>(voiceKeys.size()));
    for (std::uint64_t key : voiceKeys) {
        hash.Add(key);
        hash.Add(route.outputVoiceIndices.find(key)->second);
    }

    hash.Add(static_cast<std::uint64_t>(route.processors.size()));
    for (const Tavrin::Processor& processor : route.processors)
        hash.AddJson(nlohmann::json(processor));

    hash.Add(static_cast<std::uint64_t>(route.modifiers.size()));
    for (const Tavrin::Modifier& modifier : route.modifiers)
        hash.Add(HashModifier(modifier));

    AddChainMap(hash, route.inputModifiers);
    AddChainMap(hash, route.outputModifiers);
    return hash.state;
}

} // namespace

std::uint64_t HashAllRoutes(bool storeRouteHashes)
{
    Hash64 hash;
    hash.Add(static_cast<std::uint64_t>(g_routes.size()));
    hash.Add(static_cast<std::uint16_t>(g_globalScalePitchMask.load()));
    hash.Add(static_cast<std::uint8_t>(g_globalScaleRoot.load()));
    hash.Add(static_cast<std::uint16_t>(g_internalClockBpm.load()));
    for (const Route& route : g_routes) {
        const std::uint64_t routeHash = HashRoute(route);
        hash.Add(routeHash);
        if (storeRouteHashes)
            g_routeHashes[route.uniqueId] = routeHash;
    }
    PruneRouteHashMemo();
    return hash.state;
}

std::uint64_t HashSettings()
{
    return MemoizedHash(g_settingsHashMemo, g_settings, [] {
        Hash64 hash;
        hash.AddJson(nlohmann::json(g_settings));
        return hash.state;
    });
}

std::uint64_t HashEditorState()
{
    return MemoizedHash(g_editorStateHashMemo, g_editorState, [] {
        Hash64 hash;
        hash.AddJson(nlohmann::json(g_editorState));
        return hash.state;
    });
}

namespace Tavrin {
bool HasUnsavedRouteChanges()
{
    return HashAllRoutes(false) != g_routesHash;
}
} // namespace Tavrin

namespace ChangeHashes {
void ResetForTesting()
{
    g_routesHash = ~std::uint64_t{0};
    g_lastBackupHash = ~std::uint64_t{0};
    g_routeHashes.clear();
    g_savedSettingsHash = 0;
    g_savedEditorStateHash = 0;
    g_routeHashMemo.clear();
    g_editorStateHashMemo = {};
    g_settingsHashMemo = {};
}
} // namespace ChangeHashes
