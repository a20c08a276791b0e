#!/usr/bin/env python3
"""Converts every image of a folder to TIFF on a Dask cluster.

    python3 batch_on_dask.py IN_DIR OUT_DIR [SCHEDULER_ADDRESS]

Without a scheduler address a cluster of four local worker processes is
started. Every worker must see IN_DIR and OUT_DIR under the same paths (a
shared file system) and have the velk package and library installed."""
import os
import sys

from dask.distributed import Client, LocalCluster

import velk


def main():
    in_dir, out_dir = sys.argv[1], sys.argv[2]
    paths = [os.path.join(in_dir, name) for name in sorted(os.listdir(in_dir))]
    if len(sys.argv) > 3:
        client = Client(sys.argv[3])
    else:
        client = Client(LocalCluster(n_workers=4, threads_per_worker=1, dashboard_address=None))
    with client:
        results = velk.batch.convert(paths, out_dir, 'tiff', client=client)
    for result in results:
        print(result.source, '->', result.output if result.ok else 'FAILED: ' + result.error)
    return 0 if all(r.ok for r in results) else 1


if __name__ == '__main__':
    sys.exit(main())
