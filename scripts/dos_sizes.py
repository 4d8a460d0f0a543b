#!/usr/bin/env python3
"""ROMWRITE.EXE's sizes against its 64 KB segments: the code, the data segment's parts (the
initialised data, .bss, the heap and the stack the linker script gives them) and the deepest
stack any chain of calls can reach, from the compiler's call graphs and frame sizes
(-fcallgraph-info=su, beside each object). An indirect call (a virtual function of the
platform or the file) counts as the deepest virtual function not already on the chain.

    python3 scripts/dos_sizes.py build/gcc/dos
"""
import re
import sys
from pathlib import Path

out = Path(sys.argv[1] if len(sys.argv) > 1 else "build/gcc/dos")
symbols = {}
for line in (out / "romwrite.map").read_text().splitlines():
    m = re.match(r"\s+0x([0-9a-f]+)\s+(\w+) = ", line)
    if m:
        symbols[m.group(2)] = int(m.group(1), 16)

nodes, edges = {}, {}
node_re = re.compile(r'node: \{ title: "([^"]+)" label: "((?:[^"\\]|\\.)*)"')
edge_re = re.compile(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"')
for ci in out.glob("objects/*.ci"):
    for line in ci.read_text().splitlines():
        if m := node_re.match(line):
            title, label = m.groups()
            size = re.search(r"\\n(\d+) bytes \(", label)
            key = title.split(":")[-1]
            if size:
                nodes[key] = (int(size.group(1)), label.split("\\n")[0])
        elif m := edge_re.match(line):
            edges.setdefault(m.group(1).split(":")[-1], set()).add(m.group(2).split(":")[-1])

virtuals = [k for k, (_, name) in nodes.items() if name.startswith("virtual ")]
depth_of = {}


def depth(key, path):
    if key in depth_of:
        return depth_of[key]
    if key in path:  # recursion: the program has none; say so if it comes
        sys.exit(f"dos_sizes: recursion through {nodes.get(key, (0, key))[1]}")
    own = nodes.get(key, (0, key))[0]
    deepest = 0
    for callee in edges.get(key, ()):
        indirect = callee == "__indirect_call"
        for target in virtuals if indirect else [callee]:
            # An indirect call reaches no function already on its chain (the platform's
            # functions call other ones of it, never themselves).
            if not (indirect and (target == key or target in path)):
                deepest = max(deepest, depth(target, path | {key}))
    depth_of[key] = own + deepest
    return depth_of[key]


stack_peak = depth("dos_main", frozenset())
code = symbols["dos_code_bytes"]
data = symbols["dos_data_file_bytes"]
bss = symbols["__bss_end"] - symbols["__bss_start"]
heap = symbols["dos_heap_end"] - symbols["__heap_start"]
stack = symbols["dos_stack_bytes"]
print(f"code segment:  {code:6d} bytes of 65536 (.text)")
print(f"data segment:  {data:6d} bytes initialised (.rodata, .data), {bss} bytes .bss")
print(f"               {heap:6d} bytes of heap (the 32768-byte image and a few small blocks)")
print(f"               {stack:6d} bytes of stack; the deepest chain of calls takes {stack_peak}")
print(f"file:          {symbols['dos_file_bytes']:6d} bytes; memory at run time: code + 65536")
