# ARM images and ARM test programs.
#
# pboot_add_arm_image(NAME name BACKEND backend [SOURCES ...] [LIBS ...] [QEMU])
#   Links `name` for the Cortex-A9 with the loader's linker script (with QEMU: the script that
#   also places the models from 0x08000000), writes name.map, prints the size, and for a card
#   image also writes pboot.bin. BACKEND is the register backend (bsp_backend_card or
#   bsp_backend_qemu); it is linked after everything else, so that every driver finds it.
#
# pboot_add_arm_test(name sources libs)
#   A GoogleTest program inside the kernel (pboot_kernel_test_main), run by CTest under QEMU with
#   semihosting; it passes when the program exits with status 0 and GoogleTest reports success.
#
# Run as a script (cmake -DPBOOT_TEST_ELF=... -P PbootArm.cmake) it is that CTest runner.

if(CMAKE_SCRIPT_MODE_FILE)
    if(NOT PBOOT_TEST_TIMEOUT)
        set(PBOOT_TEST_TIMEOUT 300)
    endif()
    # Instruction counting: the card's time follows the code it runs, so timing tests do not
    # depend on how busy the host is.
    execute_process(
        COMMAND qemu-system-arm -M xilinx-zynq-a9 -m 1024 -nographic -monitor none
                -serial stdio -icount shift=1,sleep=off -semihosting-config enable=on,target=native
                -kernel ${PBOOT_TEST_ELF}
        RESULT_VARIABLE status
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output
        TIMEOUT ${PBOOT_TEST_TIMEOUT})
    message("${output}")
    if(NOT status STREQUAL "0")
        message(FATAL_ERROR "${PBOOT_TEST_ELF}: exit status ${status}")
    endif()
    if(NOT output MATCHES "\\[  PASSED  \\]" OR output MATCHES "\\[  FAILED  \\]")
        message(FATAL_ERROR "${PBOOT_TEST_ELF}: GoogleTest did not report success")
    endif()
    return()
endif()

include_guard(GLOBAL)

# Cache entries, so that every directory that calls the functions sees them.
set(PBOOT_ARM_MODULE ${CMAKE_CURRENT_LIST_FILE} CACHE INTERNAL "")
get_filename_component(dir ${CMAKE_CURRENT_LIST_DIR}/../cal/reset ABSOLUTE)
set(PBOOT_LINKER_SCRIPT_DIR ${dir} CACHE INTERNAL "")
set(PBOOT_ARM_TEST_TIMEOUT 300 CACHE STRING "Seconds an ARM test program may run under QEMU")

function(pboot_add_arm_image)
    cmake_parse_arguments(I "QEMU" "NAME;BACKEND" "SOURCES;LIBS" ${ARGN})
    if(NOT I_SOURCES)
        # Everything comes from the libraries; an executable still needs one source.
        set(I_SOURCES ${CMAKE_CURRENT_BINARY_DIR}/${I_NAME}_image.c)
        file(WRITE ${I_SOURCES} "/* The image is made of its libraries. */\n")
    endif()
    if(I_QEMU)
        set(script ${PBOOT_LINKER_SCRIPT_DIR}/pboot-qemu.ld)
    else()
        set(script ${PBOOT_LINKER_SCRIPT_DIR}/pboot.ld)
    endif()
    add_executable(${I_NAME} ${I_SOURCES})
    set_target_properties(${I_NAME} PROPERTIES SUFFIX "" LINK_DEPENDS
        "${script};${PBOOT_LINKER_SCRIPT_DIR}/pboot-memory.ld")
    target_link_libraries(${I_NAME} PRIVATE pboot_warnings ${I_LIBS} cal rtos bsp ${I_BACKEND})
    target_link_options(${I_NAME} PRIVATE
        -T${script} -L${PBOOT_LINKER_SCRIPT_DIR}
        -Wl,-Map=$<TARGET_FILE:${I_NAME}>.map -Wl,--no-warn-rwx-segments)
    add_custom_command(TARGET ${I_NAME} POST_BUILD
        COMMAND ${CMAKE_SIZE} $<TARGET_FILE:${I_NAME}>)
    if(NOT I_QEMU)
        # pboot.elf -> pboot.bin: what the card's boot ROM stage loads to the image start.
        string(REGEX REPLACE "\\.elf$" "" base ${I_NAME})
        add_custom_command(TARGET ${I_NAME} POST_BUILD
            COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${I_NAME}>
                    $<TARGET_FILE_DIR:${I_NAME}>/${base}.bin)
    endif()
endfunction()

function(pboot_add_arm_test name sources libs)
    pboot_add_arm_image(NAME ${name} BACKEND bsp_backend_qemu SOURCES ${sources}
        LIBS ${libs} pboot_kernel_test_main GTest::gtest QEMU)
    add_test(NAME ${name}
        COMMAND ${CMAKE_COMMAND} -DPBOOT_TEST_ELF=$<TARGET_FILE:${name}>
                -DPBOOT_TEST_TIMEOUT=${PBOOT_ARM_TEST_TIMEOUT} -P ${PBOOT_ARM_MODULE})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${PBOOT_ARM_TEST_TIMEOUT})
endfunction()
