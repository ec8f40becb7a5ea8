"""Finding cards in recovery mode: they announce the device-protocol service by mDNS/DNS-SD, with
the reason for the recovery in the TXT entry "fr=" (python3-zeroconf does the browsing)."""

import queue
import time
from dataclasses import dataclass

import device_protocol as dp

RESOLVE_MS = 3000


@dataclass
class Card:
    address: str
    port: int
    host: str  # the card's host name, without ".local."
    instance: str  # the service's instance name
    reason: int | None  # the fallback reason of "fr=", None when the record has none
    txt: dict

    @property
    def reason_text(self):
        if self.reason is None:
            return "no reason given"
        try:
            return dp.FALLBACK_TEXT[dp.FallbackReason(self.reason)]
        except ValueError:
            return "unknown reason"


def _card(info):
    txt = {key.decode(errors="replace"): None if value is None else value.decode(errors="replace")
           for key, value in info.properties.items()}
    reason = txt.get("fr")
    addresses = info.parsed_addresses()
    return Card(addresses[0], info.port, (info.server or "").removesuffix(".").removesuffix(".local"),
                info.name.removesuffix("." + dp.SERVICE_TYPE), int(reason) if reason and reason.isdigit() else None,
                txt)


def find_cards(timeout, first=False, interfaces=None):
    """The cards that answer within timeout seconds (or the first one, as soon as it answers)."""
    import zeroconf

    names = queue.Queue()

    class Listener(zeroconf.ServiceListener):
        def add_service(self, zc, kind, name):
            names.put(name)

        def update_service(self, zc, kind, name):
            names.put(name)

        def remove_service(self, zc, kind, name):
            pass

    zc = zeroconf.Zeroconf(interfaces=interfaces or zeroconf.InterfaceChoice.All,
                           ip_version=zeroconf.IPVersion.V4Only)
    cards, seen = [], set()
    try:
        browser = zeroconf.ServiceBrowser(zc, dp.SERVICE_TYPE, Listener())
        deadline = time.monotonic() + timeout
        while (left := deadline - time.monotonic()) > 0:
            try:
                name = names.get(timeout=left)
            except queue.Empty:
                break
            info = zc.get_service_info(dp.SERVICE_TYPE, name, timeout=RESOLVE_MS)
            if info is None or not info.parsed_addresses():
                continue
            card = _card(info)
            key = (card.address, card.port)
            if key in seen:
                continue
            seen.add(key)
            cards.append(card)
            if first:
                break
        browser.cancel()
    finally:
        zc.close()
    return cards
