# The packages' facts as debian/control states them, for dpkg-buildpackage and for CPack alike:
# the maintainer, the section, and each package's extra dependencies and description (the
# ${greyloom:Formats} in it being the build's list of formats). Sets GREYLOOM_MAINTAINER,
# GREYLOOM_SECTION and, for each binary package P, GREYLOOM_<P>_DEPENDS and
# GREYLOOM_<P>_DESCRIPTION (P in upper case, "-" as "_").
file(READ ${CMAKE_SOURCE_DIR}/debian/control GREYLOOM_CONTROL)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/debian/control)
string(REGEX MATCH "\nMaintainer: ([^\n]*)" _ "${GREYLOOM_CONTROL}")
set(GREYLOOM_MAINTAINER "${CMAKE_MATCH_1}")
string(REGEX MATCH "\nSection: ([^\n]*)" _ "${GREYLOOM_CONTROL}")
set(GREYLOOM_SECTION "${CMAKE_MATCH_1}")
# A semicolon would split the list of paragraphs: it stands for itself again below.
string(REPLACE ";" "<semicolon>" paragraphs "${GREYLOOM_CONTROL}")
string(REPLACE "\n\n" ";" paragraphs "${paragraphs}")
foreach(paragraph IN LISTS paragraphs)
  if(NOT paragraph MATCHES "^Package: ([^\n]*)")
    continue()
  endif()
  string(TOUPPER "${CMAKE_MATCH_1}" name)
  string(REPLACE "-" "_" name "${name}")
  # Depends, without the substitution variables and the packages CPack names itself.
  string(REGEX MATCH "\nDepends: ([^\n]*)" _ "${paragraph}")
  string(REPLACE ", " ";" depends "${CMAKE_MATCH_1}")
  list(FILTER depends EXCLUDE REGEX "^\\$\\{|^greyloom")
  list(JOIN depends ", " depends)
  set(GREYLOOM_${name}_DEPENDS "${depends}")
  string(REGEX MATCH "\nSuggests: ([^\n]*)" _ "${paragraph}")
  set(GREYLOOM_${name}_SUGGESTS "${CMAKE_MATCH_1}")
  # The summary, then the extended lines without their leading space.
  string(REGEX MATCH "\nDescription: (.*)$" _ "${paragraph}")
  string(REGEX REPLACE "\n $" "" description "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "\n " "\n" description "${description}")
  string(REPLACE "\${greyloom:Formats}" "${GREYLOOM_FORMAT_LIST}" description "${description}")
  string(STRIP "${description}" description)
  string(REPLACE "<semicolon>" ";" description "${description}")
  set(GREYLOOM_${name}_DESCRIPTION "${description}")
endforeach()
# What debian/rules hands dh_gencontrol for ${greyloom:Formats}.
file(WRITE ${CMAKE_BINARY_DIR}/format-list.txt "${GREYLOOM_FORMAT_LIST}")
