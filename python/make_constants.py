#!/usr/bin/env python3
"""Writes velk/_constants.py from the library's header: every integer
constant of its enums and defines under the families the package uses.
Usage: make_constants.py include/velk.h python/velk/_constants.py
(a test checks that the file in the tree is what this makes)."""
import re
import sys

FAMILIES = ('STATUS_', 'FMT_', 'DITHER_', 'MEMKIND_', 'ORDER_', 'CHAN_', 'HALFTONE_', 'LOAD_',
            'SAVE_', 'COLORRES_', 'PROCESS_', 'VELK_COMPRESSION_', 'VELK_DEFAULT_', 'COMBINE_',
            'PLANES_', 'UNDERLAY_')
SINGLES = ('TOP_LEFT', 'BOTTOM_LEFT')


def constants(header):
    text = re.sub(r'/\*.*?\*/', '', header, flags=re.S)
    found = []
    for body in re.findall(r'enum\s*\{(.*?)\}', text, flags=re.S):
        for name, value in re.findall(r'\b([A-Z][A-Z0-9_]*)\s*=\s*(-?(?:0x[0-9A-Fa-f]+|\d+))', body):
            found.append((name, int(value, 0)))
    for name, value in re.findall(r'#define\s+([A-Z][A-Z0-9_]*)\s+("[^"]*")', text):
        found.append((name, value))
    for name, shift_base, shift in re.findall(r'#define\s+([A-Z][A-Z0-9_]*)\s+\(\(int64_t\)(\d+)\s*<<\s*(\d+)\)', text):
        found.append((name, int(shift_base) << int(shift)))
    return [(n, v) for n, v in found if n.startswith(FAMILIES) or n in SINGLES]


def main():
    header, output = sys.argv[1], sys.argv[2]
    lines = ['"""Constants of the velk library, written from its header by',
             'make_constants.py: do not edit by hand."""', '']
    for name, value in constants(open(header).read()):
        lines.append('%s = %s' % (name, value))
    open(output, 'w').write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
