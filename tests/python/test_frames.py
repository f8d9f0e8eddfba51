"""fit_frame against quilmera-batch --table, the pooling of fit() and fit_trials() against
the tables' reader, predict() against the model's formula, threshold_at() against a fit
at that criterion, and the views of a result for a person."""
import io
import math
import statistics
import subprocess
import sys

import numpy as np
import pytest

import quilmera

pd = pytest.importorskip("pandas")

REPLICATIONS = 200


def data_files(source_dir):
    """The examples' and end-to-end cases' data files the reader takes as they are:
    (name, criterion, levels, trials, positive), at most 3000 trials each, one copy each."""
    paths = sorted((source_dir / "examples").glob("*.txt"))
    paths += sorted((source_dir / "tests" / "e2e").glob("*/data.txt"))
    found = []
    for path in paths:
        try:
            lines = path.read_text(encoding="ascii").splitlines()
            count, criterion = int(lines[0].split()[0]), float(lines[0].split()[1])
            tokens = " ".join(lines[1:]).split()
            records = [(float(tokens[3 * i]), int(tokens[3 * i + 1]), int(tokens[3 * i + 2]))
                       for i in range(count)]
        except (ValueError, IndexError, UnicodeDecodeError):
            continue
        levels, trials, positive = (list(column) for column in zip(*records)) if records \
            else ([], [], [])
        if not (0 < criterion < 1 and 2 <= count <= 500 and sum(trials) <= 3000) or \
                any(n < 1 or not 0 <= k <= n for _, n, k in records) or \
                any(b <= a for a, b in zip(levels, levels[1:])):
            continue
        name = path.parent.name if path.name == "data.txt" else path.stem
        if all((f[2], f[3], f[4]) != (levels, trials, positive) for f in found):
            found.append((name, criterion, levels, trials, positive))
    return found


@pytest.fixture(scope="module")
def trial_frame(source_dir):
    """One row per trial of every data file, shuffled, each file a group: an observer
    whose name needs quoting in CSV (a comma, a quote, a line end) and a session number."""
    rng = np.random.default_rng(1996)
    rows = []
    for i, (name, _, levels, trials, positive) in enumerate(data_files(source_dir)):
        observer = name if i % 2 else f'{name}, "{i}"\nend'
        for level, n, k in zip(levels, trials, positive):
            for j in range(n):
                rows.append((observer, i % 3 + 1, level, j < k))
    frame = pd.DataFrame(rows, columns=["observer", "session", "contrast", "correct"])
    return frame.iloc[rng.permutation(len(frame))].reset_index(drop=True)


def batch_table(batch_program, tmp_path, frame, args):
    """quilmera-batch --table on the frame written as CSV: its rows and replicates as
    pandas reads them."""
    table = tmp_path / "table.csv"
    frame.to_csv(table, index=False)
    replicates = tmp_path / "replicates.csv"
    done = subprocess.run([batch_program, "-q", "--table", str(table), "--replicates",
                           str(replicates), "-r", str(REPLICATIONS), *args],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert done.returncode in (0, 1), done.stderr
    return (pd.read_csv(io.StringIO(done.stdout)).drop(columns="file"),
            pd.read_csv(replicates).drop(columns="file"))


def per_level(frame):
    """The trials of each (group, level) as two rows per level, split unevenly: one row
    per level, as a table of counts has it."""
    counts = frame.groupby(["observer", "session", "contrast"], sort=False)["correct"]
    pooled = counts.agg(["size", "sum"]).reset_index()
    first = pooled.assign(trials=pooled["size"] // 3, positive=pooled["sum"] // 3)
    second = pooled.assign(trials=pooled["size"] - first["trials"],
                           positive=pooled["sum"] - first["positive"])
    both = pd.concat([second, first]).drop(columns=["size", "sum"])
    return both.sample(frac=1, random_state=7).reset_index(drop=True)


@pytest.mark.parametrize("layout, model, args", [
    ("trial", {"criterion": 0.75}, ["--criterion", "0.75"]),
    ("trial", {"criteria": [0.75, 0.9], "afc": 2, "lapse_max": 0.06, "gof": True},
     ["--criterion", "0.75,0.9", "--afc", "2", "--lapse-max", "0.06", "--gof"]),
    ("level", {"criterion": 0.6, "compatible": True}, ["--criterion", "0.6", "--compatible"]),
    ("level", {"criterion": 0.75, "sigmoid": "weibull", "afc": 2},
     ["--criterion", "0.75", "--sigmoid", "weibull", "--afc", "2"]),
    ("trial", {"criteria": [0.75, 0.9], "sigmoid": ["normal", "weibull", "logistic"],
               "afc": 2},
     ["--criterion", "0.75,0.9", "--sigmoid", "normal,weibull,logistic", "--afc", "2"]),
])
def test_fit_frame_gives_the_batchs_table(batch_program, tmp_path, trial_frame, layout, model,
                                          args):
    frame = trial_frame if layout == "trial" else per_level(trial_frame)
    columns = {"response": "correct"} if layout == "trial" else \
        {"trials": "trials", "positive": "positive"}
    options = ["--response", "correct"] if layout == "trial" else \
        ["--trials", "trials", "--positive", "positive"]
    expected, expected_replicates = batch_table(
        batch_program, tmp_path, frame,
        ["--x", "contrast", "--by", "observer,session", *options, *args])
    rows, replicates = quilmera.fit_frame(frame, x="contrast", by=["observer", "session"],
                                          replications=REPLICATIONS, replicates=True,
                                          **columns, **model)
    # The same columns, dtypes, rows and numbers, the groups in the order of first row.
    pd.testing.assert_frame_equal(rows, expected)
    pd.testing.assert_frame_equal(replicates, expected_replicates)
    assert list(rows["observer"].unique()) == list(frame["observer"].unique())
    assert (rows["status"] == "ok").sum() >= 4


def test_fit_frame_missing_values_and_groups_as_the_tables(batch_program, tmp_path):
    frame = pd.DataFrame({
        "x": [1.0, 2.0, 3.0, 4.0, 1.0, 2.0, np.nan, 4.0, 1.0, 2.0] * 4,
        "k": pd.array([0, 1, 1, 1, 0, 0, 1, None, 1, 0] * 4, dtype="Int64"),
        "who": ["a", "a", "a", "a", "b", "b", "b", "b", "c", "c"] * 4,
        "day": [1, 1, 1, 1, 2, 2, 2, 2, 3, 3] * 3 + [np.nan] * 10,
    }, index=[f"r{i}" for i in range(40)])
    # Without skip_missing the first row with a missing cell is named by its index label.
    with pytest.raises(ValueError, match=r"row 'r6' of the data frame: column 'x': missing"):
        quilmera.fit_frame(frame, x="x", response="k", by=["who"], criterion=0.5)
    expected, _ = batch_table(batch_program, tmp_path, frame,
                              ["--x", "x", "--response", "k", "--by", "who,day",
                               "--skip-missing", "--criterion", "0.5"])
    rows = quilmera.fit_frame(frame, x="x", response="k", by=["who", "day"], criterion=0.5,
                              skip_missing=True, replications=REPLICATIONS)
    pd.testing.assert_frame_equal(rows, expected)
    # Groups in order of first row; a row without a day belongs to no group and is
    # dropped uncounted, as in the tables; a group whose rows are all dropped is the
    # batch's error row.
    assert list(rows["who"]) == ["a", "b", "c"] and list(rows["day"]) == [1, 2, 3]
    assert list(rows["dropped_rows"]) == [0, 6, 0]
    assert "error" not in list(rows["status"])
    only_missing = frame.assign(x=np.where(frame["who"] == "c", np.nan, frame["x"]))
    rows = quilmera.fit_frame(only_missing, x="x", response="k", by="who", criterion=0.5,
                              skip_missing=True, replications=REPLICATIONS)
    assert list(rows["dropped_rows"]) == [0, 8, 8]
    assert rows["status"].iloc[2] == "error"
    assert rows["message"].iloc[2] == "Number of stimulus levels must be at least 1."


@pytest.mark.parametrize("call, error, match", [
    (lambda f: quilmera.fit_frame(f.values, x="x", response="k", criterion=0.5), TypeError,
     "needs a pandas DataFrame"),
    (lambda f: quilmera.fit_frame(f, x="level", response="k", criterion=0.5), ValueError,
     "no column 'level' in the data frame; its columns are 'x', 'k', 'status'"),
    (lambda f: quilmera.fit_frame(f, x="x", response="k", trials="k", criterion=0.5),
     ValueError, "not both"),
    (lambda f: quilmera.fit_frame(f, x="x", trials="k", criterion=0.5), ValueError,
     "trials needs positive"),
    (lambda f: quilmera.fit_frame(f, x="x", response="k"), ValueError, "needs a criterion"),
    (lambda f: quilmera.fit_frame(f, x="x", response="k", by="status", criterion=0.5),
     ValueError, "by: column 'status' has the name of a result column"),
    (lambda f: quilmera.fit_frame(f, x="x", response="x", criterion=0.5), ValueError,
     r"row 0 of the data frame: column 'x': not a response \(1/0, true/false, yes/no\): "
     r"'1\.5'"),
    (lambda f: quilmera.fit_frame(f, x="x", response="k", criterion=0.5, lapse=2),
     ValueError, "lapse: "),
])
def test_fit_frame_refusals(call, error, match):
    frame = pd.DataFrame({"x": [1.5, 2, 3], "k": [0, 1, 1], "status": ["a", "a", "b"]})
    with pytest.raises(error, match=match):
        call(frame)


def test_fit_frame_takes_any_column_names():
    # Names that are not text, and the name of the row numbers fit_frame writes beside
    # the data frame's columns, are columns like any other.
    frame = pd.DataFrame({0: [1.0, 2, 3, 1, 2, 3], "quilmera row": [0, 1, 1, 0, 0, 1]})
    rows = quilmera.fit_frame(frame, x=0, response="quilmera row", criterion=0.5,
                              replications=0)
    expected = quilmera.fit([1, 2, 3], [2, 2, 2], [0, 1, 2], 0.5, replications=0)
    assert rows["levels"].iloc[0] == 3 and rows["status"].iloc[0] == expected.status


def test_fit_frame_says_it_needs_pandas(monkeypatch):
    monkeypatch.setitem(sys.modules, "pandas", None)
    with pytest.raises(ImportError, match="fit_frame needs pandas"):
        quilmera.fit_frame(None, x="x", response="r", criterion=0.5)


# Repeated, unsorted levels: two detection data sets given one entry per trial.
POOLING_CASES = [
    ([1, 2, 3, 4, 5, 6, 7, 8], [40] * 8, [2, 5, 10, 17, 25, 31, 36, 39], {}),
    ([0.5, 1, 1.5, 2, 2.5, 3, 3.5], [40] * 7, [21, 22, 26, 30, 34, 38, 39], {"afc": 2}),
    # More than the compatible fit's 500 entries, over 8 levels only.
    ([1, 2, 3, 4, 5, 6, 7, 8], [80] * 8, [5, 9, 22, 35, 50, 60, 72, 78],
     {"compatible": True}),
]


@pytest.mark.parametrize("levels, trials, positive, model", POOLING_CASES)
def test_fit_pools_entries_as_the_table_reader(levels, trials, positive, model):
    rng = np.random.default_rng(11)
    x = np.repeat(levels, trials).astype(float)
    response = np.concatenate([np.arange(n) < k for n, k in zip(trials, positive)])
    order = rng.permutation(len(x))
    x, response = x[order], response[order]
    expected = quilmera.fit(levels, trials, positive, 0.75, replications=REPLICATIONS, **model)
    for result in (
            quilmera.fit_trials(x, response, 0.75, replications=REPLICATIONS, **model),
            quilmera.fit_trials(x[::-1], response[::-1].astype(int), 0.75,
                                replications=REPLICATIONS, **model),
            quilmera.fit(x, np.ones(len(x)), response.astype(float), 0.75,
                         replications=REPLICATIONS, **model)):
        assert result.as_dict() == expected.as_dict()
        assert result.levels == len(levels)
        assert np.array_equal(result.replicates.threshold, expected.replicates.threshold)
        curve_x, _ = result.curve()
        assert curve_x.max() >= max(levels)
    # The table reader pools the same rows to the same data set.
    frame = pd.DataFrame({"x": x, "r": response.astype(int)})
    rows = quilmera.fit_frame(frame, x="x", response="r", criterion=0.75,
                              replications=REPLICATIONS, **model)
    # The CSV's shortest digits read back to the very float.
    for column in ("threshold", "threshold_lo95", "gradient", "deviance"):
        assert np.float32(rows[column].iloc[0]) == np.float32(getattr(expected, column))
    assert rows["levels"].iloc[0] == len(levels)


def test_fit_pools_counts_split_over_entries():
    # The counts of a level split over entries, -0 and 0 one level, in any order.
    split = quilmera.fit([3, -0.0, 1, 2, 0, 1, 3, 2], [10, 15, 20, 5, 5, 20, 30, 35],
                         [9, 1, 7, 5, 1, 5, 25, 20], 0.5, replications=REPLICATIONS)
    pooled = quilmera.fit([0, 1, 2, 3], [20, 40, 40, 40], [2, 12, 25, 34], 0.5,
                          replications=REPLICATIONS)
    assert split.as_dict() == pooled.as_dict()


@pytest.mark.parametrize("response, match", [
    ([0, 1, 2], r"response of trial 3: 2 is not 0, 1, False or True"),
    ([0, 1, np.nan], r"response of trial 3: nan"),
    (["0", "1", "x"], r"response must hold 0 and 1, or False and True"),
    ([0, 1], r"same length"),
])
def test_fit_trials_refuses_what_is_no_response(response, match):
    with pytest.raises(ValueError, match=match):
        quilmera.fit_trials([1.0, 2.0, 3.0], response, 0.5)


def normal_cdf(z):
    return 0.5 * math.erfc(-z / math.sqrt(2))


def logistic_cdf(z):
    return 1 / (1 + math.exp(-z))


@pytest.mark.parametrize("model", [{}, {"afc": 2, "lapse_max": 0.06}, {"log_x": True},
                                   {"guess": 0.1, "lapse": 0.02, "compatible": True},
                                   {"afc": 2, "sigmoid": "logistic"},
                                   {"afc": 2, "sigmoid": "weibull"}])
def test_predict_is_the_models_formula(model):
    levels = [0.5, 1, 1.5, 2, 2.5, 3, 3.5]
    result = quilmera.fit(levels, [50] * 7, [26, 29, 33, 38, 43, 46, 49], 0.75,
                          replications=REPLICATIONS, **model)
    assert result.status == "ok"
    x = np.linspace(0.25, 4, 23)
    g, lapse, a, b = result.guess, result.lapse, result.intercept, result.gradient
    sigmoid = model.get("sigmoid", "normal")
    # The Weibull is the Gumbel (minimum) sigmoid 1 - exp(-exp(z)) on ln x.
    t = np.log10(x) if model.get("log_x") else np.log(x) if sigmoid == "weibull" else x
    cdf = {"normal": normal_cdf, "logistic": logistic_cdf,
           "weibull": lambda z: -math.expm1(-math.exp(z))}[sigmoid]
    expected = [g + (1 - g - lapse) * cdf(a + b * v) for v in t]
    # The parameters are reported in float; predict uses the fit's own.
    assert result.predict(x) == pytest.approx(expected, rel=2e-6)
    # Array in, array out, of its shape; a number gives a 0-d array.
    assert result.predict(x.reshape(1, 23)).shape == (1, 23)
    assert float(result.predict(2.0)) == pytest.approx(float(result.predict([2.0])[0]))
    # The curve is the prediction at its points, and the threshold where it meets p.
    curve_x, curve_p = result.curve()
    assert result.predict(curve_x) == pytest.approx(curve_p, abs=1e-6)
    assert float(result.predict(result.threshold)) == pytest.approx(0.75, abs=1e-6)
    if model.get("log_x") or sigmoid == "weibull":
        assert np.isnan(result.predict([0.0, -1.0])).all()


def test_threshold_at_is_the_fit_at_that_criterion():
    args = ([0.5, 1, 1.5, 2, 2.5, 3, 3.5], [50] * 7, [26, 29, 33, 38, 43, 46, 49])
    # Yes/no data take BCa bounds by default: threshold_at gives them too, from the jackknife.
    for model in ({"afc": 2}, {"afc": 2, "compatible": True}, {"afc": 2, "log_x": True},
                  {"interval": "bca"}, {}):
        result = quilmera.fit(*args, criteria=[0.75, 0.9], replications=REPLICATIONS, **model)
        for criterion in result.criteria:
            assert result.threshold_at(criterion.criterion).as_dict() == criterion.as_dict()
        # The criteria change no draw: a fit at 0.6 has the same replicates.
        at = quilmera.fit(*args, criteria=[0.75, 0.6], replications=REPLICATIONS, **model)
        assert result.threshold_at(0.6).as_dict() == at.criteria[1].as_dict()
        inverse = statistics.NormalDist().inv_cdf((0.6 - 0.5) / 0.5)
        if model.get("afc") and not model.get("log_x") and not model.get("compatible"):
            assert result.threshold_at(0.6).threshold == pytest.approx(
                (inverse - result.intercept) / result.gradient, rel=1e-6)
        if model.get("afc"):
            with pytest.raises(ValueError, match="p: "):
                result.threshold_at(0.4)  # below the guess rate
    assert quilmera.fit(*args, criteria=[0.75, 0.9], replications=REPLICATIONS).interval == "bca"
    no_bootstrap = quilmera.fit(*args, 0.75, afc=2, replications=0)
    assert no_bootstrap.threshold_at(0.8).threshold_lo95 is None
    no_maximum = quilmera.fit([1, 2, 3], [10, 10, 10], [0, 0, 10], 0.5)
    assert no_maximum.status == "no_maximum"
    for call in (lambda: no_maximum.threshold_at(0.6), lambda: no_maximum.predict([1.0])):
        with pytest.raises(ValueError, match="there is no fitted function"):
            call()


def test_summary_and_html_show_the_estimates():
    result = quilmera.fit([1, 2, 3, 4, 5, 6, 7, 8], [40] * 8, [2, 5, 10, 17, 25, 31, 36, 39],
                          criteria=[0.75, 0.5], replications=REPLICATIONS)
    text = result.summary()
    lines = text.splitlines()
    assert lines[0] == "quilmera fit (ml): ok, 8 levels"
    for criterion in result.criteria:
        row = next(line for line in lines if line.startswith(f"threshold at {criterion.criterion:.4g}"))
        assert row.split()[3:] == [f"{criterion.threshold:.5g}", f"{criterion.threshold_sd:.5g}",
                                   f"{criterion.threshold_lo95:.5g}", "..",
                                   f"{criterion.threshold_hi95:.5g}"]
    assert f"deviance {result.deviance:.5g} on {result.df} df" in text
    page = result._repr_html_()
    assert page.count("<tr>") == 5 and f"<td>{result.gradient:.5g}</td>" in page
    # A result without a fit shows its status and message, escaped for HTML.
    refused = quilmera.fit([1, 2, 3], [10, 10, 10], [0, 0, 10], 0.5)
    assert refused.message in refused.summary()
    assert "<table>" not in refused._repr_html_()
    assert "no_maximum" in refused._repr_html_()


def test_a_pickled_result_keeps_its_summary_and_refuses_what_needs_its_fit():
    import pickle
    result = quilmera.fit([1, 2, 3, 4, 5, 6, 7, 8], [40] * 8, [2, 5, 10, 17, 25, 31, 36, 39],
                          0.75, replications=REPLICATIONS)
    again = pickle.loads(pickle.dumps(result))
    assert again.summary() == result.summary()
    assert again._repr_html_() == result._repr_html_()
    for call in (lambda: again.predict([2.0]), lambda: again.threshold_at(0.6)):
        with pytest.raises(ValueError, match="restored from a pickle holds its values"):
            call()
