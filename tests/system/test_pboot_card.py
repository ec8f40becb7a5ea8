"""pboot-card on a card directory: files put on the flash volumes come back byte for byte,
listings show one name a line, removals stick, and check tells a sound card from a damaged one."""
import os
import subprocess
from pathlib import Path


BUILD = Path(os.environ.get("PBOOT_BUILD_DIR", Path(__file__).resolve().parents[2] / "build" / "host"))
TOOL = BUILD / "bin" / "pboot-card"



def card(*args, check=True):
    result = subprocess.run([str(TOOL), *map(str, args)], capture_output=True, timeout=600)
    if check and result.returncode != 0:
        raise AssertionError(f"pboot-card {args} exited {result.returncode}: {result.stderr.decode()}")
    return result


def test_put_get_ls_rm_round_trip(tmp_path):
    directory = tmp_path / "card"
    directory.mkdir()
    payload = bytes((i * 37 + 11) % 256 for i in range(70000))
    source = tmp_path / "source.bin"
    source.write_bytes(payload)

    # A blank card: put formats the volume and makes the missing directories.
    card("put", directory, source, "/flash0/META/Tolmar.mf")
    card("put", directory, source, "/flash1/other.bin")
    assert (directory / "nor0.bin").exists()

    back = tmp_path / "back.bin"
    card("get", directory, "/flash0/META/Tolmar.mf", back)
    assert back.read_bytes() == payload

    assert card("ls", directory, "/flash0").stdout.decode().splitlines() == ["META"]
    assert card("ls", directory, "/flash0/META").stdout.decode().splitlines() == ["Tolmar.mf"]
    assert card("check", directory).returncode == 0

    card("rm", directory, "/flash0/META/Tolmar.mf")
    assert card("ls", directory, "/flash0/META").stdout == b""
    missing = card("get", directory, "/flash0/META/Tolmar.mf", back, check=False)
    assert missing.returncode != 0
    assert card("check", directory).returncode == 0


def test_errors_are_reported_not_crashed(tmp_path):
    directory = tmp_path / "card"
    directory.mkdir()
    assert card(check=False).returncode == 2
    assert card("ls", directory, check=False).returncode == 2
    # Nothing formatted yet: reading tools leave the blank card alone and fail.
    assert card("ls", directory, "/flash0", check=False).returncode != 0
    assert card("check", directory, check=False).returncode != 0
    assert card("ls", directory, "/nowhere/x", check=False).returncode != 0


def test_check_finds_a_damaged_volume(tmp_path):
    directory = tmp_path / "card"
    directory.mkdir()
    source = tmp_path / "source.bin"
    source.write_bytes(b"x" * 5000)
    card("put", directory, source, "/flash0/a")
    card("put", directory, source, "/flash1/b")
    assert card("check", directory).returncode == 0

    # Scribble over every erase-block header of flash1's region (chip select 1 from 0x20000).
    image = bytearray((directory / "nor1.bin").read_bytes())
    for block in range(0x20000, len(image), 0x10000):
        image[block:block + 16] = b"\x00" * 16
    (directory / "nor1.bin").write_bytes(bytes(image))
    assert card("check", directory, check=False).returncode != 0
