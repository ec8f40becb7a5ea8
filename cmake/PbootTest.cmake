# pboot_add_test(NAME name SOURCES ... [LIBS ...] [KERNEL] [PARTS suite ...])
#
# A GoogleTest program registered with CTest. With KERNEL the tests run inside a task of the real
# kernel (tests/support/kernel_test_main.cpp); without it they run on the host's main thread.
# On the ARM build only KERNEL tests are built, and CTest runs them under QEMU.
# PARTS registers the program once per named test suite, and once more for every other suite,
# so that CTest runs a long program's suites side by side.
function(pboot_add_test)
    cmake_parse_arguments(T "KERNEL" "NAME" "SOURCES;LIBS;PARTS" ${ARGN})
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
    if(NOT T_PARTS)
        add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_brief=1)
        return()
    endif()
    set(others "")
    foreach(part ${T_PARTS})
        add_test(NAME ${T_NAME}.${part} COMMAND ${T_NAME} --gtest_brief=1 --gtest_filter=${part}.*)
        string(APPEND others ":${part}.*")
    endforeach()
    string(SUBSTRING "${others}" 1 -1 others)
    add_test(NAME ${T_NAME}.others COMMAND ${T_NAME} --gtest_brief=1 --gtest_filter=-${others})
endfunction()
