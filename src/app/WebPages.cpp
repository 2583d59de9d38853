/*
 * Decides which web page and documentation can be offered, and opens them. Two address strings
 * start from the build's values and may be replaced by the setters or from the environment. They
 * are kept as given and judged by Usable at each read, so the Has and Open functions follow a
 * change at once. Documentation falls back to a README on disk, whose search result is cached.
 */
#include "app/WebPages.h"

#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/Localization.h"
#include "app/Log.h"
#include "app/Platform.h"
#include "platform/PlatformUrl.h"

namespace Tavrin::WebPages {

namespace {

#ifdef TAVRIN_PRODUCT_PAGE_URL
constexpr std::string_view kBuiltInProductPage = TAVRIN_PRODUCT_PAGE_URL;
#else
constexpr std::string_view kBuiltInProductPage = kPlaceholderProductPageUrl;
#endif
#ifdef TAVRIN_DOCUMENTATION_URL
constexpr std::string_view kBuiltInDocumentation = TAVRIN_DOCUMENTATION_URL;
#else
constexpr std::string_view kBuiltInDocumentation = kPlaceholderDocumentationUrl;
#endif
#ifdef TAVRIN_SOURCE_README
constexpr std::string_view kSourceReadme = TAVRIN_SOURCE_README;
#else
constexpr std::string_view kSourceReadme;
#endif

std::string g_productPage(kBuiltInProductPage);
std::string g_documentation(kBuiltInDocumentation);
// Three states: unset means not searched yet, an empty path means searched and not found, and any
// other path is the README.
std::optional<std::filesystem::path> g_localDocumentation;

// A link the desktop will open, or empty for the placeholder and for text
// that is no http or https link.
std::string Usable(const std::string& url, std::string_view placeholder)
{
    // Both sides go through the same normalization, so the placeholder is recognised by its
    // normalized form and not by how it was typed.
    std::string link = Platform::Detail::NormalizeWebUrl(url, true);
    if (link == Platform::Detail::NormalizeWebUrl(placeholder, true))
        return {};
    return link;
}

bool IsFile(const std::filesystem::path& path)
{
    std::error_code error;
    // The error_code overload reports a failed lookup as false instead of throwing.
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}

std::filesystem::path FindLocalDocumentation()
{
    // The resources folder lies in "<prefix>/lib/tavrin-pro".
    const std::filesystem::path resources = Platform::GetExecutableDirectory();
    if (!resources.empty()) {
        const std::filesystem::path installed =
            (resources.parent_path() / "../../share/doc/tavrin-pro/README.md").lexically_normal();
        if (IsFile(installed))
            return installed;
    }
    const std::filesystem::path source(kSourceReadme);
    if (IsFile(source))
        return source;
    // GetLocalDocumentation caches the empty path just like a hit, so a failed search is not
    // repeated.
    return {};
}

} // namespace

std::string GetProductPageUrl()
{
    return Usable(g_productPage, kPlaceholderProductPageUrl);
}

bool HasProductPage()
{
    return !GetProductPageUrl().empty();
}

bool OpenProductPage()
{
    const std::string url = GetProductPageUrl();
    return !url.empty() && Platform::OpenUrl(url);
}

std::string GetDocumentationUrl()
{
    return Usable(g_documentation, kPlaceholderDocumentationUrl);
}

std::filesystem::path GetLocalDocumentation()
{
    if (!g_localDocumentation)
        g_localDocumentation = FindLocalDocumentation();
    return *g_localDocumentation;
}

bool HasDocumentation()
{
    return !GetDocumentationUrl().empty() || !GetLocalDocumentation().empty();
}

bool OpenDocumentation()
{
    const std::string url = GetDocumentationUrl();
    // The disk is searched only when there is no site address, so past the next check exactly one
    // of the two is in use. A site that fails to open does not fall back to the README.
    const std::filesystem::path readme = url.empty() ? GetLocalDocumentation() : std::filesystem::path();
    if (url.empty() && readme.empty())
        return false;
    if (!url.empty() ? Platform::OpenUrl(url) : Platform::OpenPath(readme))
        return true;
    // Where no opener is installed (a bare system, a minimal container) the
    // user is told where to read it.
    const std::string where = !url.empty() ? url : readme.string();
    LogWarningWithNotice(
        fmt::format("Could not open the documentation: no program to open it was found (xdg-open, of the package "
                    "xdg-utils); it is at \"{}\".",
                    where),
        Localization::Format("documentation.open_failed", where));
    return false;
}

void SetProductPageUrl(std::string url)
{
    // Stored unchecked: a text that is no web link makes GetProductPageUrl return empty, not the
    // built-in address.
    g_productPage = std::move(url);
}

void SetDocumentationUrl(std::string url)
{
    g_documentation = std::move(url);
}

void ApplyFromEnvironment()
{
    if (const char* page = std::getenv(kProductPageVariable); page != nullptr && page[0] != '\0')
        SetProductPageUrl(page);
    if (const char* documentation = std::getenv(kDocumentationVariable);
        documentation != nullptr && documentation[0] != '\0')
        SetDocumentationUrl(documentation);
}

void ResetForTesting()
{
    g_productPage = std::string(kBuiltInProductPage);
    g_documentation = std::string(kBuiltInDocumentation);
    g_localDocumentation.reset();
}

} // namespace Tavrin::WebPages
