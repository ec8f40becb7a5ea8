"""Power cuts at seeded writes of the card's risky moments: a blank card's first start, an update
through the device protocol on an enforced card, the first boot after it, and a repair in place.
After each cut the card boots a complete set, or serves recovery, takes the new set and boots
it (tools/powercut runs the same at every write)."""
import sys

import pytest

from cards import ROOT, SIM

sys.path.insert(0, str(ROOT / "tools" / "powercut"))
import power_cuts  # noqa: E402

CUTS_PER_SCENARIO = 3
SEED = 20


def sweep(tmp_path, name, sample=CUTS_PER_SCENARIO, at=None):
    assert SIM.is_file(), f"{SIM} is missing: build it first"
    try:
        summary, = power_cuts.sweep([name], tmp_path, seed=SEED, sample=sample, at=at, progress=lambda line: None)
    except power_cuts.NetworkUnavailable as e:
        pytest.skip(str(e))
    failures = "\n\n".join(f"cut at write {c.write}, seed {c.seed}, card {c.card}:\n{c.failure}"
                           for c in summary.failures)
    assert not failures, failures
    assert len(summary.cuts) == (len(at) if at else min(sample, summary.writes))
    return summary


@pytest.mark.parametrize("name", [s.name for s in power_cuts.SCENARIOS])
def test_a_card_cut_at_seeded_writes_boots_a_whole_set_or_recovers(tmp_path, name):
    sweep(tmp_path, name)


def test_a_card_cut_while_its_erase_log_partition_is_added_still_recovers(tmp_path):
    """The first start of a card with three EEPROM partitions moves them all to add the erase
    log: a cut in there may cost the board values, but never the card (docs/power-cuts.md). The
    sweep fails a cut anywhere else that loses them."""
    summary = sweep(tmp_path, "blank", at=[1, 12, 25, 26])
    assert [c.outcome for c in summary.cuts] == ["recovery-then-updated"] * 4


def test_a_mixture_of_the_two_sets_passes_for_neither(tmp_path):
    """The sweep's own yardstick: one binary or the bitstream of the other set is a mixture."""
    old = power_cuts.make_set(tmp_path / "old", 1, (600, 500, 70))
    new = power_cuts.make_set(tmp_path / "new", 11, (700, 650, 90))

    def dump(*parts):
        ram = bytearray(0x200000)
        for firmware in parts:
            for address, data in firmware.items():
                ram[address:address + len(data)] = data
        return bytes(ram)

    whole = {"entry": new.entry, "bitstreams": new.bitstreams}
    assert new.booted_by(whole, dump(new.binaries)) and not old.booted_by(whole, dump(new.binaries))
    main, aux = sorted(new.binaries)
    mixtures = [
        (whole, dump(new.binaries, {main: old.binaries[main]})),
        (whole, dump(new.binaries, {aux: old.binaries[aux]})),
        ({"entry": new.entry, "bitstreams": old.bitstreams}, dump(new.binaries)),
    ]
    for report, ram in mixtures:
        assert not new.booted_by(report, ram) and not old.booted_by(report, ram)
