# The format libraries the readers and the PNG writer sit on (Debian's -dev packages), as one
# target for the main build and the fuzz build alike.
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(TIFF REQUIRED)
find_package(GIF REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux)
pkg_check_modules(CFITSIO REQUIRED IMPORTED_TARGET cfitsio)
# GDCM serves the module of DICOM codecs alone (linking it costs a process 20 ms at start).
find_package(GDCM REQUIRED NO_MODULE)
add_library(greyloom_format_libraries INTERFACE)
target_link_libraries(greyloom_format_libraries INTERFACE
  ZLIB::ZLIB PNG::PNG JPEG::JPEG TIFF::TIFF GIF::GIF PkgConfig::WEBP PkgConfig::CFITSIO)
