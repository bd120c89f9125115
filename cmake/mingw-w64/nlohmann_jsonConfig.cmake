# nlohmann_json for the mingw-w64 cross build: the header-only library of the host (see
# HostHeaders.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/HostHeaders.cmake)
kordex_host_headers(nlohmann_json nlohmann_json::nlohmann_json nlohmann json.hpp nlohmann-json3-dev)
