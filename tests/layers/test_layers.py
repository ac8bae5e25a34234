#!/usr/bin/env python3
"""The layer check finds each kind of crossing, names its file and line,
and passes a tree that keeps to its layers.

    test_layers.py PATH-OF-tools/layers
"""
import os
import subprocess
import sys
import tempfile

CHECK = sys.argv[1]

# (file, text, expected line of output or None)
TREE = [
    ('host/window.cpp', '#include <SDL.h>\n', None),
    ('tests/host/test_keys.cpp', '#include <SDL_scancode.h>\n', None),
    ('vosk/platform/platform.h', '#include "machine/regs.h"\n', None),
    ('tests/vosk/fixture.h', '#include "machine/machine.h"\n', None),
    ('bench/machine/bench.cpp', '#include "vosk/platform/platform.h"\n', None),
    ('host/session.cpp', '#include "machine/machine.h"\n#include "vosk/include/protos.h"\n', None),
    ('vosk/display/screen.cpp', '// text\n#include <cstdint>\n  #  include "machine/vga.h"\n',
     'vosk/display/screen.cpp:3: the engine includes the machine outside vosk/platform/'),
    ('machine/pit.cpp', '#include "host/options.h"\n',
     'machine/pit.cpp:1: the machine includes host/'),
    ('machine/cpu.h', '\n#include "../vosk/include/typedefs.h"\n',
     'machine/cpu.h:2: the machine includes vosk/'),
    ('machine/vga.cpp', '#include <SDL2/SDL_video.h>\n',
     'machine/vga.cpp:1: SDL is included outside host/'),
    ('tests/machine/test_pit.cpp', '#include "vosk/platform/platform.h"\n',
     'tests/machine/test_pit.cpp:1: the machine\'s tests include vosk/ (the platform layer is tested in tests/vosk/)'),
    ('vosk/input/input.cpp', '#include "SDL_joystick.h"\n',
     'vosk/input/input.cpp:1: SDL is included outside host/'),
    ('quirvel/walk.cpp', '#include "vosk/include/basics.h"\n',
     'quirvel/walk.cpp:1: quirvel includes vosk/'),
    ('host/report.h', '#include "machine/state.h"\n#include "machine/timing.h"\n', None),
    ('vosk/control/main.cpp', '#include "host/session.h"\n',
     'vosk/control/main.cpp:1: the engine includes host/'),
    ('vosk/platform/platform.cpp', '#include "host/options.h"\n',
     'vosk/platform/platform.cpp:1: the engine includes host/'),
    ('host/script.cpp', '#include "machine/host_input.h"\n#include "machine/devices/gameport.h"\n',
     'host/script.cpp:2: the launcher includes a machine header beyond the facade and its plain types'),
    ('host/presenter.cpp', '#include <SDL.h>\n#include "machine/core/impl.h"\n',
     'host/presenter.cpp:2: the launcher includes a machine header beyond the facade and its plain types'),
    ('tests/host/test_waveform.cpp', '#include "machine/devices/vga.h"\n', None),
    # Devices in machine/devices/ against the rest of the machine.
    ('machine/devices/rtc.cpp',
     '#include "machine/devices/rtc.h"\n#include "machine/device.h"\n#include "machine/state.h"\n', None),
    ('machine/devices/text_mode.cpp', '#include "machine/devices/font_rom.h"\n#include "machine/devices/vga.h"\n', None),
    ('machine/core/scheduler.cpp', '#include "machine/core/impl.h"\n#include "machine/devices/pit.h"\n', None),
    ('machine/devices/keyboard.cpp', '#include "machine/devices/keyboard.h"\n#include "machine/core/impl.h"\n',
     'machine/devices/keyboard.cpp:2: a device reaches the machine\'s implementation (only machine/device.h and the plain types)'),
    ('machine/devices/gameport.h', '#include "machine/core/clock.h"\n',
     'machine/devices/gameport.h:1: a device reaches the machine\'s implementation (only machine/device.h and the plain types)'),
    ('machine/devices/serial.h', '#include "machine/firmware/bios.h"\n',
     'machine/devices/serial.h:1: a device reaches the machine\'s implementation (only machine/device.h and the plain types)'),
    ('host/window.h', '#include "machine/devices/vga.h"\n',
     'host/window.h:1: the launcher includes a machine header beyond the facade and its plain types'),
]


def run(root):
    p = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
    return p.returncode, p.stdout.splitlines()


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix='layers-test-') as root:
        for name, text, _ in TREE:
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w') as f:
                f.write(text)
        status, lines = run(root)
        expected = sorted(e for _, _, e in TREE if e)
        got = sorted(line.rsplit(':', 1)[0] if line.count(':') > 2 else line for line in lines)
        if status != 1:
            failures.append('status %d with crossings, expected 1' % status)
        if got != expected:
            failures.append('found:\n  %s\nexpected:\n  %s' % ('\n  '.join(lines), '\n  '.join(expected)))

        for name, _, e in TREE:
            if e:
                os.remove(os.path.join(root, name))
        status, lines = run(root)
        if status != 0:
            failures.append('status %d on a clean tree: %s' % (status, lines))
    for f in failures:
        print('FAIL:', f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
