#pragma once

#include <filesystem>
#include <string>

namespace TavrinTest {

// Points the user's data folder ($XDG_DATA_HOME) at a fresh temporary folder
// for the lifetime of the object, so a test reads and writes its own
// "Tavrin Pro" application-data folder and never the real one.
struct TempAppData {
    TempAppData();
    ~TempAppData();
    TempAppData(const TempAppData&) = delete;
    TempAppData& operator=(const TempAppData&) = delete;

    // The temporary $XDG_DATA_HOME.
    std::filesystem::path root;
    // root / "Tavrin Pro": what Tavrin::GetAppDataPath() answers.
    std::filesystem::path AppDir() const { return root / "Tavrin Pro"; }

private:
    std::string m_previous;
    bool m_hadPrevious = false;
};

// A fresh empty temporary folder, removed with the object.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path path;
};

} // namespace TavrinTest
