"""Converting many files at once: on a Dask cluster when one is given, else
in a pool of local processes. Every worker process loads its own copy of
the library, whose settings are per process.

    from dask.distributed import Client
    results = velk.batch.convert(paths, 'out', 'tiff', client=Client('scheduler:8786'))
    failed = [r for r in results if not r.ok]
"""
import concurrent.futures
import os


class Result:
    """The outcome of one file: its output path, or the error that stopped it."""

    def __init__(self, source, output=None, error=None):
        self.source, self.output, self.error = source, output, error

    @property
    def ok(self):
        return self.error is None

    def __repr__(self):
        return '<Result %s -> %s>' % (self.source, self.output if self.ok else self.error)


def output_path(source, out_dir, format):
    """Where a source file lands: its name with the format's first extension."""
    from . import FORMATS
    extensions = FORMATS[format][1] if format in FORMATS else ()
    stem = os.path.splitext(os.path.basename(source))[0]
    return os.path.join(out_dir, stem + (extensions[0] if extensions else '.' + format))


def convert_one(source, out_dir, format, depth=None, quality=0):
    """Converts one file; runs in the worker. Never raises: the error is in
    the result."""
    import velk
    target = output_path(source, out_dir, format)
    try:
        velk.open(source).save(target, format=format, depth=depth, quality=quality)
        return Result(source, target)
    except (velk.VelkError, OSError, ValueError) as error:
        return Result(source, error=str(error))


def convert(paths, out_dir, format, depth=None, quality=0, client=None, workers=None):
    """Converts every path into out_dir in the named format; answers a Result
    per path, in the order given. With a dask.distributed Client the files
    are converted on its workers (who must see the same paths), else on
    `workers` local processes (default: one per core)."""
    paths = [os.fspath(p) for p in paths]
    os.makedirs(out_dir, exist_ok=True)
    if client is not None:
        futures = client.map(convert_one, paths, out_dir=out_dir, format=format, depth=depth,
                             quality=quality, pure=False)
        return client.gather(futures)
    with concurrent.futures.ProcessPoolExecutor(max_workers=workers) as pool:
        jobs = [pool.submit(convert_one, p, out_dir, format, depth, quality) for p in paths]
        return [job.result() for job in jobs]
