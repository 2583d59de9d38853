// Writes the tray icon's picture as PNG files for the desktop's icon theme:
// <folder>/<N>x<N>/apps/tavrin-pro.png for every size given on the command
// line. The install rules put the folder under share/icons/hicolor, so the
// desktop entry and the menus show the same piano keys as the tray.
#include "platform/StatusIcon.h"

#include <stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FOLDER SIZE...\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    for (int index = 2; index < argc; ++index) {
        const int size = std::atoi(argv[index]);
        const Tavrin::Platform::IconPixmap icon = Tavrin::Platform::DrawPianoKeysIcon(size);
        if (icon.argb.empty()) {
            std::fprintf(stderr, "no icon at size %s\n", argv[index]);
            return 1;
        }
        // The tray's ARGB to PNG's RGBA.
        std::vector<unsigned char> rgba(icon.argb.size());
        for (std::size_t pixel = 0; pixel + 3 < icon.argb.size(); pixel += 4) {
            rgba[pixel + 0] = icon.argb[pixel + 1];
            rgba[pixel + 1] = icon.argb[pixel + 2];
            rgba[pixel + 2] = icon.argb[pixel + 3];
            rgba[pixel + 3] = icon.argb[pixel + 0];
        }
        const std::string sized = std::to_string(size) + "x" + std::to_string(size);
        const std::filesystem::path apps = folder / sized / "apps";
        std::error_code error;
        std::filesystem::create_directories(apps, error);
        const std::filesystem::path file = apps / "tavrin-pro.png";
        if (error || !stbi_write_png(file.c_str(), icon.width, icon.height, 4, rgba.data(), icon.width * 4)) {
            std::fprintf(stderr, "could not write %s\n", file.c_str());
            return 1;
        }
    }
    return 0;
}
