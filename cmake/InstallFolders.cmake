# Run by "cmake --install" before anything is copied: notes which of the
# folders the install fills do not exist yet, so that the uninstaller removes
# exactly those (once empty) and never one that was there before, such as an
# empty /usr/local/bin. The note lies in the program's own folder and keeps
# what earlier installs noted, so a folder that the first install made counts
# as the install's however often it runs again. Entries are relative to the
# prefix ("." the prefix itself, ".." the folder above it), deepest first.
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(note "${prefix}/lib/tavrin-pro/made-folders.txt")

set(made "")
if(EXISTS "${note}")
  file(STRINGS "${note}" made)
endif()

set(folders bin lib lib/tavrin-pro share share/applications share/icons share/icons/hicolor
  share/doc share/doc/tavrin-pro)
foreach(size ${TAVRIN_ICON_SIZES})
  list(APPEND folders share/icons/hicolor/${size}x${size} share/icons/hicolor/${size}x${size}/apps)
endforeach()
foreach(folder ${folders})
  if(NOT EXISTS "${prefix}/${folder}")
    list(APPEND made "${folder}")
  endif()
endforeach()
# The prefix and the folders above it that the install makes too.
set(folder "${prefix}")
set(relative ".")
while(NOT EXISTS "${folder}")
  list(APPEND made "${relative}")
  get_filename_component(folder "${folder}" DIRECTORY)
  if(relative STREQUAL ".")
    set(relative "..")
  else()
    set(relative "../${relative}")
  endif()
endwhile()
list(REMOVE_DUPLICATES made)

# Deepest first: a folder's depth below the prefix, negative above it.
set(keyed "")
foreach(folder ${made})
  string(REGEX MATCHALL "[^/]+" parts "${folder}")
  list(LENGTH parts depth)
  if(folder STREQUAL ".")
    set(depth 0)
  elseif(folder MATCHES "^\\.\\.")
    math(EXPR depth "-${depth}")
  endif()
  math(EXPR key "100 + ${depth}")
  list(APPEND keyed "${key}|${folder}")
endforeach()
list(SORT keyed)
list(REVERSE keyed)
set(text "")
foreach(entry ${keyed})
  string(REGEX REPLACE "^[0-9]+\\|" "" folder "${entry}")
  string(APPEND text "${folder}\n")
endforeach()
file(WRITE "${note}" "${text}")
