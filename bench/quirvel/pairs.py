#!/usr/bin/env python3
"""Whole-process timings of quirvel against a reference, taken in pairs.

Each figure is the median, over ROUNDS pairs run one after the other
(A B A B ...), of the time of A over the time of B in the same pair, so that
whatever else the machine does weighs on both alike. The inputs sit in the
page cache as a user's files do: written, flushed to the disk, and read once
by another program before the first pair. The minimum, median and maximum
of the ratios and the median times go to standard error.
"""
import os
import statistics
import subprocess
import sys
import time


class Command:
    def __init__(self, args, cwd=None, env=None, stdin=None):
        self.args = args
        self.cwd = cwd
        self.env = dict(os.environ, **(env or {}))
        self.stdin = stdin

    def run(self):
        stdin = open(self.stdin, 'rb') if self.stdin else subprocess.DEVNULL
        try:
            t0 = time.perf_counter()
            subprocess.run(self.args, cwd=self.cwd, env=self.env, stdin=stdin, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=False)
            return time.perf_counter() - t0
        finally:
            if self.stdin:
                stdin.close()


def settle(paths):
    """Flushes the written inputs and has cat read them once."""
    os.sync()
    for i in range(0, len(paths), 500):
        subprocess.run(['cat'] + paths[i:i + 500], stdout=subprocess.DEVNULL, check=True)


def pairs(a, b, rounds):
    """The times of A and B, and their ratios, pair by pair."""
    a.run()  # one of each first: the program's own pages in the cache too
    b.run()
    ta, tb = [], []
    for _ in range(rounds):
        ta.append(a.run())
        tb.append(b.run())
    return ta, tb, [x / y for x, y in zip(ta, tb)]


def figure(name, a, b, rounds, unit='x'):
    ta, tb, ratios = pairs(a, b, rounds)
    value = statistics.median(ratios)
    print('figure %s %.2f %s' % (name, value, unit), flush=True)
    print('  %s: ratio min %.3f median %.3f max %.3f over %d pairs; median %.1f ms against %.1f ms' %
          (name, min(ratios), value, max(ratios), rounds, statistics.median(ta) * 1e3, statistics.median(tb) * 1e3),
          file=sys.stderr, flush=True)
    return value


def seconds(name, a, rounds, scale=1.0, unit='s'):
    """The median time of A alone, times scale (for figures that are times)."""
    a.run()
    t = [a.run() for _ in range(rounds)]
    value = statistics.median(t) * scale
    print('figure %s %.2f %s' % (name, value, unit), flush=True)
    print('  %s: min %.3f median %.3f max %.3f over %d runs' % (name, min(t) * scale, value, max(t) * scale, rounds),
          file=sys.stderr, flush=True)
    return value
