# CLI11 for the mingw-w64 cross build: the header-only library of the host (see HostHeaders.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/HostHeaders.cmake)
kordex_host_headers(CLI11 CLI11::CLI11 CLI CLI.hpp libcli11-dev)
