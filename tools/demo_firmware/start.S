@ The demo firmware's entry, in ARM state as the loader's hand-off branches to it: its own stack,
@ the FPU on (compiled code may use NEON), the zero-initialised data cleared, then main. The status
@ main returns ends the run through a semihosting exit; on a card without a debugger the call
@ traps instead, so whatever it returns the core parks.
@ The interrupt mask is left as the loader handed it over: main checks it.

    .syntax unified
    .arm

    .equ CPACR_CP10_CP11_FULL, 0xF << 20
    .equ FPEXC_ENABLE, 1 << 30

    .equ SEMIHOSTING_EXIT_EXTENDED, 0x20
    .equ SEMIHOSTING_APPLICATION_EXIT, 0x20026
    .equ SEMIHOSTING_ARM_CALL, 0x123456

    .section .entry, "ax"
    .global demoEntry
    .type demoEntry, %function
demoEntry:
    ldr sp, =__stack_top

    mrc p15, 0, r0, c1, c0, 2
    orr r0, r0, #CPACR_CP10_CP11_FULL
    mcr p15, 0, r0, c1, c0, 2
    isb
    mov r0, #FPEXC_ENABLE
    vmsr fpexc, r0

    ldr r0, =__bss_start
    ldr r1, =__bss_end
    mov r2, #0
1:  cmp r0, r1
    strlo r2, [r0], #4
    blo 1b

    blx main

    @ Exit with main's status: a two-word block {application exit, status} for the extended call.
    sub sp, sp, #8
    ldr r1, =SEMIHOSTING_APPLICATION_EXIT
    str r1, [sp]
    str r0, [sp, #4]
    mov r1, sp
    mov r0, #SEMIHOSTING_EXIT_EXTENDED
    svc SEMIHOSTING_ARM_CALL
2:  wfi
    b 2b
    .size demoEntry, . - demoEntry
