#!/usr/bin/env python3
"""Writes the package's copyright file, in Debian's machine-readable format,
and the font's licence that goes beside vosk's data.

    copyright.py PROJECT_LICENSE FONT_COPYRIGHT OUT_COPYRIGHT OUT_FONT_LICENSE

PROJECT_LICENSE is the project's LICENSE file (Expat); FONT_COPYRIGHT is the
copyright file of the Debian package whose glyphs the machine's font ROM is
made from (xfonts-terminus-dos): its notice and the SIL Open Font License
1.1 are taken from it word for word, as the licence asks of every copy.
"""
import re
import sys

FORMAT = 'https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/'


def font_parts(text):
    """(copyright lines, reserved font name line, OFL text) of the font's copyright file."""
    lines = text.splitlines()
    notice = [l.strip() for l in lines if re.match(r'\s*Copyright \(c\) .*Zhekov', l)]
    reserved = [l.strip() for l in lines if 'Reserved Font Name' in l and l.strip().startswith('with')]
    start = next(i for i, l in enumerate(lines) if 'SIL OPEN FONT LICENSE Version 1.1' in l)
    # The dashed rule above the title belongs to the licence's text.
    if start > 0 and set(lines[start - 1].strip()) == {'-'}:
        start -= 1
    end = next(i for i, l in enumerate(lines) if 'OTHER DEALINGS IN THE FONT SOFTWARE' in l)
    if not notice:
        raise SystemExit('copyright.py: no copyright line of the font in its copyright file')
    return notice, reserved, [l.rstrip() for l in lines[start:end + 1]]


def paragraph(lines):
    """Licence text as the field's continuation lines: one space in, '.' for a blank line."""
    return '\n'.join(' ' + l if l.strip() else ' .' for l in lines)


def main():
    project_license, font_copyright, out_copyright, out_font = sys.argv[1:5]
    project = open(project_license, encoding='utf-8').read().splitlines()
    holder = next(l for l in project if l.startswith('Copyright'))
    body = project[project.index(holder) + 1:]
    while body and not body[0].strip():
        body.pop(0)
    notice, reserved, ofl = font_parts(open(font_copyright, encoding='utf-8', errors='replace').read())

    copyright_years = re.sub(r'^Copyright (\(c\) )?', '', holder)
    font_holders = [re.sub(r'^Copyright (\(c\) )?', '', n).rstrip(',') for n in notice]
    text = f"""Format: {FORMAT}
Upstream-Name: vosk-quirvel
Comment: vosk's machine carries a font ROM made at build time from the 8 x 16
 code page 437 glyphs of Terminus Font (Debian package xfonts-terminus-dos),
 so /usr/bin/vosk embeds them, {' '.join(reserved).rstrip('.') or 'under the font licence'}.
 The font's licence is also installed as /usr/share/vosk/FONT-LICENSE.

Files: *
Copyright: {copyright_years}
License: Expat

Files: usr/bin/vosk
Copyright: {chr(10).join(' ' + h if i else h for i, h in enumerate(font_holders))}
License: OFL-1.1
Comment: the font ROM's glyphs in it; the rest of the program is Expat.

License: Expat
{paragraph(body)}

License: OFL-1.1
{paragraph(ofl)}
"""
    with open(out_copyright, 'w', encoding='utf-8') as f:
        f.write(text)
    with open(out_font, 'w', encoding='utf-8') as f:
        f.write('The font ROM of vosk\'s machine is made from Terminus Font\n'
                '(Debian package xfonts-terminus-dos), under this licence:\n\n')
        f.write('\n'.join(notice + reserved) + '\n\n')
        f.write('\n'.join(ofl) + '\n')
    return 0


if __name__ == '__main__':
    sys.exit(main())
