#!/usr/bin/env python3
"""Convert the Turner 1999 nearest-neighbour set in ViennaRNA's v2.0 parameter
format into the engine's parameter file and its built-in parameter set.

    tools/convert_params.py [PAR] [--dg FILE ...] [--cpp FILE]

Without options it reads ../shared/params/rna_turner1999.par (relative to the
repository) and writes rna1999.dG, examples/rna1999.dG and
engine/default_params.cpp. Python 3 standard library only.

The energies are the published Turner 1999 parameters (Mathews, Sabina, Zuker
and Turner, J. Mol. Biol. 288:911-940, 1999), as tabulated in the parameter
file of the ViennaRNA Package (Institute for Theoretical Chemistry, University
of Vienna), which may be used and modified provided that the authors are
credited and nothing derived from it is sold.
"""

import argparse
import os
import re
import sys

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_PAR = os.path.join(REPO, '..', 'shared', 'params', 'rna_turner1999.par')

INF = 10 ** 7  # ViennaRNA's "forbidden"

CREDIT = [
    'Turner 1999 nearest-neighbour free energies at 37 C: Mathews, Sabina,',
    'Zuker & Turner, J. Mol. Biol. 288:911-940 (1999). Converted by',
    'tools/convert_params.py from the rna_turner1999.par parameter file of the',
    'ViennaRNA Package (its authors, Institute for Theoretical Chemistry,',
    'University of Vienna), used with credit to its authors and the Institute;',
    'free for research, education and commercial use, not to be sold.',
]

# ---------------------------------------------------------------------------
# Codes of the two conventions.
#
# Engine pair codes: AU 0, CG 1, GC 2, UA 3, GU 4, UG 5; base indices A 0, C 1,
# G 2, U 3.
# ViennaRNA's tables list pairs CG, GC, GU, UG, AU, UA (then NS) and bases
# N, A, C, G, U, so a pair's row in them is V_PAIR[engine code] and a base's is
# engine index + 1 (except in int22, which has no N and uses the index as is).
ENGINE_PAIRS = ['AU', 'CG', 'GC', 'UA', 'GU', 'UG']
VIENNA_PAIRS = ['CG', 'GC', 'GU', 'UG', 'AU', 'UA', 'NS']
V_PAIR = [VIENNA_PAIRS.index(p) for p in ENGINE_PAIRS]
BASES = 'ACGU'
# rev(x, y) = (y, x): the same pair read from its other end.
REV = [ENGINE_PAIRS.index(p[::-1]) for p in ENGINE_PAIRS]


def vb(b):
    """ViennaRNA base index of an engine base index (N comes first there)."""
    return b + 1


# ---------------------------------------------------------------------------
# Reading the ViennaRNA file.

class ParFile:
    """Sections of a ViennaRNA v2.0 parameter file: numbers as a flat list,
    /* */ comments kept apart (the block headers verify the index order)."""

    def __init__(self, path):
        self.numbers = {}
        self.headers = {}
        self.lines = {}
        name = None
        with open(path) as f:
            for raw in f:
                line = raw.rstrip('\n')
                m = re.match(r'^# (\S+)', line)
                if m:
                    name = m.group(1)
                    self.numbers[name] = []
                    self.headers[name] = []
                    self.lines[name] = []
                    continue
                if name is None:
                    continue
                for c in re.findall(r'/\*(.*?)\*/', line):
                    self.headers[name].append(c.strip())
                body = re.sub(r'/\*.*?\*/', ' ', line)
                if body.strip():
                    self.lines[name].append(body.split())
                for tok in body.split():
                    self.numbers[name].append(self.value(tok))

    @staticmethod
    def value(tok):
        if tok == 'INF':
            return INF
        if tok == 'DEF':
            return -50
        if tok == 'NST':
            return 0
        try:
            return int(tok)
        except ValueError:
            try:
                return float(tok)
            except ValueError:
                return tok  # loop sequences

    def section(self, *names):
        for n in names:
            if n in self.numbers:
                return self.numbers[n]
        raise SystemExit('missing section %s' % ' / '.join(names))

    def table(self, shape, *names):
        """The section as a nested list of the given shape (row-major)."""
        flat = self.section(*names)
        size = 1
        for s in shape:
            size *= s
        if len(flat) != size:
            raise SystemExit('section %s: %d values, expected %d' % (names[0], len(flat), size))
        return nest(flat, shape)


def nest(flat, shape):
    if len(shape) == 1:
        return list(flat)
    step = len(flat) // shape[0]
    return [nest(flat[k * step:(k + 1) * step], shape[1:]) for k in range(shape[0])]


def check_headers(par, section, expected):
    got = [h.replace(' ', '') for h in par.headers[section][:len(expected)]]
    if got != expected:
        raise SystemExit('section %s: block order is not the assumed one' % section)


class Vienna:
    """The ViennaRNA tables needed here, indexed exactly as ViennaRNA indexes
    them (pair rows in its order, bases with N at 0)."""

    def __init__(self, path):
        par = ParFile(path)
        self.stack = par.table((7, 7), 'stack')
        self.mm_hairpin = par.table((7, 5, 5), 'mismatch_hairpin')
        self.mm_interior = par.table((7, 5, 5), 'mismatch_interior', 'mismatch_internal')
        self.dangle5 = par.table((7, 5), 'dangle5')
        self.dangle3 = par.table((7, 5), 'dangle3')
        self.int11 = par.table((7, 7, 5, 5), 'int11')
        self.int21 = par.table((7, 7, 5, 5, 5), 'int21')
        self.int22 = par.table((6, 6, 4, 4, 4, 4), 'int22')
        self.hairpin = par.table((31,), 'hairpin')
        self.bulge = par.table((31,), 'bulge')
        self.interior = par.table((31,), 'interior', 'internal')
        ninio = par.section('NINIO')
        self.ninio_m, self.ninio_max = ninio[0], ninio[2]
        ml = par.section('ML_params')  # cu cu_dH cc cc_dH ci ci_dH
        self.ml_unpaired, self.ml_closing, self.ml_branch = ml[0], ml[2], ml[4]
        misc = par.section('Misc')  # DuplexInit dH TerminalAU dH LXC dH
        self.duplex_init, self.terminal_au = misc[0], misc[2]
        self.tetraloops = [(l[0], int(l[1])) for l in par.lines['Tetraloops']]
        self.triloops = [(l[0], int(l[1])) for l in par.lines.get('Triloops', [])]

        # Block headers name (outer pair, [unpaired bases,] inner pair as read
        # from the loop); they confirm the nesting order assumed above.
        vp = VIENNA_PAIRS[:6] + ['@']
        check_headers(par, 'int11', ['%s..%s' % (a, b) for a in vp for b in vp])
        check_headers(par, 'int21', ['%s.%s..%s' % (a, x, b) for a in vp for b in vp
                                     for x in '@ACGU'])
        check_headers(par, 'int22', ['%s.%s%s..%s' % (a, x, y, b) for a in vp[:6]
                                     for b in vp[:6] for x in BASES for y in BASES])


# ---------------------------------------------------------------------------
# The engine's parameter set, in hundredths of kcal/mol, from ViennaRNA's.
#
# Conventions met here. ViennaRNA: loop closed by (i, j) outside and (p, q)
# inside, i < p < q < j; the outer pair is type(i, j), the inner one type(q, p),
# read from inside the loop. Engine (its loop-energy functions): inner pair
# pt(d, e) read 5' to 3' (d < e), except where noted.

def real(v, what):
    if v >= INF:
        raise SystemExit('%s: no finite value' % what)
    return int(v)


def convert(V):
    P = {}
    r6, r4 = range(6), range(4)

    # stack37[pt(i,j)][pt(d,e)] = V.stack[type(i,j)][type(e,d)]
    P['stack37'] = [[real(V.stack[V_PAIR[a]][V_PAIR[REV[b]]], 'stack') for b in r6] for a in r6]

    # hairpin37[n-1] = V.hairpin[n]; loops of 1 and 2 unpaired bases cannot
    # close (the engine never asks for them), so they hold 0.
    P['hairpin37'] = [0, 0] + [real(V.hairpin[n], 'hairpin') for n in range(3, 31)]
    # bulge37[n-1] = V.bulge[n]
    P['bulge37'] = [real(V.bulge[n], 'bulge') for n in range(1, 31)]
    # interior37[n-1] = V.interior[n]; an interior loop of one unpaired base is
    # a bulge and has no entry (0).
    P['interior37'] = [0] + [real(V.interior[n], 'interior') for n in range(2, 31)]

    # ViennaRNA: min(max, m * |n1 - n2|) with one m for every loop, so the four
    # asymmetry_penalty entries (by shorter side) are all m.
    P['asymmetry_penalty'] = [V.ninio_m] * 4
    P['max_asymmetry'] = V.ninio_max

    # mismatch_hairpin37[x][y][p] = V.mismatch_hairpin[p][x][y]
    # (same pair orientation: the closing pair (i, j) and s(i+1), s(j-1)).
    P['mismatch_hairpin37'] = [[[real(V.mm_hairpin[V_PAIR[p]][vb(x)][vb(y)], 'mm hairpin')
                                 for p in r6] for y in r4] for x in r4]
    # mismatch_interior37[x][y][p] = V.mismatch_interior[p][x][y]; the engine
    # passes the inner pair already reversed, pt(e, d), with s(e+1), s(d-1), as
    # ViennaRNA does. Its 1999 table holds the AU/GU terminal penalty.
    P['mismatch_interior37'] = [[[real(V.mm_interior[V_PAIR[p]][vb(x)][vb(y)], 'mm interior')
                                  for p in r6] for y in r4] for x in r4]

    # The dangle tables swap names and reverse the pair. Engine dangle3_37 is a
    # base 5' of the pair that follows it: row pt(x, y) with y the base next to
    # the dangle, which is ViennaRNA's 5' dangle on the stem type(y, x):
    #   dangle3_37[pt(x,y)][c] = V.dangle5[type(y,x)][c]
    # Engine dangle5_37 is a base 3' of the pair before it: row pt(x, y) with x
    # the base next to the dangle, ViennaRNA's 3' dangle on type(y, x):
    #   dangle5_37[pt(x,y)][c] = V.dangle3[type(y,x)][c]
    P['dangle5_37'] = [[real(V.dangle3[V_PAIR[REV[p]]][vb(c)], 'dangle3') for c in r4]
                       for p in r6]
    P['dangle3_37'] = [[real(V.dangle5[V_PAIR[REV[p]]][vb(c)], 'dangle5') for c in r4]
                       for p in r6]

    # Multiloop: ViennaRNA's closing term cc, per branch ci (the closing pair
    # counts as a branch) and per unpaired base cu (3.4, 0.4 and 0 in 1999).
    P['multiloop'] = [V.ml_closing, V.ml_branch, V.ml_unpaired]
    # Terminal AU/UA penalty.
    P['at_penalty'] = V.terminal_au

    # int11_37[pt(i,j)][pt(d,e)][s(i+1)][s(j-1)]
    #   = V.int11[type(i,j)][type(e,d)][S(i+1)][S(j-1)]
    P['int11_37'] = [[[[real(V.int11[V_PAIR[a]][V_PAIR[REV[b]]][vb(x)][vb(y)], 'int11')
                        for y in r4] for x in r4] for b in r6] for a in r6]

    # 1x2 loop (one base i+1 on the 5' side, two j-2, j-1 on the 3' side):
    # int21_37[a][x][y][b][z] with a = pt(i,j), x = s(j-2), y = s(i+1),
    # b = pt(d,e), z = s(j-1); ViennaRNA indexes
    # int21[type(i,j)][type(q,p)][S(i+1)][S(q+1)][S(j-1)] with q+1 = j-2:
    #   int21_37[a][x][y][b][z] = V.int21[a][rev b][y][x][z]
    P['int21_37'] = [[[[[real(V.int21[V_PAIR[a]][V_PAIR[REV[b]]][vb(y)][vb(x)][vb(z)], 'int21')
                         for z in r4] for b in r6] for y in r4] for x in r4] for a in r6]

    # 2x2 loop: int22_37[a][b][w][x][y][z] with w = s(i+1), x = s(j-1),
    # y = s(i+2), z = s(j-2); ViennaRNA indexes
    # int22[type(i,j)][type(q,p)][S(i+1)][S(p-1)][S(q+1)][S(j-1)] with p-1 = i+2,
    # q+1 = j-2, and its int22 has neither NS pairs nor N bases:
    #   int22_37[a][b][w][x][y][z] = V.int22[a][rev b][w][y][z][x]
    P['int22_37'] = [[[[[[real(V.int22[V_PAIR[a]][V_PAIR[REV[b]]][w][y][z][x], 'int22')
                          for z in r4] for y in r4] for x in r4] for w in r4]
                      for b in r6] for a in r6]

    # Poly-C hairpins (Turner 1999; ViennaRNA has no such term): 1.4 for an
    # all-C loop of three, 0.3 per base plus 1.6 for longer ones.
    P['polyC'] = [140, 30, 160]
    # Pseudoknot terms (not in ViennaRNA), in the file's order: pk_penalty,
    # pk_paired_penalty, pk_unpaired_penalty, pk_multiloop_penalty,
    # pk_pk_penalty.
    P['pk'] = [960, 10, 10, 1500, 1500]
    P['intermolecular_initiation'] = V.duplex_init

    # ViennaRNA has no triloop bonus in 1999; the list needs one line, so it
    # names a loop with a bonus of 0.
    P['triloops'] = [('AAAAU', 0)] + list(V.triloops)
    # ViennaRNA's tetraloop entries are total hairpin energies; tloop37 is a
    # bonus added to the length term and the hairpin mismatch:
    #   bonus = total - hairpin(4) - mismatch_hairpin(closing pair, s(i+1), s(j-1))
    tl = []
    for loop, total in V.tetraloops:
        b = [BASES.index(c) for c in loop]
        p = ENGINE_PAIRS.index(loop[0] + loop[5])
        bonus = total - P['hairpin37'][3] - P['mismatch_hairpin37'][b[1]][b[4]][p]
        tl.append((loop, bonus))
    P['tloops'] = tl
    return P


# The built-in set: the same conversion, with the values that the engine's
# built-in set is known by.
BUILTIN_TETRALOOPS = (
    'AAUUUU ACUUGU AGAAAU AGAGAU AGCAAU AGCGAU AGGAAU AGUAAU AGUGAU AUACGU AUCCGU '
    'AUUCGU AUUUAU CAUUUG CCUUGG CGAAAG CGAGAG CGCAAG CGCGAG CGGAAG CGUAAG CGUGAG '
    'CUACGG CUCCGG CUUCGG CUUUAG GAUUUC GAUUUU GCUUGC GCUUGU GGAAAC GGAAAU GGAGAC '
    'GGAGAU GGCAAC GGCAAU GGCGAC GGCGAU GGGAAC GGGAAU GGUAAC GGUAAU GGUGAC GGUGAU '
    'GUACGC GUACGU GUCCGC GUCCGU GUUCGC GUUCGU GUUUAC GUUUAU UAUUUA UAUUUG UCUUGA '
    'UCUUGG UGAAAA UGAAAG UGAGAA UGAGAG UGCAAA UGCAAG UGCGAA UGCGAG UGGAAA UGGAAG '
    'UGUAAA UGUAAG UGUGAA UGUGAG UUACGA UUACGG UUCCGA UUCCGG UUUCGA UUUCGG UUUUAA '
    'UUUUAG').split()


def builtin(P):
    B = {k: (v if not isinstance(v, list) else deep_copy(v)) for k, v in P.items()}
    B['stack37'][0] = [-90, -210, -170, -90, -50, -100]
    B['hairpin37'][:5] = [0, 0, 410, 490, 440]
    B['asymmetry_penalty'] = [30, 30, 30, 30]
    B['max_asymmetry'] = 300
    B['multiloop'] = [460, 10, 40]
    B['at_penalty'] = 0
    B['polyC'] = [0, 0, 0]
    B['pk'] = [960, 10, 10, 1500, 1500]
    B['intermolecular_initiation'] = 409
    B['triloops'] = [('AAAAU', 0)]
    assert len(BUILTIN_TETRALOOPS) == 78
    B['tloops'] = [(t, -200) for t in BUILTIN_TETRALOOPS]
    return B


def deep_copy(v):
    return [deep_copy(x) for x in v] if isinstance(v, list) else v


# ---------------------------------------------------------------------------
# Writing.

def flat(v):
    if isinstance(v, list):
        for x in v:
            yield from flat(x)
    else:
        yield v


def int22_blocks(P):
    """2x2 blocks in the file's order: (p, q, s(i+1), s(i+2)); rows s(j-2),
    columns s(j-1)."""
    t = P['int22_37']
    for p in range(6):
        for q in range(6):
            for w in range(4):
                for y in range(4):
                    label = '%s %s %s%s' % (ENGINE_PAIRS[p], ENGINE_PAIRS[q], BASES[w], BASES[y])
                    yield label, [[t[p][q][w][x][y][z] for x in range(4)] for z in range(4)]


def int21_blocks(P):
    """1x2 blocks in the file's order: (p, q, s(i+1)); rows s(j-2), columns
    s(j-1)."""
    t = P['int21_37']
    for p in range(6):
        for q in range(6):
            for y in range(4):
                label = '%s %s %s' % (ENGINE_PAIRS[p], ENGINE_PAIRS[q], BASES[y])
                yield label, [[t[p][x][y][q][z] for z in range(4)] for x in range(4)]


def int11_blocks(P):
    """1x1 blocks: (p, q); rows s(i+1), columns s(j-1)."""
    t = P['int11_37']
    for p in range(6):
        for q in range(6):
            yield '%s %s' % (ENGINE_PAIRS[p], ENGINE_PAIRS[q]), t[p][q]


def numbers_in_file_order(P):
    """Every number of the parameter file in order, without the loop lists;
    this is the built-in table."""
    out = []
    out += flat(P['stack37'])
    out += P['hairpin37'] + P['bulge37'] + P['interior37']
    out += P['asymmetry_penalty'] + [P['max_asymmetry']]
    out += flat(P['mismatch_hairpin37'])
    out += flat(P['mismatch_interior37'])
    out += flat(P['dangle5_37'])
    out += flat(P['dangle3_37'])
    out += P['multiloop'] + [P['at_penalty']]
    for _, rows in int11_blocks(P):
        out += flat(rows)
    for _, rows in int22_blocks(P):
        out += flat(rows)
    for _, rows in int21_blocks(P):
        out += flat(rows)
    out += P['polyC'] + P['pk'] + [P['intermolecular_initiation']]
    assert len(out) == 12480, len(out)
    return [int(v) for v in out]


def row(values, width=6):
    return ' '.join('%*d' % (width, v) for v in values)


def write_dg(P, path):
    L = []
    c = L.append
    c('>Zelvra RNA energy parameters, energies in hundredths of kcal/mol at 37 C.')
    for line in CREDIT:
        c('>' + line)
    c('>Pair codes AU CG GC UA GU UG; bases A C G U. Positions in a loop: outer')
    c('>pair i.j, inner pair d.e, i < d < e < j, both read 5\' to 3\'.')
    c('>Only the position of a line counts; lines beginning with ">" are comments.')
    c('>Stacking: row pair i.j, column pair d.e (d = i+1, e = j-1)')
    for r in P['stack37']:
        c(row(r))
    c('>(the line after the stacking rows is not read)')
    c('>Hairpin loop initiation, 1 to 30 unpaired bases')
    c(row(P['hairpin37'], 4))
    c('>Bulge loop initiation, 1 to 30 unpaired bases')
    c(row(P['bulge37'], 4))
    c('>Interior loop initiation, 1 to 30 unpaired bases')
    c(row(P['interior37'], 4))
    c('>Asymmetry per base, by shorter side 1, 2, 3, >=4; then the maximum')
    c(row(P['asymmetry_penalty'] + [P['max_asymmetry']], 4))
    c('>Triloop bonuses: closing pair and loop, 5\' to 3\'')
    for loop, e in P['triloops']:
        c('%s %d' % (loop, e))
    c('>Tetraloop bonuses, added to the initiation and the hairpin mismatch')
    for loop, e in P['tloops']:
        c('%s %d' % (loop, e))
    c('>Hairpin mismatches: a line per s(i+1), s(j-1) (A C G U each, s(i+1) outer);')
    c('>columns closing pair i.j')
    for x in range(4):
        for y in range(4):
            c(row(P['mismatch_hairpin37'][x][y]))
    c('>Interior mismatches, the same layout; an inner pair is read from the loop')
    for x in range(4):
        for y in range(4):
            c(row(P['mismatch_interior37'][x][y]))
    c('>Base dangling 3\' of a pair: row the pair read from the base next to the')
    c('>dangle, column the dangling base')
    for r in P['dangle5_37']:
        c(row(r))
    c('>Base dangling 5\' of a pair: row the pair read towards the base next to the')
    c('>dangle, column the dangling base')
    for r in P['dangle3_37']:
        c(row(r))
    c('>Multiloop: closing term, per branch, per unpaired base')
    c(row(P['multiloop']))
    c('>Terminal AU/UA penalty')
    c(row([P['at_penalty']]))
    c('>1x1 interior loops: a label line "pair i.j, pair d.e", then rows s(i+1),')
    c('>columns s(j-1)')
    for label, rows in int11_blocks(P):
        c(label)
        for r in rows:
            c(row(r))
    c('>2x2 interior loops: a label line "pair i.j, pair d.e, s(i+1) s(i+2)", then')
    c('>rows s(j-2), columns s(j-1)')
    for label, rows in int22_blocks(P):
        c(label)
        for r in rows:
            c(row(r))
    c('>1x2 interior loops (one base i+1, two bases j-2 j-1): a label line')
    c('>"pair i.j, pair d.e, s(i+1)", then rows s(j-2), columns s(j-1)')
    for label, rows in int21_blocks(P):
        c(label)
        for r in rows:
            c(row(r))
    c('>Poly-C hairpins: loop of three; per base and constant for longer loops')
    c(row(P['polyC']))
    c('>Pseudoknot: initiation, per pair, per unpaired base, in a multiloop,')
    c('>in another pseudoknot')
    c(row(P['pk']))
    c('>Intermolecular initiation')
    c(row([P['intermolecular_initiation']]))
    with open(path, 'w') as f:
        f.write('\n'.join(L) + '\n')


def write_cpp(P, path):
    nums = numbers_in_file_order(P)
    L = []
    c = L.append
    c('// Built-in energy parameter set, in hundredths of kcal/mol.')
    c('// Generated by tools/convert_params.py; do not edit.')
    c('//')
    for line in CREDIT:
        c('// ' + line)
    c('// A few values differ from that conversion: those the built-in set is known')
    c('// by (the AU stacking row, the first hairpin entries, asymmetry, multiloop,')
    c('// terminal, poly-C and intermolecular terms, and the loop lists).')
    c('#include "engine/nupack.h"')
    c('')
    c('// The numbers of a parameter file in its order, without the loop lists.')
    c('const int default_parameters[default_parameter_count] = {')
    for k in range(0, len(nums), 12):
        c('    ' + ' '.join('%d,' % v for v in nums[k:k + 12]))
    c('};')
    c('')
    for name, records in (('default_triloops', P['triloops']), ('default_tloops', P['tloops'])):
        c('const LoopRecord %s[] = {' % name)
        for loop, e in records:
            c('    {"%s", %d},' % (loop, e))
        c('    {nullptr, 0},')
        c('};')
        c('')
    with open(path, 'w') as f:
        f.write('\n'.join(L))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('par', nargs='?', default=DEFAULT_PAR)
    ap.add_argument('--dg', nargs='*',
                    default=[os.path.join(REPO, 'rna1999.dG'),
                             os.path.join(REPO, 'examples', 'rna1999.dG')])
    ap.add_argument('--cpp', default=os.path.join(REPO, 'engine', 'default_params.cpp'))
    args = ap.parse_args()

    V = Vienna(args.par)
    P = convert(V)
    bonuses = sorted(set(b for _, b in P['tloops']))
    if not set(bonuses) <= {-300, -250, -200, -150}:
        sys.stderr.write('unexpected tetraloop bonuses: %s\n' % bonuses)
        return 1
    for path in args.dg:
        write_dg(P, path)
    if args.cpp:
        write_cpp(builtin(P), args.cpp)
    return 0


if __name__ == '__main__':
    sys.exit(main())
