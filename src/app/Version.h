#pragma once

namespace Tavrin {

// The built-in version, compared with the update service's answer and
// logged at start-up.
inline constexpr const char* kVersion = "1.0.0-3zuv7e5";
// The product's display name: dialog titles, the application-data folder.
inline constexpr const char* kDisplayName = "Tavrin Pro";
// The product web page and the documentation site, opened from the help
// menu and the about and welcome dialogs. Placeholders until the addresses
// are chosen.
inline constexpr const char* kProductPageUrl = "https://tavrin.example.com/";
inline constexpr const char* kDocumentationUrl = "https://tavrin.example.com/docs/";

} // namespace Tavrin
