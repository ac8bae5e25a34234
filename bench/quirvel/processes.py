#!/usr/bin/env python3
"""quirvel's whole-process figures (see run), each taken by pairs.py.

    processes.py BIN WORK [ONLY]   BIN holds quirvel and midigen, WORK is a
                                   scratch directory; ONLY, a comma-separated
                                   list of parts (real, plain, scan, items,
                                   tiny, adversarial), limits the run.
"""
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pairs import Command, figure, seconds, settle  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def cores():
    return len(os.sched_getaffinity(0))


def listing(root):
    paths = []
    for d, _, names in os.walk(root):
        paths += [os.path.join(d, n) for n in names]
    return sorted(paths)


def write_list(paths, path):
    with open(path, 'wb') as f:
        f.write(b'\0'.join(p.encode() for p in paths) + b'\0')
    return path


def one_word(path, word):
    block = word * (1 << 20)
    with open(path, 'wb') as f:
        while f.tell() < (1 << 30):
            f.write(block[:min(len(block), (1 << 30) - f.tell())])


def tiny_items(path):
    """1 GiB of 64-byte Standard MIDI items back to back (16.7 M), each a
    program change and two notes, the programs turning over."""
    items = []
    for program in range(128):
        events = bytes([0x00, 0xC0, program])
        events += bytes([0x00, 0x90, 0x3C, 0x40, 0x10, 0x80, 0x3C, 0x40]) * 3
        events += bytes([0x00, 0x99, 36, 0x40, 0x00, 0xFF, 0x2F, 0x00])
        events += bytes(42 - len(events) - 4) + bytes([0x00, 0xFF, 0x2F, 0x00])
        track = b'MTrk' + len(events).to_bytes(4, 'big') + events
        item = b'MThd' + (6).to_bytes(4, 'big') + bytes([0, 0, 0, 1, 0, 96]) + track
        assert len(item) == 64
        items.append(item)
    block = b''.join(items) * ((1 << 20) // (64 * 128))
    with open(path, 'wb') as f:
        for _ in range(1024):
            f.write(block)


def main(argv):
    bin_dir, work = argv[1], argv[2]
    only = set(argv[3].split(',')) if len(argv) > 3 and argv[3] else None
    want = lambda part: only is None or part in only  # noqa: E731
    quirvel = os.path.join(bin_dir, 'quirvel')
    cwd = os.path.join(work, 'cwd')
    os.makedirs(cwd, exist_ok=True)
    n = cores()
    all_cores = lambda *args: Command([quirvel, *args], cwd=cwd)  # noqa: E731
    one_thread = lambda *args: Command([quirvel, *args], cwd=cwd, env={'QUIRVEL_JOBS': '1'})  # noqa: E731

    if want('real'):
        real = os.path.join(work, 'real')
        made = subprocess.run([sys.executable, os.path.join(HERE, 'real_songs.py'), real, '10000'],
                              capture_output=True, text=True, check=True).stdout.split()
        if made:
            paths = listing(real)
            files = write_list(paths, os.path.join(work, 'real.list'))
            settle(paths)
            spec = real + '/*.*'
            cat = Command(['xargs', '-0', 'cat'], stdin=files)
            # The files spread evenly over N cats at once.
            parallel_cat = Command(['xargs', '-0', '-P', str(n), '-n', str(-(-len(paths) // n)), 'cat'], stdin=files)
            figure('quirvel.real_vs_cat', all_cores('-S', spec), cat, 15)
            figure('quirvel.real_vs_parallel_cat', all_cores('-S', spec), parallel_cat, 15)
            figure('quirvel.parallel_speedup', one_thread('-S', spec), all_cores('-S', spec), 15)
            subprocess.run(['rm', '-rf', real], check=True)
        else:
            print('quirvel: no real songs (openttd-openmsx, freedoom); real_vs_cat, real_vs_parallel_cat and '
                  'parallel_speedup not measured', file=sys.stderr)

    if want('plain'):
        tree = os.path.join(work, 'tree')
        subprocess.run([os.path.join(bin_dir, 'midigen'), 'tree', tree, '5000', '200', '50'], check=True)
        paths = listing(tree)
        files = write_list(paths, os.path.join(work, 'tree.list'))
        settle(paths)
        figure('quirvel.plain_vs_cat', all_cores('-S', tree + '/*.*'), Command(['xargs', '-0', 'cat'], stdin=files),
               15)
        subprocess.run(['rm', '-rf', tree], check=True)

    def container(path, make, figures):
        make(path)
        settle([path])
        for f in figures:
            f(path)
        os.unlink(path)

    midigen = os.path.join(bin_dir, 'midigen')
    if want('scan'):
        container(os.path.join(work, 'empty.dat'),
                  lambda p: subprocess.run([midigen, 'container', p, '1024', '0'], check=True),
                  [lambda p: figure('quirvel.scan_vs_cat', all_cores('-F', p), Command(['cat', p]), 9),
                   lambda p: figure('quirvel.scan_vs_grep', all_cores('-F', p),
                                    Command(['grep', '-c', '-a', '-F', 'MThd', p]), 9)])
    if want('items'):
        container(os.path.join(work, 'items.dat'),
                  lambda p: subprocess.run([midigen, 'container', p, '1024', '2000'], check=True),
                  [lambda p: figure('quirvel.scan_items_vs_cat', all_cores('-F', p), Command(['cat', p]), 9)])
    if want('tiny'):
        container(os.path.join(work, 'tiny.dat'), tiny_items,
                  [lambda p: figure('quirvel.tiny_items_parallel_vs_one', all_cores('-F', p), one_thread('-F', p), 5)])
    if want('adversarial'):
        # 1 GiB of one word repeated, scanned on one thread: the median of
        # three runs of the slowest word.
        worst = 0.0
        for word in (b'FORM', b'MT', b'MThd'):
            path = os.path.join(work, 'word.dat')
            one_word(path, word)
            settle([path])
            run = one_thread('-F', path)
            run.run()
            t = statistics.median(run.run() for _ in range(3))
            print('  adversarial %s: median %.3f s' % (word.decode(), t), file=sys.stderr)
            worst = max(worst, t)
            os.unlink(path)
        print('figure quirvel.adversarial_s_per_gib %.2f s/GiB' % worst, flush=True)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
