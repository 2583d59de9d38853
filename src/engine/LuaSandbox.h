#pragma once

// Replacements for the few library functions through which a script could
// run without bound while no Lua instruction executes (so the instruction
// hook never sees it) or with hooks switched off:
// - setmetatable refuses metatables with a __gc field: finalisers run with
//   hooks off, also inside lua_close;
// - xpcall runs its message handler after the error has unwound, as an
//   ordinary call: Lua runs handlers of errors raised by a hook with hooks off;
// - string.find, match, gmatch and gsub refuse subject and pattern pairs whose
//   worst-case backtracking exceeds what is left of the run's work budget (the
//   matcher runs in C, and a per-call budget alone would be multiplied by the
//   thousands of calls one run can make);
// - string.rep of an empty result returns at once (Lua would loop n times);
// - table.insert, remove, move and sort refuse ranges larger than any table
//   that fits the memory ceiling (they shift elements in C).
// Called with the base, string and table libraries open, in protected mode.

#include <cstddef>

#include <lua.hpp>

namespace Tavrin {

// Work units the pattern functions may spend together in one run of the
// chunk or of a callback (a unit is about one character comparison of the
// matcher, so the budget is a few milliseconds).
inline constexpr double kLuaPatternWorkBudget = 4.0e6;
// Elements that table.insert, remove, move and sort may touch in one call.
inline constexpr lua_Integer kLuaTableRangeLimit = 1 << 17;

void InstallLuaSandboxFunctions(lua_State* L);

// Gives the run that starts now the full pattern work budget; called before
// each run of the chunk and of a callback.
void ResetLuaPatternWorkBudget(lua_State* L);

// Upper bound of the matcher's work for one pattern on a subject of
// `subjectLength` bytes, over every start position; gmatch passes
// anchorAllowed false (it reads '^' as a plain character).
double EstimateLuaPatternWork(const char* pattern, std::size_t patternLength, std::size_t subjectLength,
                              bool anchorAllowed);

} // namespace Tavrin
