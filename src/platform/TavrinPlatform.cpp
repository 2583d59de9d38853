// The platform services on Linux: SDL for links, alerts and windows, the
// environment for the language, /proc for the executable's folder, XDG
// autostart entries for the login item and pthreads for thread settings.
#include "app/Platform.h"
#include "app/Utf8Text.h"
#include "app/Version.h"
#include "platform/PlatformUrl.h"

#include <SDL.h>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace Tavrin::Platform {

namespace Detail {
bool QueryPortalPrefersLight();
} // namespace Detail

namespace {

constexpr ResourceInfo kResourceTable[] = {
    {102, "Inter_18pt-Regular", "ttf"},
    {103, "Font Awesome 7 Free-Solid-900", "otf"},
    {104, "en-US", "json"},
    {105, "ja-JP", "json"},
    {106, "NotoSansJP-Regular", "ttf"},
    {107, "fr-FR", "json"},
    {108, "de-DE", "json"},
    {109, "RobotoMono-Regular", "ttf"},
    {110, "BravuraText", "otf"},
    {111, "es-419", "json"},
    {112, "pt-BR", "json"},
    {113, "zh-CN", "json"},
    {114, "ko-KR", "json"},
    {115, "NotoSansKR-Regular", "ttf"},
    {116, "NotoSansSC-Regular", "ttf"},
    {117, "piano", "sf2"},
    {118, "velocity_profiles", "json"},
    {119, "aftertouch_profiles", "json"},
};

// Prefix tested on the first preferred language, in this order.
constexpr std::pair<std::string_view, std::string_view> kLanguagePrefixes[] = {
    {"de", "de-DE"}, {"fr", "fr-FR"}, {"ja", "ja-JP"}, {"es", "es-419"},
    {"pt", "pt-BR"}, {"zh", "zh-CN"}, {"ko", "ko-KR"},
};

// The program's file name where it is installed and on PATH.
constexpr const char* kInstalledProgramName = "tavrin-pro";

constexpr const char* kFallbackDialogTitle = "Tavrin Pro";
constexpr const char* kFallbackDialogMessage = "An unexpected error occurred.";

// Resource cache: entries are inserted once and never changed, so byte
// ranges handed out stay valid without the lock.
std::mutex g_resourceMutex;
std::map<std::uint32_t, std::vector<std::uint8_t>> g_resources;
// The file each loaded resource was read from (links resolved), so that
// resources that are one file (the faces of one font collection) share
// their bytes instead of each holding a copy.
std::map<std::filesystem::path, std::uint32_t> g_resourceFiles;
std::map<std::uint32_t, std::uint32_t> g_resourceAliases;

// Main-thread state and test hooks.
std::filesystem::path g_executableDirectoryOverride;
std::filesystem::path g_executablePathOverride;
UrlOpener g_urlOpener;
ErrorDialogFunction g_errorDialog;
void* g_mainWindow = nullptr;

// The desktop's opener, xdg-open, in a folder of PATH (execlp's own default
// folders when PATH is unset).
bool DesktopOpenerInstalled()
{
    const char* variable = std::getenv("PATH");
    const std::string_view folders = variable != nullptr ? variable : "/bin:/usr/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string_view folder = folders.substr(start, end - start);
        if (!folder.empty()) {
            const std::string candidate = std::string(folder) + "/xdg-open";
            std::error_code error;
            if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0)
                return true;
        }
        start = end + 1;
    }
    return false;
}

bool OpenWithDesktop(const std::string& url)
{
    if (g_urlOpener)
        return g_urlOpener(url);
    // SDL starts the desktop's opener directly (no shell in between), from a
    // process that ends before the opener runs: it answers success whether or
    // not there was an opener to start, so its absence is found here.
    if (!DesktopOpenerInstalled())
        return false;
    return SDL_OpenURL(url.c_str()) == 0;
}

std::string PercentEncodePath(const std::string& path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                           byte == '~' || byte == '/';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

std::filesystem::path ConfigHome()
{
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/')
        return config;
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return std::filesystem::path(home) / ".config";
    return {};
}

// The autostart entry's file name: the name reduced to a safe file name,
// so no name can reach outside the autostart folder.
std::string AutoStartFileName(std::string_view name)
{
    std::string stem;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        const bool keep = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                          (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '.';
        stem += keep ? c : '-';
    }
    if (stem.empty() || stem.find_first_not_of('.') == std::string::npos)
        stem = "tavrin-pro";
    if (stem.front() == '.')
        stem.front() = '_';
    return stem + ".desktop";
}

std::filesystem::path AutoStartEntryPath(std::string_view name)
{
    const std::filesystem::path config = ConfigHome();
    if (config.empty())
        return {};
    return config / "autostart" / AutoStartFileName(name);
}

// Quotes one argument of an Exec line by the desktop-entry rules, then
// escapes it as a string value. A line break, tab or carriage return is
// written as its string escape, so the argument stays on the Exec line and
// cannot add keys of its own; other control characters have no escape in a
// desktop entry and give an empty result (the caller writes no entry).
std::string QuoteExecArgument(const std::string& argument)
{
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string escaped;
    for (const char c : quoted) {
        switch (c) {
        case '\\': escaped += "\\\\"; break;
        case '\n': escaped += "\\n"; break;
        case '\t': escaped += "\\t"; break;
        case '\r': escaped += "\\r"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                return {};
            escaped += c;
        }
    }
    return escaped;
}

std::string SingleLine(std::string_view text)
{
    std::string out;
    for (const char c : text)
        out += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
    return out;
}

// The whole content of a file, or nothing when it cannot be opened or a read
// fails (a folder in its place, an I/O error). Plain C reads report errors by
// result; a file stream's buffer would throw from its read instead.
std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::filesystem::path& path)
{
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[16384];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (got < sizeof chunk)
            break;
    }
    if (std::ferror(file.get()))
        return std::nullopt;
    return bytes;
}

std::filesystem::path ExecutablePath()
{
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    return path;
}

// The program as installed ("cmake --install"): "tavrin-pro" in
// ~/.local/bin or in a folder of PATH, leading to an executable file with the
// resources folder beside it. Empty when there is none. The path is kept as
// found (a link in bin/), so a later install under the same prefix is started.
std::filesystem::path InstalledProgram()
{
    std::vector<std::filesystem::path> folders;
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        folders.push_back(std::filesystem::path(home) / ".local" / "bin");
    if (const char* path = std::getenv("PATH"); path != nullptr) {
        std::string_view rest(path);
        while (!rest.empty()) {
            const std::size_t end = std::min(rest.find(':'), rest.size());
            // Relative entries depend on the folder the desktop starts in.
            if (end > 0 && rest[0] == '/')
                folders.emplace_back(rest.substr(0, end));
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
    }
    for (const std::filesystem::path& folder : folders) {
        const std::filesystem::path candidate = folder / kInstalledProgramName;
        std::error_code error;
        const std::filesystem::path target = std::filesystem::canonical(candidate, error);
        if (error || !std::filesystem::is_regular_file(target, error) || ::access(target.c_str(), X_OK) != 0)
            continue;
        if (std::filesystem::is_directory(target.parent_path() / "resources", error))
            return candidate;
    }
    return {};
}

} // namespace

const ResourceInfo* FindResourceInfo(std::uint32_t id)
{
    for (const ResourceInfo& info : kResourceTable) {
        if (info.id == id)
            return &info;
    }
    return nullptr;
}

bool OpenUrl(std::string_view url)
{
    const std::string address = Detail::NormalizeWebUrl(url, true);
    if (address.empty())
        return false;
    return OpenWithDesktop(address);
}

bool OpenPath(const std::filesystem::path& path)
{
    if (path.empty())
        return false;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error || absolute.empty())
        return false;
    const std::string text = absolute.lexically_normal().string();
    if (text.find('\0') != std::string::npos)
        return false;
    return OpenWithDesktop("file://" + PercentEncodePath(text));
}

std::filesystem::path GetExecutableDirectory()
{
    if (!g_executableDirectoryOverride.empty())
        return g_executableDirectoryOverride;
    const std::filesystem::path executable = ExecutablePath();
    if (executable.empty())
        return {};
    std::filesystem::path resources = executable.parent_path() / "resources";
    std::error_code error;
    if (!std::filesystem::is_directory(resources, error))
        return {};
    return resources;
}

std::string MapLanguageToTag(std::string_view preferredLanguage)
{
    for (const auto& [prefix, tag] : kLanguagePrefixes) {
        if (preferredLanguage.substr(0, prefix.size()) == prefix)
            return std::string(tag);
    }
    return "en-US";
}

std::string GetSystemLanguage()
{
    // The first variable that is set decides, as in the C library's
    // message lookup; LANGUAGE holds a list of which the first entry counts.
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || value[0] == '\0')
            continue;
        std::string_view first(value);
        first = first.substr(0, first.find(':'));
        if (first.empty())
            continue;
        const std::string_view base = first.substr(0, first.find('.'));
        if (base == "C" || base == "POSIX")
            return "en-US";
        return MapLanguageToTag(first);
    }
    return "en-US";
}

bool PrefersLightTheme()
{
    return Detail::QueryPortalPrefersLight();
}

std::string FormatLocalTime(std::int64_t secondsSinceEpoch, std::string_view format)
{
    const std::time_t time = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm local{};
    if (localtime_r(&time, &local) == nullptr)
        return {};
    const std::string terminatedFormat(format);
    char buffer[128] = {};
    const std::size_t written = std::strftime(buffer, sizeof buffer, terminatedFormat.c_str(), &local);
    return std::string(buffer, written);
}

bool SetAutoStart(std::string_view name, bool enabled)
{
    const std::filesystem::path entry = AutoStartEntryPath(name.empty() ? std::string_view(kDisplayName) : name);
    if (entry.empty())
        return false;
    std::error_code error;
    if (!enabled) {
        std::filesystem::remove(entry, error);
        return !error;
    }

    // An installed program outlives the build folder the running one may
    // have been started from.
    std::filesystem::path executable = InstalledProgram();
    if (executable.empty())
        executable = g_executablePathOverride.empty() ? ExecutablePath() : g_executablePathOverride;
    if (executable.empty())
        return false;
    const std::string execArgument = QuoteExecArgument(executable.string());
    if (execArgument.empty())
        return false;
    std::filesystem::create_directories(entry.parent_path(), error);
    if (error)
        return false;
    const std::filesystem::path temporary = entry.string() + ".tmp";
    {
        std::ofstream file(temporary, std::ios::out | std::ios::trunc | std::ios::binary);
        if (!file.is_open())
            return false;
        file << "[Desktop Entry]\n"
             << "Type=Application\n"
             << "Name=" << SingleLine(name.empty() ? std::string_view(kDisplayName) : name) << "\n"
             << "Exec=" << execArgument << "\n"
             << "Terminal=false\n"
             << "X-GNOME-Autostart-enabled=true\n";
        file.flush();
        if (!file)
            return false;
    }
    std::filesystem::rename(temporary, entry, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

bool IsAutoStartEnabled(std::string_view name)
{
    const std::filesystem::path entry = AutoStartEntryPath(name.empty() ? std::string_view(kDisplayName) : name);
    if (entry.empty())
        return false;
    std::ifstream file(entry);
    if (!file.is_open())
        return false;
    // An entry switched off by the desktop's own settings does not count.
    std::string line;
    while (std::getline(file, line)) {
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
            return false;
    }
    return true;
}

ResourceBytes LoadResource(std::uint32_t id)
{
    std::lock_guard lock(g_resourceMutex);
    if (const auto alias = g_resourceAliases.find(id); alias != g_resourceAliases.end())
        id = alias->second;
    if (const auto found = g_resources.find(id); found != g_resources.end())
        return ResourceBytes(found->second.data(), found->second.size());
    const ResourceInfo* info = FindResourceInfo(id);
    if (info == nullptr)
        return {};
    const std::filesystem::path folder = GetExecutableDirectory();
    if (folder.empty())
        return {};
    const std::filesystem::path file = folder / (std::string(info->name) + "." + info->extension);
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(file, error);
    if (!error) {
        if (const auto same = g_resourceFiles.find(real); same != g_resourceFiles.end()) {
            const auto found = g_resources.find(same->second);
            if (found != g_resources.end()) {
                g_resourceAliases.emplace(id, same->second);
                return ResourceBytes(found->second.data(), found->second.size());
            }
        }
    }
    std::optional<std::vector<std::uint8_t>> bytes = ReadWholeFile(file);
    if (!bytes)
        return {};
    const auto inserted = g_resources.emplace(id, std::move(*bytes)).first;
    if (!error)
        g_resourceFiles.emplace(real, id);
    return ResourceBytes(inserted->second.data(), inserted->second.size());
}

std::string GetLastErrorMessage()
{
    return {};
}

void ShowErrorDialog(std::string_view title, std::string_view message)
{
    const std::string titleText = Detail::IsValidUtf8(title) ? std::string(title) : kFallbackDialogTitle;
    const std::string messageText = Detail::IsValidUtf8(message) ? std::string(message) : kFallbackDialogMessage;
    if (g_errorDialog) {
        g_errorDialog(titleText, messageText);
        return;
    }
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, titleText.c_str(), messageText.c_str(),
                             static_cast<SDL_Window*>(g_mainWindow));
}

void WriteDebugOutput(std::string_view text)
{
    // One lock for the line and its end, so lines of several threads never
    // interleave.
    flockfile(stdout);
    fwrite_unlocked(text.data(), 1, text.size(), stdout);
    fputc_unlocked('\n', stdout);
    fflush_unlocked(stdout);
    funlockfile(stdout);
}

void SetCurrentThreadName(std::string_view name)
{
    // The kernel keeps 15 bytes and a terminator; cut on a character
    // boundary so the name stays valid UTF-8.
    const std::size_t length = Utf8PrefixLength(name, 15);
    const std::string terminated(name.substr(0, length));
    pthread_setname_np(pthread_self(), terminated.c_str());
}

void SetCurrentThreadHighPriority()
{
    // Real-time scheduling needs the right to it (rtprio limit or
    // CAP_SYS_NICE); without it the thread keeps its normal priority.
    const int lowest = sched_get_priority_min(SCHED_FIFO);
    const int highest = sched_get_priority_max(SCHED_FIFO);
    if (lowest < 0 || highest < 0)
        return;
    sched_param parameters{};
    parameters.sched_priority = std::min(highest, lowest + 9);
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters);
}

std::string RealTimePriorityRefusal()
{
    // Asked on a throw-away thread with the priority the program's threads
    // ask for, so the caller's own scheduling stays as it is.
    int refused = 0;
    std::thread probe([&refused] {
        const int lowest = sched_get_priority_min(SCHED_FIFO);
        const int highest = sched_get_priority_max(SCHED_FIFO);
        if (lowest < 0 || highest < 0) {
            refused = ENOSYS;
            return;
        }
        sched_param parameters{};
        parameters.sched_priority = std::min(highest, lowest + 9);
        refused = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters);
    });
    probe.join();
    return refused == 0 ? std::string() : std::string(std::strerror(refused));
}

WindowSize ComputeDefaultWindowSize(int visibleWidth, int visibleHeight)
{
    const long long W = visibleWidth;
    const long long H = visibleHeight;
    long long h = H * 9 / 10;
    if (h < 801)
        h = 800;
    if (h > H)
        h = H;
    long long w = h * 1280 / 800;
    if (w > W) {
        w = W;
        h = W * 800 / 1280;
    }
    return WindowSize{static_cast<int>(w), static_cast<int>(h)};
}

void SetMainWindow(void* sdlWindow)
{
    g_mainWindow = sdlWindow;
}

void RestoreDefaultWindowSize(void* window)
{
    auto* sdlWindow = static_cast<SDL_Window*>(window != nullptr ? window : g_mainWindow);
    if (sdlWindow == nullptr)
        return;
    int display = SDL_GetWindowDisplayIndex(sdlWindow);
    if (display < 0)
        display = 0;
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(display, &usable) != 0)
        return;
    if ((SDL_GetWindowFlags(sdlWindow) & SDL_WINDOW_MAXIMIZED) != 0)
        SDL_RestoreWindow(sdlWindow);
    // The window manager's frame (title bar, borders) takes its share of the
    // area, as far as it has told its size (nothing before the window was
    // first shown).
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(sdlWindow, &top, &left, &bottom, &right) != 0 || top < 0 || left < 0 || bottom < 0
        || right < 0 || top + bottom >= usable.h || left + right >= usable.w)
        top = left = bottom = right = 0;
    const WindowSize size = ComputeDefaultWindowSize(usable.w - left - right, usable.h - top - bottom);
    if (size.width <= 0 || size.height <= 0)
        return;
    SDL_SetWindowSize(sdlWindow, size.width, size.height);
    // The frame centred in the area. A window manager puts a hidden window's
    // frame where it is asked to, and a shown one's content.
    const int frameX = usable.x + (usable.w - (size.width + left + right)) / 2;
    const int frameY = usable.y + (usable.h - (size.height + top + bottom)) / 2;
    const bool shown = (SDL_GetWindowFlags(sdlWindow) & SDL_WINDOW_HIDDEN) == 0;
    SDL_SetWindowPosition(sdlWindow, frameX + (shown ? left : 0), frameY + (shown ? top : 0));
}

void SetExecutableDirectoryForTesting(const std::filesystem::path& directory)
{
    g_executableDirectoryOverride = directory;
}

void SetExecutablePathForTesting(const std::filesystem::path& executable)
{
    g_executablePathOverride = executable;
}

void SetUrlOpenerForTesting(UrlOpener opener)
{
    g_urlOpener = std::move(opener);
}

void SetErrorDialogForTesting(ErrorDialogFunction dialog)
{
    g_errorDialog = std::move(dialog);
}

void ResetForTesting()
{
    {
        std::lock_guard lock(g_resourceMutex);
        g_resources.clear();
        g_resourceFiles.clear();
        g_resourceAliases.clear();
    }
    g_executableDirectoryOverride.clear();
    g_executablePathOverride.clear();
    g_urlOpener = nullptr;
    g_errorDialog = nullptr;
    g_mainWindow = nullptr;
    SetHttpGetForTesting(nullptr);
}

} // namespace Tavrin::Platform
