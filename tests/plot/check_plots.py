#!/usr/bin/env python3
"""check_plots.py PROGRAM SOURCE_DIR WORK_DIR -- quilmera-batch's plots, read back as data
and as pixels.

Runs the built program with --plots on the shipped examples and on data sets of every
status (ok, no_line, bootstrap_gave_up, error: a bad record and a missing file, and a name
with markup characters), and checks:
  - every SVG parses as XML; the curve's vertices, mapped back through the axes the SVG
    declares (data-x-axis, data-y-axis), are Phi(a + b x) of the row's line within a
    pixel, and the curve runs over every level, at most a tenth of the levels' span
    beyond them; the band's vertices are the 2.5th and 97.5th percentiles of the
    replicates' fitted functions (from --replicates, computed here), within a pixel;
  - the PNG of detection.txt holds the curve's colour where the fitted function lies and
    nowhere else in the same columns of the plot area;
  - no curve or band without a line or without replicates; a name with < & " ' is no markup;
  - --jobs 1 and --jobs 8 write the same SVG bytes; PDFs begin as PDFs;
  - --overlay: each condition's curve, the threshold marks apart; several sigmoids:
    each one's band in its curve's colour, translucent, from its own replicates;
  - a clash of plot names is a usage error, and an unwritable directory a failed run.
"""
import csv
import io
import math
import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET
from fractions import Fraction

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from png_pixels import near, pixel, read_png  # noqa: E402

PROGRAM, SOURCE, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
FAILURES = []
# A clean environment, but the sanitizers' settings pass through (CI's halt_on_error among
# them).
ENVIRONMENT = {"PATH": "/usr/bin:/bin", "LC_ALL": "C"}
ENVIRONMENT.update({k: v for k, v in os.environ.items()
                    if k in ("TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")})
SVG_NS = "{http://www.w3.org/2000/svg}"
CURVE_RGB = (0x00, 0x72, 0xB2)
PIXEL = 1.0  # an SVG user unit is a point; a pixel at 96 per inch is 0.75 of one


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAILED:", what)


def run(args, cwd=None, fit=["--compatible"]):
    # The drawing is checked against quilmera's fit, whose data sets reach every status;
    # fit=[] draws the exact fit's.
    result = subprocess.run([PROGRAM] + fit + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, cwd=cwd or WORK,
                            env=ENVIRONMENT)
    return result.returncode, result.stdout.decode(), result.stderr.decode()


def phi(z):
    # normal_cdf clamps its argument to [-5, 5].
    z = max(-5.0, min(5.0, z))
    return 0.5 * math.erfc(-z / math.sqrt(2.0))


def path_vertices(d):
    """The vertices of an SVG path of M, L and Z commands."""
    tokens = d.replace(",", " ").split()
    points, i = [], 0
    while i < len(tokens):
        if tokens[i] in ("M", "L"):
            points.append((float(tokens[i + 1]), float(tokens[i + 2])))
            i += 3
        elif tokens[i] == "Z":
            i += 1
        else:
            raise ValueError("unexpected path command %r" % tokens[i])
    return points


class AxisMap:
    def __init__(self, text):
        scale, low, high, start, end = text.split()
        self.log = scale == "log10"
        self.low, self.high, self.start, self.end = map(float, (low, high, start, end))

    def value(self, position):
        f = (position - self.start) / (self.end - self.start)
        if self.log:
            return 10.0 ** (math.log10(self.low) + f * (math.log10(self.high) - math.log10(self.low)))
        return self.low + f * (self.high - self.low)

    def position(self, value):
        f = (math.log10(value) - math.log10(self.low)) / (
            math.log10(self.high) - math.log10(self.low)) if self.log else (
            (value - self.low) / (self.high - self.low))
        return self.start + f * (self.end - self.start)


def read_svg(path):
    root = ET.parse(path).getroot()
    paths = {p.get("id"): p for p in root.iter(SVG_NS + "path") if p.get("id")}
    return root, paths


def polyline_y(vertices, px):
    """The y of the polyline (vertices in ascending x) at x = px, linearly interpolated;
    the nearest end's beyond the ends."""
    if px <= vertices[0][0]:
        return vertices[0][1]
    for (x0, y0), (x1, y1) in zip(vertices, vertices[1:]):
        if x0 <= px <= x1:
            return y0 if x1 == x0 else y0 + (y1 - y0) * (px - x0) / (x1 - x0)
    return vertices[-1][1]


def percentile_index(fraction, m):
    return math.floor(Fraction(fraction) * m)


def threshold_diamonds(root):
    """The bounding boxes of the threshold marks an SVG draws: filled diamonds 3.2 pt from
    their centre (a data point's diamond is larger, a square has two distinct xs)."""
    boxes = []
    for element in root.iter(SVG_NS + "path"):
        d = element.get("d", "")
        if element.get("fill") in (None, "none", "#ffffff") or d.count("L") != 3 or "Z" not in d:
            continue
        points = path_vertices(d)
        xs, ys = [x for x, _ in points], [y for _, y in points]
        if len(set(xs)) == 3 and 6.0 < max(xs) - min(xs) < 7.0:
            boxes.append((min(xs), min(ys), max(xs), max(ys)))
    return boxes


def overlapping(boxes):
    return [(p, q) for i, p in enumerate(boxes) for q in boxes[i + 1:]
            if p[0] < q[2] and q[0] < p[2] and p[1] < q[3] and q[1] < p[3]]


shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
inputs = []
for name in ("detection.txt", "two_afc.txt", "caution.txt"):
    shutil.copy(os.path.join(SOURCE, "examples", name), os.path.join(WORK, name))
    inputs.append(name)
e2e = os.path.join(SOURCE, "tests", "e2e")
for case, name in (("no_line_fitted_equal_proportions", "no_line.txt"),
                   ("record_not_a_number", "bad_record.txt"),
                   ("precision_caution_levels_500_to_505_fit_inadequate_bootstrap_stopped",
                    "gave_up.txt")):
    shutil.copy(os.path.join(e2e, case, "data.txt"), os.path.join(WORK, name))
    inputs.append(name)
odd = "odd <b>&amp; \"q\" 's'.txt"
shutil.copy(os.path.join(SOURCE, "examples", "detection.txt"), os.path.join(WORK, odd))
inputs += [odd, "missing.txt"]

for folder in ("svg1", "svg8", "png", "pdf", "curves"):
    os.makedirs(os.path.join(WORK, folder))
status, table, _ = run(["-j", "1", "--plots", "svg1", "--curves", "curves",
                        "--replicates", "replicates.csv"] + inputs)
check(status == 1, "a batch with rows that are not ok ends with status 1")
rows = {row["file"]: row for row in csv.DictReader(io.StringIO(table))}
statuses = {row["status"] for row in rows.values()}
check(statuses == {"ok", "no_line", "bootstrap_gave_up", "error"},
      "the batch holds every status (%s)" % sorted(statuses))
replicates = {}
with open(os.path.join(WORK, "replicates.csv")) as f:
    for row in csv.DictReader(f):
        replicates.setdefault(row["file"], []).append(
            (float(row["intercept"]), 1.0 / float(row["inverse_gradient"])))

status8, _, _ = run(["-j", "8", "--plots", "svg8"] + inputs)

# The exact fit: separated responses have no maximum, and their plot says so and draws the
# data without a curve; the plot of a fitted data set draws its curve.
os.makedirs(os.path.join(WORK, "exact"))
status, table, _ = run(["-r", "50", "--plots", "exact", "caution.txt", "detection.txt"], fit=[])
exact_rows = {row["file"]: row for row in csv.DictReader(io.StringIO(table))}
with open(os.path.join(WORK, "exact", "caution.svg")) as f:
    separated = f.read()
with open(os.path.join(WORK, "exact", "detection.svg")) as f:
    fitted = f.read()
check(status == 1 and exact_rows["caution.txt"]["status"] == "no_maximum" and
      exact_rows["detection.txt"]["status"] == "ok", "the exact fit: no_maximum and ok rows")
curve = '<path id="curve"'
check(separated.count("<path") > 0 and curve not in separated and curve in fitted and
      "#0072b2" not in separated,
      "the exact fit: a plot without a maximum draws no curve, a fitted one does")
check(status8 == 1, "the run at --jobs 8 ends as the one at --jobs 1")
run(["--plots", "png", "--plot-format", "png", "detection.txt"])
run(["--plots", "pdf", "--plot-format", "pdf", "detection.txt", "no_line.txt"])


def stem(name):
    return name[:name.rfind(".")]


for name in inputs:
    svg = os.path.join(WORK, "svg1", stem(name) + ".svg")
    check(os.path.isfile(svg), "%s has a plot, whatever its status" % name)
    if not os.path.isfile(svg):
        continue
    with open(svg, "rb") as f, open(os.path.join(WORK, "svg8", stem(name) + ".svg"), "rb") as g:
        check(f.read() == g.read(), "%s: the same SVG bytes at --jobs 1 and --jobs 8" % name)
    try:
        root, paths = read_svg(svg)
    except ET.ParseError as error:
        check(False, "%s: the SVG parses as XML (%s)" % (name, error))
        continue
    check(root.tag == SVG_NS + "svg", "%s: the root is an svg element" % name)
    # Text is drawn as glyph outlines; a name never appears as text or as an element.
    check(all(e.tag.startswith(SVG_NS) for e in root.iter()),
          "%s: only SVG elements" % name)
    row = rows[name]
    has_line = row["status"] in ("ok", "bootstrap_gave_up")
    check(("curve" in paths) == has_line, "%s: a curve exactly when a line was fitted" % name)
    has_band = row["status"] == "ok"
    check(("band" in paths) == has_band, "%s: a band exactly when the bootstrap completed" % name)
    if not has_line:
        continue

    xmap, ymap = AxisMap(root.get("data-x-axis")), AxisMap(root.get("data-y-axis"))
    # cairo merges consecutive collinear segments of a path, so a vertex may stand for
    # several curve points: every vertex must lie on the fitted function.
    vertices = path_vertices(paths["curve"].get("d"))
    a, b = float(row["intercept"]), float(row["gradient"])
    worst_model = 0.0
    for px, py in vertices:
        worst_model = max(worst_model, abs(py - ymap.position(phi(a + b * xmap.value(px)))))
    check(worst_model <= PIXEL, "%s: the curve is Phi(a + b x) of the row, within a pixel "
          "(%.3g)" % (name, worst_model))
    # The curve covers the data, from the lowest level to the highest, and goes beyond
    # them by at most a tenth of their span.
    with open(os.path.join(WORK, name)) as f:
        level_values = [float(line.split()[0]) for line in f.read().splitlines()[1:]
                        if line.strip()]
    lowest, highest = xmap.position(min(level_values)), xmap.position(max(level_values))
    span = highest - lowest
    left, right = vertices[0][0], vertices[-1][0]
    check(left <= lowest + 0.01 and right >= highest - 0.01,
          "%s: the curve covers every level (%.2f to %.2f, levels %.2f to %.2f)"
          % (name, left, right, lowest, highest))
    check(left >= lowest - 0.1 * span - 0.01 and right <= highest + 0.1 * span + 0.01,
          "%s: the curve stops a tenth of the levels' span beyond them (%.2f to %.2f)"
          % (name, left, right))
    if not has_band:
        continue
    lines = replicates[name]
    m = len(lines)
    check(m == int(row["replications"]), "%s: the band's replicates are the accepted ones" % name)
    # The upper bounds run left to right up to the first vertex at the right end, the lower
    # bounds back from there.
    band = path_vertices(paths["band"].get("d"))
    if len(band) > 2 and band[-1] == band[0]:
        band.pop()  # a closing line back to the start, not a point of the lower bounds
    right = max(px for px, _ in band)
    turn = next(k for k, (px, _) in enumerate(band) if px == right)
    upper, lower = band[:turn + 1], band[turn + 1:][::-1]
    worst = 0.0
    width = 0.0
    # The band at every curve vertex and at every one of its own vertices.
    for px in sorted({px for px, _ in vertices} | {px for px, _ in band}):
        x = xmap.value(px)
        values = sorted(phi(ra + rb * x) for ra, rb in lines)
        lo = values[percentile_index(0.025, m)]
        hi = values[percentile_index(0.975, m)]
        width = max(width, ymap.position(lo) - ymap.position(hi))
        worst = max(worst, abs(polyline_y(upper, px) - ymap.position(hi)),
                    abs(polyline_y(lower, px) - ymap.position(lo)))
    check(worst <= PIXEL, "%s: the band is the replicates' 2.5th and 97.5th percentiles, "
          "within a pixel (%.3g)" % (name, worst))
    check(width > 3.0, "%s: the band is wider than a line somewhere (%.3g)" % (name, width))

# The odd name: the title is drawn, the bytes carry no markup of it.
with open(os.path.join(WORK, "svg1", stem(odd) + ".svg"), "rb") as f:
    text = f.read()
check(b"<b>" not in text and b"&amp;amp;" not in text, "a name with markup stays out of the SVG")

# The PNG: the curve's colour along the fitted function, and nowhere else in the column.
width, height, pixels = read_png(os.path.join(WORK, "png", "detection.png"))
root, _ = read_svg(os.path.join(WORK, "svg1", "detection.svg"))
scale = width / float(root.get("viewBox").split()[2])
xmap, ymap = AxisMap(root.get("data-x-axis")), AxisMap(root.get("data-y-axis"))
row = rows["detection.txt"]
a, b = float(row["intercept"]), float(row["gradient"])
levels = [float(line.split()[0]) for line in open(os.path.join(WORK, "detection.txt"))
          .read().splitlines()[1:] if line.strip()]
marks = levels + [float(row["threshold"])]
top, bottom = int(ymap.position(1.04) * scale) + 3, int(ymap.position(-0.04) * scale) - 3
columns = found = 0
stray = []
curve_vertices = path_vertices(read_svg(os.path.join(WORK, "svg1", "detection.svg"))[1]["curve"]
                               .get("d"))
curve_from, curve_to = xmap.value(curve_vertices[0][0]), xmap.value(curve_vertices[-1][0])
for step in range(1, 97):
    # Within the curve's own range, which the axis pads on both sides.
    x_value = curve_from + (curve_to - curve_from) * step / 97.0
    px = xmap.position(x_value)
    # Columns with a data point, an error bar or the threshold's marks drawn over the curve
    # are left out.
    if min(abs(px - xmap.position(v)) for v in marks) < 5.0 or px > xmap.end - 2:
        continue
    column = int(round(px * scale))
    expected = ymap.position(phi(a + b * x_value)) * scale
    hits = [y for y in range(top, bottom) if near(pixel(pixels, column, y), CURVE_RGB, 24)]
    columns += 1
    found += any(abs(y - expected) <= 5 for y in hits)
    stray += [(column, y) for y in hits if abs(y - expected) > 12]
check(columns >= 40, "the PNG check looked at enough columns (%d)" % columns)
check(found == columns, "the PNG has the curve's colour where the fitted function lies "
      "(%d of %d columns)" % (found, columns))
check(not stray, "the PNG has no curve colour away from the fitted function (%s)" % stray[:5])

for name in ("detection.pdf", "no_line.pdf"):
    with open(os.path.join(WORK, "pdf", name), "rb") as f:
        check(f.read(5) == b"%PDF-", "%s is a PDF" % name)

# Plot names: two inputs with one name are refused before any work; so is a directory
# that is not there; a directory that cannot be written fails the run with no partial file.
os.makedirs(os.path.join(WORK, "other"))
shutil.copy(os.path.join(WORK, "detection.txt"), os.path.join(WORK, "other", "detection.txt"))
status, _, err = run(["--plots", "svg1", "detection.txt", "other/detection.txt"])
check(status == 2 and "--plots" in err and "detection.svg" in err,
      "a clash of plot names is a usage error naming it")
status, _, _ = run(["-r", "10", "--plots", "no-such-dir/below", "detection.txt"])
check(status == 0 and os.path.isfile(os.path.join(WORK, "no-such-dir", "below", "detection.svg")),
      "--plots makes its folder, with the parents, when it is not there")
status, _, err = run(["--plots", "svg1", "--plot-format", "gif", "detection.txt"])
check(status == 2 and "gif" in err, "an unknown plot format is a usage error")
if os.geteuid() != 0:
    locked = os.path.join(WORK, "locked")
    os.makedirs(locked)
    os.chmod(locked, 0o500)
    status, _, err = run(["-r", "10", "--plots", "locked", "detection.txt"])
    check(status == 1 and "cannot write" in err and os.listdir(locked) == [],
          "an unwritable plot directory fails the run and leaves nothing")

# --overlay: one plot per observer, each condition its own curve in its own colour, the
# x axis covering every condition's levels; the report shows these plots with every row.
# Conditions: the examples' counts, so each observer's two conditions differ.
with open(os.path.join(WORK, "conditions.csv"), "w") as f:
    f.write("observer,condition,level,n,k\n")
    for observer, names in (("o1", ("detection.txt", "two_afc.txt")),
                            ("o2", ("two_afc.txt", "detection.txt"))):
        for condition, name in zip(("near", "far"), names):
            lines = open(os.path.join(WORK, name)).read().splitlines()[1:]
            for line in lines:
                if line.strip():
                    x, n, k = line.split()[:3]
                    f.write("%s,%s,%s,%s,%s\n" % (observer, condition, x, n, k))
os.makedirs(os.path.join(WORK, "overlay"))
overlay_run = ["-r", "50", "--table", "conditions.csv", "--x", "level", "--trials", "n",
               "--positive", "k", "--by", "observer,condition", "--criterion", "0.75"]
status, table, err = run(overlay_run + ["--overlay", "condition", "--plots", "overlay",
                                        "--report", "overlay.html"])
check(status == 0, "--overlay: the run succeeds (%s)" % err)
check(sorted(os.listdir(os.path.join(WORK, "overlay"))) == ["o1.svg", "o2.svg"],
      "--overlay: one plot per observer (%s)" % os.listdir(os.path.join(WORK, "overlay")))
rows = list(csv.DictReader(io.StringIO(table)))
for observer, first in (("o1", "detection.txt"), ("o2", "two_afc.txt")):
    path = os.path.join(WORK, "overlay", observer + ".svg")
    if not os.path.isfile(path):
        continue
    root, paths = read_svg(path)
    xmap, ymap = AxisMap(root.get("data-x-axis")), AxisMap(root.get("data-y-axis"))
    curves = [paths.get("curve-%d" % k) for k in (1, 2)]
    check(all(c is not None for c in curves) and "curve-3" not in paths and "band" not in paths,
          "%s: two curves, no band" % observer)
    if not all(c is not None for c in curves):
        continue
    check(curves[0].get("stroke") != curves[1].get("stroke"),
          "%s: each condition in its own colour" % observer)
    # Each curve is its condition's fitted function and covers its condition's levels.
    for k, condition in enumerate(("near", "far")):
        row = next(r for r in rows if r["observer"] == observer and r["condition"] == condition)
        vertices = path_vertices(curves[k].get("d"))
        a, b = float(row["intercept"]), float(row["gradient"])
        worst = max(abs(py - ymap.position(phi(a + b * xmap.value(px)))) for px, py in vertices)
        check(worst <= PIXEL, "%s %s: the curve is the row's function (%.3g)"
              % (observer, condition, worst))
        name = first if k == 0 else ({"detection.txt", "two_afc.txt"} - {first}).pop()
        level_values = [float(line.split()[0]) for line in
                        open(os.path.join(WORK, name)).read().splitlines()[1:] if line.strip()]
        check(vertices[0][0] <= xmap.position(min(level_values)) + 0.01 and
              vertices[-1][0] >= xmap.position(max(level_values)) - 0.01,
              "%s %s: the curve covers the condition's levels" % (observer, condition))
page = open(os.path.join(WORK, "overlay.html")).read()
check(page.count('<figure class="plot"') == 2 and page.count("<tr id=\"row-") == 2 and
      page.count('<a href="#plot-1">') == 2 and page.count('<a href="#plot-2">') == 2,
      "--overlay: the report shows one figure per observer, linked to its two rows")
check("condition near" in page and "condition far" in page, "--overlay: the conditions named")
# The overlays are drawn on the workers: the same bytes for every --jobs, in order.
for jobs in ("1", "8"):
    os.makedirs(os.path.join(WORK, "overlay-j" + jobs))
    run(overlay_run + ["-j", jobs, "--overlay", "condition", "--plots", "overlay-j" + jobs,
                       "--report", "overlay-j%s.html" % jobs, "-o", "/dev/null"])
check(all(open(os.path.join(WORK, "overlay-j1", name), "rb").read() ==
          open(os.path.join(WORK, "overlay-j8", name), "rb").read() ==
          open(os.path.join(WORK, "overlay", name), "rb").read()
          for name in ("o1.svg", "o2.svg")) and
      open(os.path.join(WORK, "overlay-j1.html"), "rb").read().replace(b"j1", b"j8").replace(
          b"-j 1", b"-j 8") == open(os.path.join(WORK, "overlay-j8.html"), "rb").read(),
      "--overlay: the same plots and page at --jobs 1 and --jobs 8")
# Several sigmoids on one plot: each its curve and its band, the band in the curve's
# colour and translucent, and each band the 2.5th and 97.5th percentiles of that
# sigmoid's replicates' functions (F of the line on its axis: ln x for the Weibull).
SIGMOIDS = {
    "normal": (phi, lambda x: x),
    "logistic": (lambda z: 1.0 / (1.0 + math.exp(-z)), lambda x: x),
    "weibull": (lambda z: -math.expm1(-math.exp(z)), math.log),
}
os.makedirs(os.path.join(WORK, "sigmoids"))
status, _, err = run(["-r", "200", "--sigmoid", "normal,logistic,weibull", "--plots", "sigmoids",
                      "--replicates", "sigmoid-replicates.csv", "detection.txt"], fit=[])
check(status == 0, "--sigmoid: the run succeeds (%s)" % err)
sigmoid_lines = {}
with open(os.path.join(WORK, "sigmoid-replicates.csv")) as f:
    for row in csv.DictReader(f):
        sigmoid_lines.setdefault(row["sigmoid"], []).append(
            (float(row["intercept"]), float(row["gradient"])))
root, paths = read_svg(os.path.join(WORK, "sigmoids", "detection.svg"))
xmap, ymap = AxisMap(root.get("data-x-axis")), AxisMap(root.get("data-y-axis"))
for k, sigmoid in enumerate(("normal", "logistic", "weibull"), start=1):
    band, curve = paths.get("band-%d" % k), paths.get("curve-%d" % k)
    check(band is not None and curve is not None, "--sigmoid %s: its curve and band" % sigmoid)
    if band is None or curve is None:
        continue
    check(band.get("fill") == curve.get("stroke") and 0 < float(band.get("fill-opacity", 1)) < 1,
          "--sigmoid %s: the band in the curve's colour, translucent (%s, %s)"
          % (sigmoid, band.get("fill"), band.get("fill-opacity")))
    F, t = SIGMOIDS[sigmoid]
    lines = sigmoid_lines[sigmoid]
    m = len(lines)
    vertices = path_vertices(band.get("d"))
    if len(vertices) > 2 and vertices[-1] == vertices[0]:
        vertices.pop()
    right = max(px for px, _ in vertices)
    turn = next(i for i, (px, _) in enumerate(vertices) if px == right)
    upper, lower = vertices[:turn + 1], vertices[turn + 1:][::-1]
    worst = 0.0
    for px in sorted({px for px, _ in vertices}):
        x = xmap.value(px)
        values = sorted(F(a + b * t(x)) for a, b in lines)
        worst = max(worst,
                    abs(polyline_y(upper, px) - ymap.position(values[percentile_index(0.975, m)])),
                    abs(polyline_y(lower, px) - ymap.position(values[percentile_index(0.025, m)])))
    check(m == 200 and worst <= PIXEL, "--sigmoid %s: the band is its %d replicates' "
          "percentiles, within a pixel (%.3g)" % (sigmoid, m, worst))
check("band" not in paths and "band-4" not in paths, "--sigmoid: no band of its own for the plot")
# Their thresholds at 0.75 lie within 0.07 of each other: each sigmoid's mark on a line of
# its own, so no two overlap.
diamonds = threshold_diamonds(root)
check(len(diamonds) == 3 and not overlapping(diamonds),
      "--sigmoid: the three threshold marks do not overlap (%s)" % diamonds)

# Observers whose names make the same file name: the second plot gets -2.
with open(os.path.join(WORK, "clash.csv"), "w") as f:
    f.write("observer,condition,level,n,k\n")
    for observer in ("a b", "a_b"):
        for condition in ("near", "far"):
            for x, k in ((1, 3), (2, 9), (3, 16), (4, 19)):
                f.write("%s,%s,%d,20,%d\n" % (observer, condition, x, k))
os.makedirs(os.path.join(WORK, "clash"))
status, _, err = run(["-r", "0", "--table", "clash.csv", "--x", "level", "--trials", "n",
                      "--positive", "k", "--by", "observer,condition", "--criterion", "0.5",
                      "--overlay", "condition", "--plots", "clash"])
check(status == 0 and sorted(os.listdir(os.path.join(WORK, "clash"))) == ["a_b-2.svg", "a_b.svg"],
      "--overlay: plots whose names clash are both kept (%s)" % os.listdir(os.path.join(WORK, "clash")))
status, _, err = run(overlay_run + ["--overlay", "level", "--plots", "overlay"])
check(status == 2 and "--overlay" in err, "--overlay needs one of the --by columns")
status, _, err = run(["--overlay", "condition", "detection.txt"])
check(status == 2 and "--table" in err, "--overlay needs --table (%s)" % err)

if FAILURES:
    print("%d check(s) failed" % len(FAILURES))
    sys.exit(1)
print("plots: every check passed")
