# assets/ becomes data/ beside the executables: velk_copy_assets(<output variable> [EXCLUDE <regex>])
# adds a copy command per file (again only when the file changed) and names the copies.
set(VELK_DATA_DIR ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/data)

function(velk_copy_assets outputs)
  cmake_parse_arguments(ARG "" "EXCLUDE" "" ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/assets ${CMAKE_SOURCE_DIR}/assets/*)
  if(ARG_EXCLUDE)
    list(FILTER files EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  set(copies)
  foreach(asset IN LISTS files)
    add_custom_command(OUTPUT ${VELK_DATA_DIR}/${asset}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_SOURCE_DIR}/assets/${asset} ${VELK_DATA_DIR}/${asset}
      DEPENDS ${CMAKE_SOURCE_DIR}/assets/${asset})
    list(APPEND copies ${VELK_DATA_DIR}/${asset})
  endforeach()
  set(${outputs} ${copies} PARENT_SCOPE)
endfunction()
