#!/usr/bin/env python3
"""refit_bits.py BEFORE_BUILD AFTER_BUILD [SIGMOID LEVELS SETS SEED]

Runs bench/refit_bits of two benchmark builds (cmake -DQUILMERA_BENCH=ON) on the same
simulated refits (default: cauchy 8 2000 1) and compares them: the refits that take fewer
Newton steps after (a start skipped), those whose digits differ and by how much (the
log-likelihood absolutely, intercept and slope relatively), any whose status differs, and
any that ends below fit_exact's global maximum (beyond 1e-9 relative) in either build."""
import subprocess
import sys


def run(build, args):
    out = subprocess.run([f"{build}/bench/refit_bits", *args], check=True,
                         capture_output=True, text=True).stdout
    return [line.split() for line in out.splitlines()]


def below_global(row):
    value, best = float.fromhex(row[4]), float.fromhex(row[7])
    return row[6] == "0" and row[1] == "0" and value < best - 1e-9 * (1 + abs(best))


def main():
    if len(sys.argv) not in (3, 7):
        print(__doc__, file=sys.stderr)
        return 2
    args = sys.argv[3:] if len(sys.argv) == 7 else ["cauchy", "8", "2000", "1"]
    before, after = run(sys.argv[1], args), run(sys.argv[2], args)
    fewer = differ = status = 0
    most_l = most_lower = most_p = 0.0
    for b, a in zip(before, after):
        fewer += int(a[5]) < int(b[5])
        if a[1] != b[1]:
            status += 1
            continue
        if a[2:5] != b[2:5]:
            differ += 1
            dl = float.fromhex(a[4]) - float.fromhex(b[4])
            most_l = max(most_l, abs(dl))
            most_lower = max(most_lower, -dl)
            for k in (2, 3):
                x, y = float.fromhex(b[k]), float.fromhex(a[k])
                most_p = max(most_p, abs(y - x) / max(abs(x), 1e-300))
    sets = len(before)
    print(f"{' '.join(args)}: {sets} refits; fewer steps after: {fewer} "
          f"({100.0 * fewer / sets:.1f}%); digits differ: {differ} ({100.0 * differ / sets:.1f}%), "
          f"|dL| <= {most_l:.3g} (lower after by <= {most_lower:.3g}), "
          f"intercept and slope <= {most_p:.3g} relative; status differs: {status}; "
          f"below the global maximum: before {sum(map(below_global, before))}, "
          f"after {sum(map(below_global, after))}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
