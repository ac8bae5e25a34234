#!/usr/bin/env python3
"""Patch counts of MIDI files as read by mido, an independent parser.

The counting rules are quirvel's: tracks in file order, the channel's last
program change applies (also across tracks of one file, reset for every
file), a note-on with a velocity above 0 counts under the channel's program,
or under 128 + key on channel index 9; notes before any program change on
their channel count nothing.

    mido_counts.py files FILE...   one line per file: NAME<TAB>INDEX:COUNT ...
    mido_counts.py wad FILE        the MIDI lumps of a WAD archive, summed:
                                   a line "items N" and a line of counts
"""
import io
import struct
import sys

import mido


def count(midi, counts):
    program = {}
    for track in midi.tracks:
        for msg in track:
            if msg.type == 'program_change':
                program[msg.channel] = msg.program
            elif msg.type == 'note_on' and msg.velocity > 0:
                if msg.channel == 9:
                    key = 128 + msg.note
                elif msg.channel in program:
                    key = program[msg.channel]
                else:
                    continue
                counts[key] = counts.get(key, 0) + 1


def line(counts):
    return ' '.join('%d:%d' % (k, counts[k]) for k in sorted(counts))


def main(argv):
    if len(argv) >= 3 and argv[1] == 'files':
        for name in argv[2:]:
            counts = {}
            count(mido.MidiFile(name), counts)
            print('%s\t%s' % (name, line(counts)))
        return 0
    if len(argv) == 3 and argv[1] == 'wad':
        data = open(argv[2], 'rb').read()
        _, lumps, directory = struct.unpack_from('<4sii', data, 0)
        counts = {}
        items = 0
        for i in range(lumps):
            pos, size, _ = struct.unpack_from('<ii8s', data, directory + 16 * i)
            if data[pos:pos + 4] == b'MThd':
                items += 1
                count(mido.MidiFile(file=io.BytesIO(data[pos:pos + size])), counts)
        print('items %d' % items)
        print(line(counts))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
