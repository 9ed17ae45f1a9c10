# What a release installs, and its Debian package (CPack). A system-wide install puts the
# program and the link to the system's FFmpeg, which it runs from beside itself, in
# /usr/lib/brindlecap, the command in /usr/bin, the desktop entry and icons under /usr/share, and
# the notices of what the program holds (copyright, changelog) in /usr/share/doc/brindlecap.
# scripts/package.sh makes the per-user installer from the same installed files.
#
# A build with test hooks is never packaged: it has no install rules and no CPack settings.
if(BRINDLECAP_TEST_HOOKS)
  return()
endif()

set(BRINDLECAP_PACKAGE_MAINTAINER "Brindlecap developers <packages@brindlecap.invalid>" CACHE STRING
    "Maintainer field of the Debian package")

set(_stage "${CMAKE_BINARY_DIR}/package-files")
file(MAKE_DIRECTORY "${_stage}")
file(CREATE_LINK ../../bin/ffmpeg "${_stage}/ffmpeg" SYMBOLIC)
file(CREATE_LINK ../lib/brindlecap/brindlecap "${_stage}/brindlecap" SYMBOLIC)
set(EXEC brindlecap)
configure_file("${CMAKE_SOURCE_DIR}/packaging/brindlecap.desktop.in"
               "${_stage}/brindlecap.desktop" @ONLY)
unset(EXEC)

# The copyright file lists the npm packages that the page build found in the page, and the
# header-only libraries compiled in, as installed here.
find_program(NODE_EXECUTABLE node REQUIRED)
get_target_property(_json_dirs nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
get_target_property(_boost_dirs Boost::headers INTERFACE_INCLUDE_DIRECTORIES)
find_path(BRINDLECAP_JSON_INCLUDE nlohmann/json.hpp HINTS ${_json_dirs} NO_DEFAULT_PATH REQUIRED)
find_path(BRINDLECAP_BOOST_INCLUDE boost/version.hpp HINTS ${_boost_dirs} NO_DEFAULT_PATH REQUIRED)
file(GLOB _license_texts CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/packaging/licenses/*")
add_custom_command(
  OUTPUT "${_stage}/copyright"
  COMMAND "${NODE_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/packaging/copyright.mjs"
          "${BRINDLECAP_PAGE_PACKAGES}" "${BRINDLECAP_JSON_INCLUDE}" "${BRINDLECAP_BOOST_INCLUDE}"
          "${_stage}/copyright"
  DEPENDS "${BRINDLECAP_PAGE_PACKAGES}" "${CMAKE_SOURCE_DIR}/packaging/copyright.mjs"
          ${_license_texts}
  COMMENT "Writing the packages' copyright file"
  VERBATIM)
# A native package's changelog: one entry for the version built. Debian orders 1.0.0~rc.1
# before 1.0.0, as semantic versions order 1.0.0-rc.1.
string(REPLACE "-" "~" _deb_version "${BRINDLECAP_VERSION}")
string(TIMESTAMP _changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(CONFIGURE OUTPUT "${_stage}/changelog" CONTENT
     "brindlecap (${_deb_version}) unstable; urgency=medium\n\n  * Brindlecap ${BRINDLECAP_VERSION}.\n\n -- ${BRINDLECAP_PACKAGE_MAINTAINER}  ${_changelog_date}\n")
add_custom_command(
  OUTPUT "${_stage}/changelog.gz"
  COMMAND sh -c "gzip -9n <changelog >changelog.gz"
  WORKING_DIRECTORY "${_stage}"
  DEPENDS "${_stage}/changelog"
  VERBATIM)
add_custom_target(brindlecap_notices ALL DEPENDS "${_stage}/copyright" "${_stage}/changelog.gz")

install(TARGETS brindlecap RUNTIME DESTINATION lib/brindlecap)
install(FILES "${_stage}/ffmpeg" DESTINATION lib/brindlecap)
install(FILES "${_stage}/brindlecap" DESTINATION bin)
install(FILES "${_stage}/brindlecap.desktop" DESTINATION share/applications)
foreach(_icon "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
  list(GET _icon 0 _file)
  list(GET _icon 1 _size)
  install(FILES "${CMAKE_SOURCE_DIR}/icons/${_file}"
          DESTINATION "share/icons/hicolor/${_size}/apps" RENAME brindlecap.png)
endforeach()
install(FILES "${_stage}/copyright" "${_stage}/changelog.gz" DESTINATION share/doc/brindlecap)
unset(_stage)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brindlecap)
set(CPACK_PACKAGE_VERSION "${_deb_version}")
set(CPACK_PACKAGE_VENDOR Brindlecap)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Private peer-to-peer file sharing for friends")
# Short lines, as Debian's control files keep them.
set(CPACK_PACKAGE_DESCRIPTION
    "Brindlecap sends files (images, GIFs, videos and text files) directly to\n\
friends over an encrypted peer-to-peer connection. Accounts, friends and\n\
groups are kept by a Brindlecap service.")
set(CPACK_PACKAGE_CONTACT "${BRINDLECAP_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries it links come from dpkg-shlibdeps; these it uses without linking them: the web
# engine's helper process, FFmpeg, and the CA certificates that HTTPS to the service trusts.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6webenginecore6-bin, ffmpeg, ca-certificates")
# A Secret Service keeps the saved session.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS gnome-keyring)
include(CPack)
unset(_deb_version)
