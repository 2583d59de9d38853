// Reading back what the program wrote into its data folder, with the readers
// the program itself uses: for the tests that let the interface run on its
// own for a while (the interface soak, random real input).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace TavrinTest {

// Every file in `appDir` (the program's "Tavrin Pro" data folder, with its
// presets and backups) read by the reader the program uses for it; other
// JSON files must at least parse. Returns one line per file that does not
// read back, and counts the files read in `filesChecked`. The readers find
// their files through $XDG_DATA_HOME, which points at the folder above
// `appDir` during the call.
std::vector<std::string> FilesThatDoNotReadBack(const std::filesystem::path& appDir, int* filesChecked);

} // namespace TavrinTest
