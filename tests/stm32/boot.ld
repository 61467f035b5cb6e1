/* The bootloader in the first 32 KiB of flash, where the core finds its
 * vector table after reset. */
MEMORY { FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 32K }
SECTIONS {
    .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) } > FLASH
}
