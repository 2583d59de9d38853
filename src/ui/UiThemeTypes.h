// The numbers the settings store for the interface's appearance. Kept apart
// from the theme code so the settings record can use them without pulling in
// the toolkit.
#pragma once

#include <cstdint>

// Which side of the themes the interface shows.
enum class UiThemeMode : std::uint8_t {
    Dark = 0,
    Light = 1,
    System = 2, // follow the desktop's appearance
};

// One of the eleven themes. Stored values outside 0..10 are read as Dark.
enum class UiTheme : std::uint8_t {
    Dark = 0,
    Light = 1,
    SolarizedDark = 2,
    SolarizedLight = 3,
    NordDark = 4,
    NordLight = 5,
    Dracula = 6,
    CatppuccinLatte = 7,
    CatppuccinFrappe = 8,
    CatppuccinMacchiato = 9,
    CatppuccinMocha = 10,
};

inline constexpr int kUiThemeCount = 11;
