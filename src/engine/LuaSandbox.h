#pragma once

// Replacements for the few library functions through which a script could
// run without bound while no Lua instruction executes (so the instruction
// hook never sees it) or with hooks switched off:
// - setmetatable refuses metatables with a __gc field: finalisers run with
//   hooks off, also inside lua_close;
// - no table has weak keys: the collector settles weak-keyed tables in one
//   step that no hook sees, quadratic in keys whose values lead to other
//   keys (8000 such keys took up to 190 ms in one allocation). A "__mode"
//   counts only as it stands when setmetatable is called, and only for weak
//   values; a metatable in use keeps no "__mode" written into it later and
//   cannot get a metatable of its own, and one that has a "__mode" or a
//   metatable of its own is copied (as it stands) instead, with getmetatable
//   still answering with the script's table;
// - xpcall runs its message handler after the error has unwound, as an
//   ordinary call: Lua runs handlers of errors raised by a hook with hooks off;
// - string.find, match, gmatch and gsub refuse subject and pattern pairs whose
//   worst-case backtracking exceeds what is left of the run's work budget (the
//   matcher runs in C, and a per-call budget alone would be multiplied by the
//   thousands of calls one run can make);
// - string.rep of an empty result returns at once (Lua would loop n times);
// - math.max and min compare their arguments in C, and a long string costs
//   its length to compare: they charge each string argument at the price of
//   a comparison (thousands of arguments that are one long string of NUL
//   bytes took seconds); string.char, utf8.char, string.format and
//   string.pack, which convert or copy each string among any number of
//   arguments, charge their bytes too;
// - the table library's element loops (insert, remove, move, unpack, concat,
//   sort) and gsub with a replacement table charge every element they may
//   touch against the same budget, at the price of the longest __index or
//   __newindex chain an access can walk (up to 2000 tables, each walked in C
//   for every element); insert, remove, move and sort also refuse ranges
//   larger than any table that fits the memory ceiling. sort is our own heap
//   sort, which charges each comparison as it makes it (two long strings cost
//   their length to compare).
// Called with the base, string and table libraries open, in protected mode.
//
// One thing no library function sees is a comparison of two strings in the
// script's own code, which Lua does inside one instruction; the states keep
// count of their long strings (`LuaLongStrings`) so that the instruction
// hook can look at the clock after every instruction while one lives.

#include <array>
#include <cstddef>
#include <cstdint>

#include <lua.hpp>

#include "engine/TavrinLua.h"

namespace Tavrin {

// Work units that the pattern functions and the table library's element
// loops may spend together in one run of the chunk or of a callback (a unit
// is about one character comparison of the matcher, a nanosecond or two, so
// the budget is a few milliseconds).
inline constexpr double kLuaWorkBudget = 4.0e6;
// Elements that table.insert, remove, move and sort may touch in one call.
inline constexpr lua_Integer kLuaTableRangeLimit = 1 << 17;
// Units of one element read or written through one table, and so of each
// further table of an __index or __newindex chain.
inline constexpr double kLuaWorkPerTableAccess = 8.0;
// Units of one comparison of sort, and of each byte of the shorter string
// when two strings are compared (strings of NUL bytes are the slowest).
inline constexpr double kLuaWorkPerComparison = 8.0;
inline constexpr double kLuaWorkPerComparedByte = 4.0;
// Units of each byte of a string argument converted or copied by a function
// of any number of arguments (scanning a byte takes a few hundredths of a
// nanosecond).
inline constexpr double kLuaWorkPerArgumentByte = 1.0 / 16.0;

void InstallLuaSandboxFunctions(lua_State* L);

// Gives the run that starts now the full work budget; called before each run
// of the chunk and of a callback.
void ResetLuaWorkBudget(lua_State* L);

// Upper bound of the matcher's work for one pattern on a subject of
// `subjectLength` bytes, over every start position; gmatch passes
// anchorAllowed false (it reads '^' as a plain character).
double EstimateLuaPatternWork(const char* pattern, std::size_t patternLength, std::size_t subjectLength,
                              bool anchorAllowed);

// A string block of this many bytes or more is long: comparing two of them
// takes microseconds to milliseconds inside a single instruction.
inline constexpr std::size_t kLuaLongStringBytes = 4096;

// The long strings alive in one Lua state, kept by its allocator: Lua tells
// the allocator the kind of each new object, and a string is allocated in
// one block and freed with its size, never resized.
class LuaLongStrings
{
public:
    // A new block of `size` bytes at `address` for an object of Lua type
    // `tag`; true when it is a long string (now counted). Blocks are known by
    // their address alone: their memory is never looked at.
    bool NoteNewObject(std::uintptr_t address, int tag, std::size_t size);
    // The block of `size` bytes that was at `address` was freed or moved away.
    void NoteRelease(std::uintptr_t address, std::size_t size);
    bool Any() const { return m_count > 0 || m_overflow; }

private:
    // No more fit under the memory ceiling; were there more, every later
    // state of this script counts as holding long strings.
    static constexpr std::size_t kCapacity = kLuaStateMaxBytes / kLuaLongStringBytes;
    std::array<std::uintptr_t, kCapacity> m_blocks{};
    std::size_t m_count = 0;
    bool m_overflow = false;
};

} // namespace Tavrin
