/*
 * Carries text between files and memory, and converts it to and from JSON values. The write side
 * stages the text under a name from MakeTemporaryPath and renames it; IsTemporaryFileName
 * recognises that same form, so RemoveLeftoverTemporaryFiles can sweep up what a killed process
 * left. The name's writer and its recogniser must therefore change together. On the read side both
 * parsers try the text as it is, and only after a number overflow parse a copy repaired by
 * NullOverflowingNumbers.
 */
#include "model/AtomicFile.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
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
        // Replaces the previous content, so an empty file gives an empty string and true. When the
        // file cannot be opened, text keeps what it had.
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return !in.bad();
    } catch (const std::ios_base::failure&) {
        // A read error (a folder opened as a file, an I/O error) is thrown
        // by the file buffer itself.
        return false;
    }
}

namespace {

bool IsNonFiniteNumber(const nlohmann::json& value)
{
    // Integers are finite by nature, so only floating-point values are tested.
    return value.is_number_float() && !std::isfinite(value.get<double>());
}

bool HasNonFiniteNumber(const nlohmann::json& value)
{
    // Searches depth first and stops at the first hit; an empty object or array has none.
    if (value.is_structured()) {
        for (const nlohmann::json& element : value)
            if (HasNonFiniteNumber(element))
                return true;
        return false;
    }
    return IsNonFiniteNumber(value);
}

// The library writes a number that is not finite as null, which no reader
// takes for a number. A member holding one is left out (its reader then
// keeps the field's default, as for any missing member); an array element
// becomes 0. The records' writers already store defaults in their place:
// this only guards fields added later.
void DropNonFiniteNumbers(nlohmann::json& value)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end();) {
            if (IsNonFiniteNumber(*it)) {
                // erase returns the following member, so only the other branch advances.
                // Incrementing here as well would skip a member or run past the end.
                it = value.erase(it);
            } else {
                DropNonFiniteNumbers(*it);
                ++it;
            }
        }
    } else if (value.is_array()) {
        // Elements are replaced rather than erased so that later ones keep their index: [1,
        // infinity, 3] becomes [1, 0.0, 3].
        for (nlohmann::json& element : value) {
            if (IsNonFiniteNumber(element))
                element = 0.0;
            else
                DropNonFiniteNumbers(element);
        }
    }
}

// The text with every number literal outside strings whose value overflows a
// double replaced by null.
std::string NullOverflowingNumbers(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool inString = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (inString) {
            out += c;
            ++i;
            // The character after a backslash is copied along with it, so an escaped quote does
            // not end the string and digits behind it stay text.
            if (c == '\\' && i < text.size())
                out += text[i++];
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            out += c;
            ++i;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9')) {
            out += c;
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        // Takes the longest run of number characters, so 1e999 is judged as one token, not as 1
        // and 999.
        while (end < text.size() && std::string_view("0123456789+-.eE").find(text[end]) != std::string_view::npos)
            ++end;
        const std::string token(text.substr(i, end - i));
        // strtod gives infinity on overflow, while a number too small comes back finite and keeps
        // its spelling. [1e999, 2.5] becomes [null, 2.5]. The token is a string because strtod
        // needs a terminating zero.
        out += std::isinf(std::strtod(token.c_str(), nullptr)) ? std::string("null") : token;
        i = end;
    }
    return out;
}

} // namespace

nlohmann::json ParseJsonFileText(std::string_view text)
{
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::out_of_range& error) {
        // 406: a number overflowing a double.
        if (error.id != 406)
            throw;
    }
    // A second failure is not caught here and reaches the caller.
    return nlohmann::json::parse(NullOverflowingNumbers(text));
}

nlohmann::json ParseLeadingJsonValue(std::string_view text)
{
    // Each attempt builds a new stream, so the retry starts again at the first character.
    const auto parse = [](const std::string& source) {
        std::istringstream in(source);
        nlohmann::json value;
        // The stream form reads one value and stops after it.
        in >> value;
        return value;
    };
    try {
        return parse(std::string(text));
    } catch (const nlohmann::json::out_of_range& error) {
        if (error.id != 406)
            throw;
    }
    return parse(NullOverflowingNumbers(text));
}

std::string DumpJsonForFile(const nlohmann::json& value)
{
    constexpr auto kReplaceInvalidUtf8 = nlohmann::json::error_handler_t::replace;
    if (!HasNonFiniteNumber(value))
        return value.dump(2, ' ', false, kReplaceInvalidUtf8);
    // The caller's value is const, so the numbers are dropped from a copy, made only when one is
    // not finite.
    nlohmann::json finite = value;
    DropNonFiniteNumbers(finite);
    return finite.dump(2, ' ', false, kReplaceInvalidUtf8);
}

std::filesystem::path MakeTemporaryPath(const std::filesystem::path& target)
{
    // The thread's hash tells apart threads writing the same target at once; the clock tells apart
    // one thread's successive writes.
    const std::uint64_t threadHash = std::hash<std::thread::id>{}(std::this_thread::get_id());
    const std::int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count();
    std::filesystem::path temporary = target;
    // Appending to the path, rather than adding a component, keeps the file in the target's folder
    // and so on the file system rename needs. a.json becomes a.json.tmp-12-345.
    temporary += ".tmp-" + std::to_string(threadHash) + "-" + std::to_string(nowNs);
    return temporary;
}

bool WriteFileAtomically(const std::filesystem::path& target, std::string_view text, WriteSafety safety)
{
    if (target.empty())
        return false;

    std::error_code ec;
    const std::filesystem::path parent = target.parent_path();
    // A bare file name has no parent, and there is then no folder to create.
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
        // write may take less than it was given: if 4096 of 10000 bytes go out, the next round
        // offers the other 5904. Empty text skips the loop and yields an empty file.
        while (left > 0) {
            const ssize_t n = ::write(fd, data, left);
            // A signal arrived before anything was written, so the same bytes are offered again.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                written = false;
                break;
            }
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        // The flush has to precede the rename, or a power cut could leave the new name on
        // incomplete data.
        if (written && safety == WriteSafety::AgainstPowerLoss && ::fsync(fd) != 0)
            written = false;
        // Closes after a failed write too, so the descriptor does not leak. An error reported only
        // at close also fails the write.
        if (::close(fd) != 0)
            written = false;
    }
    if (!written) {
        std::filesystem::remove(temporary, ec);
        return false;
    }

    // Rename replaces an existing target in one step: a reader opening it finds the old text or
    // the new, never a mixture.
    std::filesystem::rename(temporary, target, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return false;
    }
    return true;
}

bool IsTemporaryFileName(std::string_view fileName)
{
    // The last marker counts, since the target's own name may contain ".tmp-". A marker at
    // position 0 has no target name before it and is refused.
    const std::size_t marker = fileName.rfind(".tmp-");
    if (marker == std::string_view::npos || marker == 0)
        return false;
    const std::string_view numbers = fileName.substr(marker + 5);
    const std::size_t dash = numbers.find('-');
    // In a.json.tmp-12-345 the numbers are "12-345" with the dash at 2. "-345" and "12-" fail here
    // for lack of digits on one side.
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == numbers.size())
        return false;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const char c = numbers[i];
        // Only the first dash is exempt, so a second one fails like a letter.
        if (i != dash && (c < '0' || c > '9'))
            return false;
    }
    return true;
}

int RemoveLeftoverTemporaryFiles(const std::filesystem::path& folder, std::filesystem::file_time_type before)
{
    if (folder.empty())
        return 0;
    int removed = 0;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::filesystem::directory_entry& entry = *it;
        // Each entry has its own error code; sharing ec would let one unreadable file end the
        // scan.
        std::error_code entryError;
        // Never follows a link: a link of that name is not ours.
        if (!entry.is_regular_file(entryError) || entry.is_symlink(entryError)
            || !IsTemporaryFileName(entry.path().filename().string()))
            continue;
        const std::filesystem::file_time_type changed = entry.last_write_time(entryError);
        // A file changed exactly at `before` stays, as does one whose time cannot be read.
        if (entryError || !(changed < before))
            continue;
        // remove returns false for a file already gone, so only deletions made here are counted.
        if (std::filesystem::remove(entry.path(), entryError))
            ++removed;
    }
    return removed;
}

} // namespace Tavrin
