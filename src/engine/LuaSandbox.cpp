#include "engine/LuaSandbox.h"

#include <algorithm>
#include <cstring>

namespace Tavrin {

namespace {

// What is left of the run's work budget lives in the state's extra space:
// reading and updating it allocates nothing and scripts cannot reach it.
static_assert(LUA_EXTRASPACE >= sizeof(double));

constexpr const char* kTableWorkMessage = "table operation is too large for a modifier script";
constexpr const char* kTableSizeMessage = "table is too large for a modifier script";

double WorkLeft(lua_State* L)
{
    double left = 0.0;
    std::memcpy(&left, lua_getextraspace(L), sizeof left);
    return left;
}

void SetWorkLeft(lua_State* L, double left)
{
    std::memcpy(lua_getextraspace(L), &left, sizeof left);
}

// Takes `work` from the run's budget, or raises `message` when less is left
// (the budget is then left as it was).
void ChargeWork(lua_State* L, double work, const char* message)
{
    const double left = WorkLeft(L);
    if (!(work <= left))
        luaL_error(L, "%s", message);
    SetWorkLeft(L, left - work);
}

// Lua gives up on an __index or __newindex chain longer than this.
constexpr int kMaxMetamethodChain = 2000;

// What one read (event "__index") or write ("__newindex") of an element of
// the value at `index` may cost when the element is absent: the value itself
// and every further value its chain leads to, as far as Lua follows it. A
// function ends the chain (its call is seen by the call hook). The walk is
// charged as it goes, so a loop of calls on a long chain runs out of budget
// too.
double AccessCost(lua_State* L, int index, const char* event)
{
    index = lua_absindex(L, index);
    double tables = 1.0;
    lua_pushvalue(L, index);
    for (int step = 0; step < kMaxMetamethodChain; ++step)
    {
        if (!lua_getmetatable(L, -1))
            break;
        lua_pushstring(L, event);
        const int type = lua_rawget(L, -2);
        lua_remove(L, -2);
        lua_remove(L, -2);
        if (type == LUA_TNIL || type == LUA_TFUNCTION)
            break;
        ChargeWork(L, kLuaWorkPerTableAccess, kTableWorkMessage);
        tables += 1.0;
    }
    lua_pop(L, 1);
    return tables * kLuaWorkPerTableAccess;
}

// Charges `count` elements of which each costs `perElement`.
void ChargeElements(lua_State* L, lua_Unsigned count, double perElement)
{
    ChargeWork(L, static_cast<double>(count) * perElement, kTableWorkMessage);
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

// Weak keys. The collector settles a table with weak keys and strong values
// (an ephemeron table) in one step that it cannot interrupt, and keys whose
// values lead to other keys make that step quadratic: thousands of them take
// a hundred milliseconds and more inside a single allocation, where no hook
// sees it. So no table of a script ever has weak keys, and this is how:
// every table in use as a metatable is either
// - guarded: a table without a "__mode" field, whose own metatable is the
//   guard, which drops every later write of "__mode" into it (plain
//   assignments of an absent field reach the guard's __newindex, and rawset
//   is wrapped); such a table cannot be given another metatable; or
// - a copy made by setmetatable, with weak keys taken out of its "__mode",
//   that scripts never see (getmetatable answers with the script's table).
// A metatable is guarded when it has neither a "__mode" nor a metatable of
// its own, and copied otherwise; weak values stay weak (collecting them costs
// no more than collecting anything else).
char g_guardKey;         // registry: the guard
char g_copiesKey;        // registry: script table -> its current copy (weak values)
char g_originalKey;      // in a copy: the script's table it was made from

constexpr const char* kModeField = "__mode";

bool IsModeKey(lua_State* L, int index)
{
    if (lua_type(L, index) != LUA_TSTRING)
        return false;
    std::size_t length = 0;
    const char* key = lua_tolstring(L, index, &length);
    return length == std::strlen(kModeField) && std::memcmp(key, kModeField, length) == 0;
}

// The guard's __newindex: an absent field written into a guarded metatable.
int GuardNewIndex(lua_State* L)
{
    if (IsModeKey(L, 2))
        return 0;
    lua_settop(L, 3);
    lua_rawset(L, 1);
    return 0;
}

void PushGuard(lua_State* L)
{
    lua_rawgetp(L, LUA_REGISTRYINDEX, &g_guardKey);
}

// True when the value at `index` has the guard as its metatable.
bool IsGuarded(lua_State* L, int index)
{
    index = lua_absindex(L, index);
    if (!lua_getmetatable(L, index))
        return false;
    PushGuard(L);
    const bool guarded = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    return guarded;
}

bool HasModeField(lua_State* L, int index)
{
    index = lua_absindex(L, index);
    lua_pushstring(L, kModeField);
    const bool has = lua_rawget(L, index) != LUA_TNIL;
    lua_pop(L, 1);
    return has;
}

// Pushes what a copy holds for the script's "__mode" value at `index`: a
// string mode without its weak keys, or nothing (false) when none is left.
bool PushCopiedMode(lua_State* L, int index)
{
    index = lua_absindex(L, index);
    if (lua_type(L, index) != LUA_TSTRING)
    {
        lua_pushvalue(L, index); // not a mode at all: harmless
        return true;
    }
    std::size_t length = 0;
    const char* mode = lua_tolstring(L, index, &length);
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    for (std::size_t i = 0; i < length; ++i)
        if (mode[i] != 'k')
            luaL_addchar(&buffer, mode[i]);
    luaL_pushresult(&buffer);
    if (lua_rawlen(L, -1) == 0)
    {
        lua_pop(L, 1);
        return false;
    }
    return true;
}

// True when the copy at `copy` still holds exactly the fields of the script's
// table at `original` (with its weak keys taken out).
bool IsCurrentCopy(lua_State* L, int copy, int original)
{
    copy = lua_absindex(L, copy);
    original = lua_absindex(L, original);
    lua_Unsigned fields = 0;
    lua_pushnil(L);
    while (lua_next(L, original) != 0)
    {
        ChargeWork(L, kLuaWorkPerTableAccess, kTableWorkMessage);
        bool same = true;
        if (IsModeKey(L, -2))
        {
            const bool kept = PushCopiedMode(L, -1);
            lua_pushstring(L, kModeField);
            lua_rawget(L, copy);
            same = kept ? lua_rawequal(L, -1, -2) != 0 : lua_isnil(L, -1);
            lua_pop(L, kept ? 2 : 1);
            fields += kept ? 1 : 0;
        }
        else
        {
            lua_pushvalue(L, -2);
            lua_rawget(L, copy);
            same = lua_rawequal(L, -1, -2) != 0;
            lua_pop(L, 1);
            ++fields;
        }
        lua_pop(L, 1);
        if (!same)
        {
            lua_pop(L, 1);
            return false;
        }
    }
    lua_Unsigned copied = 0;
    lua_pushnil(L);
    while (lua_next(L, copy) != 0)
    {
        ChargeWork(L, kLuaWorkPerTableAccess, kTableWorkMessage);
        if (lua_type(L, -2) != LUA_TLIGHTUSERDATA)
            ++copied;
        lua_pop(L, 1);
    }
    return copied == fields;
}

// Pushes the copy that stands in for the script's metatable at `index`.
void PushMetatableCopy(lua_State* L, int index)
{
    index = lua_absindex(L, index);
    lua_rawgetp(L, LUA_REGISTRYINDEX, &g_copiesKey);
    const int copies = lua_gettop(L);
    lua_pushvalue(L, index);
    if (lua_rawget(L, copies) == LUA_TTABLE && IsCurrentCopy(L, -1, index))
    {
        lua_remove(L, copies);
        return;
    }
    lua_pop(L, 1);
    lua_newtable(L);
    const int copy = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, index) != 0)
    {
        ChargeWork(L, kLuaWorkPerTableAccess, kTableWorkMessage);
        if (IsModeKey(L, -2))
        {
            if (PushCopiedMode(L, -1))
                lua_setfield(L, copy, kModeField);
        }
        else
        {
            lua_pushvalue(L, -2);
            lua_pushvalue(L, -2);
            lua_rawset(L, copy);
        }
        lua_pop(L, 1);
    }
    lua_pushvalue(L, index);
    lua_rawsetp(L, copy, &g_originalKey);
    lua_pushvalue(L, index);
    lua_pushvalue(L, copy);
    lua_rawset(L, copies);
    lua_remove(L, copies);
}

int SafeSetMetatable(lua_State* L)
{
    if (lua_type(L, 1) == LUA_TTABLE && IsGuarded(L, 1))
        return luaL_error(L, "a table in use as a metatable cannot get another metatable in a modifier script");
    if (lua_type(L, 2) == LUA_TTABLE)
    {
        lua_pushliteral(L, "__gc");
        const bool hasFinalizer = lua_rawget(L, 2) != LUA_TNIL;
        lua_pop(L, 1);
        if (hasFinalizer)
            return luaL_error(L, "finalizers (__gc) are not available to modifier scripts");
        if (IsGuarded(L, 2))
            return CallOriginal(L);
        // A table that becomes its own metatable would lose the guard to itself.
        if (!lua_rawequal(L, 1, 2) && !HasModeField(L, 2) && !lua_getmetatable(L, 2))
        {
            PushGuard(L);
            lua_setmetatable(L, 2);
            return CallOriginal(L);
        }
        lua_settop(L, 2); // a metatable of its own, if any, was pushed above
        PushMetatableCopy(L, 2);
        lua_replace(L, 2);
    }
    return CallOriginal(L);
}

int SafeGetMetatable(lua_State* L)
{
    luaL_checkany(L, 1);
    lua_settop(L, 1);
    if (!lua_getmetatable(L, 1) || IsGuarded(L, 1))
    {
        lua_pushnil(L);
        return 1;
    }
    if (luaL_getmetafield(L, 1, "__metatable") != LUA_TNIL)
        return 1;
    if (lua_rawgetp(L, 2, &g_originalKey) == LUA_TNIL)
        lua_pop(L, 1);
    return 1;
}

int SafeRawSet(lua_State* L)
{
    // A mode written into a metatable in use is dropped, as the guard drops it.
    if (lua_type(L, 1) == LUA_TTABLE && IsModeKey(L, 2) && IsGuarded(L, 1))
    {
        lua_settop(L, 1);
        return 1;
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
        ChargeWork(L, work, "pattern is too complex for a subject of this length");
        // Each match may look its text up in a replacement table.
        if (kFunction == PatternFunction::Gsub && lua_type(L, 3) == LUA_TTABLE)
            ChargeElements(L, static_cast<lua_Unsigned>(subjectLength) + 1, AccessCost(L, 3, "__index"));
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

void ChargeStringArguments(lua_State* L, double perByte)
{
    double bytes = 0.0;
    const int count = lua_gettop(L);
    for (int i = 1; i <= count; ++i)
        if (lua_type(L, i) == LUA_TSTRING)
            bytes += static_cast<double>(lua_rawlen(L, i)) + 1.0;
    ChargeWork(L, bytes * perByte, "arguments are too long for a modifier script");
}

int BoundedArguments(lua_State* L)
{
    ChargeStringArguments(L, kLuaWorkPerArgumentByte);
    return CallOriginal(L);
}

int BoundedComparisons(lua_State* L)
{
    ChargeStringArguments(L, kLuaWorkPerComparedByte);
    return CallOriginal(L);
}

// The length the table library takes of its first argument: a table's, or
// what __len says for another value with one; 0 for anything else, which
// the library function itself then refuses.
lua_Integer LengthOf(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TTABLE)
    {
        if (luaL_getmetafield(L, 1, "__len") == LUA_TNIL)
            return 0;
        lua_pop(L, 1);
    }
    return luaL_len(L, 1);
}

lua_Integer CheckedLength(lua_State* L)
{
    const lua_Integer length = LengthOf(L);
    if (length > kLuaTableRangeLimit)
        luaL_error(L, "%s", kTableSizeMessage);
    return length;
}

// One element read and written per element moved.
double MoveCost(lua_State* L, int from, int to)
{
    const double read = AccessCost(L, from, "__index");
    return read + AccessCost(L, to, "__newindex");
}

// table.insert(t, [pos,] v): the elements from pos up move one place.
int BoundedInsert(lua_State* L)
{
    const lua_Integer length = CheckedLength(L);
    lua_Unsigned moved = 0;
    if (lua_gettop(L) == 3)
    {
        int isInteger = 0;
        const lua_Integer position = lua_tointegerx(L, 2, &isInteger);
        if (isInteger && position >= 1 && position <= length + 1)
            moved = static_cast<lua_Unsigned>(length + 1 - position);
    }
    const double perElement = MoveCost(L, 1, 1);
    ChargeElements(L, moved + 1, perElement);
    return CallOriginal(L);
}

// table.remove(t [, pos]): the elements above pos move one place down.
int BoundedRemove(lua_State* L)
{
    const lua_Integer length = CheckedLength(L);
    int isInteger = 1;
    const lua_Integer position = lua_isnoneornil(L, 2) ? length : lua_tointegerx(L, 2, &isInteger);
    lua_Unsigned moved = 0;
    if (isInteger && position >= 1 && position < length)
        moved = static_cast<lua_Unsigned>(length - position);
    const double perElement = MoveCost(L, 1, 1);
    ChargeElements(L, moved + 1, perElement);
    return CallOriginal(L);
}

// table.move(a1, f, e, t [, a2])
int BoundedMove(lua_State* L)
{
    const lua_Integer first = luaL_checkinteger(L, 2);
    const lua_Integer last = luaL_checkinteger(L, 3);
    if (last >= first)
    {
        const lua_Unsigned span = static_cast<lua_Unsigned>(last) - static_cast<lua_Unsigned>(first);
        if (span >= static_cast<lua_Unsigned>(kLuaTableRangeLimit))
            return luaL_error(L, "table.move range is too large for a modifier script");
        const double perElement = MoveCost(L, 1, lua_isnoneornil(L, 5) ? 1 : 5);
        ChargeElements(L, span + 1, perElement);
    }
    return CallOriginal(L);
}

// table.unpack(list [, i [, j]])
int BoundedUnpack(lua_State* L)
{
    const lua_Integer first = luaL_optinteger(L, 2, 1);
    lua_Integer last = 0;
    if (lua_isnoneornil(L, 3))
    {
        // Handed on, so __len runs once.
        last = luaL_len(L, 1);
        lua_settop(L, 3);
        lua_pushinteger(L, last);
        lua_replace(L, 3);
    }
    else
        last = luaL_checkinteger(L, 3);
    if (last >= first)
    {
        const lua_Unsigned span = static_cast<lua_Unsigned>(last) - static_cast<lua_Unsigned>(first);
        // Beyond what the stack can hold Lua refuses before reading anything.
        if (span < static_cast<lua_Unsigned>(LUAI_MAXSTACK))
            ChargeElements(L, span + 1, AccessCost(L, 1, "__index"));
    }
    return CallOriginal(L);
}

// table.concat(list [, sep [, i [, j]]])
int BoundedConcat(lua_State* L)
{
    const lua_Integer length = LengthOf(L);
    const lua_Integer first = luaL_optinteger(L, 3, 1);
    const lua_Integer last = luaL_optinteger(L, 4, length);
    if (last >= first)
    {
        const lua_Unsigned span = static_cast<lua_Unsigned>(last) - static_cast<lua_Unsigned>(first);
        ChargeElements(L, span + 1, AccessCost(L, 1, "__index"));
    }
    return CallOriginal(L);
}

// table.sort(list [, comp]) as a heap sort that charges every element it
// reads or writes and every comparison it makes, with the comparison's real
// price: Lua compares strings with strcoll piece by piece between NUL bytes,
// a millisecond or more for two long strings, all inside its own sort loop.
struct SortContext
{
    lua_State* L;
    bool comparator;
    double readCost;
    double writeCost;
};

void SortRead(const SortContext& c, lua_Integer i)
{
    ChargeWork(c.L, c.readCost, kTableWorkMessage);
    lua_geti(c.L, 1, i);
}

// Stores the value on top of the stack (popped) at i.
void SortWrite(const SortContext& c, lua_Integer i)
{
    ChargeWork(c.L, c.writeCost, kTableWorkMessage);
    lua_seti(c.L, 1, i);
}

bool SortLess(const SortContext& c, int a, int b)
{
    lua_State* L = c.L;
    if (c.comparator)
    {
        // Whatever the comparator does runs as Lua code under the hooks.
        ChargeWork(L, kLuaWorkPerComparison, kTableWorkMessage);
        lua_pushvalue(L, 2);
        lua_pushvalue(L, a);
        lua_pushvalue(L, b);
        lua_call(L, 2, 1);
        const bool less = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        return less;
    }
    double work = kLuaWorkPerComparison;
    if (lua_type(L, a) == LUA_TSTRING && lua_type(L, b) == LUA_TSTRING)
        work += static_cast<double>(std::min(lua_rawlen(L, a), lua_rawlen(L, b)) + 1) * kLuaWorkPerComparedByte;
    ChargeWork(L, work, kTableWorkMessage);
    return lua_compare(L, a, b, LUA_OPLT) != 0;
}

// Sifts the value on top of the stack down the heap [1, end] from `root`
// and stores it; pops it.
void SiftDown(const SortContext& c, lua_Integer root, lua_Integer end)
{
    lua_State* L = c.L;
    const int value = lua_gettop(L);
    for (;;)
    {
        lua_Integer child = 2 * root;
        if (child > end)
            break;
        SortRead(c, child);
        if (child + 1 <= end)
        {
            SortRead(c, child + 1);
            if (SortLess(c, value + 1, value + 2))
            {
                lua_remove(L, value + 1);
                ++child;
            }
            else
                lua_pop(L, 1);
        }
        if (!SortLess(c, value, value + 1))
        {
            lua_pop(L, 1);
            break;
        }
        SortWrite(c, root);
        root = child;
    }
    SortWrite(c, root);
}

// Lua's own check: a table, or a value whose metatable gives it __index,
// __newindex and __len.
void CheckSortable(lua_State* L)
{
    if (lua_type(L, 1) == LUA_TTABLE)
        return;
    int pushed = 0;
    bool sortable = lua_getmetatable(L, 1) != 0;
    if (sortable)
    {
        ++pushed;
        for (const char* field : {"__index", "__newindex", "__len"})
        {
            lua_pushstring(L, field);
            ++pushed;
            if (lua_rawget(L, -pushed) == LUA_TNIL)
            {
                sortable = false;
                break;
            }
        }
    }
    if (!sortable)
        luaL_checktype(L, 1, LUA_TTABLE);
    lua_pop(L, pushed);
}

int BoundedSort(lua_State* L)
{
    CheckSortable(L);
    const lua_Integer n = luaL_len(L, 1);
    if (n <= 1)
        return 0;
    if (n > kLuaTableRangeLimit)
        return luaL_error(L, "%s", kTableSizeMessage);
    const bool comparator = !lua_isnoneornil(L, 2);
    if (comparator)
        luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_settop(L, 2);
    const SortContext c{L, comparator, AccessCost(L, 1, "__index"), AccessCost(L, 1, "__newindex")};
    for (lua_Integer start = n / 2; start >= 1; --start)
    {
        SortRead(c, start);
        SiftDown(c, start, n);
    }
    for (lua_Integer end = n; end > 1; --end)
    {
        // The largest goes to the end; the element that was there sinks
        // from the root.
        SortRead(c, end);
        SortRead(c, 1);
        SortWrite(c, end);
        SiftDown(c, 1, end - 1);
    }
    return 0;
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

void ResetLuaWorkBudget(lua_State* L)
{
    SetWorkLeft(L, kLuaWorkBudget);
}

bool LuaLongStrings::NoteNewObject(std::uintptr_t address, int tag, std::size_t size)
{
    if (tag != LUA_TSTRING || size < kLuaLongStringBytes)
        return false;
    if (m_count < m_blocks.size())
        m_blocks[m_count++] = address;
    else
        m_overflow = true;
    return true;
}

void LuaLongStrings::NoteRelease(std::uintptr_t address, std::size_t size)
{
    if (size < kLuaLongStringBytes)
        return;
    for (std::size_t i = 0; i < m_count; ++i)
    {
        if (m_blocks[i] == address)
        {
            m_blocks[i] = m_blocks[--m_count];
            return;
        }
    }
}

void InstallLuaSandboxFunctions(lua_State* L)
{
    ResetLuaWorkBudget(L);
    lua_newtable(L);
    lua_pushcfunction(L, GuardNewIndex);
    lua_setfield(L, -2, "__newindex");
    lua_rawsetp(L, LUA_REGISTRYINDEX, &g_guardKey);
    lua_newtable(L);
    lua_newtable(L);
    lua_pushliteral(L, "v");
    lua_setfield(L, -2, kModeField);
    lua_setmetatable(L, -2);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &g_copiesKey);

    lua_pushglobaltable(L);
    Wrap(L, -1, "setmetatable", SafeSetMetatable);
    lua_pushcfunction(L, SafeGetMetatable);
    lua_setfield(L, -2, "getmetatable");
    Wrap(L, -1, "rawset", SafeRawSet);
    lua_pushcfunction(L, SafeXpcall);
    lua_setfield(L, -2, "xpcall");
    lua_pop(L, 1);

    lua_getglobal(L, "string");
    Wrap(L, -1, "find", BoundedPattern<PatternFunction::Find>);
    Wrap(L, -1, "match", BoundedPattern<PatternFunction::Match>);
    Wrap(L, -1, "gmatch", BoundedPattern<PatternFunction::Gmatch>);
    Wrap(L, -1, "gsub", BoundedPattern<PatternFunction::Gsub>);
    Wrap(L, -1, "rep", BoundedRep);
    Wrap(L, -1, "char", BoundedArguments);
    Wrap(L, -1, "format", BoundedArguments);
    Wrap(L, -1, "pack", BoundedArguments);
    lua_pop(L, 1);

    lua_getglobal(L, "math");
    Wrap(L, -1, "max", BoundedComparisons);
    Wrap(L, -1, "min", BoundedComparisons);
    lua_pop(L, 1);

    lua_getglobal(L, "utf8");
    Wrap(L, -1, "char", BoundedArguments);
    lua_pop(L, 1);

    lua_getglobal(L, "table");
    Wrap(L, -1, "insert", BoundedInsert);
    Wrap(L, -1, "remove", BoundedRemove);
    Wrap(L, -1, "move", BoundedMove);
    Wrap(L, -1, "unpack", BoundedUnpack);
    Wrap(L, -1, "concat", BoundedConcat);
    lua_pushcfunction(L, BoundedSort);
    lua_setfield(L, -2, "sort");
    lua_pop(L, 1);
}

} // namespace Tavrin
