#!/usr/bin/env python3
"""check_report.py page|browser PROGRAM SOURCE_DIR WORK_DIR -- quilmera-batch's HTML report.

Runs the built program with --report on the shipped examples and on data sets that are
not ok (no line, a bad record, a missing file) and one whose name holds < & " '.

page: the page read as HTML: one table row per data set and criterion, rows that are
  not ok marked and carrying their message, every outside text escaped, nothing that
  needs the network or another file (no script, no http: or https:, every src a data:
  URI), each plot an SVG that parses, the print style keeping each plot on one page, and
  a failed write leaving no partial page.
browser: the page opened in headless Chromium, which takes a screenshot; every plot
  with axes shows its frame, the plots with a curve show the curve's colour inside it
  (and the band's when bootstrapped), the one without a line does not, and the DOM
  Chromium builds has one table row per data set. Exits with 77 (skipped) when chromium
  is not installed.
"""
import html.parser
import re
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from png_pixels import near, pixel, read_png  # noqa: E402

MODE, PROGRAM, SOURCE, WORK = sys.argv[1:5]
FAILURES = []
# A clean environment, but the sanitizers' settings pass through (CI's halt_on_error among
# them).
ENVIRONMENT = {"PATH": "/usr/bin:/bin", "LC_ALL": "C"}
ENVIRONMENT.update({k: v for k, v in os.environ.items()
                    if k in ("TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS")})
CURVE_RGB = (0x00, 0x72, 0xB2)
BAND_RGB = (0xC4, 0xE5, 0xF7)
SKIPPED = 77


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAILED:", what)


def run(args):
    result = subprocess.run([PROGRAM] + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, cwd=WORK,
                            env=ENVIRONMENT)
    return result.returncode, result.stdout.decode(), result.stderr.decode()


class Page(html.parser.HTMLParser):
    """The rows of the summary table and the images of the page."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.rows, self.images, self.tags = [], [], []
        self.in_body_table = False
        self.cell = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.tags.append((tag, attrs))
        if tag == "tbody":
            self.in_body_table = True
        elif tag == "tr" and self.in_body_table:
            self.rows.append({"class": attrs.get("class", ""), "cells": []})
        elif tag == "td" and self.in_body_table:
            self.cell = ""
        elif tag == "img":
            self.images.append(attrs)

    def handle_endtag(self, tag):
        if tag == "tbody":
            self.in_body_table = False
        elif tag == "td" and self.cell is not None:
            self.rows[-1]["cells"].append(self.cell)
            self.cell = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data


shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
for name in ("detection.txt", "two_afc.txt", "caution.txt"):
    shutil.copy(os.path.join(SOURCE, "examples", name), os.path.join(WORK, name))
e2e = os.path.join(SOURCE, "tests", "e2e")
shutil.copy(os.path.join(e2e, "no_line_fitted_equal_proportions", "data.txt"),
            os.path.join(WORK, "no_line.txt"))
shutil.copy(os.path.join(e2e, "record_not_a_number", "data.txt"),
            os.path.join(WORK, "bad_record.txt"))
odd = "odd <b>&amp; \"q\" 's'.txt"
shutil.copy(os.path.join(SOURCE, "examples", "detection.txt"), os.path.join(WORK, odd))
inputs = ["detection.txt", "two_afc.txt", "caution.txt", "no_line.txt", "bad_record.txt", odd,
          "missing.txt"]
# Which plots have a frame (levels to plot), a curve and a band, in page order.
framed = [True, True, True, True, False, True, False]
# caution.txt's responses are separated: the exact fit has no maximum and draws no curve.
curved = [True, True, False, False, False, True, False]

status, table, err = run(["-r", "200", "-o", "results.csv", "--report", "report.html"] + inputs)
check(status == 1, "a batch with rows that are not ok ends with status 1 (%d: %s)" % (status, err))
path = os.path.join(WORK, "report.html")

if MODE == "page":
    with open(path, "rb") as f:
        raw = f.read()
    text = raw.decode("utf-8")
    page = Page()
    page.feed(text)
    check(text.startswith("<!DOCTYPE html>"), "the page is HTML5")
    check(len(page.rows) == len(inputs), "one table row per data set (%d)" % len(page.rows))
    files = [row["cells"][0] for row in page.rows]
    check(files == inputs, "the rows in argument order, names read back exactly (%s)" % files)
    statuses = [row["cells"][1] for row in page.rows]
    check(statuses == ["ok", "ok", "no_maximum", "no_line", "error", "ok", "error"],
          "the statuses (%s)" % statuses)
    for row, status_name, name in zip(page.rows, statuses, inputs):
        marked = "not-ok" in row["class"].split()
        check(marked == (status_name != "ok"), "%s: marked exactly when not ok" % name)
        if status_name != "ok":
            check(row["cells"][-1].strip() != "", "%s: the row carries its message" % name)
    check("The fitted function is flat" in page.rows[3]["cells"][-1], "the no_line row's message")
    check("separated" in page.rows[2]["cells"][-1], "the no_maximum row's message")
    check("Failed to open data file" in page.rows[6]["cells"][-1], "the missing file's message")
    check("Caution: possibly degenerate data set" in page.rows[2]["cells"][-1],
          "the degenerate caution in the table")
    check("0.75" == page.rows[0]["cells"][2].strip(), "the criterion column")
    check("(" in page.rows[0]["cells"][3] and " to " in page.rows[0]["cells"][3],
          "an ok row's threshold carries its interval")
    # Nothing from outside became markup.
    check(not any(tag == "b" for tag, _ in page.tags), "the name's <b> is not an element")
    check("odd &lt;b&gt;&amp;amp; &quot;q&quot; &#39;s&#39;.txt" in text,
          "the name is escaped for HTML")
    # Self-contained: no script, no network, no other file.
    lowered = text.lower()
    check("<script" not in lowered, "no script")
    check("http:" not in lowered and "https:" not in lowered, "no http: or https: address")
    check("<link" not in lowered and "@import" not in lowered and "url(" not in lowered,
          "no linked style sheet or resource")
    for tag, attrs in page.tags:
        if "src" in attrs:
            check(attrs["src"].startswith("data:"), "a src that is a data: URI (%s)" % tag)
        if "href" in attrs:
            check(attrs["href"].startswith("#"), "links only within the page")
    # Each plot an inline SVG that parses, its text drawn with symbols the page defines.
    figures = re.findall(r'<figure class="plot" id="plot-(\d+)">(.*?)</figure>', text, re.S)
    check([int(n) for n, _ in figures] == list(range(1, len(inputs) + 1)),
          "one figure per data set, in order (%d)" % len(figures))
    symbols = set(re.findall(r'<symbol overflow="visible" id="(q[wg][0-9a-f]{16})"', text))
    for (number, body), name in zip(figures, inputs):
        svg = re.search(r"<svg .*?</svg>", body, re.S)
        check(svg is not None, "%s: the plot is an inline SVG" % name)
        if svg is None:
            continue
        try:
            root = ET.fromstring(svg.group(0))
            check(root.tag == "svg", "%s: the plot parses as an SVG element" % name)
            links = [e.get("href") for e in root.iter("use")]
            check(links and all(link[1:] in symbols for link in links),
                  "%s: its text uses symbols the page defines" % name)
        except ET.ParseError as error:
            check(False, "%s: the plot parses (%s)" % (name, error))
        check('href="#row-' + number + '"' in body, "%s: the caption links to its rows" % name)
    # A symbol's glyphs are symbols of the page too.
    glyph_links = set(re.findall(r'<use href="#(qg[0-9a-f]{16})"', text))
    check(glyph_links and glyph_links <= symbols, "every glyph a word uses is defined")
    check("@media print" in text and "break-inside: avoid" in text and
          "page-break-inside: avoid" in text, "the print style keeps each plot on one page")
    check("Seed</dt><dd>19961996" in text and "Replications</dt><dd>200" in text,
          "the settings: seed and replications")
    check("--report report.html" in text, "the settings: the command line")
    check("Wilson" in text, "the page says which binomial interval the bars are")
    # Written atomically: a page that cannot be written leaves nothing behind.
    os.makedirs(os.path.join(WORK, "sub"))
    os.chmod(os.path.join(WORK, "sub"), 0o500)
    if os.geteuid() != 0:
        status, _, err = run(["-r", "10", "-o", "/dev/null", "--report", "sub/r.html",
                              "detection.txt"])
        check(status == 1 and "cannot write" in err and os.listdir(os.path.join(WORK, "sub")) == [],
              "an unwritable report fails the run and leaves no partial page")
    status, _, err = run(["-o", "same.html", "--report", "same.html", "detection.txt"])
    check(status == 2, "--report and --output naming one file is a usage error")
elif MODE == "browser":
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        print("SKIPPED: chromium is not installed (scripts/install-deps.sh ci installs it)")
        sys.exit(SKIPPED)
    profile = tempfile.mkdtemp(prefix="quilmera-chromium-")
    shot = os.path.join(WORK, "screenshot.png")
    # Narrow enough for one plot per row of the grid, so each frame is found by its rows.
    width, height = 400, 9000

    def chromium_command(*extra):
        command = ["timeout", "120", chromium, "--headless", "--disable-gpu", "--disable-quic",
                   "--no-first-run", "--disable-background-networking",
                   "--disable-component-update", "--disable-sync", "--hide-scrollbars",
                   "--user-data-dir=" + profile]
        # Chromium's sandbox refuses to run as root; only then is it turned off.
        if os.geteuid() == 0:
            command.append("--no-sandbox")
        return command + list(extra) + ["file://" + os.path.abspath(path)]

    try:
        shown = subprocess.run(chromium_command("--screenshot=" + shot,
                                                "--window-size=%d,%d" % (width, height)),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
        check(shown.returncode == 0 and os.path.isfile(shot),
              "chromium took a screenshot (status %d: %s)"
              % (shown.returncode, shown.stderr.decode()[-400:]))
        dom = subprocess.run(chromium_command("--dump-dom"), stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    page = Page()
    page.feed(dom.stdout.decode("utf-8", "replace"))
    check(len(page.rows) == len(inputs),
          "the table Chromium built has one row per data set (%d)" % len(page.rows))
    if os.path.isfile(shot):
        w, h, rows = read_png(shot)
        # The plot areas' frames: rows holding a long run of dark pixels (the frame's top
        # and bottom edges, some 200 pixels across; the table's borders are lighter, and
        # nothing else on the page draws a line that long).
        def dark_run(y):
            longest = run_length = 0
            for x in range(w):
                r, g, b = pixel(rows, x, y)
                run_length = run_length + 1 if max(r, g, b) < 160 else 0
                longest = max(longest, run_length)
            return longest

        edges = []
        for y in range(h):
            if dark_run(y) <= 150:
                continue
            if edges and y - edges[-1][-1] <= 2:
                edges[-1].append(y)
            else:
                edges.append([y])
        edges = [e[0] for e in edges]
        frames = list(zip(edges[0::2], edges[1::2]))
        check(len(edges) % 2 == 0 and len(frames) == framed.count(True),
              "one framed plot area per data set with levels (%d edges)" % len(edges))
        expected = [c for f, c in zip(framed, curved) if f]
        for k, ((top, bottom), has_curve) in enumerate(zip(frames, expected)):
            curve_pixels = band_pixels = dark_pixels = 0
            for y in range(top + 3, bottom - 2):
                for x in range(w):
                    colour = pixel(rows, x, y)
                    curve_pixels += near(colour, CURVE_RGB, 30)
                    band_pixels += near(colour, BAND_RGB, 8)
                    dark_pixels += max(colour) < 40
            if has_curve:
                check(curve_pixels > 200, "plot %d shows the curve (%d pixels)" % (k + 1, curve_pixels))
                check(band_pixels > 200, "plot %d shows the band (%d pixels)" % (k + 1, band_pixels))
            else:
                check(curve_pixels == 0, "plot %d, without a line, shows no curve" % (k + 1))
            check(dark_pixels > 100, "plot %d shows its data points (%d pixels)" % (k + 1, dark_pixels))
else:
    print("usage: check_report.py page|browser PROGRAM SOURCE_DIR WORK_DIR")
    sys.exit(2)

if FAILURES:
    print("%d check(s) failed" % len(FAILURES))
    sys.exit(1)
print("report (%s): every check passed" % MODE)
