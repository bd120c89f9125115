# Tests of the program's windows, included from tests/CMakeLists.txt: the portable rules natively
# and on Windows (tests/appui), the real windows under Wine and Xvfb (tests/app).
include(${CMAKE_CURRENT_LIST_DIR}/app.cmake) # native builds: the portable library is described here
kordex_test_dir(appui kordex_uiportable)
if(WIN32 AND TARGET kordex_windows AND EXISTS ${CMAKE_SOURCE_DIR}/tests/app/CMakeLists.txt)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/app ${CMAKE_BINARY_DIR}/tests/app)
endif()
