// The product web page and the documentation, opened from the help menu, the
// about and welcome dialogs and the update link.
//
// The project has no web site of its own yet, so the built-in addresses are
// placeholders under a reserved example domain. While an address stays one,
// nothing links to it: the web page is not offered at all, and the
// documentation is the README that comes with the program (installed under
// share/doc/tavrin-pro beside the program's lib folder, or the source tree's
// for a program run from its build folder). A build names real addresses
// with the CMake options TAVRIN_PRODUCT_PAGE_URL and TAVRIN_DOCUMENTATION_URL,
// a run with the environment variables of the same names.
//
// Main thread only.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace Tavrin::WebPages {

inline constexpr std::string_view kPlaceholderProductPageUrl = "https://tavrin.example.com/";
inline constexpr std::string_view kPlaceholderDocumentationUrl = "https://tavrin.example.com/docs/";
inline constexpr const char* kProductPageVariable = "TAVRIN_PRODUCT_PAGE_URL";
inline constexpr const char* kDocumentationVariable = "TAVRIN_DOCUMENTATION_URL";

// The web page's address when one is known (an http or https link that is
// not the placeholder); empty otherwise.
std::string GetProductPageUrl();
bool HasProductPage();
// Opens the web page; false, and nothing opened, when there is none.
bool OpenProductPage();

// The documentation site's address when one is known; empty otherwise.
std::string GetDocumentationUrl();
// The README that comes with the program: the installed one
// ("<prefix>/share/doc/tavrin-pro/README.md" for a program in
// "<prefix>/lib/tavrin-pro"), else the source tree's; empty when neither
// exists. Looked up once.
std::filesystem::path GetLocalDocumentation();
// There is documentation to open: the site, or else the local README.
bool HasDocumentation();
// Opens the documentation site, or else the local README; false when there
// is neither or the desktop refused.
bool OpenDocumentation();

// Replace the addresses for this run (the built-in ones until then).
void SetProductPageUrl(std::string url);
void SetDocumentationUrl(std::string url);
// Takes each address from its environment variable when that is set and not
// empty (start-up calls this).
void ApplyFromEnvironment();

// The built-in addresses again, and the README looked up afresh.
void ResetForTesting();

} // namespace Tavrin::WebPages
