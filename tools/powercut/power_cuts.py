"""The power-cut sweep: a scenario's writes are counted in one uncut run, then the power is cut,
torn, at each of them in turn, and the card is powered up again until it settles. A card must
then boot the complete old or the complete new firmware set, or serve recovery, accept the new
set and boot it; it never boots a mixture, never crashes, and an enforced card stays enforced.

Every cut works on a copy of the scenario's starting card. Cuts run in worker processes, each in
a network namespace of its own with a TAP interface and dnsmasq, so that a card in recovery is
updated through the device protocol as a real one is. A failed cut's card directory is kept."""

import binascii
import hashlib
import json
import multiprocessing
import os
import random
import re
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
# Workers and the tools they start find the build wherever they run.
os.environ["PBOOT_BUILD_DIR"] = str(Path(os.environ.get("PBOOT_BUILD_DIR", ROOT / "build" / "host")).resolve())
for folder in ("tests/system", "tools/update"):
    sys.path.insert(0, str(ROOT / folder))

import cards  # noqa: E402
import device_protocol as dp  # noqa: E402
import firmware_upload  # noqa: E402
import netns  # noqa: E402

MAKE_EEPROM = ROOT / "tools" / "eeprom" / "make_eeprom.py"

EXIT_HANDOFF = 0
EXIT_RESTART = 10
EXIT_WATCHDOG = 11
EXIT_POWER_CUT = 12
EXIT_TIME_LIMIT = 13

HOST = "10.77.0.1"
LEASES = "10.77.0.50,10.77.0.59,1h"
# Card seconds run this much faster than the wall clock on the TAP: the card's 300 s wait for a
# next client after an upload passes in 6 s.
SPEED = 50
# Card seconds: a flash boot is over in a few, a blank card's formatting in well under 20.
BOOT_SECONDS = 30
NETWORK_SECONDS = 450
SERVING_TIMEOUT_S = 60
POWER_UPS = 4
CRASH_SIGNS = ("UNHANDLED", "Restart in", "Cannot boot from address", "model fault")
SERVING = "Server started listening"
MODE = re.compile(r"set_security_mode: (\w+)")
HAMMING_BLOCK = 4094
BOARD_MAC = "02:00:5e:10:20:30"
IDENTITY_LINE = f"CAL: Mac0 = {BOARD_MAC}"
FILE_SYSTEM_START = "FileSystemInit"
BOARD_UID = "a1b2c3d4e5f60718293a4b5c"
BOARD_SPEED = 2500


class Failure(Exception):
    """A cut after which the card did not do what it must."""


class NetworkUnavailable(Exception):
    """This machine cannot make a network namespace with a TAP interface."""


# ---- firmware sets -----------------------------------------------------------------------------

def noise(size, seed):
    return random.Random(seed).randbytes(size)


def bitstream(words, seed):
    """A configuration stream as the logic takes it: bus-width pattern, sync word, then words."""
    preamble = [0xFFFFFFFF] * 8 + [0x000000BB, 0x11220044, 0xFFFFFFFF, 0xFFFFFFFF, 0xAA995566]
    return struct.pack(f"<{len(preamble)}I", *preamble) + noise(4 * (words - len(preamble)), seed)


@dataclass
class FirmwareSet:
    """A packed set and what a boot of it leaves: RAM contents, the entry and the bitstreams."""
    directory: Path
    binaries: dict  # load address: plain content
    bitstreams: list  # SHA-256 hex of each, in manifest order

    @property
    def entry(self):
        return max(self.binaries)  # the last binary in the manifest is loaded at the highest

    def booted_by(self, report, ram):
        return (report.get("entry") == self.entry and report.get("bitstreams") == self.bitstreams and
                all(ram[a:a + len(data)] == data for a, data in self.binaries.items()))


def make_set(directory, seed, sizes):
    """Two binaries, one sealed (compressed and encrypted) and one plain over two repair blocks,
    and one bitstream; the sizes differ between sets so that no part of one passes for the
    other's."""
    sealed, plain, words = sizes
    inputs = directory.parent / (directory.name + "-inputs")
    inputs.mkdir(parents=True, exist_ok=True)
    contents = {"main.bin": noise(sealed, seed), "aux.bin": noise(plain, seed + 1),
                "logic.bit": bitstream(words, seed + 2)}
    for name, data in contents.items():
        (inputs / name).write_bytes(data)
    cards.pack(directory, "--bin", f"{inputs / 'main.bin'},0x100000,lzma,aes-cbc",
               "--bin", f"{inputs / 'aux.bin'},0x180000", "--bit", str(inputs / "logic.bit"))
    return FirmwareSet(directory, {0x100000: contents["main.bin"], 0x180000: contents["aux.bin"]},
                       [hashlib.sha256(contents["logic.bit"]).hexdigest()])


# ---- power-ups ---------------------------------------------------------------------------------

@dataclass
class PowerUp:
    status: int
    console: str
    report: dict = field(default_factory=dict)
    ram: bytes = b""

    @property
    def mode(self):
        modes = MODE.findall(self.console)
        return modes[-1] if modes else None


def sim_command(card, *args, report=None, ram=None):
    command = [str(cards.SIM), str(card), *map(str, args)]
    if report:
        command += ["--report", str(report)]
    if ram:
        command += ["--ram", str(ram)]
    return command


def read_results(card, status, console):
    report, ram = result_files(card)
    boot = PowerUp(status, console, json.loads(report.read_text()) if report.exists() else {},
                   ram.read_bytes() if ram.exists() else b"")
    for stale in (report, ram):
        stale.unlink(missing_ok=True)
    return boot


def result_files(card):
    return card.parent / (card.name + ".report"), card.parent / (card.name + ".ram")


def power_up(card, *args):
    """One power-up off the network: the clock jumps over idle time."""
    report, ram = result_files(card)
    result = subprocess.run(sim_command(card, "--time-limit", BOOT_SECONDS, *args, report=report, ram=ram),
                            capture_output=True, timeout=600)
    return read_results(card, result.returncode, result.stdout.decode(errors="replace"))


class Network:
    """The worker's TAP, and a dnsmasq with a fresh lease file for each networked power-up."""

    def __init__(self, directory):
        netns.make_tap(f"{HOST}/24")
        self.directory = Path(directory)

    def serve_leases(self):
        leases = self.directory / f"leases-{os.getpid()}"
        leases.unlink(missing_ok=True)
        dnsmasq = subprocess.Popen(
            ["dnsmasq", "--no-daemon", "--conf-file=/dev/null", f"--interface={netns.TAP}", "--bind-interfaces",
             "--port=0", "--no-ping", f"--dhcp-range={LEASES}", f"--dhcp-leasefile={leases}", "--pid-file=",
             "--dhcp-authoritative"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return dnsmasq, leases

    @staticmethod
    def leased_address(leases, timeout=SERVING_TIMEOUT_S):
        """The one card's address: each lease file serves a single power-up."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            fields = (leases.read_text() if leases.exists() else "").split()
            if len(fields) > 2:
                return fields[2]
            time.sleep(0.05)
        raise Failure("the card in recovery took no address")


class NetworkedPowerUp:
    """One power-up on the TAP; the console is collected while it runs."""

    def __init__(self, network, card, *args):
        self.card = card
        self.dnsmasq, self.leases = network.serve_leases()
        report, ram = result_files(card)
        self.program = netns.ConsoleProgram(
            sim_command(card, "--tap", netns.TAP, "--speed", SPEED, "--time-limit", NETWORK_SECONDS, *args,
                        report=report, ram=ram))

    def serving(self, timeout=SERVING_TIMEOUT_S):
        """True once the recovery server listens, False when the run ended before."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(SERVING in line for line in list(self.program.lines)):
                return True
            if self.program.process.poll() is not None:
                self.program._reader.join(timeout=5)
                return any(SERVING in line for line in list(self.program.lines))
            time.sleep(0.02)
        raise Failure(f"the card neither served nor ended within {timeout} s")

    def address(self):
        return Network.leased_address(self.leases)

    def end(self, cut=False, timeout=120):
        """Waits for the run's own end, or cuts the power now."""
        if cut:
            self.program.kill()
        else:
            try:
                self.program.process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.program.kill()
                raise Failure(f"the card did not end within {timeout} s")
            self.program._reader.join(timeout=5)
        self.dnsmasq.terminate()
        self.dnsmasq.wait()
        return read_results(self.card, self.program.process.returncode, self.program.console(tail=None))


def upload(address, firmware, stop):
    """Uploads the set through the device protocol. Once stop() is true (the card lost its
    power) a pending exchange ends at once instead of waiting for its timeout."""
    connection = dp.Connection(address, timeout=30)
    done = threading.Event()

    def watch():
        while not done.wait(0.05):
            if stop():
                try:
                    connection.socket.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                return
    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    try:
        firmware_upload.upload_set(connection, firmware.directory)
    finally:
        done.set()
        watcher.join()
        connection.close()


# ---- after a cut -------------------------------------------------------------------------------

@dataclass
class Settled:
    outcome: str  # "old", "new" or "recovery-then-updated"
    identity_kept: bool  # every power-up after the cut found the board's Mac0


class Checks:
    """What every power-up must show, and what its boot was."""

    def __init__(self, scenario, sets):
        self.scenario, self.sets = scenario, sets

    def sound(self, boot, when):
        for sign in CRASH_SIGNS:
            if sign in boot.console:
                raise Failure(f"{when}: '{sign}' on the console:\n{tail(boot.console)}")
        if self.scenario.enforced and boot.mode is not None and boot.mode != "enforced":
            raise Failure(f"{when}: an enforced card came up in {boot.mode} mode:\n{tail(boot.console)}")
        if self.scenario.enforced and boot.mode is None and boot.status != EXIT_POWER_CUT:
            raise Failure(f"{when}: the card never set its security mode:\n{tail(boot.console)}")

    def booted(self, boot, when):
        """The name of the set that this hand-off booted; a mixture is a failure."""
        for name in self.scenario.may_boot:
            firmware = self.sets.get(name)
            if firmware is not None and firmware.booted_by(boot.report, boot.ram):
                return name
        raise Failure(f"{when}: handed off to {boot.report.get('entry')} with bitstreams "
                      f"{boot.report.get('bitstreams')}, which is neither set whole:\n{tail(boot.console)}")


def tail(console, lines=60):
    return "\n".join(console.splitlines()[-lines:])


def settle(card, network, checks):
    """Powers the card up until it boots a set, or serves recovery, takes the new set and boots
    that. Restarts through the reset line are followed by the next power-up."""
    identity = []
    for attempt in range(1, POWER_UPS + 1):
        when = f"power-up {attempt} after the cut"
        started = NetworkedPowerUp(network, card)
        try:
            serving = started.serving()
            if serving:
                address = started.address()
                upload(address, checks.sets["new"], lambda: started.program.process.poll() is not None)
            boot = started.end(cut=serving)
        except BaseException:
            started.end(cut=True)
            raise
        checks.sound(boot, when)
        identity.append(IDENTITY_LINE in boot.console)
        if serving:
            final = power_up(card)
            when = f"the power-up after the recovery update ({attempt + 1} after the cut)"
            checks.sound(final, when)
            if final.status != EXIT_HANDOFF or checks.booted(final, when) != "new":
                raise Failure(f"{when}: the uploaded set did not boot (exit {final.status}):\n{tail(final.console)}")
            identity.append(IDENTITY_LINE in final.console)
            return Settled("recovery-then-updated", all(identity))
        if boot.status == EXIT_HANDOFF:
            return Settled(checks.booted(boot, when), all(identity))
        if boot.status != EXIT_RESTART:
            raise Failure(f"{when}: neither booted nor served recovery (exit {boot.status}):\n{tail(boot.console)}")
    raise Failure(f"{POWER_UPS} power-ups after the cut restarted without booting or serving recovery")


def adding_erase_log(boot):
    """The cut fell while the first start added the erase log partition: the EEPROM's partitions
    were being moved, the only writes before the file system starts. Only such a cut may lose
    the board values (docs/power-cuts.md)."""
    return IDENTITY_LINE in boot.console and FILE_SYSTEM_START not in boot.console


def check_volumes(card):
    """Both flash volumes mount and check out as sound once the card has settled: a boot that
    worked around a damaged volume would leave the fault for a later start."""
    result = cards.tool("check", card, check=False)
    if result.returncode != 0:
        raise Failure(f"pboot-card check exited {result.returncode}:\n"
                      f"{(result.stdout + result.stderr).decode(errors='replace')[-3000:]}")


# ---- scenarios ---------------------------------------------------------------------------------

def factory_eeprom(card):
    """The board values as the factory writes them, in three partitions: the first start adds
    the flash erase log."""
    card.mkdir(parents=True, exist_ok=True)
    subprocess.run([sys.executable, str(MAKE_EEPROM), str(card / "eeprom.bin"), "--mac", BOARD_MAC,
                    "--node-uid", BOARD_UID, "--link-speed", str(BOARD_SPEED)], check=True)


def counter_file(count):
    """The boot counter's text with its CRC-16/CCITT (Python's crc_hqx is that CRC)."""
    text = f"{count} 0 ".encode()
    return text + str(binascii.crc_hqx(text, 0xFFFF)).encode()


def flip(data, *bits):
    out = bytearray(data)
    for bit in bits:
        out[bit // 8] ^= 1 << (bit % 8)
    return bytes(out)


def enforced_card(card):
    """A labelled card with JTAG disabled: the loader runs it in enforced mode."""
    factory_eeprom(card)
    cards.tool("label", card)
    (card / "card.json").write_text(json.dumps({"jtag_disabled": True}))


class Scenario:
    name = ""
    enforced = False
    networked = False  # the cut run itself needs the TAP
    # The sets a power-up after the cut may boot, whole: the one the card held, and the new one.
    may_boot = ("new",)
    # How the uncut run ends, and a console line that shows it did the scenario's work.
    uncut_end, uncut_line = EXIT_HANDOFF, ""

    def prepare(self, base, sets, bases):
        """Makes the starting card at base; bases holds the cards other scenarios left."""
        raise NotImplementedError

    def run(self, card, sets, network, *cut):
        """The scenario's power-up, with the cut options when given; returns its PowerUp."""
        return power_up(card, *cut)


class BlankFirstStart(Scenario):
    """A card fresh from the factory: board values in its EEPROM, both flash chips blank, so that
    the first start adds the erase log partition and formats both volumes."""
    name = "blank"
    uncut_end, uncut_line = EXIT_TIME_LIMIT, SERVING

    def prepare(self, base, sets, bases):
        factory_eeprom(base)


class Update(Scenario):
    """An enforced card whose old firmware's boot counter ran out takes the new set through the
    device protocol, then waits for a next client and restarts."""
    name = "update"
    enforced = True
    networked = True
    may_boot = ("old", "new")
    uncut_end, uncut_line = EXIT_RESTART, "select() timed out"

    def prepare(self, base, sets, bases):
        enforced_card(base)
        cards.install(sets["old"].directory, base)
        first = power_up(base)
        if first.status != EXIT_HANDOFF or first.mode != "enforced":
            raise Failure(f"the old set does not boot on the enforced card:\n{tail(first.console)}")
        scratch = base.parent / "scratch"
        scratch.mkdir(exist_ok=True)
        cards.put(base, scratch, "/flash0/startup.mon", counter_file(0))

    def run(self, card, sets, network, *cut):
        started = NetworkedPowerUp(network, card, *cut)
        try:
            if started.serving():
                try:
                    upload(started.address(), sets["new"], lambda: started.program.process.poll() is not None)
                except (OSError, dp.ProtocolError, dp.FileError, firmware_upload.UploadError, Failure):
                    if not cut:
                        raise
            return started.end(timeout=NETWORK_SECONDS / SPEED + 60)
        except BaseException:
            started.end(cut=True)
            raise


class FirstBootAfterUpdate(Scenario):
    """The enforced card's first start after the update: it makes its repair files and counts the
    boot down."""
    name = "first-boot"
    enforced = True
    may_boot = ("old", "new")
    uncut_end, uncut_line = EXIT_HANDOFF, "Generating ECC data"

    def prepare(self, base, sets, bases):
        shutil.rmtree(base, ignore_errors=True)
        shutil.copytree(bases[Update.name + "-done"], base)


class Repair(Scenario):
    """A card whose components each have one flipped bit per block: the boot mends them in place."""
    name = "repair"
    uncut_end, uncut_line = EXIT_HANDOFF, ", fixed"

    def prepare(self, base, sets, bases):
        factory_eeprom(base)
        cards.install(sets["new"].directory, base)
        first = power_up(base)
        if first.status != EXIT_HANDOFF:
            raise Failure(f"the set does not boot:\n{tail(first.console)}")
        scratch = base.parent / "scratch"
        scratch.mkdir(exist_ok=True)
        for name in ("main.bin", "aux.bin"):
            stored = (sets["new"].directory / name).read_bytes()
            block_bits = HAMMING_BLOCK * 8
            # One bit in every block, at a different place in each, the last block's within its data.
            bits = [b * block_bits + (b * 4099 + 5) % min(block_bits, 8 * len(stored) - b * block_bits)
                    for b in range(-(-len(stored) // HAMMING_BLOCK))]
            cards.put(base, scratch, f"/flash0/{name}", flip(stored, *bits))


UPDATE, FIRST_BOOT = Update(), FirstBootAfterUpdate()
SCENARIOS = [BlankFirstStart(), UPDATE, FIRST_BOOT, Repair()]
BY_NAME = {s.name: s for s in SCENARIOS}


# ---- the sweep ---------------------------------------------------------------------------------

@dataclass
class Cut:
    scenario: str
    base: str  # the starting card, copied for the cut
    write: int
    seed: int
    outcome: str = ""
    identity_kept: bool = True
    failure: str = ""
    card: str = ""


_worker = {}


def _start_worker(workdir, sets):
    """A pool worker: a network namespace of its own, and the two sets."""
    _worker.update(sets=sets, workdir=Path(workdir))
    try:
        netns._enter_namespace()
        _worker["network"] = Network(workdir)
    except netns._Skip as e:
        _worker["unavailable"] = str(e)


def _network():
    if "unavailable" in _worker:
        raise NetworkUnavailable(_worker["unavailable"])
    return _worker["network"]


def _count(name, base):
    """The scenario's uncut run on a copy of its starting card: its writes, and the card it left."""
    scenario = BY_NAME[name]
    card = _worker["workdir"] / name / "uncut"
    shutil.rmtree(card, ignore_errors=True)
    shutil.copytree(base, card)
    boot = scenario.run(card, _worker["sets"], _network() if scenario.networked else None)
    Checks(scenario, _worker["sets"]).sound(boot, f"{name}: the uncut run")
    if boot.status != scenario.uncut_end or scenario.uncut_line not in boot.console or "writes" not in boot.report:
        raise Failure(f"{name}: the uncut run ended with {boot.status}, not {scenario.uncut_end} after "
                      f"'{scenario.uncut_line}':\n{tail(boot.console)}")
    return boot.report["writes"], str(card)


def _cut(cut):
    """One cut: the scenario's run with the power cut at the write, then power-ups until the card
    settles. The card is removed when all went well."""
    scenario = BY_NAME[cut.scenario]
    sets = _worker["sets"]
    card = _worker["workdir"] / cut.scenario / f"cut-{cut.write}"
    shutil.rmtree(card, ignore_errors=True)
    shutil.copytree(cut.base, card)
    checks = Checks(scenario, sets)
    try:
        network = _network()
        boot = scenario.run(card, sets, network if scenario.networked else None, "--cut-power-at", cut.write,
                            "--seed", cut.seed)
        checks.sound(boot, "the run with the cut")
        if boot.status != EXIT_POWER_CUT:
            raise Failure(f"the run ended with {boot.status} before its write {cut.write}")
        settled = settle(card, network, checks)
        check_volumes(card)
        if not settled.identity_kept and not adding_erase_log(boot):
            raise Failure(f"the board values are gone after a cut at write {cut.write}, outside the "
                          "erase log partition's addition")
        cut.outcome, cut.identity_kept = settled.outcome, settled.identity_kept
    except NetworkUnavailable:
        raise
    except Exception as e:  # noqa: BLE001 - every fault of a cut is reported with its card
        cut.failure = f"{type(e).__name__}: {e}" if not isinstance(e, Failure) else str(e)
        cut.card = str(card)
        return cut
    shutil.rmtree(card, ignore_errors=True)
    for stale in result_files(card):
        stale.unlink(missing_ok=True)
    return cut


@dataclass
class Summary:
    scenario: str
    writes: int
    cuts: list

    def count(self, outcome):
        return sum(1 for c in self.cuts if c.outcome == outcome)

    @property
    def failures(self):
        return [c for c in self.cuts if c.failure]

    def line(self):
        lost = [c.write for c in self.cuts if not c.failure and not c.identity_kept]
        text = (f"{self.scenario}: {self.writes} writes, {len(self.cuts)} cuts: {self.count('old')} old, "
                f"{self.count('new')} new, {self.count('recovery-then-updated')} recovery-then-updated, "
                f"{len(self.failures)} failed")
        return text + (f"; board values lost after {len(lost)} (writes {', '.join(map(str, lost))})" if lost else "")


def needed(names):
    """The scenarios to run for these: the first boot after the update starts where the uncut
    update ended."""
    return [s for s in SCENARIOS if s.name in names or (s is UPDATE and FIRST_BOOT.name in names)]


def prepare(workdir, names):
    """The two sets and the starting cards of the scenarios that the named ones need."""
    workdir = Path(workdir)
    sets = {"old": make_set(workdir / "sets" / "old", 1, (6000, 5000, 700)),
            "new": make_set(workdir / "sets" / "new", 11, (7000, 6500, 900))}
    bases = {}
    for scenario in needed(names):
        if scenario is not FIRST_BOOT:
            bases[scenario.name] = workdir / "bases" / scenario.name
            shutil.rmtree(bases[scenario.name], ignore_errors=True)
            scenario.prepare(bases[scenario.name], sets, bases)
    return sets, bases


def sweep(names, workdir, seed=1, sample=None, jobs=1, progress=print, at=None):
    """Runs the named scenarios, cut at every write, at a sample of them, or at the writes `at`;
    returns a Summary for each, in order."""
    workdir = Path(workdir)
    sets, bases = prepare(workdir, names)
    summaries = []
    with multiprocessing.get_context("fork").Pool(jobs, initializer=_start_worker, initargs=(workdir, sets)) as pool:
        writes = {}
        for scenario in needed(names):
            if scenario is FIRST_BOOT:
                bases[scenario.name] = workdir / "bases" / scenario.name
                scenario.prepare(bases[scenario.name], sets, bases)
            writes[scenario.name], bases[scenario.name + "-done"] = pool.apply(
                _count, (scenario.name, str(bases[scenario.name])))
        for scenario in SCENARIOS:
            if scenario.name not in names:
                continue
            chosen = list(range(1, writes[scenario.name] + 1))
            if at is not None:
                chosen = [n for n in at if n in chosen]
            elif sample is not None and sample < len(chosen):
                chosen = sorted(random.Random(f"{seed}:{scenario.name}").sample(chosen, sample))
            cuts = [Cut(scenario.name, str(bases[scenario.name]), n, (seed * 1000003 + n) & 0xFFFFFFFF)
                    for n in chosen]
            done = sorted(pool.imap_unordered(_cut, cuts), key=lambda c: c.write)
            summaries.append(Summary(scenario.name, writes[scenario.name], done))
            progress(summaries[-1].line())
    return summaries
