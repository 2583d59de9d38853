/*
 * Makes temporary folders that live as long as their owning objects, one kind also redirecting
 * XDG_DATA_HOME until its destructor restores it.
 */
#include "support/TempAppData.h"

#include <cstdlib>
#include <system_error>

namespace TavrinTest {

static std::filesystem::path MakeTempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-test-XXXXXX").string();
    // mkdtemp replaces the six X's in place, hence the writable string; on failure the path stays
    // empty and the destructors skip removal.
    char* made = mkdtemp(pattern.data());
    return made ? std::filesystem::path(made) : std::filesystem::path();
}

TempDir::TempDir() : path(MakeTempFolder()) {}

TempDir::~TempDir()
{
    std::error_code ec;
    if (!path.empty())
        std::filesystem::remove_all(path, ec);
}

TempAppData::TempAppData() : root(MakeTempFolder())
{
    if (const char* previous = std::getenv("XDG_DATA_HOME")) {
        // Copied before setenv below, which may invalidate getenv's pointer; the flag tells
        // set-but-empty from unset.
        m_previous = previous;
        m_hadPrevious = true;
    }
    setenv("XDG_DATA_HOME", root.c_str(), 1);
}

TempAppData::~TempAppData()
{
    if (m_hadPrevious)
        setenv("XDG_DATA_HOME", m_previous.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    if (!root.empty())
        std::filesystem::remove_all(root, ec);
}

} // namespace TavrinTest
