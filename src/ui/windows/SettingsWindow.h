// The settings window: the preferences of the live settings record, edited in
// place and written to "settings.json" at the end of every frame in which the
// window was open, once the left mouse button is up and the settings differ
// from the saved ones. Main thread only, inside a frame (except
// WaitForAudioDriverListing).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "audio/TavrinAudioPlayback.h"

// Draws the window while the editor state's `settingsVisible` is set; called
// every frame by the frame driver.
void RenderSettingsWindow();

namespace SettingsWindow {

// Blocks until a listing of audio drivers that the window started has ended.
// Shutdown calls it before audio playback stops: a listing left running
// would reach into the audio layer after it was shut down.
void WaitForAudioDriverListing();

// ---- Test hooks -------------------------------------------------------------

// What lists the audio drivers on the listing's own thread (null restores
// Tavrin::AudioPlayback::EnumerateOutputDrivers).
using AudioDriverLister = std::function<std::vector<Tavrin::AudioPlayback::OutputDriver>()>;
void SetAudioDriverListerForTesting(AudioDriverLister lister);
// What the loopback knob calls once an edit ended (null restores
// Midi::SynchronizeLoopbackEndpoints).
void SetLoopbackSynchronizerForTesting(std::function<void()> synchronize);

// What the last drawn frame showed of one control, by the control's id (its
// toolkit label, or the id scope of a popup selector).
struct ShownControl {
    ImVec2 buttonCentre{0.0f, 0.0f}; // the centre of its first button
    std::string currentText;         // a popup selector's current text, or a status text
    std::vector<std::string> rows;   // a popup selector's rows
    int selectedRow = -1;            // the row the popup marks current
    bool disabled = false;
};
// Null when the control was not drawn in the last frame that drew the window.
const ShownControl* FindShownControlForTesting(std::string_view id);

// Waits for a running listing (release a blocking test lister first), then
// forgets the lists, filters and hooks.
void ResetForTesting();

} // namespace SettingsWindow
