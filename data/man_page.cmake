# Writes greyloom-cli's man page (OUTPUT) from its template (INPUT), its OPTIONS section made by
# the table of options (DOCS man-options).
execute_process(COMMAND "${DOCS}" man-options OUTPUT_VARIABLE GREYLOOM_CLI_OPTIONS
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "greyloom-docs man-options failed")
endif()
string(STRIP "${GREYLOOM_CLI_OPTIONS}" GREYLOOM_CLI_OPTIONS)
configure_file("${INPUT}" "${OUTPUT}" @ONLY)
