// Change detection without dirty flags: a 64-bit FNV-1a accumulator and the
// hashes of the live route set, the settings and the editor state. A state
// counts as changed when its hash differs from the one recorded at the last
// save or load. Hashes live only in memory and need only be stable within one
// run. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

struct Route;
namespace Tavrin {
struct Modifier;
}

// 64-bit FNV-1a over bytes. Integers are fed least significant byte first,
// strings and vectors behind their length as an 8-byte count.
struct Hash64 {
    static constexpr std::uint64_t kOffsetBasis = 0xcbf29ce484222325ull;
    static constexpr std::uint64_t kPrime = 0x100000001b3ull;

    std::uint64_t state = kOffsetBasis;

    void AddByte(std::uint8_t byte)
    {
        state = (state ^ byte) * kPrime;
    }

    void AddBytes(const void* data, std::size_t size);

    // An integer (or bool, or enumeration) of its own width, little-endian.
    template <typename T>
        requires(std::is_integral_v<T> || std::is_enum_v<T>)
    void Add(T value)
    {
        if constexpr (std::is_same_v<T, bool>) {
            AddByte(value ? 1 : 0);
        } else if constexpr (std::is_enum_v<T>) {
            Add(static_cast<std::underlying_type_t<T>>(value));
        } else {
            using U = std::make_unsigned_t<T>;
            U bits = static_cast<U>(value);
            for (std::size_t i = 0; i < sizeof(T); ++i) {
                AddByte(static_cast<std::uint8_t>(bits & 0xFF));
                if constexpr (sizeof(T) > 1)
                    bits = static_cast<U>(bits >> 8);
            }
        }
    }

    // The byte length (8 bytes), then the bytes, no terminator.
    void AddString(std::string_view text);
    // The element count (8 bytes), then each element's 8 bytes, in order.
    void AddPodVector(const std::vector<std::uint64_t>& values);
    // AddString of the value's compact text (members sorted by key, non-ASCII
    // as UTF-8). Never throws: bytes that are not valid UTF-8 are replaced by
    // U+FFFD, since this runs every frame on whatever text the model holds.
    void AddJson(const nlohmann::json& value);
};

// ---- Recorded hashes (main thread) -----------------------------------------

// HashAllRoutes of the route set at the last save or load; all ones before
// start-up and after a backup was loaded (a loaded backup counts as unsaved).
extern std::uint64_t g_routesHash;
// HashAllRoutes of the route set last written as a backup (or just loaded
// from one); all ones initially.
extern std::uint64_t g_lastBackupHash;
// HashRoute of each route at the last save or load, by route id; entries are
// inserted or overwritten, never removed.
extern std::unordered_map<std::uint64_t, std::uint64_t> g_routeHashes;
// HashSettings / HashEditorState at the last read or successful write.
extern std::uint64_t g_savedSettingsHash;
extern std::uint64_t g_savedEditorStateHash;

// ---- Change hashes -----------------------------------------------------------
// Main thread only: each keeps a copy of the value it hashed last (by route id
// for routes) and answers from it while the value is unchanged.

// One route, field by field; the order of inputs, outputs, triggers,
// processors and modifiers counts, the order of the muted lists and of the
// maps does not.
std::uint64_t HashRoute(const Route& route);
// The compact JSON form of one modifier.
std::uint64_t HashModifier(const Tavrin::Modifier& modifier);
// The whole live route state: the number of routes, the global scale mask and
// root, the tempo, then each route's hash. With storeRouteHashes each route's
// hash is also recorded in g_routeHashes.
std::uint64_t HashAllRoutes(bool storeRouteHashes);
// The JSON object of g_settings (not the file's wrapper).
std::uint64_t HashSettings();
// The JSON object of g_editorState.
std::uint64_t HashEditorState();

namespace Tavrin {
// True while the live routes differ from the last saved or loaded set.
bool HasUnsavedRouteChanges();
}

namespace ChangeHashes {
// Puts the recorded hashes back to their start-of-process values.
void ResetForTesting();
}
