@ The exception vector table at the image start, and the crash entries behind it: the five fatal
@ vectors and the runtime's abort all save the registers, leave the stack pointer in the crashing
@ core's slot of crashSavedStack and enter local_abort, which never returns. Every slot loads the
@ program counter from the literal 0x20 bytes further on, so the handlers may live anywhere.

    .syntax unified
    .arm

    .equ MODE_SVC, 0x13
    .equ MPIDR_CORE_MASK, 0xF
    .equ CRASH_CORES, 2

    .section .vectors, "ax"
    .global resetVector
    .type resetVector, %function
resetVector:
    ldr pc, [pc, #24]           @ reset
    ldr pc, [pc, #24]           @ undefined instruction
    ldr pc, [pc, #24]           @ supervisor call
    ldr pc, [pc, #24]           @ prefetch abort
    ldr pc, [pc, #24]           @ data abort
    ldr pc, [pc, #24]           @ reserved
    ldr pc, [pc, #24]           @ IRQ
    ldr pc, [pc, #24]           @ FIQ
    .word resetHandler
    .word undefinedStub
    .word supervisorCallStub
    .word prefetchAbortStub
    .word dataAbortStub
    .word 0
    .word portIrqEntry
    .word fiqStub
    .size resetVector, . - resetVector

    .text
    .thumb

@ r0-r12 and lr are on the stack; sp goes into crashSavedStack[core] and local_abort runs on the
@ same stack, 8-byte aligned as the procedure call standard wants.
.macro SAVE_STACK_AND_CRASH
    mov r0, sp
    mrc p15, 0, r1, c0, c0, 5   @ MPIDR
    and r1, r1, #MPIDR_CORE_MASK
    cmp r1, #CRASH_CORES
    bhs 1f
    ldr r2, =crashSavedStack
    str r0, [r2, r1, lsl #2]
1:
    bic r0, r0, #7
    mov sp, r0
    bl local_abort
.endm

@ The same for every fatal vector: the exception's return address and status go onto the
@ interrupted supervisor stack (as the IRQ entry does), then the registers on top of them.
.macro CRASH_STUB label
    .global \label
    .type \label, %function
    .thumb_func
\label:
    cpsid if
    srsdb sp!, #MODE_SVC
    cps #MODE_SVC
    push {r0-r12, lr}
    SAVE_STACK_AND_CRASH
    .size \label, . - \label
.endm

    CRASH_STUB undefinedStub
    CRASH_STUB supervisorCallStub
    CRASH_STUB prefetchAbortStub
    CRASH_STUB dataAbortStub
    CRASH_STUB fiqStub

@ The runtime's abort, reached by std::terminate and every other fatal run-time failure.
    .global abort
    .type abort, %function
    .thumb_func
abort:
    cpsid if
    push {r0-r12, lr}
    SAVE_STACK_AND_CRASH
    .size abort, . - abort
    .ltorg
