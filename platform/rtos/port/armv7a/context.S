@ Task frames and the IRQ vector. Every frame, whether a task gave up the processor or was
@ interrupted, has the same layout, from the saved stack pointer upwards:
@   FPSCR, pad, d0-d31, r0-r12, lr, pc, cpsr            (82 words, 328 bytes)
@ so that any task resumes the same way: restore and `rfe`. Tasks run in supervisor mode, ARM
@ or Thumb; the Thumb bit lives in the saved cpsr and the saved pc is halfword aligned.

    .syntax unified
    .arm

    .equ MODE_SVC, 0x13
    .equ CPSR_THUMB, 1 << 5

@ Below the integer registers: all 32 double registers, then FPSCR and a pad word that keeps
@ the frame a multiple of 8 bytes. Clobbers r0.
.macro SAVE_FPU
    vpush {d16-d31}
    vpush {d0-d15}
    vmrs r0, fpscr
    sub sp, sp, #8
    str r0, [sp]
.endm

.macro RESTORE_AND_RETURN
    ldr r0, [sp]
    add sp, sp, #8
    vmsr fpscr, r0
    vpop {d0-d15}
    vpop {d16-d31}
    pop {r0-r12, lr}
    rfeia sp!
.endm

    .text

@ void portContextSwitch(): called from task level with interrupts masked. Saves the caller as
@ if it had been interrupted at its return address, then resumes the task portSwitchTcb picks.
    .global portContextSwitch
    .type portContextSwitch, %function
portContextSwitch:
    sub sp, sp, #8
    mrs r12, cpsr               @ r12 is scratch across a call
    tst lr, #1
    orrne r12, r12, #CPSR_THUMB
    str r12, [sp, #4]
    bic r12, lr, #1
    str r12, [sp]
    push {r0-r12, lr}
    SAVE_FPU
    mov r0, sp
    blx portSwitchTcb
    mov sp, r0
    RESTORE_AND_RETURN
    .size portContextSwitch, . - portContextSwitch

@ void portStartFirst(StackWord* frame): resumes the first task; the caller's stack is abandoned.
    .global portStartFirst
    .type portStartFirst, %function
portStartFirst:
    mov sp, r0
    RESTORE_AND_RETURN
    .size portStartFirst, . - portStartFirst

@ The IRQ vector. lr_irq and spsr_irq go straight onto the interrupted task's supervisor stack,
@ so a handler that lets interrupts in again (by sending its end of interrupt early) cannot lose
@ them to a nested interrupt. r4 keeps the frame across the calls.
    .global portIrqEntry
    .type portIrqEntry, %function
portIrqEntry:
    sub lr, lr, #4
    srsdb sp!, #MODE_SVC
    cps #MODE_SVC
    push {r0-r12, lr}
    SAVE_FPU
    mov r4, sp
    bic sp, sp, #7
    mov r0, r4
    blx portIrqEnter            @ returns the stack the handlers run on
    mov sp, r0
    blx portIrqDispatch
    cpsid i
    mov r0, r4
    blx portIrqExit             @ returns the frame to resume
    mov sp, r0
    RESTORE_AND_RETURN
    .size portIrqEntry, . - portIrqEntry
