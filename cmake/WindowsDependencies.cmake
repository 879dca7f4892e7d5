# The Windows build's libraries, all from Debian: zlib and libgcrypt from the *-mingw-w64-dev packages;
# SQLite and PCRE2 compiled here for Windows, and cpp-httplib's header compiled in, from Debian's source
# packages, which scripts/fetch-windows-sources.sh fetches and prepares outside the tracked tree
# (build/win-sources).
# nlohmann-json is header-only: the cross build sees its folder alone, never the host's /usr/include.
find_package(Threads REQUIRED)

set(PENDULITE_WINDOWS_SOURCES_DIR "${PROJECT_SOURCE_DIR}/build/win-sources"
  CACHE PATH "Where scripts/fetch-windows-sources.sh puts SQLite's, PCRE2's and cpp-httplib's sources")
set(_pendulite_sqlite_dir ${PENDULITE_WINDOWS_SOURCES_DIR}/sqlite3)
set(_pendulite_pcre2_dir ${PENDULITE_WINDOWS_SOURCES_DIR}/pcre2)
# platform/browser_window compiles this header in.
set(PENDULITE_HTTPLIB_DIR ${PENDULITE_WINDOWS_SOURCES_DIR}/cpp-httplib)
execute_process(
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/fetch-windows-sources.sh ${PENDULITE_WINDOWS_SOURCES_DIR}
  RESULT_VARIABLE _pendulite_fetch_result)
if(NOT _pendulite_fetch_result EQUAL 0 OR NOT EXISTS ${_pendulite_sqlite_dir}/sqlite3.c
   OR NOT EXISTS ${_pendulite_pcre2_dir}/src/pcre2.h OR NOT EXISTS ${PENDULITE_HTTPLIB_DIR}/httplib.h)
  message(FATAL_ERROR
    "The Windows build needs SQLite's, PCRE2's and cpp-httplib's sources: scripts/fetch-windows-sources.sh failed")
endif()
foreach(_pendulite_package IN ITEMS sqlite3 pcre2 cpp-httplib)
  file(READ ${PENDULITE_WINDOWS_SOURCES_DIR}/${_pendulite_package}.version _pendulite_version)
  string(STRIP "${_pendulite_version}" _pendulite_version)
  list(APPEND _pendulite_versions "${_pendulite_package} ${_pendulite_version}")
endforeach()
list(JOIN _pendulite_versions ", " _pendulite_versions)
message(STATUS "pendulite (Windows): ${_pendulite_versions} from Debian's sources")

# Third-party code is compiled with its own warnings left alone and optimised the same way in every build type.
add_library(pendulite_sqlite3 STATIC ${_pendulite_sqlite_dir}/sqlite3.c)
add_library(SQLite::SQLite3 ALIAS pendulite_sqlite3)
target_include_directories(pendulite_sqlite3 SYSTEM PUBLIC ${_pendulite_sqlite_dir})
target_compile_options(pendulite_sqlite3 PRIVATE -O2 -w)
# Thread-safe as on Debian, secure delete as Debian builds it; no run-time loading of extensions.
target_compile_definitions(pendulite_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_SECURE_DELETE SQLITE_OMIT_LOAD_EXTENSION)

set(_pendulite_pcre2_sources)
foreach(name IN ITEMS auto_possess chartables compile config context convert dfa_match error extuni find_bracket
                      jit_compile maketables match match_data newline ord2utf pattern_info script_run serialize
                      string_utils study substitute substring tables ucd valid_utf xclass)
  list(APPEND _pendulite_pcre2_sources ${_pendulite_pcre2_dir}/src/pcre2_${name}.c)
endforeach()
add_library(pendulite_pcre2 STATIC ${_pendulite_pcre2_sources})
add_library(PkgConfig::PCRE2 ALIAS pendulite_pcre2)
target_include_directories(pendulite_pcre2 SYSTEM PUBLIC ${_pendulite_pcre2_dir}/src)
target_compile_options(pendulite_pcre2 PRIVATE -O2 -w)
# 8-bit code units with Unicode properties (the dialect's \b, \s, \p{L}, (?i)) and the JIT, linked statically.
target_compile_definitions(pendulite_pcre2 PRIVATE HAVE_CONFIG_H SUPPORT_UNICODE SUPPORT_JIT HAVE_STDINT_H
  HAVE_INTTYPES_H HAVE_MEMMOVE HAVE_STRERROR HAVE_WINDOWS_H PCRE2_CODE_UNIT_WIDTH=8)
target_compile_definitions(pendulite_pcre2 PUBLIC PCRE2_STATIC)

# Only nlohmann's own folder, through a folder of the build that holds nothing else.
find_path(PENDULITE_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT PENDULITE_NLOHMANN_DIR)
  message(FATAL_ERROR "nlohmann-json3-dev is needed (scripts/install-deps.sh)")
endif()
set(_pendulite_json_dir ${CMAKE_BINARY_DIR}/json-include)
file(MAKE_DIRECTORY ${_pendulite_json_dir})
file(CREATE_LINK ${PENDULITE_NLOHMANN_DIR}/nlohmann ${_pendulite_json_dir}/nlohmann SYMBOLIC)
add_library(pendulite_nlohmann_json INTERFACE)
add_library(nlohmann_json::nlohmann_json ALIAS pendulite_nlohmann_json)
target_include_directories(pendulite_nlohmann_json SYSTEM INTERFACE ${_pendulite_json_dir})

# zlib from libz-mingw-w64-dev, the static archive so that no DLL must lie beside the program.
find_library(PENDULITE_ZLIB_STATIC NAMES libz.a REQUIRED)
find_path(PENDULITE_ZLIB_INCLUDE zlib.h REQUIRED)
add_library(pendulite_zlib INTERFACE)
add_library(ZLIB::ZLIB ALIAS pendulite_zlib)
target_include_directories(pendulite_zlib SYSTEM INTERFACE ${PENDULITE_ZLIB_INCLUDE})
target_link_libraries(pendulite_zlib INTERFACE ${PENDULITE_ZLIB_STATIC})
