#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_packet_handlers: one packet per
sub-command of every prefix, in the target's input form (packet text,
newline, reply text, newline, payload bytes). Payloads have the size the
handler checks for, mostly zero, with the device, type, name and site
words filled where a zero one would stop the handler early; the names are
those of the target's world (products PPI and TRACK, task SURV, sites
ALPHA to GAMMA, archive device 2, window devices 0 and 1).

    tests/fuzz/make_packet_seeds.py tests/fuzz/corpus/fuzz_packet_handlers
"""
import os
import struct
import sys


def u32(*values):
    return b"".join(struct.pack("<I", v & 0xFFFFFFFF) for v in values)


def text(s, size):
    # Four characters to a word, the first in the low byte: on the
    # little-endian hosts served, the characters in order.
    return s.encode().ljust(size, b"\0")[:size]


def ymd(year=2024, month=3, day=17, second=36000, ms=0):
    return u32(year, month, day, second, ms)


def zeros(n):
    return bytes(n)


def fit(payload, size):
    return payload.ljust(size, b"\0")[:size]


PPI, TRACK = 1, 6

# WIN product request: device, type, name (16), time, site.
win_request = fit(u32(0, PPI) + text("PPI", 16) + ymd() + u32(1), 64)
# ISM volume summary (88): task at 4, time at 64, site at 84.
ism_summary = fit(u32(0) + text("SURV", 16), 64) + ymd(second=36000) + u32(2)
ism_hybrid = fit(text("SURV", 16) + u32(2) + ymd() + text("AB", 16) + u32(0), 88)
selection92 = fit(u32(0, 50), 92)
psc_request = fit(u32(0, 0, 0, PPI) + text("PPI", 16), 100)
pom_item = fit(u32(0, PPI) + text("PPI", 16) + ymd() + u32(1, 0), 64)
pom_slide = fit(u32(1, PPI) + text("PPI", 16), 32)
pom_select = fit(u32(0, 50, 0, 0, PPI), 92)
pom_options = fit(u32(0), 116)
tap_filter = fit(u32(0, 50), 92)
projection = fit(bytes([1]), 100)
task_entry = fit(text("SURV", 16), 100)

SEEDS = [
    ("AMS", "DISABLE", b""), ("AMS", "ENABLE", b""), ("AMS", "LOAD", b""), ("AMS", "SAVE", b""),
    ("AMS", "SETENTRY", fit(u32(1, 5) + text("FIRST", 20) + text("SECOND", 20), 48)),
    ("AMS", "SETTIME", u32(3600)), ("AMS", "UPDATE", b""),
    ("DBG", "LOGOFF", b""), ("DBG", "LOGON", b""),
    ("ISM", "FIND", ism_summary), ("ISM", "FIND_HYBRD", ism_hybrid), ("ISM", "GET", ism_summary),
    ("ISM", "LOOPLIST", selection92), ("ISM", "FTAG KEEP", selection92), ("ISM", "TAG CLUTMAP", ism_summary),
    ("ISM", "TASKLIST 2", b""), ("ISM", "TASKSUM SURV", b""), ("ISM", "UPDATE", selection92),
    ("MSG", "INDEX", u32(0)), ("MSG", "UPDATE", u32(20)),
    ("NST", "UPDATE", b""),
    ("OVR", "LOAD", b""), ("OVR", "OVERLIST", b""), ("OVR", "SAVE", b""),
    ("OVR", "SETOVERLAY", u32(1) + text("COAST", 16)),
    ("PCF", "PPI LIST", b""), ("PCF", "PPI DELETE OLD", b""), ("PCF", "PPI LOAD PPI", b""),
    ("PCF", "PPI SAVE PPI", fit(u32(PPI), 444)), ("PCF", "PPI SAVERAW PPI", zeros(320)),
    ("PRJ", "LIST", projection), ("PRJ", "SAVE NORTH", projection), ("PRJ", "LOAD NORTH", projection),
    ("PRJ", "DELETE NORTH", projection),
    ("PSC", "ADD", psc_request), ("PSC", "CHANGE", psc_request), ("PSC", "CHECK", psc_request),
    ("PSC", "DELETE OLD", b""), ("PSC", "GET_SITES", psc_request), ("PSC", "LIST", b""),
    ("PSC", "LOAD DAILY", b""), ("PSC", "MODIFY SKIP", psc_request), ("PSC", "MODIFY_ALL TIME", psc_request),
    ("PSC", "REMOVE", psc_request), ("PSC", "SAVE DAILY", b""), ("PSC", "SETSITE", u32(0xE, 0, 0, 0)),
    ("PSC", "UPDATE", fit(b"", 92)),
    ("POM", "CANCEL", pom_item), ("POM", "DELETE OLD", b""), ("POM", "FIND", pom_item),
    ("POM", "FTAG KEEP", pom_select), ("POM", "GETFCAST", u32(0)), ("POM", "GETOPTIONS", pom_options),
    ("POM", "GETOVERLAY", b""), ("POM", "GETPSO", u32(PPI, 0)), ("POM", "GETSCALE", zeros(1232)),
    ("POM", "HEAD SET", pom_item), ("POM", "HEADLIST", b""), ("POM", "LIST", b""), ("POM", "LOAD OLD", b""),
    ("POM", "LOADOPT", pom_options), ("POM", "LOOPLIST", pom_select), ("POM", "PRODLIST", pom_item),
    ("POM", "SAVE SET1", b""), ("POM", "SAVEOPT", pom_options), ("POM", "SETFCAST", zeros(36)),
    ("POM", "SETOPTALL", pom_options), ("POM", "SETOPTIONS", pom_options), ("POM", "SETOVERLAY", zeros(192)),
    ("POM", "SETPSO", u32(PPI, 0)), ("POM", "SETSCALE", zeros(1232)), ("POM", "SLIDELIST", pom_slide),
    ("POM", "TAG SEND", pom_item), ("POM", "TIMELIST", pom_item), ("POM", "TYPELIST", u32(1)),
    ("POM", "UPDATE", pom_select), ("POM", "USEDLIST", pom_item),
    ("PSM", "HEADLIST", b""),
    ("QPE", "LIST", b""),
    ("RSS", "SET A", b""), ("RSS", "UPDATE", b""),
    ("RST", "ANTINFO", b""), ("RST", "DEVINFO", b""), ("RST", "PROCINFO", b""), ("RST", "STATINFO", b""),
    ("RST", "LIST", b""), ("RST", "DELETE OLD", b""), ("RST", "LOAD DEFAULT", b""), ("RST", "SAVE SETUP1", b""),
    ("RST", "RADIATE ON", b""), ("RST", "POWER ON", b""), ("RST", "SERVO ON", b""),
    ("RST", "PROCESS ON", u32(1)),
    ("SITE", "INFO operator", b""), ("SITE", "NOP", b""), ("SITE", "ANTSETUP", b""), ("SITE", "CATCHLIST", b""),
    ("SITE", "DSPDRV", b""), ("SITE", "DSPSETUP", b""), ("SITE", "FONTLIST", b""), ("SITE", "ICONLIST", b""),
    ("SITE", "OVERLAYS", b""), ("SITE", "SCALES", b""), ("SITE", "USEDSITELIST", b""),
    ("TAP", "2 MOUNT", b""), ("TAP", "2 UNMOUNT", b""), ("TAP", "2 INVENTORY", b""), ("TAP", "2 RECORD", b""),
    ("TAP", "2 RETRIEVE", b""), ("TAP", "2 STOP", b""), ("TAP", "2 FTAG RETRIEVE", tap_filter),
    ("TAP", "2 TAG CANCEL", fit(u32(1), 104)), ("TAP", "2 UPDATE", tap_filter),
    ("TCF", "LIST", b""), ("TCF", "LOAD SURV", b""), ("TCF", "SAVE SURV", zeros(1416)), ("TCF", "DELETE SURV", b""),
    ("TED", "DELETE OLD", b""), ("TED", "LIST", b""), ("TED", "LOAD DAILY", b""),
    ("TED", "SAVE DAILY", fit(b"", 32) + task_entry),
    ("TEST", "", b""),
    ("TMO", "ASAP SURV", b""), ("TMO", "GO SURV", b""), ("TMO", "HALT SURV", b""), ("TMO", "INTR SURV", b""),
    ("TMO", "STOP SURV", b""), ("TMO", "GETMODE", b""), ("TMO", "LIST", b""), ("TMO", "MODE DAILY", b""),
    ("TMO", "UPDATE", b""),
    ("TSC", "ADD SURV", task_entry), ("TSC", "ASAP SURV", b""), ("TSC", "GO SURV", b""),
    ("TSC", "HALT SURV", b""), ("TSC", "INTR SURV", b""), ("TSC", "STOP SURV", b""), ("TSC", "DELETE OLD", b""),
    ("TSC", "LIST", b""), ("TSC", "LOAD DAILY", b""), ("TSC", "MODIFY SURV", task_entry),
    ("TSC", "REMOVE SURV", b""), ("TSC", "SAVE DAILY", b""), ("TSC", "UPDATE", b""), ("TSC", "ACTIVE", b""),
    ("TSC", "PASSIVE", b""),
    ("WIN", "GRAPH", win_request), ("WIN", "RAIN", fit(win_request, 72)), ("WIN", "SWS_INFO", win_request),
    ("WIN", "LOAD", win_request), ("WIN", "NEXT", win_request), ("WIN", "PREVIOUS", win_request),
    ("WIN", "UPDATE", fit(u32(0), 68)),
    ("WIN", "HOME LIST", b""), ("WIN", "HOME LOAD HOME1", b""), ("WIN", "HOME SAVE HOME1", fit(u32(0), 32)),
    ("WIN", "HOME DELETE HOME1", fit(u32(0), 32)),
    ("WIN", "STRING LIST", b""), ("WIN", "STRING SAVE", fit(u32(0) + text("NOTE", 28), 32)),
    ("WIN", "STRING DELETE", fit(u32(0) + text("NOTE", 28), 32)),
    ("WIN", "TRACK LIST", b""),
    ("WIN", "TRACK OPEN TRACK", fit(struct.pack("<H", TRACK), 640)),
    ("WIN", "TRACK SAVE TRACK", fit(struct.pack("<H", TRACK), 1664)),
    ("WIN", "TRACK DELETE TRACK2", b""),
    ("WIN", "DEM BBOX", b""), ("WIN", "DEM HEIGHT", struct.pack("<dd", 62.1, 20.5)),
]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus",
                                                               "fuzz_packet_handlers")
    os.makedirs(out, exist_ok=True)
    for prefix, sub, payload in SEEDS:
        packet = (prefix + " " + sub).strip()
        name = packet.replace(" ", "_")
        with open(os.path.join(out, name), "wb") as f:
            f.write(packet.encode() + b"\nR\n" + payload)


if __name__ == "__main__":
    main()
