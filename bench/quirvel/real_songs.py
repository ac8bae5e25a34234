#!/usr/bin/env python3
"""Copies the real songs of Debian's music packages into a tree.

    real_songs.py DIR FILES    FILES copies, in folders of 100, of every
                               Standard MIDI file of openttd-openmsx and every
                               music lump of freedoom's WADs in turn; prints
                               the number of distinct songs and the bytes
                               written, or nothing when no song is installed.
"""
import glob
import os
import struct
import sys


def songs():
    found = []
    for name in sorted(glob.glob('/usr/share/games/openttd/baseset/openmsx/*.mid')):
        with open(name, 'rb') as f:
            found.append(f.read())
    for wad in ('/usr/share/games/doom/freedoom1.wad', '/usr/share/games/doom/freedoom2.wad'):
        if not os.path.exists(wad):
            continue
        with open(wad, 'rb') as f:
            data = f.read()
        _, lumps, directory = struct.unpack_from('<4sii', data, 0)
        for i in range(lumps):
            pos, size, _ = struct.unpack_from('<ii8s', data, directory + 16 * i)
            if data[pos:pos + 4] == b'MThd':
                found.append(data[pos:pos + size])
    return found


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    out, count = argv[1], int(argv[2])
    music = songs()
    if not music:
        return 0
    total = 0
    for i in range(count):
        if i % 100 == 0:
            folder = os.path.join(out, 'set%d' % (i // 1000), 'part%d' % (i // 100))
            os.makedirs(folder, exist_ok=True)
        song = music[i % len(music)]
        with open(os.path.join(folder, 'song%d.mid' % i), 'wb') as f:
            f.write(song)
        total += len(song)
    print(len(music), total)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
