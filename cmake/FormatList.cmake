# The formats Greyloom opens, read off the one table that says them (io/readers/picture_formats.cpp), as a
# sentence lists them: GREYLOOM_FORMAT_LIST is "BMP, PNG, ..., FITS and DICOM", for the man pages,
# the AppStream description and the packages' descriptions.
file(STRINGS ${CMAKE_SOURCE_DIR}/io/readers/picture_formats.cpp GREYLOOM_FORMAT_ROWS
  REGEX "^ *{PictureFormat::[A-Za-z]+, \"[^\"]*\", \"[^\"]*\"")
set(GREYLOOM_FORMAT_NAMES "")
foreach(row IN LISTS GREYLOOM_FORMAT_ROWS)
  string(REGEX REPLACE "^ *{PictureFormat::[A-Za-z]+, \"[^\"]*\", \"([^\"]*)\".*" "\\1" name "${row}")
  list(APPEND GREYLOOM_FORMAT_NAMES "${name}")
endforeach()
list(LENGTH GREYLOOM_FORMAT_NAMES count)
if(count LESS 2)
  message(FATAL_ERROR "io/readers/picture_formats.cpp: the table of formats cannot be read")
endif()
list(POP_BACK GREYLOOM_FORMAT_NAMES last)
list(JOIN GREYLOOM_FORMAT_NAMES ", " GREYLOOM_FORMAT_LIST)
string(APPEND GREYLOOM_FORMAT_LIST " and ${last}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/io/readers/picture_formats.cpp)
