/* The loader's memory map. Everything of the loader is inside these regions; loaded firmware
 * lives below 0x800000 in DDR and the on-chip memory keeps its hand-over block at 0x28000, so
 * neither is part of any region here. A region that overflows fails the link. */
MEMORY
{
    IMAGE    (rwx) : ORIGIN = 0x03D00000, LENGTH = 0x001B0000  /* up to the translation table */
    TTB      (rw)  : ORIGIN = 0x03EB0000, LENGTH = 0x00004000  /* 4096 section entries */
    BSS      (rw)  : ORIGIN = 0x03EB4000, LENGTH = 0x012E5F00  /* up to the mode stacks */
    STACKS   (rw)  : ORIGIN = 0x05199F00, LENGTH = 0x00002400
    HEAP     (rw)  : ORIGIN = 0x051A0000, LENGTH = 0x01400000  /* 20 MiB */
    UNCACHED (rw)  : ORIGIN = 0x06600000, LENGTH = 0x00100000  /* mapped non-cacheable */
}

__ps7_ddr_base_addr = 0x00100000;   /* DDR below 1 MiB is shadowed by on-chip memory */
ps7_ddr_end_addr = 0x0FFFFFFF;      /* last byte the translation table maps as DDR */
