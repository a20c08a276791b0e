"""The Python package against the C library: the same pixels as the library
hands the command-line tool, errors as exceptions, arrays without copies,
batch conversion in local processes and on a Dask cluster."""
import glob
import os
import subprocess
import sys
import tempfile
import unittest
import warnings

import velk

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
SHARED = os.environ.get('VELK_SHARED_DIR', os.path.join(os.path.dirname(SOURCE), 'shared'))
CLI = os.environ.get('VELK_CLI')

try:
    import numpy
except ImportError:  # everything but arrays works without numpy
    numpy = None
try:
    from PIL import Image as PillowImage
except ImportError:
    PillowImage = None


def picture(width=37, height=23):
    y, x = numpy.mgrid[0:height, 0:width]
    return numpy.dstack([(x * 7) % 256, (y * 11) % 256, ((x + y) * 3) % 256]).astype(numpy.uint8)


def rgb_of(image):
    """An image's pixels as H x W x 3 RGB, palette images through their colors."""
    array = numpy.asarray(image)
    if array.ndim == 2:
        return numpy.array(image.palette, numpy.uint8)[array]
    return array


class Constants(unittest.TestCase):
    def test_the_constants_are_those_of_the_header(self):
        with tempfile.TemporaryDirectory() as work:
            made = os.path.join(work, 'constants.py')
            subprocess.run([sys.executable, os.path.join(SOURCE, 'python', 'make_constants.py'),
                            os.path.join(SOURCE, 'include', 'velk.h'), made], check=True)
            with open(made) as fresh, open(os.path.join(SOURCE, 'python', 'velk', '_constants.py')) as kept:
                self.assertEqual(fresh.read(), kept.read(), 'run python/make_constants.py again')


class Errors(unittest.TestCase):
    def test_failures_raise_with_the_code_and_its_text(self):
        cases = [(b'not an image at all, just some text', velk.STATUS_FORMAT_NOT_RECOGNISED),
                 (b'', velk.STATUS_READ_FAILED)]
        for data, code in cases:
            with self.assertRaises(velk.VelkError) as caught:
                velk.open(data)
            self.assertEqual(caught.exception.code, code, data)
            self.assertEqual(caught.exception.name, {v: k for k, v in vars(velk.constants).items()
                                                     if k.startswith('STATUS_')}[code])
        with self.assertRaises(velk.VelkError) as caught:
            velk.open('/nonexistent/picture.bmp')
        self.assertEqual(caught.exception.code, velk.STATUS_OPEN_FAILED)
        self.assertIn('/nonexistent/picture.bmp', str(caught.exception))
        with self.assertRaises(ValueError):
            velk.new(4, 4).save('/tmp/x.unknown-extension')

    def test_a_truncated_file_raises(self):
        whole = velk.new(31, 17, 24, (200, 10, 10)).tobytes('bmp')
        with self.assertRaises(velk.VelkError) as caught:
            velk.open(whole[:len(whole) // 2])
        self.assertEqual(caught.exception.code, velk.STATUS_READ_FAILED)

    @unittest.skipIf(numpy is None, 'numpy is not installed')
    def test_a_camera_orientation_is_applied_on_request(self):
        import struct
        stored = velk.fromarray(picture()).tobytes('jpeg', quality=20)
        # An Exif segment saying the picture is stored a quarter turn back.
        tiff = b'MM\x00\x2a\x00\x00\x00\x08\x00\x01' + struct.pack('>HHIHH', 274, 3, 1, 6, 0) + b'\x00' * 4
        exif = b'Exif\x00\x00' + tiff
        data = stored[:2] + b'\xff\xe1' + struct.pack('>H', len(exif) + 2) + exif + stored[2:]
        self.assertEqual(velk.info(data).orientation, 6)
        self.assertEqual(velk.info(stored).orientation, 0)
        plain = velk.open(data)
        upright = velk.open(data, auto_orient=True)
        self.assertEqual(upright.size, (plain.height, plain.width))
        numpy.testing.assert_array_equal(numpy.asarray(upright), numpy.rot90(numpy.asarray(plain), -1))

    def test_a_progress_callback_stops_the_operation(self):
        image = velk.new(64, 64, 24, (9, 9, 9))
        seen = []
        with velk.progress(lambda p: seen.append(p) or len(seen) < 3):
            with self.assertRaises(velk.VelkError) as caught:
                image.sharpen(500)
        self.assertEqual(caught.exception.code, 0)
        self.assertEqual(seen[0], 0)


@unittest.skipIf(numpy is None, 'numpy is not installed')
class Arrays(unittest.TestCase):
    def test_arrays_in_and_out_at_every_depth(self):
        rgb = picture()
        image = velk.fromarray(rgb)
        self.assertEqual((image.width, image.height, image.bits_per_pixel), (37, 23, 24))
        numpy.testing.assert_array_equal(numpy.asarray(image), rgb)
        gray = rgb[:, :, 1].copy()
        numpy.testing.assert_array_equal(numpy.asarray(velk.fromarray(gray)), gray)
        for bits in (1, 4, 8):  # palette depths, unpacked to one index a pixel
            reduced = image.copy().dither(bits, 'none')
            indices = numpy.asarray(reduced)
            self.assertEqual(indices.shape, (23, 37))
            self.assertLess(int(indices.max()), 1 << bits)
            for y, x in ((0, 0), (5, 36), (22, 17)):
                self.assertEqual(tuple(rgb_of(reduced)[y, x]), reduced.getpixel(x, y))

    def test_memory_images_are_shown_without_a_copy_and_stay_valid(self):
        image = velk.open(velk.fromarray(picture()).tobytes('bmp'))  # bottom row first, BGR
        array = numpy.asarray(image)
        self.assertLess(array.strides[0], 0, 'rows seen in place, bottom first')
        numpy.testing.assert_array_equal(array, picture())
        image.rotate(90)  # the array keeps the pixels it was taken from
        numpy.testing.assert_array_equal(array, picture())
        numpy.testing.assert_array_equal(numpy.asarray(image), numpy.rot90(picture(), -1))

    def test_operations_chain(self):
        image = velk.fromarray(picture()).flip().mirror()
        numpy.testing.assert_array_equal(numpy.asarray(image), picture()[::-1, ::-1])
        inverted = numpy.asarray(velk.fromarray(picture()).invert())
        numpy.testing.assert_array_equal(inverted, 255 - picture())
        crop = velk.fromarray(picture()).crop(3, 4, 10, 6)
        numpy.testing.assert_array_equal(numpy.asarray(crop), picture()[4:10, 3:13])
        self.assertEqual(sum(velk.fromarray(picture()).histogram('red')), 37 * 23)

    def test_compositing_planes_and_kernels(self):
        rgb = picture()
        planes = velk.fromarray(rgb).separate('rgb')
        for channel, plane in enumerate(planes):
            numpy.testing.assert_array_equal(numpy.asarray(plane), rgb[:, :, channel])
        numpy.testing.assert_array_equal(numpy.asarray(velk.merge(planes, 'rgb')), rgb)
        # A rectangle of another image added in, from the top left of both.
        other = numpy.full_like(rgb, 100)
        added = velk.fromarray(rgb).combine(velk.fromarray(other), velk.COMBINE_ADD, at=(5, 3),
                                            source_rect=(0, 0, 10, 4))
        expected = rgb.astype(int)
        expected[3:7, 5:15] = numpy.minimum(expected[3:7, 5:15] + 100, 255)
        numpy.testing.assert_array_equal(numpy.asarray(added), expected)
        # The identity kernel changes nothing; a table turning levels over inverts.
        numpy.testing.assert_array_equal(
            numpy.asarray(velk.fromarray(rgb).filter([[0, 0, 0], [0, 1, 0], [0, 0, 0]])), rgb)
        numpy.testing.assert_array_equal(numpy.asarray(velk.fromarray(rgb).remap(range(255, -1, -1))),
                                         255 - rgb)
        with self.assertRaises(ValueError):
            velk.fromarray(rgb).filter([[1, 1], [1]])


@unittest.skipIf(numpy is None or PillowImage is None or not CLI, 'needs numpy, Pillow and the velk tool')
class SameAsTheLibrary(unittest.TestCase):
    def test_the_shared_corpus_loads_to_the_pixels_the_tool_writes(self):
        files = [f for f in glob.glob(os.path.join(SHARED, 'corpus', '*', '*', '*'))
                 if os.path.isfile(f) and not f.endswith(('.txt', '.md', '.json', '.conf', '.html'))]
        if not files:
            self.skipTest('the shared corpus is not present')
        checked = 0
        with tempfile.TemporaryDirectory() as work:
            for path in sorted(files):
                try:
                    image = velk.open(path)
                except velk.VelkError:
                    continue  # files the library refuses are the C tests' business
                out = os.path.join(work, 'out.bmp')
                done = subprocess.run([CLI, 'convert', path, out, '--depth', '24'], capture_output=True)
                self.assertEqual(done.returncode, 0, path + ': ' + done.stderr.decode())
                expected = numpy.asarray(PillowImage.open(out).convert('RGB'))
                numpy.testing.assert_array_equal(rgb_of(image), expected, err_msg=path)
                checked += 1
        self.assertGreater(checked, 10)


@unittest.skipIf(numpy is None, 'numpy is not installed')
class Batch(unittest.TestCase):
    def make_sources(self, work, count=6):
        paths = []
        for i in range(count):
            path = os.path.join(work, 'in', 'picture%d.bmp' % i)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            velk.fromarray(numpy.roll(picture(), i, axis=1)).save(path)
            paths.append(path)
        with open(os.path.join(work, 'in', 'broken.bmp'), 'wb') as broken:
            broken.write(b'BM not really')
        return paths + [os.path.join(work, 'in', 'broken.bmp')]

    def check(self, results, paths):
        self.assertEqual([r.source for r in results], paths)
        self.assertFalse(results[-1].ok)
        for i, result in enumerate(results[:-1]):
            self.assertTrue(result.ok, result.error)
            numpy.testing.assert_array_equal(numpy.asarray(velk.open(result.output)),
                                             numpy.roll(picture(), i, axis=1))

    def test_local_processes(self):
        with tempfile.TemporaryDirectory() as work:
            paths = self.make_sources(work)
            self.check(velk.batch.convert(paths, os.path.join(work, 'out'), 'png', workers=2), paths)

    def test_a_dask_cluster_of_four_workers(self):
        try:
            from dask.distributed import Client, LocalCluster
        except ImportError:
            self.skipTest('dask.distributed is not installed')
        warnings.simplefilter('ignore', DeprecationWarning)  # the event loop's, not ours
        with tempfile.TemporaryDirectory() as work:
            paths = self.make_sources(work)
            with LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                              dashboard_address=None) as cluster, Client(cluster) as client:
                results = velk.batch.convert(paths, os.path.join(work, 'out'), 'tiff', client=client)
            self.check(results, paths)


class WithoutNumpy(unittest.TestCase):
    def test_everything_but_arrays_works_without_numpy(self):
        program = ('import sys; sys.modules["numpy"] = None\n'
                   'import velk\n'
                   'image = velk.new(20, 10, 24, (1, 2, 3)).rotate(90)\n'
                   'data = image.tobytes("png")\n'
                   'back = velk.open(data)\n'
                   'assert velk.info(data).width == 10 and back.getpixel(3, 5) == (1, 2, 3)\n'
                   'try:\n    import numpy\nexcept ImportError:\n    print("ok")\n')
        done = subprocess.run([sys.executable, '-c', program], capture_output=True, env=os.environ)
        self.assertEqual(done.stdout.strip(), b'ok', done.stderr.decode())


class Scanning(unittest.TestCase):
    """Images from the build tree's scripted source, and from SANE's virtual
    test device in test mode (never the system's SANE configuration)."""

    def test_the_scripted_source_gives_its_picture(self):
        self.assertIn('Scripted', velk.scan_sources(test=True))
        images = velk.scan('Scripted', test=True)
        self.assertEqual(len(images), 1)
        self.assertEqual(images[0].size, (16, 8))
        if numpy is not None:
            y, x = numpy.mgrid[0:8, 0:16]
            base = 7 * x + 13 * y
            want = numpy.dstack([(base + 100) % 256, (base + 50) % 256, base % 256]).astype(numpy.uint8)
            numpy.testing.assert_array_equal(numpy.asarray(images[0]), want)

    def test_three_pages_from_the_test_devices_feeder(self):
        if 'test:0' not in velk.scan_sources(test=True):
            self.skipTest('the SANE source or its test device is not there')
        images = velk.scan('test:0', dpi=20, mode='gray', count=3, test=True)
        self.assertEqual([image.size for image in images], [(62, 78)] * 3)
        self.assertEqual(images[0].bits_per_pixel, 8)

    def test_an_unknown_source_raises(self):
        with self.assertRaises(velk.VelkError) as caught:
            velk.scan('no such source', test=True)
        self.assertEqual(caught.exception.code, velk.STATUS_TWAIN_NO_SOURCE)
        with self.assertRaises(ValueError):
            velk.scan(mode='sepia')


if __name__ == '__main__':
    unittest.main()
