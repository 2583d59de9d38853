// The main menu model's entry builders (the model itself and its invocation
// are declared with the host's entry points in app/CoreEntryPoints.h).
#pragma once

#include <functional>
#include <string>

#include "app/CoreEntryPoints.h"

namespace Tavrin {

// An Action entry with the given fields and no check mark.
MenuEntry MakeMenuAction(std::string labelKey, MenuIconArgument icon, std::function<void()> action,
                         std::string shortcut = {}, bool appMenu = false, std::function<bool()> enabled = {},
                         std::function<bool()> visible = {});
// A Selectable entry: always enabled and visible, checked by `checked`.
MenuEntry MakeMenuSelectable(std::string labelKey, MenuIconArgument icon, std::function<void()> action,
                             std::function<bool()> checked, std::string shortcut = {}, bool appMenu = false);

} // namespace Tavrin
