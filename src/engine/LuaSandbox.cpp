#include "engine/LuaSandbox.h"

#include <cstring>

namespace Tavrin {

namespace {

// What is left of the run's pattern budget lives in the state's extra space:
// reading and updating it allocates nothing and scripts cannot reach it.
static_assert(LUA_EXTRASPACE >= sizeof(double));

double PatternWorkLeft(lua_State* L)
{
    double left = 0.0;
    std::memcpy(&left, lua_getextraspace(L), sizeof left);
    return left;
}

void SetPatternWorkLeft(lua_State* L, double left)
{
    std::memcpy(lua_getextraspace(L), &left, sizeof left);
}

// The replaced library function is the closure's only upvalue; scripts can
// never reach it (there is no debug library).
int CallOriginal(lua_State* L)
{
    const int argumentCount = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, argumentCount, LUA_MULTRET);
    return lua_gettop(L);
}

void Wrap(lua_State* L, int tableIndex, const char* name, lua_CFunction replacement)
{
    tableIndex = lua_absindex(L, tableIndex);
    lua_getfield(L, tableIndex, name);
    lua_pushcclosure(L, replacement, 1);
    lua_setfield(L, tableIndex, name);
}

int SafeSetMetatable(lua_State* L)
{
    if (lua_type(L, 2) == LUA_TTABLE)
    {
        lua_pushliteral(L, "__gc");
        const bool hasFinalizer = lua_rawget(L, 2) != LUA_TNIL;
        lua_pop(L, 1);
        if (hasFinalizer)
            return luaL_error(L, "finalizers (__gc) are not available to modifier scripts");
    }
    return CallOriginal(L);
}

// xpcall(f, handler, ...): the handler runs once the error has unwound, as an
// ordinary protected call, so the instruction limit still applies to it.
int SafeXpcall(lua_State* L)
{
    const int top = lua_gettop(L);
    luaL_checkany(L, 2);
    lua_pushvalue(L, 1);
    for (int i = 3; i <= top; ++i)
        lua_pushvalue(L, i);
    if (lua_pcall(L, top < 2 ? 0 : top - 2, LUA_MULTRET, 0) == LUA_OK)
    {
        lua_pushboolean(L, 1);
        lua_insert(L, top + 1);
        return lua_gettop(L) - top;
    }
    lua_pushvalue(L, 2);
    lua_insert(L, -2);
    lua_pcall(L, 1, 1, 0);
    lua_pushboolean(L, 0);
    lua_insert(L, -2);
    return 2;
}

enum class PatternFunction
{
    Find,
    Match,
    Gmatch,
    Gsub,
};

bool HasPatternSpecials(const char* pattern, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
        if (pattern[i] != '\0' && std::strchr("^$*+?.([%-", pattern[i]) != nullptr)
            return true;
    return false;
}

bool IsStringLike(lua_State* L, int index)
{
    const int type = lua_type(L, index);
    return type == LUA_TSTRING || type == LUA_TNUMBER;
}

template <PatternFunction kFunction>
int BoundedPattern(lua_State* L)
{
    if (IsStringLike(L, 1) && IsStringLike(L, 2))
    {
        std::size_t subjectLength = 0;
        std::size_t patternLength = 0;
        lua_tolstring(L, 1, &subjectLength);
        const char* pattern = lua_tolstring(L, 2, &patternLength);
        double work;
        if (kFunction == PatternFunction::Find && (lua_toboolean(L, 4) || !HasPatternSpecials(pattern, patternLength)))
            work = (static_cast<double>(subjectLength) + 1.0) * (static_cast<double>(patternLength) + 1.0);
        else
            work = EstimateLuaPatternWork(pattern, patternLength, subjectLength, kFunction != PatternFunction::Gmatch);
        const double left = PatternWorkLeft(L);
        if (!(work <= left))
            return luaL_error(L, "pattern is too complex for a subject of this length");
        SetPatternWorkLeft(L, left - work);
    }
    return CallOriginal(L);
}

int BoundedRep(lua_State* L)
{
    std::size_t length = 0;
    std::size_t separatorLength = 0;
    luaL_checklstring(L, 1, &length);
    const lua_Integer count = luaL_checkinteger(L, 2);
    luaL_optlstring(L, 3, "", &separatorLength);
    // Lua would copy nothing count times; anything longer is bounded by the
    // memory ceiling before the first copy.
    if (count <= 0 || length + separatorLength == 0)
    {
        lua_pushliteral(L, "");
        return 1;
    }
    return CallOriginal(L);
}

void CheckTableLength(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TTABLE)
        return;
    const lua_Integer length = luaL_len(L, 1);
    if (length > kLuaTableRangeLimit)
        luaL_error(L, "table is too large for a modifier script");
}

int BoundedTableLengthCall(lua_State* L)
{
    CheckTableLength(L);
    return CallOriginal(L);
}

int BoundedMove(lua_State* L)
{
    const lua_Integer first = luaL_checkinteger(L, 2);
    const lua_Integer last = luaL_checkinteger(L, 3);
    if (last >= first && static_cast<lua_Unsigned>(last) - static_cast<lua_Unsigned>(first) >=
                             static_cast<lua_Unsigned>(kLuaTableRangeLimit))
        return luaL_error(L, "table.move range is too large for a modifier script");
    return CallOriginal(L);
}

// End of the single-character class starting at `i` (a character, "%x" or a
// "[set]"); false for a malformed class.
bool ClassEnd(const char* p, std::size_t m, std::size_t i, std::size_t& end)
{
    if (p[i] == '%')
    {
        if (i + 1 >= m)
            return false;
        end = i + 2;
        return true;
    }
    if (p[i] == '[')
    {
        std::size_t k = i + 1;
        if (k < m && p[k] == '^')
            ++k;
        for (;;)
        {
            if (k >= m)
                return false;
            const char c = p[k++];
            if (c == '%' && k < m)
                ++k;
            if (k < m && p[k] == ']')
            {
                end = k + 1;
                return true;
            }
        }
    }
    end = i + 1;
    return true;
}

} // namespace

double EstimateLuaPatternWork(const char* p, std::size_t m, std::size_t subjectLength, bool anchorAllowed)
{
    // Every item is reached at most `reach` times from one start position,
    // where reach is the product of the choices of the quantified items
    // before it: n + 1 for '*', '+' and '-', 2 for '?'. An item costs its own
    // class length per character tried, and up to n + 1 characters when it
    // scans ('*', '+', '-', "%b", back-references).
    const double positions = static_cast<double>(subjectLength) + 1.0;
    double starts = positions;
    std::size_t i = 0;
    if (anchorAllowed && m > 0 && p[0] == '^')
    {
        starts = 1.0;
        i = 1;
    }
    double reach = 1.0;
    double total = 0.0;
    while (i < m)
    {
        const char c = p[i];
        if (c == '(')
        {
            i += (i + 1 < m && p[i + 1] == ')') ? 2 : 1;
            total += reach;
            continue;
        }
        if (c == ')' || (c == '$' && i + 1 == m))
        {
            ++i;
            total += reach;
            continue;
        }
        if (c == '%' && i + 1 < m)
        {
            const char d = p[i + 1];
            if (d == 'b')
            {
                if (i + 3 >= m)
                    break; // Lua reports the missing arguments when it gets here
                total += reach * positions;
                i += 4;
                continue;
            }
            if (d == 'f')
            {
                i += 2;
                std::size_t end = 0;
                if (i >= m || p[i] != '[' || !ClassEnd(p, m, i, end))
                    break;
                total += reach * static_cast<double>(end - i);
                i = end;
                continue;
            }
            if (d >= '0' && d <= '9')
            {
                total += reach * positions;
                i += 2;
                continue;
            }
        }
        std::size_t end = 0;
        if (!ClassEnd(p, m, i, end))
            break;
        const double itemCost = static_cast<double>(end - i);
        const char quantifier = end < m ? p[end] : '\0';
        if (quantifier == '?')
        {
            total += reach * itemCost;
            reach *= 2.0;
            i = end + 1;
        }
        else if (quantifier == '*' || quantifier == '+' || quantifier == '-')
        {
            total += reach * itemCost * positions;
            reach *= positions;
            i = end + 1;
        }
        else
        {
            total += reach * itemCost;
            i = end;
        }
    }
    total += reach;
    return starts * total;
}

void ResetLuaPatternWorkBudget(lua_State* L)
{
    SetPatternWorkLeft(L, kLuaPatternWorkBudget);
}

void InstallLuaSandboxFunctions(lua_State* L)
{
    ResetLuaPatternWorkBudget(L);
    lua_pushglobaltable(L);
    Wrap(L, -1, "setmetatable", SafeSetMetatable);
    lua_pushcfunction(L, SafeXpcall);
    lua_setfield(L, -2, "xpcall");
    lua_pop(L, 1);

    lua_getglobal(L, "string");
    Wrap(L, -1, "find", BoundedPattern<PatternFunction::Find>);
    Wrap(L, -1, "match", BoundedPattern<PatternFunction::Match>);
    Wrap(L, -1, "gmatch", BoundedPattern<PatternFunction::Gmatch>);
    Wrap(L, -1, "gsub", BoundedPattern<PatternFunction::Gsub>);
    Wrap(L, -1, "rep", BoundedRep);
    lua_pop(L, 1);

    lua_getglobal(L, "table");
    Wrap(L, -1, "insert", BoundedTableLengthCall);
    Wrap(L, -1, "remove", BoundedTableLengthCall);
    Wrap(L, -1, "sort", BoundedTableLengthCall);
    Wrap(L, -1, "move", BoundedMove);
    lua_pop(L, 1);
}

} // namespace Tavrin
