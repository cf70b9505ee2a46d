#!/usr/bin/env python3
"""The disk's price of one durable commit, without the database.

A commit of the simulator's store appends its pages to SQLite's write-ahead
log, each page behind a 24-byte frame header, and syncs the log; after a
checkpoint the log is written again from its start, so in steady state the
frames overwrite blocks that the log already holds. This writes the same
pattern into a file of the same size and times each write-and-fdatasync:
frames of as many pages as asked (by default 8 and 1; a sequential market
order of the round trip writes six, eight when it opens a new page of the
history: bench/load/commit_pages.sh counts them), and, for
comparison, one 4 KiB block overwritten in place again and again, the
cheapest sync there is.

    bench/load/commit_sync_probe.py [FOLDER] [--commits 600] [--pages 8 1]

FOLDER is where the file goes (default: the current folder); put it on the
disk the data folder lives on. The file is removed at the end.
"""

import argparse
import os
import time

FRAME_HEADER = 24
PAGE = 4096
LOG_SIZE = 4 * 1024 * 1024  # the log's size between checkpoints (1000 pages)


def percentile(samples, share):
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, int(len(ordered) * share))]


def commits_of(frames, commits, path):
    fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_TRUNC, 0o600)
    try:
        os.pwrite(fd, bytes(LOG_SIZE + 65536), 0)
        os.fsync(fd)
        header, page = os.urandom(FRAME_HEADER), os.urandom(PAGE)
        offset, times = 32, []
        for _ in range(commits):
            start = time.perf_counter()
            for _ in range(frames):
                os.pwrite(fd, header, offset)
                os.pwrite(fd, page, offset + FRAME_HEADER)
                offset += FRAME_HEADER + PAGE
            os.fdatasync(fd)
            times.append(time.perf_counter() - start)
            if offset > LOG_SIZE:
                offset = 32
        return times
    finally:
        os.close(fd)


def one_block_in_place(commits, path):
    fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_TRUNC, 0o600)
    try:
        block = os.urandom(PAGE)
        os.pwrite(fd, block, 0)
        os.fsync(fd)
        times = []
        for _ in range(commits):
            start = time.perf_counter()
            os.pwrite(fd, block, 0)
            os.fdatasync(fd)
            times.append(time.perf_counter() - start)
        return times
    finally:
        os.close(fd)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", nargs="?", default=".")
    parser.add_argument("--commits", type=int, default=600)
    parser.add_argument("--pages", type=int, nargs="+", default=[8, 1])
    args = parser.parse_args()
    commits = max(10, min(args.commits, 100000))
    pages = [max(1, min(count, 100)) for count in args.pages]
    path = os.path.join(args.folder, f"commit-sync-probe-{os.getpid()}.bin")
    try:
        runs = [(f"commit of {count} page{'s' if count > 1 else ''}", commits_of(count, commits, path))
                for count in pages]
        runs.append(("one 4 KiB block in place", one_block_in_place(commits, path)))
    finally:
        if os.path.exists(path):
            os.remove(path)
    for name, times in runs:
        print(f"{name:26s} p50 {percentile(times, 0.5) * 1e3:.3f} ms  "
              f"p90 {percentile(times, 0.9) * 1e3:.3f} ms  ({len(times)})")


if __name__ == "__main__":
    main()
