#!/usr/bin/env python3
"""The Debian package: cpack makes it, it holds the programs (stripped), the
manual pages, the copyright file, the changelog and the font's licence, and
lintian finds no error in it (skipped, status 77, where lintian is missing).

    test_package.py CPACK BUILD_DIR
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile

cpack, build = sys.argv[1:3]
SKIP = 77


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix='vosk-package-') as tmp:
        p = subprocess.run([cpack, '--config', os.path.join(build, 'CPackConfig.cmake'), '-B', tmp],
                           capture_output=True, text=True)
        debs = glob.glob(os.path.join(tmp, '*.deb'))
        if p.returncode != 0 or len(debs) != 1:
            print('FAIL: cpack gave %d and %r:\n%s%s' % (p.returncode, debs, p.stdout, p.stderr))
            return 1
        deb = debs[0]
        listing = subprocess.run(['dpkg-deb', '-c', deb], capture_output=True, text=True).stdout
        for path in ('./usr/bin/vosk', './usr/bin/quirvel', './usr/share/man/man1/vosk.1.gz',
                     './usr/share/doc/vosk-quirvel/copyright', './usr/share/doc/vosk-quirvel/changelog.gz',
                     './usr/share/vosk/FONT-LICENSE', './usr/share/vosk/datas/testmap.bpp'):
            if not any(line.endswith(' ' + path) for line in listing.splitlines()):
                failures.append(path + ' is not in the package')
        if not shutil.which('lintian'):
            for f in failures:
                print('FAIL:', f)
            print('lintian is not installed: its check skipped')
            return 1 if failures else SKIP
        p = subprocess.run(['lintian', '--no-cfg', '--tag-display-limit', '0', deb], capture_output=True,
                           text=True)
        errors = [l for l in p.stdout.splitlines() if l.startswith('E:')]
        if errors:
            failures.append('lintian errors:\n  ' + '\n  '.join(errors))
    for f in failures:
        print('FAIL:', f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
