#!/usr/bin/env python3
# The performance document's current table, measured on one build: frames per second of CPU time
# (bench/native.sh: interpreted and native, the fastest of alternating runs) and host instructions
# per frame in total and by unit (bench/units.sh: callgrind, exact), with the tree, time and load.
# It prints the "## Now" section's opening and table; with --write it moves the table that stands
# in docs/performance.md into docs/performance-history.csv as a new stage and puts the new one in
# its place. The standard library only.
# Usage: bench/table.py path/to/build [--frames 3000] [--rounds 3] [--write]
import argparse
import csv
import datetime
import os
import re
import subprocess
import sys
import textwrap

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
doc = os.path.join(root, 'docs', 'performance.md')
history = os.path.join(root, 'docs', 'performance-history.csv')

# the table's rows: its name in the table and in the history, bench/units.sh's name, and the name
# of its native program in bench/native.sh (None: the build has none)
ROWS = [
    ('demo (scripted)', 'demo', 'demo', 'tembrixo-demo'),
    ('`bench_poll`', 'bench_poll', 'bench_poll', 'bench_poll'),
    ('`bench_parallax`', 'bench_parallax', 'bench_parallax', 'bench_parallax'),
    ('`bench_sprites`', 'bench_sprites', 'bench_sprites', 'bench_sprites'),
    ('nestest', 'nestest', 'nestest', None),
    ('sprite_hit 01', 'sprite_hit_01', 'sprite_hit_01', None),
    ('own `apu`', 'own_apu', 'own_apu', 'apu'),
    ('own `ppuframe`', 'own_ppuframe', 'own_ppuframe', 'ppuframe'),
]
# the table's columns after the ROM, each with its measure and mode in the history
COLUMNS = [
    ('interpreted fps', 'fps', 'interpreted'),
    ('native fps', 'fps', 'native'),
    ('native / interpreted', None, None),
    ('native instr/frame', 'instr_frame', 'native'),
    ('interpreted instr/frame', 'instr_frame', 'interpreted'),
    ('picture', 'picture', 'interpreted'),
    ('sound', 'sound', 'interpreted'),
    ('CPU', 'cpu', 'interpreted'),
    ('Runner', 'runner', 'interpreted'),
]
NOW = '## Now\n'
END = 'Picture, sound, CPU and Runner are the interpreted frame\'s instructions by unit.'


def run(args):
    p = subprocess.run(args, cwd=root, stdout=subprocess.PIPE, universal_newlines=True)
    if p.returncode:
        sys.exit('falhou: %s' % ' '.join(args))
    return p.stdout


def load():
    with open('/proc/loadavg') as f:
        return f.read().split()[0]


def cpu_name():
    try:
        with open('/proc/cpuinfo') as f:
            for line in f:
                if line.startswith('model name'):
                    return line.split(':', 1)[1].strip()
    except OSError:
        pass
    return 'unknown CPU'


def measure(build, frames, rounds):
    """{rom: {column title: value}} from one run of each benchmark"""
    got = {r[1]: {} for r in ROWS}
    by_native = {r[3]: r[1] for r in ROWS if r[3]}
    for line in run(['bash', 'bench/native.sh', build, str(frames), str(rounds)]).splitlines():
        f = line.split()
        if len(f) >= 5 and f[0] in by_native and re.match(r'^[0-9.]+$', f[2]):
            got[by_native[f[0]]].update({'interpreted fps': float(f[2]), 'native fps': float(f[3])})
    by_units = {r[2]: r[1] for r in ROWS}
    second = False
    for line in run(['bash', 'bench/units.sh', build]).splitlines():
        f = line.split()
        if not f:
            second = True
            continue
        if f[0] not in by_units or not re.match(r'^[0-9]+$', f[1]):
            continue
        g = got[by_units[f[0]]]
        if second:
            g['native instr/frame'] = float(f[2])
        else:
            for title, v in zip(['interpreted instr/frame', 'picture', 'sound', 'CPU', 'Runner'], f[1:6]):
                g[title] = float(v)
    return got


def cell(title, g):
    if title == 'native / interpreted':
        if 'native fps' not in g or not g.get('interpreted fps'):
            return ''
        return '%.2f' % (g['native fps'] / g['interpreted fps'])
    return '{:,.0f}'.format(g[title]) if title in g else ''


def table(got):
    out = ['| ROM | ' + ' | '.join(c[0] for c in COLUMNS) + ' |', '|---' * (len(COLUMNS) + 1) + '|']
    for r in ROWS:
        out.append('| %s | %s |' % (r[0], ' | '.join(cell(c[0], got[r[1]]) for c in COLUMNS)))
    return '\n'.join(out)


def standing():
    """the table in the document now: its tree and {rom: {column title: value}}"""
    with open(doc) as f:
        text = f.read()
    now = text[text.index(NOW):text.index(END)]
    tree = re.search(r'Measured on main at `([0-9a-f]+)`', now)
    names = {r[0]: r[1] for r in ROWS}
    got = {}
    for line in now.splitlines():
        f = [c.strip() for c in line.strip().strip('|').split('|')]
        if line.startswith('|') and f[0] in names:
            got[names[f[0]]] = {c[0]: float(v.replace(',', '')) for c, v in zip(COLUMNS, f[1:]) if v}
    return (tree.group(1) if tree else 'unknown'), got, text


def retire(tree, got):
    """the standing table as the history's next stage, each value 'after' it"""
    with open(history, newline='') as f:
        rows = list(csv.DictReader(f))
    stage = max(int(r['stage']) for r in rows) + 1
    label = 'the current table on main at %s' % tree
    with open(history, 'a', newline='') as f:
        w = csv.writer(f, lineterminator='\n')
        for r in ROWS:
            for title, meas, mode in COLUMNS:
                if meas and title in got.get(r[1], {}):
                    w.writerow([stage, label, r[1], meas, mode, 'after', '%.0f' % got[r[1]][title]])
    return stage


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('build')
    ap.add_argument('--frames', type=int, default=3000)
    ap.add_argument('--rounds', type=int, default=3)
    ap.add_argument('--write', action='store_true')
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    tree = run(['git', 'rev-parse', '--short', 'HEAD']).strip()
    dirty = run(['git', 'status', '--porcelain', '--untracked-files=no']).strip()
    start, l0 = datetime.datetime.utcnow(), load()
    got = measure(build, a.frames, a.rounds)
    end, l1 = datetime.datetime.utcnow(), load()
    head = ('Measured on main at `%s`%s (%s, %s-%s UTC) with `bench/table.py %s --frames %d --rounds %d`, '
            'on %d cores of an %s, load average %s at the start and %s at the end (other builds and '
            'tests on the same machine), so the frame rates are rough; the instruction counts are exact '
            'and do not depend on the load.' %
            (tree, ' with changes not yet committed' if dirty else '', start.strftime('%d %B %Y').lstrip('0'),
             start.strftime('%H:%M'), end.strftime('%H:%M'), os.path.relpath(build, root), a.frames, a.rounds,
             os.cpu_count() or 0, cpu_name(), l0, l1))
    section = NOW + '\n' + textwrap.fill(head, 100) + '\n\n' + table(got) + '\n\n'
    if not a.write:
        sys.stdout.write(section)
        return
    old_tree, old, text = standing()
    stage = retire(old_tree, old)
    text = text[:text.index(NOW)] + section + text[text.index(END):]
    with open(doc, 'w') as f:
        f.write(text)
    print('tabela nova em %s; a anterior (%s) em %s como etapa %d' % (doc, old_tree, history, stage))


if __name__ == "__main__":
    main()
