# The desktop layer (Qt WebEngine window, bridge, dialogs, tray) and the application.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network WebEngineWidgets WebChannel)

# The page: Vite builds ui/ into ui/dist.
set(BRINDLECAP_UI_DIR "${CMAKE_SOURCE_DIR}/ui")
set(BRINDLECAP_UI_DIST "${BRINDLECAP_UI_DIR}/dist")
file(GLOB_RECURSE BRINDLECAP_UI_SOURCES CONFIGURE_DEPENDS
     "${BRINDLECAP_UI_DIR}/src/*" "${BRINDLECAP_UI_DIR}/public/*")
list(APPEND BRINDLECAP_UI_SOURCES "${BRINDLECAP_UI_DIR}/index.html"
     "${BRINDLECAP_UI_DIR}/package.json" "${BRINDLECAP_UI_DIR}/package-lock.json"
     "${BRINDLECAP_UI_DIR}/tsconfig.json")
find_program(NPM_EXECUTABLE npm REQUIRED)

# The page files and icons go into one compressed resource bundle; its list is made after the
# page is built, since the files' names come from the build. The build also lists the npm
# packages the page holds, for the packages' notices.
set(BRINDLECAP_PAGE_QRC "${CMAKE_BINARY_DIR}/generated/page.qrc")
set(BRINDLECAP_PAGE_PACKAGES "${CMAKE_BINARY_DIR}/generated/page-packages.json")
set(BRINDLECAP_PAGE_CPP "${CMAKE_BINARY_DIR}/generated/qrc_page.cpp")
file(GLOB BRINDLECAP_ICON_FILES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/icons/*")
add_custom_command(
  OUTPUT "${BRINDLECAP_PAGE_QRC}" "${BRINDLECAP_UI_DIST}/index.html" "${BRINDLECAP_PAGE_PACKAGES}"
  # A fresh checkout gets the page's packages from the lock file first.
  COMMAND sh -c "[ node_modules/.package-lock.json -nt package-lock.json ] || \"$1\" ci --no-audit --no-fund" sh "${NPM_EXECUTABLE}"
  COMMAND "${CMAKE_COMMAND}" -E env "BRINDLECAP_PAGE_PACKAGES=${BRINDLECAP_PAGE_PACKAGES}"
          "${NPM_EXECUTABLE}" run build --silent
  COMMAND "${CMAKE_COMMAND}" -DDIST=${BRINDLECAP_UI_DIST} -DICONS=${CMAKE_SOURCE_DIR}/icons
          -DOUT=${BRINDLECAP_PAGE_QRC} -P "${CMAKE_SOURCE_DIR}/cmake/page_qrc.cmake"
  WORKING_DIRECTORY "${BRINDLECAP_UI_DIR}"
  DEPENDS ${BRINDLECAP_UI_SOURCES} "${BRINDLECAP_UI_DIR}/vite.config.ts"
          "${BRINDLECAP_UI_DIR}/tools/bundled-packages.ts" ${BRINDLECAP_ICON_FILES}
          "${CMAKE_SOURCE_DIR}/cmake/page_qrc.cmake"
  COMMENT "Building the page"
  VERBATIM)
add_custom_command(
  OUTPUT "${BRINDLECAP_PAGE_CPP}"
  COMMAND Qt6::rcc --name page --compress-algo zlib --threshold 0 -o "${BRINDLECAP_PAGE_CPP}"
          "${BRINDLECAP_PAGE_QRC}"
  DEPENDS "${BRINDLECAP_PAGE_QRC}" "${BRINDLECAP_UI_DIST}/index.html"
  COMMENT "Embedding the page"
  VERBATIM)

file(GLOB BRINDLECAP_DESKTOP_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/desktop/qt/*.cpp")
if(NOT BRINDLECAP_TEST_HOOKS)
  list(FILTER BRINDLECAP_DESKTOP_SOURCES EXCLUDE REGEX "/scripted_dialogs\\.cpp$")
endif()
add_library(brindlecap_desktop STATIC ${BRINDLECAP_DESKTOP_SOURCES} "${BRINDLECAP_PAGE_CPP}")
set_target_properties(brindlecap_desktop PROPERTIES AUTOMOC ON)
# The back end has a method named emit; Qt's keywords stay macros with a prefix.
target_compile_definitions(brindlecap_desktop PUBLIC QT_NO_KEYWORDS)
target_link_libraries(brindlecap_desktop
  PUBLIC brindlecap_desktop_common Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network Qt6::WebEngineWidgets
         Qt6::WebChannel
  PRIVATE brindlecap_warnings)
# The generated resource code is not ours to keep warning-free.
set_source_files_properties("${BRINDLECAP_PAGE_CPP}" PROPERTIES COMPILE_OPTIONS "-w"
                            SKIP_AUTOMOC ON)

# Start-up: the top layer's part that builds the Qt desktop.
add_library(brindlecap_startup STATIC "${CMAKE_SOURCE_DIR}/src/app/startup.cpp")
target_link_libraries(brindlecap_startup PUBLIC brindlecap_app brindlecap_desktop
                      PRIVATE PkgConfig::CURL brindlecap_warnings)

add_executable(brindlecap "${CMAKE_SOURCE_DIR}/src/app/main.cpp")
target_link_libraries(brindlecap PRIVATE brindlecap_startup brindlecap_warnings)

# FFmpeg next to the executable, and in build/binaries as the bundle lists it.
add_custom_command(
  OUTPUT "${CMAKE_BINARY_DIR}/ffmpeg" "${CMAKE_BINARY_DIR}/binaries/ffmpeg"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/binaries"
  COMMAND "${CMAKE_COMMAND}" -E copy /usr/bin/ffmpeg "${CMAKE_BINARY_DIR}/ffmpeg"
  COMMAND "${CMAKE_COMMAND}" -E copy /usr/bin/ffmpeg "${CMAKE_BINARY_DIR}/binaries/ffmpeg"
  DEPENDS /usr/bin/ffmpeg
  COMMENT "Placing ffmpeg next to the program"
  VERBATIM)
add_custom_target(brindlecap_ffmpeg ALL DEPENDS "${CMAKE_BINARY_DIR}/ffmpeg"
                                                "${CMAKE_BINARY_DIR}/binaries/ffmpeg")
add_dependencies(brindlecap brindlecap_ffmpeg)
set_target_properties(brindlecap PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")

# The page's own unit tests (Vitest) run with the native ones.
if(BRINDLECAP_TESTS)
  enable_testing()
  add_test(NAME page_unit_tests COMMAND "${NPM_EXECUTABLE}" test --silent
           WORKING_DIRECTORY "${BRINDLECAP_UI_DIR}")
endif()
