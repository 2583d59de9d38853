// Stand-ins for the core entry points whose own units are not in the program
// yet: the main window's frame and the main menu model. Each is replaced (and
// removed from here) when its unit lands; until then the application starts,
// shows its window with the menu bar, runs the MIDI core, logs, and quits.

#include <cstddef>
#include <vector>

#include <imgui.h>

#include "app/CoreEntryPoints.h"
#include "app/FrameCoreDuties.h"
#include "app/Localization.h"
#include "app/UiServicesPending.h"
#include "app/Platform.h"
#include "model/ModelClock.h"

namespace Tavrin {

namespace {

// The message box's smallest form, so the quit question can be answered
// before the main window's own message box lands.
void DrawMessageBox()
{
    if (!g_messageBox.open)
        return;
    const char* id = "##pending_message_box";
    if (!ImGui::IsPopupOpen(id))
        ImGui::OpenPopup(id);
    if (!ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize))
        return;
    ImGui::TextUnformatted(g_messageBox.title.c_str());
    ImGui::TextUnformatted(g_messageBox.message.c_str());
    const int action = g_messageBox.actionCode;
    bool close = false;
    if (ImGui::Button(g_messageBox.actionLabel.c_str())) {
        close = true;
        if (action == kMessageBoxActionConfirmQuit)
            RequestExitConfirmed();
    }
    if (action != kMessageBoxActionNone) {
        ImGui::SameLine();
        if (ImGui::Button(Localization::Get("common.cancel"))) {
            close = true;
            if (action == kMessageBoxActionConfirmQuit)
                CancelExitRequest();
        }
    }
    if (close) {
        g_messageBox = AppMessageBox{};
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

} // namespace

// The main window replaces this: the frame's core duties and the message
// box; nothing else is drawn.
void RenderUserInterface()
{
    FrameCoreDuties::Run(ModelClock::SteadyMs(), ImGui::GetCurrentContext() && ImGui::IsMouseDown(0));
    DrawMessageBox();
}

// The main menu model replaces this stand-in: quit in the application menu
// and the window size entry, so the menu bar and its shortcuts work.
std::vector<Menu>& GetMainMenuModel()
{
    static std::vector<Menu> model = [] {
        std::vector<Menu> menus;
        Menu file;
        file.titleKey = "menu.file";
        MenuEntry quit;
        quit.labelKey = "menu.quit";
        quit.icon.symbolName = "power";
        quit.shortcut = "Q";
        quit.appMenu = true;
        quit.action = [] { RequestExit(); };
        file.entries.push_back(std::move(quit));
        menus.push_back(std::move(file));

        Menu layout;
        layout.titleKey = "menu.layout";
        MenuEntry restoreSize;
        restoreSize.labelKey = "menu.restore_default_window_size";
        restoreSize.icon.symbolName = "macwindow.on.rectangle";
        restoreSize.action = [] { Platform::RestoreDefaultWindowSize(nullptr); };
        layout.entries.push_back(std::move(restoreSize));
        menus.push_back(std::move(layout));
        return menus;
    }();
    return model;
}

void InvokeMainMenuEntry(std::uint64_t menuIndex, std::uint64_t entryIndex)
{
    std::vector<Menu>& model = GetMainMenuModel();
    if (menuIndex >= model.size() || entryIndex >= model[menuIndex].entries.size())
        return;
    const MenuEntry& entry = model[menuIndex].entries[entryIndex];
    if (entry.kind == MenuEntryKind::Separator)
        return;
    if (entry.visible && !entry.visible())
        return;
    if (entry.enabled && !entry.enabled())
        return;
    if (entry.action)
        entry.action();
}

} // namespace Tavrin
