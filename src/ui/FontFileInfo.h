// A look inside a font file before it is handed to the toolkit: the toolkit
// stops the program on data it cannot read, and it sizes fonts by their line
// height, which for a music font is several times its em.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>

namespace Tavrin::Ui {

struct FontFaceInfo {
    bool valid = false;
    int faceCount = 0;        // faces in the file (1 for a single font)
    float lineHeightInEms = 1.0f; // ascent minus descent, in ems
};

// Reads the face `faceIndex` of a font file or font collection in memory.
FontFaceInfo InspectFontFace(std::span<const std::uint8_t> bytes, int faceIndex);

// The characters of the Basic Multilingual Plane that a face maps to a
// glyph (its character map); empty for data that is not a readable face.
using FontCharacterSet = std::bitset<0x10000>;
FontCharacterSet FontFaceCharacters(std::span<const std::uint8_t> bytes, int faceIndex);

} // namespace Tavrin::Ui
