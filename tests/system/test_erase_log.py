"""A block erase cut by the power stays the erase log's pending entry: the next start finds it,
erases that block again and goes on. Every other cut on the way there is survived as well."""
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("PBOOT_BUILD_DIR", ROOT / "build" / "host"))
SIM = BUILD / "bin" / "pboot-sim"
MAKE_EEPROM = ROOT / "tools" / "eeprom" / "make_eeprom.py"

# Writes of a blank card's first start before its flash volumes are formatted are EEPROM pages;
# the format's erases come after them.
FIRST_CANDIDATE = 300
LAST_CANDIDATE = 1400
BATCH = 16


def cut_and_restart(base: Path, n: int):
    card = base / str(n)
    card.mkdir()
    subprocess.run([sys.executable, str(MAKE_EEPROM), str(card / "eeprom.bin")], check=True)
    first = subprocess.run([str(SIM), str(card), "--cut-power-at", str(n), "--time-limit", "30"],
                           capture_output=True, timeout=300)
    second = subprocess.run([str(SIM), str(card), "--time-limit", "5"], capture_output=True, timeout=300)
    return n, first.returncode, second.returncode, second.stdout.decode(errors="replace")


def test_an_erase_cut_by_power_is_erased_again_at_the_next_start(tmp_path):
    found = None
    with ThreadPoolExecutor(max_workers=BATCH) as pool:
        for start in range(FIRST_CANDIDATE, LAST_CANDIDATE, BATCH):
            results = pool.map(lambda n: cut_and_restart(tmp_path, n), range(start, start + BATCH))
            for n, first, second, console in sorted(results):
                assert first == 12, f"cut at write {n}: the first run ended with {first}"
                assert second == 13, f"after a cut at write {n} the next start ended with {second}"
                if found is None and "proceeding with re-erase" in console:
                    found = (n, console)
            if found:
                break
    assert found, "no cut between the candidate writes met a block erase"
    n, console = found
    assert "successfully re-erased!" in console, console
    assert console.index("successfully re-erased!") < console.index("FileSystemInit"), console
