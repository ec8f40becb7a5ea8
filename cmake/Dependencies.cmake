# Third-party code: nothing of it is committed. `./run` installs the Debian packages and fetches
# the sources that Debian 12 cannot provide in the needed series into build/deps/src.
# Every library here is built for the target chosen by PBOOT_TARGET, with our own configuration
# headers (cmake/deps) and without our warnings.

set(PBOOT_DEPS_CONFIG_DIR ${CMAKE_CURRENT_LIST_DIR}/deps)
set(PBOOT_FETCHED_SOURCES_DIR ${CMAKE_SOURCE_DIR}/build/deps/src)

# Header-only libraries through a directory of symbolic links, never all of /usr/include.
set(PBOOT_HEADERS_DIR ${CMAKE_BINARY_DIR}/deps/include)
file(MAKE_DIRECTORY ${PBOOT_HEADERS_DIR})
foreach(lib boost flatbuffers rapidjson lzma)
    if(NOT EXISTS ${PBOOT_HEADERS_DIR}/${lib})
        file(CREATE_LINK /usr/include/${lib} ${PBOOT_HEADERS_DIR}/${lib} SYMBOLIC)
    endif()
endforeach()
add_library(pboot_headers INTERFACE)
target_include_directories(pboot_headers SYSTEM INTERFACE ${PBOOT_HEADERS_DIR})
target_compile_definitions(pboot_headers INTERFACE BOOST_REGEX_STANDALONE BOOST_DISABLE_THREADS
    FLATBUFFERS_LOCALE_INDEPENDENT=0)

# pboot_source_dir(VAR PACKAGE SERIES VERSION_HEADER MAJOR_MACRO MINOR_MACRO)
# Sets the cache variable VAR to the tree `./run` fetched unless the user named one, and stops
# the configuration when the tree is missing or of another series.
function(pboot_source_dir var package series version_header major_macro minor_macro)
    set(fetched "")
    if(EXISTS ${PBOOT_FETCHED_SOURCES_DIR}/${package}.dir)
        file(STRINGS ${PBOOT_FETCHED_SOURCES_DIR}/${package}.dir fetched LIMIT_COUNT 1)
    endif()
    set(${var} "${fetched}" CACHE PATH "Source tree of ${package} ${series}.x")
    set(dir "${${var}}")
    if(NOT dir OR NOT EXISTS "${dir}/${version_header}")
        message(FATAL_ERROR "No ${package} ${series}.x source tree at '${dir}'. Run ./run build, "
            "which fetches it, or set ${var} to a tree of your own.")
    endif()
    file(STRINGS "${dir}/${version_header}" major REGEX "#define[ \t]+${major_macro}[ \t]")
    file(STRINGS "${dir}/${version_header}" minor REGEX "#define[ \t]+${minor_macro}[ \t]")
    string(REGEX MATCH "[0-9]+" major "${major}")
    string(REGEX MATCH "[0-9]+" minor "${minor}")
    if(NOT "${major}.${minor}" STREQUAL "${series}")
        message(FATAL_ERROR "${var} holds ${package} ${major}.${minor}; the ${series} series is required.")
    endif()
endfunction()

# Third-party C is built with its own habits: no warnings of ours, none of its own either.
function(pboot_third_party target)
    target_compile_options(${target} PRIVATE -w)
    set_target_properties(${target} PROPERTIES C_STANDARD 11 C_EXTENSIONS ON)
endfunction()

# --- Mbed TLS ---------------------------------------------------------------------------------
pboot_source_dir(PBOOT_MBEDTLS_SOURCE_DIR mbedtls 3.6 include/mbedtls/build_info.h
    MBEDTLS_VERSION_MAJOR MBEDTLS_VERSION_MINOR)
file(GLOB PBOOT_MBEDTLS_SOURCES ${PBOOT_MBEDTLS_SOURCE_DIR}/library/*.c)
add_library(mbedtls STATIC ${PBOOT_MBEDTLS_SOURCES})
# The chip-held keys copy the library's EC key description, which only its private header
# declares; that one header is offered, not the whole private folder.
set(PBOOT_MBEDTLS_PRIVATE_DIR ${CMAKE_BINARY_DIR}/deps/mbedtls_private)
file(MAKE_DIRECTORY ${PBOOT_MBEDTLS_PRIVATE_DIR}/mbedtls_private)
file(CREATE_LINK ${PBOOT_MBEDTLS_SOURCE_DIR}/library/pk_wrap.h
    ${PBOOT_MBEDTLS_PRIVATE_DIR}/mbedtls_private/pk_wrap.h SYMBOLIC)
target_include_directories(mbedtls SYSTEM
    PUBLIC ${PBOOT_MBEDTLS_SOURCE_DIR}/include ${PBOOT_MBEDTLS_PRIVATE_DIR}
    PRIVATE ${PBOOT_MBEDTLS_SOURCE_DIR}/library)
# An absolute path: the library's own default configuration has the same file name.
target_compile_definitions(mbedtls PUBLIC
    MBEDTLS_CONFIG_FILE="${PBOOT_DEPS_CONFIG_DIR}/mbedtls_config.h")
pboot_third_party(mbedtls)

# --- lwIP ---------------------------------------------------------------------------------------
# Core, IPv4, the sequential and socket APIs and the Ethernet layer; the loader answers mDNS
# itself. The stack port (sys_arch) is the program's.
pboot_source_dir(PBOOT_LWIP_SOURCE_DIR lwip 2.2 src/include/lwip/init.h
    LWIP_VERSION_MAJOR LWIP_VERSION_MINOR)
set(lwip_src ${PBOOT_LWIP_SOURCE_DIR}/src)
file(GLOB PBOOT_LWIP_SOURCES ${lwip_src}/core/*.c ${lwip_src}/core/ipv4/*.c ${lwip_src}/api/*.c)
add_library(lwip STATIC ${PBOOT_LWIP_SOURCES} ${lwip_src}/netif/ethernet.c)
target_include_directories(lwip SYSTEM PUBLIC ${lwip_src}/include ${PBOOT_DEPS_CONFIG_DIR}/lwip)
pboot_third_party(lwip)

# --- LZMA decoder -------------------------------------------------------------------------------
# Included as <lzma/LzmaDec.h>; the SDK's own folder stays private, its "Types.h" is too
# common a name to put on everyone's include path.
add_library(lzmadec STATIC ${PBOOT_HEADERS_DIR}/lzma/LzmaDec.c)
target_include_directories(lzmadec SYSTEM PUBLIC ${PBOOT_HEADERS_DIR}
    PRIVATE ${PBOOT_HEADERS_DIR}/lzma)
pboot_third_party(lzmadec)

# --- GoogleTest ---------------------------------------------------------------------------------
if(PBOOT_TARGET STREQUAL "host")
    find_package(GTest REQUIRED)
else()
    # Built from Debian's sources for the bare-metal runtime: one thread, no processes, no
    # file system, no redirection of the standard streams.
    set(gtest_root /usr/src/googletest/googletest)
    if(NOT EXISTS ${gtest_root}/src/gtest-all.cc)
        message(FATAL_ERROR "GoogleTest sources missing at ${gtest_root}: install libgtest-dev.")
    endif()
    add_library(pboot_gtest STATIC ${gtest_root}/src/gtest-all.cc
        ${PBOOT_DEPS_CONFIG_DIR}/gtest/no_file_system.c)
    target_include_directories(pboot_gtest SYSTEM PUBLIC ${gtest_root}/include PRIVATE ${gtest_root})
    target_compile_definitions(pboot_gtest PUBLIC
        GTEST_HAS_PTHREAD=0 GTEST_HAS_DEATH_TEST=0 GTEST_HAS_STREAM_REDIRECTION=0
        GTEST_HAS_POSIX_RE=0 GTEST_HAS_CLONE=0 GTEST_HAS_RTTI=1 GTEST_HAS_EXCEPTIONS=1
        GTEST_HAS_FILE_SYSTEM=0
        # Under strict C++20 newlib hides the POSIX calls (fileno, fdopen, strdup) that the
        # library's headers use.
        _POSIX_C_SOURCE=200809L)
    # newlib's <limits.h> leaves out the POSIX path limit that the library sizes a buffer with.
    target_compile_definitions(pboot_gtest PRIVATE _POSIX_PATH_MAX=256)
    pboot_third_party(pboot_gtest)
    add_library(pboot_gtest_main STATIC ${gtest_root}/src/gtest_main.cc)
    target_link_libraries(pboot_gtest_main PUBLIC pboot_gtest)
    pboot_third_party(pboot_gtest_main)
    add_library(GTest::gtest ALIAS pboot_gtest)
    add_library(GTest::gtest_main ALIAS pboot_gtest_main)
endif()
