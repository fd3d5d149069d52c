# Values fixed per build. A host profile is a configure preset that sets these cache variables
# (see CMakePresets.json); they end up in the generated header velk_build_settings.h.

set(VELK_PRODUCT_NAME "VELK World Launcher" CACHE STRING "Product name shown in the window title")
set(VELK_COMPANY_NAME "VELK" CACHE STRING "Company name; names the per-user settings folder")
set(VELK_INITIAL_WINDOW_TITLE "VELK" CACHE STRING "Title of the host window before the module sets its own")

set(VELK_PRODUCT_VERSION "${PROJECT_VERSION}+${VELK_BUILD_NUMBER}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/velk_build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/velk_build_settings.h @ONLY)
