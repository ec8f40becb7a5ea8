"""Cards and firmware sets for the system tests: where the programs under test are, the build's
settings that a set must match, and the host tools that make sets and reach a card's volumes."""
import os
import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("PBOOT_BUILD_DIR", ROOT / "build" / "host"))
ARM_BUILD = Path(os.environ.get("PBOOT_ARM_BUILD_DIR", ROOT / "build" / "arm"))
SIM = BUILD / "bin" / "pboot-sim"
TOOL = BUILD / "bin" / "pboot-card"
PACK = ROOT / "tools" / "pack" / "pboot-pack"
QEMU_IMAGE = ARM_BUILD / "pboot-qemu.elf"
DEMO_FIRMWARE = ARM_BUILD / "demo-firmware.bin"
QEMU_RUN = ROOT / "tools" / "qemu" / "run"
DEMO_ADDRESS = 0x00100000


def build_setting(name, default):
    """A build setting as the build under test was configured with it."""
    cache = BUILD / "CMakeCache.txt"
    if cache.is_file():
        for line in cache.read_text().splitlines():
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip("'")
    return default


ENTERPRISE = int(build_setting("PBOOT_PRIVATE_ENTERPRISE_NUMBER", "16000"), 0)
KEY_FILL = int(build_setting("PBOOT_KEY_FILL_BYTE", "0xA5"), 0)


def tool(*args, check=True):
    """pboot-card with these arguments."""
    result = subprocess.run([str(TOOL), *map(str, args)], capture_output=True, timeout=600)
    if check and result.returncode != 0:
        raise AssertionError(f"pboot-card {args} exited {result.returncode}: {result.stderr.decode()}")
    return result


def put(card, tmp_path, path, data):
    host = tmp_path / ("put-" + path.replace("/", "_"))
    host.write_bytes(data)
    tool("put", card, host, path)


def get(card, tmp_path, path):
    host = tmp_path / ("get-" + path.replace("/", "_"))
    tool("get", card, path, host)
    return host.read_bytes()


def pack(set_dir, *args, check=True):
    """pboot-pack make for the build's key and enterprise number."""
    command = [str(PACK), "make", str(set_dir), "--version", "1.0.0", "--enterprise", str(ENTERPRISE),
               "--key-fill", str(KEY_FILL), *map(str, args)]
    result = subprocess.run(command, capture_output=True, text=True, timeout=600)
    if check and result.returncode != 0:
        raise AssertionError(f"pboot-pack make exited {result.returncode}: {result.stderr}")
    return result


def install(set_dir, card):
    env = dict(os.environ, PBOOT_BUILD_DIR=str(BUILD))
    result = subprocess.run([str(PACK), "install", str(set_dir), str(card)], capture_output=True, text=True,
                            env=env, timeout=600)
    assert result.returncode == 0, result.stderr
