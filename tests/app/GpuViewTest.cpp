#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <SDL.h>
#include <imgui.h>

#include "app/GpuView.h"
#include "app/HostShell.h"
#include "app/KeyQueue.h"
#include "app/Log.h"
#include "app/MainThreadTasks.h"
#include "app/MenuBridge.h"
#include "app/Redraw.h"
#include "model/Settings.h"
#include "support/HeadlessImGui.h"
#include "support/ItemProbeSupport.h"
#include "support/TempAppData.h"
#include "ui/DockLayout.h"
#include "ui/WindowWidgets.h"
#include "ui/editors/ChannelKeyFilter.h"

namespace {

using namespace Tavrin;
namespace View = Tavrin::GpuView;

// The view's life cycle over a recording back-end; the toolkit context is
// real (no renderer), so creating and destroying it is checked too.
class GpuViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        View::ResetForTesting();
        Logging::ResetForTesting();
        Logging::SetOutputForTesting([](std::string_view) {});
        Logging::SetDialogForTesting([this](std::string_view, std::string_view message) {
            fatal.emplace_back(message);
        });
        View::Backend backend;
        backend.createContext = [this] { calls.push_back("createContext"); return contextOk; };
        backend.makeCurrent = [this] { return currentOk; };
        backend.destroyContext = [this] { calls.push_back("destroyContext"); };
        backend.initRenderer = [this] { calls.push_back("initRenderer"); return rendererOk; };
        backend.shutdownRenderer = [this] { calls.push_back("shutdownRenderer"); };
        backend.initPlatform = [this] { calls.push_back("initPlatform"); return platformOk; };
        backend.shutdownPlatform = [this] { calls.push_back("shutdownPlatform"); };
        backend.setUpToolkit = [this] { calls.push_back("setUp"); };
        backend.forgetToolkit = [this] { calls.push_back("forget"); };
        backend.canBeSeen = [this] { return seen; };
        backend.hasDrawable = [this] { return drawable; };
        backend.beginFrame = [this] {
            ImGuiIO& io = ImGui::GetIO();
            if (readLiveInput)
                readLiveInput(io);
            io.DisplaySize = ImVec2(1280, 800);
            io.DeltaTime = 1.0f / 60.0f;
            // Keyboard navigation wants its keys mapped, as a back-end does.
            for (int key = 0; key < ImGuiKey_COUNT; ++key)
                if (io.KeyMap[key] < 0)
                    io.KeyMap[key] = key;
            unsigned char* pixels = nullptr;
            int width = 0, height = 0;
            io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
            io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(1));
        };
        backend.drawInterface = [this] { ++interfaceFrames; };
        backend.present = [this](const float color[4]) {
            lastClear = ImVec4(color[0], color[1], color[2], color[3]);
            ++presents;
        };
        View::SetBackend(backend);
    }
    void TearDown() override
    {
        View::Shutdown();
        View::ResetForTesting();
        Redraw::ResetForTesting();
        Logging::ResetForTesting();
    }
    int Count(const std::string& name) const { return static_cast<int>(std::count(calls.begin(), calls.end(), name)); }

    bool contextOk = true, currentOk = true, rendererOk = true, platformOk = true;
    bool seen = true, drawable = true;
    int interfaceFrames = 0, presents = 0;
    ImVec4 lastClear;
    // What the back end reads from the system at the start of a frame.
    std::function<void(ImGuiIO&)> readLiveInput;
    std::vector<std::string> calls;
    std::vector<std::string> fatal;
};

TEST_F(GpuViewTest, CreateBuildsContextAndToolkitAndFramesFollowVisibility)
{
    ASSERT_TRUE(View::Create());
    EXPECT_EQ(calls, (std::vector<std::string>{"createContext", "initRenderer", "initPlatform", "setUp"}));
    EXPECT_TRUE(View::GetState().imguiInitialized);
    EXPECT_NE(ImGui::GetCurrentContext(), nullptr);

    EXPECT_TRUE(View::DrawFrame());
    EXPECT_EQ(interfaceFrames, 1);
    const ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    EXPECT_FLOAT_EQ(lastClear.x, background.x);
    EXPECT_FLOAT_EQ(lastClear.w, background.w);
    // The clear colour follows a style change on the next frame.
    ImGui::GetStyle().Colors[ImGuiCol_WindowBg] = ImVec4(0.25f, 0.5f, 0.75f, 1.0f);
    EXPECT_TRUE(View::DrawFrame());
    EXPECT_FLOAT_EQ(lastClear.y, 0.5f);

    drawable = false;
    EXPECT_FALSE(View::DrawFrame()) << "no drawable: no toolkit frame at all";
    drawable = true;
    seen = false;
    EXPECT_FALSE(View::DrawFrame());
    EXPECT_FALSE(View::WantsFrames());
    EXPECT_EQ(interfaceFrames, 2);
    EXPECT_EQ(presents, 2);
}

TEST_F(GpuViewTest, FramesAreDrawnOnlyWhenAskedForAndWhileSeen)
{
    Redraw::ResetForTesting();
    double now = 10.0;
    Redraw::SetClockForTesting([&] { return now; });
    const auto run = [&](double seconds) {
        for (const double end = now + seconds; now < end; now += 0.001)
            View::DrawFrameIfDue(now);
    };
    ASSERT_TRUE(View::Create());
    run(1.0);
    const int settled = 1 + Redraw::kSettleFrames;
    EXPECT_EQ(interfaceFrames, settled) << "the first frame and its settling";
    run(30.0);
    EXPECT_EQ(interfaceFrames, settled) << "nothing asked: nothing drawn";
    EXPECT_FALSE(View::NextFrameTime().has_value());

    seen = false;
    RequestRedraw();
    run(1.0);
    EXPECT_EQ(interfaceFrames, settled);
    EXPECT_FALSE(View::NextFrameTime().has_value()) << "the loop does not wake for a window nobody sees";
    seen = true;
    run(1.0);
    EXPECT_EQ(interfaceFrames, 2 * settled) << "the request waited for the window";

    // Coming back from a suspension draws again without being asked.
    View::SuspendRendering();
    View::ResumeRendering();
    run(1.0);
    EXPECT_EQ(interfaceFrames, 3 * settled);
    Redraw::ResetForTesting();
}

TEST_F(GpuViewTest, SuspendReleasesEverythingAndResumeRebuildsTheToolkit)
{
    ASSERT_TRUE(View::Create());
    for (int round = 0; round < 2; ++round) {
        View::SuspendRendering();
        EXPECT_TRUE(View::GetState().paused);
        EXPECT_FALSE(View::GetState().imguiInitialized);
        EXPECT_FALSE(View::GetState().hasContext);
        EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
        EXPECT_FALSE(View::DrawFrame());

        View::ResumeRendering();
        EXPECT_FALSE(View::GetState().paused);
        EXPECT_TRUE(View::GetState().imguiInitialized);
        EXPECT_TRUE(View::DrawFrame());
    }
    EXPECT_EQ(Count("setUp"), 3);
    EXPECT_EQ(Count("forget"), 2);
    EXPECT_EQ(Count("shutdownRenderer"), 2);
    EXPECT_EQ(Count("destroyContext"), 2);

    // Resuming while the toolkit still runs only unpauses.
    calls.clear();
    View::ResumeRendering();
    EXPECT_TRUE(calls.empty());
}

TEST_F(GpuViewTest, FailedResumeStaysPausedAndReleasedUntilTheNextTry)
{
    ASSERT_TRUE(View::Create());
    View::SuspendRendering();

    contextOk = false;
    View::ResumeRendering();
    EXPECT_TRUE(View::GetState().paused);
    EXPECT_FALSE(View::GetState().hasContext);

    contextOk = true;
    platformOk = false;
    calls.clear();
    View::ResumeRendering();
    EXPECT_TRUE(View::GetState().paused);
    EXPECT_FALSE(View::GetState().hasContext);
    EXPECT_FALSE(View::GetState().rendererInitialized);
    EXPECT_EQ(calls, (std::vector<std::string>{"createContext", "initRenderer", "initPlatform", "shutdownRenderer",
                                               "destroyContext"}));
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
    EXPECT_TRUE(fatal.empty()) << "a resume fails silently";

    platformOk = true;
    View::ResumeRendering();
    EXPECT_FALSE(View::GetState().paused);
    EXPECT_TRUE(View::GetState().imguiInitialized);
}

TEST_F(GpuViewTest, FirstShowingFailuresAreFatalWithOpenGlTexts)
{
    struct Case {
        bool context, current, renderer;
        const char* message;
    };
    const Case cases[] = {
        {false, true, true, View::kNoOpenGlMessage},
        {true, false, true, View::kNoCurrentContextMessage},
        {true, true, false, View::kRendererFailedMessage},
    };
    for (const Case& c : cases) {
        View::ResetForTesting();
        SetUp();
        fatal.clear();
        contextOk = c.context;
        currentOk = c.current;
        rendererOk = c.renderer;
        EXPECT_FALSE(View::Create()) << c.message;
        EXPECT_FALSE(View::GetState().hasContext);
        EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
        ProcessPendingLogs();
        EXPECT_EQ(fatal, std::vector<std::string>{c.message});
        EXPECT_EQ(std::string(c.message).find("Metal"), std::string::npos);
    }
}

TEST_F(GpuViewTest, ShutdownImGuiDoesNothingWhenNotRunning)
{
    View::ShutdownImGui();
    EXPECT_TRUE(calls.empty());
}

// With the display gone the back-ends must not be asked to free anything (it
// would go through the display); the layout file is still written.
TEST_F(GpuViewTest, ALostDisplayKeepsTheLayoutFileAndCallsNoBackEnd)
{
    ASSERT_TRUE(View::Create());
    ASSERT_TRUE(View::DrawFrame());
    const TavrinTest::TempDir folder;
    const std::string layoutFile = (folder.path / "ui.ini").string();
    ImGui::GetIO().IniFilename = layoutFile.c_str();
    calls.clear();

    View::AbandonWithoutDisplay();

    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(std::filesystem::exists(layoutFile));
    EXPECT_FALSE(View::GetState().imguiInitialized);
    EXPECT_FALSE(View::GetState().hasContext);
    EXPECT_FALSE(View::WantsFrames());
    // What the end of the process would take along.
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::DestroyContext();
}

// Keys tapped quicker than a frame: the press and the release of each reach
// the program in one batch of events, before the frame that should see them
// (a busy machine, a remote desktop, an input tool, a fast typist). A popup
// holds a name field being edited, as the save popups do.
class QuickKeysTest : public GpuViewTest {
protected:
    void SetUp() override
    {
        GpuViewTest::SetUp();
        Redraw::ResetForTesting();
        Redraw::SetClockForTesting([this] { return now; });
        ASSERT_TRUE(View::Create());
        TavrinTest::MapKeysAsSdlBackEnd(ImGui::GetIO());
        View::SetDrawInterface([this] { Draw(); });
        // As SDL's back end reads the mouse: where the last event left it,
        // whatever came between two frames.
        readLiveInput = [this](ImGuiIO& io) {
            io.MousePos = livePointer;
            for (int button = 0; button < 3; ++button)
                io.MouseDown[button] = liveDown[button];
        };
        // A menu with Ctrl+Z, chosen by its key equivalent.
        Menu edit{"menu.edit", {}, {}};
        MenuEntry undo;
        undo.labelKey = "menu.undo";
        undo.shortcut = "Z";
        edit.entries.push_back(undo);
        menus = {edit};
        MenuBridge::ResetForTesting();
        MenuBridge::SetModelHooksForTesting(
            {[this]() -> const std::vector<Menu>& { return menus; }, [this](std::uint64_t, std::uint64_t) {
                                                 ++undos;
                                                 if (onUndo)
                                                     onUndo();
                                             }});
        MenuBridge::BuildMainMenu();
        Settle();
    }
    void TearDown() override
    {
        MenuBridge::ResetForTesting();
        GpuViewTest::TearDown();
    }

    void Draw()
    {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("Keys", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
        if (openPopup) {
            ImGui::OpenPopup("Name");
            openPopup = false;
        }
        popupOpen = ImGui::BeginPopup("Name");
        if (popupOpen) {
            if (ImGui::IsWindowAppearing())
                ImGui::SetKeyboardFocusHere();
            ImGui::InputText("##name", name, sizeof name);
            fieldActive = ImGui::IsItemActive();
            CloseCurrentPopupOnEscape();
            ImGui::EndPopup();
        }
        ImGui::End();
        if (drawMore)
            drawMore();
    }

    // Every frame the program asks for, as the event loop draws them.
    void Settle()
    {
        for (int frame = 0; frame < 40; ++frame) {
            const std::optional<double> next = Redraw::NextFrameTime();
            if (!next)
                return;
            now = std::max(now, *next);
            ASSERT_TRUE(Redraw::TakeFrameIfDue(now));
            View::DrawFrame();
        }
        FAIL() << "the frames never stop";
    }

    static SDL_Event Key(SDL_Scancode code, bool down, Uint16 mod = KMOD_NONE)
    {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.key.keysym.scancode = code;
        if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z)
            event.key.keysym.sym = SDLK_a + (code - SDL_SCANCODE_A);
        event.key.keysym.mod = mod;
        return event;
    }
    static SDL_Event Button(bool down, ImVec2 at = ImVec2(900.0f, 700.0f))
    {
        SDL_Event event{};
        event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.button = SDL_BUTTON_LEFT;
        event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.button.x = static_cast<Sint32>(at.x);
        event.button.y = static_cast<Sint32>(at.y);
        return event;
    }
    static SDL_Event Motion(ImVec2 to)
    {
        SDL_Event event{};
        event.type = SDL_MOUSEMOTION;
        event.motion.x = static_cast<Sint32>(to.x);
        event.motion.y = static_cast<Sint32>(to.y);
        return event;
    }
    static SDL_Event Text(const char* text)
    {
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        std::snprintf(event.text.text, sizeof event.text.text, "%s", text);
        return event;
    }
    // A key with Ctrl held around it, as SDL reports the modifiers.
    static std::vector<SDL_Event> CtrlTap(SDL_Scancode code)
    {
        return {Key(SDL_SCANCODE_LCTRL, true, KMOD_LCTRL), Key(code, true, KMOD_LCTRL),
                Key(code, false, KMOD_LCTRL), Key(SDL_SCANCODE_LCTRL, false)};
    }

    // One batch: every event handled before the next frame.
    void Batch(const std::vector<SDL_Event>& events)
    {
        for (const SDL_Event& event : events) {
            View::HandleSdlEvent(event);
            if (event.type == SDL_MOUSEMOTION)
                livePointer = ImVec2(static_cast<float>(event.motion.x), static_cast<float>(event.motion.y));
            if (event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP) {
                livePointer = ImVec2(static_cast<float>(event.button.x), static_cast<float>(event.button.y));
                const int button = event.button.button == SDL_BUTTON_LEFT ? 0
                                   : event.button.button == SDL_BUTTON_RIGHT ? 1
                                                                             : 2;
                liveDown[button] = event.type == SDL_MOUSEBUTTONDOWN;
            }
        }
        Settle();
    }

    std::vector<Menu> menus;
    int undos = 0;
    double now = 100.0;
    bool openPopup = true;
    bool popupOpen = false;
    bool fieldActive = false;
    char name[32] = "abc";
    ImVec2 livePointer = ImVec2(-FLT_MAX, -FLT_MAX);
    bool liveDown[3] = {false, false, false};
    // Drawn after the popup's window.
    std::function<void()> drawMore;
    std::function<void()> onUndo;
};

TEST_F(QuickKeysTest, KeysTappedWithinOneBatchOfEventsAreAllSeen)
{
    ASSERT_TRUE(popupOpen && fieldActive) << "the name field is being edited";

    // End (the name is selected when the popup opens), then two Backspaces
    // delete two characters. Sent with nothing between them, the release of
    // the first and the press of the second share their time, and SDL
    // reports them as one repeat of the first press.
    SDL_Event merged = Key(SDL_SCANCODE_BACKSPACE, true);
    merged.key.repeat = 1;
    Batch({Key(SDL_SCANCODE_END, true), Key(SDL_SCANCODE_END, false), Key(SDL_SCANCODE_BACKSPACE, true), merged,
           Key(SDL_SCANCODE_BACKSPACE, false)});
    EXPECT_STREQ(name, "a");

    // Ctrl+A let go before the frame still selects all, before the letter
    // typed after it in the same batch.
    std::vector<SDL_Event> selectAndType = CtrlTap(SDL_SCANCODE_A);
    for (const SDL_Event& event : {Key(SDL_SCANCODE_J, true, KMOD_LSHIFT), Text("J"), Key(SDL_SCANCODE_J, false)})
        selectAndType.push_back(event);
    Batch(selectAndType);
    EXPECT_STREQ(name, "J");

    // Ctrl+Z tapped twice with Ctrl held undoes both steps of that: the
    // typed letter, then the deleted selection.
    Batch({Key(SDL_SCANCODE_LCTRL, true, KMOD_LCTRL), Key(SDL_SCANCODE_Z, true, KMOD_LCTRL),
           Key(SDL_SCANCODE_Z, false, KMOD_LCTRL), Key(SDL_SCANCODE_Z, true, KMOD_LCTRL),
           Key(SDL_SCANCODE_Z, false, KMOD_LCTRL), Key(SDL_SCANCODE_LCTRL, false)});
    EXPECT_STREQ(name, "a");

    EXPECT_EQ(undos, 0) << "the text field keeps Ctrl+Z";

    // One Escape closes the popup (and takes back the edit).
    Batch({Key(SDL_SCANCODE_ESCAPE, true), Key(SDL_SCANCODE_ESCAPE, false)});
    EXPECT_FALSE(popupOpen) << "the popup stayed open";
    EXPECT_FALSE(KeyQueue::HasWaiting());

    // A quick click outside the field right after the last keys ends the
    // edit only once they are in: End, a letter, and the click that closes
    // the popup, all in one batch.
    openPopup = true;
    RequestRedraw();
    Settle();
    ASSERT_TRUE(popupOpen && fieldActive);
    Batch({Key(SDL_SCANCODE_END, true), Key(SDL_SCANCODE_END, false), Key(SDL_SCANCODE_Q, true), Text("q"),
           Key(SDL_SCANCODE_Q, false), Button(true), Button(false)});
    EXPECT_STREQ(name, "abcq") << "the click overtook the keys";
    EXPECT_FALSE(popupOpen) << "the click was lost";
    RequestRedraw();
    Settle();
    ASSERT_FALSE(ImGui::GetIO().WantTextInput);

    // Out of the text field, Ctrl+Z tapped twice with nothing between the
    // taps is the menu's undo twice, though SDL reports the second press as
    // a repeat of the first. A key held until the keyboard repeats it is
    // one press.
    SDL_Event again = Key(SDL_SCANCODE_Z, true, KMOD_LCTRL);
    again.key.repeat = 1;
    Batch({Key(SDL_SCANCODE_LCTRL, true, KMOD_LCTRL), Key(SDL_SCANCODE_Z, true, KMOD_LCTRL), again,
           Key(SDL_SCANCODE_Z, false, KMOD_LCTRL), Key(SDL_SCANCODE_LCTRL, false)});
    EXPECT_EQ(undos, 2);
    SDL_Event held = Key(SDL_SCANCODE_Z, true, KMOD_LCTRL);
    held.key.timestamp = 1000;
    SDL_Event repeated = held;
    repeated.key.repeat = 1;
    repeated.key.timestamp = 1500;
    Batch({Key(SDL_SCANCODE_LCTRL, true, KMOD_LCTRL), held, repeated, Key(SDL_SCANCODE_Z, false, KMOD_LCTRL),
           Key(SDL_SCANCODE_LCTRL, false)});
    EXPECT_EQ(undos, 3);
}

// The mouse quicker than frames: a stroke let go right behind its last
// motion, and clicks closer together than a frame, each reach the program in
// one batch of events. A modifier's channel buttons, painted by a drag, and a
// button that counts its clicks.
class QuickPointerTest : public QuickKeysTest {
protected:
    QuickPointerTest()
    {
        openPopup = false;
        drawMore = [this] {
            ImGui::SetNextWindowPos(ImVec2(0, 200));
            ImGui::SetNextWindowSize(ImVec2(900, 400));
            ImGui::Begin("Pointer");
            DrawChannelSelectorArea(channels, "channels");
            if (ImGui::Button("Add"))
                ++clicks;
            ItemProbe::Note("add");
            ImGui::End();
        };
    }

    ImVec2 Channel(int channel) const { return TavrinTest::ProbeCenter("channel_button", channel - 1); }

    TavrinTest::ItemProbeScope probe;
    std::uint16_t channels = 0;
    int clicks = 0;
};

TEST_F(QuickPointerTest, AStrokeLetGoBehindItsLastMotionPaintsEveryButtonItPassed)
{
    const ImVec2 from = Channel(3);
    const ImVec2 to = Channel(14);
    ASSERT_LT(from.x, to.x);
    ASSERT_EQ(from.y, to.y) << "the buttons lie in one row";
    // Where the pointer was `t` of the way.
    const auto along = [&](float t) { return ImVec2(std::round(from.x + (to.x - from.x) * t), from.y); };
    struct Form {
        const char* name;
        std::vector<std::vector<SDL_Event>> batches;
    };
    const std::vector<Form> forms = {
        {"press, moves and release in one batch",
         {{Motion(from), Button(true, from), Motion(along(0.3f)), Motion(along(0.7f)), Motion(to), Button(false, to)}}},
        {"the press seen, then one move and the release",
         {{Motion(from), Button(true, from)}, {Motion(to), Button(false, to)}}},
        {"the press seen, then a release away from the last motion",
         {{Motion(from), Button(true, from)}, {Motion(along(0.5f)), Button(false, to)}}},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        channels = 0;
        Batch({Motion(ImVec2(850.0f, 250.0f))});
        for (const std::vector<SDL_Event>& batch : form.batches)
            Batch(batch);
        EXPECT_EQ(channels, 0x3FFC) << "channels 3 to 14 are set, no other";
        EXPECT_FALSE(ImGui::IsMouseDown(ImGuiMouseButton_Left));
        EXPECT_FALSE(KeyQueue::HasWaiting());
    }
}

TEST_F(QuickPointerTest, ClicksCloserThanAFrameAreEachAClick)
{
    const ImVec2 add = TavrinTest::ProbeCenter("add");
    // Five clicks, the pointer coming to the button with the first.
    std::vector<SDL_Event> fiveClicks = {Motion(add)};
    for (int i = 0; i < 5; ++i) {
        fiveClicks.push_back(Button(true, add));
        fiveClicks.push_back(Button(false, add));
    }
    Batch(fiveClicks);
    EXPECT_EQ(clicks, 5);

    // A click elsewhere and back again, all before a frame: the first press
    // and release count where they were made, and not on the button.
    const ImVec2 away(add.x + 300.0f, add.y);
    Batch({Motion(away), Button(true, away), Button(false, away), Motion(add), Button(true, add), Button(false, add)});
    EXPECT_EQ(clicks, 6);

    // Ctrl+Z right behind a click, before a frame: the menu's undo comes
    // after the click has done its work.
    int clicksAtUndo = -1;
    onUndo = [&] { clicksAtUndo = clicks; };
    std::vector<SDL_Event> clickAndUndo = {Button(true, add), Button(false, add)};
    for (const SDL_Event& key : CtrlTap(SDL_SCANCODE_Z))
        clickAndUndo.push_back(key);
    Batch(clickAndUndo);
    EXPECT_EQ(undos, 1);
    EXPECT_EQ(clicksAtUndo, 7) << "the undo overtook the click";
    onUndo = nullptr;
    EXPECT_FALSE(KeyQueue::HasWaiting());
}

// The wheel in turn with clicks and motion: each notch scrolls the window
// under the pointer where it turned, whatever moves and clicks come before
// or behind it in the same batch. Two scrolling lists, one above the other,
// that stay in place as docked panes do.
class QuickWheelTest : public QuickKeysTest {
protected:
    struct List {
        const char* name;
        ImVec2 at;
        float scroll = 0.0f;
        bool reset = false;
    };

    QuickWheelTest()
    {
        openPopup = false;
        drawMore = [this] {
            for (List* list : {&upper, &lower}) {
                ImGui::SetNextWindowPos(list->at);
                ImGui::SetNextWindowSize(ImVec2(300.0f, 340.0f));
                ImGui::Begin(list->name, nullptr, ImGuiWindowFlags_NoMove);
                if (list->reset)
                    ImGui::SetScrollY(0.0f);
                list->reset = false;
                for (int line = 0; line < 80; ++line)
                    ImGui::Text("line %d", line);
                list->scroll = ImGui::GetScrollY();
                ImGui::End();
            }
        };
    }

    // A notch towards the user (down the list) where SDL had the pointer.
    static SDL_Event Wheel(ImVec2 at)
    {
        SDL_Event event{};
        event.type = SDL_MOUSEWHEEL;
        event.wheel.y = -1;
        event.wheel.mouseX = static_cast<Sint32>(at.x);
        event.wheel.mouseY = static_cast<Sint32>(at.y);
        return event;
    }

    List upper{"Upper", ImVec2(920.0f, 20.0f)};
    List lower{"Lower", ImVec2(920.0f, 420.0f)};
};

TEST_F(QuickWheelTest, TheWheelScrollsWhatIsUnderThePointerWhenItTurns)
{
    const ImVec2 onUpper(1070.0f, 150.0f);
    const ImVec2 onLower(1070.0f, 550.0f);
    const ImVec2 away(600.0f, 700.0f);
    Batch({Motion(onUpper), Wheel(onUpper)});
    const float notch = upper.scroll;
    ASSERT_GT(notch, 0.0f);

    struct Case {
        const char* name;
        std::vector<SDL_Event> batch;
        int upperNotches;
        int lowerNotches;
    };
    const std::vector<Case> cases = {
        {"a click on the upper list, a move to the lower and three notches",
         {Motion(onUpper), Button(true, onUpper), Button(false, onUpper), Motion(onLower), Wheel(onLower),
          Wheel(onLower), Wheel(onLower)},
         0, 3},
        {"three notches over the upper list, a move to the lower and a click there",
         {Motion(onUpper), Wheel(onUpper), Wheel(onUpper), Wheel(onUpper), Motion(onLower), Button(true, onLower),
          Button(false, onLower)},
         3, 0},
        {"a notch over each in turn, and back",
         {Motion(onUpper), Wheel(onUpper), Motion(onLower), Wheel(onLower), Motion(onUpper), Wheel(onUpper)}, 2, 1},
        {"a press held on the upper list, three notches over the lower, the release there",
         {Motion(onUpper), Button(true, onUpper), Motion(onLower), Wheel(onLower), Wheel(onLower), Wheel(onLower),
          Button(false, onLower)},
         0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        upper.reset = lower.reset = true;
        Batch({Motion(away)});
        ASSERT_EQ(upper.scroll, 0.0f);
        ASSERT_EQ(lower.scroll, 0.0f);
        Batch(c.batch);
        EXPECT_EQ(upper.scroll, notch * static_cast<float>(c.upperNotches));
        EXPECT_EQ(lower.scroll, notch * static_cast<float>(c.lowerNotches));
        EXPECT_FALSE(KeyQueue::HasWaiting());
    }
}

// A pane's tab dragged to another pane and let go right behind its last
// motion, all in one batch: it docks where it was let go, as when held. Two
// panes side by side, two windows in the left one.
class QuickDockTest : public QuickKeysTest {
protected:
    static constexpr ImGuiID kRoot = 0x51D0C;

    QuickDockTest()
    {
        openPopup = false;
        drawMore = [] {
            if (!Dock::NodeExists(kRoot)) {
                Dock::AddRootNode(kRoot, ImVec2(1280.0f, 700.0f));
                ImGuiID right = 0;
                ImGuiID left = 0;
                Dock::SplitNode(kRoot, ImGuiDir_Right, 0.4f, &right, &left);
                Dock::DockWindow("###first", left);
                Dock::DockWindow("###second", left);
                Dock::DockWindow("###third", right);
                Dock::FinishLayout(kRoot);
            }
            Dock::BeginLayout(kRoot, ImVec2(0.0f, 100.0f), ImVec2(1280.0f, 800.0f));
            for (const char* title : {"First###first", "Second###second", "Third###third"}) {
                if (Dock::Begin(title))
                    ImGui::TextUnformatted(title);
                Dock::End();
            }
            Dock::EndLayout();
        };
    }
    void SetUp() override
    {
        Dock::ResetForTesting();
        QuickKeysTest::SetUp();
        // The layout stays in memory.
        ImGui::GetIO().IniFilename = nullptr;
    }
    void TearDown() override
    {
        QuickKeysTest::TearDown();
        Dock::ResetForTesting();
    }
};

TEST_F(QuickDockTest, ATabDraggedAndLetGoInOneBatchDocksWhereItWasLetGo)
{
    const ImGuiID left = Dock::GetWindowNode("first");
    const ImGuiID right = Dock::GetWindowNode("third");
    ASSERT_NE(left, 0u);
    ASSERT_NE(right, 0u);
    const ImRect rightPane = Dock::GetNodeInfo(right).rect;
    const float strip = ImGui::GetFrameHeight();
    struct Case {
        const char* name;
        ImVec2 to;
        // The pane it ends in; 0: it floats.
        ImGuiID pane;
    };
    const std::vector<Case> cases = {
        {"onto the other pane's middle", ImVec2(rightPane.GetCenter().x, rightPane.GetCenter().y + strip * 0.5f),
         right},
        {"onto the other pane's tab strip", ImVec2(rightPane.Max.x - 40.0f, rightPane.Min.y + strip * 0.5f), right},
        {"elsewhere in the other pane", ImVec2(rightPane.Max.x - 40.0f, rightPane.Max.y - 40.0f), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Back in the left pane, behind the first tab.
        Dock::DockWindow("###second", left);
        RequestRedraw();
        Settle();
        ImRect tab;
        ASSERT_TRUE(Dock::GetTabRect("second", &tab));
        const ImVec2 from = tab.GetCenter();
        std::vector<SDL_Event> batch = {Motion(from), Button(true, from)};
        for (int step = 1; step <= 4; ++step) {
            const float t = static_cast<float>(step) / 4.0f;
            batch.push_back(Motion(ImVec2(std::round(from.x + (c.to.x - from.x) * t),
                                          std::round(from.y + (c.to.y - from.y) * t))));
        }
        batch.push_back(Button(false, ImVec2(std::round(c.to.x), std::round(c.to.y))));
        Batch(batch);
        EXPECT_EQ(Dock::GetWindowNode("second"), c.pane);
        if (c.pane != 0) {
            EXPECT_EQ(Dock::GetNodeInfo(c.pane).selected, "second");
        }
        EXPECT_FALSE(KeyQueue::HasWaiting());
    }
}

// The toolkit's layout file path is fixed for the whole process by the first
// toolkit set-up (the toolkit keeps only a pointer to its text), just as the
// program keeps one application-data folder for its whole run. Every run of
// the smoke test in one process (--gtest_repeat) therefore uses this one
// folder as $XDG_DATA_HOME, emptied at the start of each run.
const std::filesystem::path& SmokeTestDataRoot()
{
    static const TavrinTest::TempDir root;
    return root.path;
}

// Points $XDG_DATA_HOME at SmokeTestDataRoot() with a fresh, empty
// application-data folder, and restores the previous value afterwards.
struct SmokeTestAppData {
    SmokeTestAppData()
    {
        if (const char* value = std::getenv("XDG_DATA_HOME")) {
            previous = value;
            hadPrevious = true;
        }
        ::setenv("XDG_DATA_HOME", root.c_str(), 1);
        std::error_code ignored;
        std::filesystem::remove_all(AppDir(), ignored);
        std::filesystem::remove(root / "shot.png", ignored);
    }
    ~SmokeTestAppData()
    {
        if (hadPrevious)
            ::setenv("XDG_DATA_HOME", previous.c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    std::filesystem::path AppDir() const { return root / "Tavrin Pro"; }

    const std::filesystem::path root = SmokeTestDataRoot();
    std::string previous;
    bool hadPrevious = false;
};

// A real window and OpenGL context under SDL's offscreen driver, drawn and
// captured, with the shell's window and view hooks from the SDL edge.
TEST(GpuViewSmokeTest, OffscreenWindowDrawsTheMenuBar)
{
    // No display needed: SDL's offscreen driver, whatever the environment
    // says.
    const char* previousDriver = std::getenv("SDL_VIDEODRIVER");
    const std::string previous = previousDriver ? previousDriver : "";
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    struct RestoreDriver {
        std::string value;
        bool had;
        ~RestoreDriver()
        {
            if (had)
                ::setenv("SDL_VIDEODRIVER", value.c_str(), 1);
            else
                ::unsetenv("SDL_VIDEODRIVER");
        }
    } restoreDriver{previous, previousDriver != nullptr};
    SmokeTestAppData appData;
    ASSERT_FALSE(appData.root.empty());
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        GTEST_SKIP() << "no SDL video: " << SDL_GetError();
    Logging::ResetForTesting();
    Logging::SetOutputForTesting([](std::string_view) {});
    Logging::SetDialogForTesting([](std::string_view, std::string_view) {});
    HostShell::ResetForTesting();
    MenuBridge::ResetForTesting();
    View::ResetForTesting();
    g_settings = Settings{};
    View::InstallSdlEdge();
    int ticks = 0;
    HostShell::GetHooks().initCore = [] { return 0; };
    HostShell::GetHooks().shutdownCore = [] {};
    HostShell::GetHooks().processEvents = [&ticks] { ++ticks; };
    HostShell::Launch();

    if (!View::GetState().imguiInitialized) {
        HostShell::TerminateWithoutAsking();
        View::DestroyWindow();
        SDL_Quit();
        GTEST_SKIP() << "no OpenGL 3.3 core context under the offscreen driver here";
    }
    ASSERT_NE(View::GetWindow(), nullptr);
    int width = 0, height = 0;
    SDL_GetWindowSize(View::GetWindow(), &width, &height);
    EXPECT_GE(width, HostShell::kMinimumContentWidth);
    EXPECT_GE(height, HostShell::kMinimumContentHeight);

    const std::filesystem::path shot = appData.root / "shot.png";
    View::RequestScreenshot(shot);
    EXPECT_TRUE(View::DrawFrame());
    EXPECT_TRUE(std::filesystem::exists(shot));
    HostShell::Tick();
    EXPECT_EQ(ticks, 1);

    // Hidden: the context and toolkit go; shown again: rebuilt.
    HostShell::HideToStatusItem();
    EXPECT_FALSE(View::GetState().imguiInitialized);
    HostShell::ShowApplicationWindow();
    EXPECT_TRUE(View::GetState().imguiInitialized);
    EXPECT_TRUE(View::DrawFrame());

    HostShell::TerminateWithoutAsking();
    EXPECT_TRUE(std::filesystem::exists(appData.AppDir() / "window.json"));
    EXPECT_TRUE(std::filesystem::exists(appData.AppDir() / "ui.ini"));
    View::DestroyWindow();
    MainThreadTasks::ResetForTesting();
    HostShell::ResetForTesting();
    MenuBridge::ResetForTesting();
    View::ResetForTesting();
    Logging::ResetForTesting();
    SDL_Quit();
}

} // namespace
