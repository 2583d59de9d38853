#include "ui/NoteNames.h"

#include <array>
#include <cstdio>

namespace {

struct NoteNameTable {
    // Each name in its own 8-byte slot; "C#-2" is the longest at 4 letters.
    std::array<std::array<char, 8>, 128> text{};
    std::array<const char*, 128> pointers{};

    NoteNameTable()
    {
        for (int note = 0; note < 128; ++note) {
            std::snprintf(text[note].data(), text[note].size(), "%s%d", Tavrin::kNoteNames[note % 12], note / 12 - 2);
            pointers[note] = text[note].data();
        }
    }
};

} // namespace

const char* const* KeyboardNoteNames()
{
    // A function-local static: built once, safely, by whichever thread asks
    // first (the Lua helpers ask from the worker).
    static const NoteNameTable table;
    return table.pointers.data();
}
