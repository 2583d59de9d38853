// The program's narrow window onto the operating system: links and folders,
// the bundled resources, the system language and appearance, the login item,
// error dialogs, thread names, one blocking HTTPS GET and the user's
// application-data folder. Every function reports failure only through its
// result (false, an empty string, path or byte range); none logs or throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace Tavrin {

// The program's own folder inside the user's application-data folder
// ("Tavrin Pro"), created when missing; empty when it cannot be made.
std::filesystem::path GetAppDataPath();

namespace Platform {

// Bytes of one bundled resource. Ranges handed out by LoadResource stay valid
// and unchanged for the rest of the process.
using ResourceBytes = std::span<const std::uint8_t>;

// One row of the resource table: a resource lies in the resource folder as
// "<name>.<extension>".
struct ResourceInfo {
    std::uint32_t id;
    const char* name;
    const char* extension;
};

inline constexpr std::uint32_t kFirstResourceId = 102;
inline constexpr std::uint32_t kLastResourceId = 119;

inline constexpr std::uint32_t kResourceInterFont = 102;
inline constexpr std::uint32_t kResourceIconFont = 103;
inline constexpr std::uint32_t kResourceJapaneseFont = 106;
inline constexpr std::uint32_t kResourceMonospaceFont = 109;
inline constexpr std::uint32_t kResourceMusicFont = 110;
inline constexpr std::uint32_t kResourceKoreanFont = 115;
inline constexpr std::uint32_t kResourceChineseFont = 116;
inline constexpr std::uint32_t kResourcePiano = 117;
inline constexpr std::uint32_t kResourceVelocityProfiles = 118;
inline constexpr std::uint32_t kResourceAftertouchProfiles = 119;

// The table row of an id, or null when the id is outside 102-119.
const ResourceInfo* FindResourceInfo(std::uint32_t id);

// Opens an http:// or https:// link with the desktop's default handler
// (never through a shell). Any other scheme, or text that is not valid
// UTF-8 or not a well-formed link, answers false, and so does a system
// without the desktop's opener (xdg-open, of the package xdg-utils).
bool OpenUrl(std::string_view url);
// Opens a file or folder with the desktop (a folder in the file manager).
// An empty path, or no opener, answers false.
bool OpenPath(const std::filesystem::path& path);
// The folder of bundled resources: "<folder of the executable>/resources";
// empty when it cannot be found.
std::filesystem::path GetExecutableDirectory();
// One of "en-US", "ja-JP", "fr-FR", "de-DE", "es-419", "pt-BR", "zh-CN",
// "ko-KR", from the user's first preferred language.
std::string GetSystemLanguage();
// True when the desktop asks for a light appearance; dark otherwise.
bool PrefersLightTheme();
// Local time formatted by strftime conventions; empty on failure or when the
// result does not fit in 127 characters.
std::string FormatLocalTime(std::int64_t secondsSinceEpoch, std::string_view format);
// Registers (enabled) or removes the login item for the application. The
// entry starts the installed program ("tavrin-pro" in ~/.local/bin or on PATH,
// with its resources beside it) when there is one, else the running one.
bool SetAutoStart(std::string_view name, bool enabled);
bool IsAutoStartEnabled(std::string_view name);
// One bundled resource by id (102-119), read once and cached; an empty
// range when the id is unknown or the file cannot be read (retried later).
ResourceBytes LoadResource(std::uint32_t id);
// Always empty on this platform.
std::string GetLastErrorMessage();
// A modal critical alert; returns when the user closes it.
void ShowErrorDialog(std::string_view title, std::string_view message);
// One line on standard output, flushed.
void WriteDebugOutput(std::string_view text);
// Names the calling thread (the system keeps 15 characters).
void SetCurrentThreadName(std::string_view name);
// Raises the calling thread's priority where allowed; a refusal is ignored.
void SetCurrentThreadHighPriority();
// Empty when this process may raise its threads as SetCurrentThreadHighPriority
// does; else the system's reason why not (no real-time rights).
std::string RealTimePriorityRefusal();
// Gives the window (an SDL_Window*, or null for the program's main window)
// the default content size for its display's work area less the window
// manager's frame around it (as far as told), and centres the frame there.
void RestoreDefaultWindowSize(void* window);
// One blocking HTTPS GET (peer and host verified, 10 s, at most 65536
// bytes). True, with the body filled, only for status 200 and a body within
// the limit; the body is emptied first.
bool HttpGet(std::string_view url, std::string& body);
// The user's data folder ($XDG_DATA_HOME, default ~/.local/share), created
// when missing; empty when there is none.
std::filesystem::path GetLocalAppDataPath();

// ---- Pieces exposed for the window code and for tests ---------------------

struct WindowSize {
    int width = 0;
    int height = 0;
};
// The default content size for a visible display area of W x H: the
// 1280 : 800 proportion, at least 800 high where the area allows, at most
// 90 % of the height when that exceeds 800, never larger than the area.
WindowSize ComputeDefaultWindowSize(int visibleWidth, int visibleHeight);

// Maps a preferred-language text (e.g. "pt_PT.UTF-8", "zh-Hant-TW") to one
// of the eight tags.
std::string MapLanguageToTag(std::string_view preferredLanguage);

// The window RestoreDefaultWindowSize uses when given null.
void SetMainWindow(void* sdlWindow);

// HttpGet's transfer with its rules made switchable for tests: with
// allowPlainHttp the address may also be http:// (a local test server), and
// the time-out can be shortened.
struct HttpGetOptions {
    bool allowPlainHttp = false;
    long timeoutMs = 10000;
};
inline constexpr std::size_t kHttpGetMaxBodyBytes = 65536;
bool HttpGetWithOptions(std::string_view url, std::string& body, const HttpGetOptions& options);

// ---- Test hooks -------------------------------------------------------------

// Replaces the folder GetExecutableDirectory answers (empty path = the real
// one again).
void SetExecutableDirectoryForTesting(const std::filesystem::path& directory);
// Replaces the program path that the autostart entry starts (empty path =
// the running executable again).
void SetExecutablePathForTesting(const std::filesystem::path& executable);
// Replaces what OpenUrl/OpenPath finally hand to the desktop (the checked
// URL text); null restores SDL_OpenURL.
using UrlOpener = std::function<bool(const std::string& url)>;
void SetUrlOpenerForTesting(UrlOpener opener);
// Replaces the alert of ShowErrorDialog; null restores SDL's message box.
using ErrorDialogFunction = std::function<void(const std::string& title, const std::string& message)>;
void SetErrorDialogForTesting(ErrorDialogFunction dialog);
// Replaces HttpGet as a whole (callers of HttpGet, such as the update check,
// test against it); null restores the real transfer.
using HttpGetFunction = std::function<bool(std::string_view url, std::string& body)>;
void SetHttpGetForTesting(HttpGetFunction handler);
// Forgets the resource cache and every test hook above. Only for tests:
// earlier LoadResource ranges become invalid.
void ResetForTesting();

} // namespace Platform
} // namespace Tavrin
