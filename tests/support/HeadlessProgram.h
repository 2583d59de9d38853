// The program as its host runs it, without a window or a renderer: the core
// started over the files of the current application-data folder, a toolkit
// context set up by the interface's own set-up (real fonts, theme, scale),
// and frames drawn the way the GPU view draws them (the menu bar, then the
// whole interface). For the frame benchmark and the soak test.
//
// The caller prepares the folder (and in-process devices) before
// construction and resets the core's globals after destruction when the
// process goes on.
#pragma once

#include <imgui.h>

#include <memory>

#include "support/HeadlessImGui.h"

namespace TavrinTest {

class HeadlessProgram {
public:
    explicit HeadlessProgram(ImVec2 displaySize = ImVec2(1280.0f, 800.0f));
    // Destroys the toolkit context first (writing its layout file), then
    // stops the core in order.
    ~HeadlessProgram();
    HeadlessProgram(const HeadlessProgram&) = delete;
    HeadlessProgram& operator=(const HeadlessProgram&) = delete;

    // Tavrin::Init's result: 0 when the core runs.
    int InitStatus() const { return m_initStatus; }
    HeadlessImGui& Ui() { return *m_ui; }

    // A new toolkit context in place of the current one, set up the same
    // way, as the host does when the window is shown again after hiding.
    void ReopenInterface();
    // One tick of the core (the window counts as visible).
    void Tick();
    // One frame: the pending font rebuild, the frame's localisation reset,
    // the menu bar and Tavrin::RenderUserInterface between the toolkit's
    // new-frame and render calls.
    void Frame();
    // The frame's drawing alone, for callers that run HeadlessImGui's
    // gestures (which run their own frames).
    static void Draw();

private:
    int m_initStatus = -1;
    std::unique_ptr<HeadlessImGui> m_ui;
};

} // namespace TavrinTest
