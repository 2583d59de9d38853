// A row of small knobs on one softly tinted, outlined panel: the on-screen
// keyboard's control groups and the note-range knobs of key filters. Main
// thread only, inside a frame.
#pragma once

#include <initializer_list>
#include <type_traits>

// The caller's column drawer, borrowed for the length of the call. Panels are
// drawn every frame, and a std::function made from a lambda with more than a
// couple of captures would allocate each time.
struct KnobColumnDrawer {
    template <typename F>
        requires(!std::is_same_v<std::decay_t<F>, KnobColumnDrawer>)
    KnobColumnDrawer(const F& draw) // NOLINT: made implicitly from the caller's lambda
        : object(&draw), call([](const void* drawer, int column) { (*static_cast<const F*>(drawer))(column); })
    {
    }
    void operator()(int column) const { call(object, column); }

    const void* object;
    void (*call)(const void*, int);
};

// Draws the panel at the cursor and one column per caption (already
// localised): each column is max(caption width, small knob diameter) + L
// wide, the panel ItemSpacing.y + d + L + L/4 high (L the text line
// height). `drawColumn(i)` draws column i's knob with the cursor at the
// column's knob position, inside the id scope `id` and the inner id i.
// Afterwards the panel is one item of its size.
void DrawKnobPanel(const char* id, std::initializer_list<const char*> captions, KnobColumnDrawer drawColumn);
