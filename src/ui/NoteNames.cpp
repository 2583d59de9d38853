#include "ui/NoteNames.h"

#include <array>

namespace {

struct NoteNameTable {
    // Each name in its own 8-byte slot; "C#-2" is the longest at 4 letters.
    std::array<std::array<char, 8>, 128> text{};
    std::array<const char*, 128> pointers{};

    NoteNameTable()
    {
        // Written letter by letter: the octave runs from -2 to 8, one digit.
        for (int note = 0; note < 128; ++note) {
            char* out = text[note].data();
            for (const char* name = Tavrin::kNoteNames[note % 12]; *name != '\0'; ++name)
                *out++ = *name;
            const int octave = note / 12 - 2;
            if (octave < 0)
                *out++ = '-';
            *out++ = static_cast<char>('0' + (octave < 0 ? -octave : octave));
            *out = '\0';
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
