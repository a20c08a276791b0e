#!/usr/bin/env python3
"""Writes the reference of the library's functions from the comments of its
public headers, grouped by the header's own section headings.
Usage: make_reference.py OUTPUT.md HEADER... ; with --check instead of an
output, lists the exported functions that have no comment and fails."""
import re
import sys

RULE = re.compile(r'/\* -{10,} \*/\s*((?:/\*(?:(?!\*/).)*\*/\s*)+?)/\* -{10,} \*/', re.S)
DECLARATION = re.compile(r'VELK_API\s+[^;{]*?\b((?:VELK|velk)_\w+)\s*\([^;]*?\)\s*;', re.S)
COMMENT = re.compile(r'/\*(.*?)\*/', re.S)


def comment_text(comment):
    lines = [re.sub(r'^\s*\*?\s?', '', line).rstrip() for line in comment.splitlines()]
    return '\n'.join(lines).strip()


def blocks(body):
    """Runs of lines without a blank line between them."""
    return [b for b in re.split(r'\n\s*\n', body) if b.strip()]


def entries_of(block):
    """The functions a block declares, each with the comment right above it
    or, for functions declared together under one comment, that comment."""
    entries, leading, pending = [], None, None
    position = 0
    for m in DECLARATION.finditer(block):
        between = block[position:m.start()]
        comments = [comment_text(c) for c in COMMENT.findall(between)]
        if comments:
            pending = '\n'.join(comments)
            if leading is None:
                leading = pending
        else:
            pending = None
        declaration = ' '.join(m.group(0).replace('VELK_API ', '').split())
        entries.append([m.group(1), declaration, pending])
        position = m.end()
    for entry in entries:
        if entry[2] is None:
            entry[2] = leading
    return entries


def sections(header):
    """(heading, [(name, declaration, comment)]) in the order of the header."""
    marks = [(m.start(), m.end(), ' '.join(comment_text(c) for c in COMMENT.findall(m.group(1))))
             for m in RULE.finditer(header)]
    result = []
    bounds = [(0, 0, 'General')] + marks
    for i, (start, body_start, heading) in enumerate(bounds):
        end = bounds[i + 1][0] if i + 1 < len(bounds) else len(header)
        entries = [e for b in blocks(header[body_start:end]) for e in entries_of(b)]
        if entries:
            result.append((heading.rstrip('.'), entries))
    return result


def main():
    check = sys.argv[1] == '--check'
    headers = sys.argv[2:]
    missing = []
    out = ['# velk reference', '', 'Every function of the library, as its headers declare and describe it.', '']
    for path in headers:
        text = open(path).read()
        out += ['## %s' % path.split('/')[-1], '']
        for heading, entries in sections(text):
            out += ['### %s' % heading, '']
            for name, declaration, comment in entries:
                out += ['#### `%s`' % name, '', '```c', declaration + ';', '```', '']
                if comment:
                    out += [comment, '']
                else:
                    missing.append(name)
    if check:
        if missing:
            print('functions without a comment in the header:', ', '.join(missing))
            sys.exit(1)
        return
    open(sys.argv[1], 'w').write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
