#!/usr/bin/python3
"""The flash boot tests' encoded components: LZMA-alone streams and ENCF files made by the stream
tests' peer under the keystore's default symmetric key, written as a C++ header.

    boot_components.py PEER_DIR KEY_FILL_BYTE OUTPUT.h
"""
import hashlib
import sys


def main(peer_dir, fill_byte, output):
    sys.path.insert(0, peer_dir)
    import stream_peer as peer

    key = bytes([int(fill_byte, 0)]) * 32
    iv = hashlib.sha256(b"boot component iv").digest()[:16]
    plain = peer.text(20000, 11)
    logic = peer.text(3000, 12)
    blobs = {
        "boot_plain": plain,
        "boot_lzma": peer.lzma_alone(plain),
        "boot_encf_lzma": peer.encf(peer.lzma_alone_tool(plain), key, 4096, iv),
        "logic_plain": logic,
        "logic_encf": peer.encf(logic, key, 1024, iv),
    }
    out = ["// Made by boot_components.py at build time from the stream tests' peer.",
           "#pragma once", "", "#include <cstdint>", "#include <span>", "",
           "namespace fixture {", ""]
    out += [peer.c_array(name, data) for name, data in blobs.items()]
    out.append("}  // namespace fixture")
    with open(output, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
