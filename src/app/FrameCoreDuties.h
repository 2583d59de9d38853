// What every drawn frame does for the core besides drawing: saving the
// editor state lazily, publishing the route snapshot when the routes
// changed, the periodic route backup and the debounced undo step. The main
// window's frame calls it once per frame. Main thread only.
#pragma once

#include <cstdint>

namespace Tavrin::FrameCoreDuties {

// In this order: save the editor state when its hash differs from the saved
// one and the primary mouse button is up (a drag is saved once it ends);
// hash the live routes and hand the hash to the route snapshot publisher
// (which publishes only on a change); the 60 s periodic backup; the undo step
// with the same hash (held back while the button is down, so a drag is one
// step). Asks for the frame on which the next backup or the
// pending undo step is due. Returns that hash, for the routing window.
std::uint64_t Run(std::uint64_t nowMs, bool primaryMouseDown);

} // namespace Tavrin::FrameCoreDuties
