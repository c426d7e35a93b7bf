#!/usr/bin/env python3
"""Ordinary block-script programs against Lua 5.4 (and LuaJIT with its compiler off, where
Debian's luajit is installed), as whole processes: each program runs in alternating rounds
(halang, lua5.4, luajit, then the next round), and the ratios are taken on the medians.

    compare.py HALANGC [--rounds N] [--only NAME,...] [--cpu]

Each NAME.hl has its line-for-line NAME.lua beside it, written to mean the same in Lua 5.4 and
LuaJIT; all print the same result, which is checked before anything is timed. A program that an
interpreter cannot run, or whose result there differs from halang's, is reported and left out of
that interpreter's column; the others still run. The exit status is 1 when halang itself fails a
program. --cpu times each process by the CPU time it used (user and system) instead of the wall
time, which on a shared machine also counts the time spent waiting.
"""
import math
import os
import resource
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUDGET = str(10**12)


def runners(halangc):
    out = [("halang", lambda name: [halangc, "run", "--budget", BUDGET, os.path.join(HERE, name + ".hl")]),
           ("lua5.4", lambda name: ["lua5.4", os.path.join(HERE, name + ".lua")])]
    if shutil.which("luajit"):
        out.append(("luajit -joff", lambda name: ["luajit", "-joff", os.path.join(HERE, name + ".lua")]))
    return out


def words(text):
    # Lua separates with tabs and prints 14 significant digits: numbers compare as rounded.
    out = []
    for w in text.split():
        try:
            out.append(float("%.12g" % float(w)))
        except ValueError:
            out.append(w)
    return out


def children_cpu():
    ru = resource.getrusage(resource.RUSAGE_CHILDREN)
    return ru.ru_utime + ru.ru_stime


class Failed(Exception):
    pass


def timed(cmd, cpu=False):
    # The children's CPU total grows by exactly this process's time once run() has reaped it.
    start, start_cpu = time.perf_counter(), children_cpu()
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    elapsed = children_cpu() - start_cpu if cpu else time.perf_counter() - start
    if done.returncode != 0:
        lines = done.stderr.strip().splitlines() or ["exit status %d" % done.returncode]
        raise Failed(lines[0])
    return elapsed, done.stdout


def runnable(names, langs):
    """The (program, interpreter) pairs whose result matches halang's, and a text for each pair
    that does not: the interpreter's error or the two results."""
    pairs, cannot = set(), []
    for name in names:
        outputs = {}
        for lang, cmd in langs:
            try:
                outputs[lang] = words(timed(cmd(name))[1])
            except Failed as e:
                cannot.append((name, lang, "fails: %s" % e))
        if "halang" not in outputs:
            continue
        for lang, out in outputs.items():
            if out == outputs["halang"]:
                pairs.add((name, lang))
            else:
                cannot.append((name, lang, "prints %s, halang %s" % (out, outputs["halang"])))
    return pairs, cannot


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    halangc, rounds, only, cpu = args[0], 7, None, "--cpu" in args
    if "--rounds" in args:
        rounds = int(args[args.index("--rounds") + 1])
    if "--only" in args:
        only = args[args.index("--only") + 1].split(",")
    names = sorted(f[:-3] for f in os.listdir(HERE) if f.endswith(".hl"))
    if only:
        names = [n for n in names if n in only]
    langs = runners(halangc)
    pairs, cannot = runnable(names, langs)
    times = {pair: [] for pair in pairs}
    for _ in range(rounds):
        for name in names:
            for lang, cmd in langs:
                if (name, lang) in pairs:
                    times[(name, lang)].append(timed(cmd(name), cpu)[0])

    def fig(xs):
        med = statistics.median(xs)
        return med, (max(xs) - min(xs)) / med * 100

    header = "| program | halang |"
    sep = "|---|---|"
    for lang, _ in langs[1:]:
        header += " %s | ratio |" % lang
        sep += "---|---|"
    print("%s, medians of %d alternating rounds, spread (max - min) / median in brackets\n"
          % ("CPU time" if cpu else "wall time", rounds))
    print(header)
    print(sep)
    ratios = {l: [] for l, _ in langs[1:]}
    for name in names:
        if (name, "halang") not in pairs:
            print("| %s | cannot run |%s" % (name, " - | - |" * (len(langs) - 1)))
            continue
        h, hs = fig(times[(name, "halang")])
        row = "| %s | %.3f s (%.0f%%) |" % (name, h, hs)
        for lang, _ in langs[1:]:
            if (name, lang) not in pairs:
                row += " cannot run | - |"
                continue
            o, os_ = fig(times[(name, lang)])
            ratios[lang].append(h / o)
            row += " %.3f s (%.0f%%) | %.2f |" % (o, os_, h / o)
        print(row)
    for lang, rs in ratios.items():
        if rs:
            geo = math.exp(sum(math.log(r) for r in rs) / len(rs))
            print("\ngeometric mean of halang / %s over %d programs: %.2f (largest %.2f)" % (lang, len(rs), geo, max(rs)))
    if cannot:
        print("\nnot timed:")
        for name, lang, why in cannot:
            print("  %s on %s: %s" % (name, lang, why))
    return 1 if any(lang == "halang" for _, lang, _ in cannot) else 0

if __name__ == "__main__":
    sys.exit(main())
