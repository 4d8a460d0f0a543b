#!/usr/bin/env python3
"""Checks the parts of the medium's menu (medium/menu.d/) that need no PC, with busybox's own
shell on this machine: the key reader's escape rule on a pseudo-terminal, the names of the run
folders from a DMI folder made here, and the words AUTO.TXT may hold. Nothing is mounted and no
romwrite runs. Prints one line per failed check and "menu parts: N passed, N failed"; the
medium test (medium_boot.py) runs the same checks beside its boots."""
import os
import subprocess
import sys
import tempfile
import time

import pexpect

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PARTS = os.path.join(TOP, "medium", "menu.d")
BUSYBOX = "/bin/busybox"
results = []


def check(what, passed, detail=""):
    results.append((what, bool(passed), detail))


def shell(script, env=None):
    """Runs SCRIPT in busybox sh with the menu's parts sourced; its output."""
    prelude = "".join(f". {PARTS}/{part}.sh\n" for part in ("keys", "find", "runs", "screens"))
    run = subprocess.run([BUSYBOX, "sh", "-c", prelude + script], capture_output=True, text=True,
                         env={**os.environ, **(env or {})}, timeout=30, stdin=subprocess.DEVNULL)
    return run.stdout


def key_reader():
    child = pexpect.spawn(BUSYBOX, ["sh", "-c", f". {PARTS}/keys.sh; terminal_raw; "
                                    "while :; do read_key; echo \"key[$key]\"; done"],
                          encoding="utf-8", timeout=5)
    time.sleep(0.3)
    return child


def keys_of(pieces, settle=0.6):
    """The keys the reader gives for PIECES: (bytes, seconds to wait after them)."""
    child = key_reader()
    try:
        for data, pause in pieces:
            child.send(data)
            time.sleep(pause)
        time.sleep(settle)
        child.sendline("")  # a final key to mark the end
        child.expect(r"key\[\r?\n?\]")
        return [line for line in child.before.replace("\r", "").split("\n") if line.startswith("key[")]
    finally:
        child.close(force=True)


def check_keys():
    cases = [
        ("ESC, then [2~ 0.2 s later, is Esc alone", [("\x1b", 0.2), ("[2~", 0.4), ("x", 0)], ["key[ESC]", "key[X]"]),
        ("ESC [ then 1~ 20 ms later is Esc alone", [("\x1b[", 0.02), ("1~", 0)], ["key[ESC]"]),
        ("the console's F3 (ESC [ [ C) is Esc, not C", [("\x1b[[C", 0)], ["key[ESC]"]),
        ("a cursor position reply is Esc alone", [("\x1b[24;80R", 0)], ["key[ESC]"]),
        ("Alt-1 (ESC 1) chooses nothing", [("\x1b1", 0)], ["key[ESC]"]),
        ("a key 0.5 s after a lone ESC is a key of its own", [("\x1b", 0.5), ("1", 0)], ["key[ESC]", "key[1]"]),
        ("letters come in upper case", [("b", 0)], ["key[B]"]),
    ]
    for what, pieces, wanted in cases:
        got = keys_of(pieces)
        check(f"keys: {what}", got == wanted, f"got {got}")
    # Keys typed while something else ran are dropped; the next one counts.
    child = pexpect.spawn(BUSYBOX, ["sh", "-c", f". {PARTS}/keys.sh; terminal_raw; sleep 1; drop_typed_keys; "
                                    "echo dropped; read_key; echo \"key[$key]\""], encoding="utf-8", timeout=8)
    try:
        time.sleep(0.3)
        child.send("123")
        child.expect("dropped")
        child.send("4")
        child.expect(r"key\[(.*)\]")
        check("keys typed before drop_typed_keys are dropped", child.match.group(1) == "4", child.match.group(0))
    finally:
        child.close(force=True)
    # A closed input gives no key after a second's wait, and never spins.
    began = time.monotonic()
    out = subprocess.run([BUSYBOX, "sh", "-c", f". {PARTS}/keys.sh; read_key; echo \"key[$key]\""],
                         stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=10).stdout
    took = time.monotonic() - began
    check("a closed input gives no key, after a second", "key[]" in out and 0.9 <= took < 3, f"{out!r} in {took:.1f} s")
    # The countdown runs out on a closed input in its own time, and a key stops it.
    began = time.monotonic()
    out = subprocess.run([BUSYBOX, "sh", "-c", f". {PARTS}/keys.sh; countdown 2 Starting && echo ran-out"],
                         stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=10).stdout
    took = time.monotonic() - began
    check("a countdown on a closed input takes its seconds", "ran-out" in out and 1.8 <= took < 4, f"in {took:.1f} s")
    child = pexpect.spawn(BUSYBOX, ["sh", "-c", f". {PARTS}/keys.sh; countdown 5 Starting && echo ran-out || echo stopped"],
                          encoding="utf-8", timeout=8)
    try:
        child.expect("Starting in 5 s")
        child.send("q")
        index = child.expect(["stopped", "ran-out"])
        check("a key stops a countdown", index == 0)
    finally:
        child.close(force=True)


def check_run_folders():
    with tempfile.TemporaryDirectory() as work:
        dmi = os.path.join(work, "dmi")
        backups = os.path.join(work, "BACKUP")
        os.makedirs(backups)
        cases = [
            ("a product serial, reduced to what FAT takes", {"product_serial": "SN 12/34:56*"}, "SN_12_34_56"),
            ("a placeholder serial gives way to the board's", {"product_serial": "To Be Filled By O.E.M.",
                                                                "board_serial": "BRD-7"}, "BRD-7"),
            ("the UUID when both serials are placeholders",
             {"product_serial": "Default string", "board_serial": "0000000",
              "product_uuid": "4c4c4544-0042-3510-8052-b4c04f4b4b32"}, "4c4c4544-0042-3510-8052-b4c04f4b4b32"),
            ("none from an all-FF UUID and empty serials",
             {"product_serial": "", "product_uuid": "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"}, ""),
        ]
        for what, fields, wanted in cases:
            shutil_rmtree(dmi)
            os.makedirs(dmi)
            for field, value in fields.items():
                with open(os.path.join(dmi, field), "w") as f:
                    f.write(value + "\n")
            got = shell("pc_identity", {"MENU_DMI": dmi}).strip()
            check(f"identity: {what}", got == wanted, f"got {got!r}")
        # A dead clock (the same second every time) and a PC with no identity: every run still
        # gets a folder of its own; so does a PC whose identity every PC of a make shares.
        env = {"MENU_DMI": dmi}
        dead_clock = "date() { echo 20000101-000000; }; "
        names = []
        for _ in range(3):
            out = shell(dead_clock + f"backups={backups}; new_run_folder && echo \"${{run_dir##*/}}\"", env)
            names.append(out.strip())
        check("run folders with no identity and a dead clock never collide",
              names == ["20000101-000000-NOID-1", "20000101-000000-NOID-2", "20000101-000000-NOID-3"], f"got {names}")
        with open(os.path.join(dmi, "product_serial"), "w") as f:
            f.write("PC-17\n")
        names = [shell(dead_clock + f"backups={backups}; simpc=x; new_run_folder && echo \"${{run_dir##*/}}\"", env).strip()
                 for _ in range(2)]
        check("a second run of one PC in one second gets a number, and SIMPC says the simulated PC",
              names == ["20000101-000000-PC-17-SIMPC", "20000101-000000-PC-17-SIMPC-2"], f"got {names}")


def shutil_rmtree(path):
    import shutil
    shutil.rmtree(path, ignore_errors=True)


def check_auto_words():
    with tempfile.TemporaryDirectory() as state:
        with open(os.path.join(state, "images"), "w") as f:
            f.write("NEW.SYS\n-h\n")
        cases = [
            ("--auto NEW.SYS", True, ""),
            ("--pci os --auto NEW.SYS", True, ""),
            ("--auto -h", False, "not a word of an unattended run"),
            ("NEW.SYS", False, "must hold --auto"),
            ("--auto", False, "must hold --auto"),
            ("--auto NEW.SYS OLD.SYS", False, "two image files"),
            ("--auto --backup-only X NEW.SYS", False, "the menu's own"),
            ("--auto --log=L NEW.SYS", False, "the menu's own"),
            ("--auto --trace T.TXT NEW.SYS", False, "not a word of an unattended run"),
            ("--auto /C", False, "not a word of an unattended run"),
            ("--auto NEW.SYS /F", False, "not a word of an unattended run"),
            ("--pci fast --auto NEW.SYS", False, "--pci takes os or direct"),
            ("--auto MISSING.SYS", False, "not in the ROMWRITE folder"),
            ("--auto *", False, "not in the ROMWRITE folder"),
        ]
        for line, accepted, said in cases:
            out = shell(f"set -f; set -- {line}; set +f; check_auto_words \"$@\" && echo accepted", {"MENU_STATE": state})
            check(f"AUTO.TXT {line!r} {'taken' if accepted else 'refused'}",
                  ("accepted" in out) == accepted and said in out, out.strip())


def check_shown_names():
    cases = [
        ("a plain name as it is", b"BIOS.SYS", "BIOS.SYS"),
        ("a letter in UTF-8 escaped byte by byte", "\u00e9t\u00e9.SYS".encode(), "\\xC3\\xA9t\\xC3\\xA9.SYS"),
        ("control bytes escaped, printable signs kept", b"A\x1b[2J%s\\ b\x7f", "A\\x1B[2J%s\\ b\\x7F"),
    ]
    for what, name, wanted in cases:
        run = subprocess.run([BUSYBOX, "sh", "-c", f". {PARTS}/screens.sh; shown \"$NAME\""],
                             capture_output=True, timeout=30, stdin=subprocess.DEVNULL,
                             env={**os.environ, "NAME": name})
        got = run.stdout.decode("latin-1")
        check(f"shown: {what}", got == wanted, f"got {got!r}")


def run_all():
    """Every check, as (what, passed, detail)."""
    results.clear()
    check_keys()
    check_run_folders()
    check_auto_words()
    check_shown_names()
    return list(results)


def main():
    run_all()
    failed = [r for r in results if not r[1]]
    for what, _, detail in failed:
        print(f"menu parts: FAILED {what}" + (f": {detail}" if detail else ""))
    print(f"menu parts: {len(results) - len(failed)} passed, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
