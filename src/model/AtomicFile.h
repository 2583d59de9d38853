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
// string is replaced by U+FFFD rather than losing the whole file). Never
// writes null for a number: a member whose number is not finite is left out,
// such an array element is written as 0.
std::string DumpJsonForFile(const nlohmann::json& value);

// The temporary path used for a target: target + ".tmp-" + a hash of the
// calling thread's id + "-" + the steady clock in nanoseconds.
std::filesystem::path MakeTemporaryPath(const std::filesystem::path& target);

// How far a write is made safe. Against a kill of the process the rename
// alone is enough (what was written stays in the system's cache); against a
// power cut the text is also flushed to the disk before the rename, which
// can take milliseconds.
enum class WriteSafety { AgainstKill, AgainstPowerLoss };

// Parses the text of one of our files. A number too large for a double
// (1e999), which the JSON library refuses as a whole, reads as null, which a
// floating-point field takes for its default; anything else that is not JSON
// throws the library's exception.
nlohmann::json ParseJsonFileText(std::string_view text);
// The same for the first JSON value of the text; whatever follows that value
// is ignored (a file someone appended to still reads).
nlohmann::json ParseLeadingJsonValue(std::string_view text);

// Creates the target's missing parent folders, writes the text to a
// temporary file in the same folder, flushes it (AgainstPowerLoss), closes
// and renames it onto the target. On any failure the temporary file is
// removed, the target is unchanged and the result is false. An empty target
// fails. Logs nothing.
bool WriteFileAtomically(const std::filesystem::path& target, std::string_view text,
                         WriteSafety safety = WriteSafety::AgainstPowerLoss);

// Whether a file name has the form of MakeTemporaryPath's: any name followed
// by ".tmp-", digits, "-" and digits.
bool IsTemporaryFileName(std::string_view fileName);

// Removes the temporary files that interrupted writes left in `folder` (not
// in its subfolders): regular files whose name has the writer's form and
// whose last change is older than `before`. Anything else stays. Returns how
// many were removed; a missing folder or an error removes nothing more.
int RemoveLeftoverTemporaryFiles(const std::filesystem::path& folder,
                                 std::filesystem::file_time_type before);

// The whole file as bytes. False when it cannot be opened or read: an empty
// path, a missing file, or a folder in its place (reading a folder makes the
// stream library throw, which must not escape into a frame). Never throws
// except for memory exhaustion.
bool ReadFileText(const std::filesystem::path& path, std::string& text);

} // namespace Tavrin
