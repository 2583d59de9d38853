# Run at build time (cmake -P): lists the icon-font code points (U+E000 to
# U+F8FF) that the program's sources spell as UTF-8 escapes (hex digits in
# either case), so the font atlas bakes those and not the whole icon font.
# Writes OUT only when the list changed, so a source edit that adds no icon
# rebuilds nothing.
file(GLOB_RECURSE sources ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.h)
set(points "")
foreach(source IN LISTS sources)
  file(STRINGS "${source}" lines REGEX "\\\\x[Ee][EFef]\\\\x[89ABab]")
  foreach(line IN LISTS lines)
    string(REGEX MATCHALL "\\\\x[Ee][EFef]\\\\x[89ABab][0-9A-Fa-f]\\\\x[89ABab][0-9A-Fa-f]" escapes "${line}")
    foreach(escape IN LISTS escapes)
      string(SUBSTRING "${escape}" 2 2 b0)
      string(SUBSTRING "${escape}" 6 2 b1)
      string(SUBSTRING "${escape}" 10 2 b2)
      math(EXPR point "((0x${b0} & 0x0F) << 12) | ((0x${b1} & 0x3F) << 6) | (0x${b2} & 0x3F)" OUTPUT_FORMAT HEXADECIMAL)
      list(APPEND points ${point})
    endforeach()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES points)
list(SORT points)
set(text "// Generated from the sources by cmake/IconGlyphsInUse.cmake.\n")
foreach(point IN LISTS points)
  string(APPEND text "${point},\n")
endforeach()
file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
