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
Upstream-Contact: ${CONTACT}

Files: *
Copyright: ${holder}
License: Expat
 ${body}
")
