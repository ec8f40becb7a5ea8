# Packs the about record's text (TEXT) in the LZMA-alone form with LZMA_ALONE (sized, no end
# marker, the 8 MiB dictionary of the boot version record) into PACKED, and writes the packed
# bytes and the text's length as the header HEADER. Run as a script by boot/CMakeLists.txt.
execute_process(COMMAND ${LZMA_ALONE} e ${TEXT} ${PACKED} -d23
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "lzma_alone failed (${status}): ${errors}")
endif()
file(SIZE ${TEXT} text_bytes)
file(SIZE ${PACKED} packed_bytes)
file(READ ${PACKED} hex HEX)
string(REGEX MATCHALL "[0-9a-f][0-9a-f]" hex_bytes "${hex}")
set(bytes "")
set(column 0)
foreach(byte ${hex_bytes})
    if(column EQUAL 15)
        string(APPEND bytes "\n    ")
        set(column 0)
    elseif(NOT column EQUAL 0)
        string(APPEND bytes " ")
    endif()
    string(APPEND bytes "0x${byte},")
    math(EXPR column "${column} + 1")
endforeach()
file(WRITE ${HEADER}
"// Generated from about_record.json.in with this build's identifier. Do not edit.
#pragma once

#include <array>
#include <cstdint>

namespace pboot::generated {

// The unpacked data-model text.
inline constexpr std::uint32_t kAboutRecordTextBytes = ${text_bytes};

inline constexpr std::array<std::uint8_t, ${packed_bytes}> kAboutRecord = {
    ${bytes}
};

}  // namespace pboot::generated
")
