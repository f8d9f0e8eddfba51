"""Per-trial arrays, pandas data frames and the views of a result for a person.

fit_trials() hands one entry per trial to fit(), which pools equal levels as the tables
do. fit_frame() writes the data frame's columns as CSV text and reads it back with the
tables' own reader (the library's), so a data frame is pooled, sorted, grouped and
checked for missing values exactly as quilmera-batch --table treats the same table; its
rows are the batch's CSV rows, read by pandas as it reads the batch's file.
"""
import html
import io

import numpy as np

from . import _quilmera

# The column of row numbers written beside the data frame's own, so that no row of it is
# ever a blank line of the CSV text (which the reader would skip) and each group's first
# row is known.
_ROW_COLUMN = "quilmera row"


def _pandas():
    try:
        import pandas
    except ImportError as error:
        raise ImportError(
            "quilmera.fit_frame needs pandas, which is not installed (Debian: "
            "python3-pandas; pip: pip install 'quilmera[pandas]')") from error
    return pandas


def fit_trials(x, response, criterion=None, **options):
    """Fits one entry per trial: x the stimulus level, response 0/1 or False/True.

    The trials at the same level are pooled and the levels sorted, as fit() and the
    tables do; options are fit()'s keywords.
    """
    response = np.asarray(response)
    if response.ndim != 1:
        raise ValueError("response must be one-dimensional")
    if np.ndim(x) != 1 or len(x) != len(response):
        raise ValueError(f"x and response must be one-dimensional and of the same length, "
                         f"not {np.shape(x)} and {response.shape}")
    if response.dtype == bool:
        positive = response.astype(np.int64)
    else:
        try:
            positive = response.astype(np.float64)
        except (TypeError, ValueError):
            raise ValueError("response must hold 0 and 1, or False and True") from None
        bad = np.flatnonzero((positive != 0) & (positive != 1))
        if bad.size:
            raise ValueError(f"response of trial {bad[0] + 1}: {response[bad[0]]!r} is not 0, "
                             f"1, False or True")
    return _quilmera.fit(x, np.ones(len(positive), dtype=np.int64), positive, criterion,
                         **options)


def _table_text(pandas, frame, columns, response):
    table = frame.loc[:, columns]
    if table.shape[1] != len(columns):
        raise ValueError("the data frame has a column name more than once: "
                         + ", ".join(repr(c) for c in columns))
    table.columns = [str(column) for column in columns]
    if response is not None:
        # A response column of floats (integers with a missing value, say) holding 0 and 1
        # only is written as 0 and 1, not 0.0 and 1.0, which are no responses.
        name = str(response)
        values = table[name]
        if values.dtype.kind == "f":
            given = values.dropna()
            if ((given == 0) | (given == 1)).all():
                table[name] = values.astype("Int64")
    row_column = _ROW_COLUMN
    while row_column in table.columns:
        row_column += "_"
    table.insert(0, row_column, np.arange(len(table)))
    return table.to_csv(index=False)


def _read_rows(pandas, texts, header):
    frame = pandas.read_csv(io.StringIO(header + "".join(texts)))
    return frame.drop(columns="file")


def _group_columns(pandas, frame, by, groups, counts):
    """The grouping columns: each group's values as the data frame holds them, from its
    first row, once for each of its rows."""
    rows = np.repeat([max(group._first_row, 0) for group in groups], counts).astype(np.int64)
    return {column: frame[column].iloc[rows].reset_index(drop=True) for column in by}


def fit_frame(frame, x, response=None, trials=None, positive=None, by=(), *, criterion=None,
              criteria=None, skip_missing=False, replicates=False, **model):
    """Fits every group of a pandas DataFrame as quilmera-batch --table fits its table.

    One row per trial (response: 0/1, true/false, yes/no) or per level (trials and
    positive); by names the grouping columns. Rows at the same level of a group are
    pooled and the levels sorted; a row with an empty or NA cell in a used column is an
    error, or with skip_missing=True is dropped and counted in dropped_rows. Give
    criterion or criteria; model holds fit()'s other keywords (replications, seed,
    threads, the model's).

    Returns a DataFrame: the grouping columns, then the columns of quilmera-batch's
    results (without file) with the dtypes pandas.read_csv gives the batch's CSV, one row
    per group and criterion, groups in the order of their first row. With a sequence of
    sigmoids (sigmoid=["normal", "weibull"]) one row per group, criterion and sigmoid, the
    sigmoids in the order given within each criterion, best_aic TRUE on the smallest AIC
    of each group and criterion, as the batch's rows. With replicates=True, a pair: that
    and the long DataFrame of every group's accepted replicates (the grouping columns,
    then the batch's replicates columns; with several sigmoids each one's in turn, its
    sigmoid column naming it). Needs pandas.
    """
    pandas = _pandas()
    if not isinstance(frame, pandas.DataFrame):
        raise TypeError(f"fit_frame needs a pandas DataFrame, not {type(frame).__name__}")
    by = [by] if isinstance(by, str) else list(by if by is not None else ())
    per_trial = response is not None
    if per_trial == (trials is not None or positive is not None):
        raise ValueError("fit_frame needs response (one row per trial) or trials and positive "
                         "(one row per level), not both" if per_trial else
                         "fit_frame needs response, or trials and positive")
    if not per_trial and (trials is None or positive is None):
        raise ValueError("positive needs trials" if trials is None else "trials needs positive")
    if (criterion is None) == (criteria is None):
        raise ValueError("fit_frame needs a criterion, or criteria" if criterion is None else
                         "criterion and criteria cannot be given together")
    criteria = [criterion] if criteria is None else list(criteria)
    counts = [response] if per_trial else [trials, positive]
    used = list(dict.fromkeys([x, *counts, *by]))
    for column in used:
        if column not in frame.columns:
            raise ValueError(f"no column {column!r} in the data frame; its columns are "
                             + ", ".join(repr(c) for c in frame.columns))
    text = _table_text(pandas, frame, used, response)
    groups, problem = _quilmera._read_table(
        text, str(x), "" if response is None else str(response),
        "" if trials is None else str(trials), "" if positive is None else str(positive),
        [str(column) for column in by], bool(skip_missing))
    if problem is not None:
        message, row, detail = problem
        if row >= 0:
            raise ValueError(f"row {frame.index[row]!r} of the data frame: {detail}")
        raise ValueError(message)
    # Each group's results, one per sigmoid (a list when sigmoid names several).
    results = []
    for group in groups:
        fitted = group.fit(criteria=criteria, **model)
        results.append(fitted if isinstance(fitted, list) else [fitted])

    header, replicate_header = _quilmera._csv_headers()
    # A group's rows by criterion, then sigmoid, as the batch's.
    rows = _read_rows(pandas, [_quilmera._joined_rows_csv(runs, header=False)
                               for runs in results], header)
    row_counts = [len(runs) * len(runs[0].criteria) for runs in results]
    leading = _group_columns(pandas, frame, by, groups, row_counts)
    if skip_missing:
        leading["dropped_rows"] = pandas.Series(
            np.repeat([g._dropped for g in groups], row_counts), dtype=np.int64)
    rows = pandas.concat([pandas.DataFrame(leading), rows], axis=1)
    if not replicates:
        return rows
    # A group's replicates sigmoid by sigmoid, each numbered from 1, as the batch's.
    draws = _read_rows(pandas, [r._replicates_csv(header=False)
                                for runs in results for r in runs], replicate_header)
    leading = _group_columns(pandas, frame, by, groups,
                             [sum(len(r.replicates) for r in runs) for runs in results])
    return rows, pandas.concat([pandas.DataFrame(leading), draws], axis=1)


def _number(value):
    return "" if value is None else f"{value:.5g}"


def _lines(result):
    """The summary's parts: a title, the table of estimates and the lines under it."""
    d = result.as_dict()
    title = (f"quilmera fit ({d['fit']}): {d['status']}, {d['levels']} levels"
             if d["levels"] is not None else f"quilmera fit ({d['fit']}): {d['status']}")
    notes = [d["message"]] if d["message"] else []
    table = []
    if d["threshold"] is not None:
        for c in result.criteria:
            table.append((f"threshold at {c.criterion:.4g}", c.threshold, c.threshold_sd,
                          c.threshold_lo95, c.threshold_hi95))
        for name, label in (("gradient", "gradient"), ("inverse_gradient", "1/gradient")):
            table.append((label, d[name], d[f"{name}_sd"], d[f"{name}_lo95"],
                          d[f"{name}_hi95"]))
        model = f"guess rate {d['guess']:.4g}, lapse rate {d['lapse']:.4g}"
        if d.get("sigmoid"):
            model = f"sigmoid {d['sigmoid']}, {model}"
        if d.get("dispersion") is not None:
            model += f", beta-binomial dispersion rho {d['dispersion']:.4g}"
        if d.get("interval") and d["replications"]:
            model += f"; {d['interval']} intervals"
        notes.append(model)
        fit = f"deviance {d['deviance']:.5g} on {d['df']} df"
        if d["deviance_p"] is not None:
            fit += f", p = {d['deviance_p']:.4g}"
        if d["deviance_p_mc"] is not None:
            fit += f" (Monte-Carlo p = {d['deviance_p_mc']:.4g}, {d['gof_samples']} samples)"
        if d.get("best_aic") is not None:
            fit += f"; AIC {d['aic']:.6g}" + (", the smallest of the sigmoids fitted"
                                               if d["best_aic"] else "")
        notes.append(fit)
        if d["replications"]:
            notes.append(f"bootstrap: {len(result.replicates)} replicates of "
                         f"{d['replications']} asked for, {d['attempts']} attempts")
    cautions = [name[len("caution_"):] for name, value in d.items()
                if name.startswith("caution_") and value]
    if cautions:
        notes.append("cautions: " + ", ".join(cautions))
    return title, table, notes


_HEADINGS = ("", "estimate", "SD", "95% interval")


def summary(self):
    """A short text table of the estimates, their SDs and 95% intervals, and the fit."""
    title, table, notes = _lines(self)
    cells = [_HEADINGS] + [
        (label, _number(value), _number(sd),
         "" if lo is None else f"{_number(lo)} .. {_number(hi)}")
        for label, value, sd, lo, hi in table]
    widths = [max(len(row[i]) for row in cells) for i in range(4)] if table else []
    lines = [title]
    if table:
        for row in cells:
            lines.append("  ".join([row[0].ljust(widths[0])]
                                   + [row[i].rjust(widths[i]) for i in range(1, 4)]).rstrip())
    lines.extend(notes)
    return "\n".join(lines)


def _repr_html_(self):
    """The summary as an HTML table, for notebooks."""
    title, table, notes = _lines(self)
    out = [f"<div><strong>{html.escape(title)}</strong>"]
    if table:
        out.append("<table><thead><tr>"
                   + "".join(f"<th>{html.escape(h)}</th>" for h in _HEADINGS)
                   + "</tr></thead><tbody>")
        for label, value, sd, lo, hi in table:
            interval = "" if lo is None else f"{_number(lo)} &ndash; {_number(hi)}"
            out.append(f"<tr><td>{html.escape(label)}</td><td>{_number(value)}</td>"
                       f"<td>{_number(sd)}</td><td>{interval}</td></tr>")
        out.append("</tbody></table>")
    out.extend(f"<div>{html.escape(note)}</div>" for note in notes)
    out.append("</div>")
    return "".join(out)


_quilmera.Result.summary = summary
_quilmera.Result._repr_html_ = _repr_html_
