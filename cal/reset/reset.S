@ From the reset vector to main, in ARM state, on core 0. The order of the steps matters: caches
@ and the MMU go off before anything is cached, the stacks exist before the first call, the FPU
@ is on before compiled code runs (it may use NEON), and the zero-initialised data is cleared
@ before the translation table is built in C++.

    .syntax unified
    .arm

@ ---- processor modes and status bits ----
    .equ MODE_FIQ, 0x11
    .equ MODE_IRQ, 0x12
    .equ MODE_SVC, 0x13
    .equ MODE_ABT, 0x17
    .equ MODE_UND, 0x1B
    .equ CPSR_IRQ_FIQ_MASKED, 0xC0

@ ---- system control register ----
    .equ SCTLR_MMU, 1 << 0
    .equ SCTLR_DCACHE, 1 << 2
    .equ SCTLR_BRANCH_PREDICTION, 1 << 11
    .equ SCTLR_ICACHE, 1 << 12
    .equ SCTLR_HIGH_VECTORS, 1 << 13

@ ---- auxiliary control register ----
    .equ ACTLR_SMP, 0x40
    .equ ACTLR_MAINTENANCE_BROADCAST, 0x1

@ ---- memory system ----
    .equ DACR_ALL_CLIENT, 0x55555555
    .equ CPACR_CP10_CP11_FULL, 0xF << 20
    .equ FPEXC_ENABLE, 0x40000000
    .equ FPSCR_FLUSH_TO_ZERO, 1 << 24
    .equ L1_DCACHE_SETS, 512
    .equ L1_DCACHE_WAYS, 4
    .equ L1_SET_SHIFT, 5
    .equ L1_WAY_SHIFT, 30

@ ---- device registers ----
    .equ SCU_CONTROL, 0xF8F00000
    .equ SCU_INVALIDATE_ALL, 0xF8F0000C
    .equ SCU_ENABLE, 1 << 0
    .equ SCU_SPECULATIVE_LINEFILL, 1 << 3
    .equ SCU_INVALIDATE_CORE0_WAYS, 0xF
    .equ GLOBAL_TIMER_CONTROL, 0xF8F00208
    .equ GLOBAL_TIMER_ENABLE, 1
    .equ L2_CONTROL, 0xF8F02100
    .equ L2_INVALIDATE_BY_WAY, 0xF8F0277C
    .equ L2_ALL_WAYS, 0xFF
    .equ CORE1_START_ADDRESS, 0xFFFFFFF0     @ where core 1, waiting in the boot ROM, jumps to

    .section .reset, "ax"

    .global resetHandler
    .type resetHandler, %function
resetHandler:
    @ 1. no interrupts
    cpsid if

    @ 2. MMU, caches and branch prediction off
    mrc p15, 0, r0, c1, c0, 0
    bic r0, r0, #(SCTLR_MMU | SCTLR_DCACHE)
    bic r0, r0, #(SCTLR_BRANCH_PREDICTION | SCTLR_ICACHE)
    mcr p15, 0, r0, c1, c0, 0
    isb

    @ 3. remember whether the L2 controller is on
    ldr r0, =L2_CONTROL
    ldr r1, [r0]
    cmp r1, #0
    ldreq r2, =resetL2EnabledFlag
    moveq r3, #0
    streq r3, [r2]

    @ 4. the global timer runs from here on
    ldr r0, =GLOBAL_TIMER_CONTROL
    mov r1, #GLOBAL_TIMER_ENABLE
    str r1, [r0]

    @ 5. vectors at the image start, low vectors off
    ldr r0, =resetVector
    mcr p15, 0, r0, c12, c0, 0
    mrc p15, 0, r0, c1, c0, 0
    bic r0, r0, #SCTLR_HIGH_VECTORS
    mcr p15, 0, r0, c1, c0, 0

    @ 6. core 1 leaves the boot ROM for the park loop
    ldr r0, =CORE1_START_ADDRESS
    ldr r1, =core1Park
    str r1, [r0]
    dsb
    sev

    @ 7. one stack per mode, interrupts masked throughout; supervisor stays
    msr cpsr_c, #(MODE_IRQ | CPSR_IRQ_FIQ_MASKED)
    ldr sp, =__irq_stack
    msr cpsr_c, #(MODE_ABT | CPSR_IRQ_FIQ_MASKED)
    ldr sp, =__abort_stack
    msr cpsr_c, #(MODE_UND | CPSR_IRQ_FIQ_MASKED)
    ldr sp, =__undef_stack
    msr cpsr_c, #(MODE_FIQ | CPSR_IRQ_FIQ_MASKED)
    ldr sp, =__fiq_stack
    msr cpsr_c, #(MODE_SVC | CPSR_IRQ_FIQ_MASKED)
    ldr sp, =__supervisor_stack

    @ 8. branch predictor, TLBs and instruction cache invalidated, then prediction and I-cache on
    mov r0, #0
    mcr p15, 0, r0, c7, c5, 6       @ BPIALL
    mcr p15, 0, r0, c8, c7, 0       @ TLBIALL
    mcr p15, 0, r0, c7, c5, 0       @ ICIALLU
    dsb
    isb
    mrc p15, 0, r0, c1, c0, 0
    orr r0, r0, #(SCTLR_BRANCH_PREDICTION | SCTLR_ICACHE)
    mcr p15, 0, r0, c1, c0, 0
    isb

    @ 9. nothing stale in the data caches
    bl invalidateDataCaches

    @ 10. domains, coprocessor access, the FPU
    ldr r0, =DACR_ALL_CLIENT
    mcr p15, 0, r0, c3, c0, 0
    mrc p15, 0, r0, c1, c0, 2
    orr r0, r0, #CPACR_CP10_CP11_FULL
    mcr p15, 0, r0, c1, c0, 2
    isb
    mov r0, #FPEXC_ENABLE
    vmsr fpexc, r0
    vmrs r0, fpscr
    orr r0, r0, #FPSCR_FLUSH_TO_ZERO
    vmsr fpscr, r0

    @ 11. zero-initialised data, both ranges, word by word
    ldr r0, =__bss_start
    ldr r1, =__bss_end
    bl zeroWords
    ldr r0, =__sbss_start
    ldr r1, =__sbss_end
    bl zeroWords

    @ 12. the flat translation table
    blx resetBuildTranslationTable

    @ 13. MMU on
    dsb
    ldr r0, =__mmu_tbl_start
    mcr p15, 0, r0, c2, c0, 0       @ TTBR0
    dsb
    mrc p15, 0, r0, c1, c0, 0
    orr r0, r0, #SCTLR_MMU
    mcr p15, 0, r0, c1, c0, 0
    dsb
    isb

    @ 14. snoop control unit: speculative line fills, on, tag RAM of core 0 invalidated
    ldr r0, =SCU_CONTROL
    ldr r1, [r0]
    orr r1, r1, #SCU_SPECULATIVE_LINEFILL
    str r1, [r0]
    orr r1, r1, #SCU_ENABLE
    str r1, [r0]
    ldr r0, =SCU_INVALIDATE_ALL
    mov r1, #SCU_INVALIDATE_CORE0_WAYS
    str r1, [r0]

    @ 15. coherent SMP member, maintenance broadcast
    mrc p15, 0, r0, c1, c0, 1
    orr r0, r0, #(ACTLR_SMP | ACTLR_MAINTENANCE_BROADCAST)
    mcr p15, 0, r0, c1, c0, 1
    dsb
    isb

    @ 16. data cache on
    mrc p15, 0, r0, c1, c0, 0
    orr r0, r0, #SCTLR_DCACHE
    mcr p15, 0, r0, c1, c0, 0
    dsb
    isb

    @ 17. static constructors
    blx __libc_init_array

    @ 18. main(0, 0); it never returns
    mov r0, #0
    mov r1, #0
    blx main
1:  wfi
    b 1b
    .size resetHandler, . - resetHandler

@ r0 = first word, r1 = end (exclusive); clobbers r0, r2.
    .type zeroWords, %function
zeroWords:
    mov r2, #0
1:  cmp r0, r1
    strlo r2, [r0], #4
    blo 1b
    bx lr
    .size zeroWords, . - zeroWords

@ L1 data cache by set and way, then every way of the L2 controller, then the barriers.
@ Clobbers r0-r3.
    .global invalidateDataCaches
    .type invalidateDataCaches, %function
invalidateDataCaches:
    mov r0, #0                      @ way
1:  mov r1, #0                      @ set
2:  lsl r2, r0, #L1_WAY_SHIFT
    orr r2, r2, r1, lsl #L1_SET_SHIFT
    mcr p15, 0, r2, c7, c6, 2       @ DCISW
    add r1, r1, #1
    cmp r1, #L1_DCACHE_SETS
    blo 2b
    add r0, r0, #1
    cmp r0, #L1_DCACHE_WAYS
    blo 1b
    ldr r0, =L2_INVALIDATE_BY_WAY
    mov r1, #L2_ALL_WAYS
    str r1, [r0]
3:  ldr r1, [r0]
    cmp r1, #0
    bne 3b
    dsb
    isb
    bx lr
    .size invalidateDataCaches, . - invalidateDataCaches

@ Core 1 waits here for an event, then goes wherever the jump target word says; until start-up
@ changes it, that is this loop again.
    .global core1Park
    .type core1Park, %function
core1Park:
    wfe
    ldr r0, =resetCore1JumpTarget
    ldr r0, [r0]
    bx r0
    .size core1Park, . - core1Park

    .ltorg

@ The two words next to the reset code.
    .balign 4
    .global resetL2EnabledFlag
    .type resetL2EnabledFlag, %object
resetL2EnabledFlag:
    .word 1
    .size resetL2EnabledFlag, 4
    .global resetCore1JumpTarget
    .type resetCore1JumpTarget, %object
resetCore1JumpTarget:
    .word core1Park
    .size resetCore1JumpTarget, 4
