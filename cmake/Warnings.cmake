# Warnings are errors on every target of ours; dependencies are built without them.
add_library(pboot_warnings INTERFACE)
target_compile_options(pboot_warnings INTERFACE
    -Wall -Wextra -Werror -Wshadow -Wnon-virtual-dtor -Wcast-align -Wformat=2
    $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast -Woverloaded-virtual>)
# GCC's notes that the passing of some iterator types changed in GCC 7.1 only matter when objects
# of an older compiler are linked in; everything on the card is built by one compiler.
if(PBOOT_TARGET STREQUAL "arm")
    target_compile_options(pboot_warnings INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-psabi>)
endif()

option(PBOOT_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(PBOOT_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    # Built by clang, the product code also carries the coverage the fuzz targets steer by
    # (tests/fuzz). The models and the tests need none and are most of the sanitized suite's
    # time: sim/ and tests/ take it off again with pboot_no_fuzz_coverage().
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        add_compile_options(-fsanitize=fuzzer-no-link)
    endif()
endif()

macro(pboot_no_fuzz_coverage)
    get_directory_property(pboot_options COMPILE_OPTIONS)
    list(REMOVE_ITEM pboot_options -fsanitize=fuzzer-no-link)
    set_directory_properties(PROPERTIES COMPILE_OPTIONS "${pboot_options}")
endmacro()
