#!/usr/bin/env python3
"""Boots the flashing medium in QEMU (TCG only) the ways a PC boots it, side by side, and talks
to its menu: over the serial console with pexpect, or on the VGA screen with keys sent through
QEMU's monitor and the text read back from the screen's memory. Every wait is bounded.

Usage: medium_boot.py ISO DISK WORKDIR. Prints one line per failed check, a line of figures per
boot, and "medium: N passed, N failed"; exits non-zero on any failure. The images are only ever
copied to files in WORKDIR; nothing is written to a device.
"""
import contextlib
import hashlib
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time

import pexpect

import medium_oldpcs
import medium_runs

OVMF_CODE = "/usr/share/OVMF/OVMF_CODE_4M.fd"
OVMF_VARS = "/usr/share/OVMF/OVMF_VARS_4M.fd"
# The FAT partition of the disk image starts at 1 MiB (make_medium.sh).
DISK_FAT = "@@1M"
NO_ADAPTER = "No KXT6630EZ on the PCI bus"
# Seconds: the whole of one boot, from QEMU's start to its end, and each step's wait inside it.
BOOT_LIMIT = 150
# The serial port on QEMU's standard input and output; Ctrl-C goes to the guest.
SERIAL_STDIO = ["-chardev", "stdio,id=serial0,signal=off", "-serial", "chardev:serial0", "-monitor", "none"]
STEP_LIMIT = 90


class Boot:
    """One boot of the medium; records its checks and its figures."""

    def __init__(self, name, work):
        self.name = name
        self.work = work
        self.checks = []  # (what, passed, detail)
        self.figures = {}
        self.log_path = os.path.join(work, name + ".log")

    def check(self, what, passed, detail=""):
        self.checks.append((what, bool(passed), detail))
        return bool(passed)


def qemu_command(boot, firmware, machine, media, image, extra=()):
    """QEMU's words for a PC of the given firmware and machine type booting IMAGE as MEDIA."""
    # QEMU itself ends at the boot's limit, whatever the conversation is waiting for.
    words = ["timeout", "-k", "5", str(BOOT_LIMIT), "qemu-system-x86_64", "-accel", "tcg",
             "-M", machine, "-m", "512", "-nic", "none", "-no-reboot", "-display", "none"]
    if firmware == "uefi":
        vars_copy = os.path.join(boot.work, boot.name + ".vars.fd")
        shutil.copyfile(OVMF_VARS, vars_copy)
        words += ["-drive", f"if=pflash,format=raw,readonly=on,file={OVMF_CODE}",
                  "-drive", f"if=pflash,format=raw,file={vars_copy}"]
    words += ["-device", "qemu-xhci,id=xhci"]
    if media == "usb":
        words += ["-drive", f"if=none,id=stick,format=raw,file={image}",
                  "-device", "usb-storage,bus=xhci.0,drive=stick,bootindex=1"]
    else:
        words += ["-drive", f"if=none,id=cd,format=raw,media=cdrom,readonly=on,file={image}",
                  "-device", "ide-cd,drive=cd,bootindex=1"]
    return words + list(extra)


def fat_has(image, where, path):
    """Whether PATH is on the FAT file system of IMAGE (mtools offset WHERE)."""
    return subprocess.run(["mdir", "-b", "-i", image + where, "::" + path],
                          capture_output=True).returncode == 0


def menu_entries(text):
    """The menu's image entries in TEXT: {name: key}."""
    return {m.group(2): m.group(1) for m in re.finditer(r"^  ([1-9])  write (\S+)", text, re.M)}


def choose_serial_entry(child):
    """At GRUB's countdown: Esc shows the menu, then "v" (GRUB's key for the next entry) and
    Enter choose its second entry, the serial console (GRUB's entries have no hotkeys). Keys of
    one byte each: under UEFI the firmware's console reads the same serial port beside GRUB's
    own driver, and the bytes of an arrow key's sequence may go apart; and a pause after Esc,
    which the firmware's console holds for a while as the start of such a sequence."""
    child.expect("Esc: the menu")
    uefi = "BdsDxe" in child.before  # the UEFI firmware's words before GRUB's
    child.send("\x1b")
    child.expect("serial console")
    time.sleep(2.5 if uefi else 0.3)
    child.send("v")
    time.sleep(0.3)
    child.send("\r")


@contextlib.contextmanager
def serial_console(boot, words):
    """QEMU started with WORDS, its serial console as a pexpect child logged to the boot's log. A
    step that times out or a QEMU that ends early fails the boot's "runs to its end" check; QEMU
    is always stopped and the log closed."""
    log = open(boot.log_path, "w", encoding="utf-8", errors="replace")
    child = pexpect.spawn(words[0], words[1:], encoding="utf-8", codec_errors="replace",
                          timeout=STEP_LIMIT)
    child.logfile_read = log
    try:
        yield child
    except pexpect.TIMEOUT:
        boot.check("the boot runs to its end", False, f"timed out; see {boot.log_path}")
    except pexpect.EOF:
        boot.check("the boot runs to its end", False, f"QEMU ended early; see {boot.log_path}")
    finally:
        child.close(force=True)
        log.close()


def serial_boot(boot, firmware, machine, media, image, copied=None, fat_where=None, inspect=False,
                extra=()):
    """Boots with the serial entry and runs romwrite on a sample image (COPIED, when given, was
    put into the FAT partition before the boot and must be offered); then powers off and, when
    FAT_WHERE is given, looks for the backup folder on the image."""
    began = time.monotonic()
    words = qemu_command(boot, firmware, machine, media, image,
                         SERIAL_STDIO + list(extra))
    with serial_console(boot, words) as child:
        choose_serial_entry(child)
        boot.figures["boot menu"] = time.monotonic() - began
        child.expect(r"Press a key\.")
        boot.figures["to the menu"] = time.monotonic() - began
        shown = child.before
        entries = menu_entries(shown)
        boot.check("the menu offers the sample images", "BIOS.SYS" in entries and "KXT6630.SYS" in entries,
                   f"offered: {entries}")
        target = copied or "BIOS.SYS"
        if copied:
            boot.check("the menu offers the file copied onto the stick", copied in entries, f"offered: {entries}")
        if inspect:
            inspect_system(boot, child, firmware)
            # Ctrl-C at the menu shows the menu again, with the medium still found.
            child.send("\x03")
            child.expect(r"Press a key\.")
            boot.check("Ctrl-C at the menu shows it again", "The medium: /dev/" in child.before, child.before[-400:])
        # A key the menu does not know is neither echoed nor acted on, nor are the digits of a
        # function key (F6: ESC [ 1 7 ~).
        child.send("x")
        child.send("\x1b[17~")
        time.sleep(0.5)
        child.send(entries.get(target, "1"))
        if media == "cd":
            # A CD keeps no backups: the menu says so and asks before the run.
            child.expect(r"go to memory only \(/run/memory\) and are lost at\s+power-off")
            child.expect(r"Write all the same\? \(Y/N\)")
            child.send("y")
        child.expect(r"OUTCOME: ([^\r\n]*)\r")
        ran = child.before
        boot.check("the key chosen runs romwrite on its file, and no other key does",
                   re.findall(r"romwrite\s+--log\s+\S+\s+--backup\s+\S+\s+--\s+(\S+)", ran) == [target], ran[:300])
        boot.check("romwrite finds no adapter", NO_ADAPTER in ran, ran[-300:])
        boot.check("the outcome says no adapter", child.match.group(1).startswith("no supported adapter on this PC"),
                   child.match.group(0))
        boot.check("the key pressed before is not echoed", not re.search(r"^x", ran, re.M), ran[:200])
        child.expect("power off")
        child.send("p")
        if media == "cd":
            child.expect(r"Power off all the same\?\s+\(Y/N\)")
            child.send("y")
        child.expect("Powering off")
        child.expect(pexpect.EOF, timeout=30)
        boot.figures["in all"] = time.monotonic() - began
        boot.check("the PC powers off", True)
    if fat_where:
        boot.check("the backup folder is on the image after the power-off",
                   fat_has(image, fat_where, "/ROMWRITE/BACKUP"))


def inspect_system(boot, child, firmware):
    """From the menu's shell: only the medium's modules are loaded and no more can be, the
    medium's partition is the only one mounted read-write; under UEFI the kernel has the
    firmware's framebuffer for its screen."""
    child.send("s")
    child.expect("'exit' goes back to the menu")
    child.sendline("echo @@\"up\" $(cut -d' ' -f1 /proc/uptime) @@ @@\"fb\" $(cat /proc/fb) @@")
    child.expect(r"@@up ([0-9.]+) @@ @@fb ([^@]*)@@")
    boot.figures["kernel's uptime at the menu"] = float(child.match.group(1))
    if firmware == "uefi":
        boot.check("the kernel has a framebuffer for the screen", child.match.group(2).strip(),
                   child.match.group(0))
    child.sendline("echo @@\"mods\" $(wc -l < /proc/modules) $(wc -l < /etc/modules.order) "
                   "$(cat /proc/sys/kernel/modules_disabled) @@; "
                   "echo @@\"rw\" $(grep '^/dev/' /proc/mounts | grep ' rw,' | cut -d' ' -f1,2 | tr ' ' =) @@; exit")
    child.expect(r"@@mods (\d+) (\d+) (\d) @@")
    loaded, listed, disabled = child.match.groups()
    boot.check("exactly the medium's modules are loaded, and loading is off afterwards",
               loaded == listed and disabled == "1", child.match.group(0))
    child.expect(r"@@rw ([^@]*)@@")
    boot.check("the medium's partition is the one device mounted read-write",
               len(child.match.group(1).split()) == 1 and "=/run/medium" in child.match.group(1),
               child.match.group(0))
    child.expect(r"Press a key\.")


def lost_boot(boot, image):
    """Boots a stick whose FAT file system is not the medium's (another serial number, as after
    formatting it afresh): the wait for the medium says what it waits for, gives up after its
    time, and offers the shell and power-off."""
    words = qemu_command(boot, "bios", "pc", "usb", image, SERIAL_STDIO)
    with serial_console(boot, words) as child:
        choose_serial_entry(child)
        child.expect(r"Looking for the medium: the FAT partition with serial number [0-9A-F]{8}, or a CD")
        child.expect(r"still looking for the medium after 5 s \(at most 30 s\)")
        began = time.monotonic()
        child.expect(r"The medium was not found after 30 s")
        boot.figures["the wait for the medium"] = time.monotonic() - began + 5
        child.expect(r"Disks seen: ([^\r\n]*)\r")
        # The stick is named; its partition may be missing for a moment while the kernel reads
        # the partition table again after the look at the whole disk.
        boot.check("the medium's absence is told, with the disks seen", "sda" in child.match.group(1).split(),
                   child.match.group(0))
        child.expect(r"R  look again   S  shell   P  power off")
        child.send("p")
        child.expect(pexpect.EOF, timeout=30)
        boot.check("the PC powers off", True)


def folderless_boot(boot, image):
    """Boots a stick whose ROMWRITE folder was deleted: the menu says so and offers the shell."""
    words = qemu_command(boot, "bios", "pc", "usb", image, SERIAL_STDIO)
    with serial_console(boot, words) as child:
        choose_serial_entry(child)
        child.expect("The medium has no ROMWRITE folder")
        child.expect("S  shell")
        boot.check("a medium without its folder says so and offers the shell", True)
        child.send("s")
        child.expect("'exit' goes back to the menu")
        child.sendline("exit")
        child.expect("The medium has no ROMWRITE folder")
        child.expect("P  power off")
        child.send("p")
        child.expect(pexpect.EOF, timeout=30)
        boot.check("the PC powers off", True)


class Monitor:
    """QEMU's human monitor on a Unix socket."""

    def __init__(self, path, limit):
        deadline = time.monotonic() + limit
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
        self.sock.settimeout(10)
        self._read_prompt()

    def _read_prompt(self):
        data = b""
        while not data.endswith(b"(qemu) "):
            chunk = self.sock.recv(4096)
            if not chunk:
                raise EOFError("the monitor closed")
            data += chunk
        return data

    def command(self, line):
        self.sock.sendall(line.encode() + b"\n")
        return self._read_prompt()


def vga_text(monitor, dump):
    """The characters of the VGA text memory (all 32 KB of it, whatever part is on show), as
    lines of 80."""
    # The file name quoted: the monitor would read a bare "/" as a division.
    monitor.command(f'pmemsave 0xb8000 32768 "{dump}"')
    with open(dump, "rb") as f:
        cells = f.read()
    chars = "".join(chr(c) if 32 <= c < 127 else " " for c in cells[0::2])
    return [chars[i:i + 80] for i in range(0, len(chars), 80)]


def stop_qemu(qemu):
    # timeout(1) hands the signal on to QEMU.
    if qemu.poll() is None:
        qemu.terminate()
    try:
        qemu.wait(timeout=10)
    except subprocess.TimeoutExpired:
        qemu.kill()
        qemu.wait()


def vga_boot(boot, image, keyboard):
    """Boots a BIOS PC on its VGA screen, taking the default entry by itself; keys go through
    QEMU's monitor to KEYBOARD ("usb": a PC with no PS/2 controller and a USB keyboard; "ps2"),
    the screen is read back from the text memory."""
    began = time.monotonic()
    sock_path = os.path.join(boot.work, boot.name + ".monitor")
    dump = os.path.join(boot.work, boot.name + ".vga")
    machine, devices = ("pc,i8042=off", ["-device", "usb-kbd,bus=xhci.0"]) if keyboard == "usb" else ("pc", [])
    words = qemu_command(boot, "bios", machine, "usb", image,
                         devices + ["-vga", "std", "-serial", "file:" + boot.log_path,
                                    "-monitor", f"unix:{sock_path},server=on,wait=off"])
    qemu = subprocess.Popen(words, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    monitor = None

    def wait_screen(pattern, limit=STEP_LIMIT):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline and qemu.poll() is None:
            lines = vga_text(monitor, dump)
            if any(re.search(pattern, line) for line in lines):
                return lines
            time.sleep(0.5)
        return None

    try:
        monitor = Monitor(sock_path, 10)
        lines = wait_screen(r"Press a key\.")
        if not boot.check("the screen shows the menu without a key pressed", lines, f"see {dump}"):
            return
        boot.figures["to the menu"] = time.monotonic() - began
        entries = menu_entries("\n".join(line.rstrip() for line in lines))
        boot.check("the screen's menu offers the sample image", "BIOS.SYS" in entries, f"offered: {entries}")
        monitor.command("sendkey " + entries.get("BIOS.SYS", "1"))
        lines = wait_screen(r"OUTCOME: ")
        if not boot.check(f"a key of the {keyboard} keyboard runs romwrite", lines, f"see {dump}"):
            return
        text = "\n".join(lines)
        boot.check("the screen shows romwrite finding no adapter", NO_ADAPTER in text)
        boot.check("the screen shows the outcome", "OUTCOME: no supported adapter on this PC" in text)
        monitor.command("sendkey p")
        try:
            qemu.wait(timeout=30)
            boot.check("the PC powers off", True)
            boot.figures["in all"] = time.monotonic() - began
        except subprocess.TimeoutExpired:
            boot.check("the PC powers off", False, f"see {dump}")
    except (OSError, EOFError) as error:
        boot.check("the monitor answers", False, str(error))
    finally:
        stop_qemu(qemu)


def lit_share(ppm):
    """The share of pixels that are not black in a binary PPM screendump."""
    with open(ppm, "rb") as f:
        data = f.read()
    # "P6\n<width> <height>\n<max>\n" then the pixels.
    fields = data.split(maxsplit=4)
    pixels = fields[4]
    width, height = int(fields[1]), int(fields[2])
    lit = sum(1 for i in range(0, width * height * 3, 3) if pixels[i] or pixels[i + 1] or pixels[i + 2])
    return lit / (width * height)


def uefi_screen_boot(boot, image):
    """Boots a UEFI PC with a PS/2 keyboard on its framebuffer, taking the default entry by
    itself: the screen must show text once the kernel is up, and a P typed on the keyboard must
    reach the menu and power the PC off. (The text cannot be read back from a framebuffer; GRUB's
    words on the serial port tell when it has handed over to the kernel.)"""
    began = time.monotonic()
    sock_path = os.path.join(boot.work, boot.name + ".monitor")
    dump = os.path.join(boot.work, boot.name + ".ppm")
    words = qemu_command(boot, "uefi", "q35", "usb", image,
                         ["-vga", "std", "-serial", "file:" + boot.log_path,
                          "-monitor", f"unix:{sock_path},server=on,wait=off"])
    qemu = subprocess.Popen(words, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    try:
        monitor = Monitor(sock_path, 10)
        deadline = time.monotonic() + STEP_LIMIT
        # GRUB is done with the keyboard once it loads the kernel; a P before that would be its own.
        while time.monotonic() < deadline and qemu.poll() is None:
            with open(boot.log_path, "rb") as f:
                if b"Loading the kernel and the menu" in f.read():
                    break
            time.sleep(0.5)
        else:
            boot.check("GRUB starts the default entry by itself", False, f"see {boot.log_path}")
            return
        # The menu drops keys typed before it is up, so P is typed until the PC goes off.
        share = 0.0
        while time.monotonic() < deadline and qemu.poll() is None:
            monitor.command(f'screendump "{dump}"')
            share = max(share, lit_share(dump))
            monitor.command("sendkey p")
            time.sleep(2)
        boot.check("the kernel's framebuffer console shows text", share > 0.002, f"{share:.4f} of the pixels lit")
        if boot.check("a P on the PS/2 keyboard powers the PC off from the menu", qemu.poll() is not None,
                      f"see {dump}"):
            boot.figures["in all"] = time.monotonic() - began
    except (OSError, EOFError) as error:
        if qemu.poll() is None:
            boot.check("the monitor answers", False, str(error))
    finally:
        stop_qemu(qemu)


def main():
    iso, disk, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)

    def copy(image, name):
        path = os.path.join(work, name)
        shutil.copyfile(image, path)
        return path

    # The ISO's FAT partition: where the ISO's own partition table puts it.
    iso_fat = iso_partition_offset(iso)

    boots = []
    jobs = []

    # MEDIUM_BOOTS (a regular expression) boots only the boots it names, while working on them.
    only = re.compile(os.environ.get("MEDIUM_BOOTS", ""))

    def add(name, function, *args, **kwargs):
        if not only.search(name):
            return
        boot = Boot(name, work)
        boots.append(boot)
        jobs.append(threading.Thread(target=function, args=(boot,) + args, kwargs=kwargs))

    # The longest boot first: a stick that is not the medium waits its whole time.
    lost = copy(disk, "lost.img")
    subprocess.run(["mlabel", "-N", "0BADF00D", "-i", lost + DISK_FAT, "::OTHER"], check=True)
    add("bios-usb-not-the-medium", lost_boot, lost)
    # The BIOS stick gets a file of the technician's own, copied in with mtools.
    bios_stick = copy(disk, "bios-usb.img")
    sample = os.path.join(work, "TECH.ROM")
    subprocess.run(["mcopy", "-o", "-i", bios_stick + DISK_FAT, "::/ROMWRITE/BIOS.SYS", sample], check=True)
    subprocess.run(["mcopy", "-o", "-i", bios_stick + DISK_FAT, sample, "::/ROMWRITE/TECH.ROM"], check=True)
    # Beside it, a PC's own disk with a FAT partition that looks like the medium's but for its
    # serial number: it must not be taken for the medium, nor written.
    own_disk = copy(disk, "own-disk.img")
    subprocess.run(["mlabel", "-N", "12345678", "-i", own_disk + DISK_FAT, "::OWN"], check=True)
    own_before = file_digest(own_disk)
    add("bios-usb-disk", serial_boot, "bios", "pc", "usb", bios_stick, copied="TECH.ROM",
        fat_where=DISK_FAT, inspect=True,
        extra=["-drive", f"if=none,id=own,format=raw,file={own_disk}", "-device", "ide-hd,drive=own"])
    add("uefi-usb-disk", serial_boot, "uefi", "q35", "usb", copy(disk, "uefi-usb.img"),
        fat_where=DISK_FAT, inspect=True)
    add("uefi-usb-iso", serial_boot, "uefi", "q35", "usb", copy(iso, "uefi-usb.iso"),
        fat_where=iso_fat)
    add("bios-usb-iso", serial_boot, "bios", "pc", "usb", copy(iso, "bios-usb.iso"),
        fat_where=iso_fat)
    add("bios-cd", serial_boot, "bios", "pc", "cd", iso)
    add("uefi-cd", serial_boot, "uefi", "q35", "cd", iso)
    add("bios-vga-usb-keyboard", vga_boot, copy(disk, "vga-usb.img"), "usb")
    add("bios-vga-ps2-keyboard", vga_boot, copy(disk, "vga-ps2.img"), "ps2")
    add("uefi-screen-ps2-keyboard", uefi_screen_boot, copy(disk, "uefi-screen.img"))
    folderless = copy(disk, "folderless.img")
    subprocess.run(["mdeltree", "-i", folderless + DISK_FAT, "::/ROMWRITE"], check=True)
    add("bios-usb-no-folder", folderless_boot, folderless)
    # The runs on simulated PCs and the menu under hostile input.
    medium_runs.add_run_boots(add, copy, work, disk, iso)
    # The PCs the adapters live in: 32-bit CPUs, little memory, IDE, USB 1.1, the floppy.
    medium_oldpcs.add_boots(add, work, iso, disk, copy)

    # As many boots at once as there are processors for this process (each QEMU under TCG keeps
    # one busy while it boots), and at least four: much of a boot is spent waiting at a menu, a
    # countdown or a stick that never comes, with its processor idle, so that on two processors
    # four at once took 196 s where two at once took over 400 s, every check passing alike.
    slots = threading.Semaphore(max(4, len(os.sched_getaffinity(0))))

    def in_a_slot(job):
        with slots:
            job.run()

    runners = [threading.Thread(target=in_a_slot, args=(job,)) for job in jobs]
    began = time.monotonic()
    for runner in runners:
        runner.start()
    for runner in runners:
        # Every boot ends by itself (QEMU under timeout(1), every wait bounded); this is a backstop.
        runner.join(BOOT_LIMIT * len(runners))
    for boot in boots:
        if boot.name == "bios-usb-disk":
            boot.check("the PC's own disk is left as it was", file_digest(own_disk) == own_before)
    passed = failed = 0
    for boot in boots:
        if not boot.checks:
            boot.check("the boot ran", False, "no check was reached")
        for what, ok, detail in boot.checks:
            if ok:
                passed += 1
            else:
                failed += 1
                print(f"medium: FAILED {boot.name}: {what}" + (f": {detail}" if detail else ""))
        figures = ", ".join(f"{k} {v:.1f} s" for k, v in boot.figures.items())
        print(f"medium: {boot.name}: {figures or 'no figures'}")
    print(f"medium: boots took {time.monotonic() - began:.1f} s side by side; logs in {work}")
    print(f"medium: {passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


def file_digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def iso_partition_offset(iso):
    """The mtools offset of the ISO's appended FAT partition, read from its MBR entry 2."""
    with open(iso, "rb") as f:
        mbr = f.read(512)
    entry = mbr[446 + 16:446 + 32]
    start = int.from_bytes(entry[8:12], "little")
    return f"@@{start * 512}"


if __name__ == "__main__":
    sys.exit(main())
