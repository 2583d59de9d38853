// The user's data folder and the program's own folder inside it, following
// the XDG base-directory rules.
#include "app/Platform.h"
#include "app/Version.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace {

std::filesystem::path HomeDirectory()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return home;
    // No usable $HOME: ask the password database.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd record{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &record, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && result->pw_dir[0] == '/')
        return result->pw_dir;
    return {};
}

} // namespace

namespace Tavrin {

namespace Platform {

std::filesystem::path GetLocalAppDataPath()
{
    std::filesystem::path folder;
    // The XDG rules ignore a relative $XDG_DATA_HOME.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
        folder = data;
    } else {
        const std::filesystem::path home = HomeDirectory();
        if (home.empty())
            return {};
        folder = home / ".local" / "share";
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder, error))
        return {};
    return folder;
}

} // namespace Platform

std::filesystem::path GetAppDataPath()
{
    const std::filesystem::path base = Platform::GetLocalAppDataPath();
    if (base.empty())
        return {};
    std::filesystem::path folder = base / kDisplayName;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder, error))
        return {};
    return folder;
}

} // namespace Tavrin
