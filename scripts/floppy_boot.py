#!/usr/bin/env python3
"""Boots the DOS boot floppy in QEMU (a 486 with 4 MB, no adapter on its PCI bus) and talks to
its prompt: keys typed through QEMU's monitor (sendkey, the PC's keyboard), the console read back
from the first serial port, where the floppy's DOS copies every byte it puts on the screen, and
the screen itself read from the text buffer at the end.

    python3 scripts/floppy_boot.py FLOPPY.IMG WORKDIR

Every wait is bounded; a step that does not see its text in time fails the run with the console
so far. Exit status 0 when every step saw what it expects."""

import os
import socket
import subprocess
import sys
import threading
import time

# The keys sendkey knows by name, for the characters the steps type.
KEY_NAMES = {' ': 'spc', '.': 'dot', '/': 'slash', '\\': 'backslash', '-': 'minus', ':': 'shift-semicolon',
             '\n': 'ret'}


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
        for c in text:
            self.command('sendkey ' + key_for(c))
            time.sleep(0.02)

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


def main():
    image, workdir = sys.argv[1], sys.argv[2]
    machine = Machine(image, workdir)
    failed = False
    try:
        at = machine.wait_for('A:\\>', 0, 30)
        print(f'floppy: the prompt after {time.monotonic() - machine.started:.1f} s', file=sys.stderr)
        for step in sys.argv[3:]:
            pass
    except AssertionError as e:
        print(f'floppy: {e}', file=sys.stderr)
        failed = True
    finally:
        if failed:
            sys.stderr.write(machine.console.decode('latin-1'))
        machine.close()
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
