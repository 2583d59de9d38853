# What "cmake --install build" lays out under its prefix (~/.local for one
# user, /usr/local for all):
#   lib/tavrin-pro/tavrin-pro      the program, with its resources folder
#   lib/tavrin-pro/resources/      beside it, where it looks for them
#   lib/tavrin-pro/uninstall       removes all of it again
#   bin/tavrin-pro                 a link to the program, for PATH
#   share/applications/tavrin-pro.desktop
#   share/icons/hicolor/NxN/apps/tavrin-pro.png   the tray icon's picture
#   share/doc/tavrin-pro/README.md the documentation the program opens
set(TAVRIN_ICON_SIZES 16 22 24 32 48 64 128 256)
set(TAVRIN_ICON_DIR ${CMAKE_BINARY_DIR}/icons/hicolor)

# The pictures come from the code that draws the tray icon.
add_executable(tavrin_icons ${CMAKE_SOURCE_DIR}/tools/icons/WriteIcons.cpp)
target_link_libraries(tavrin_icons PRIVATE tavrin_core)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/icons/written
  COMMAND tavrin_icons ${TAVRIN_ICON_DIR} ${TAVRIN_ICON_SIZES}
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/icons/written
  DEPENDS tavrin_icons
  COMMENT "Drawing the icon theme's pictures"
  VERBATIM)
add_custom_target(tavrin_icon_files ALL DEPENDS ${CMAKE_BINARY_DIR}/icons/written)
# Building the program builds all that an install copies.
add_dependencies(tavrin-pro tavrin_icon_files)

# First of all, before anything is copied: which of the folders the install
# fills it is about to make, for the uninstaller (cmake/InstallFolders.cmake).
install(CODE "set(TAVRIN_ICON_SIZES \"${TAVRIN_ICON_SIZES}\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/InstallFolders.cmake)
install(TARGETS tavrin-pro RUNTIME DESTINATION lib/tavrin-pro)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/cmake/Uninstall.sh DESTINATION lib/tavrin-pro RENAME uninstall)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION share/doc/tavrin-pro)
install(DIRECTORY ${TAVRIN_RESOURCE_DIR}/ DESTINATION lib/tavrin-pro/resources)
# A relative link, so the installed tree can be moved as a whole.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install)
file(CREATE_LINK ../lib/tavrin-pro/tavrin-pro ${CMAKE_BINARY_DIR}/install/tavrin-pro SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/install/tavrin-pro DESTINATION bin)
install(DIRECTORY ${TAVRIN_ICON_DIR}/ DESTINATION share/icons/hicolor)
# The desktop entry names the program by its full path (~/.local/bin is on
# PATH only from the next login on), so it is written when the prefix is
# known: at install time.
install(CODE "set(TAVRIN_BINARY_DIR \"${CMAKE_BINARY_DIR}\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/InstallDesktopEntry.cmake)
