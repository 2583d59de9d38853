#pragma once

// The one place that knows which Lua release we build against: Lua 5.5 takes
// a seed when a state is created, Lua 5.4 seeds itself.

#include <lua.hpp>

namespace Tavrin {

inline lua_State* NewSeededLuaState(lua_Alloc allocator, void* userData, unsigned seed)
{
#if LUA_VERSION_NUM >= 505
    return lua_newstate(allocator, userData, seed);
#else
    (void)seed;
    return lua_newstate(allocator, userData);
#endif
}

} // namespace Tavrin
