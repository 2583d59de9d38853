// The text of the user's files in and out. Writing never leaves an existing
// file half-written: the text goes to a temporary file beside the target,
// which a rename then puts in place. Used by every preset and backup and by
// the configuration files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace Tavrin {

// The text of a JSON file: indent of 2 spaces, members in key order,
// non-ASCII as UTF-8, no final line end. Never throws (invalid UTF-8 in a
// string is replaced by U+FFFD rather than losing the whole file).
std::string DumpJsonForFile(const nlohmann::json& value);

// The temporary path used for a target: target + ".tmp-" + a hash of the
// calling thread's id + "-" + the steady clock in nanoseconds.
std::filesystem::path MakeTemporaryPath(const std::filesystem::path& target);

// Creates the target's missing parent folders, writes the text to a
// temporary file in the same folder, flushes, closes and renames it onto the
// target. On any failure the temporary file is removed, the target is
// unchanged and the result is false. An empty target fails. Logs nothing.
bool WriteFileAtomically(const std::filesystem::path& target, std::string_view text);

// The whole file as bytes. False when it cannot be opened or read: an empty
// path, a missing file, or a folder in its place (reading a folder makes the
// stream library throw, which must not escape into a frame). Never throws
// except for memory exhaustion.
bool ReadFileText(const std::filesystem::path& path, std::string& text);

} // namespace Tavrin
