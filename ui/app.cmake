# The program's windows and kordex.exe. The rules that need no window (version line, port list,
# address choices, silence, status line, table export) are portable: kordex_uiportable, built and tested on every platform.
if(TARGET kordex_uiportable)
  return() # already described (native builds reach this file from the tests)
endif()
add_library(kordex_uiportable STATIC
  ${CMAKE_CURRENT_LIST_DIR}/VersionString.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PortList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AddressChoice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StatusLine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TableExport.cpp)
target_include_directories(kordex_uiportable PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(kordex_uiportable PUBLIC kordex_engine kordex_catalogue kordex_platform)

if(NOT WIN32)
  return()
endif()

# The windows themselves, with their resources (dialog templates, icon, version, manifest), as a
# library of objects so that the GUI tests can run the real windows in their own process.
enable_language(RC)
set(kordex_app_rc ${CMAKE_SOURCE_DIR}/res/app.rc)
set_source_files_properties(${kordex_app_rc} PROPERTIES OBJECT_DEPENDS
  "${CMAKE_SOURCE_DIR}/res/AppIds.h;${CMAKE_SOURCE_DIR}/res/kordex.ico;${CMAKE_SOURCE_DIR}/res/kordex.manifest")
add_library(kordex_app_resources OBJECT ${kordex_app_rc})
target_include_directories(kordex_app_resources PRIVATE ${CMAKE_SOURCE_DIR}/res)

add_library(kordex_windows STATIC
  ${CMAKE_CURRENT_LIST_DIR}/KordexApp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KordexDlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DlgEditModule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AboutDlg.cpp)
target_link_libraries(kordex_windows PUBLIC kordex_grid kordex_framework kordex_uiportable kordex_link
  kordex_engine kordex_catalogue version comctl32
  INTERFACE $<TARGET_OBJECTS:kordex_app_resources>)
add_dependencies(kordex_windows kordex_app_resources)

add_executable(kordex WIN32 ${CMAKE_CURRENT_LIST_DIR}/Main.cpp)
target_link_libraries(kordex PRIVATE kordex_framework_main kordex_windows)
