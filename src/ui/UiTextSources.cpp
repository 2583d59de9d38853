/*
 * Walks the program's live lists and hands their texts to NoteUiText. Route names and the scripts
 * of all their modifier chains are walked only when the caller's hash changes; the other names go
 * out on every call, which relies on NoteUiText being cheap for characters seen before. The last
 * hash is the only state kept here.
 */
#include "ui/UiTextSources.h"

#include "app/ProgramState.h"
#include "model/EditorState.h"
#include "model/Presets.h"
#include "model/RemoteControl.h"
#include "model/Settings.h"
#include "ui/UiFonts.h"

#include <optional>
#include <vector>

namespace Tavrin::Ui {

namespace {

// Empty until the first call, so that call notes the routes whatever their hash; a plain integer
// starting at 0 would skip them if the hash were 0.
std::optional<std::uint64_t> g_notedRoutesHash;

void NoteChain(const std::vector<Tavrin::Modifier>& chain)
{
    for (const Tavrin::Modifier& modifier : chain)
        NoteUiText(modifier.luaScript);
}

void NoteRoutes()
{
    for (const Route& route : g_routes) {
        NoteUiText(route.name);
        NoteChain(route.modifiers);
        for (const auto& [port, chain] : route.inputModifiers)
            NoteChain(chain);
        for (const auto& [port, chain] : route.outputModifiers)
            NoteChain(chain);
    }
}

} // namespace

void NoteUserTexts(std::uint64_t routesHash)
{
    if (g_notedRoutesHash != routesHash) {
        g_notedRoutesHash = routesHash;
        NoteRoutes();
    }
    for (const Port& port : g_ports) {
        NoteUiText(port.endpointName);
        NoteUiText(port.name);
        NoteUiText(port.customName);
    }
    for (const std::string& name : g_routePresetNames)
        NoteUiText(name);
    for (const std::string& name : g_editorState.recentRoutePresets)
        NoteUiText(name);
    for (const RemoteControlMapping& mapping : g_remoteControlConfig.mappings)
        NoteUiText(mapping.presetName);
    NoteUiText(g_settings.startupRoutePreset);
    NoteUiText(g_settings.audioDevice);
}

void ResetUserTextsForTesting()
{
    g_notedRoutesHash.reset();
}

} // namespace Tavrin::Ui
