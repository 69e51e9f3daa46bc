# Writes the machine-readable Debian copyright file (OUTPUT) from the LICENSE (INPUT): the
# license's text, each line indented and blank lines as " .".
file(READ "${INPUT}" license)
string(REGEX REPLACE "\n+$" "" license "${license}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${license}")
set(holder "${CMAKE_MATCH_1}")
# The license's body, after its title and copyright lines.
string(REGEX REPLACE "^[^\n]*\n\n[^\n]*\n\n" "" body "${license}")
string(REPLACE "\n\n" "\n.\n" body "${body}")
string(REPLACE "\n" "\n " body "${body}")
file(WRITE "${OUTPUT}" "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Greyloom

Files: *
Copyright: ${holder}
License: Expat
 ${body}

Files: mapping/color_maps_data.cpp
Copyright: Nathaniel J. Smith, Stefan van der Walt (viridis, magma, inferno)
 Jamie R. Nunez, Christopher R. Anderton, Ryan S. Renslow (cividis)
License: CC0-1.0 and Matplotlib
 The published data of the viridis, magma and inferno colour maps are dedicated to the public
 domain (CC0 1.0 Universal); the four maps' 256 points are taken as matplotlib distributes them,
 under the Matplotlib license (a BSD-style license).

Files: mapping/color_maps.cpp
Copyright: none (the Fire and Ice control points of ImageJ)
License: public-domain
 ImageJ, whose Fire and Ice tables these points are, is in the public domain.

Files: data/org.greyloom.Greyloom.metainfo.xml
Copyright: ${holder}
License: CC0-1.0
 The AppStream metadata is dedicated to the public domain under CC0 1.0 Universal.
 On Debian systems, the complete text of that license can be found in
 /usr/share/common-licenses/CC0-1.0.
")
