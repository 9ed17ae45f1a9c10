# The release version: what the program runs as (the update commands compare with it), the
# packages' version and the installer's file name. A release sets it; the default is the
# project's version. Only src/lib/version.cpp sees it, so building another version of the same
# tree recompiles one file.
set(BRINDLECAP_VERSION "${PROJECT_VERSION}" CACHE STRING
    "release version: MAJOR.MINOR.PATCH, optionally -PRE.RELEASE")
set(_number "(0|[1-9][0-9]*)")
set(_pre "([0-9]*[A-Za-z-][0-9A-Za-z-]*|0|[1-9][0-9]*)")
if(NOT BRINDLECAP_VERSION MATCHES "^${_number}\\.${_number}\\.${_number}(-${_pre}(\\.${_pre})*)?$")
  message(FATAL_ERROR "BRINDLECAP_VERSION \"${BRINDLECAP_VERSION}\" is not MAJOR.MINOR.PATCH "
                      "with an optional -PRE.RELEASE (no leading zeros, no build metadata)")
endif()
unset(_number)
unset(_pre)
set_source_files_properties("${CMAKE_SOURCE_DIR}/src/lib/version.cpp" PROPERTIES
                            COMPILE_DEFINITIONS "BRINDLECAP_VERSION_TEXT=\"${BRINDLECAP_VERSION}\"")
