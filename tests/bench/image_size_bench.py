#!/usr/bin/python3
"""image-size-bench: the card's image (pboot.bin of the ARM build) against the space the memory
map gives it, from the image start up to the translation table: the IMAGE region of the linker's
memory description, which the link itself also holds the image to.

One row in the benches' table format on standard output; exit 0 when it passes.
PBOOT_ARM_BUILD_DIR names the ARM build (default build/arm).
"""

import os
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
ARM_BUILD = Path(os.environ.get("PBOOT_ARM_BUILD_DIR", ROOT / "build" / "arm"))
IMAGE = ARM_BUILD / "pboot.bin"
MEMORY = ROOT / "cal" / "reset" / "pboot-memory.ld"
REGION = re.compile(r"^\s*IMAGE\s*\([a-z]*\)\s*:\s*ORIGIN\s*=\s*(0x[0-9A-Fa-f]+)\s*,\s*LENGTH\s*=\s*(0x[0-9A-Fa-f]+)",
                    re.MULTILINE)


def main():
    match = REGION.search(MEMORY.read_text())
    if match is None:
        print(f"image-size-bench: {MEMORY} describes no IMAGE region", file=sys.stderr)
        return 1
    if not IMAGE.is_file():
        print(f"image-size-bench: {IMAGE} is missing: build the arm preset first", file=sys.stderr)
        return 1
    space = int(match.group(2), 16)
    size = IMAGE.stat().st_size
    passed = size <= space
    print("%-66s %10s   limit %-8s %s" % ("pboot.bin / the image's space in the memory map", f"{size / space:.3f}",
                                          "x1.000", "PASS" if passed else "FAIL"))
    print("  %-64s %10s" % ("bytes of the image / of its space", f"{size} / {space}"))
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
