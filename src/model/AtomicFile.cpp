#include "model/AtomicFile.h"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace Tavrin {

bool ReadFileText(const std::filesystem::path& path, std::string& text)
{
    if (path.empty())
        return false;
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in.is_open())
            return false;
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return !in.bad();
    } catch (const std::ios_base::failure&) {
        // A read error (a folder opened as a file, an I/O error) is thrown
        // by the file buffer itself.
        return false;
    }
}

std::string DumpJsonForFile(const nlohmann::json& value)
{
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::filesystem::path MakeTemporaryPath(const std::filesystem::path& target)
{
    const std::uint64_t threadHash = std::hash<std::thread::id>{}(std::this_thread::get_id());
    const std::int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count();
    std::filesystem::path temporary = target;
    temporary += ".tmp-" + std::to_string(threadHash) + "-" + std::to_string(nowNs);
    return temporary;
}

bool WriteFileAtomically(const std::filesystem::path& target, std::string_view text)
{
    if (target.empty())
        return false;

    std::error_code ec;
    const std::filesystem::path parent = target.parent_path();
    if (!parent.empty()) {
        std::filesystem::create_directories(parent, ec);
        if (ec)
            return false;
    }

    const std::filesystem::path temporary = MakeTemporaryPath(target);
    // POSIX calls rather than a stream, so the data can be flushed to disk
    // before the rename makes it the target.
    bool written = false;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        written = true;
        const char* data = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, data, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                written = false;
                break;
            }
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        if (written && ::fsync(fd) != 0)
            written = false;
        if (::close(fd) != 0)
            written = false;
    }
    if (!written) {
        std::filesystem::remove(temporary, ec);
        return false;
    }

    std::filesystem::rename(temporary, target, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return false;
    }
    return true;
}

} // namespace Tavrin
