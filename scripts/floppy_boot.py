#!/usr/bin/env python3
"""Boots the DOS boot floppy in QEMU (a 486 with 4 MB, no adapter on its PCI bus) and talks to
its prompt: keys typed through QEMU's monitor (sendkey, the PC's keyboard), the console read back
from the first serial port, where the floppy's DOS copies every byte it puts on the screen, and
the screen itself read from the text buffer at the end.

    python3 scripts/floppy_boot.py FLOPPY.IMG WORKDIR BIOS.SYS TESTPROG.EXE

A copy of the floppy in WORKDIR gets an image file, the test program and its text file, and
copies of the test program whose FAT chains are broken (one that loops, one that leaves the
disk, one that ends early) or whose header asks for more memory than the PC has; midway it is
swapped for a second copy whose text file is another, in other clusters. Every wait is
bounded; a step that does not see its text in time fails the run with the console so far.
Exit status 0 when every step saw what it expects."""

import os
import shutil
import socket
import subprocess
import sys
import threading
import time

# The keys sendkey knows by name, for the characters the steps type.
KEY_NAMES = {' ': 'spc', '.': 'dot', '/': 'slash', '\\': 'backslash', '-': 'minus', ':': 'shift-semicolon',
             '\n': 'ret', '\b': 'backspace', '\x1b': 'esc'}


def key_for(c):
    if c in KEY_NAMES:
        return KEY_NAMES[c]
    if c.isupper():
        return 'shift-' + c.lower()
    return c


class Machine:
    def __init__(self, image, workdir):
        self.monitor_path = os.path.join(workdir, 'monitor.sock')
        if os.path.exists(self.monitor_path):
            os.unlink(self.monitor_path)
        self.console = b''
        self.lock = threading.Lock()
        self.started = time.monotonic()
        self.qemu = subprocess.Popen(
            ['qemu-system-i386', '-cpu', '486', '-m', '4', '-display', 'none', '-no-reboot',
             '-drive', f'if=floppy,format=raw,file={image},readonly=on', '-boot', 'a',
             '-serial', 'stdio', '-monitor', f'unix:{self.monitor_path},server,nowait',
             '-nodefaults', '-vga', 'std'],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        threading.Thread(target=self._read, daemon=True).start()
        self.monitor = None
        deadline = time.monotonic() + 10
        while self.monitor is None:
            try:
                s = socket.socket(socket.AF_UNIX)
                s.connect(self.monitor_path)
                s.settimeout(5)
                self.monitor = s
            except OSError:
                if time.monotonic() > deadline or self.qemu.poll() is not None:
                    raise RuntimeError('QEMU did not open its monitor: '
                                       + self.qemu.stderr.read().decode(errors='replace'))
                time.sleep(0.05)
        self._drain_monitor(0.3)

    def _read(self):
        while True:
            data = self.qemu.stdout.read1(4096)
            if not data:
                return
            with self.lock:
                self.console += data

    def _drain_monitor(self, seconds):
        self.monitor.settimeout(seconds)
        out = b''
        try:
            while True:
                chunk = self.monitor.recv(65536)
                if not chunk:
                    break
                out += chunk
        except socket.timeout:
            pass
        self.monitor.settimeout(5)
        return out

    def command(self, text):
        self.monitor.sendall(text.encode() + b'\n')
        return self._drain_monitor(0.1)

    def type(self, text):
        # Each key held 10 ms, the next one 30 ms later: the keyboard's buffer never fills.
        for c in text:
            self.monitor.sendall(f'sendkey {key_for(c)} 10\n'.encode())
            time.sleep(0.03)
        self._drain_monitor(0.05)

    def wait_for(self, text, since, seconds):
        """Waits until `text` appears in the console after offset `since`; returns the offset
        just past it."""
        deadline = time.monotonic() + seconds
        needle = text.encode()
        while True:
            with self.lock:
                at = self.console.find(needle, since)
            if at >= 0:
                return at + len(needle)
            if time.monotonic() > deadline:
                raise AssertionError(f'no "{text}" within {seconds} s')
            if self.qemu.poll() is not None:
                raise AssertionError(f'QEMU ended before "{text}"')
            time.sleep(0.02)

    def screen(self):
        path = self.monitor_path + '.screen'
        self.command(f'pmemsave 0xb8000 4000 "{path}"')
        deadline = time.monotonic() + 5
        while not (os.path.exists(path) and os.path.getsize(path) == 4000):
            if time.monotonic() > deadline:
                raise AssertionError('the screen could not be read back')
            time.sleep(0.05)
        data = open(path, 'rb').read()
        os.unlink(path)
        return [data[r * 160:(r + 1) * 160:2].decode('latin-1').rstrip() for r in range(25)]

    def close(self):
        try:
            self.command('quit')
        except OSError:
            pass
        try:
            self.qemu.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.qemu.kill()
            self.qemu.wait()


# FAT12 as the test needs it: the root folder's entries and the FAT's 12-bit entries, in both
# copies of the FAT.
class Fat12:
    def __init__(self, path):
        self.path = path
        self.data = bytearray(open(path, 'rb').read())
        le16 = lambda at: self.data[at] | self.data[at + 1] << 8
        self.reserved, self.fats, self.root_entries = le16(14), self.data[16], le16(17)
        self.sectors_per_fat = le16(22)

    def first_cluster(self, name):
        root = (self.reserved + self.fats * self.sectors_per_fat) * 512
        padded = (name.split('.')[0].ljust(8) + name.split('.')[1].ljust(3)).encode()
        for i in range(self.root_entries):
            entry = self.data[root + 32 * i:root + 32 * i + 32]
            if entry[:11] == padded:
                return entry[26] | entry[27] << 8
        raise KeyError(name)

    def entry(self, cluster):
        at = self.reserved * 512 + cluster + cluster // 2
        pair = self.data[at] | self.data[at + 1] << 8
        return pair >> 4 if cluster & 1 else pair & 0xFFF

    def set_entry(self, cluster, value):
        for copy in range(self.fats):
            at = (self.reserved + copy * self.sectors_per_fat) * 512 + cluster + cluster // 2
            pair = self.data[at] | self.data[at + 1] << 8
            pair = (pair & 0x000F) | value << 4 if cluster & 1 else (pair & 0xF000) | value
            self.data[at], self.data[at + 1] = pair & 0xFF, pair >> 8

    def save(self):
        open(self.path, 'wb').write(self.data)


def make_test_floppy(image, workdir, bios_image, test_program):
    floppy = os.path.join(workdir, 'test-floppy.img')
    shutil.copyfile(image, floppy)
    program = open(test_program, 'rb').read()
    big = bytearray(program)
    big[10:14] = b'\xff\xff\xff\xff'  # at least and at most 1 MB past the image: more than a PC has
    files = {'BIOS.SYS': open(bios_image, 'rb').read(), 'TESTPROG.EXE': program,
             'HELLO.TXT': b'Hello from the floppy\r\nsecond line\r\n',
             # Three clusters, so that the loop from the second back to the first lies within
             # the clusters its size needs (the header still says the program is shorter).
             'LOOPS.EXE': program + bytes(1500 - len(program)),
             'OUTSIDE.EXE': program, 'SHORT.EXE': program, 'BIG.EXE': bytes(big)}
    for name, data in files.items():
        path = os.path.join(workdir, name)
        open(path, 'wb').write(data)
        subprocess.run(['mcopy', '-i', floppy, path, '::' + name], check=True,
                       env=dict(os.environ, MTOOLS_SKIP_CHECK='1'))
    other = make_other_floppy(floppy, workdir)
    assert 512 < len(program) <= 1024, 'the test program must take two clusters'
    for path in (floppy, other):  # the same files in the same clusters on both
        fat = Fat12(path)
        first = fat.first_cluster('LOOPS.EXE')
        fat.set_entry(fat.entry(first), first)  # the second cluster leads back to the first
        fat.set_entry(fat.first_cluster('OUTSIDE.EXE'), 0xFF0)  # past the disk's last cluster
        fat.set_entry(fat.first_cluster('SHORT.EXE'), 0xFFF)  # the end after one cluster of two
        fat.save()
    return floppy, other


PROMPT = '\r\nA:\\>'
# What is typed at the prompt, and the texts that must come back, in order, before the next
# prompt. A line edited with Backspace and Esc shows by what it runs (the serial port carries the
# erasing too, so its echo is not compared).
STEPS = [
    ('DIX\bR /W\x1bROMWRITX\bE one two three', ['Syntax : ROMWRITE [filename]']),
    ('ROMWRITE BIOS.SYS', ['BIOS loader', 'on the PCI bus']),
    ('romwrite one two three', ['BIOS loader', 'Syntax : ROMWRITE [filename]']),
    ('ROMWRITE/C', ['BIOS loader', 'on the PCI bus']),
    ('TESTPROG  hello  /x', ['relocation right', 'tail [  hello  /x]', 'multiplex quiet',
                            'Hello from the floppy\r\nsecond line\r\n', 'closed: error 6',
                            'missing: error 2']),
    ('testprog.exe 20', ['tail [ 20]', 'ending through int 20h']),
    ('LOOPS', ["Cannot run LOOPS.EXE: A file's cluster chain loops"]),
    ('outside', ["Cannot run OUTSIDE.EXE: A file's cluster chain points outside the disk (cluster 4080)."]),
    ('Short.Exe', ["Cannot run SHORT.EXE: A file's cluster chain ends before its size (880 bytes)."]),
    ('BIG', ['Cannot run BIG.EXE: it needs 1026 KB; ', ' KB are free.']),
    ('NOSUCH /C', ['Bad command or file name']),
    ('dir', ['ROMWRITE EXE', 'BIOS     SYS     32768', 'bytes free']),
    ('help', ['Commands:', 'this list']),
]
# After the floppy is swapped for one with other files (as a technician who copied image files
# onto it at another PC puts it back): what runs reads the new floppy's FAT and folder.
AFTER_SWAP = [
    ('testprog', ['Hello from the other floppy\r\n', 'closed: error 6']),
    ('dir', ['FILLER   TXT', 'HELLO    TXT       600']),
    ('cls', []),  # last: the screen then holds the prompt alone
]


def make_other_floppy(floppy, workdir):
    """The test floppy with HELLO.TXT replaced by another text, two clusters long, in clusters
    the first floppy's FAT has free: only the new FAT leads from its first to its second."""
    other = os.path.join(workdir, 'other-floppy.img')
    shutil.copyfile(floppy, other)
    env = dict(os.environ, MTOOLS_SKIP_CHECK='1')
    subprocess.run(['mdel', '-i', other, '::HELLO.TXT'], check=True, env=env)
    for name, data in (('FILLER.TXT', b'x' * 3000), ('HELLO.TXT', b'Hello from the other floppy\r\n'.ljust(600, b'.'))):
        path = os.path.join(workdir, name)
        open(path, 'wb').write(data)
        subprocess.run(['mcopy', '-i', other, path, '::' + name], check=True, env=env)
    return other


def main():
    image, workdir, bios_image, test_program = sys.argv[1:5]
    floppy, other = make_test_floppy(image, workdir, bios_image, test_program)
    machine = Machine(floppy, workdir)
    failed = False
    try:
        at = machine.wait_for('Image files on this floppy:', 0, 30)
        at = machine.wait_for('BIOS.SYS', at, 5)
        at = machine.wait_for(PROMPT, at, 5)
        print(f'floppy: the prompt {time.monotonic() - machine.started:.1f} s after QEMU started',
              file=sys.stderr)
        for typed, expected in STEPS + [('swap', None)] + AFTER_SWAP:
            if expected is None:
                machine.command(f'change floppy0 "{other}" raw read-only')
                continue
            machine.type(typed + '\n')
            if '\b' not in typed and '\x1b' not in typed:
                at = machine.wait_for(typed + '\r\n', at, 20)  # the line as echoed
            for text in expected:
                at = machine.wait_for(text, at, 20)
            at = machine.wait_for(PROMPT, at, 20)
        screen = [line for line in machine.screen() if line]
        if screen != ['A:\\>']:
            raise AssertionError('the screen after CLS is not the prompt alone: ' + repr(screen[-3:]))
        print(f'floppy: {len(STEPS) + len(AFTER_SWAP)} commands answered, the screen cleared to the prompt', file=sys.stderr)
    except AssertionError as e:
        print(f'floppy: {e}; the console so far:', file=sys.stderr)
        failed = True
    finally:
        if failed:
            sys.stderr.write(machine.console.decode('latin-1'))
        machine.close()
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
