/* The demo firmware runs where the loader puts a flat binary: from the start of the load window,
 * entry first. Everything the binary holds comes before the zero-initialised data and the stack,
 * which the start-up code sets up itself, so the flat file ends with the initialised data. */
ENTRY(demoEntry)

MEMORY
{
    FIRMWARE (rwx) : ORIGIN = 0x00100000, LENGTH = 0x00700000  /* images end below 0x800000 */
}

SECTIONS
{
    .text : {
        KEEP(*(.entry))
        *(.text .text.*)
    } > FIRMWARE

    .rodata : { *(.rodata .rodata.*) } > FIRMWARE

    .data : { *(.data .data.*) } > FIRMWARE

    .bss (NOLOAD) : ALIGN(8) {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(8);
        __bss_end = .;
    } > FIRMWARE

    .stack (NOLOAD) : ALIGN(8) {
        . += 0x1000;
        __stack_top = .;
    } > FIRMWARE

    /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note*) }
}
