# Run by "cmake --install": writes the desktop entry for the prefix being
# installed into and installs it to share/applications.
set(program "${CMAKE_INSTALL_PREFIX}/bin/tavrin-pro")
# One quoted Exec argument by the desktop-entry rules, then escaped as a
# string value.
string(REPLACE "\\" "\\\\" quoted "${program}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
set(entry "${TAVRIN_BINARY_DIR}/install/tavrin-pro.desktop")
file(WRITE "${entry}" "[Desktop Entry]
Type=Application
Name=Tavrin Pro
GenericName=MIDI Router
Comment=Route and reshape MIDI between controllers, programs and instruments
Exec=\"${quoted}\"
Icon=tavrin-pro
Terminal=false
Categories=AudioVideo;Audio;Midi;
Keywords=MIDI;JACK;router;arpeggiator;
")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE FILES "${entry}")
