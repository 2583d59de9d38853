// The dock layout of the main window, written for a toolkit without docking.
//
// A layout is a tree of nodes: a split has two children side by side along
// one axis and the first child's share of it; a leaf holds windows as tabs,
// one of them selected. Every frame the tree is laid out over the dock space
// rectangle, each visible leaf gets a tab strip one frame height high, and
// the selected window of the leaf is placed below its strip. A leaf is
// visible while one of its windows called Begin on the previous frame; a
// hidden leaf gives its place to its sibling. The strips, the splitters and
// the empty background are drawn into one window of ours that is kept behind
// every other; docked windows stay behind the floating ones. The strips are
// drawn at the end of the layout pass, once every window has begun, so that
// they show this frame's titles (a language change shows at once); what a
// click on a strip selects is shown from the next frame on. Floating windows
// are kept inside the dock space.
//
// The layout lives outside the toolkit context (so the layout file can still
// be written while the context is destroyed) and is read and written as the
// "TavrinDock" section of the toolkit's layout file.
#include "ui/DockLayout.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "app/Localization.h"
#include "app/Redraw.h"
#include "ui/FilteredPopup.h"
#include "ui/IconGlyphs.h"
#include "ui/ImGuiCompat.h"
#include "ui/ItemProbe.h"
#include "ui/TextWidgets.h"
#include "ui/Theme.h"
#include "ui/WindowWidgets.h"

namespace Dock {

namespace {

constexpr const char* kSettingsTypeName = "TavrinDock";
constexpr const char* kHostWindowName = "##TavrinDockSpace";
constexpr int kNoFrame = INT_MIN;
constexpr const char* kTabListPopupId = "##tab_list";
// Every window of the layer scrolls sideways when a row of its controls is
// wider than the window (a narrow pane, a large interface scale).
constexpr ImGuiWindowFlags kReachableFlags = ImGuiWindowFlags_HorizontalScrollbar;
constexpr ImGuiWindowFlags kHostWindowFlags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollWithMouse;

struct Node {
    ImGuiID id = 0;
    ImGuiID parent = 0;
    ImGuiID children[2] = {0, 0};
    ImGuiAxis axis = ImGuiAxis_X;
    float ratio = 0.5f;
    std::vector<ImGuiID> tabs;
    ImGuiID selected = 0;
    // This frame's.
    ImRect rect;
    bool visible = false;
    ImGuiID drawnWindow = 0;
    // The strip's scroll and what it was last brought into view for: the
    // selected tab, the width of the tabs' region and their number.
    float tabScroll = 0.0f;
    ImGuiID tabScrollFitted = 0;
    float tabScrollRegion = -1.0f;
    std::size_t tabScrollCount = 0;
    // This frame's region of the tabs and strip buttons; empty while not shown.
    ImRect tabRegion;
    ImRect listButton;
    ImRect backButton;
    ImRect forwardButton;

    bool IsLeaf() const { return children[0] == 0 && children[1] == 0; }
};

struct WindowRecord {
    ImGuiID key = 0;
    // The toolkit's id of the window (equal to `key` for "###" titles).
    ImGuiID windowId = 0;
    std::string name;
    std::string title;
    // The short label its tab shows when it is too narrow for the title,
    // and what its tab shows for the title (empty: the title).
    std::string tabLabel;
    std::string tabTitle;
    ImGuiID node = 0;
    bool hasFloatRect = false;
    ImVec2 floatPos;
    ImVec2 floatSize;
    // The floating rect is applied at the next Begin (after an undock, a
    // rebuild, a load).
    bool placeFloating = false;
    int lastBeginFrame = kNoFrame;
    bool closeRequested = false;
    bool wantFocus = false;
    std::string helpKey;
    // The last frame that ended with the window carried by its title bar
    // (or torn off its strip), the leaf that frame previewed the drop into
    // and where it saw the pointer.
    int carriedFrame = kNoFrame;
    ImGuiID dropTarget = 0;
    ImVec2 dropPoint;
    ImRect tabRect;
    int tabFrame = kNoFrame;
    // The tab showed the short label.
    bool tabShort = false;
    ImRect lastRect;
};

struct BeginEntry {
    ImGuiID key = 0;
    bool began = false;
    bool docked = false;
    ImGuiWindow* window = nullptr;
};

// What the layout file section held, checked before it replaces the layout.
struct ReadNode {
    Node node;
    std::vector<std::string> tabs;
    std::string selected;
    bool split = false;
};
struct ReadWindow {
    ImGuiID node = 0;
    bool hasPos = false;
    bool hasSize = false;
    ImVec2 pos;
    ImVec2 size;
};

struct State {
    ImGuiContext* context = nullptr;
    std::map<ImGuiID, Node> nodes;
    std::map<ImGuiID, WindowRecord> windows;
    std::vector<BeginEntry> stack;
    int frame = kNoFrame;
    // The frame BeginLayout last ran in.
    int layoutFrame = kNoFrame;
    int framesStarted = 0;
    bool firstFrame = true;
    ImGuiID rootId = 0;
    ImRect rootRect;
    bool hasNextDock = false;
    ImGuiID nextDockNode = 0;
    bool nextDockAlways = false;
    // The dock space of the last layout pass.
    bool hasNextTabLabel = false;
    std::string nextTabLabel;
    std::string nextTabTitle;
    FilteredPopupFilter tabListFilter = {};
    std::vector<FilteredPopupItem> tabListItems;
    bool hasPreview = false;
    ImRect preview;
    // A floating window is being moved by its title bar this frame.
    bool windowMoving = false;
    ImGuiWindow* host = nullptr;
    std::uint32_t idCounter = 0;
    std::map<ImGuiID, ReadNode> readNodes;
    std::map<std::string, ReadWindow> readWindows;
};

State g_dock;

// ---- Names and records --------------------------------------------------------

// The text after the last "###" of a title, or the whole title.
std::string_view WindowName(std::string_view title)
{
    const std::size_t marker = title.rfind("###");
    return marker == std::string_view::npos ? title : title.substr(marker + 3);
}

ImGuiID KeyOfName(std::string_view name)
{
    // On the stack: every window's Begin looks its record up every frame.
    fmt::basic_memory_buffer<char, 128> hashed;
    hashed.append(std::string_view("###"));
    hashed.append(name);
    hashed.push_back('\0');
    return ImHashStr(hashed.data());
}

WindowRecord* FindWindow(ImGuiID key)
{
    const auto it = g_dock.windows.find(key);
    return it == g_dock.windows.end() ? nullptr : &it->second;
}

WindowRecord& WindowByName(std::string_view name)
{
    const ImGuiID key = KeyOfName(name);
    WindowRecord& record = g_dock.windows[key];
    if (record.key == 0) {
        record.key = key;
        record.windowId = key;
        record.name = std::string(name);
    }
    return record;
}

Node* FindNode(ImGuiID id)
{
    if (id == 0)
        return nullptr;
    const auto it = g_dock.nodes.find(id);
    return it == g_dock.nodes.end() ? nullptr : &it->second;
}

Node* FindLeaf(ImGuiID id)
{
    Node* node = FindNode(id);
    return node != nullptr && node->IsLeaf() ? node : nullptr;
}

// The layout changed: it is saved, and drawn again (what changed in a frame
// shows from the next one on, which nothing else may ask for).
void MarkDirty()
{
    if (ImGui::GetCurrentContext() != nullptr && ImGui::GetCurrentContext() == g_dock.context)
        ImGui::MarkIniSettingsDirty();
    Tavrin::RequestRedraw();
}

// Another tab of the leaf comes to the front. The leaf may have drawn its
// window already this frame, or draw the new one only from the next frame
// on: either way frames follow until it shows.
void Select(Node& leaf, ImGuiID key)
{
    if (leaf.selected == key)
        return;
    leaf.selected = key;
    Tavrin::RequestRedraw();
}

bool BeganLastFrame(const WindowRecord& window)
{
    return window.lastBeginFrame == g_dock.frame - 1;
}

ImGuiID NewNodeId()
{
    for (;;) {
        const std::uint32_t counter = g_dock.idCounter++;
        const ImGuiID id = ImHashData(&counter, sizeof counter, g_dock.rootId ^ 0x7A51D0C5u);
        if (id != 0 && g_dock.nodes.count(id) == 0)
            return id;
    }
}

// The first tab of the leaf whose window began last frame (any tab in a
// context's first frame); 0 when there is none.
ImGuiID FirstLiveTab(const Node& leaf)
{
    for (const ImGuiID key : leaf.tabs) {
        const WindowRecord* window = FindWindow(key);
        if (window != nullptr && (g_dock.firstFrame || BeganLastFrame(*window)))
            return key;
    }
    return 0;
}

void RemoveTab(Node& leaf, ImGuiID key)
{
    leaf.tabs.erase(std::remove(leaf.tabs.begin(), leaf.tabs.end(), key), leaf.tabs.end());
    if (leaf.selected == key) {
        const ImGuiID live = FirstLiveTab(leaf);
        Select(leaf, live == 0 && !leaf.tabs.empty() ? leaf.tabs.front() : live);
    }
}

void DockInto(WindowRecord& window, Node& leaf)
{
    if (window.node == leaf.id)
        return;
    if (Node* old = FindLeaf(window.node))
        RemoveTab(*old, window.key);
    window.node = leaf.id;
    window.dropTarget = 0;
    leaf.tabs.push_back(window.key);
    if (leaf.selected == 0)
        Select(leaf, window.key);
}

// The leaf's rect below its strip.
ImRect ContentRect(const Node& leaf)
{
    ImRect rect = leaf.rect;
    rect.Min.y = std::min(rect.Max.y, rect.Min.y + ImGui::GetFrameHeight());
    return rect;
}

// A window leaves its leaf and floats at `pos` with `size`.
void Float(WindowRecord& window, ImVec2 pos, ImVec2 size)
{
    if (Node* leaf = FindLeaf(window.node))
        RemoveTab(*leaf, window.key);
    window.node = 0;
    window.floatPos = pos;
    window.floatSize = ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f));
    window.hasFloatRect = true;
    window.placeFloating = true;
}

// Removes a node and everything below it; the windows float where they were
// last drawn (or where their leaf was).
void RemoveSubtree(ImGuiID id)
{
    Node* node = FindNode(id);
    if (node == nullptr)
        return;
    const ImGuiID children[2] = {node->children[0], node->children[1]};
    if (node->IsLeaf()) {
        const std::vector<ImGuiID> tabs = node->tabs;
        const ImRect leafRect = ContentRect(*node);
        for (const ImGuiID key : tabs) {
            WindowRecord* window = FindWindow(key);
            if (window == nullptr)
                continue;
            const ImRect rect = window->lastRect.GetWidth() > 0.0f ? window->lastRect : leafRect;
            window->node = 0;
            window->floatPos = rect.Min;
            window->floatSize = ImVec2(std::max(rect.GetWidth(), 1.0f), std::max(rect.GetHeight(), 1.0f));
            window->hasFloatRect = rect.GetWidth() > 0.0f && rect.GetHeight() > 0.0f;
            window->placeFloating = window->hasFloatRect;
        }
    }
    g_dock.nodes.erase(id);
    for (const ImGuiID child : children)
        if (child != 0)
            RemoveSubtree(child);
}

bool SubtreeVisible(const Node& node)
{
    if (node.IsLeaf())
        return node.visible;
    for (const ImGuiID child : node.children) {
        const Node* c = FindNode(child);
        if (c != nullptr && SubtreeVisible(*c))
            return true;
    }
    return false;
}

// The leaf of the focused window, when that window is docked.
ImGuiID FocusedLeaf()
{
    const ImGuiWindow* nav = GImGui->NavWindow;
    if (nav == nullptr)
        return 0;
    const ImGuiID rootId = nav->RootWindow->ID;
    for (const auto& [key, window] : g_dock.windows)
        if (window.windowId == rootId)
            return FindLeaf(window.node) != nullptr ? window.node : 0;
    return 0;
}

// ---- Frame ---------------------------------------------------------------------

void EnsureContext()
{
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (context != nullptr && context != g_dock.context)
        RegisterSettingsHandler(context);
}

// Once per frame, before the first window: which leaves show this frame and
// which tab each shows.
void StartFrame()
{
    EnsureContext();
    const int frame = ImGui::GetFrameCount();
    if (g_dock.frame == frame)
        return;
    g_dock.firstFrame = g_dock.framesStarted == 0;
    ++g_dock.framesStarted;
    g_dock.frame = frame;
    g_dock.stack.clear();
    g_dock.hasPreview = false;
    g_dock.windowMoving = false;
    for (auto& [id, node] : g_dock.nodes) {
        node.drawnWindow = 0;
        if (!node.IsLeaf()) {
            node.visible = false;
            continue;
        }
        const ImGuiID live = FirstLiveTab(node);
        node.visible = live != 0;
        const bool selectedKnown =
            std::find(node.tabs.begin(), node.tabs.end(), node.selected) != node.tabs.end();
        const WindowRecord* selected = FindWindow(node.selected);
        if (!selectedKnown || (live != 0 && !g_dock.firstFrame && selected != nullptr && !BeganLastFrame(*selected)))
            Select(node, live != 0 ? live : (node.tabs.empty() ? 0 : node.tabs.front()));
    }
}

float MinPaneSize(ImGuiAxis axis)
{
    const ImGuiStyle& style = ImGui::GetStyle();
    const float padding = axis == ImGuiAxis_X ? style.WindowPadding.x : style.WindowPadding.y;
    return ImGui::GetFrameHeight() + ImGui::GetTextLineHeightWithSpacing() + 2.0f * padding;
}

float SplitterGap()
{
    return std::max(2.0f, std::round(ImGui::GetStyle().ItemSpacing.y * 0.5f));
}

void LayOut(Node& node, const ImRect& rect)
{
    node.rect = rect;
    if (node.IsLeaf())
        return;
    Node* first = FindNode(node.children[0]);
    Node* second = FindNode(node.children[1]);
    const bool firstVisible = first != nullptr && SubtreeVisible(*first);
    const bool secondVisible = second != nullptr && SubtreeVisible(*second);
    if (!firstVisible || !secondVisible) {
        if (firstVisible)
            LayOut(*first, rect);
        else if (secondVisible)
            LayOut(*second, rect);
        return;
    }

    const int axis = node.axis;
    const float gap = SplitterGap();
    const float total = std::max(0.0f, rect.GetSize()[axis] - gap);
    const float minSize = MinPaneSize(node.axis);
    float size1 = std::floor(total * node.ratio + 0.5f);
    if (total >= 2.0f * minSize)
        size1 = std::clamp(size1, minSize, total - minSize);
    float size2 = total - size1;

    ImRect bar = rect;
    bar.Min[axis] = rect.Min[axis] + size1;
    bar.Max[axis] = bar.Min[axis] + gap;
    ImGui::PushID(static_cast<int>(node.id));
    const ImGuiID splitterId = ImGui::GetID("##splitter");
    if (ImGui::SplitterBehavior(bar, splitterId, node.axis, &size1, &size2, std::min(minSize, size1),
                                std::min(minSize, size2), 2.0f) &&
        total > 0.0f) {
        node.ratio = std::clamp(size1 / total, 0.001f, 0.999f);
    }
    // The file is written once the drag ends.
    if (ImGui::IsItemDeactivated())
        MarkDirty();
    ImGui::PopID();

    ImRect firstRect = rect;
    firstRect.Max[axis] = rect.Min[axis] + size1;
    ImRect secondRect = rect;
    secondRect.Min[axis] = firstRect.Max[axis] + gap;
    LayOut(*first, firstRect);
    LayOut(*second, secondRect);
}

// The rect a floating window is kept inside: the dock space of this frame,
// or the main viewport's work area before the first layout pass.
ImRect FloatingArea()
{
    if (g_dock.rootRect.GetWidth() > 0.0f && g_dock.rootRect.GetHeight() > 0.0f)
        return g_dock.rootRect;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    return ImRect(viewport->WorkPos,
                  ImVec2(viewport->WorkPos.x + viewport->WorkSize.x, viewport->WorkPos.y + viewport->WorkSize.y));
}

// A floating window at `pos` with `size`, moved and shrunk so that all of it
// lies inside `area` (the dock space, above the status bar): no larger than
// the area, the whole of it inside.
ImRect FitInside(ImVec2 pos, ImVec2 size, const ImRect& area)
{
    size.x = std::max(1.0f, std::min(size.x, area.GetWidth()));
    size.y = std::max(1.0f, std::min(size.y, area.GetHeight()));
    pos.x = std::clamp(pos.x, area.Min.x, std::max(area.Min.x, area.Max.x - size.x));
    pos.y = std::clamp(pos.y, area.Min.y, std::max(area.Min.y, area.Max.y - size.y));
    return ImRect(pos, ImVec2(pos.x + size.x, pos.y + size.y));
}

// The largest size a floating window may take while the user drags the
// resize grip or border `activeId`, so that the edges it moves stay inside
// `area`; nothing when `activeId` resizes nothing of the window.
std::optional<ImVec2> LargestSizeWhileResized(ImGuiWindow* window, ImGuiID activeId, const ImRect& area)
{
    // Which edge moves along each axis: -1 the left (top), +1 the right
    // (bottom), 0 none.
    int moving[2] = {0, 0};
    // The corner grips, in the toolkit's order: lower right, lower left,
    // upper left, upper right.
    constexpr int kCornerX[4] = {1, -1, -1, 1};
    constexpr int kCornerY[4] = {1, 1, -1, -1};
    bool found = false;
    for (int n = 0; n < 4 && !found; ++n) {
        if (activeId == ImGui::GetWindowResizeCornerID(window, n)) {
            moving[0] = kCornerX[n];
            moving[1] = kCornerY[n];
            found = true;
        }
    }
    const struct {
        ImGuiDir dir;
        int axis;
        int edge;
    } borders[] = {{ImGuiDir_Left, 0, -1}, {ImGuiDir_Right, 0, 1}, {ImGuiDir_Up, 1, -1}, {ImGuiDir_Down, 1, 1}};
    for (const auto& border : borders) {
        if (!found && activeId == ImGui::GetWindowResizeBorderID(window, border.dir)) {
            moving[border.axis] = border.edge;
            found = true;
        }
    }
    if (!found)
        return std::nullopt;
    const ImRect rect = window->Rect();
    ImVec2 largest(FLT_MAX, FLT_MAX);
    for (int axis = 0; axis < 2; ++axis) {
        if (moving[axis] > 0)
            largest[axis] = area.Max[axis] - rect.Min[axis];
        else if (moving[axis] < 0)
            largest[axis] = rect.Max[axis] - area.Min[axis];
    }
    return largest;
}

// The square in the middle of a leaf's content onto which a floating window
// is dropped to join the leaf (the strip takes drops too). Leaves fill the
// whole dock space, so the rest of a leaf is where windows float.
ImRect DropBox(const Node& leaf)
{
    const ImRect content = ContentRect(leaf);
    const float half = ImGui::GetFrameHeight();
    const ImVec2 center = content.GetCenter();
    return ImRect(ImVec2(center.x - half, center.y - half), ImVec2(center.x + half, center.y + half));
}

// The visible leaf whose strip or drop box holds a screen point; 0 for none.
ImGuiID DropTargetAt(ImVec2 point)
{
    for (const auto& [id, node] : g_dock.nodes) {
        if (!node.IsLeaf() || !node.visible || node.rect.GetWidth() <= 0.0f || !node.rect.Contains(point))
            continue;
        const ImRect strip(node.rect.Min, ImVec2(node.rect.Max.x, node.rect.Min.y + ImGui::GetFrameHeight()));
        if (strip.Contains(point) || DropBox(node).Contains(point))
            return id;
    }
    return 0;
}

// The window is carried by its title bar in this frame with the pointer at
// `pointer`: let go in the next, it joins the leaf under the pointer.
void NoteCarried(WindowRecord& window, ImVec2 pointer)
{
    window.carriedFrame = g_dock.frame;
    window.dropTarget = DropTargetAt(pointer);
    window.dropPoint = pointer;
}

// A tab dragged off its strip: the window floats under the pointer, held by
// its title bar, at its docked size but never larger than three quarters of
// the dock space. It is shown inside the dock space (FitInside), where the
// grip need not be under the pointer: carried on, it follows the pointer as
// far as the dock space lets it.
void Undock(Node& leaf, WindowRecord& window, const ImRect& tabRect)
{
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const ImRect content = ContentRect(leaf);
    const ImRect area = FloatingArea();
    const ImVec2 size(std::min(content.GetWidth(), std::floor(area.GetWidth() * 0.75f)),
                      std::min(content.GetHeight(), std::floor(area.GetHeight() * 0.75f)));
    const float titleHeight = ImGui::GetFrameHeight();
    ImVec2 offset(std::clamp(mouse.x - tabRect.Min.x, 0.0f, std::max(0.0f, size.x - titleHeight)), titleHeight * 0.5f);
    // Held by its title bar, as far inside the area as that allows: a grab
    // on the bar's lower edge would not count as held by the bar, and the
    // window could not be dropped anywhere before the button is let go.
    ImVec2 held = FitInside(ImVec2(mouse.x - offset.x, mouse.y - offset.y), size, area).Min;
    held.x = std::clamp(held.x, mouse.x - size.x, mouse.x);
    held.y = std::clamp(held.y, mouse.y - std::max(0.0f, titleHeight - 1.0f), mouse.y);
    offset = ImVec2(mouse.x - held.x, mouse.y - held.y);
    Float(window, FitInside(held, size, area).Min, size);
    // Carried from here on: a release in the next frame drops it where it
    // is let go.
    NoteCarried(window, mouse);
    ImGui::ClearActiveID();
    if (ImGuiWindow* toolkitWindow = ImGui::FindWindowByID(window.windowId)) {
        ImGui::SetWindowPos(toolkitWindow, window.floatPos, ImGuiCond_Always);
        ImGui::BringWindowToDisplayFront(toolkitWindow);
        ImGui::StartMouseMovingWindow(toolkitWindow);
        // Docked it could not move; the grab point is where the pointer is.
        GImGui->MovingWindow = toolkitWindow;
        GImGui->ActiveIdClickOffset = offset;
    }
    MarkDirty();
}

ImU32 TabColor(bool selected, bool hovered, bool focusedLeaf)
{
    if (hovered && !selected)
        return ImGui::GetColorU32(ImGuiCol_TabHovered);
    if (selected)
        return ImGui::GetColorU32(focusedLeaf ? ImGuiCompat::kColTabSelected : ImGuiCompat::kColTabDimmedSelected);
    return ImGui::GetColorU32(focusedLeaf ? ImGuiCol_Tab : ImGuiCompat::kColTabDimmed);
}

// A glyph button of the strip (scroll arrows, tab list, help); true when
// pressed. A disabled one shows dimmed and takes no press (a press held on
// an arrow that reached its end is still let go as usual).
bool StripButton(const char* id, const ImRect& rect, const char* glyph, bool enabled, bool repeat, bool* hoveredOut)
{
    const ImGuiID itemId = ImGui::GetID(id);
    ImGui::ItemAdd(rect, itemId);
    bool hovered = false;
    bool held = false;
    const bool pressed =
        ImGui::ButtonBehavior(rect, itemId, &hovered, &held, repeat ? ImGuiButtonFlags_Repeat : 0) && enabled;
    hovered = hovered && enabled;
    held = held && enabled;
    ImDrawList* drawList = GImGui->CurrentWindow->DrawList;
    if (hovered || held)
        drawList->AddRectFilled(rect.Min, rect.Max, ImGui::GetColorU32(held ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered),
                                ImGui::GetStyle().FrameRounding);
    const ImVec2 size = ImGui::CalcTextSize(glyph);
    drawList->AddText(ImVec2(std::floor(rect.Min.x + (rect.GetWidth() - size.x) * 0.5f),
                             std::floor(rect.Min.y + (rect.GetHeight() - size.y) * 0.5f)),
                      enabled ? UiQuietTextColorU32(hovered) : ImGui::GetColorU32(ImGuiCol_TextDisabled),
                      glyph);
    if (hoveredOut != nullptr)
        *hoveredOut = hovered;
    return pressed;
}

// The common cap of tab widths that fills `room`: every tab is
// max(floor, min(natural, cap)) wide. 0 when even the floors do not fit.
float FillCap(const std::vector<float>& natural, const std::vector<float>& floors, float room)
{
    const auto total = [&](float cap) {
        float sum = 0.0f;
        for (std::size_t i = 0; i < natural.size(); ++i)
            sum += std::max(floors[i], std::min(natural[i], cap));
        return sum;
    };
    float low = 0.0f;
    float high = natural.empty() ? 0.0f : *std::max_element(natural.begin(), natural.end());
    if (total(high) <= room)
        return high;
    for (int step = 0; step < 32 && high - low > 0.25f; ++step) {
        const float middle = (low + high) * 0.5f;
        (total(middle) <= room ? low : high) = middle;
    }
    return low;
}

// The text a tab shows for its window's title.
std::string_view TabTitle(const WindowRecord& window)
{
    if (!window.tabTitle.empty())
        return window.tabTitle;
    const char* title = window.title.c_str();
    return std::string_view(title, static_cast<std::size_t>(ImGui::FindRenderedTextEnd(title) - title));
}

// Selects a tab of the strip and gives its window the focus.
void SelectTab(Node& leaf, WindowRecord& window)
{
    Select(leaf, window.key);
    window.wantFocus = true;
    if (ImGuiWindow* toolkitWindow = ImGui::FindWindowByID(window.windowId))
        ImGui::FocusWindow(toolkitWindow);
}

// The tab strip of a visible leaf, drawn after the windows began so that
// every title is this frame's: a tab per window that began this frame, then
// at the trailing end the scroll arrows and the list of tabs (while the tabs
// do not fit) and the help button of the selected window. Tabs too many for
// their natural width shrink, the widest first, down to a width that still
// shows the start of their label (a window's short tab label when it gave
// one); past that the strip scrolls, by the arrows or the mouse wheel, and
// the selected tab is brought into view whenever it changes.
void DrawStrip(Node& leaf, ImGuiID focusedLeaf)
{
    ImGuiWindow* host = GImGui->CurrentWindow;
    ImDrawList* drawList = host->DrawList;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float frameHeight = ImGui::GetFrameHeight();
    const float fontSize = ImGui::GetFontSize();
    const ImRect strip(leaf.rect.Min, ImVec2(leaf.rect.Max.x, leaf.rect.Min.y + frameHeight));
    const bool focused = focusedLeaf == leaf.id;
    drawList->AddRectFilled(strip.Min, strip.Max, ImGui::GetColorU32(focused ? ImGuiCol_TitleBgActive : ImGuiCol_TitleBg));
    leaf.tabRegion = leaf.listButton = leaf.backButton = leaf.forwardButton = ImRect();

    // The strip's lists reuse their storage from frame to frame (one strip
    // is drawn at a time, on the main thread).
    static std::vector<ImGuiID> tabs;
    static std::vector<float> natural;
    static std::vector<float> floors;
    static std::vector<float> widths;
    static std::vector<float> starts;
    tabs.clear();
    natural.clear();
    floors.clear();
    widths.clear();
    starts.clear();
    for (const ImGuiID key : leaf.tabs) {
        const WindowRecord* window = FindWindow(key);
        if (window != nullptr && window->lastBeginFrame == g_dock.frame && !window->title.empty())
            tabs.push_back(key);
    }

    const WindowRecord* selected = FindWindow(leaf.selected);
    const bool hasHelp = selected != nullptr && !selected->helpKey.empty() && selected->lastBeginFrame == g_dock.frame;
    const float helpWidth = hasHelp ? frameHeight : 0.0f;
    const float spacing = 1.0f;
    const float left = strip.Min.x + style.ItemInnerSpacing.x * 0.5f;
    // Left padding, the label, a gap, then the close button's square.
    const float chrome = style.FramePadding.x * 3.0f + style.ItemInnerSpacing.x * 0.5f + fontSize + 1.0f;
    const float minimum = chrome + 5.0f * fontSize;
    float naturalTotal = 0.0f;
    for (const ImGuiID key : tabs) {
        const WindowRecord& window = *FindWindow(key);
        const std::string_view title = TabTitle(window);
        const float full = chrome + ImGui::CalcTextSize(title.data(), title.data() + title.size()).x;
        float shortest = full;
        if (!window.tabLabel.empty())
            shortest = std::min(full, chrome + ImGui::CalcTextSize(window.tabLabel.data(),
                                                                   window.tabLabel.data() + window.tabLabel.size())
                                                   .x);
        natural.push_back(std::floor(full));
        floors.push_back(std::floor(std::max(fontSize + style.FramePadding.x * 2.0f, std::min(shortest, minimum))));
        naturalTotal += natural.back();
    }
    const float spacings = tabs.empty() ? 0.0f : spacing * static_cast<float>(tabs.size() - 1);
    const float listWidth = frameHeight;
    const float arrowWidth = std::floor(frameHeight * 0.75f);
    float right = strip.Max.x - helpWidth;

    const bool crowded = naturalTotal + spacings > right - left;
    widths = natural;
    bool scrolling = false;
    if (crowded) {
        right -= listWidth;
        const float cap = FillCap(natural, floors, right - left - spacings);
        float total = spacings;
        for (std::size_t i = 0; i < tabs.size(); ++i) {
            widths[i] = std::floor(std::max(floors[i], std::min(natural[i], cap)));
            total += widths[i];
        }
        scrolling = total > right - left + 0.5f;
        if (scrolling)
            right -= 2.0f * arrowWidth;
    }
    const float region = std::max(0.0f, right - left);
    float extent = 0.0f;
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        starts.push_back(extent);
        extent += widths[i] + (i + 1 < tabs.size() ? spacing : 0.0f);
    }
    const float maxScroll = std::max(0.0f, extent - region);
    float scroll = scrolling ? std::clamp(leaf.tabScroll, 0.0f, maxScroll) : 0.0f;

    // The selected tab comes into view when it changed, when the strip
    // changed width or when tabs came or went.
    const auto selectedAt = std::find(tabs.begin(), tabs.end(), leaf.selected);
    if (selectedAt != tabs.end() &&
        (leaf.tabScrollFitted != leaf.selected || std::fabs(leaf.tabScrollRegion - region) > 0.5f ||
         leaf.tabScrollCount != tabs.size())) {
        const std::size_t i = static_cast<std::size_t>(selectedAt - tabs.begin());
        if (starts[i] < scroll)
            scroll = starts[i];
        else if (starts[i] + widths[i] > scroll + region)
            scroll = std::min(starts[i], starts[i] + widths[i] - region);
        leaf.tabScrollFitted = leaf.selected;
        leaf.tabScrollRegion = region;
        leaf.tabScrollCount = tabs.size();
    }

    ImGui::PushID(static_cast<int>(leaf.id));
    if (scrolling) {
        // The wheel over the strip, either way round, scrolls it by about
        // one narrow tab a notch.
        const ImGuiIO& io = ImGui::GetIO();
        const float wheel = io.MouseWheel + io.MouseWheelH;
        if (wheel != 0.0f && GImGui->HoveredWindow == host && ImGui::IsMouseHoveringRect(strip.Min, strip.Max, false))
            scroll -= wheel * minimum;
        scroll = std::clamp(scroll, 0.0f, maxScroll);

        leaf.backButton = ImRect(ImVec2(right, strip.Min.y), ImVec2(right + arrowWidth, strip.Max.y));
        leaf.forwardButton = ImRect(ImVec2(right + arrowWidth, strip.Min.y), ImVec2(right + 2.0f * arrowWidth, strip.Max.y));
        // An arrow brings the next tab that is cut at that end wholly into view.
        if (StripButton("##tabs_back", leaf.backButton, Icons::kChevronLeft, scroll > 0.5f, true, nullptr)) {
            float target = 0.0f;
            for (std::size_t i = 0; i < tabs.size(); ++i)
                if (starts[i] < scroll - 0.5f)
                    target = starts[i];
            scroll = target;
        }
        if (StripButton("##tabs_forward", leaf.forwardButton, Icons::kChevronRight, scroll < maxScroll - 0.5f, true,
                        nullptr)) {
            float target = maxScroll;
            for (std::size_t i = 0; i < tabs.size(); ++i) {
                if (starts[i] + widths[i] > scroll + region + 0.5f) {
                    target = starts[i] + widths[i] - region;
                    break;
                }
            }
            scroll = std::clamp(target, 0.0f, maxScroll);
        }
    }
    leaf.tabScroll = scroll;
    leaf.tabRegion = ImRect(ImVec2(left, strip.Min.y), ImVec2(left + region, strip.Max.y));

    // The tabs, cut at the ends of their region.
    ImGui::PushClipRect(ImVec2(strip.Min.x, strip.Min.y), ImVec2(left + region, strip.Max.y), true);
    bool undocked = false;
    for (std::size_t i = 0; i < tabs.size() && !undocked; ++i) {
        WindowRecord& window = *FindWindow(tabs[i]);
        const float x = left + starts[i] - scroll;
        const ImRect tab(ImVec2(x, strip.Min.y), ImVec2(x + widths[i], strip.Max.y));
        if (tab.Max.x <= left || tab.Min.x >= left + region)
            continue;
        const ImRect inView(ImVec2(std::max(tab.Min.x, left), tab.Min.y), ImVec2(std::min(tab.Max.x, left + region), tab.Max.y));
        window.tabRect = tab;
        window.tabFrame = g_dock.frame;
        const bool isSelected = leaf.selected == window.key;

        ImGui::PushID(static_cast<int>(window.key));
        // The close button goes first so that its press wins over the tab's.
        const bool mouseOverTab = ImGui::IsMouseHoveringRect(inView.Min, inView.Max) && GImGui->HoveredWindow == host;
        const ImVec2 closePos(std::max(tab.Min.x, tab.Max.x - style.FramePadding.x * 2.0f - fontSize), tab.Min.y);
        const ImGuiID closeId = ImGui::GetID("#CLOSE");
        bool closeHeld = GImGui->ActiveId == closeId;
        if (isSelected || mouseOverTab || closeHeld) {
            // Drawn after the tab's background; its press is taken here.
            ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(style.FramePadding.x, (frameHeight - fontSize) * 0.5f));
            drawList->ChannelsSplit(2);
            drawList->ChannelsSetCurrent(1);
            if (ImGui::CloseButton(closeId, closePos))
                window.closeRequested = true;
            drawList->ChannelsSetCurrent(0);
            ImGui::PopStyleVar();
            closeHeld = GImGui->ActiveId == closeId;
        } else {
            drawList->ChannelsSplit(2);
            drawList->ChannelsSetCurrent(0);
        }

        const ImGuiID tabId = ImGui::GetID("#TAB");
        ImGui::ItemAdd(tab, tabId);
        ItemProbe::NoteText("dock_tab", window.key, window.name);
        bool hovered = false;
        bool held = false;
        if (ImGui::ButtonBehavior(tab, tabId, &hovered, &held, ImGuiButtonFlags_PressedOnClick)) {
            // Focusing the tab's window must not end the press: the tab may
            // be dragged on.
            GImGui->ActiveIdNoClearOnFocusLoss = true;
            SelectTab(leaf, window);
        }

        drawList->AddRectFilled(tab.Min, tab.Max, TabColor(isSelected, hovered || closeHeld, focused),
                                style.TabRounding, ImDrawFlags_RoundCornersTop);
        if (isSelected) {
            const float line = std::max(1.0f, std::floor(frameHeight / 16.0f));
            const ImGuiCompat::ExtraColor overline =
                focused ? ImGuiCompat::ExtraColor::TabSelectedOverline : ImGuiCompat::ExtraColor::TabDimmedSelectedOverline;
            drawList->AddRectFilled(tab.Min, ImVec2(tab.Max.x, tab.Min.y + line),
                                    ImGuiCompat::GetExtraColorU32(overline));
        }
        // A tab narrower than its title shows the window's short label when
        // it has one, and the whole title as its tooltip (as does a tab whose
        // title is cut).
        const std::string_view title = TabTitle(window);
        const bool narrow = widths[i] + 0.5f < natural[i];
        window.tabShort = narrow && !window.tabLabel.empty();
        const std::string_view shown = window.tabShort ? std::string_view(window.tabLabel) : title;
        // The title keeps to the part of the tab in view: a tab half scrolled
        // out of the strip shows the start of its title, cut with "...".
        const ImVec2 textMin(inView.Min.x + style.FramePadding.x, tab.Min.y + (frameHeight - fontSize) * 0.5f);
        // A tab without its close button lends that room to its title.
        const bool closeShown = isSelected || mouseOverTab || closeHeld;
        const float textRight =
            std::min(closeShown ? closePos.x - style.ItemInnerSpacing.x * 0.5f : tab.Max.x - style.FramePadding.x,
                     inView.Max.x - style.FramePadding.x);
        const bool cut =
            DrawTextEllipsisAt(drawList, textMin, textRight, UiQuietTextColorU32(isSelected || hovered), shown);
        drawList->ChannelsMerge();
        if ((narrow || cut) && hovered && !held)
            Tooltip::SetItem("%.*s", static_cast<int>(title.size()), title.data());

        if (held && !closeHeld && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
            const ImVec2 mouse = ImGui::GetIO().MousePos;
            const float dx = std::max({strip.Min.x - mouse.x, mouse.x - strip.Max.x, 0.0f});
            const float dy = std::max({strip.Min.y - mouse.y, mouse.y - strip.Max.y, 0.0f});
            if (std::max(dx, dy) > frameHeight) {
                Undock(leaf, window, window.tabRect);
                undocked = true; // the strip changed; it is drawn again next frame
            } else {
                // Reordering: one place per frame, towards the pointer. The
                // thresholds keep a narrow tab from swapping back and forth.
                auto position = [&](ImGuiID key) {
                    return std::find(leaf.tabs.begin(), leaf.tabs.end(), key) - leaf.tabs.begin();
                };
                if (i > 0 && mouse.x < left + starts[i - 1] - scroll + std::min(widths[i], widths[i - 1])) {
                    std::swap(leaf.tabs[position(tabs[i])], leaf.tabs[position(tabs[i - 1])]);
                    MarkDirty();
                } else if (i + 1 < tabs.size() &&
                           mouse.x > left + starts[i + 1] - scroll + widths[i + 1] - std::min(widths[i], widths[i + 1])) {
                    std::swap(leaf.tabs[position(tabs[i])], leaf.tabs[position(tabs[i + 1])]);
                    MarkDirty();
                }
            }
        }
        ImGui::PopID();
    }
    ImGui::PopClipRect();

    // The list of every tab of the pane, to pick one from.
    if (crowded && !undocked) {
        leaf.listButton = ImRect(ImVec2(strip.Max.x - helpWidth - listWidth, strip.Min.y),
                                 ImVec2(strip.Max.x - helpWidth, strip.Max.y));
        if (StripButton("##tab_list_button", leaf.listButton, Icons::kChevronDown, true, false, nullptr))
            OpenFilteredPopup(kTabListPopupId, g_dock.tabListFilter);
        if (ImGui::IsPopupOpen(kTabListPopupId)) {
            std::vector<FilteredPopupItem>& items = g_dock.tabListItems;
            items.resize(tabs.size());
            for (std::size_t i = 0; i < tabs.size(); ++i) {
                items[i].label.assign(TabTitle(*FindWindow(tabs[i])));
                items[i].id = static_cast<std::int64_t>(i);
            }
            const ImGuiID current = leaf.selected;
            DrawFilteredPopup(
                kTabListPopupId, items, g_dock.tabListFilter, nullptr,
                [&](const FilteredPopupItem& item) { return tabs[static_cast<std::size_t>(item.id)] == current; },
                [&](const FilteredPopupItem& item) {
                    if (WindowRecord* window = FindWindow(tabs[static_cast<std::size_t>(item.id)]))
                        SelectTab(leaf, *window);
                });
        }
    }

    if (hasHelp) {
        const ImRect help(ImVec2(strip.Max.x - helpWidth, strip.Min.y), strip.Max);
        bool hovered = false;
        StripButton("##window_help", help, Icons::kCircleQuestion, true, false, &hovered);
        if (hovered) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            Tooltip::Set("%s", Tavrin::Localization::Get(selected->helpKey));
        }
    }
    ImGui::PopID();
}

// ---- The layout file -----------------------------------------------------------

void SettingsClearAll(ImGuiContext*, ImGuiSettingsHandler*)
{
    g_dock.nodes.clear();
    for (auto& [key, window] : g_dock.windows)
        window.node = 0;
}

void SettingsReadInit(ImGuiContext*, ImGuiSettingsHandler*)
{
    g_dock.readNodes.clear();
    g_dock.readWindows.clear();
}

void* SettingsReadOpen(ImGuiContext*, ImGuiSettingsHandler*, const char* name)
{
    unsigned id = 0;
    if (std::sscanf(name, "Node 0x%X", &id) == 1) {
        ReadNode& node = g_dock.readNodes[id];
        node.node.id = id;
        return &node;
    }
    if (std::strncmp(name, "Window ", 7) == 0 && name[7] != '\0') {
        // Both kinds share the entry pointer: a window entry is marked by
        // its address in the other map.
        return &g_dock.readWindows[name + 7];
    }
    return nullptr;
}

bool IsReadWindow(void* entry)
{
    for (auto& [name, window] : g_dock.readWindows)
        if (&window == entry)
            return true;
    return false;
}

void SettingsReadLine(ImGuiContext*, ImGuiSettingsHandler*, void* entry, const char* line)
{
    if (IsReadWindow(entry)) {
        ReadWindow& window = *static_cast<ReadWindow*>(entry);
        unsigned node = 0;
        float a = 0.0f;
        float b = 0.0f;
        if (std::sscanf(line, "Node=0x%X", &node) == 1)
            window.node = node;
        else if (std::sscanf(line, "Pos=%f,%f", &a, &b) == 2) {
            window.pos = ImVec2(a, b);
            window.hasPos = true;
        } else if (std::sscanf(line, "Size=%f,%f", &a, &b) == 2) {
            window.size = ImVec2(a, b);
            window.hasSize = true;
        }
        return;
    }
    ReadNode& read = *static_cast<ReadNode*>(entry);
    unsigned first = 0;
    unsigned second = 0;
    unsigned parent = 0;
    float ratio = 0.0f;
    char axis = 0;
    if (std::sscanf(line, "Parent=0x%X", &parent) == 1)
        read.node.parent = parent;
    else if (std::sscanf(line, "Split=%c", &axis) == 1) {
        read.split = true;
        read.node.axis = axis == 'Y' ? ImGuiAxis_Y : (axis == 'X' ? ImGuiAxis_X : ImGuiAxis_None);
    } else if (std::sscanf(line, "Ratio=%f", &ratio) == 1)
        read.node.ratio = ratio;
    else if (std::sscanf(line, "Children=0x%X,0x%X", &first, &second) == 2) {
        read.node.children[0] = first;
        read.node.children[1] = second;
    } else if (std::strncmp(line, "Tab=", 4) == 0)
        read.tabs.emplace_back(line + 4);
    else if (std::strncmp(line, "Selected=", 9) == 0)
        read.selected = line + 9;
}

// Whether the section read describes one sound tree: every reference names
// a node that exists, children and parents agree, no cycles, ratios inside
// (0, 1), every window in at most one leaf and its entry naming that leaf.
bool ReadLayoutIsSound()
{
    const auto& nodes = g_dock.readNodes;
    std::map<std::string, ImGuiID> tabOwner;
    for (const auto& [id, read] : nodes) {
        const Node& node = read.node;
        if (id == 0)
            return false;
        if (node.parent != 0) {
            const auto parent = nodes.find(node.parent);
            if (parent == nodes.end() || !parent->second.split)
                return false;
            if (parent->second.node.children[0] != id && parent->second.node.children[1] != id)
                return false;
        }
        if (read.split) {
            if (node.axis != ImGuiAxis_X && node.axis != ImGuiAxis_Y)
                return false;
            if (!std::isfinite(node.ratio) || !(node.ratio > 0.0f) || !(node.ratio < 1.0f))
                return false;
            if (node.children[0] == 0 || node.children[1] == 0 || node.children[0] == node.children[1])
                return false;
            for (const ImGuiID child : node.children) {
                const auto it = nodes.find(child);
                if (it == nodes.end() || it->second.node.parent != id)
                    return false;
            }
            if (!read.tabs.empty())
                return false;
        } else {
            if (node.children[0] != 0 || node.children[1] != 0)
                return false;
            for (const std::string& tab : read.tabs) {
                if (tab.empty() || !tabOwner.emplace(tab, id).second)
                    return false;
            }
            if (!read.selected.empty() && std::find(read.tabs.begin(), read.tabs.end(), read.selected) == read.tabs.end())
                return false;
        }
        // Cycles: the way up from every node ends within as many steps as
        // there are nodes.
        ImGuiID up = id;
        std::size_t steps = 0;
        while (up != 0) {
            if (++steps > nodes.size())
                return false;
            up = nodes.at(up).node.parent;
        }
    }
    for (const auto& [name, window] : g_dock.readWindows) {
        const auto owner = tabOwner.find(name);
        const ImGuiID leaf = owner == tabOwner.end() ? 0 : owner->second;
        if (window.node != leaf)
            return false;
    }
    return true;
}

void SettingsApplyAll(ImGuiContext*, ImGuiSettingsHandler*)
{
    const bool sound = ReadLayoutIsSound();
    if (sound) {
        g_dock.nodes.clear();
        for (auto& [key, window] : g_dock.windows)
            window.node = 0;
        for (const auto& [id, read] : g_dock.readNodes) {
            Node node = read.node;
            node.tabs.clear();
            node.selected = 0;
            if (!read.split)
                node.axis = ImGuiAxis_X;
            for (const std::string& name : read.tabs) {
                WindowRecord& window = WindowByName(name);
                window.node = id;
                node.tabs.push_back(window.key);
            }
            if (!read.selected.empty())
                node.selected = KeyOfName(read.selected);
            g_dock.nodes[id] = std::move(node);
        }
    }
    // Floating rects are kept (each checked) even when the tree was not.
    for (const auto& [name, read] : g_dock.readWindows) {
        WindowRecord& window = WindowByName(name);
        if (read.hasPos && read.hasSize && std::isfinite(read.pos.x) && std::isfinite(read.pos.y) &&
            std::isfinite(read.size.x) && std::isfinite(read.size.y) && read.size.x > 0.0f && read.size.y > 0.0f) {
            window.floatPos = read.pos;
            window.floatSize = read.size;
            window.hasFloatRect = true;
            window.placeFloating = true;
        }
    }
    g_dock.readNodes.clear();
    g_dock.readWindows.clear();
}

// Names that cannot stand on one line of the file are not written.
bool WritableName(const std::string& name)
{
    return !name.empty() && name.find_first_of("\r\n") == std::string::npos;
}

void SettingsWriteAll(ImGuiContext*, ImGuiSettingsHandler* handler, ImGuiTextBuffer* out)
{
    for (const auto& [id, node] : g_dock.nodes) {
        out->appendf("[%s][Node 0x%08X]\n", handler->TypeName, id);
        out->appendf("Parent=0x%08X\n", node.parent);
        if (!node.IsLeaf()) {
            out->appendf("Split=%c\n", node.axis == ImGuiAxis_Y ? 'Y' : 'X');
            out->appendf("Ratio=%.6f\n", node.ratio);
            out->appendf("Children=0x%08X,0x%08X\n", node.children[0], node.children[1]);
        } else {
            for (const ImGuiID key : node.tabs) {
                const WindowRecord* window = FindWindow(key);
                if (window != nullptr && WritableName(window->name))
                    out->appendf("Tab=%s\n", window->name.c_str());
            }
            const WindowRecord* selected = FindWindow(node.selected);
            if (selected != nullptr && WritableName(selected->name))
                out->appendf("Selected=%s\n", selected->name.c_str());
        }
        out->append("\n");
    }
    for (const auto& [key, window] : g_dock.windows) {
        if (!WritableName(window.name) || (window.node == 0 && !window.hasFloatRect))
            continue;
        out->appendf("[%s][Window %s]\n", handler->TypeName, window.name.c_str());
        if (window.node != 0)
            out->appendf("Node=0x%08X\n", window.node);
        if (window.hasFloatRect) {
            out->appendf("Pos=%d,%d\n", static_cast<int>(window.floatPos.x), static_cast<int>(window.floatPos.y));
            out->appendf("Size=%d,%d\n", static_cast<int>(window.floatSize.x), static_cast<int>(window.floatSize.y));
        }
        out->append("\n");
    }
}

} // namespace

// ---- Windows ----------------------------------------------------------------------

namespace {

// A Begin that submits nothing still takes the caller's next-window
// settings, so they never reach the next window that does begin.
bool SkipWindow(ImGuiID key, bool docked)
{
    GImGui->NextWindowData.ClearFlags();
    g_dock.stack.push_back({key, false, docked, nullptr});
    return false;
}

} // namespace

bool Begin(const char* title, bool* open, ImGuiWindowFlags flags)
{
    StartFrame();
    ImGuiContext& g = *GImGui;
    const std::string_view name = WindowName(title);
    const bool known = g_dock.windows.count(KeyOfName(name)) != 0;
    WindowRecord& window = WindowByName(name);
    window.windowId = ImHashStr(title);
    window.title = title;
    if (g_dock.hasNextTabLabel) {
        g_dock.hasNextTabLabel = false;
        window.tabLabel.assign(g_dock.nextTabLabel);
        window.tabTitle.assign(g_dock.nextTabTitle);
    } else {
        window.tabLabel.clear();
        window.tabTitle.clear();
    }
    const bool appearing = window.lastBeginFrame != g_dock.frame && !BeganLastFrame(window);
    const int previousBeginFrame = window.lastBeginFrame;
    window.lastBeginFrame = g_dock.frame;

    if (g_dock.hasNextDock) {
        g_dock.hasNextDock = false;
        if (g_dock.nextDockAlways || !known) {
            if (Node* leaf = FindLeaf(g_dock.nextDockNode)) {
                DockInto(window, *leaf);
                MarkDirty();
            }
        }
    }

    // A floating window let go over a leaf joins it, selected: the leaf
    // where it was let go, whether or not a frame showed the window there.
    // Let go where the last frame saw the pointer, that frame's leaf (what
    // the user saw: a window torn off as the only tab of its pane lets the
    // panes around take its place only in the frame it is let go in);
    // elsewhere, the leaf under the pointer now.
    const bool carried = g.MovingWindow != nullptr && g.MovingWindow->RootWindow->ID == window.windowId;
    if (window.carriedFrame == g_dock.frame - 1 && !carried) {
        const ImVec2 at = g.IO.MousePos;
        const bool elsewhere =
            ImGui::IsMousePosValid(&at) && (at.x != window.dropPoint.x || at.y != window.dropPoint.y);
        const ImGuiID target = elsewhere ? DropTargetAt(at) : window.dropTarget;
        window.carriedFrame = kNoFrame;
        window.dropTarget = 0;
        Node* leaf = FindLeaf(target);
        if (leaf != nullptr && leaf->visible && window.node == 0) {
            DockInto(window, *leaf);
            Select(*leaf, window.key);
            window.wantFocus = true;
            MarkDirty();
        }
    }

    if (window.closeRequested) {
        window.closeRequested = false;
        if (open != nullptr)
            *open = false;
        // Closed: it does not count as shown, so its leaf can hide at once.
        window.lastBeginFrame = previousBeginFrame;
        return SkipWindow(window.key, false);
    }

    if (Node* leaf = FindLeaf(window.node)) {
        // A window that appears takes its leaf's front. On the first frame
        // the layout file's selection is kept for the windows it knew; a
        // window it had no record of (one restored open from the editor
        // state, say) is new to the layout and comes to the front.
        if (appearing && (!g_dock.firstFrame || !known)) {
            Select(*leaf, window.key);
            window.wantFocus = true;
        }
        const bool shown = leaf->visible && leaf->rect.GetWidth() > 0.0f && leaf->selected == window.key &&
                           (leaf->drawnWindow == 0 || leaf->drawnWindow == window.key);
        if (!shown)
            return SkipWindow(window.key, true);
        leaf->drawnWindow = window.key;
        // The leaf decides the size: the caller's constraints and automatic
        // sizing are for the window while it floats.
        GImGui->NextWindowData.Flags &= ~ImGuiNextWindowDataFlags_HasSizeConstraint;
        const ImRect content = ContentRect(*leaf);
        ImGui::SetNextWindowPos(content.Min, ImGuiCond_Always);
        ImGui::SetNextWindowSize(content.GetSize(), ImGuiCond_Always);
        ImGui::SetNextWindowCollapsed(false, ImGuiCond_Always);
        if (window.wantFocus) {
            window.wantFocus = false;
            ImGui::SetNextWindowFocus();
        }
        ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        const bool result = ImGui::Begin(title, nullptr,
                                         (flags & ~ImGuiWindowFlags_AlwaysAutoResize) | kReachableFlags |
                                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                                             ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                                             ImGuiWindowFlags_NoBringToFrontOnFocus |
                                             ImGuiWindowFlags_NoFocusOnAppearing);
        ImGui::PopStyleVar(2);
        ImGuiWindow* current = g.CurrentWindow;
        ImGui::BringWindowToDisplayBack(current);
        window.lastRect = current->Rect();
        g_dock.stack.push_back({window.key, true, true, current});
        return result;
    }

    window.node = 0;
    // A floating window is kept wholly inside the dock space, off the status
    // bar (FitInside), in every frame: placed so when it starts floating,
    // held at the edge while the user carries it or drags an edge of it
    // outwards, and moved and shrunk back whenever it is found otherwise (the
    // main window shrank, a layout of a larger screen was loaded). A place or
    // size the caller sets for this frame is left alone, and so is a window
    // while a control inside it is held; a window made this frame is checked
    // on its next one, once the toolkit has placed it.
    const ImRect area = FloatingArea();
    if (g.NextWindowData.Flags & ImGuiNextWindowDataFlags_HasSizeConstraint) {
        ImVec2& smallest = g.NextWindowData.SizeConstraintRect.Min;
        smallest = ImVec2(std::min(smallest.x, area.GetWidth()), std::min(smallest.y, area.GetHeight()));
    }
    if (window.placeFloating) {
        window.placeFloating = false;
        const ImRect fitted = FitInside(window.floatPos, window.floatSize, area);
        ImGui::SetNextWindowPos(fitted.Min, ImGuiCond_Always);
        ImGui::SetNextWindowSize(fitted.GetSize(), ImGuiCond_Always);
    } else if (ImGuiWindow* existing = ImGui::FindWindowByID(window.windowId)) {
        const bool ownsActive = g.ActiveIdWindow != nullptr && g.ActiveIdWindow->RootWindow == existing;
        // Resized by a grip or a border: the toolkit sizes it from the
        // pointer inside Begin, within the constraints given here.
        const std::optional<ImVec2> largest =
            ownsActive && !existing->Collapsed ? LargestSizeWhileResized(existing, g.ActiveId, area) : std::nullopt;
        const bool moved = g.MovingWindow != nullptr && g.MovingWindow->RootWindow == existing;
        ImGuiNextWindowData& next = g.NextWindowData;
        const bool callerPlaces = (next.Flags & ImGuiNextWindowDataFlags_HasPos) && next.PosCond == ImGuiCond_Always;
        const bool callerSizes = (next.Flags & ImGuiNextWindowDataFlags_HasSize) && next.SizeCond == ImGuiCond_Always;
        if (largest) {
            ImRect& constraint = next.SizeConstraintRect;
            if (!(next.Flags & ImGuiNextWindowDataFlags_HasSizeConstraint)) {
                next.Flags |= ImGuiNextWindowDataFlags_HasSizeConstraint;
                next.SizeCallback = nullptr;
                constraint = ImRect(ImVec2(0.0f, 0.0f), ImVec2(FLT_MAX, FLT_MAX));
            }
            for (int axis = 0; axis < 2; ++axis) {
                // A negative bound keeps the axis at its size.
                if (constraint.Min[axis] < 0.0f || constraint.Max[axis] < 0.0f)
                    continue;
                constraint.Max[axis] = std::max(1.0f, std::min(constraint.Max[axis], (*largest)[axis]));
                constraint.Min[axis] = std::min(constraint.Min[axis], constraint.Max[axis]);
            }
        } else if (moved || !ownsActive) {
            const ImVec2 size = existing->Collapsed ? existing->Size : existing->SizeFull;
            const ImRect fitted = FitInside(existing->Pos, size, area);
            if (!callerPlaces && (fitted.Min.x != existing->Pos.x || fitted.Min.y != existing->Pos.y))
                ImGui::SetNextWindowPos(fitted.Min, ImGuiCond_Always);
            if (!callerSizes && !existing->Collapsed && (fitted.GetWidth() != size.x || fitted.GetHeight() != size.y))
                ImGui::SetNextWindowSize(fitted.GetSize(), ImGuiCond_Always);
        }
    }
    if (window.wantFocus) {
        window.wantFocus = false;
        ImGui::SetNextWindowFocus();
    }
    const bool result = ImGui::Begin(title, open, flags | kReachableFlags);
    ImGuiWindow* current = g.CurrentWindow;
    g_dock.stack.push_back({window.key, true, false, current});

    // Moved by its title bar over a visible leaf: the leaf previews the drop.
    if (g.MovingWindow != nullptr && g.MovingWindow->RootWindow == current && g.ActiveId == current->MoveId &&
        current->TitleBarHeight() > 0.0f && g.ActiveIdClickOffset.y >= 0.0f &&
        g.ActiveIdClickOffset.y < current->TitleBarHeight()) {
        NoteCarried(window, g.IO.MousePos);
        g_dock.windowMoving = true;
        if (const Node* target = FindNode(window.dropTarget)) {
            g_dock.hasPreview = true;
            g_dock.preview = target->rect;
        }
    } else {
        window.dropTarget = 0;
    }
    return result;
}

void End()
{
    if (g_dock.stack.empty())
        return;
    const BeginEntry entry = g_dock.stack.back();
    g_dock.stack.pop_back();
    if (!entry.began)
        return;
    if (!entry.docked) {
        if (WindowRecord* window = FindWindow(entry.key); window != nullptr && entry.window != nullptr) {
            window->lastRect = entry.window->Rect();
            ItemProbe::NoteRect("floating_window", entry.key, window->lastRect, 0.0, entry.window->ID);
            if (!entry.window->Collapsed) {
                window->floatPos = entry.window->Pos;
                window->floatSize = entry.window->SizeFull;
                window->hasFloatRect = true;
            }
        }
    }
    ImGui::End();
}

void SetNextWindowTabLabel(std::string_view label, std::string_view title)
{
    g_dock.hasNextTabLabel = true;
    g_dock.nextTabLabel.assign(label);
    g_dock.nextTabTitle.assign(title);
}

void SetNextWindowDock(ImGuiID node, bool always)
{
    g_dock.hasNextDock = true;
    g_dock.nextDockNode = node;
    g_dock.nextDockAlways = always;
}

bool IsCurrentWindowDocked()
{
    if (g_dock.stack.empty() || ImGui::GetCurrentContext() == nullptr)
        return false;
    const BeginEntry& top = g_dock.stack.back();
    return top.began && top.docked && top.window == GImGui->CurrentWindow;
}

void SetCurrentWindowHelp(const char* key)
{
    if (!IsCurrentWindowDocked())
        return;
    if (WindowRecord* window = FindWindow(g_dock.stack.back().key))
        window->helpKey = key != nullptr ? key : "";
}

void FocusWindow(const char* id)
{
    EnsureContext();
    WindowRecord* window = FindWindow(KeyOfName(WindowName(id)));
    if (window == nullptr)
        return;
    if (Node* leaf = FindLeaf(window->node)) {
        Select(*leaf, window->key);
        window->wantFocus = true;
        return;
    }
    if (ImGuiWindow* toolkitWindow = ImGui::FindWindowByID(window->windowId))
        ImGui::FocusWindow(toolkitWindow);
    else
        window->wantFocus = true;
}

// ---- Layout pass -------------------------------------------------------------------

void BeginLayout(ImGuiID rootId, ImVec2 min, ImVec2 max)
{
    StartFrame();
    g_dock.rootId = rootId;
    g_dock.rootRect = ImRect(min, ImVec2(std::max(min.x, max.x), std::max(min.y, max.y)));
    for (auto& [id, node] : g_dock.nodes)
        node.rect = ImRect();
    // Trees that hang from no root of this frame would hide their windows
    // for good: their windows float instead.
    std::vector<ImGuiID> orphans;
    for (const auto& [id, node] : g_dock.nodes)
        if (node.parent == 0 && id != rootId)
            orphans.push_back(id);
    for (const ImGuiID id : orphans)
        RemoveSubtree(id);

    const ImRect& rect = g_dock.rootRect;
    ImGui::SetNextWindowPos(rect.Min, ImGuiCond_Always);
    ImGui::SetNextWindowSize(rect.GetSize(), ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(0.0f, 0.0f));
    ImGui::Begin(kHostWindowName, nullptr, kHostWindowFlags);
    ImGui::PopStyleVar(4);
    g_dock.host = GImGui->CurrentWindow;
    g_dock.layoutFrame = g_dock.frame;

    Node* root = FindNode(rootId);
    if (root != nullptr && SubtreeVisible(*root) && rect.GetWidth() > 0.0f && rect.GetHeight() > 0.0f) {
        // The strips are drawn by EndLayout, once every window has begun.
        LayOut(*root, rect);
    } else {
        g_dock.host->DrawList->AddRectFilled(rect.Min, rect.Max,
                                             ImGuiCompat::GetExtraColorU32(ImGuiCompat::ExtraColor::DockingEmptyBg));
    }
    ImGui::End();
}

void EndLayout()
{
    if (ImGui::GetCurrentContext() == nullptr || g_dock.frame != ImGui::GetFrameCount())
        return;
    if (g_dock.host != nullptr && g_dock.layoutFrame == g_dock.frame) {
        // Back into the dock space's window, for the strips.
        ImGui::Begin(kHostWindowName, nullptr, kHostWindowFlags);
        const ImGuiID focused = FocusedLeaf();
        static std::vector<ImGuiID> leaves; // storage reused from frame to frame
        leaves.clear();
        for (const auto& [id, node] : g_dock.nodes)
            if (node.IsLeaf() && node.visible && node.rect.GetWidth() > 0.0f)
                leaves.push_back(id);
        for (const ImGuiID id : leaves) {
            if (Node* leaf = FindLeaf(id)) {
                DrawStrip(*leaf, focused);
                // Where the pane takes a drop, known by the window it shows.
                ItemProbe::NoteRect("dock_drop_box", leaf->selected, DropBox(*leaf), 0.0);
            }
        }
        ImGui::End();
    }
    ImDrawList* overlay = ImGui::GetForegroundDrawList();
    if (g_dock.hasPreview)
        overlay->AddRectFilled(g_dock.preview.Min, g_dock.preview.Max,
                               ImGuiCompat::GetExtraColorU32(ImGuiCompat::ExtraColor::DockingPreview));
    // While a window is moved, every leaf shows where it takes a drop.
    if (g_dock.windowMoving) {
        const ImU32 color = ImGuiCompat::GetExtraColorU32(ImGuiCompat::ExtraColor::DockingPreview);
        const float rounding = ImGui::GetFrameHeight() * 0.25f;
        for (const auto& [id, node] : g_dock.nodes) {
            if (!node.IsLeaf() || !node.visible || node.rect.GetWidth() <= 0.0f)
                continue;
            const ImRect box = DropBox(node);
            overlay->AddRectFilled(box.Min, box.Max, color, rounding);
            overlay->AddRect(box.Min, box.Max, ImGui::GetColorU32(ImGuiCol_Text), rounding);
        }
    }
    // Behind the docked windows, which are behind the floating ones.
    if (g_dock.host != nullptr)
        ImGui::BringWindowToDisplayBack(g_dock.host);
}

// ---- Building ------------------------------------------------------------------------

bool NodeExists(ImGuiID node)
{
    EnsureContext();
    return FindNode(node) != nullptr;
}

bool IsNodeEmpty(ImGuiID node)
{
    EnsureContext();
    const Node* found = FindNode(node);
    return found == nullptr || (found->IsLeaf() && found->tabs.empty());
}

void RemoveNode(ImGuiID node)
{
    EnsureContext();
    Node* found = FindNode(node);
    if (found == nullptr)
        return;
    const ImGuiID parentId = found->parent;
    RemoveSubtree(node);
    // A split that lost a child becomes its other child.
    if (Node* parent = FindNode(parentId)) {
        const ImGuiID siblingId = parent->children[0] == node ? parent->children[1] : parent->children[0];
        if (Node* sibling = FindNode(siblingId)) {
            Node merged = *sibling;
            merged.id = parentId;
            merged.parent = parent->parent;
            for (const ImGuiID child : merged.children)
                if (Node* c = FindNode(child))
                    c->parent = parentId;
            for (const ImGuiID key : merged.tabs)
                if (WindowRecord* window = FindWindow(key))
                    window->node = parentId;
            g_dock.nodes.erase(siblingId);
            g_dock.nodes[parentId] = merged;
        } else {
            parent->children[0] = parent->children[1] = 0;
        }
    }
    MarkDirty();
}

void AddRootNode(ImGuiID node, ImVec2 size)
{
    EnsureContext();
    if (node == 0)
        return;
    RemoveNode(node);
    Node& added = g_dock.nodes[node];
    added.id = node;
    added.rect = ImRect(ImVec2(0.0f, 0.0f), size);
    MarkDirty();
}

void SplitNode(ImGuiID node, ImGuiDir dir, float ratioAtDir, ImGuiID* outAtDir, ImGuiID* outOpposite)
{
    EnsureContext();
    if (outAtDir != nullptr)
        *outAtDir = 0;
    if (outOpposite != nullptr)
        *outOpposite = 0;
    Node* leaf = FindLeaf(node);
    if (leaf == nullptr || dir == ImGuiDir_None || !(ratioAtDir > 0.0f && ratioAtDir < 1.0f))
        return;
    const ImGuiID atDir = NewNodeId();
    const ImGuiID opposite = NewNodeId();
    const bool atDirFirst = dir == ImGuiDir_Left || dir == ImGuiDir_Up;

    Node oppositeNode;
    oppositeNode.id = opposite;
    oppositeNode.parent = node;
    oppositeNode.tabs = leaf->tabs;
    oppositeNode.selected = leaf->selected;
    for (const ImGuiID key : oppositeNode.tabs)
        if (WindowRecord* window = FindWindow(key))
            window->node = opposite;
    Node atDirNode;
    atDirNode.id = atDir;
    atDirNode.parent = node;

    leaf->tabs.clear();
    leaf->selected = 0;
    leaf->axis = (dir == ImGuiDir_Left || dir == ImGuiDir_Right) ? ImGuiAxis_X : ImGuiAxis_Y;
    leaf->children[0] = atDirFirst ? atDir : opposite;
    leaf->children[1] = atDirFirst ? opposite : atDir;
    leaf->ratio = atDirFirst ? ratioAtDir : 1.0f - ratioAtDir;
    g_dock.nodes[atDir] = atDirNode;
    g_dock.nodes[opposite] = oppositeNode;
    if (outAtDir != nullptr)
        *outAtDir = atDir;
    if (outOpposite != nullptr)
        *outOpposite = opposite;
    MarkDirty();
}

void DockWindow(const char* window, ImGuiID node)
{
    EnsureContext();
    Node* leaf = FindLeaf(node);
    if (leaf == nullptr || window == nullptr)
        return;
    WindowRecord& record = WindowByName(WindowName(window));
    DockInto(record, *leaf);
    record.placeFloating = false;
    MarkDirty();
}

void FinishLayout(ImGuiID rootId)
{
    EnsureContext();
    for (auto& [id, node] : g_dock.nodes)
        if (node.IsLeaf() && std::find(node.tabs.begin(), node.tabs.end(), node.selected) == node.tabs.end())
            node.selected = node.tabs.empty() ? 0 : node.tabs.front();
    (void)rootId;
    MarkDirty();
}

ImGuiID GetWindowNode(const char* window)
{
    EnsureContext();
    const WindowRecord* record = FindWindow(KeyOfName(WindowName(window)));
    return record != nullptr && FindLeaf(record->node) != nullptr ? record->node : 0;
}

// ---- Queries ---------------------------------------------------------------------------

NodeInfo GetNodeInfo(ImGuiID id)
{
    NodeInfo info;
    const Node* node = FindNode(id);
    if (node == nullptr)
        return info;
    info.exists = true;
    info.isLeaf = node->IsLeaf();
    info.parent = node->parent;
    info.children[0] = node->children[0];
    info.children[1] = node->children[1];
    info.axis = node->axis;
    info.ratio = node->IsLeaf() ? 0.0f : node->ratio;
    for (const ImGuiID key : node->tabs)
        if (const WindowRecord* window = FindWindow(key))
            info.tabs.push_back(window->name);
    if (const WindowRecord* selected = FindWindow(node->selected))
        info.selected = selected->name;
    info.rect = node->rect;
    info.tabRegion = node->tabRegion;
    info.listButton = node->listButton;
    info.backButton = node->backButton;
    info.forwardButton = node->forwardButton;
    return info;
}

bool GetTabRect(const char* window, ImRect* rect)
{
    const WindowRecord* record = FindWindow(KeyOfName(WindowName(window)));
    if (record == nullptr || record->tabFrame != g_dock.frame || record->node == 0)
        return false;
    if (rect != nullptr)
        *rect = record->tabRect;
    return true;
}

std::string GetTabText(const char* window)
{
    const WindowRecord* record = FindWindow(KeyOfName(WindowName(window)));
    if (record == nullptr || record->tabFrame != g_dock.frame || record->node == 0)
        return {};
    return std::string(record->tabShort ? std::string_view(record->tabLabel) : TabTitle(*record));
}

// ---- Setting up ----------------------------------------------------------------------------

void RegisterSettingsHandler(ImGuiContext* context)
{
    g_dock = State{};
    g_dock.context = context;
    if (context == nullptr)
        return;
    const ImGuiID typeHash = ImHashStr(kSettingsTypeName);
    for (const ImGuiSettingsHandler& handler : context->SettingsHandlers)
        if (handler.TypeHash == typeHash)
            return;
    ImGuiSettingsHandler handler;
    handler.TypeName = kSettingsTypeName;
    handler.TypeHash = typeHash;
    handler.ClearAllFn = SettingsClearAll;
    handler.ReadInitFn = SettingsReadInit;
    handler.ReadOpenFn = SettingsReadOpen;
    handler.ReadLineFn = SettingsReadLine;
    handler.ApplyAllFn = SettingsApplyAll;
    handler.WriteAllFn = SettingsWriteAll;
    context->SettingsHandlers.push_back(handler);
}

void ResetForTesting()
{
    g_dock = State{};
    g_defaultLeftDockNodeId = 0;
    g_defaultRightDockNodeId = 0;
    g_dockLayoutRestoredFrame = -1;
    g_restoreDefaultDockLayout = false;
}

} // namespace Dock
