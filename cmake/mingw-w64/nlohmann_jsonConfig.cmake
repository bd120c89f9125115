# nlohmann_json for the mingw-w64 cross build: the header-only library of the host, seen through an
# include directory of its own in the build tree (the host package's configuration would add the
# host's whole /usr/include, whose C library headers must not meet the cross compiler's).
if(TARGET nlohmann_json::nlohmann_json)
  return()
endif()
find_path(KORDEX_HOST_NLOHMANN_INCLUDE nlohmann/json.hpp
          PATHS /usr/include /usr/local/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT KORDEX_HOST_NLOHMANN_INCLUDE)
  set(nlohmann_json_FOUND FALSE)
  set(nlohmann_json_NOT_FOUND_MESSAGE "nlohmann/json.hpp not found on the host (package nlohmann-json3-dev)")
  return()
endif()
set(_kordex_json_include ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_kordex_json_include})
if(NOT EXISTS ${_kordex_json_include}/nlohmann)
  file(CREATE_LINK ${KORDEX_HOST_NLOHMANN_INCLUDE}/nlohmann ${_kordex_json_include}/nlohmann SYMBOLIC)
endif()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_kordex_json_include})
set(nlohmann_json_FOUND TRUE)
