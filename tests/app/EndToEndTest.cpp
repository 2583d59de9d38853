#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stb_image.h>

#include "app/WindowFrame.h"
#include "support/TempAppData.h"

namespace {

std::filesystem::path ProgramPath()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path{} : self.parent_path() / "tavrin-pro";
}

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts the program with its own user folders and no display.
pid_t Launch(const std::filesystem::path& program, const std::filesystem::path& root)
{
    std::vector<std::string> environment = {
        "XDG_DATA_HOME=" + (root / "data").string(),
        "XDG_CONFIG_HOME=" + (root / "config").string(),
        "XDG_RUNTIME_DIR=" + (root / "run").string(),
        "TAVRIN_SCREENSHOT=" + (root / "shot.png").string(),
        "SDL_VIDEODRIVER=offscreen",
        "SDL_AUDIODRIVER=dummy",
        "LANG=C.UTF-8",
        "HOME=" + root.string(),
    };
    // A sanitizer build checks the program under the same runtime settings
    // (leak suppressions, preloaded libraries) as this test program.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "LD_PRELOAD"})
        if (const char* value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    std::vector<char*> envp;
    for (const std::string& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
        ::execve(path.c_str(), argv, envp.data());
        ::_exit(127);
    }
    return pid;
}

// Waits for the child to end; false after the time limit.
bool WaitForExit(pid_t pid, int& status, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return true;
        ::usleep(20000);
    }
    return false;
}

// The real program: start, draw with its menu bar, a second launch that
// hands over and ends, SIGTERM, and the user's files afterwards.
TEST(EndToEndTest, ProgramStartsDrawsItsMenuBarAndStopsInOrderOnSigterm)
{
    const std::filesystem::path program = ProgramPath();
    if (program.empty() || !std::filesystem::exists(program))
        GTEST_SKIP() << "build the tavrin-pro target first";
    TavrinTest::TempDir root;
    std::filesystem::create_directories(root.path / "run");
    ::chmod((root.path / "run").c_str(), 0700);
    const std::filesystem::path shot = root.path / "shot.png";

    const pid_t pid = Launch(program, root.path);
    ASSERT_GT(pid, 0);
    // The screenshot is written after the 30th drawn frame; waiting for it
    // waits for the program, not for a time.
    int status = 0;
    bool exited = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(shot) && std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
        ::usleep(20000);
    }
    // The set-up installs an OpenGL implementation that needs no display, so
    // a program that cannot start here is a failure, not a missing feature.
    ASSERT_FALSE(exited && !std::filesystem::exists(shot))
        << "the program ended before drawing a frame (exit status " << status << ")";
    ASSERT_TRUE(std::filesystem::exists(shot)) << "no frame drawn in 30 s";

    // A second launch asks the running one to show itself and ends at once.
    const pid_t second = Launch(program, root.path);
    int secondStatus = -1;
    ASSERT_TRUE(WaitForExit(second, secondStatus, std::chrono::seconds(10)));
    EXPECT_TRUE(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 0);
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the first instance still runs";

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(WaitForExit(pid, status, std::chrono::seconds(20)));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::filesystem::path appDir = root.path / "data" / "Tavrin Pro";
    for (const char* name : {"settings.json", "editor.json", "config.json", "window.json", "application.log"})
        EXPECT_TRUE(std::filesystem::exists(appDir / name)) << name;
    const auto frame = Tavrin::WindowFrame::ParseFrame(ReadText(appDir / "window.json"));
    ASSERT_TRUE(frame);
    EXPECT_GE(frame->width, 720);
    EXPECT_GE(frame->height, 480);
    EXPECT_NE(ReadText(appDir / "application.log").find("[DEBUG] Initializing Tavrin Pro 1.0.0-3zuv7e5..."),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(root.path / "run" / "tavrin-pro.sock"));

    // The menu bar: light title text in the top strip.
    int width = 0, height = 0, channels = 0;
    unsigned char* pixels = stbi_load(shot.c_str(), &width, &height, &channels, 3);
    ASSERT_NE(pixels, nullptr);
    const auto brightIn = [&](int rowBegin, int rowEnd) {
        int count = 0;
        for (int y = rowBegin; y < rowEnd && y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const unsigned char* p = pixels + (static_cast<std::size_t>(y) * width + x) * 3;
                count += (p[0] + p[1] + p[2]) / 3 > 160;
            }
        return count;
    };
    EXPECT_GT(brightIn(0, 30), 50) << "menu titles";
    stbi_image_free(pixels);
}

} // namespace
