# The version of the host's nlohmann_json package, for find_package(nlohmann_json <version>) in the
# mingw-w64 cross build (see nlohmann_jsonConfig.cmake beside this file): the host package's own
# version check, which does not depend on the target.
set(PACKAGE_VERSION_UNSUITABLE TRUE)
foreach(_kordex_dir /usr/share/cmake/nlohmann_json /usr/lib/cmake/nlohmann_json
                    /usr/local/share/cmake/nlohmann_json /usr/local/lib/cmake/nlohmann_json)
  if(EXISTS ${_kordex_dir}/nlohmann_jsonConfigVersion.cmake)
    unset(PACKAGE_VERSION_UNSUITABLE)
    include(${_kordex_dir}/nlohmann_jsonConfigVersion.cmake)
    break()
  endif()
endforeach()
