#!/usr/bin/env python3
# Draws one series of docs/performance-history.csv as an SVG line chart: the value each stage left
# (its "after"), stage by stage, for one ROM, measure and mode; the standard library only.
# Usage: bench/plot-history.py [--rom demo] [--measure instr_frame] [--mode interpreted] [-o out.svg]
import argparse
import csv
import os
import sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ap = argparse.ArgumentParser()
ap.add_argument('--csv', default=os.path.join(root, 'docs', 'performance-history.csv'))
ap.add_argument('--rom', default='demo')
ap.add_argument('--measure', default='instr_frame', help='fps, instr_frame, picture, sound, cpu or runner')
ap.add_argument('--mode', default='interpreted', help='interpreted or native')
ap.add_argument('-o', '--out', default='-')
a = ap.parse_args()

points = []  # (stage, label, value)
with open(a.csv, newline='') as f:
    for r in csv.DictReader(f):
        if (r['rom'], r['measure'], r['mode'], r['when']) == (a.rom, a.measure, a.mode, 'after'):
            points.append((int(r['stage']), r['label'], float(r['value'])))
if len(points) < 1:
    sys.exit('nada para %s %s %s' % (a.rom, a.measure, a.mode))
points.sort()

W, H, L, B = 760, 420, 80, 150  # size, left and bottom margins
top = max(p[2] for p in points) * 1.1
first, last = points[0][0], max(points[-1][0], points[0][0] + 1)
def x(s): return L + (W - L - 20) * (s - first) / (last - first)
def y(v): return H - B - (H - B - 20) * v / top
svg = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="sans-serif" font-size="11">' % (W, H),
       '<text x="%d" y="14">%s, %s, %s</text>' % (L, a.rom, a.measure, a.mode),
       '<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="black"/>' % (L, H - B, W - 20, H - B),
       '<line x1="%d" y1="20" x2="%d" y2="%d" stroke="black"/>' % (L, L, H - B)]
for k in range(5):
    v = top * k / 4
    svg.append('<text x="%d" y="%d" text-anchor="end">%.0f</text>' % (L - 4, y(v) + 4, v))
svg.append('<polyline fill="none" stroke="steelblue" stroke-width="2" points="%s"/>' %
           ' '.join('%.1f,%.1f' % (x(s), y(v)) for s, _, v in points))
for s, label, v in points:
    svg.append('<circle cx="%.1f" cy="%.1f" r="3" fill="steelblue"/>' % (x(s), y(v)))
    svg.append('<text transform="translate(%.1f,%d) rotate(50)">%d %s</text>' %
               (x(s), H - B + 12, s, label.replace('&', '&amp;').replace('<', '&lt;')))
svg.append('</svg>')
out = sys.stdout if a.out == '-' else open(a.out, 'w')
out.write('\n'.join(svg) + '\n')
