/* The loader image: vectors first at the image start, then code, read-only data, initialised
 * data, the constructor tables and the exception index, all inside IMAGE so that the binary the
 * card loads is one contiguous block. Zero-initialised data follows the translation table.
 * Nothing is copied at reset: every section runs where it is loaded. */
INCLUDE pboot-memory.ld

ENTRY(resetVector)

/* Definitions that the runtime library's archives would otherwise supply themselves when they
 * are scanned after ours: naming them here pulls our objects in first. */
EXTERN(_write _read _close _fstat _isatty _lseek _sbrk _exit _kill _getpid _gettimeofday)
EXTERN(_open _stat _unlink __dso_handle)
EXTERN(__cxa_get_globals __cxa_get_globals_fast)
EXTERN(__malloc_lock __malloc_unlock __env_lock __env_unlock __wrap__malloc_r __wrap__free_r)
EXTERN(portIrqEntry)

IRQ_STACK_SIZE = 0x1000;
SUPERVISOR_STACK_SIZE = 0x800;
ABORT_STACK_SIZE = 0x400;
FIQ_STACK_SIZE = 0x400;
UNDEF_STACK_SIZE = 0x400;
HEAP_SIZE = 0x1400000;

SECTIONS
{
    .text : {
        __text_mem_base = .;
        KEEP(*(.vectors))
        KEEP(*(.reset))
        *(.text .text.* .gnu.linkonce.t.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
        __text_mem_end = .;
    } > IMAGE

    .init : {
        __init_mem_base = .;
        KEEP(*(SORT_NONE(.init)))
        __init_mem_end = .;
    } > IMAGE

    .fini : {
        __fini_mem_base = .;
        KEEP(*(SORT_NONE(.fini)))
        __fini_mem_end = .;
    } > IMAGE

    .fast_text : {
        __fast_text_start = .;
        *(.fast_text .fast_text.*)
        __fast_text_end = .;
    } > IMAGE

    .rodata : ALIGN(8) {
        __rodata_start = .;
        *(.rodata .rodata.* .gnu.linkonce.r.*)
        __rodata_end = .;
    } > IMAGE

    .fast_rodata : {
        __fast_rodata_start = .;
        *(.fast_rodata .fast_rodata.*)
        __fast_rodata_end = .;
    } > IMAGE

    .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > IMAGE

    .ARM.exidx : {
        __exidx_start = .;
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
        __exidx_end = .;
    } > IMAGE

    .preinit_array : ALIGN(4) {
        __preinit_array_start = .;
        KEEP(*(.preinit_array))
        __preinit_array_end = .;
    } > IMAGE

    .init_array : ALIGN(4) {
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*) SORT_BY_INIT_PRIORITY(.ctors.*)))
        KEEP(*(.init_array .ctors))
        __init_array_end = .;
    } > IMAGE

    .fini_array : ALIGN(4) {
        __fini_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.fini_array.*) SORT_BY_INIT_PRIORITY(.dtors.*)))
        KEEP(*(.fini_array .dtors))
        __fini_array_end = .;
    } > IMAGE

    .data : ALIGN(8) {
        __data_start = .;
        *(.data .data.* .gnu.linkonce.d.*)
        __data_end = .;
    } > IMAGE

    .fixup : { __fixup_start = .; *(.fixup) __fixup_end = .; } > IMAGE
    .sdata : { __sdata_start = .; *(.sdata .sdata.*) __sdata_end = .; } > IMAGE
    .tdata : { __tdata_start = .; *(.tdata .tdata.*) __tdata_end = .; } > IMAGE
    .tbss  : { __tbss_start = .; *(.tbss .tbss.*) __tbss_end = .; } > IMAGE

    __image_end = .;

    .mmu_tbl (NOLOAD) : ALIGN(0x4000) {
        __mmu_tbl_start = .;
        . += 0x4000;
        __mmu_tbl_end = .;
    } > TTB

    /* The reset code clears [__bss_start, __bss_end) and [__sbss_start, __sbss_end) word by
     * word, so both stay word aligned. */
    .sbss (NOLOAD) : ALIGN(4) {
        __sbss_start = .;
        *(.sbss .sbss.*)
        . = ALIGN(4);
        __sbss_end = .;
    } > BSS

    .bss (NOLOAD) : ALIGN(8) {
        __bss_start = .;
        *(.bss .bss.* .gnu.linkonce.b.*)
        *(COMMON)
        __fast_bss_start = .;
        *(.fast_bss .fast_bss.*)
        __fast_bss_end = .;
        . = ALIGN(8);
        __bss_end = .;
    } > BSS

    /* Kept across nothing in particular, but never cleared at reset. */
    .noinit (NOLOAD) : ALIGN(8) {
        __noinit_start = .;
        *(.noinit .noinit.*)
        __fast_no_init_start = .;
        *(.fast_no_init .fast_no_init.*)
        __fast_no_init_end = .;
        __noinit_end = .;
    } > BSS

    _end = .;
    end = .;

    .stacks (NOLOAD) : {
        _stack_end = .;
        _irq_stack_end = .;
        . += IRQ_STACK_SIZE;
        __irq_stack = .;
        _supervisor_stack_end = .;
        . += SUPERVISOR_STACK_SIZE;
        __supervisor_stack = .;
        _abort_stack_end = .;
        . += ABORT_STACK_SIZE;
        __abort_stack = .;
        _fiq_stack_end = .;
        . += FIQ_STACK_SIZE;
        __fiq_stack = .;
        _undef_stack_end = .;
        . += UNDEF_STACK_SIZE;
        __undef_stack = .;
    } > STACKS

    .heap (NOLOAD) : {
        _heap_start = .;
        . += HEAP_SIZE;
        _heap_end = .;
    } > HEAP

    /* Not cleared at reset: its users initialise what they share with devices. */
    .uncached (NOLOAD) : {
        __uncached_data_start = .;
        *(.uncached .uncached.*)
        . = ORIGIN(UNCACHED) + LENGTH(UNCACHED);
        __unchached_data_end = .;
    } > UNCACHED

    /DISCARD/ : { *(.note.GNU-stack) *(.gnu_debuglink) }
}

ASSERT(__text_mem_base == 0x03D00000, "the vector table must start the image")
ASSERT(__mmu_tbl_start == 0x03EB0000, "the translation table moved")
ASSERT(__irq_stack == 0x0519AF00, "IRQ stack top moved")
ASSERT(__supervisor_stack == 0x0519B700, "supervisor stack top moved")
ASSERT(__abort_stack == 0x0519BB00, "abort stack top moved")
ASSERT(__fiq_stack == 0x0519BF00, "FIQ stack top moved")
ASSERT(__undef_stack == 0x0519C300, "undefined-instruction stack top moved")
ASSERT(_heap_end - _heap_start == 0x1400000, "the heap must be 20 MiB")
ASSERT(__tdata_start == __tdata_end && __tbss_start == __tbss_end,
       "thread-local variables have no runtime support here")
