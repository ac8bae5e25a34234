#!/usr/bin/env python3
"""An installed tree works from anywhere: `cmake --install` into a fresh
prefix gives both programs, the test picture, the manual pages and the
licences (the project's and the embedded font's), and the
installed vosk (and the build tree's), started in a directory without a
picture, shows the installed one (the same picture as a run on the
project's own), while a picture in the current directory is taken first.

    test_install.py CMAKE BUILD_DIR SOURCE_DIR
"""
import gzip
import json
import os
import shutil
import subprocess
import sys
import tempfile

cmake, build, source = sys.argv[1:4]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def run(argv, cwd):
    p = subprocess.run(argv, cwd=cwd, capture_output=True, text=True)
    return p.returncode, p.stdout, p.stderr


def vosk(binary, cwd, name, *extra):
    shot = os.path.join(cwd, name + '.png')
    report = os.path.join(cwd, name + '.json')
    status, out, err = run([binary, '--headless', '--screenshot', shot, '--report', report] + list(extra), cwd)
    check(status == 0, '%s: status %d, stderr %r' % (name, status, err))
    check(out == '', '%s: the program reported %r' % (name, out))
    if check(os.path.exists(report), name + ': no report'):
        r = json.load(open(report))
        check(r['end'] == 'exit' and r['exit_status'] == 0, '%s: ended %s' % (name, r['end']))
    picture = open(shot, 'rb').read() if os.path.exists(shot) else b''
    check(picture != b'', name + ': no screenshot')
    return picture, err


def main():
    with tempfile.TemporaryDirectory(prefix='vosk-install-') as tmp:
        prefix = os.path.join(tmp, 'prefix')
        env = dict(os.environ)
        env.pop('DESTDIR', None)
        p = subprocess.run([cmake, '--install', build, '--prefix', prefix], capture_output=True, text=True, env=env)
        if not check(p.returncode == 0, 'cmake --install failed: ' + p.stderr):
            return report()

        for rel in ('bin/vosk', 'bin/quirvel'):
            check(os.access(os.path.join(prefix, rel), os.X_OK), rel + ' is not installed')
        for page in ('vosk.1', 'quirvel.1'):
            man1 = os.path.join(prefix, 'share', 'man', 'man1')
            text = b''
            if os.path.isfile(os.path.join(man1, page + '.gz')):
                text = gzip.open(os.path.join(man1, page + '.gz')).read()
            elif os.path.isfile(os.path.join(man1, page)):
                text = open(os.path.join(man1, page), 'rb').read()
            check(text == open(os.path.join(source, 'man', page), 'rb').read(), page + ' is not installed')
        data = os.path.join(prefix, 'share', 'vosk')
        installed = os.path.join(data, 'datas', 'testmap.bpp')
        shipped = open(os.path.join(source, 'datas', 'testmap.bpp'), 'rb').read()
        check(os.path.isfile(installed) and open(installed, 'rb').read() == shipped,
              'the test picture is not installed as shipped')
        # vosk embeds the font's glyphs: their licence goes with every copy.
        font_license = os.path.join(data, 'FONT-LICENSE')
        text = open(font_license).read() if os.path.isfile(font_license) else ''
        check('SIL OPEN FONT LICENSE Version 1.1' in text and 'Terminus Font' in text,
              'the font\'s licence is not installed beside the data')
        copyright = os.path.join(prefix, 'share', 'doc', 'vosk-quirvel', 'copyright')
        text = open(copyright).read() if os.path.isfile(copyright) else ''
        check(text.startswith('Format: ') and 'License: OFL-1.1' in text and 'License: Expat' in text,
              'the copyright file is not installed')

        # Started in a directory without a picture: the installed data.
        elsewhere = os.path.join(tmp, 'elsewhere')
        os.mkdir(elsewhere)
        shown, err = vosk(os.path.join(prefix, 'bin', 'vosk'), elsewhere, 'installed')
        check(err.count('\n') == 1 and ('drive C: is ' + data) in err, 'stderr says %r' % err)
        reference, _ = vosk(os.path.join(build, 'bin', 'vosk'), elsewhere, 'reference', '--drive-c', source)
        check(shown == reference, 'the installed vosk shows another picture than the project\'s')
        # The build tree's vosk finds the build tree's data the same way.
        built, err = vosk(os.path.join(build, 'bin', 'vosk'), elsewhere, 'built')
        check(('drive C: is ' + os.path.join(os.path.realpath(build), 'share', 'vosk')) in err, 'stderr says %r' % err)
        check(built == reference, 'the build tree\'s vosk shows another picture than the project\'s')

        # A picture in the current directory comes first.
        own = os.path.join(tmp, 'own')
        os.makedirs(os.path.join(own, 'datas'))
        with open(os.path.join(own, 'datas', 'testmap.bpp'), 'wb') as f:
            f.write(bytes([7]) * len(shipped))
        mine, err = vosk(os.path.join(prefix, 'bin', 'vosk'), own, 'own')
        check('drive C: is the current directory' in err, 'stderr says %r' % err)
        check(mine != shown, 'the picture of the current directory was not the one shown')

        status, out, _ = run([os.path.join(prefix, 'bin', 'quirvel')], elsewhere)
        check(status == 1 and 'USAGE: QUIRVEL' in out, 'the installed quirvel gives %d, %r' % (status, out))
    return report()


def report():
    for f in failures:
        print('FAIL:', f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
