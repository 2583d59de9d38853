// A preset name is a file name: the one check that every path which reads or
// writes a preset (route set, route, modifier chain, arpeggiator, backup) and
// every stored preset name (remote-control mappings, the start-up preset,
// recent presets) goes through before it becomes part of a path.
#pragma once

#include <string_view>

namespace Tavrin {

// True when the name can stand as one file name inside its folder: not
// empty, not "." or "..", and free of '/', NUL and other control characters
// (bytes below 32 and 127). Bytes from 128 up (UTF-8) and the backslash, an
// ordinary character in Linux file names ("AC\\DC"), are allowed. No accepted
// name can make a file land outside its folder.
bool IsValidPresetName(std::string_view name);

} // namespace Tavrin
