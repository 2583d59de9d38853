// Which chain a modifier editor edits; the preview window follows the notes
// of that stage.
#pragma once

#include <cstdint>

enum class ModifierPreviewStage : std::uint8_t {
    InputPort = 0,
    Route = 1,
    OutputPort = 2,
};
