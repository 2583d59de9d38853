#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <stb_image.h>

#include "app/ProgramProcess.h"
#include "support/TempAppData.h"

namespace {

using namespace ProgramTest;

// The real program started with the settings window open (its tab selected
// in the default layout): the window draws its rows, changes no stored value
// by drawing, and the program stops in order.
TEST(SettingsWindowEndToEndTest, OpensFromTheStoredStateDrawsItsRowsAndStopsInOrder)
{
    const std::filesystem::path program = ProgramPath();
    if (program.empty() || !std::filesystem::exists(program))
        GTEST_SKIP() << "build the tavrin-pro target first";
    TavrinTest::TempDir root;
    PrepareRoot(root.path);
    const std::filesystem::path appDir = root.path / "data" / "Tavrin Pro";
    std::filesystem::create_directories(appDir);
    std::ofstream(appDir / "editor.json") << R"({"settingsVisible": true, "routingVisible": false})";
    // A buffer size no row offers must stay as stored.
    std::ofstream(appDir / "settings.json")
        << R"({"settings": {"hideWelcomeOnStartup": true, "audioBufferSize": 300, "startupRoutePreset": ""}})";

    const pid_t pid = Launch(program, root.path);
    ASSERT_GT(pid, 0);
    int status = 0;
    const std::filesystem::path shot = root.path / "shot.png";
    const bool drawn = WaitWhileRunning(pid, [&] { return std::filesystem::exists(shot); }, std::chrono::seconds(60),
                                        &status);
    if (!drawn)
        KillIfRunning(pid);
    ASSERT_TRUE(drawn) << "no frame drawn (exit status " << status << ")";
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(WaitForExit(pid, status, std::chrono::seconds(30)));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::string settings = ReadText(appDir / "settings.json");
    EXPECT_NE(settings.find("\"audioBufferSize\": 300"), std::string::npos) << settings;

    // The window's rows: light label text inside its rectangle, below its
    // tab strip (the empty window it replaced had none).
    const std::string ini = ReadText(appDir / "ui.ini");
    const std::string section = "[Window][###settings]\n";
    const std::size_t at = ini.find(section);
    ASSERT_NE(at, std::string::npos) << ini;
    int rect[4] = {};
    ASSERT_EQ(std::sscanf(ini.c_str() + at + section.size(), "Pos=%d,%d\nSize=%d,%d", &rect[0], &rect[1], &rect[2],
                          &rect[3]),
              4);
    int width = 0, height = 0, channels = 0;
    unsigned char* pixels = stbi_load(shot.c_str(), &width, &height, &channels, 3);
    ASSERT_NE(pixels, nullptr);
    int bright = 0;
    for (int y = rect[1] + 40; y < rect[1] + rect[3] && y < height; ++y)
        for (int x = rect[0]; x < rect[0] + rect[2] && x < width; ++x) {
            const unsigned char* p = pixels + (static_cast<std::size_t>(y) * width + x) * 3;
            bright += (p[0] + p[1] + p[2]) / 3 > 160;
        }
    stbi_image_free(pixels);
    EXPECT_GT(bright, 1000) << "rows of labels and controls";
}

} // namespace
