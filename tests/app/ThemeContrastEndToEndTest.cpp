// The contrast of text as the real program shows it: started on an X server
// of its own in a theme, driven through XTEST to open menus, hover a row
// and a field, show a tooltip, leave a tab behind another and open a route's
// configuration window, its window is read back
// from the server and the contrast of each text measured from the pixels:
// the glyphs' most distinct pixel against the colour most of the place
// shows. Text keeps 4.5:1, quiet text too (a menu entry's shortcut, a tab
// behind another, a knob's caption, a folded section header, a field's hint,
// a resting glyph); disabled text (a disabled menu entry) keeps 3:1 and
// reads quieter than text and quiet text on the same background. Each place
// is read from its own pixels.
//
// One theme runs here; TAVRIN_CONTRAST_EVERY_THEME=1 runs all eleven, in
// English and in Japanese, and TAVRIN_CONTRAST_SHOTS=<folder> keeps a PNG of
// each step.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <stb_image_write.h>

#include "ProgramProcess.h"
#include "support/TempAppData.h"
// Last: Xlib defines macros (None, Status, ...) that other headers would meet.
#include "RealInput.h"

namespace {

using namespace ProgramTest;
using RealInput::Driver;
using RealInput::Dump;
using RealInput::DumpItem;

// The program's window as the X server shows it.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels; // 0xRRGGBB

    bool Take(Display* display, Window window)
    {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, window, &attributes))
            return false;
        XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (image == nullptr)
            return false;
        width = attributes.width;
        height = attributes.height;
        pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        const auto channel = [](unsigned long pixel, unsigned long mask) {
            int shift = 0;
            while (mask != 0 && (mask & 1) == 0) {
                mask >>= 1;
                ++shift;
            }
            return static_cast<std::uint32_t>(((pixel >> shift) & mask) * 255 / (mask != 0 ? mask : 1));
        };
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                    channel(p, image->red_mask) << 16 | channel(p, image->green_mask) << 8 |
                    channel(p, image->blue_mask);
            }
        XDestroyImage(image);
        return true;
    }

    void Save(const std::filesystem::path& path) const
    {
        std::vector<std::uint8_t> rgb;
        rgb.reserve(pixels.size() * 3);
        for (const std::uint32_t p : pixels) {
            rgb.push_back(static_cast<std::uint8_t>(p >> 16));
            rgb.push_back(static_cast<std::uint8_t>(p >> 8));
            rgb.push_back(static_cast<std::uint8_t>(p));
        }
        stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3);
    }
};

double Luminance(std::uint32_t rgb)
{
    const auto lin = [](std::uint32_t v) {
        const double c = static_cast<double>(v & 0xFF) / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(rgb >> 16) + 0.7152 * lin(rgb >> 8) + 0.0722 * lin(rgb);
}

double Contrast(std::uint32_t a, std::uint32_t b)
{
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The text in a place of the picture: the background is the colour most of
// the place shows, the text its pixel of the highest contrast against it
// (a glyph's core; the edges are blended).
struct Reading {
    double ratio = 0.0;
    std::uint32_t text = 0;
    std::uint32_t background = 0;
};

Reading Read(const Picture& picture, float x0, float y0, float x1, float y1)
{
    Reading reading;
    std::map<std::uint32_t, int> counts;
    const int left = std::max(0, static_cast<int>(std::ceil(x0)));
    const int top = std::max(0, static_cast<int>(std::ceil(y0)));
    const int right = std::min(picture.width, static_cast<int>(std::floor(x1)));
    const int bottom = std::min(picture.height, static_cast<int>(std::floor(y1)));
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            ++counts[picture.pixels[static_cast<std::size_t>(y * picture.width + x)]];
    if (counts.empty())
        return reading;
    reading.background =
        std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
            ->first;
    for (const auto& [colour, count] : counts) {
        const double ratio = Contrast(colour, reading.background);
        if (ratio > reading.ratio) {
            reading.ratio = ratio;
            reading.text = colour;
        }
    }
    return reading;
}

Reading Read(const Picture& picture, const DumpItem& item)
{
    return Read(picture, item.x0, item.y0, item.x1, item.y1);
}

// What a run read, for the failure messages and the printed table.
struct Finding {
    std::string what;
    Reading reading;
};

std::string Hex(std::uint32_t rgb)
{
    char text[8];
    std::snprintf(text, sizeof text, "%06X", rgb & 0xFFFFFF);
    return text;
}

// The items of one name drawn in the frame, top to bottom.
std::vector<const DumpItem*> InOrder(const Dump& dump, std::string_view name)
{
    std::vector<const DumpItem*> items = dump.All(name);
    std::sort(items.begin(), items.end(), [](const DumpItem* a, const DumpItem* b) { return a->y0 < b->y0; });
    return items;
}

constexpr double kText = 4.5;
constexpr double kDisabled = 3.0;
// A channel rounded to 8 bits moves a ratio by about this much.
constexpr double kRounding = 0.03;

class ThemeContrastEndToEndTest : public RealInput::DrivenProgramTest {
protected:
    // One run of the program in `theme` and `language`, from fresh user
    // folders; what it read is in m_findings.
    void RunIn(int theme, const std::string& language)
    {
        m_theme = theme;
        m_language = language;
        m_findings.clear();
        ASSERT_NO_FATAL_FAILURE(FreshUserFolders());
        // The theme on both sides, so the mode does not matter.
        std::ofstream(AppDir() / "settings.json")
            << R"({"settings": {"hideWelcomeOnStartup": true, "themeMode": 0, "darkTheme": )" << theme
            << R"(, "lightTheme": )" << theme << R"(, "language": ")" << language << R"("}})";
        if (m_display == nullptr) {
            m_display.reset(XOpenDisplay(x.display.c_str()));
            ASSERT_NE(m_display, nullptr);
        }

        ASSERT_TRUE(StartProgram());
        Driver& d = *driver;
        m_driver = &d;
        ASSERT_TRUE(d.WaitFor([](const Dump& dump) {
            return dump.All("main_menu").size() >= 4 && dump.Find("clock_text") != nullptr &&
                   !dump.All("dock_tab").empty() && dump.Find("routes_filter_text") != nullptr;
        }, std::chrono::seconds(60)))
            << "the main window was never drawn";
        ASSERT_TRUE(FocusProgramWindow());
        m_window = input.FindWindowOf(pid);

        float barBottom = 0.0f;
        // At rest: each menu bar title, the panes' selected tabs, the status
        // bar's tempo and its lock glyph, the route list's filter hint.
        {
            const Dump dump = *Settled();
            const Picture picture = Take("rest");
            // The bar's height: the titles' places are their lines, the
            // glyphs reach a little past them.
            barBottom = dump.All("dock_tab").front()->y0;
            for (const DumpItem* tab : dump.All("dock_tab"))
                barBottom = std::min(barBottom, tab->y0);
            for (const DumpItem* title : dump.All("main_menu"))
                Expect("menu bar title " + std::to_string(title->key),
                       Read(picture, title->x0, 0.0f, title->x1, barBottom), kText);
            for (const DumpItem* tab : dump.All("dock_tab"))
                Expect("selected tab \"" + tab->text + "\"", Read(picture, *tab), kText);
            Expect("status bar tempo", Read(picture, *dump.Find("clock_text")), kText);
            Expect("status bar lock glyph (resting)", Read(picture, *dump.Find("clock_lock")), kText);
            const DumpItem* filter = dump.Find("routes_filter_text");
            ASSERT_NE(filter, nullptr) << "no route filter";
            Expect("filter hint", Read(picture, *filter), kText);
        }
        {
            float px = 0.0f;
            float py = 0.0f;
            ASSERT_TRUE(d.PointAtItem("routes_filter_text", 0, px, py));
            const Dump dump = *Settled();
            Expect("filter hint (hovered field)", Read(Take("filter-hovered"), *dump.Find("routes_filter_text")), kText);
        }

        // A menu open and a row hovered: the open title on its header, the
        // hovered row and its shortcut, a row at rest and its shortcut.
        double restingRow = 0.0;
        double quietest = 0.0;
        {
            ASSERT_TRUE(OpenMenu(3)) << "the views menu did not open";
            const std::vector<const DumpItem*> rows = InOrder(m_driver->Last(), "main_menu_item");
            ASSERT_GE(rows.size(), 5u);
            const DumpItem resting = *rows[3];
            const DumpItem hovered = *rows[4];
            float px = 0.0f;
            float py = 0.0f;
            ASSERT_TRUE(d.PointAtItem("main_menu_item", hovered.key, px, py));
            const Dump dump = *Settled();
            const Picture picture = Take("menu-hovered-row");
            const DumpItem& open = *dump.Find("main_menu", 3);
            Expect("open menu title", Read(picture, open.x0, 0.0f, open.x1, barBottom), kText);
            Expect("hovered menu row", ReadLabel(picture, hovered), kText);
            Expect("hovered menu row's shortcut", ReadShortcut(picture, hovered), kText);
            const Reading rest = ReadLabel(picture, resting);
            restingRow = rest.ratio;
            Expect("menu row at rest", rest, kText);
            const Reading shortcut = ReadShortcut(picture, resting);
            quietest = shortcut.ratio;
            Expect("menu row's shortcut at rest", shortcut, kText);
            ASSERT_TRUE(CloseMenu());
        }

        // The edit menu at start: nothing to undo or redo, both disabled.
        {
            ASSERT_TRUE(OpenMenu(2)) << "the edit menu did not open";
            const Dump dump = *Settled();
            const Picture picture = Take("menu-disabled-rows");
            for (const DumpItem* row : InOrder(dump, "main_menu_item")) {
                const Reading label = ReadLabel(picture, *row);
                Expect("disabled menu row \"" + row->text + "\"", label, kDisabled);
                EXPECT_LT(label.ratio, restingRow) << Where() << ": a disabled row reads as loud as an enabled one";
                EXPECT_LT(label.ratio, quietest) << Where() << ": a disabled row reads as loud as a shortcut";
                Expect("disabled menu row's shortcut", ReadShortcut(picture, *row), kDisabled);
            }
            ASSERT_TRUE(CloseMenu());
        }

        // A tooltip: the tempo's, after the hover delay.
        {
            float px = 0.0f;
            float py = 0.0f;
            ASSERT_TRUE(d.PointAtItem("clock_text", 0, px, py));
            const auto shown = d.WaitFor([](const Dump& dump) { return dump.Find("tooltip_text") != nullptr; });
            ASSERT_TRUE(shown) << "no tooltip over the tempo";
            const Dump dump = *Settled();
            ASSERT_NE(dump.Find("tooltip_text"), nullptr);
            const Picture picture = Take("tooltip");
            Expect("tooltip", Read(picture, *dump.Find("tooltip_text")), kText);
        }

        // A tab left behind another: the log opened from the help menu
        // takes the routing window's place in its pane. The routing tab at
        // rest, then hovered.
        {
            ASSERT_TRUE(OpenMenu(5)) << "the help menu did not open";
            const std::vector<const DumpItem*> rows = InOrder(m_driver->Last(), "main_menu_item");
            ASSERT_FALSE(rows.empty());
            ASSERT_TRUE(d.Click("main_menu_item", rows.back()->key));
            const auto opened = d.WaitFor([](const Dump& dump) { return Tab(dump, "log") != nullptr; });
            ASSERT_TRUE(opened) << "the log did not open; " << d.DescribeLastFrame();
            const DumpItem* log = Tab(*opened, "log");
            const DumpItem* routing = Tab(*opened, "routing");
            ASSERT_NE(routing, nullptr);
            ASSERT_LT(std::fabs(log->y0 - routing->y0), 1.0f) << "the log opened in another pane";
            // Away from every tab, so none is hovered.
            ASSERT_TRUE(d.PointAt(static_cast<float>(m_driver->Last().windowWidth) * 0.5f,
                                  static_cast<float>(m_driver->Last().windowHeight) * 0.5f));
            Dump dump = *Settled();
            Picture picture = Take("tab-behind");
            const Reading behind = Read(picture, *Tab(dump, "routing"));
            Expect("tab behind another", behind, kText);
            Expect("tab in front", Read(picture, *Tab(dump, "log")), kText);
            float px = 0.0f;
            float py = 0.0f;
            ASSERT_TRUE(d.PointAtItem("dock_tab", Tab(dump, "routing")->key, px, py));
            dump = *Settled();
            picture = Take("tab-hovered");
            const Reading hovered = Read(picture, *Tab(dump, "routing"));
            Expect("hovered tab", hovered, kText);
            // Quiet text may be as loud as text where text has no room to
            // spare, never louder: both on the same background (a channel
            // rounded to 8 bits moves a ratio by up to 1%).
            EXPECT_LE(behind.ratio, 1.01 * Contrast(hovered.text, behind.background))
                << Where() << ": the tab behind reads louder than when hovered";
        }

        // A route's configuration window: the knobs' captions and the
        // sections that start folded (triggers, processors).
        {
            ASSERT_TRUE(d.Click("dock_tab", Tab(m_driver->Last(), "routing")->key));
            ASSERT_TRUE(d.WaitForItem("add_route"));
            ASSERT_TRUE(d.Click("add_route"));
            const auto added = d.WaitFor([](const Dump& dump) { return !dump.All("edit_route").empty(); });
            ASSERT_TRUE(added) << "no route was added; " << d.DescribeLastFrame();
            ASSERT_TRUE(d.Click("edit_route", added->All("edit_route").front()->key));
            const auto shown = d.WaitFor([](const Dump& dump) {
                return dump.Find("triggers_section_header") != nullptr &&
                       dump.Find("processors_section_header") != nullptr && !dump.All("knob_caption").empty();
            });
            ASSERT_TRUE(shown) << "the configuration window did not open; " << d.DescribeLastFrame();
            // The pointer rests on the menu bar's empty end, over no caption
            // or header.
            const auto pointAway = [&] {
                return d.PointAt(static_cast<float>(m_driver->Last().windowWidth) - 4.0f, barBottom * 0.5f);
            };
            ASSERT_TRUE(pointAway());
            Dump dump = *Settled();
            Picture picture = Take("configuration");
            int captions = 0;
            for (const DumpItem* caption : dump.All("knob_caption"))
                if (caption->WhollyShown()) {
                    Expect("knob caption \"" + caption->text + "\"", Read(picture, *caption), kText);
                    ++captions;
                }
            EXPECT_GT(captions, 0) << Where() << ": no knob caption in sight";
            for (const std::string name : {"triggers_section_header", "processors_section_header"}) {
                const DumpItem* shown = m_driver->Last().Find("triggers_section_header");
                ASSERT_NE(shown, nullptr);
                ASSERT_TRUE(d.ScrollTo(name, 0, shown->CenterX(), shown->CenterY()));
                ASSERT_TRUE(pointAway());
                dump = *Settled();
                picture = Take("folded-" + name);
                const DumpItem* header = dump.Find(name);
                ASSERT_NE(header, nullptr);
                EXPECT_EQ(header->value, 0.0) << Where() << ": " << name << " is not folded";
                const DumpItem* label = nullptr;
                for (const DumpItem* candidate : dump.All("section_header_label"))
                    if (candidate->CenterY() > header->y0 && candidate->CenterY() < header->y1)
                        label = candidate;
                ASSERT_TRUE(label != nullptr && label->WhollyShown()) << Where() << ": no label in sight on " << name;
                Expect("folded " + name, Read(picture, *label), kText);
            }
        }
        m_driver = nullptr;
    }

    std::string Where() const { return "theme " + std::to_string(m_theme) + " (" + m_language + ")"; }

    // A dump once the program stopped drawing new frames for a while (what
    // the server shows is that frame); the newest after 20 s at most.
    std::optional<Dump> Settled()
    {
        std::optional<Dump> last = m_driver->WaitFor([](const Dump&) { return true; });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int calm = 0; calm < 4 && std::chrono::steady_clock::now() < deadline;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            const std::optional<Dump> now = m_driver->WaitFor([](const Dump&) { return true; });
            calm = now && last && now->frame == last->frame ? calm + 1 : 0;
            last = now;
        }
        return last;
    }

    Picture Take(const std::string& step)
    {
        Picture picture;
        EXPECT_TRUE(picture.Take(m_display.get(), m_window)) << "the window could not be read";
        if (const char* folder = std::getenv("TAVRIN_CONTRAST_SHOTS"); folder != nullptr && *folder != '\0') {
            std::filesystem::create_directories(folder);
            picture.Save(std::filesystem::path(folder) /
                         ("theme" + std::to_string(m_theme) + "-" + m_language + "-" + step + ".png"));
        }
        return picture;
    }

    bool OpenMenu(std::uint64_t key)
    {
        if (!m_driver->Click("main_menu", key))
            return false;
        return m_driver
            ->WaitFor([key](const Dump& dump) {
                for (const DumpItem* row : dump.All("main_menu_item"))
                    if (row->key / 100 == key)
                        return true;
                return false;
            })
            .has_value();
    }

    bool CloseMenu()
    {
        // Held for a frame: a press and release in one go may both come
        // before the next frame, which would then see neither.
        m_driver->Input().Key(XK_Escape, true);
        m_driver->NextFrame();
        m_driver->Input().Key(XK_Escape, false);
        return m_driver->WaitFor([](const Dump& dump) { return dump.popups == 0; }) ||
               Driver::Fail("Escape did not close the menu; " + m_driver->DescribeLastFrame());
    }

    // A menu row's label (with its icon), and its shortcut at the right end.
    static Reading ReadLabel(const Picture& picture, const DumpItem& row)
    {
        return Read(picture, row.x0, row.y0, row.x0 + (row.x1 - row.x0) * 0.6f, row.y1);
    }
    static Reading ReadShortcut(const Picture& picture, const DumpItem& row)
    {
        return Read(picture, row.x0 + (row.x1 - row.x0) * 0.6f, row.y0, row.x1, row.y1);
    }

    void Expect(const std::string& what, const Reading& reading, double least)
    {
        m_findings.push_back({what, reading});
        EXPECT_GE(reading.ratio, least - kRounding)
            << Where() << ": " << what << " reads " << reading.ratio << ":1 (" << Hex(reading.text) << " on "
            << Hex(reading.background) << ")";
    }

    int m_theme = 0;
    std::string m_language;
    // Ours, to read the window back; closed before the fixture's server goes.
    std::unique_ptr<Display, int (*)(Display*)> m_display{nullptr, XCloseDisplay};
    Window m_window = 0;
    Driver* m_driver = nullptr;
    std::vector<Finding> m_findings;
};

TEST_F(ThemeContrastEndToEndTest, TextReadsInTheRealProgramsPixels)
{
    // Solarized Light: the palette whose text came closest to its fills.
    std::vector<std::pair<int, std::string>> runs = {{3, "en-US"}};
    if (const char* every = std::getenv("TAVRIN_CONTRAST_EVERY_THEME"); every != nullptr && std::string(every) == "1") {
        runs.clear();
        for (const char* language : {"en-US", "ja-JP"})
            for (int theme = 0; theme <= 10; ++theme)
                runs.emplace_back(theme, language);
    }
    for (const auto& [theme, language] : runs) {
        SCOPED_TRACE("theme " + std::to_string(theme) + " " + language);
        RunIn(theme, language);
        std::printf("[contrast] theme %d %s\n", theme, language.c_str());
        for (const Finding& finding : m_findings)
            std::printf("[contrast]   %-44s %5.2f  %s on %s\n", finding.what.c_str(), finding.reading.ratio,
                        Hex(finding.reading.text).c_str(), Hex(finding.reading.background).c_str());
        std::fflush(stdout);
        if (HasFatalFailure())
            return;
    }
}

} // namespace
