#!/usr/bin/env python3
"""table_pandas.py FILE BY[,BY...] X RESPONSE -- pandas' read and group-by of a tidy table.

The yardstick of the table reader (table_scale.sh): pandas.read_csv of the whole file, then
the trials and positive responses of every (group, level) pair by groupby, as quilmera's
reader pools them. Prints the rows, groups and pairs and the time the two steps took.
"""
import sys
import time

import pandas

path, by, x, response = sys.argv[1], sys.argv[2].split(","), sys.argv[3], sys.argv[4]
start = time.perf_counter()
frame = pandas.read_csv(path)
pairs = frame.groupby(by + [x], sort=False)[response].agg(["size", "sum"])
groups = frame.groupby(by, sort=False).ngroups
print("%d rows, %d groups, %d levels in %.2f s"
      % (len(frame), groups, len(pairs), time.perf_counter() - start))
