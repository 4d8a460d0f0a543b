"""The medium's boots on the PCs the adapters live in, for scripts/medium_boot.py: 32-bit PCs of
1997-2005 (QEMU's Pentium II, Pentium III and Athlon models, no long mode) with little memory,
from an IDE CD, an IDE disk, a USB 1.1 stick and the floppy that starts the CD; a 64-bit UEFI PC
from a stick; a PC with too little memory, with noise on the serial line at GRUB's countdown. Each
boot that reaches the menu runs romwrite --list from it. Also the checks of the medium built for
use (no image file on it, its README and manual). Every wait is bounded, as in medium_boot.py.
"""
import os
import re
import shutil
import subprocess
import time

import pexpect

import medium_boot

# The lab machine's first devices, as romwrite --list names them on QEMU's i440FX and Q35 PCs.
PC_HOST_BRIDGE = "00:00.0 8086:1237"
Q35_HOST_BRIDGE = "00:00.0 8086:29C0"


def old_pc_words(boot, cpu, memory, machine="pc", extra=(), limit=medium_boot.BOOT_LIMIT):
    """QEMU's words for a PC of CPU and MEMORY (MB) with the serial console on standard I/O,
    ended after LIMIT seconds."""
    return (["timeout", "-k", "5", str(limit), "qemu-system-x86_64", "-accel", "tcg",
             "-M", machine, "-cpu", cpu, "-m", str(memory), "-nic", "none", "-no-reboot",
             "-display", "none"] + medium_boot.SERIAL_STDIO + list(extra))


def list_boot(boot, words, host_bridge=PC_HOST_BRIDGE, menu_limit=medium_boot.STEP_LIMIT):
    """Boots with GRUB's serial entry, runs L (romwrite --list) from the menu and powers off.
    MENU_LIMIT: the seconds the menu may take to come once GRUB has started the kernel."""
    began = time.monotonic()
    with medium_boot.serial_console(boot, words) as child:
        medium_boot.choose_serial_entry(child)
        boot.figures["GRUB"] = time.monotonic() - began
        child.expect(r"Press a key\.", timeout=menu_limit)
        boot.figures["to the menu"] = time.monotonic() - began
        child.send("L")
        child.expect(r"OUTCOME: ([^\r\n]*)\r")
        listed = child.before
        boot.check("--list from the menu names the PC's host bridge", host_bridge in listed, listed[-500:])
        boot.check("the menu tells the list's outcome", child.match.group(1).startswith("listed"),
                   child.match.group(0))
        child.expect(r"Press a key\.")
        child.send("p")
        # Booted from a CD the backups are in memory only, and P asks first.
        if child.expect([r"Power off all the same\? \(Y/N\)", "Powering off"]) == 0:
            child.send("y")
            child.expect("Powering off")
        child.expect(pexpect.EOF, timeout=30)
        boot.figures["in all"] = time.monotonic() - began
        boot.check("the PC powers off", True)


def memory_boot(boot, words):
    """Boots a PC with too little memory, with bytes on the serial line at GRUB's countdown (noise,
    and the letters that were once the entries' hotkeys): the countdown runs its 5 seconds
    through them and starts the first entry, and then the screen (and the serial line) says how
    much memory the medium needs and stays there, with no kernel panic and no return to GRUB's
    menu."""
    began = time.monotonic()
    with medium_boot.serial_console(boot, words) as child:
        child.expect("Esc: the menu")
        shown = time.monotonic()
        child.send("\x00\xff\x13\x7f")
        time.sleep(0.5)
        child.send("prs\r\x00\xff")
        child.expect("Loading the kernel and the menu", timeout=20)
        waited = time.monotonic() - shown
        boot.figures["countdown"] = waited
        boot.check("the countdown runs its 5 seconds through the noise", 4.0 <= waited <= 12.0, f"{waited:.1f} s")
        child.expect(r"the medium needs: (\d+) MB")
        boot.figures["to the message"] = time.monotonic() - began
        boot.check("the message names 48 MB", child.match.group(1) == "48", child.match.group(0))
        # It stays: nothing more comes, neither GRUB's menu again nor a kernel's words.
        index = child.expect([pexpect.TIMEOUT, pexpect.EOF, "ROMWRITE on this screen", "Kernel panic",
                              "Linux version"], timeout=8)
        boot.check("the PC stays at the message", index == 0, child.before[-300:])


def medium_for_use_checks(boot, folder):
    """The medium built for use (scripts/make_medium.sh into FOLDER): no image file in its
    ROMWRITE folder, a README that says where the image files go, romwrite's manual as text, and
    the DOS program and its floppy in ROMWRITE/DOS where the build has them."""
    disk = os.path.join(folder, "romwrite-medium.img")
    where = medium_boot.DISK_FAT
    listing = subprocess.run(["mdir", "-b", "-i", disk + where, "::/ROMWRITE"], capture_output=True,
                             text=True).stdout.split()
    boot.check("the medium for use carries no image file",
               listing and not any(re.search(r"\.(SYS|ROM|BIN)$", p, re.I) for p in listing), str(listing))
    readme = subprocess.run(["mtype", "-i", disk + where, "::/README.TXT"], capture_output=True,
                            text=True).stdout
    boot.check("its README says to copy the image files into ROMWRITE",
               "Copy your BIOS image files into the ROMWRITE folder" in readme, readme[:200])
    manual = subprocess.run(["mtype", "-i", disk + where, "::/ROMWRITE.TXT"], capture_output=True,
                            text=True).stdout
    boot.check("romwrite's manual is on it as plain text",
               "SYNOPSIS" in manual and "\b" not in manual and "\x1b" not in manual, manual[:200])
    # The DOS program and its boot floppy, in a folder of their own, wherever the build made them.
    built = os.path.join(os.path.dirname(os.path.abspath(folder)), "dos")
    dos = subprocess.run(["mdir", "-b", "-i", disk + where, "::/ROMWRITE/DOS"], capture_output=True,
                         text=True).stdout.split()
    for name in ("ROMWRITE.EXE", "romwrite-dos.img"):
        if os.path.exists(os.path.join(built, name)):
            boot.check(f"ROMWRITE/DOS holds {name}", f"::/ROMWRITE/DOS/{name}" in dos, str(dos))
    floppy = os.path.join(folder, "romwrite-cdstart.img")
    boot.check("the floppy that starts the CD is 1.44 MB",
               os.path.exists(floppy) and os.path.getsize(floppy) == 1474560)


def add_boots(add, work, iso, disk, copy):
    """Adds the boots of this file to medium_boot.py's list: ADD(name, function, *args) as there,
    COPY(image, name) a copy of an image in WORK."""
    floppy = os.path.join(os.path.dirname(iso), "romwrite-cdstart.img")

    def cd(image):
        return ["-drive", f"if=none,id=cd,format=raw,media=cdrom,readonly=on,file={image}",
                "-device", "ide-cd,drive=cd,bootindex=1"]

    def boot_words(cpu, memory, extra, machine="pc", limit=medium_boot.BOOT_LIMIT):
        return lambda boot: old_pc_words(boot, cpu, memory, machine, extra, limit)

    def run(function, words, *args):
        return lambda boot: function(boot, words(boot), *args)

    # A BIOS reads the kernel and the initramfs from a USB 1.1 stick at a few hundred KB a
    # second (20 to 30 s of the boot, far more on a busy machine): that boot gets more time.
    slow_limit = 2 * medium_boot.BOOT_LIMIT

    add("p2-48mb-ide-cd", run(list_boot, boot_words("pentium2", 48, cd(iso))))
    add("p3-128mb-ide-disk", run(list_boot, boot_words("pentium3", 128, [
        "-drive", f"if=none,id=disk,format=raw,file={copy(disk, 'p3-ide.img')}",
        "-device", "ide-hd,drive=disk,bootindex=1"])))
    add("athlon-usb11-stick", run(list_boot, boot_words("athlon", 128, [
        "-device", "piix3-usb-uhci,id=uhci",
        "-drive", f"if=none,id=stick,format=raw,file={copy(disk, 'athlon-usb.img')}",
        "-device", "usb-storage,bus=uhci.0,drive=stick,bootindex=1"], limit=slow_limit),
        PC_HOST_BRIDGE, slow_limit - 30))
    floppy_copy = copy(floppy, "p2-floppy.img")
    add("p2-64mb-floppy-starts-cd", run(list_boot, boot_words("pentium2", 64, [
        "-drive", f"if=floppy,format=raw,file={floppy_copy}",
        "-drive", f"if=none,id=cd,format=raw,media=cdrom,readonly=on,file={iso}",
        "-device", "ide-cd,drive=cd", "-boot", "order=a"])))

    def uefi_words(boot):
        vars_copy = os.path.join(work, boot.name + ".vars.fd")
        shutil.copyfile(medium_boot.OVMF_VARS, vars_copy)
        return old_pc_words(boot, "qemu64", 256, "q35", [
            "-drive", f"if=pflash,format=raw,readonly=on,file={medium_boot.OVMF_CODE}",
            "-drive", f"if=pflash,format=raw,file={vars_copy}",
            "-device", "qemu-xhci,id=xhci",
            "-drive", f"if=none,id=stick,format=raw,file={copy(disk, 'uefi64-usb.img')}",
            "-device", "usb-storage,bus=xhci.0,drive=stick,bootindex=1"])

    add("uefi-64bit-usb-stick", lambda boot: list_boot(boot, uefi_words(boot), Q35_HOST_BRIDGE))
    add("p2-32mb-too-little-noise-at-grub", run(memory_boot, boot_words("pentium2", 32, cd(iso))))
    for_use = os.environ.get("MEDIUM_FOR_USE")
    if for_use:
        add("medium-for-use", lambda boot: medium_for_use_checks(boot, for_use))
