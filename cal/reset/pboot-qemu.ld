/* The QEMU image: the loader's own map unchanged, plus the register-level models (and what
 * only they use) with their memory from 0x08000000, outside every region of the loader. Their
 * sections are claimed here before the loader's script sees the rest of the input. */
MEMORY
{
    MODELS (rwx) : ORIGIN = 0x08000000, LENGTH = 0x04000000
}

SECTIONS
{
    .models.text : {
        *libsim_*.a:*(.text .text.*)
    } > MODELS
    .models.rodata : ALIGN(8) {
        *libsim_*.a:*(.rodata .rodata.*)
    } > MODELS
    .models.extab : {
        *libsim_*.a:*(.ARM.extab*)
    } > MODELS
    .models.data : ALIGN(8) {
        *libsim_*.a:*(.data .data.*)
    } > MODELS
    .models.bss (NOLOAD) : ALIGN(8) {
        __models_bss_start = .;
        *libsim_*.a:*(.bss .bss.* COMMON)
        . = ALIGN(4);
        __models_bss_end = .;
    } > MODELS
}

INCLUDE pboot.ld

ASSERT(__models_bss_start >= 0x08000000, "the models must stay outside the loader's map")
