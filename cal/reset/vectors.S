@ The exception vector table at the image start, and the stubs that stand for the crash path
@ until it exists: each stub names its vector on the UART, polled, and stops with interrupts off.
@ Every slot loads the program counter from the literal 0x20 bytes further on, so the handlers
@ may live anywhere in the address space.

    .syntax unified
    .arm

    .equ MODE_IRQ_FIQ_MASKED, 0xC0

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
    .arm

@ r0 = the vector's name, r1 = the exception's return address; never returns.
.macro CRASH_STUB label, name
    .global \label
    .type \label, %function
\label:
    cpsid if
    ldr r0, =\name
    mov r1, lr
    blx crashStubReport
    .size \label, . - \label
.endm

    CRASH_STUB undefinedStub, nameUndefined
    CRASH_STUB supervisorCallStub, nameSupervisorCall
    CRASH_STUB prefetchAbortStub, namePrefetchAbort
    CRASH_STUB dataAbortStub, nameDataAbort
    CRASH_STUB fiqStub, nameFiq
    .ltorg

    .section .rodata.vectorNames, "a"
nameUndefined:      .asciz "undefined instruction"
nameSupervisorCall: .asciz "supervisor call"
namePrefetchAbort:  .asciz "prefetch abort"
nameDataAbort:      .asciz "data abort"
nameFiq:            .asciz "FIQ"
