// Text too wide for its place in the smallest main window (720x480), as the
// real program shows it on an X server of its own: the MIDI ports rows, in a
// narrow pane whose table scrolls sideways, end in view with "..." instead
// of running under the pane's edge, and a row hovered through XTEST shows
// its whole text as its tooltip, in English and in Japanese.
//
// TAVRIN_CLIPPED_TEXT_SHOTS=<folder> keeps a PNG of the window with the
// tooltip shown.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <stb_image_write.h>

// Last: Xlib defines macros (None, Status, ...) that other headers would meet.
#include "RealInput.h"

namespace {

using RealInput::Driver;
using RealInput::Dump;
using RealInput::DumpItem;

// The program's window as the X server shows it, into a PNG.
bool SaveWindowPicture(const std::string& display, Window window, const std::filesystem::path& path)
{
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr)
        return false;
    XWindowAttributes attributes;
    XImage* image = XGetWindowAttributes(connection, window, &attributes)
                        ? XGetImage(connection, window, 0, 0, static_cast<unsigned>(attributes.width),
                                    static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap)
                        : nullptr;
    bool saved = false;
    if (image != nullptr) {
        std::vector<std::uint8_t> rgb;
        for (int y = 0; y < attributes.height; ++y)
            for (int x = 0; x < attributes.width; ++x) {
                const unsigned long p = XGetPixel(image, x, y); // 24-bit TrueColor: 0xRRGGBB
                for (const int shift : {16, 8, 0})
                    rgb.push_back(static_cast<std::uint8_t>(p >> shift));
            }
        saved = stbi_write_png(path.c_str(), attributes.width, attributes.height, 3, rgb.data(),
                               attributes.width * 3) != 0;
        XDestroyImage(image);
    }
    XCloseDisplay(connection);
    return saved;
}

class ClippedTextEndToEndTest : public RealInput::DrivenProgramTest {
protected:
    // Starts the program in the smallest window in `language`, from fresh
    // user folders.
    void StartSmall(const std::string& language)
    {
        ASSERT_NO_FATAL_FAILURE(FreshUserFolders());
        std::ofstream(AppDir() / "settings.json")
            << R"({"settings": {"hideWelcomeOnStartup": true, "language": ")" << language << R"("}})";
        std::ofstream(AppDir() / "window.json") << R"({"width": 720, "height": 480, "x": 0, "y": 0})";
        // The pointer waits outside the window: left where the last round
        // hovered a row, it would rest on this start's toasts, which stay
        // while the pointer is on them.
        input.MoveTo(1200, 780);
        ASSERT_TRUE(StartProgram());
    }
};

TEST_F(ClippedTextEndToEndTest, PortRowsInTheSmallestWindowEndInViewAndShowWholeInTheirTooltip)
{
    for (const char* language : {"en-US", "ja-JP"}) {
        SCOPED_TRACE(language);
        StartSmall(language);
        Driver& d = *driver;
        const std::optional<Dump> drawn = d.WaitFor(
            [](const Dump& dump) { return !dump.All("port_endpoint").empty(); }, std::chrono::seconds(60));
        ASSERT_TRUE(drawn) << "no port row was drawn; " << d.DescribeLastFrame();
        const auto shown = std::chrono::steady_clock::now();
        ASSERT_TRUE(FocusProgramWindow());
        // The start-up toasts (no session bus, no JACK server) lie over the
        // pane until they have faded.
        std::this_thread::sleep_until(shown + std::chrono::milliseconds(6500));
        ASSERT_TRUE(RealInput::WaitUntilStill(d, std::chrono::milliseconds(500), std::chrono::seconds(40)))
            << d.DescribeLastFrame();
        const Dump still = d.Last();

        // Every row's endpoint text ends inside what its pane shows.
        const DumpItem* hovered = nullptr;
        for (const DumpItem* row : still.All("port_endpoint")) {
            EXPECT_LE(row->x1, row->clipX1 + 0.5f) << "\"" << row->text << "\" runs under the pane's edge";
            if (hovered == nullptr && row->y0 >= row->clipY0 && row->y1 <= row->clipY1)
                hovered = row;
        }
        ASSERT_NE(hovered, nullptr) << "no row wholly in sight; " << d.DescribeLastFrame();

        // Resting on it shows the whole text.
        const std::uint64_t key = hovered->key;
        const std::string text = hovered->text;
        float px = 0.0f;
        float py = 0.0f;
        ASSERT_TRUE(d.PointAtItem("port_endpoint", key, px, py));
        const std::optional<Dump> tooltip = d.WaitFor(
            [&](const Dump& dump) {
                const DumpItem* shown = dump.Find("tooltip_text");
                return shown != nullptr && shown->text == text;
            },
            std::chrono::seconds(10));
        EXPECT_TRUE(tooltip) << "no tooltip \"" << text << "\"; " << d.DescribeLastFrame();

        if (const char* folder = std::getenv("TAVRIN_CLIPPED_TEXT_SHOTS"); folder != nullptr && *folder != '\0') {
            std::filesystem::create_directories(folder);
            // The frame on screen, not only in the dump.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_TRUE(SaveWindowPicture(x.display, input.FindWindowOf(pid),
                                          std::filesystem::path(folder) / (std::string("ports-") + language + ".png")));
        }
    }
    EXPECT_TRUE(StopProgram());
}

} // namespace
