# pboot_add_test(NAME name SOURCES ... [LIBS ...] [KERNEL])
#
# A GoogleTest program registered with CTest. With KERNEL the tests run inside a task of the real
# kernel (tests/support/kernel_test_main.cpp); without it they run on the host's main thread.
# On the ARM build only KERNEL tests are built, and CTest runs them under QEMU.
function(pboot_add_test)
    cmake_parse_arguments(T "KERNEL" "NAME" "SOURCES;LIBS" ${ARGN})
    if(PBOOT_TARGET STREQUAL "arm")
        if(T_KERNEL AND COMMAND pboot_add_arm_test)
            pboot_add_arm_test(${T_NAME} "${T_SOURCES}" "${T_LIBS}")
        endif()
        return()
    endif()
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} pboot_warnings GTest::gtest)
    if(T_KERNEL)
        target_link_libraries(${T_NAME} PRIVATE pboot_kernel_test_main)
    else()
        target_link_libraries(${T_NAME} PRIVATE GTest::gtest_main)
    endif()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_brief=1)
endfunction()
