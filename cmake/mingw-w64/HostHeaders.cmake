# Header-only libraries of the host for the mingw-w64 cross build: the library's folder of the host's
# /usr/include, seen through an include directory of its own in the build tree (the host package's
# configuration would add the host's whole /usr/include, whose C library headers must not meet the
# cross compiler's).
#
#   kordex_host_headers(<package> <imported target> <folder> <header in it> <Debian package>)
#
# defines the imported target and sets <package>_FOUND (with a message naming the Debian package
# when the header is missing), as a package configuration file does.
macro(kordex_host_headers package target folder header debian_package)
  if(NOT TARGET ${target})
    find_path(KORDEX_HOST_${package}_INCLUDE ${folder}/${header}
              PATHS /usr/include /usr/local/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    if(NOT KORDEX_HOST_${package}_INCLUDE)
      set(${package}_FOUND FALSE)
      set(${package}_NOT_FOUND_MESSAGE "${folder}/${header} not found on the host (package ${debian_package})")
    else()
      set(_kordex_host_include ${CMAKE_BINARY_DIR}/host-headers)
      file(MAKE_DIRECTORY ${_kordex_host_include})
      if(NOT EXISTS ${_kordex_host_include}/${folder})
        file(CREATE_LINK ${KORDEX_HOST_${package}_INCLUDE}/${folder} ${_kordex_host_include}/${folder} SYMBOLIC)
      endif()
      add_library(${target} INTERFACE IMPORTED)
      set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_kordex_host_include})
      set(${package}_FOUND TRUE)
    endif()
  else()
    set(${package}_FOUND TRUE)
  endif()
endmacro()
