#!/usr/bin/env python3
"""Writes PNG files of every color type and depth with independent writers
(Pillow, and netpbm for the layouts Pillow does not write), each with a
reference: its pixels as raw RGBA bytes, top row first, 16-bit samples cut
to their high byte. Usage: png_variants.py OUTPUT_DIR; prints the names."""
import os
import subprocess
import sys

import numpy as np
from PIL import Image

out = sys.argv[1]
W, H = 37, 23  # odd, so rows end inside bytes at every depth
y, x = np.mgrid[0:H, 0:W]
rgb = np.dstack([(x * 7) % 256, (y * 11) % 256, ((x + y) * 3) % 256]).astype(np.uint8)
alpha = ((x * 13 + y * 5) % 256).astype(np.uint8)
gray = ((x * 5 + y * 3) % 256).astype(np.uint8)
names = []


def reference(name, rgba):
    np.ascontiguousarray(rgba, dtype=np.uint8).tofile(os.path.join(out, name + '.rgba'))
    names.append(name)


def opaque(a):
    return np.dstack([a, np.full(a.shape[:2], 255, np.uint8)])


def gray_rgba(g):
    return opaque(np.dstack([g, g, g]))


def pillow(name, image, **options):
    image.save(os.path.join(out, name + '.png'), **options)
    reference(name, np.asarray(Image.open(os.path.join(out, name + '.png')).convert('RGBA')))


def netpbm(name, samples, maxval, options=()):
    """A PGM or PPM of the samples, turned into PNG by pnmtopng."""
    pnm = os.path.join(out, name + '.pnm')
    channels = 1 if samples.ndim == 2 else 3
    with open(pnm, 'wb') as f:
        f.write(b'P%d\n%d %d\n%d\n' % (5 if channels == 1 else 6, W, H, maxval))
        f.write(samples.astype('>u2' if maxval > 255 else np.uint8).tobytes())
    with open(os.path.join(out, name + '.png'), 'wb') as png:
        subprocess.run(['pnmtopng'] + list(options) + [pnm], stdout=png, stderr=subprocess.DEVNULL,
                       check=True)
    os.remove(pnm)


# Pillow: the layouts it writes.
pillow('gray1', Image.fromarray(gray).convert('1'))
pillow('gray8', Image.fromarray(gray))
pillow('rgb8', Image.fromarray(rgb))
pillow('rgba8', Image.fromarray(np.dstack([rgb, alpha])))
pillow('graya8', Image.fromarray(np.dstack([gray, alpha]), 'LA'))
for colors in (2, 4, 16, 256):  # 1-, 2-, 4- and 8-bit palettes
    pillow('palette%d' % colors, Image.fromarray(rgb).quantize(colors))
g16 = (gray.astype(np.uint16) * 257 + x.astype(np.uint16)).astype(np.uint16)
Image.fromarray(g16, 'I;16').save(os.path.join(out, 'gray16.png'))
reference('gray16', gray_rgba((g16 >> 8).astype(np.uint8)))

# netpbm: two-bit gray, 16-bit color, interlaced files.
netpbm('gray2', gray >> 6, 3)
reference('gray2', gray_rgba((gray >> 6) * 85))
rgb16 = rgb.astype(np.uint16) * 257 + (x[..., None] % 3).astype(np.uint16)
netpbm('rgb16', rgb16, 65535)
reference('rgb16', opaque((rgb16 >> 8).astype(np.uint8)))
netpbm('rgb8-interlaced', rgb, 255, ['-interlace'])
reference('rgb8-interlaced', opaque(rgb))
few = np.asarray(Image.fromarray(rgb).quantize(16).convert('RGB'))
netpbm('palette16-interlaced', few, 255, ['-interlace'])  # few colors: written as a palette
reference('palette16-interlaced', opaque(few))
netpbm('gray8-interlaced', gray, 255, ['-interlace'])
reference('gray8-interlaced', gray_rgba(gray))
print('\n'.join(names))
