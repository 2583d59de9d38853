// Driving the real program as a user does: X input through the XTEST
// extension (what remote desktops and software KVMs produce as well), aimed
// at the controls the program says it drew where ($TAVRIN_ITEM_DUMP, see
// src/ui/ItemProbe.h), with every step waiting until the program has drawn
// a frame that shows its effect.
#pragma once

#include <gtest/gtest.h>

// Before Xlib, whose macros (None, Status, ...) they would meet.
#include "ProgramProcess.h"
#include "support/TempAppData.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>
#include <sys/wait.h>

namespace RealInput {

// ---- What the program drew ------------------------------------------------

struct DumpItem {
    std::string name;
    std::uint64_t key = 0;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // What its window showed when it was drawn (scrolled panes, fixed tool
    // bars above them).
    float clipX0 = 0, clipY0 = 0, clipX1 = 0, clipY1 = 0;
    std::uint32_t id = 0;
    int frame = -1;
    std::optional<double> value;
    std::string text;

    float CenterX() const { return (x0 + x1) * 0.5f; }
    float CenterY() const { return (y0 + y1) * 0.5f; }
    // Wholly in sight within its window.
    bool WhollyShown() const
    {
        return x1 > x0 && y1 > y0 && x0 >= clipX0 - 0.5f && y0 >= clipY0 - 0.5f && x1 <= clipX1 + 0.5f &&
               y1 <= clipY1 + 0.5f;
    }
};

// One dump: the frame, where the window is, the toolkit's view of the mouse,
// and the named items (those of this frame and older ones).
struct Dump {
    int frame = -1;
    int windowX = 0, windowY = 0, windowWidth = 0, windowHeight = 0;
    float pointerX = -1, pointerY = -1;
    bool buttons[3] = {false, false, false};
    std::uint32_t hovered = 0, active = 0;
    int popups = 0;
    bool wantsText = false;
    std::string hoveredWindow;
    // Named texts drawn with a character their font had no glyph for, over
    // every frame so far.
    std::uint64_t textsWithMissingGlyphs = 0;
    std::vector<DumpItem> items;

    // Drawn in this frame.
    const DumpItem* Find(std::string_view name, std::uint64_t key = 0) const
    {
        for (const DumpItem& item : items)
            if (item.frame == frame && item.name == name && item.key == key)
                return &item;
        return nullptr;
    }
    std::vector<const DumpItem*> All(std::string_view name) const
    {
        std::vector<const DumpItem*> found;
        for (const DumpItem& item : items)
            if (item.frame == frame && item.name == name)
                found.push_back(&item);
        return found;
    }
    const DumpItem* FindText(std::string_view name, std::string_view text) const
    {
        for (const DumpItem* item : All(name))
            if (item->text == text)
                return item;
        return nullptr;
    }
};

inline std::string Unquote(std::istream& in)
{
    std::string text;
    char c = 0;
    while (in.get(c) && c != '"') {
    }
    while (in.get(c) && c != '"') {
        if (c == '\\' && in.get(c))
            text += c;
        else
            text += c;
    }
    return text;
}

inline std::optional<Dump> ReadDump(const std::filesystem::path& path)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    Dump dump;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "frame") {
            fields >> dump.frame;
        } else if (kind == "window") {
            fields >> dump.windowX >> dump.windowY >> dump.windowWidth >> dump.windowHeight;
        } else if (kind == "pointer") {
            int b0 = 0, b1 = 0, b2 = 0;
            fields >> dump.pointerX >> dump.pointerY >> b0 >> b1 >> b2;
            dump.buttons[0] = b0 != 0;
            dump.buttons[1] = b1 != 0;
            dump.buttons[2] = b2 != 0;
        } else if (kind == "state") {
            int wants = 0;
            fields >> dump.hovered >> dump.active >> dump.popups >> wants;
            dump.wantsText = wants != 0;
            dump.hoveredWindow = Unquote(fields);
        } else if (kind == "missing_glyphs") {
            fields >> dump.textsWithMissingGlyphs;
        } else if (kind == "item") {
            DumpItem item;
            std::string value;
            fields >> item.name >> item.key >> item.x0 >> item.y0 >> item.x1 >> item.y1 >> item.clipX0 >>
                item.clipY0 >> item.clipX1 >> item.clipY1 >> item.id >> item.frame >> value;
            if (value != "-")
                item.value = std::strtod(value.c_str(), nullptr);
            item.text = Unquote(fields);
            dump.items.push_back(std::move(item));
        }
    }
    if (dump.frame < 0)
        return std::nullopt;
    return dump;
}

// ---- X input ----------------------------------------------------------------

class XTestInput {
public:
    XTestInput() = default;
    ~XTestInput()
    {
        if (m_display != nullptr)
            XCloseDisplay(m_display);
    }
    XTestInput(const XTestInput&) = delete;
    XTestInput& operator=(const XTestInput&) = delete;

    bool Open(const std::string& display, std::string& error)
    {
        m_display = XOpenDisplay(display.c_str());
        if (m_display == nullptr) {
            error = "cannot open display " + display;
            return false;
        }
        int event = 0, errorBase = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(m_display, &event, &errorBase, &major, &minor)) {
            error = "the X server has no XTEST extension";
            return false;
        }
        return true;
    }

    // The top-level window of the process `pid` (the _NET_WM_PID that SDL
    // sets), or 0.
    Window FindWindowOf(pid_t pid)
    {
        const Atom pidAtom = XInternAtom(m_display, "_NET_WM_PID", True);
        if (pidAtom == None)
            return 0;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        Window found = 0;
        if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
            return 0;
        for (unsigned int i = 0; i < count && found == 0; ++i) {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(m_display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &after, &data) == Success &&
                data != nullptr) {
                if (format == 32 && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
                    XWindowAttributes attributes;
                    if (XGetWindowAttributes(m_display, children[i], &attributes) &&
                        attributes.map_state == IsViewable)
                        found = children[i];
                }
                XFree(data);
            }
        }
        if (children != nullptr)
            XFree(children);
        return found;
    }

    // What a window manager does for a clicked window: the keyboard goes to it.
    void Focus(Window window)
    {
        XSetInputFocus(m_display, window, RevertToPointerRoot, CurrentTime);
        XSync(m_display, False);
    }
    // The same for the window of the process `pid`; false when it has none.
    bool FocusWindowOf(pid_t pid)
    {
        const Window window = FindWindowOf(pid);
        if (window != 0)
            Focus(window);
        return window != 0;
    }

    // Pointer motion the way remote desktops and KVMs make it: XTEST motion,
    // or (`warp`) a warp of the pointer to an absolute position, as
    // xdotool's mousemove and some remote-desktop servers do. Neither shows
    // as raw device input to the program.
    void MoveTo(int x, int y)
    {
        if (m_warp)
            XWarpPointer(m_display, None, DefaultRootWindow(m_display), 0, 0, 0, 0, x, y);
        else
            XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
        XSync(m_display, False);
    }
    void SetWarp(bool warp) { m_warp = warp; }
    void Button(unsigned int button, bool down)
    {
        XTestFakeButtonEvent(m_display, button, down ? True : False, CurrentTime);
        XSync(m_display, False);
    }
    void Key(KeySym symbol, bool down)
    {
        SendKey(symbol, down);
        XSync(m_display, False);
    }
    // A key pressed and let go, with modifiers held around it, all sent at
    // once as input tools and remote desktops send a tap: the program gets
    // every press and release before it can draw a frame between them.
    void Tap(KeySym symbol, std::initializer_list<KeySym> modifiers = {})
    {
        for (const KeySym modifier : modifiers)
            SendKey(modifier, true);
        SendKey(symbol, true);
        SendKey(symbol, false);
        for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it)
            SendKey(*it, false);
        XSync(m_display, False);
    }
    // A gesture sent at once: every step reaches the program before it can
    // draw a frame between them. A step moves the pointer to a root point,
    // or presses or lets go of a button (4 and 5: a notch of the wheel up
    // and down, as X reports it, pressed and let go).
    struct Step {
        enum class Kind { MoveTo, Down, Up } kind;
        int x = 0;
        int y = 0;
        unsigned int button = 1;
    };
    static Step MoveStep(int x, int y) { return {Step::Kind::MoveTo, x, y, 0}; }
    static Step DownStep(unsigned int button = 1) { return {Step::Kind::Down, 0, 0, button}; }
    static Step UpStep(unsigned int button = 1) { return {Step::Kind::Up, 0, 0, button}; }
    void Send(const std::vector<Step>& steps)
    {
        for (const Step& step : steps) {
            if (step.kind == Step::Kind::MoveTo)
                XTestFakeMotionEvent(m_display, -1, step.x, step.y, CurrentTime);
            else
                XTestFakeButtonEvent(m_display, step.button, step.kind == Step::Kind::Down ? True : False,
                                     CurrentTime);
        }
        XSync(m_display, False);
    }
    // A drag along `path` (root coordinates) sent at once, as a quick flick
    // on a busy machine reaches the program: every motion, and the release
    // right behind the last one, come before it can draw a frame between
    // them. With `press` the button goes down at the first point as well;
    // without, it is down already.
    void Flick(const std::vector<std::pair<int, int>>& path, bool press)
    {
        std::vector<Step> steps;
        for (std::size_t i = 0; i < path.size(); ++i) {
            steps.push_back(MoveStep(path[i].first, path[i].second));
            if (i == 0 && press)
                steps.push_back(DownStep());
        }
        steps.push_back(UpStep());
        Send(steps);
    }
    // `count` clicks of the left button where the pointer is, sent at once.
    void Clicks(int count)
    {
        std::vector<Step> steps;
        for (int i = 0; i < count; ++i) {
            steps.push_back(DownStep());
            steps.push_back(UpStep());
        }
        Send(steps);
    }
    // Letters, digits and blanks, as typed on a US keyboard.
    void Type(std::string_view text)
    {
        for (const char c : text) {
            if (c >= 'A' && c <= 'Z')
                Tap(XK_a + (c - 'A'), {XK_Shift_L});
            else if (c >= 'a' && c <= 'z')
                Tap(XK_a + (c - 'a'));
            else if (c >= '0' && c <= '9')
                Tap(XK_0 + (c - '0'));
            else if (c == ' ')
                Tap(XK_space);
        }
    }

private:
    void SendKey(KeySym symbol, bool down)
    {
        const KeyCode code = XKeysymToKeycode(m_display, symbol);
        if (code != 0)
            XTestFakeKeyEvent(m_display, code, down ? True : False, CurrentTime);
    }

    Display* m_display = nullptr;
    bool m_warp = false;
};

// ---- The desktop's clipboard -------------------------------------------------

// Another program that holds the clipboard (the CLIPBOARD selection) with a
// text, as a text copied in an editor is held: it hands the text over as
// UTF-8 to whoever asks, from a thread of its own, until it is destroyed.
class ClipboardOwner {
public:
    ClipboardOwner() = default;
    ~ClipboardOwner()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_display != nullptr)
            XCloseDisplay(m_display);
    }
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;

    bool Hold(const std::string& display, std::string text, std::string& error)
    {
        m_display = XOpenDisplay(display.c_str());
        if (m_display == nullptr) {
            error = "cannot open display " + display;
            return false;
        }
        m_text = std::move(text);
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        m_clipboard = XInternAtom(m_display, "CLIPBOARD", False);
        m_utf8 = XInternAtom(m_display, "UTF8_STRING", False);
        m_targets = XInternAtom(m_display, "TARGETS", False);
        XSetSelectionOwner(m_display, m_clipboard, m_window, CurrentTime);
        XSync(m_display, False);
        if (XGetSelectionOwner(m_display, m_clipboard) != m_window) {
            error = "the clipboard could not be taken";
            return false;
        }
        m_thread = std::thread([this] { Serve(); });
        return true;
    }

    // How many times the text was handed over.
    int Reads() const { return m_reads; }

private:
    void Serve()
    {
        while (!m_stop) {
            while (XPending(m_display) > 0) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == SelectionRequest)
                    Answer(event.xselectionrequest);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    void Answer(const XSelectionRequestEvent& request)
    {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = request.display;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = None;
        const Atom property = request.property != None ? request.property : request.target;
        if (request.target == m_targets) {
            const Atom offered[] = {m_targets, m_utf8, XA_STRING};
            XChangeProperty(m_display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 3);
            reply.xselection.property = property;
        } else if (request.target == m_utf8 || request.target == XA_STRING) {
            XChangeProperty(m_display, request.requestor, property, request.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(m_text.data()), static_cast<int>(m_text.size()));
            reply.xselection.property = property;
            ++m_reads;
        }
        XSendEvent(m_display, request.requestor, False, NoEventMask, &reply);
        XFlush(m_display);
    }

    Display* m_display = nullptr;
    Window m_window = 0;
    Atom m_clipboard = 0, m_utf8 = 0, m_targets = 0;
    std::string m_text;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_reads{0};
};

// ---- The program, driven --------------------------------------------------

// A program started with TAVRIN_ITEM_DUMP on the display that `input` talks
// to. Every wait is bounded and ends early when the program ends.
class Driver {
public:
    Driver(pid_t pid, std::filesystem::path dumpPath, XTestInput& input)
        : m_pid(pid), m_dumpPath(std::move(dumpPath)), m_input(input)
    {
    }

    // The newest dump that satisfies `condition`; nothing when the bound
    // passed or the program ended first.
    std::optional<Dump> WaitFor(const std::function<bool(const Dump&)>& condition,
                                std::chrono::seconds limit = std::chrono::seconds(30))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            if (std::optional<Dump> dump = ReadDump(m_dumpPath); dump && condition(*dump)) {
                m_last = *dump;
                return dump;
            }
            if (Ended() || std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    }

    // A dump of a frame drawn after the last one seen.
    std::optional<Dump> NextFrame()
    {
        const int after = m_last.frame;
        return WaitFor([after](const Dump& dump) { return dump.frame > after; });
    }

    // The item as the program last drew it, waiting until it is drawn.
    std::optional<DumpItem> WaitForItem(std::string_view name, std::uint64_t key = 0)
    {
        const std::optional<Dump> dump =
            WaitFor([&](const Dump& d) { return d.Find(name, key) != nullptr; });
        if (!dump)
            return std::nullopt;
        return *dump->Find(name, key);
    }

    // Moves the pointer over the window point (x, y) and waits until the
    // toolkit sees it there. A pointer that moved waits for a frame drawn
    // after the move: one drawn before it may show the pointer a pixel away,
    // close enough to pass for the new point, with what hovers there not
    // yet known (a popup that just appeared takes no hover in the frame
    // after it was first laid out).
    bool PointAt(float x, float y)
    {
        const std::optional<Dump> placed = WaitFor([](const Dump& d) { return d.windowWidth > 0; });
        if (!placed)
            return false;
        const float pointX = std::round(x);
        const float pointY = std::round(y);
        const int rootX = placed->windowX + static_cast<int>(pointX);
        const int rootY = placed->windowY + static_cast<int>(pointY);
        // Already there, the move makes no event and so no frame.
        const bool moves = placed->pointerX != pointX || placed->pointerY != pointY;
        const int before = placed->frame;
        m_input.MoveTo(rootX, rootY);
        const auto near = [&](const Dump& d) {
            return (!moves || d.frame > before) && std::fabs(d.pointerX - pointX) <= 1.5f &&
                   std::fabs(d.pointerY - pointY) <= 1.5f;
        };
        return WaitFor(near).has_value();
    }

    // Presses or lets go of the left button and waits for the frame that
    // saw it.
    bool Button(bool down)
    {
        m_input.Button(1, down);
        return WaitFor([down](const Dump& d) { return d.buttons[0] == down; }).has_value();
    }

    // Puts the pointer on the centre of a named item, aimed where it is
    // drawn now, and waits for a frame that shows the pointer on it: the
    // item where it was aimed (a list still settling after a scroll moves
    // it) and hovered. The point is in `x`, `y`.
    bool PointAtItem(std::string_view name, std::uint64_t key, float& x, float& y)
    {
        for (int attempt = 0; attempt < 12; ++attempt) {
            const std::optional<DumpItem> item = WaitForItem(name, key);
            if (!item)
                return Fail("no item \"" + std::string(name) + "\" " + std::to_string(key) + " was drawn; " +
                            DescribeLastFrame());
            // A pixel apart on every other try, so the pointer moves and a
            // new frame comes.
            x = item->CenterX() + static_cast<float>(attempt % 2);
            y = item->CenterY();
            if (!PointAt(x, y))
                return Fail("the pointer did not get to " + std::string(name));
            const DumpItem* now = m_last.Find(name, key);
            if (now == nullptr || std::fabs(now->CenterX() - item->CenterX()) > 1.0f ||
                std::fabs(now->CenterY() - y) > 1.0f)
                continue;
            if (now->id != 0 && m_last.hovered != now->id)
                continue;
            return true;
        }
        const DumpItem* last = m_last.Find(name, key);
        return Fail("\"" + std::string(name) + "\" never held still under the pointer (hovered " +
                    std::to_string(m_last.hovered) + " in \"" + m_last.hoveredWindow + "\", active " +
                    std::to_string(m_last.active) + ", the item " + (last ? std::to_string(last->id) : "gone") +
                    " at " + (last ? std::to_string(last->CenterX()) + ", " + std::to_string(last->CenterY()) : "-") +
                    ", pointer " + std::to_string(m_last.pointerX) + ", " + std::to_string(m_last.pointerY) + "); " +
                    DescribeLastFrame());
    }

    // A click on the centre of a named item (see PointAtItem).
    bool Click(std::string_view name, std::uint64_t key = 0)
    {
        float x = 0.0f;
        float y = 0.0f;
        return PointAtItem(name, key, x, y) && ClickAt(x, y);
    }

    // A drag that starts on a named item (see PointAtItem).
    bool DragItem(std::string_view name, std::uint64_t key, float dx, float dy, int steps)
    {
        float x = 0.0f;
        float y = 0.0f;
        return PointAtItem(name, key, x, y) && Drag(x, y, dx, dy, steps);
    }

    bool ClickAt(float x, float y)
    {
        if (!PointAt(x, y))
            return Fail("the pointer did not get to (" + std::to_string(x) + ", " + std::to_string(y) + ")");
        if (!Button(true) || !Button(false))
            return Fail("the click was not seen");
        // The frame after the release, where what the click did shows.
        const bool drawn = NextFrame().has_value();
        Trace("click at (" + std::to_string(x) + ", " + std::to_string(y) + ")");
        return drawn || Fail("no frame after the click");
    }

    // With $TAVRIN_INPUT_TRACE set, what each gesture left on screen.
    void Trace(const std::string& what)
    {
        if (std::getenv("TAVRIN_INPUT_TRACE") != nullptr)
            std::printf("  [input] %s -> %s\n", what.c_str(), DescribeLastFrame().c_str());
    }

    // Two clicks close enough in time for the toolkit's double click; false
    // when the program took them as two clicks (a frame came too late).
    bool DoubleClickAt(float x, float y)
    {
        if (!PointAt(x, y))
            return false;
        for (int i = 0; i < 2; ++i)
            if (!Button(true) || !Button(false))
                return false;
        return NextFrame().has_value();
    }

    // Turns the mouse wheel, a notch at a time, until the named item is drawn
    // wholly in sight: inside what its window shows, above the pane below
    // (the next tab strip under it) and above the window's bottom. The wheel
    // turns over the middle of what the item's window showed when it was
    // last drawn, or over (x, y) while the item was never drawn; a point
    // outside that window would scroll another pane, or none.
    bool ScrollTo(std::string_view name, std::uint64_t key, float x, float y, bool down = true)
    {
        for (int notch = 0; notch < 40; ++notch) {
            const std::optional<Dump> dump = WaitFor([](const Dump&) { return true; });
            if (!dump)
                return Fail("no dump");
            const DumpItem* item = dump->Find(name, key);
            float px = x;
            float py = y;
            if (item != nullptr && item->clipX1 > item->clipX0 && item->clipY1 > item->clipY0) {
                px = (item->clipX0 + item->clipX1) * 0.5f;
                py = (item->clipY0 + item->clipY1) * 0.5f;
            }
            // The pane: below the tab strip above the point, above the next.
            float top = 0.0f;
            float bottom = static_cast<float>(dump->windowHeight);
            for (const DumpItem* tab : dump->All("dock_tab")) {
                if (tab->x0 > px || tab->x1 < px - 2000.0f)
                    continue;
                if (tab->y1 <= py)
                    top = std::max(top, tab->y1);
                else if (tab->y0 > py)
                    bottom = std::min(bottom, tab->y0);
            }
            if (item != nullptr && item->y1 <= bottom - 4.0f && item->y0 >= top + 4.0f && item->WhollyShown())
                return true;
            if ((std::abs(dump->pointerX - px) > 0.5f || std::abs(dump->pointerY - py) > 0.5f) && !PointAt(px, py))
                return Fail("the pointer did not get to the pane");
            m_input.Button(down ? 5 : 4, true);
            m_input.Button(down ? 5 : 4, false);
            if (!NextFrame())
                return Fail("no frame after a wheel notch");
        }
        return Fail("\"" + std::string(name) + "\" did not come into sight; " + DescribeLastFrame());
    }

    // A drag from (x, y) by (dx, dy) window pixels in `steps` moves.
    bool Drag(float x, float y, float dx, float dy, int steps)
    {
        if (!PointAt(x, y) || !Button(true))
            return Fail("the drag did not start");
        for (int i = 1; i <= steps; ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(steps);
            if (!PointAt(x + dx * t, y + dy * t))
                return Fail("the pointer did not follow the drag");
        }
        const bool ended = Button(false);
        Trace("drag from (" + std::to_string(x) + ", " + std::to_string(y) + ") by (" + std::to_string(dx) + ", " +
              std::to_string(dy) + ")");
        return ended || Fail("the drag did not end");
    }

    // What the newest dump shows, for a failure message: its frame, the
    // tabs and the names of the items drawn in it.
    std::string DescribeLastFrame()
    {
        const std::optional<Dump> dump = ReadDump(m_dumpPath);
        if (!dump)
            return "no dump";
        std::string text = "frame " + std::to_string(dump->frame) + ", pointer " + std::to_string(dump->pointerX) +
                           ", " + std::to_string(dump->pointerY) + (dump->buttons[0] ? " (held)" : "") +
                           ", hovered " + std::to_string(dump->hovered) + " in \"" + dump->hoveredWindow +
                           "\", active " + std::to_string(dump->active) + ", popups " + std::to_string(dump->popups) +
                           ", tabs:";
        for (const DumpItem* tab : dump->All("dock_tab"))
            text += " " + tab->text;
        text += "; items:";
        std::vector<std::string> names;
        for (const DumpItem& item : dump->items)
            if (item.frame == dump->frame &&
                std::find(names.begin(), names.end(), item.name) == names.end())
                names.push_back(item.name);
        for (const std::string& name : names)
            text += " " + name;
        const std::vector<const DumpItem*> rows = dump->All("filtered_popup_row");
        if (!rows.empty()) {
            text += "; popup rows:";
            for (const DumpItem* row : rows)
                text += " \"" + row->text + "\"";
        }
        return text;
    }

    XTestInput& Input() { return m_input; }
    const Dump& Last() const { return m_last; }

    bool Ended()
    {
        int status = 0;
        if (m_exited)
            return true;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_exited = true;
            m_status = status;
        }
        return m_exited;
    }
    // The exit status (waitpid form) once Ended() said so.
    int ExitStatus() const { return m_status; }

    static bool Fail(const std::string& what)
    {
        ADD_FAILURE() << what;
        return false;
    }

private:
    pid_t m_pid;
    std::filesystem::path m_dumpPath;
    XTestInput& m_input;
    Dump m_last;
    bool m_exited = false;
    int m_status = 0;
};

// The tab of the window known by `id` (the text after "###" in its title).
inline const DumpItem* Tab(const Dump& dump, const std::string& id)
{
    const std::string suffix = "###" + id;
    for (const DumpItem* tab : dump.All("dock_tab"))
        if (tab->text == id || (tab->text.size() >= suffix.size() &&
                                tab->text.compare(tab->text.size() - suffix.size(), suffix.size(), suffix) == 0))
            return tab;
    return nullptr;
}

// ---- A test of the program, driven ------------------------------------------

// Waits until the program has drawn nothing new for `quiet`: what it was
// sent is all handled, and what it shows stays as it is until something
// happens.
inline bool WaitUntilStill(Driver& driver, std::chrono::milliseconds quiet,
                           std::chrono::seconds within = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    int frame = -1;
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline && !driver.Ended()) {
        const std::optional<Dump> dump = driver.WaitFor([](const Dump&) { return true; });
        if (!dump)
            return false;
        if (dump->frame != frame) {
            frame = dump->frame;
            since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - since >= quiet) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Waits up to 30 s for the driven program to end after it was asked to (`how`
// names what it was asked to do); true for an orderly end with status 0. A
// program still running then is described (threads, stacks, the end of its log
// at `logPath`) in the failure.
inline bool EndsInOrder(pid_t pid, Driver& driver, const std::filesystem::path& logPath, const std::string& how)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!driver.Ended() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!driver.Ended())
        return Driver::Fail("the program did not " + how + " within 30 s; " +
                            ProgramTest::DescribeStuckProgram(pid, logPath));
    const int status = driver.ExitStatus();
    return (WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
           Driver::Fail("the program ended with status " + std::to_string(status));
}

// SIGTERM to the driven program, as a session ends it; true for an orderly
// stop with status 0.
inline bool StopOrderly(pid_t pid, Driver& driver, const std::filesystem::path& logPath)
{
    if (::kill(pid, SIGTERM) != 0)
        return Driver::Fail("no process to stop");
    return EndsInOrder(pid, driver, logPath, "stop");
}

// The real program on an X server of its own, with its own folders and no
// welcome dialog, started with the item dump and driven through XTEST.
class DrivenProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        program = ProgramTest::ProgramPath();
        if (program.empty() || !std::filesystem::exists(program))
            GTEST_SKIP() << "build the tavrin-pro target first";
        std::string error;
        ASSERT_TRUE(x.Start(error)) << error;
        ProgramTest::PrepareRoot(root.path);
        std::filesystem::create_directories(AppDir());
        std::ofstream(AppDir() / "settings.json") << R"({"settings": {"hideWelcomeOnStartup": true}})";
        ASSERT_TRUE(input.Open(x.display, error)) << error;
    }
    void TearDown() override { ProgramTest::KillIfRunning(pid); }

    std::filesystem::path AppDir() const { return root.path / "data" / "Tavrin Pro"; }

    // Starts the program, with `extra` in its environment (a JACK server's
    // name, say); false when it did not start.
    bool StartProgram(const std::vector<std::string>& extra = {})
    {
        const std::filesystem::path dump = root.path / "items.txt";
        std::vector<std::string> environment{"DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11", "TAVRIN_SCREENSHOT=",
                                             "TAVRIN_ITEM_DUMP=" + dump.string()};
        environment.insert(environment.end(), extra.begin(), extra.end());
        pid = ProgramTest::Launch(program, root.path, environment);
        driver = std::make_unique<Driver>(pid, dump, input);
        return pid > 0;
    }

    // The program's window takes the keyboard, as a click on it would give it.
    bool FocusProgramWindow() { return input.FocusWindowOf(pid) || Driver::Fail("no window of the program on the display"); }

    // SIGTERM, as a session ends it; true for an orderly stop with status 0.
    bool StopProgram()
    {
        const bool stopped = StopOrderly(pid, *driver, AppDir() / "application.log");
        if (driver->Ended())
            pid = -1;
        return stopped;
    }

    // For a test that starts the program again in other settings: stops the
    // one running and clears what it left (its folders, its item dump).
    void FreshUserFolders()
    {
        if (pid > 0) {
            ASSERT_TRUE(StopProgram());
        }
        for (const char* left : {"data", "config", "items.txt"})
            std::filesystem::remove_all(root.path / left);
        ProgramTest::PrepareRoot(root.path);
        std::filesystem::create_directories(AppDir());
    }

    std::filesystem::path program;
    ProgramTest::PrivateXServer x;
    TavrinTest::TempDir root;
    XTestInput input;
    pid_t pid = -1;
    std::unique_ptr<Driver> driver;
};

} // namespace RealInput
