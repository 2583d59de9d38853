#include "model/FileNames.h"

namespace Tavrin {

bool IsValidPresetName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // A backslash is an ordinary character in a file name here.
        if (byte < 32 || byte == 127 || c == '/')
            return false;
    }
    return true;
}

} // namespace Tavrin
