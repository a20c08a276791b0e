"""The library itself: where libvelk is found, its records as ctypes
structures, and the signatures of the functions the package calls."""
import ctypes
import ctypes.util
import os

_HERE = os.path.dirname(os.path.abspath(__file__))


def _candidates():
    """Where the shared library may be, most specific first."""
    named = os.environ.get('VELK_LIBRARY')
    if named:
        yield named
    # Installed: the install wrote down where the library lies.
    try:
        from ._libdir import LIBDIR
        yield os.path.join(_HERE, LIBDIR, 'libvelk.so.5')
    except ImportError:
        pass
    # The source tree's build directory.
    yield os.path.join(_HERE, '..', '..', 'build', 'libvelk.so.5')
    found = ctypes.util.find_library('velk')
    if found:
        yield found
    yield 'libvelk.so.5'


def _load():
    errors = []
    for path in _candidates():
        if os.path.sep in path and not os.path.exists(path):
            continue
        try:
            return ctypes.CDLL(path)
        except OSError as error:
            errors.append('%s: %s' % (path, error))
    raise ImportError('libvelk.so.5 not found (set VELK_LIBRARY): ' + '; '.join(errors))


lib = _load()


class RGBQUAD(ctypes.Structure):
    _fields_ = [('rgbBlue', ctypes.c_uint8), ('rgbGreen', ctypes.c_uint8),
                ('rgbRed', ctypes.c_uint8), ('rgbReserved', ctypes.c_uint8)]


class BITMAPINFOHEADER(ctypes.Structure):
    _fields_ = [('biSize', ctypes.c_uint32), ('biWidth', ctypes.c_int32),
                ('biHeight', ctypes.c_int32), ('biPlanes', ctypes.c_uint16),
                ('biBitCount', ctypes.c_uint16), ('biCompression', ctypes.c_uint32),
                ('biSizeImage', ctypes.c_uint32), ('biXPelsPerMeter', ctypes.c_int32),
                ('biYPelsPerMeter', ctypes.c_int32), ('biClrUsed', ctypes.c_uint32),
                ('biClrImportant', ctypes.c_uint32)]


class RECT(ctypes.Structure):
    _fields_ = [('left', ctypes.c_int32), ('top', ctypes.c_int32),
                ('right', ctypes.c_int32), ('bottom', ctypes.c_int32)]


class BitmapDesc(ctypes.Structure):
    _fields_ = [('Storage', ctypes.c_void_p), ('Data', ctypes.c_void_p),
                ('Reserved1', ctypes.c_uint8 * 32), ('OriginalFormat', ctypes.c_int32),
                ('Width', ctypes.c_int32), ('Height', ctypes.c_int32),
                ('BitsPerPixel', ctypes.c_int32), ('BytesPerLine', ctypes.c_int32),
                ('CurrentRowOffset', ctypes.c_int32), ('CurrentRow', ctypes.c_int32),
                ('DisplayOffsetX', ctypes.c_int32), ('DisplayOffsetY', ctypes.c_int32),
                ('Flags', ctypes.c_uint32), ('ColorCount', ctypes.c_int32),
                ('BitmapInfo', BITMAPINFOHEADER), ('Palette', RGBQUAD * 256),
                ('PaletteHandle', ctypes.c_void_p), ('FixedPaletteHandle', ctypes.c_void_p),
                ('DisplayRect', RECT), ('ViewPerspective', ctypes.c_int32),
                ('Order', ctypes.c_int32), ('Size', ctypes.c_int32),
                ('Reserved2', ctypes.c_int32), ('DitherContext', ctypes.c_void_p),
                ('DitheringMethod', ctypes.c_int32), ('Reserved3', ctypes.c_uint8 * 60),
                ('XResolution', ctypes.c_int32), ('YResolution', ctypes.c_int32),
                ('Reserved4', ctypes.c_int32 * 4)]


class ImageFileInfo(ctypes.Structure):
    _fields_ = [('Format', ctypes.c_uint8), ('Name', ctypes.c_char * 15),
                ('Width', ctypes.c_int32), ('Height', ctypes.c_int32),
                ('BitsPerPixel', ctypes.c_int32), ('SizeDisk', ctypes.c_int32),
                ('SizeMem', ctypes.c_int32), ('Compression', ctypes.c_char * 20),
                ('ViewPerspective', ctypes.c_int32), ('Order', ctypes.c_int32),
                ('Page', ctypes.c_int32), ('Extra', ctypes.c_int32 * 4),
                ('HeaderSize', ctypes.c_int32)]


class TiffOptions(ctypes.Structure):
    _fields_ = [('XResolution', ctypes.c_int32), ('YResolution', ctypes.c_int32),
                ('Word3', ctypes.c_int32), ('Word4', ctypes.c_int32),
                ('PageNumber', ctypes.c_int32), ('Reserved', ctypes.c_int32 * 31)]


StatusCallback = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_int)

class TwainProperties(ctypes.Structure):
    _fields_ = [('Manufacturer', ctypes.c_char * 34), ('ProductFamily', ctypes.c_char * 34),
                ('ProductName', ctypes.c_char * 34), ('SourceName', ctypes.c_char * 34),
                ('TransferCount', ctypes.c_int32), ('PixelType', ctypes.c_int32),
                ('BitDepth', ctypes.c_int32), ('Resolution', ctypes.c_int32),
                ('FrameLeft', ctypes.c_int32), ('FrameTop', ctypes.c_int32),
                ('FrameWidth', ctypes.c_int32), ('FrameHeight', ctypes.c_int32)]


_desc = ctypes.POINTER(BitmapDesc)
# Callbacks of the scanner calls: a source's name, an image taken.
TwainSourceCallback = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p)
TwainImageCallback = ctypes.CFUNCTYPE(ctypes.c_int, _desc, ctypes.c_void_p)
_int = ctypes.c_int
_u32 = ctypes.c_uint32
_status = ctypes.c_int32

# name: (result, argument types). Every function the package calls is here,
# so a wrong call fails in ctypes rather than in the library.
_SIGNATURES = {
    'velk_status_text': (ctypes.c_char_p, [_status]),
    'velk_set_limits': (None, [ctypes.c_int64, ctypes.c_int64]),
    'velk_get_limits': (None, [ctypes.POINTER(ctypes.c_int64), ctypes.POINTER(ctypes.c_int64)]),
    'velk_global_lock': (ctypes.c_void_p, [ctypes.c_void_p]),
    'velk_global_unlock': (_int, [ctypes.c_void_p]),
    'velk_global_free': (None, [ctypes.c_void_p]),
    'VELK_SetStatusCallBack': (ctypes.c_void_p, [ctypes.c_void_p]),
    'VELK_CreateBitmap': (_status, [_desc, _int, _int, _int, _int, _int, ctypes.POINTER(RGBQUAD), _int]),
    'VELK_FreeBitmap': (None, [_desc]),
    'VELK_AccessBitmap': (None, [_desc]),
    'VELK_ReleaseBitmap': (None, [_desc]),
    'VELK_CopyBitmap': (_status, [_desc, _desc]),
    'VELK_CopyBitmapRect': (_status, [_desc, _desc, _int, _int, _int, _int]),
    'VELK_FillBitmap': (_status, [_desc, _u32]),
    'VELK_GetBitmapRow': (_int, [_desc, ctypes.c_void_p, _int, _int]),
    'VELK_PutBitmapRow': (_int, [_desc, ctypes.c_void_p, _int, _int]),
    'VELK_GetPixelColor': (_u32, [_desc, _int, _int]),
    'VELK_PutPixelColor': (_status, [_desc, _int, _int, _u32]),
    'VELK_GetBitmapColors': (_status, [_desc, _int, _int, ctypes.POINTER(RGBQUAD)]),
    'VELK_FileInfo': (_status, [ctypes.c_char_p, ctypes.POINTER(ImageFileInfo)]),
    'VELK_FileInfoMemory': (_status, [ctypes.c_void_p, ctypes.POINTER(ImageFileInfo), _int]),
    'VELK_SetTIFFOption': (_status, [ctypes.POINTER(TiffOptions)]),
    'VELK_LoadBitmap': (_status, [ctypes.c_char_p, _desc, _int, _int]),
    'VELK_LoadBitmapMemory': (_status, [ctypes.c_void_p, _desc, _int, _int, _int]),
    'VELK_SaveBitmap': (_status, [ctypes.c_char_p, _desc, _int, _int, _int]),
    'VELK_SaveBitmapMemory': (_status, [ctypes.POINTER(ctypes.c_void_p), _desc, _int, _int, _int,
                                        ctypes.POINTER(ctypes.c_int32)]),
    'VELK_SizeBitmap': (_status, [_desc, _int, _int]),
    'VELK_ResampleBitmap': (_status, [_desc, _int, _int]),
    'VELK_DitherBitmap': (_status, [_desc, _int, _int]),
    'VELK_ColorResBitmap': (_status, [_desc, _desc, _int, _u32, ctypes.POINTER(RGBQUAD), _int,
                                      ctypes.c_void_p, ctypes.c_void_p]),
    'VELK_OptimizeBitmap': (_status, [_desc, _desc, _int, _int]),
    'VELK_GrayScaleBitmap': (_status, [_desc]),
    'VELK_HalfToneBitmapExt': (_status, [_desc, _int, _int]),
    'VELK_ChangeBitmapIntensity': (_status, [_desc, _int]),
    'VELK_ChangeBitmapContrast': (_status, [_desc, _int]),
    'VELK_GammaCorrectBitmap': (_status, [_desc, _u32]),
    'VELK_PosterizeBitmap': (_status, [_desc, _int]),
    'VELK_InvertBitmap': (_status, [_desc]),
    'VELK_IntensityDetectBitmap': (_status, [_desc, _int, _int]),
    'VELK_GetBitmapHistogram': (_status, [_desc, ctypes.POINTER(ctypes.c_uint32), _u32]),
    'VELK_HistoEqualizeBitmap': (_status, [_desc]),
    'VELK_StretchBitmapIntensity': (_status, [_desc]),
    'VELK_ChangeBitmapHue': (_status, [_desc, _int]),
    'VELK_ChangeBitmapSaturation': (_status, [_desc, _int]),
    'VELK_SharpenBitmap': (_status, [_desc, _int]),
    'VELK_EmbossBitmap': (_status, [_desc, _int, _int]),
    'VELK_AverageFilterBitmap': (_status, [_desc, _int]),
    'VELK_MedianFilterBitmap': (_status, [_desc, _int]),
    'VELK_MosaicBitmap': (_status, [_desc, _int]),
    'VELK_AddBitmapNoise': (_status, [_desc, _int, _u32]),
    'VELK_RotateBitmapFine': (_status, [_desc, _int, _int, _u32]),
    'VELK_ShearBitmap': (_status, [_desc, _int, _int, _u32]),
    'VELK_FlipBitmap': (_status, [_desc]),
    'VELK_CombineBitmap': (_status, [_desc, _int, _int, _int, _int, _desc, _int, _int, _u32]),
    'VELK_UnderlayBitmap': (_status, [_desc, _desc, _int]),
    'VELK_ColorSeparateBitmap': (_status, [_desc, ctypes.POINTER(_desc), _int]),
    'VELK_ColorMergeBitmap': (_status, [_desc, ctypes.POINTER(_desc), _int]),
    'VELK_SpatialFilterBitmap': (_status, [_desc, ctypes.c_void_p]),
    'VELK_RemapBitmapIntensity': (_status, [_desc, ctypes.POINTER(ctypes.c_uint8), _u32]),
    'VELK_ReverseBitmap': (_status, [_desc]),
    'velk_orient_bitmap': (_status, [_desc, _int]),
    'VELK_TwainEnumSources': (_int, [ctypes.c_void_p, TwainSourceCallback, ctypes.c_void_p]),
    'VELK_TwainSetProps': (_status, [ctypes.c_void_p, ctypes.POINTER(TwainProperties)]),
    'VELK_TwainAcquireExt': (_status, [ctypes.c_void_p, _desc, _int, TwainImageCallback, ctypes.c_void_p]),
}

for _name, (_result, _arguments) in _SIGNATURES.items():
    _function = getattr(lib, _name)
    _function.restype = _result
    _function.argtypes = _arguments
