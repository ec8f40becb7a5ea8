# Build settings: cache variables with development defaults, written into one generated header.
execute_process(COMMAND git rev-parse HEAD WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE PBOOT_GIT_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT PBOOT_GIT_COMMIT MATCHES "^[0-9a-f]+$")
    set(PBOOT_GIT_COMMIT 0000000000000000000000000000000000000000)
endif()
set(PBOOT_BUILD_ID ${PBOOT_GIT_COMMIT} CACHE STRING "Build identifier printed at start-up (40 hex digits)")

set(PBOOT_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in ${PBOOT_GENERATED_DIR}/pboot/build_settings.h @ONLY)
add_library(pboot_config INTERFACE)
target_include_directories(pboot_config INTERFACE ${PBOOT_GENERATED_DIR})
