"""The medium's runs end to end, for medium_boot.py: sticks that carry a simulated PC
(ROMWRITE/SIMPC, a romsim machine folder) on which the menu writes, fails, restores, backs up and
runs AUTO.TXT unattended, each boot with a DMI serial of its own; and the menu under hostile
input (file names like options, split escape sequences, keys typed in the shell, two media with
one serial, a pulled stick, a write-protected stick, a CD with a stick chosen for the backups).
After the boots the image copies are read with mtools. Every wait is bounded."""
import os
import re
import shutil
import subprocess
import tempfile
import time

import pexpect

import medium_boot as mb
import menu_parts_test

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROMSIM = os.environ.get("ROMSIM", os.path.join(TOP, "build", "gcc", "romsim"))
# The menu's countdowns shortened to 2 s on the test PCs (the DMI chassis asset tag a rig may set).
RIG = ["-smbios", "type=3,asset=romwrite-countdown=2"]
PROMPT = r"Press a key\."
AFTER = r"R  run again   M  menu   S  shell   P  power off"


def mtools(image, where, *words):
    """An mtools command on the FAT file system of IMAGE at offset WHERE; its output."""
    tool, rest = words[0], words[1:]
    return subprocess.run([tool, "-i", image + where] + list(rest), capture_output=True, text=True).stdout


def fat_read(image, where, path):
    """The bytes of PATH on the image's FAT file system, or None."""
    run = subprocess.run(["mtype", "-i", image + where, "::" + path], capture_output=True)
    return run.stdout if run.returncode == 0 else None


def fat_folders(image, where, path):
    """The names in folder PATH on the image, without . and .."""
    out = mtools(image, where, "mdir", "-b", "::" + path)
    return sorted(name.rstrip("/").rsplit("/", 1)[-1] for name in out.split() if not name.endswith(("/.", "/..")))


def log_entries(image, where):
    """The entries of ROMWRITE/LOG.TXT on the image, each as {key: [values]}."""
    text = (fat_read(image, where, "/ROMWRITE/LOG.TXT") or b"").decode("utf-8", "replace")
    entries = []
    for block in re.split(r"\n\s*\n", text.replace("\r", "")):
        fields = {}
        for line in block.strip().splitlines():
            key, _, value = line.partition(": ")
            fields.setdefault(key, []).append(value)
        if fields:
            entries.append(fields)
    return entries


class Fixture:
    """The simulated PC and the image files the sticks carry, made once with romsim."""

    def __init__(self, work):
        self.dir = os.path.join(work, "simpc-files")
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        lab = os.path.join(self.dir, "lab")
        subprocess.run([ROMSIM, "init", lab], check=True, capture_output=True)
        # The card's chip as it comes: QRS-5810EK at version 110 on a 128 KB part.
        self.old_rom = os.path.join(self.dir, "adapter1.rom")
        shutil.copyfile(os.path.join(lab, "adapter1.rom"), self.old_rom)
        self.new = os.path.join(self.dir, "NEW.SYS")
        subprocess.run([ROMSIM, "mkimage", self.new, "--product", "QRS-5810EK", "--stamp", "1.20"],
                       check=True, capture_output=True)
        with open(self.new, "rb") as f:
            self.new_bytes = f.read()
        with open(self.old_rom, "rb") as f:
            self.old_bytes = f.read()
        # A chip that holds the new image already.
        self.new_rom = os.path.join(self.dir, "adapter1-new.rom")
        with open(self.new_rom, "wb") as f:
            f.write(self.new_bytes + b"\xff" * (len(self.old_bytes) - len(self.new_bytes)))
        # A bit that reads 1 where the new image has 0: every write of it fails to verify.
        self.stuck_at = next(i for i in range(0x100, len(self.new_bytes)) if self.new_bytes[i] & 1 == 0)

    def machine(self, stuck=False):
        text = ('[[adapter]]\nbus = 0\nslot = 6\nio_base = 0xE400\nchip = "AT29C010A"\n'
                'rom = "adapter1.rom"\n')
        if stuck:
            text += f"[adapter.faults]\nstuck = [ {{ address = 0x{self.stuck_at:04X}, and = 0xFF, or = 0x01 }} ]\n"
        path = os.path.join(self.dir, "machine-stuck.toml" if stuck else "machine.toml")
        with open(path, "w") as f:
            f.write(text)
        return path

    def stick(self, disk, path, stuck=False, auto=None):
        """A copy of the disk image at PATH with the simulated PC, NEW.SYS and, given, AUTO.TXT."""
        shutil.copyfile(disk, path)
        fat = path + mb.DISK_FAT
        subprocess.run(["mmd", "-i", fat, "::/ROMWRITE/SIMPC"], check=True)
        subprocess.run(["mcopy", "-i", fat, self.machine(stuck), "::/ROMWRITE/SIMPC/machine.toml"], check=True)
        subprocess.run(["mcopy", "-i", fat, self.old_rom, "::/ROMWRITE/SIMPC/adapter1.rom"], check=True)
        subprocess.run(["mcopy", "-i", fat, self.new, "::/ROMWRITE/NEW.SYS"], check=True)
        if auto:
            auto_file = os.path.join(self.dir, "AUTO.TXT")
            with open(auto_file, "w") as f:
                f.write(auto + "\r\n")
            subprocess.run(["mcopy", "-o", "-i", fat, auto_file, "::/ROMWRITE/AUTO.TXT"], check=True)
        return path

    def new_card(self, stick):
        """The simulated PC's chip put back as it came: the stick moves on to the next PC."""
        subprocess.run(["mcopy", "-o", "-i", stick + mb.DISK_FAT, self.old_rom, "::/ROMWRITE/SIMPC/adapter1.rom"],
                       check=True)


def sim_words(boot, image, serial, extra=()):
    return mb.qemu_command(boot, "bios", "pc", "usb", image,
                           mb.SERIAL_STDIO + ["-smbios", f"type=1,serial={serial}"] + RIG + list(extra))


def to_menu(child):
    mb.choose_serial_entry(child)
    child.expect(PROMPT)
    return child.before


def flat(text):
    """TEXT with every run of white space one blank: the menu folds its longer lines."""
    return re.sub(r"\s+", " ", text)


# The program's own lines, which are as they are whatever their width.
PROGRAM_LINES = ("Are you SURE", "Warning --", "isn't the correctmodel", "The BIOS ")


def fits_80_columns(boot):
    """Every line the menu wrote in the boot's log fits 80 columns. Lines with escape codes
    (GRUB's screen, the progress line), romwrite's own words, the kernel's and the program's
    are not the menu's."""
    with open(boot.log_path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    text = text[text.find("Loading the kernel and the menu"):]
    wide = [line for line in text.replace("\r", "").split("\n")
            if len(line) > 80 and "\x1b" not in line and not line.startswith(("romwrite:", "["))
            and not any(words in line for words in PROGRAM_LINES)]
    boot.check("every line of the menu fits 80 columns", not wide, f"{wide[:3]}")


def key_of(screen, name):
    entries = mb.menu_entries(screen)
    return entries.get(name)


def powers_off(boot, child, what="the PC powers off"):
    child.expect("Powering off")
    child.expect(pexpect.EOF, timeout=30)
    boot.check(what, True)


def sim_write_boot(boot, fixture, image):
    """A simulated PC: NEW.SYS written, then a backup-only run with B, a clear with C, a backup
    of the blank chip restored with U (by clearing), then the state before the first write
    restored with U; the screens say SIMULATED PC; afterwards a run folder and a log entry per
    run and the chip as it came."""
    with mb.serial_console(boot, sim_words(boot, image, "SIM-WRITE")) as child:
        screen = to_menu(child)
        boot.check("the menu says SIMULATED PC", "SIMULATED PC" in screen, screen[-600:])
        boot.check("beside NEW.SYS, what the program recognises in it",
                   re.search(r"write NEW\.SYS\s+32768 bytes, QRS-5810EK version 120", screen), screen[-600:])
        boot.check("the simulated PC's folder is not offered as an image", "SIMPC" not in mb.menu_entries(screen))
        child.send(key_of(screen, "NEW.SYS") or "1")
        child.expect(r"--simulated-pc\s+ROMWRITE/SIMPC\s+--log\s+ROMWRITE/LOG\.TXT\s+--backup\s+ROMWRITE/BACKUP/(\S+)"
                     r"\s+--\s+NEW\.SYS")
        boot.check("the run's backup folder is named by date, time and the PC's serial",
                   re.fullmatch(r"\d{8}-\d{6}-SIM-WRITE-SIMPC", child.match.group(1)), child.match.group(1))
        child.expect("Press Any KEY to continue or press ESC to quit")
        child.send(" ")
        child.expect(r"OUTCOME: ([^\r\n]*)\r")
        boot.check("the outcome: written and verified", child.match.group(1).startswith("written and verified"),
                   child.match.group(0))
        child.expect(AFTER)
        boot.check("after the run the screen says SIMULATED PC", "SIMULATED PC" in child.before, child.before[-300:])
        child.send("m")
        child.expect(PROMPT)
        child.send("b")
        child.expect(r"--backup-only\s+ROMWRITE/BACKUP/\S+")
        child.expect(r"OUTCOME: ([^\r\n]*)\r")
        boot.check("B backs up without writing", child.match.group(1).startswith("backed up"), child.match.group(0))
        child.expect(PROMPT)
        # C clears the chip; a backup of the blank chip is then restored by clearing it again.
        child.send("c")
        child.expect("Press Any KEY to continue or press ESC to quit")
        child.send(" ")
        child.expect(r"Warning -- You are upgrading to the wrong BIOS type\. Are you sure\(Y/N\)\?")
        child.send("y")
        child.expect(r"OUTCOME: ([^\r\n]*)\r")
        boot.check("the outcome of C: cleared", child.match.group(1).startswith("cleared"), child.match.group(0))
        child.expect(AFTER)
        child.send("m")
        child.expect(PROMPT)
        child.send("b")
        child.expect(r"OUTCOME: backed up")
        child.expect(PROMPT)
        child.send("u")
        child.expect(r"M  back to the menu")
        listed = re.findall(r"  (\d)  restore 00-06\.rom\s+([^\r\n]*)[\r\n]+\s+(\d+ bytes, [^\r\n]*)", child.before)
        blank = [key for key, _, what in listed if "not a ROM image" in what]
        boot.check("U lists the blank chip's backup, newest first after the state before the first write",
                   blank[:1] == ["2"], f"{listed}")
        child.send(blank[0] if blank else "2")
        child.expect(r"That backup holds no ROM image \(a blank chip\): the chip is restored by clearing")
        child.expect("Press Any KEY to continue or press ESC to quit")
        child.send(" ")
        child.expect(r"OUTCOME: ([^\r\n]*)\r")
        boot.check("a blank backup is restored by /C, without a question for the EMPTY chip",
                   child.match.group(1).startswith("cleared"), child.match.group(0))
        child.expect(AFTER)
        child.send("m")
        child.expect(PROMPT)
        child.send("u")
        child.expect(r"M  back to the menu")
        restore = child.before
        first = re.search(r"  1  restore 00-06\.rom\s+before the first write in this boot\s+"
                          r"131072 bytes, QRS-5810EK version 110", restore)
        boot.check("U offers first the card's state before its first write", first, restore[-600:])
        boot.check("U offers this simulated PC's earlier backups, never a real PC's",
                   "in 20200101-000000-SIM-WRITE-SIMPC" in restore and
                   not re.search(r"in 20200101-000000-SIM-WRITE\s", restore), restore[-600:])
        child.send("1")
        child.expect("Press Any KEY to continue or press ESC to quit")
        child.send(" ")
        child.expect(r"OUTCOME: ([^\r\n]*)\r")
        boot.check("the restore is written and verified", child.match.group(1).startswith("written and verified"),
                   child.match.group(0))
        child.expect(AFTER)
        child.send("p")
        powers_off(boot, child, "P powers off at once when nothing failed")
    fits_80_columns(boot)
    where = mb.DISK_FAT
    folders = [f for f in fat_folders(image, where, "/ROMWRITE/BACKUP") if not f.startswith("2020")]
    boot.check("one backup folder per run (write, backup-only, clear, backup-only, two restores)",
               len(folders) == 6, f"{folders}")
    entries = log_entries(image, where)
    outcomes = [e.get("outcome", ["?"])[-1] for e in entries]
    boot.check("the log holds an entry per run",
               outcomes == ["written", "nothing-written", "cleared", "nothing-written", "cleared", "written"],
               f"{outcomes}")
    boot.check("every entry says the simulated PC and its serial",
               entries and all("SIMULATED PC" in e.get("run", [""])[0] and "serial=SIM-WRITE" in e.get("pc", [""])[0]
                               for e in entries), f"{[e.get('run') for e in entries]}")
    chip = fat_read(image, where, "/ROMWRITE/SIMPC/adapter1.rom") or b""
    boot.check("the simulated chip holds again its BIOS from before the write",
               chip[:32768] == fixture.old_bytes[:32768], f"{len(chip)} bytes")
    first = fat_read(image, where, f"/ROMWRITE/BACKUP/{folders[0]}/00-06.rom") if folders else None
    boot.check("the first run's backup is the chip as it came", first == fixture.old_bytes)


def sim_failure_boot(boot, fixture, image):
    """A simulated PC whose chip has a stuck bit: the write fails, the failure screen names the
    card and its backup, P asks and N keeps the PC on; the fault removed from the shell, W
    writes the card and P then powers off without a question."""
    with mb.serial_console(boot, sim_words(boot, image, "SIM-FAIL")) as child:
        screen = to_menu(child)
        child.send(key_of(screen, "NEW.SYS") or "1")
        child.expect("Press Any KEY to continue or press ESC to quit")
        child.send(" ")
        child.expect("Write failure")
        child.expect(r"Press Any KEY to continue\.\.\.")
        child.send(" ")
        child.expect(r"W  write NEW\.SYS again   U  restore   S  shell   P  power off")
        failure = child.before
        boot.check("the failure screen names the card", re.search(r"WRITE FAILED", failure) and
                   re.search(r"Adapter 00:06 QRS-5810EK \(bus 00h, device 06h\)", failure), failure[-900:])
        boot.check("it says the PC must not be switched off",
                   "Do NOT switch this PC off before it is written again or restored" in failure.replace("\r\n", " "),
                   failure[-900:])
        backup = re.search(r"Its backup from before the first write:\s+ROMWRITE/BACKUP/(\S+)/00-06\.rom", failure)
        boot.check("it names the card's backup from before the write", backup, failure[-900:])
        child.send("p")
        child.expect(r"Power off all the same\?\s+\(Y/N\)")
        child.send("n")
        child.expect(r"W  write NEW\.SYS again")
        boot.check("P after a failed write does not power off without Y", child.isalive())
        child.send("s")
        child.expect("'exit' goes back to the menu")
        child.sendline("sed -i '/stuck/d; /faults/d' SIMPC/machine.toml; exit")
        child.expect(r"W  write NEW\.SYS again")
        child.send("w")
        child.expect("Press Any KEY to continue or press ESC to quit")
        child.send(" ")
        # The chip holds all of the new image but the stuck bit: the program sees its version.
        child.expect(r"is same as what is about to be loaded\. Are you SURE\(Y/N\)\?")
        child.send("y")
        child.expect(r"OUTCOME: ([^\r\n]*)\r")
        boot.check("W after the fault is gone writes the card", child.match.group(1).startswith("written and verified"),
                   child.match.group(0))
        child.expect(AFTER)
        child.send("p")
        index = child.expect([r"\(Y/N\)", "Powering off"])
        boot.check("once written again, P asks nothing", index == 1)
        child.expect(pexpect.EOF, timeout=30)
    fits_80_columns(boot)
    where = mb.DISK_FAT
    outcomes = [e.get("outcome", ["?"])[-1] for e in log_entries(image, where)]
    boot.check("the log holds the failure, then the write", outcomes == ["write-failed", "written"], f"{outcomes}")
    chip = fat_read(image, where, "/ROMWRITE/SIMPC/adapter1.rom") or b""
    boot.check("the simulated chip holds the new BIOS", chip[:32768] == fixture.new_bytes, f"{len(chip)} bytes")
    if backup:
        kept = fat_read(image, where, f"/ROMWRITE/BACKUP/{backup.group(1)}/00-06.rom")
        # The chip as it came, read through its stuck bit.
        seen = bytearray(fixture.old_bytes)
        seen[fixture.stuck_at] |= 0x01
        boot.check("the backup the failure screen names is the chip from before the write", kept == bytes(seen))


def auto_boots(boot, fixture, image):
    """Three PCs in a row with AUTO.TXT on one stick: each writes its card by itself and powers
    off by itself; the stick then holds three run folders and three log entries, one per PC."""
    for number in (1, 2, 3):
        if number > 1:
            fixture.new_card(image)
        with mb.serial_console(boot, sim_words(boot, image, f"AUTO-PC{number}")) as child:
            mb.choose_serial_entry(child)
            child.expect(r"Unattended run \(ROMWRITE/AUTO\.TXT\): --auto NEW\.SYS")
            child.expect(r"Starting in 2 s")
            child.expect(r"OUTCOME: ([^\r\n]*)\r")
            boot.check(f"PC {number}: the unattended run writes the card",
                       child.match.group(1).startswith("written and verified"), child.match.group(0))
            child.expect(r"Powering off in \d s")
            powers_off(boot, child, f"PC {number}: it powers off by itself")
    where = mb.DISK_FAT
    folders = fat_folders(image, where, "/ROMWRITE/BACKUP")
    boot.check("one run folder per PC, named by its serial",
               [re.sub(r"^\d{8}-\d{6}-", "", f) for f in folders] == [f"AUTO-PC{n}-SIMPC" for n in (1, 2, 3)],
               f"{folders}")
    entries = log_entries(image, where)
    boot.check("one log entry per PC, each written",
               [(e.get("outcome", ["?"])[-1], re.sub(r".*serial=", "", e.get("pc", [""])[0])) for e in entries] ==
               [("written", f"AUTO-PC{n}") for n in (1, 2, 3)], f"{[(e.get('outcome'), e.get('pc')) for e in entries]}")


def auto_stays_boot(boot, fixture, image):
    """AUTO.TXT on a PC whose card already holds the image's version: nothing is targeted, the
    PC stays on with the outcome and the menu."""
    with mb.serial_console(boot, sim_words(boot, image, "AUTO-SAME")) as child:
        mb.choose_serial_entry(child)
        child.expect(r"Starting in 2 s")
        child.expect(r"OUTCOME: ([^\r\n]*)\r")
        boot.check("a card already up to date: nothing written", child.match.group(1).startswith("nothing written"),
                   child.match.group(0))
        child.expect(PROMPT)
        boot.check("the PC stays on with the menu", child.isalive())
        child.send("p")
        powers_off(boot, child)


def hostile_boot(boot, image, twin):
    """A stick with files named like romwrite's options, beside an IDE disk made from the same
    image (the same serial): the menu asks which is the medium; split escape sequences, a
    terminal's late answer and keys typed in the shell choose nothing; a file named like an
    option is the image; the stick pulled out and put back is noticed and found again."""
    sock = os.path.join(boot.work, boot.name + ".monitor")
    words = mb.qemu_command(boot, "bios", "pc", "usb", image,
                            ["-chardev", "stdio,id=serial0,signal=off", "-serial", "chardev:serial0",
                             "-monitor", f"unix:{sock},server=on,wait=off",
                             "-drive", f"if=none,id=twin,format=raw,file={twin}", "-device", "ide-hd,drive=twin"])
    words = [w.replace("drive=stick,bootindex=1", "drive=stick,bootindex=1,id=stickdev") for w in words]
    twin_before = mb.file_digest(twin)
    with mb.serial_console(boot, words) as child:
        monitor = mb.Monitor(sock, 10)
        mb.choose_serial_entry(child)
        child.expect(r"More than one disk holds this medium")
        child.expect(r"Press its number\.")
        usb = re.search(r"  (\d)  /dev/(\w+)  \d+ MB, USB", child.before)
        boot.check("two media with one serial: both named, with their buses", usb and "IDE/SATA" in child.before,
                   child.before[-400:])
        child.send(usb.group(1) if usb else "1")
        child.expect(PROMPT)
        screen = child.before
        entries = mb.menu_entries(screen)
        boot.check("files named like options are offered as images", "-h" in entries and "--trace=T.TXT" in entries,
                   f"offered: {entries}")
        # Split escape sequences and a late answer to a shell's question choose nothing.
        child.send("\x1b")
        time.sleep(0.2)
        child.send("[2~")
        time.sleep(0.5)
        child.send("\x1b[")
        time.sleep(0.02)
        child.send("1~")
        time.sleep(0.5)
        child.send("\x1b[24;80R")
        index = child.expect([r"romwrite --log", pexpect.TIMEOUT], timeout=3)
        boot.check("the rest of an escape sequence never chooses", index == 1, child.before[-300:])
        # Keys typed while the shell ends are dropped.
        child.send("s")
        child.expect("'exit' goes back to the menu")
        child.send("exit\r1")
        child.expect(PROMPT)
        index = child.expect([r"romwrite --log", pexpect.TIMEOUT], timeout=3)
        boot.check("a key typed as the shell ends chooses nothing", index == 1, child.before[-300:])
        for name in ("--trace=T.TXT", "-h"):
            child.send(entries.get(name, "9"))
            child.expect(r"romwrite\s+--log\s+\S+\s+--backup\s+\S+\s+--\s+(\S+)\r")
            ran = child.match.group(1)
            child.expect(r"OUTCOME: ([^\r\n]*)\r")
            boot.check(f"the file {name} reaches romwrite as the image, after --",
                       ran == name and child.match.group(1).startswith("no supported adapter"),
                       f"{ran}: {child.match.group(0)}")
            child.expect(AFTER)
            child.send("m")
            child.expect(PROMPT)
        # More files than keys: N shows the next page, and again the first; a file too large to
        # be an image, the log and a folder are never offered.
        page_one = screen
        child.send("n")
        child.expect(PROMPT)
        page_two = child.before
        boot.check("N shows the second page of image files",
                   "page 2 of 2" in page_two and "F12.BIN" in mb.menu_entries(page_two), page_two[-900:])
        offered = set(mb.menu_entries(page_one)) | set(mb.menu_entries(page_two))
        boot.check("files that cannot be images are not offered",
                   not offered & {"BIG.BIN", "LOG.TXT", "EXTRA"} and "F01.BIN" in offered, f"{sorted(offered)}")
        boot.check("beside a file that is no image, it says so",
                   re.search(r"write F12\.BIN\s+100 bytes, not a ROM image", page_two), page_two[-900:])
        child.send("n")
        child.expect(PROMPT)
        boot.check("N on the last page shows the first again", "page 1 of 2" in child.before, child.before[-300:])
        # The stick pulled out: the next key notices, and the stick put back is found again.
        monitor.command("device_del stickdev")
        time.sleep(3)
        child.send("l")
        child.expect(r"The medium /dev/\w+ is gone \(pulled out\?\)")
        monitor.command(f"drive_add 0 if=none,id=stick2,format=raw,file={image}")
        monitor.command("device_add usb-storage,bus=xhci.0,drive=stick2,id=stickdev2")
        time.sleep(3)
        child.send(" ")
        child.expect(r"More than one disk holds this medium")
        child.expect(r"Press its number\.")
        usb = re.search(r"  (\d)  /dev/(\w+)  \d+ MB, USB", child.before)
        child.send(usb.group(1) if usb else "1")
        child.expect(PROMPT)
        boot.check("the stick put back is found again", "The medium: /dev/" in child.before, child.before[-300:])
        child.send("p")
        powers_off(boot, child)
    fits_80_columns(boot)
    boot.check("no trace was written by a file named --trace=T.TXT", not mb.fat_has(image, mb.DISK_FAT, "/ROMWRITE/T.TXT"))
    boot.check("the IDE disk with the same serial is left as it was", mb.file_digest(twin) == twin_before)


def readonly_boot(boot, image):
    """A write-protected stick: no raw mount error, every screen says the backups go to memory,
    and P warns before powering off."""
    words = mb.qemu_command(boot, "bios", "pc", "usb", image, mb.SERIAL_STDIO)
    words = [w.replace(f"file={image}", f"file={image},readonly=on") for w in words]
    with mb.serial_console(boot, words) as child:
        screen = to_menu(child)
        boot.check("the write protection is said in the menu's words", "is write-protected" in screen and
                   "mount:" not in screen, screen[-700:])
        boot.check("the menu says the backups go to memory", "memory only" in screen and
                   "LOST AT POWER-OFF" in screen, screen[-700:])
        child.send("p")
        child.expect(r"are in memory only[\s\S]*?Power off all the same\?\s+\(Y/N\)")
        child.send("y")
        powers_off(boot, child, "P powers off after the warning and a Y")


def cd_store_boot(boot, iso, store):
    """Booted from a CD beside a stick that is not the medium: before a stick is chosen a clear
    asks Y/N (backups in memory only); F lists the stick with its label and size, and once it
    is chosen its image files and simulated PC are used and the backups and the log go there;
    pulled out, the menu notices and says the backups go to memory again."""
    sock = os.path.join(boot.work, boot.name + ".monitor")
    words = mb.qemu_command(boot, "bios", "pc", "cd", iso,
                            ["-chardev", "stdio,id=serial0,signal=off", "-serial", "chardev:serial0",
                             "-monitor", f"unix:{sock},server=on,wait=off",
                             "-smbios", "type=1,serial=CD-PC"] + RIG +
                            ["-drive", f"if=none,id=store,format=raw,file={store}",
                             "-device", "usb-storage,bus=xhci.0,drive=store,id=storedev"])
    with mb.serial_console(boot, words) as child:
        monitor = mb.Monitor(sock, 10)
        screen = to_menu(child)
        boot.check("booted from a CD, the menu offers to choose a stick",
                   "F  choose a USB stick or floppy" in screen and "memory only" in screen, screen[-700:])
        child.send("c")
        child.expect(r"Write all the same\? \(Y/N\)")
        child.send("n")
        child.expect(PROMPT)
        child.send("f")
        child.expect(r"  1  /dev/(\w+)  (\d+) MB, USB, label BACKUPS")
        boot.check("the stick is listed with its size and label", child.match.group(2) == "16", child.match.group(0))
        child.send("1")
        child.expect(PROMPT)
        screen = child.before
        boot.check("the chosen stick takes the backups and the log",
                   re.search(r"Backups and log: ROMWRITE/BACKUP/ and ROMWRITE/LOG\.TXT on /dev/\w+ \(BACKUPS\)",
                             flat(screen)),
                   screen[-700:])
        child.send(key_of(screen, "NEW.SYS") or "1")
        child.expect("Press Any KEY to continue or press ESC to quit")
        child.send(" ")
        child.expect(r"OUTCOME: ([^\r\n]*)\r")
        boot.check("the image on the stick is written", child.match.group(1).startswith("written and verified"),
                   child.match.group(0))
        child.expect(AFTER)
        child.send("m")
        child.expect(PROMPT)
        monitor.command("device_del storedev")
        time.sleep(3)
        child.send("l")
        child.expect(r"The stick chosen for the backups \(/dev/\w+ \(BACKUPS\)\) is gone")
        child.expect(PROMPT)
        boot.check("a chosen stick pulled out sends the backups back to memory", "memory only" in child.before,
                   child.before[-500:])
        child.send("p")
        child.expect(r"Power off all the same\? \(Y/N\)")
        child.send("y")
        powers_off(boot, child)
    fits_80_columns(boot)
    folders = fat_folders(store, "", "/ROMWRITE/BACKUP")
    boot.check("the chosen stick holds the run's backup folder and the log",
               len(folders) == 1 and len(log_entries(store, "")) == 1, f"{folders}")


def menu_parts(boot):
    """The checks of the menu's parts on this machine (menu_parts_test.py), beside the boots."""
    for what, passed, detail in menu_parts_test.run_all():
        boot.check(what, passed, detail)


def add_run_boots(add, copy, work, disk, iso):
    """Adds the boots of this file to medium_boot's list."""
    add("menu-parts", menu_parts)
    fixture = Fixture(work)
    sim_write = fixture.stick(disk, os.path.join(work, "sim-write.img"))
    # Earlier backups of the same serial: one of a real PC, one of the simulated PC.
    earlier = ("20200101-000000-SIM-WRITE", "20200101-000000-SIM-WRITE-SIMPC")
    subprocess.run(["mmd", "-i", sim_write + mb.DISK_FAT, "::/ROMWRITE/BACKUP"] +
                   [f"::/ROMWRITE/BACKUP/{folder}" for folder in earlier], check=True, stdin=subprocess.DEVNULL)
    for folder in earlier:
        subprocess.run(["mcopy", "-i", sim_write + mb.DISK_FAT, fixture.old_rom, f"::/ROMWRITE/BACKUP/{folder}/00-06.rom"],
                       check=True)
    add("sim-write-backup-restore", sim_write_boot, fixture, sim_write)
    add("sim-failure", sim_failure_boot, fixture,
        fixture.stick(disk, os.path.join(work, "sim-failure.img"), stuck=True))
    add("auto-three-pcs", auto_boots, fixture,
        fixture.stick(disk, os.path.join(work, "auto.img"), auto="--auto NEW.SYS"))
    same = fixture.stick(disk, os.path.join(work, "auto-same.img"), auto="--auto NEW.SYS")
    subprocess.run(["mcopy", "-o", "-i", same + mb.DISK_FAT, fixture.new_rom, "::/ROMWRITE/SIMPC/adapter1.rom"],
                   check=True)
    add("auto-nothing-to-do", auto_stays_boot, fixture, same)
    hostile = copy(disk, "hostile.img")
    for name in ("-h", "--trace=T.TXT"):
        subprocess.run(["mcopy", "-i", hostile + mb.DISK_FAT, fixture.new, "::/ROMWRITE/" + name], check=True)
    small = os.path.join(work, "small.bin")
    with open(small, "wb") as f:
        f.write(b"\x00" * 100)
    big = os.path.join(work, "big.bin")
    with open(big, "wb") as f:
        f.write(b"\xff" * (128 * 1024 + 1))
    for number in range(1, 13):
        subprocess.run(["mcopy", "-i", hostile + mb.DISK_FAT, small, f"::/ROMWRITE/F{number:02}.BIN"], check=True)
    subprocess.run(["mcopy", "-i", hostile + mb.DISK_FAT, big, "::/ROMWRITE/BIG.BIN"], check=True)
    subprocess.run(["mmd", "-i", hostile + mb.DISK_FAT, "::/ROMWRITE/EXTRA"], check=True)
    add("hostile-input", hostile_boot, hostile, copy(disk, "hostile-twin.img"))
    add("write-protected-stick", readonly_boot, copy(disk, "readonly.img"))
    store = os.path.join(work, "cd-store.img")
    if os.path.exists(store):
        os.remove(store)
    subprocess.run(["mkfs.fat", "-C", "-F", "16", "-n", "BACKUPS", store, str(16 * 1024)], check=True,
                   capture_output=True)
    subprocess.run(["mmd", "-i", store, "::/ROMWRITE", "::/ROMWRITE/SIMPC"], check=True)
    subprocess.run(["mcopy", "-i", store, fixture.machine(), "::/ROMWRITE/SIMPC/machine.toml"], check=True)
    subprocess.run(["mcopy", "-i", store, fixture.old_rom, "::/ROMWRITE/SIMPC/adapter1.rom"], check=True)
    subprocess.run(["mcopy", "-i", store, fixture.new, "::/ROMWRITE/NEW.SYS"], check=True)
    add("cd-with-a-stick", cd_store_boot, iso, store)
