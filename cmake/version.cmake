# The release version: what the program runs as (the update commands compare with it), the
# packages' version and the installer's file name. A release sets it; the default is the
# project's version. Only src/base/version.cpp includes it, so building another version of the
# same tree recompiles one file.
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
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/generated/version_text.hpp"
     CONTENT "#pragma once\n// The release version of this build.\n#define BRINDLECAP_VERSION_TEXT \"@BRINDLECAP_VERSION@\"\n"
     @ONLY)
