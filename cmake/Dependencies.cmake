# Third-party code: nothing of it is committed. `./run` installs the Debian packages and fetches
# the sources that Debian 12 cannot provide in the needed series.

# Header-only libraries through a directory of symbolic links, never all of /usr/include.
set(PBOOT_HEADERS_DIR ${CMAKE_BINARY_DIR}/deps/include)
file(MAKE_DIRECTORY ${PBOOT_HEADERS_DIR})
foreach(lib boost flatbuffers rapidjson)
    if(NOT EXISTS ${PBOOT_HEADERS_DIR}/${lib})
        file(CREATE_LINK /usr/include/${lib} ${PBOOT_HEADERS_DIR}/${lib} SYMBOLIC)
    endif()
endforeach()
add_library(pboot_headers INTERFACE)
target_include_directories(pboot_headers SYSTEM INTERFACE ${PBOOT_HEADERS_DIR})
target_compile_definitions(pboot_headers INTERFACE BOOST_REGEX_STANDALONE BOOST_DISABLE_THREADS
    FLATBUFFERS_LOCALE_INDEPENDENT=0)

if(PBOOT_TARGET STREQUAL "host")
    find_package(GTest REQUIRED)
endif()
