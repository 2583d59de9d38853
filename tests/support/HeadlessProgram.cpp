/*
 * Starts the core, then builds a toolkit context on top of it, and takes them down in the opposite
 * order. Tick drives the core and Frame the interface; neither calls the other, so the caller
 * decides how they interleave.
 */
#include "support/HeadlessProgram.h"

#include "app/CoreEntryPoints.h"
#include "app/Localization.h"
#include "app/MenuBridge.h"
#include "ui/ImGuiSetup.h"

namespace TavrinTest {

HeadlessProgram::HeadlessProgram(ImVec2 displaySize)
{
    m_initStatus = Tavrin::Init();
    Tavrin::SetWindowVisible(true);
    HeadlessImGuiOptions options;
    options.displaySize = displaySize;
    options.builtInFont = false;
    m_ui = std::make_unique<HeadlessImGui>(options);
    Tavrin::InitImGui(1.0f);
}

void HeadlessProgram::ReopenInterface()
{
    const HeadlessImGuiOptions options{.displaySize = m_ui->IO().DisplaySize, .builtInFont = false};
    // The old context goes before the new one is made, or the new fixture would remember it as the
    // context to restore.
    m_ui.reset();
    m_ui = std::make_unique<HeadlessImGui>(options);
    Tavrin::InitImGui(1.0f);
}

HeadlessProgram::~HeadlessProgram()
{
    m_ui.reset();
    // A core that failed to start is not shut down.
    if (m_initStatus == 0)
        Tavrin::Shutdown();
}

void HeadlessProgram::Tick()
{
    Tavrin::SetWindowVisible(true);
    Tavrin::ProcessEvents();
}

void HeadlessProgram::Draw()
{
    Tavrin::Localization::BeginFrame();
    Tavrin::MenuBridge::DrawMainMenuBar();
    Tavrin::RenderUserInterface();
}

void HeadlessProgram::Frame()
{
    // Draw is static, so it can be passed without binding an object.
    m_ui->Frame(&HeadlessProgram::Draw);
}

} // namespace TavrinTest
