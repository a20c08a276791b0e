"""velk for Python: images loaded, processed and saved by the velk library.

    import velk
    image = velk.open('scan.tif')          # a path, or the bytes of a file
    image.rotate(90).sharpen(300)
    image.save('scan.png')
    pixels = numpy.asarray(image)          # H x W x 3 RGB, or H x W indices

Every failure of the library raises VelkError, which carries the library's
status code and its text. numpy is needed only for arrays.
"""
import contextlib
import ctypes
import os
import weakref

from . import _constants as constants
from ._constants import *  # noqa: F401,F403  (FMT_, STATUS_, DITHER_, ... as in velk.h)
from ._native import lib as _lib, BitmapDesc as _BitmapDesc, RGBQUAD as _RGBQUAD
from ._native import ImageFileInfo as _ImageFileInfo, StatusCallback as _StatusCallback
from ._native import TiffOptions as _TiffOptions
from . import _native

__all__ = ['open', 'info', 'fromarray', 'new', 'merge', 'Image', 'FileInfo', 'VelkError', 'progress',
           'set_limits', 'get_limits', 'FORMATS', 'constants', 'scan', 'scan_sources']

# Names a caller may give a format by, with the file extensions that mean it.
FORMATS = {
    'bmp': (constants.FMT_BMP, ('.bmp', '.dib')),
    'os2bmp': (constants.FMT_OS2_BMP, ()),
    'tiff': (constants.FMT_TIF, ('.tif', '.tiff')),
    'tiff-lzw': (constants.FMT_TIF_LZW, ()),
    'gif': (constants.FMT_GIF, ('.gif',)),
    'pcx': (constants.FMT_PCX, ('.pcx',)),
    'tga': (constants.FMT_TGA, ('.tga',)),
    'jpeg': (constants.FMT_JFIF, ('.jpg', '.jpeg', '.jfif')),
    'jpeg-420': (constants.FMT_JFIF_411, ()),
    'jpeg-422': (constants.FMT_JFIF_422, ()),
    'tiff-jpeg': (constants.FMT_TIF_JPEG, ()),
    'cmp': (constants.FMT_CMP_WRITE, ('.cmp',)),
    'pict': (constants.FMT_PCT, ('.pct', '.pict')),
    'sun': (constants.FMT_RAS, ('.ras', '.sun')),
    'msp': (constants.FMT_MSP, ('.msp',)),
    'gem': (constants.FMT_IMG, ('.img',)),
    'macpaint': (constants.FMT_MAC, ('.mac', '.pntg')),
    'wpg': (constants.FMT_WPG, ('.wpg',)),
    'cals': (constants.FMT_CALS, ('.cal', '.cals')),
    'eps': (constants.FMT_EPS, ('.eps',)),
    'wmf': (constants.FMT_WMF, ('.wmf',)),
    'png': (constants.FMT_PNG, ('.png',)),
}
_NAME_OF_CODE = {code: name for name, (code, _) in FORMATS.items()}
_STATUS_NAMES = {value: name for name, value in vars(constants).items()
                 if name.startswith('STATUS_')}
_DITHER = {'none': constants.DITHER_NONE, 'floyd': constants.DITHER_FLOYD_STEINBERG,
           'stucki': constants.DITHER_STUCKI, 'burkes': constants.DITHER_BURKES,
           'sierra': constants.DITHER_SIERRA, 'stevenson': constants.DITHER_STEVENSON_ARCE,
           'jarvis': constants.DITHER_JARVIS, 'ordered': constants.DITHER_ORDERED}
_CHANNELS = {'all': constants.CHAN_MASTER, 'red': constants.CHAN_RED,
             'green': constants.CHAN_GREEN, 'blue': constants.CHAN_BLUE}
_GLOBAL_STORAGE = 0x2  # Flags bit: the pixels are in memory, not in a file


class VelkError(Exception):
    """A failure of the library: .code is its status code, .name the code's
    name in velk.h (STATUS_...), and the message the library's text."""

    def __init__(self, code, what=None):
        self.code = code
        self.name = _STATUS_NAMES.get(code, 'callback answer %d' % code)
        text = _lib.velk_status_text(code).decode()
        super().__init__('%s%s (%s, %d)' % (what + ': ' if what else '', text, self.name, code))


def _check(code, what=None):
    if code != constants.STATUS_OK:
        raise VelkError(code, what)


def _fsname(path):
    return os.fsencode(os.fspath(path))


def _dither_code(method):
    if isinstance(method, int):
        return method
    try:
        return _DITHER[method]
    except KeyError:
        raise ValueError('unknown dithering method %r; one of %s' % (method, ', '.join(_DITHER)))


def _format_code(format, path=None):
    if isinstance(format, int):
        return format
    if format is None:
        extension = os.path.splitext(os.fspath(path))[1].lower() if path is not None else ''
        for code, extensions in FORMATS.values():
            if extension in extensions:
                return code
        raise ValueError('no format named and none known for the extension %r' % extension)
    try:
        return FORMATS[format.lower()][0]
    except KeyError:
        raise ValueError('unknown format %r; one of %s' % (format, ', '.join(FORMATS)))


# ---- Progress -------------------------------------------------------------

_progress_keep = []  # the installed ctypes callbacks, kept alive while installed


@contextlib.contextmanager
def progress(callback):
    """Within the block, whole-image operations report their progress:
    callback(percent) is called with 0 ... 100; an answer of False stops the
    operation, which then raises VelkError with code 0. The callback is
    process-wide, as the library's is: install it from one thread."""
    def hook(percent):
        try:
            return 0 if callback(percent) is False else 1
        except Exception:
            return 0
    native = _StatusCallback(hook)
    _progress_keep.append(native)
    previous = _lib.VELK_SetStatusCallBack(ctypes.cast(native, ctypes.c_void_p))
    try:
        yield
    finally:
        _lib.VELK_SetStatusCallBack(previous)
        _progress_keep.remove(native)


# ---- Limits ---------------------------------------------------------------

def set_limits(max_pixels=0, max_bytes=0):
    """The largest image (in pixels) and the most memory one call may take;
    0 restores a default. Files over a limit raise STATUS_LIMIT_EXCEEDED."""
    _lib.velk_set_limits(max_pixels, max_bytes)


def get_limits():
    pixels, memory = ctypes.c_int64(), ctypes.c_int64()
    _lib.velk_get_limits(ctypes.byref(pixels), ctypes.byref(memory))
    return pixels.value, memory.value


# ---- File information -----------------------------------------------------

class FileInfo:
    """What the library tells about a file without loading its pixels."""

    def __init__(self, record):
        self.format = record.Format
        self.format_name = _NAME_OF_CODE.get(record.Format, 'format %d' % record.Format)
        self.width, self.height = record.Width, record.Height
        self.bits_per_pixel = record.BitsPerPixel
        self.compression = record.Compression.decode(errors='replace')
        self.size_on_disk = record.SizeDisk
        self.top_first = record.ViewPerspective == constants.TOP_LEFT
        self.page = record.Page
        # The camera orientation of a JPEG photograph (1..8), 0 when none.
        self.orientation = record.Extra[0] if record.Format == constants.FMT_JFIF else 0

    def __repr__(self):
        return '<velk.FileInfo %s %dx%d %d-bit %s>' % (self.format_name, self.width, self.height,
                                                       self.bits_per_pixel, self.compression)


def info(source):
    """A FileInfo for a path or the bytes of a file."""
    record = _ImageFileInfo()
    if isinstance(source, (bytes, bytearray, memoryview)):
        data = bytes(source)
        _check(_lib.VELK_FileInfoMemory(data, ctypes.byref(record), len(data)))
    else:
        _check(_lib.VELK_FileInfo(_fsname(source), ctypes.byref(record)), os.fspath(source))
    return FileInfo(record)


# ---- Images ---------------------------------------------------------------

class _Storage:
    """One descriptor and the pixels it owns, freed when nothing holds it."""

    def __init__(self):
        self.desc = _BitmapDesc()

    def __del__(self):
        _lib.VELK_FreeBitmap(ctypes.byref(self.desc))

    @property
    def ref(self):
        return ctypes.byref(self.desc)

    def copy(self):
        other = _Storage()
        _check(_lib.VELK_CopyBitmap(other.ref, self.ref))
        return other


class _PixelView:
    """The numpy array interface over memory pixels, locked while any array
    made from it lives."""

    def __init__(self, storage, layout):
        self.storage = storage
        _lib.VELK_AccessBitmap(storage.ref)  # sets Data to the locked address
        interface = dict(layout, data=(storage.desc.Data + layout['offset'], False))
        del interface['offset']
        self.__array_interface__ = interface

    def __del__(self):
        _lib.VELK_ReleaseBitmap(self.storage.ref)


class Image:
    """A bitmap of the library. Operations change the image in place and
    return it, so that they chain. Arrays taken from the image before an
    operation keep showing the pixels they were taken from."""

    def __init__(self, storage):
        self._storage = storage
        self._views = weakref.WeakSet()

    # -- description
    @property
    def width(self):
        return self._storage.desc.Width

    @property
    def height(self):
        return self._storage.desc.Height

    @property
    def size(self):
        return self.width, self.height

    @property
    def bits_per_pixel(self):
        return self._storage.desc.BitsPerPixel

    @property
    def resolution(self):
        return self._storage.desc.XResolution, self._storage.desc.YResolution

    @property
    def palette(self):
        """The colors of a palette image as (red, green, blue) tuples; None
        for deep images."""
        if self.bits_per_pixel > 8:
            return None
        count = 1 << self.bits_per_pixel
        table = (_RGBQUAD * count)()
        _check(_lib.VELK_GetBitmapColors(self._storage.ref, 0, count, table))
        return [(c.rgbRed, c.rgbGreen, c.rgbBlue) for c in table]

    def __repr__(self):
        return '<velk.Image %dx%d %d-bit>' % (self.width, self.height, self.bits_per_pixel)

    # -- the descriptor an operation may change
    def _changing(self):
        """The descriptor to change: when arrays still show the current
        pixels, a copy takes their place so that they stay valid."""
        if len(self._views):
            self._storage = self._storage.copy()
            self._views = weakref.WeakSet()
        return self._storage.ref

    def _apply(self, function, *arguments):
        _check(function(self._changing(), *arguments))
        return self

    # -- saving
    def save(self, path, format=None, depth=None, quality=0):
        """Writes the image to path in the named format (or the one its
        extension names) at a depth (default: the image's, or the nearest
        one the format takes)."""
        code = _format_code(format, path)
        for bits in self._depths(depth):
            status = _lib.VELK_SaveBitmap(_fsname(path), self._storage.ref, code, bits, quality)
            if status != constants.STATUS_BAD_DEPTH or depth is not None:
                break
        _check(status, os.fspath(path))
        return self

    def tobytes(self, format='png', depth=None, quality=0):
        """The bytes of a file of the image in the named format."""
        code = _format_code(format)
        block, length = ctypes.c_void_p(), ctypes.c_int32()
        for bits in self._depths(depth):
            status = _lib.VELK_SaveBitmapMemory(ctypes.byref(block), self._storage.ref, code, bits,
                                                quality, ctypes.byref(length))
            if status != constants.STATUS_BAD_DEPTH or depth is not None:
                break
        _check(status)
        try:
            return ctypes.string_at(_lib.velk_global_lock(block), length.value)
        finally:
            _lib.velk_global_unlock(block)
            _lib.velk_global_free(block)

    def _depths(self, depth):
        if depth is not None:
            return [depth]
        own = self.bits_per_pixel
        return [own] + [d for d in (24, 8, 4, 1) if d != own]

    # -- pixels
    def getpixel(self, x, y):
        """(red, green, blue) of the pixel x, y counted from the top left."""
        color = _lib.VELK_GetPixelColor(self._storage.ref, self._stored_row(y), x)
        if color & 0xFF000000:
            raise IndexError('pixel %d, %d is outside the image' % (x, y))
        return color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF

    def putpixel(self, x, y, color):
        red, green, blue = color
        _check(_lib.VELK_PutPixelColor(self._changing(), self._stored_row(y), x,
                                       red | green << 8 | blue << 16))
        return self

    def _stored_row(self, y):
        desc = self._storage.desc
        return y if desc.ViewPerspective == constants.TOP_LEFT else desc.Height - 1 - y

    def __array__(self, dtype=None):
        """numpy's view of the pixels: H x W x 3 RGB for deep images, H x W
        indices for palette images (the gray levels of a gray image), top
        row first. 8-, 24- and 32-bit images in memory are shown without a
        copy; the array keeps them alive and locked."""
        import numpy
        desc = self._storage.desc
        if (desc.Flags & _GLOBAL_STORAGE) and desc.BitsPerPixel in (8, 24, 32):
            view = _PixelView(self._storage, self._view_layout())
            self._views.add(view)
            array = numpy.asarray(view)
        else:
            array = self._copied_array()
        return array if dtype is None else array.astype(dtype)

    def _view_layout(self):
        desc = self._storage.desc
        top_first = desc.ViewPerspective == constants.TOP_LEFT
        row = desc.BytesPerLine if top_first else -desc.BytesPerLine
        first_row = 0 if top_first else (desc.Height - 1) * desc.BytesPerLine
        if desc.BitsPerPixel == 8:
            return dict(shape=(desc.Height, desc.Width), typestr='|u1', strides=(row, 1),
                        offset=first_row, version=3)
        pixel = desc.BitsPerPixel // 8
        bgr = desc.Order == constants.ORDER_BGR
        return dict(shape=(desc.Height, desc.Width, 3), typestr='|u1',
                    strides=(row, pixel, -1 if bgr else 1),
                    offset=first_row + (2 if bgr else 0), version=3)

    def _copied_array(self):
        """Pixels read row by row: disk images, and depths numpy cannot view."""
        import numpy
        source = self
        if self.bits_per_pixel == 16:
            source = self.copy().reduce(24)
        desc = source._storage.desc
        rows = numpy.empty((desc.Height, desc.BytesPerLine), numpy.uint8)
        _lib.VELK_AccessBitmap(source._storage.ref)
        try:
            for y in range(desc.Height):
                got = _lib.VELK_GetBitmapRow(source._storage.ref, rows[y].ctypes.data, source._stored_row(y),
                                             desc.BytesPerLine)
                if got < 0:
                    raise VelkError(got)
        finally:
            _lib.VELK_ReleaseBitmap(source._storage.ref)
        bits, width = desc.BitsPerPixel, desc.Width
        if bits in (1, 4):
            unpacked = numpy.unpackbits(rows, axis=1).reshape(desc.Height, -1, bits)
            weights = (1 << numpy.arange(bits - 1, -1, -1)).astype(numpy.uint8)
            return (unpacked * weights).sum(axis=2, dtype=numpy.uint8)[:, :width]
        if bits == 8:
            return rows[:, :width].copy()
        pixels = rows[:, :width * (bits // 8)].reshape(desc.Height, width, bits // 8)[:, :, :3]
        return pixels[:, :, ::-1].copy() if desc.Order == constants.ORDER_BGR else pixels.copy()

    # -- copies and geometry
    def copy(self):
        return Image(self._storage.copy())

    def crop(self, left, top, width, height):
        """A new image of the rectangle at left, top (from the top left)."""
        storage = _Storage()
        desc = self._storage.desc
        stored_top = top if desc.ViewPerspective == constants.TOP_LEFT else desc.Height - top - height
        _check(_lib.VELK_CopyBitmapRect(storage.ref, self._storage.ref, left, stored_top, width, height))
        return Image(storage)

    def resize(self, width, height, smooth=True):
        """To width x height: averaged or interpolated when smooth, else by
        nearest pixels."""
        return self._apply(_lib.VELK_ResampleBitmap if smooth else _lib.VELK_SizeBitmap, width, height)

    def rotate(self, angle, expand=True, fill=(0, 0, 0)):
        """Clockwise by angle degrees (any value; quarter turns are exact);
        expand grows the image to hold the whole turned picture."""
        return self._apply(_lib.VELK_RotateBitmapFine, int(round(angle * 100)), 1 if expand else 0,
                           _colorref(fill))

    def shear(self, angle, horizontal=True, fill=(0, 0, 0)):
        return self._apply(_lib.VELK_ShearBitmap, int(round(angle * 100)), 1 if horizontal else 0,
                           _colorref(fill))

    def flip(self):
        """Upside down."""
        return self._apply(_lib.VELK_FlipBitmap)

    def mirror(self):
        """Left to right."""
        return self._apply(_lib.VELK_ReverseBitmap)

    def fill(self, color):
        return self._apply(_lib.VELK_FillBitmap, _colorref(color))

    # -- colors and depth
    def dither(self, bits, method='floyd'):
        """To 1, 4 or 8 bits with the fixed palette of the depth."""
        return self._apply(_lib.VELK_DitherBitmap, _dither_code(method), bits)

    def reduce(self, bits, palette='optimized', dither='floyd'):
        """To any depth; for 1, 4 and 8 bits with an optimized, the best
        optimized or the fixed palette."""
        options = {'optimized': 0, 'best': constants.COLORRES_BEST_PALETTE,
                   'fixed': constants.COLORRES_FIXED}
        if palette not in options:
            raise ValueError('palette is one of %s' % ', '.join(options))
        word = (options[palette] if bits <= 8 else 0) | (_dither_code(dither) << 16)
        ref = self._changing()
        _check(_lib.VELK_ColorResBitmap(ref, ref, bits, word, None, 0, None, None))
        return self

    def grayscale(self):
        return self._apply(_lib.VELK_GrayScaleBitmap)

    def halftone(self, kind=constants.HALFTONE_CLUSTERED, angle=0):
        return self._apply(_lib.VELK_HalfToneBitmapExt, kind, int(round(angle * 100)))

    # -- point operations (changes in thousandths, as the library takes them)
    def brightness(self, change):
        return self._apply(_lib.VELK_ChangeBitmapIntensity, change)

    def contrast(self, change):
        return self._apply(_lib.VELK_ChangeBitmapContrast, change)

    def gamma(self, gamma):
        """Gamma correction; 1.0 changes nothing."""
        return self._apply(_lib.VELK_GammaCorrectBitmap, int(round(gamma * 100)))

    def posterize(self, levels):
        return self._apply(_lib.VELK_PosterizeBitmap, levels)

    def invert(self):
        return self._apply(_lib.VELK_InvertBitmap)

    def threshold(self, low, high):
        return self._apply(_lib.VELK_IntensityDetectBitmap, low, high)

    def equalize(self):
        return self._apply(_lib.VELK_HistoEqualizeBitmap)

    def stretch(self):
        return self._apply(_lib.VELK_StretchBitmapIntensity)

    def hue(self, degrees):
        return self._apply(_lib.VELK_ChangeBitmapHue, degrees)

    def saturation(self, change):
        return self._apply(_lib.VELK_ChangeBitmapSaturation, change)

    def histogram(self, channel='all'):
        """256 counts of the levels of a channel ('all' counts intensity)."""
        counts = (ctypes.c_uint32 * 256)()
        _check(_lib.VELK_GetBitmapHistogram(self._storage.ref, counts, _CHANNELS[channel]))
        return list(counts)

    # -- neighbourhood filters
    def sharpen(self, amount=500):
        return self._apply(_lib.VELK_SharpenBitmap, amount)

    def emboss(self, direction=0, depth=500):
        return self._apply(_lib.VELK_EmbossBitmap, direction, depth)

    def average(self, size=3):
        return self._apply(_lib.VELK_AverageFilterBitmap, size)

    def median(self, size=3):
        return self._apply(_lib.VELK_MedianFilterBitmap, size)

    def mosaic(self, size=8):
        return self._apply(_lib.VELK_MosaicBitmap, size)

    def noise(self, amount=100, channel='all'):
        return self._apply(_lib.VELK_AddBitmapNoise, amount, _CHANNELS[channel])


    # -- compositing and planes
    def combine(self, other, flags, at=(0, 0), source_rect=None):
        """Combines other into this image at `at` (x, y from the top left)
        by COMBINE_ flags (one of each group added, e.g. COMBINE_ADD);
        source_rect (x, y, width, height) picks part of other."""
        sx, sy, width, height = source_rect or (0, 0, other.width, other.height)
        x, y = at
        own, theirs = self._storage.desc, other._storage.desc
        # The library counts stored rows; both rectangles are given from the top.
        dy = y if own.ViewPerspective == constants.TOP_LEFT else own.Height - y - height
        sy = sy if theirs.ViewPerspective == constants.TOP_LEFT else theirs.Height - sy - height
        return self._apply(_lib.VELK_CombineBitmap, x, dy, width, height, other._storage.ref, sx, sy, flags)

    def underlay(self, other, stretch=False):
        """Lays a gray copy of other under the image, tiled or stretched."""
        return self._apply(_lib.VELK_UnderlayBitmap, other._storage.ref, 1 if stretch else 0)

    def separate(self, planes='rgb'):
        """The image's color planes as 8-bit gray images: 'rgb' gives red,
        green, blue; 'cmyk', 'cmy', 'hsv' and 'hls' their own planes."""
        kind, order = _PLANE_SETS[planes]
        count = 4 if kind == constants.PLANES_CMYK else 3
        stores = [_Storage() for _ in range(count)]
        pointers = (ctypes.POINTER(_BitmapDesc) * count)(*[ctypes.pointer(st.desc) for st in stores])
        _check(_lib.VELK_ColorSeparateBitmap(self._storage.ref, pointers, kind))
        return [Image(stores[i]) for i in order]

    def filter(self, kernel, divisor=None, bias=0):
        """Convolution with a square kernel (a list of rows of integer
        weights), divided by divisor (default: the weights' sum, or 1)."""
        size = len(kernel)
        weights = [int(w) for row in kernel for w in row]
        if size == 0 or len(weights) != size * size:
            raise ValueError('the kernel must be square')
        divisor = divisor if divisor is not None else (sum(weights) or 1)
        record = (ctypes.c_int32 * (3 + len(weights)))(divisor, bias, size, *weights)
        return self._apply(_lib.VELK_SpatialFilterBitmap, ctypes.cast(record, ctypes.c_void_p))

    def remap(self, table, channel='all'):
        """Every value v of the channel becomes table[v] (256 entries)."""
        if len(table) != 256:
            raise ValueError('the table has 256 entries')
        levels = (ctypes.c_uint8 * 256)(*table)
        return self._apply(_lib.VELK_RemapBitmapIntensity, levels, _CHANNELS[channel])


# Plane sets: the library's kind and the order planes are answered in (the
# library's 'BGR' set comes blue first).
_PLANE_SETS = {'rgb': (constants.PLANES_BGR, (2, 1, 0)), 'cmyk': (constants.PLANES_CMYK, (0, 1, 2, 3)),
               'cmy': (constants.PLANES_CMY, (0, 1, 2)), 'hsv': (constants.PLANES_HSV, (0, 1, 2)),
               'hls': (constants.PLANES_HLS, (0, 1, 2))}


def merge(planes, kind='rgb'):
    """A 24-bit image built from gray planes, as separate() gives them."""
    code, order = _PLANE_SETS[kind]
    ordered = [None] * len(order)
    for position, index in enumerate(order):
        ordered[index] = planes[position]
    storage = _Storage()
    pointers = (ctypes.POINTER(_BitmapDesc) * len(ordered))(*[ctypes.pointer(p._storage.desc) for p in ordered])
    _check(_lib.VELK_ColorMergeBitmap(storage.ref, pointers, code))
    return Image(storage)


def _colorref(color):
    red, green, blue = color
    return red | green << 8 | blue << 16


def open(source, page=None, bits=0, auto_orient=False):
    """An Image from a path or the bytes of a file, at the file's own depth
    (or `bits` per pixel), deep pixels in red-green-blue order. `page`
    picks the page of a multi-page file (a process-wide setting). With
    `auto_orient` a JPEG photograph is turned and mirrored upright as its
    camera recorded."""
    if page is not None:
        options = _TiffOptions(XResolution=150, YResolution=150, Word3=2, PageNumber=page)
        _check(_lib.VELK_SetTIFFOption(ctypes.byref(options)))
    storage = _Storage()
    if isinstance(source, (bytes, bytearray, memoryview)):
        data = bytes(source)
        _check(_lib.VELK_LoadBitmapMemory(data, storage.ref, bits, constants.ORDER_RGB, len(data)))
    else:
        _check(_lib.VELK_LoadBitmap(_fsname(source), storage.ref, bits, constants.ORDER_RGB),
               os.fspath(source))
    image = Image(storage)
    if auto_orient:
        orientation = info(source).orientation
        if orientation > 1:
            image._apply(_lib.velk_orient_bitmap, orientation)
    return image


def new(width, height, bits=24, color=None):
    """A new image; 8-bit images get the gray palette (bits=0 asks the same)."""
    storage = _Storage()
    _check(_lib.VELK_CreateBitmap(storage.ref, constants.MEMKIND_ANY, width, height,
                                  0 if bits == 8 else bits, constants.ORDER_RGB, None,
                                  constants.TOP_LEFT))
    image = Image(storage)
    if color is not None:
        image.fill(color)
    return image


def fromarray(array):
    """An Image holding a copy of a uint8 array: H x W (8-bit gray), H x W x 3
    (RGB) or H x W x 4 (32-bit, the fourth channel kept)."""
    import numpy
    array = numpy.asarray(array)
    if array.dtype != numpy.uint8 or array.ndim not in (2, 3) or (array.ndim == 3 and array.shape[2] not in (3, 4)):
        raise ValueError('an H x W, H x W x 3 or H x W x 4 array of uint8 is wanted')
    height, width = array.shape[:2]
    bits = 8 if array.ndim == 2 else 8 * array.shape[2]
    image = new(width, height, bits)
    desc = image._storage.desc
    rows = numpy.ascontiguousarray(array.reshape(height, -1))
    _lib.VELK_AccessBitmap(image._storage.ref)
    try:
        for y in range(height):
            _lib.VELK_PutBitmapRow(image._storage.ref, rows[y].ctypes.data, y, rows.shape[1])
    finally:
        _lib.VELK_ReleaseBitmap(image._storage.ref)
    assert desc.ViewPerspective == constants.TOP_LEFT
    return image


# ---- Scanners ---------------------------------------------------------------

# Pixel type and bits per sample of each scanning mode.
_SCAN_MODES = {'color': (2, 8), 'gray': (1, 8), 'bw': (0, 1)}


def _scan_test_mode(test):
    # Read by the SANE source when it starts SANE: only its virtual test
    # device, never the system's SANE configuration.
    if test:
        os.environ['VELK_SANE_TEST'] = '1'


def scan_sources(test=False):
    """The product names of the installed scanner sources (test: only
    SANE's virtual test device among SANE's)."""
    _scan_test_mode(test)
    names = []

    def add(name, length, data):
        names.append(name.decode('utf-8', 'replace'))
        return 1

    _check(_native.lib.VELK_TwainEnumSources(None, _native.TwainSourceCallback(add), None))
    return names


def scan(source=None, dpi=None, mode=None, count=1, test=False):
    """Images from a scanner, as a list: `count` of them (several come from
    the document feeder when there is one; the list is shorter when the
    source has no more). `source` is a name scan_sources() gives (None: the
    default source), `mode` 'color', 'gray' or 'bw', `dpi` the resolution."""
    if mode is not None and mode not in _SCAN_MODES:
        raise ValueError('mode is color, gray or bw')
    _scan_test_mode(test)
    props = _native.TwainProperties(ProductName=b'velk for Python', TransferCount=count)
    props.SourceName = (source or '').encode('utf-8')[:33]
    props.PixelType, props.BitDepth = _SCAN_MODES[mode] if mode else (-1, -1)
    props.Resolution = dpi if dpi else -1
    props.FrameLeft = props.FrameTop = props.FrameWidth = props.FrameHeight = -1
    _check(_native.lib.VELK_TwainSetProps(None, ctypes.byref(props)), source)
    images = []

    def keep(desc, data):
        storage = _Storage()
        status = _native.lib.VELK_CopyBitmap(storage.ref, desc)
        if status != 1:
            return status
        images.append(Image(storage))
        return 1

    work = _Storage()
    _check(_native.lib.VELK_TwainAcquireExt(None, work.ref, 0, _native.TwainImageCallback(keep), None),
           source)
    return images


from . import batch  # noqa: E402  (velk.batch.convert)
