# The rest of the Windows program, after its libraries: the data/ folder, the fake game, the next
# launcher version for the self-update test, and the deploy folder in the launcher-root layout
# (deploy/velk_launcher/<version>/ with the executable, the DLLs it needs and data/).

# data/ beside the executable. Without Qt Svg here the icons are drawn into images at build time
# by the host's tool (the Linux build's velk-rasterise-icons, built first by scripts/test).
include(cmake/assets.cmake)
velk_copy_assets(VELK_ASSET_OUTPUTS EXCLUDE "\\.svg$")
set(VELK_HOST_TOOLS ${CMAKE_SOURCE_DIR}/build/local/bin CACHE PATH "Folder with the Linux build's velk-rasterise-icons")
find_program(VELK_RASTERISE_ICONS velk-rasterise-icons HINTS ${VELK_HOST_TOOLS} NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(GLOB VELK_SVG_ICONS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/assets/icons/*.svg)
add_custom_command(OUTPUT ${VELK_DATA_DIR}/icons/drawn.stamp
  COMMAND ${VELK_RASTERISE_ICONS} ${CMAKE_SOURCE_DIR}/assets/icons ${VELK_DATA_DIR}/icons
  COMMAND ${CMAKE_COMMAND} -E touch ${VELK_DATA_DIR}/icons/drawn.stamp
  DEPENDS ${VELK_SVG_ICONS} ${VELK_RASTERISE_ICONS}
  COMMENT "Drawing the icons for Windows")
add_custom_target(velk_assets ALL DEPENDS ${VELK_ASSET_OUTPUTS} ${VELK_DATA_DIR}/icons/drawn.stamp)
add_dependencies(velk_launcher velk_assets)

add_subdirectory(tools/fake-game)

# The next patch version, for the self-update road: the entry and the version block again, against
# a settings header and a resource that name the next version.
math(EXPR velk_next_patch "${PROJECT_VERSION_PATCH} + 1")
set(VELK_NEXT_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${velk_next_patch}")
add_executable(velk_launcher_next WIN32 ${CMAKE_SOURCE_DIR}/src/host/main.cpp)
block()
  set(VELK_VERSION ${VELK_NEXT_VERSION})
  set(VELK_PRODUCT_VERSION "${VELK_NEXT_VERSION}+${VELK_BUILD_NUMBER}")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/velk_build_settings.h.in
                 ${CMAKE_BINARY_DIR}/next/velk_build_settings.h @ONLY)
  velk_win32_resources(velk_launcher_next requireAdministrator)
endblock()
target_include_directories(velk_launcher_next BEFORE PRIVATE ${CMAKE_BINARY_DIR}/next)
target_link_libraries(velk_launcher_next PRIVATE velk_host velk_app velk_channel velk_platform)
set_target_properties(velk_launcher_next PROPERTIES qt_no_entrypoint TRUE OUTPUT_NAME velk_launcher
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/next)

# What a launcher folder needs beside the executable: Qt, its plugins, libcurl, zlib, libgcrypt and
# the compiler's runtime (the one Qt is built with).
set(VELK_QT_WIN ${VELK_WIN_TOOLCHAIN}/qt6-win)
set(VELK_MINGW_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll zlib1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll} OUTPUT_VARIABLE path
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}")
    find_file(path ${dll} PATHS /usr/x86_64-w64-mingw32/lib /usr/x86_64-w64-mingw32/bin NO_DEFAULT_PATH
              NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  endif()
  list(APPEND VELK_MINGW_DLLS ${path})
  unset(path)
  unset(path CACHE)
endforeach()
# libgcrypt and its error library, behind the crypto seam, from Debian's mingw-w64 packages.
find_file(VELK_GCRYPT_DLL libgcrypt-20.dll PATHS /usr/x86_64-w64-mingw32/bin NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_file(VELK_GPG_ERROR_DLL libgpg-error-0.dll PATHS /usr/x86_64-w64-mingw32/bin NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH REQUIRED)
# The part of them that velk_core alone needs (zlib is libcurl's), for the programs that test it.
set(VELK_CORE_DLLS ${VELK_QT_WIN}/bin/Qt6Core.dll ${VELK_MINGW_DLLS} ${VELK_GCRYPT_DLL} ${VELK_GPG_ERROR_DLL})
list(FILTER VELK_CORE_DLLS EXCLUDE REGEX "/zlib1\\.dll$")
set(VELK_RUNTIME_DLLS
    ${VELK_QT_WIN}/bin/Qt6Core.dll ${VELK_QT_WIN}/bin/Qt6Gui.dll ${VELK_QT_WIN}/bin/Qt6Widgets.dll
    ${VELK_WIN_TOOLCHAIN}/deps-win/bin/libcurl.dll ${VELK_MINGW_DLLS} ${VELK_GCRYPT_DLL} ${VELK_GPG_ERROR_DLL})
set(VELK_QT_PLUGINS platforms/qwindows.dll styles/qwindowsvistastyle.dll imageformats/qico.dll
    imageformats/qgif.dll)

# Lays out one launcher version folder, again at every build: velk_deploy_folder(<name> <target> <folder>).
function(velk_deploy_folder name target folder)
  set(commands
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${folder}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}/platforms ${folder}/styles ${folder}/imageformats
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${folder}/velk_launcher.exe
    COMMAND ${CMAKE_COMMAND} -E copy ${VELK_RUNTIME_DLLS} ${folder}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${VELK_DATA_DIR} ${folder}/data
    COMMAND ${CMAKE_COMMAND} -E rm -f ${folder}/data/icons/drawn.stamp)
  foreach(plugin IN LISTS VELK_QT_PLUGINS)
    get_filename_component(kind ${plugin} DIRECTORY)
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy ${VELK_QT_WIN}/plugins/${plugin} ${folder}/${kind})
  endforeach()
  add_custom_target(${name} ALL ${commands} VERBATIM)
  add_dependencies(${name} ${target} velk_assets)
endfunction()

set(VELK_DEPLOY_DIR ${CMAKE_BINARY_DIR}/deploy CACHE INTERNAL "")
velk_deploy_folder(velk_deploy velk_launcher ${VELK_DEPLOY_DIR}/velk_launcher/${VELK_VERSION})
velk_deploy_folder(velk_deploy_next velk_launcher_next
                   ${CMAKE_BINARY_DIR}/deploy-next/velk_launcher/${VELK_NEXT_VERSION})
# The launcher that crashes on demand, in a folder of its own that no package takes from.
if(VELK_CRASH_TRIGGER)
  velk_deploy_folder(velk_deploy_crashing velk_launcher_crashing
                     ${CMAKE_BINARY_DIR}/deploy-crashing/velk_launcher/${VELK_VERSION})
endif()

# bench/footprint's reference window, with the same DLLs beside it.
add_subdirectory(bench)

if(BUILD_TESTING)
  # The launcher's own libraries under Wine, with the Windows Qt (tests/win32 has none).
  add_subdirectory(tests/win32/core)
  # What holds a file as a running game does, for the update road under Wine.
  add_subdirectory(tools/file-holder)

  # The launcher end to end under Wine: a program of the Linux build drives it (tests/e2e).
  find_program(VELK_WINE_ROAD test_wine_road HINTS ${VELK_HOST_TOOLS} NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH REQUIRED)
  add_test(NAME test_wine_road COMMAND ${VELK_WINE_ROAD})
  set_tests_properties(test_wine_road PROPERTIES
      ENVIRONMENT "VELK_WIN32_BUILD=${CMAKE_BINARY_DIR};QT_QPA_PLATFORM=offscreen"
      TIMEOUT 600)
  # Its start on a 1080p laptop at the 150 % (144 dpi) it ships with, where the window at that
  # scale is taller than the screen: the window fits, and Run is clicked where it is drawn.
  add_test(NAME test_wine_road_144 COMMAND ${VELK_WINE_ROAD} loginLinkReachesTheMainScreen
                                           clientInstallsAndRunStartsTheGame)
  set_tests_properties(test_wine_road_144 PROPERTIES
      ENVIRONMENT "VELK_WIN32_BUILD=${CMAKE_BINARY_DIR};QT_QPA_PLATFORM=offscreen;VELK_ROAD_SCREEN=1920x1080;VELK_ROAD_DPI=144"
      TIMEOUT 300)
endif()
