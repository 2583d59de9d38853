#pragma once

namespace Tavrin {

// The built-in version, compared with the update service's answer and
// logged at start-up.
inline constexpr const char* kVersion = "1.0.0-3zuv7e5";
// The product's display name: dialog titles, the application-data folder.
inline constexpr const char* kDisplayName = "Tavrin Pro";

} // namespace Tavrin
