# The model's keyword arguments against quilmera-batch's options: every value of the
# result and of each criterion equals the batch's cell for the same file and options, bit
# for bit as a float32; the replicates equal the batch's replicates table; bad arguments
# raise ValueError as the batch refuses its options.
import csv
import io
import math
import subprocess

import numpy as np
import pytest

import quilmera

from test_same_digits import assert_cell_equals

# (keyword arguments, the same as quilmera-batch options)
MODELS = [
    ({"afc": 2}, ["--afc", "2"]),
    ({"afc": 2, "lapse_max": 0.06, "criteria": [0.9, 0.75], "gof": True},
     ["--afc", "2", "--lapse-max", "0.06", "--criterion", "0.9,0.75", "--gof"]),
    ({"guess": 0.25, "lapse": 0.02, "log_x": True, "criteria": [0.5, 0.7, 0.9]},
     ["--guess", "0.25", "--lapse", "0.02", "--log-x", "--criterion", "0.5,0.7,0.9"]),
]


def batch_rows(program, options, path, tmp_path):
    replicates = tmp_path / "replicates.csv"
    run = subprocess.run([program, "-q", "-r", "200", "--replicates", str(replicates)] +
                         options + [str(path)], capture_output=True, text=True, check=False)
    assert run.returncode == 0, run.stderr
    return list(csv.DictReader(io.StringIO(run.stdout))), list(csv.DictReader(replicates.open()))


@pytest.mark.parametrize("keywords, options", MODELS)
def test_keywords_give_the_batch_rows(keywords, options, batch_program, source_dir, tmp_path):
    path = source_dir / "examples" / "two_afc.txt"
    rows, replicate_rows = batch_rows(batch_program, options, path, tmp_path)
    data = quilmera.read_data_file(path)
    result = data.fit(replications=200, **keywords)
    criteria = keywords.get("criteria", [data.criterion])
    assert len(rows) == len(result.criteria) == len(criteria)
    # The top-level values are the first row's.
    for name in quilmera.result_columns:
        assert_cell_equals(name, rows[0][name], getattr(result, name))
    for row, entry, criterion in zip(rows, result.criteria, criteria):
        assert entry.criterion == float(np.float32(criterion))
        for name, value in entry.as_dict().items():
            assert_cell_equals(name, row[name], value)
            assert getattr(entry, name) == value
    assert (result.deviance_p_mc is not None) == keywords.get("gof", False)
    assert result.guess == float(np.float32(keywords.get("guess", 0.5)))
    # The same counts as arrays give the same result.
    if "criteria" in keywords:
        again = quilmera.fit(data.levels, data.trials, data.positive, replications=200,
                             **keywords)
        assert again.as_dict() == result.as_dict()
        assert [c.as_dict() for c in again.criteria] == [c.as_dict() for c in result.criteria]
    # The replicates: the batch's replicates table, lapse rates included.
    assert len(replicate_rows) == len(result.replicates) == 200
    for column in ("intercept", "gradient", "threshold", "inverse_gradient", "lapse"):
        expected = np.array([np.float32(r[column]) for r in replicate_rows], dtype=np.float32)
        assert np.array_equal(expected.view(np.uint32),
                              getattr(result.replicates, column).view(np.uint32)), column


def test_log_axis_curve_is_on_the_stimulus_scale(source_dir):
    result = quilmera.read_data_file(source_dir / "examples" / "two_afc.txt").fit(
        replications=0, afc=2, log_x=True)
    x, p = result.curve()
    assert x.dtype == np.float32 and len(x) >= 50
    assert x[0] <= 0.5 and x[-1] >= 3.5 and np.all(x > 0) and np.all(np.diff(x) > 0)
    assert np.all(p >= 0.5) and np.all(p < 1.0)
    # Equal steps of log10 x.
    steps = np.diff(np.log10(x.astype(np.float64)))
    assert np.allclose(steps, steps[0], rtol=1e-3)


LEVELS = [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0]
TRIALS = [40] * 8
POSITIVE = [21, 23, 25, 28, 31, 35, 37, 39]


@pytest.mark.parametrize("arguments, keywords, message", [
    ([0.75], {"guess": 0.5, "afc": 2}, "guess and afc cannot be given together"),
    ([0.75], {"guess": 1.0}, "guess: 1 is not a number from 0 to 1 (1 excluded)"),
    ([0.75], {"afc": 1}, "afc: 1 is not a whole number from 2 to 2147483647"),
    ([0.75], {"lapse": 0.01, "lapse_max": 0.06}, "lapse and lapse_max cannot be given together"),
    ([0.75], {"lapse_max": 0.0}, "lapse_max: 0 is not a number between 0 and 1 (both excluded)"),
    ([0.75], {"guess": 0.6, "lapse": 0.4},
     "the guess rate 0.6 and the lapse rate 0.4 must add up to less than 1"),
    ([0.75], {"gof": True, "replications": 0},
     "gof: needs bootstrap replications, and the replication count is 0"),
    ([0.5], {"afc": 2}, "Criterion 0.5 is outside the range of the model's proportions "
                        "(between the guess rate and 1 - the lapse rate)!"),
    ([], {"afc": 2, "criteria": [0.8, 0.4]}, "criteria: 0.4 is outside the model's proportions, "
                                              "between the guess rate 0.5 and 1 - the lapse "
                                              "rate, 1 (both excluded)"),
    ([], {"criteria": [0.8, 0.8]}, "criteria: 0.8 given twice"),
    ([], {"criteria": "0.8"}, "criteria must be a sequence of numbers, not '0.8'"),
    ([], {}, "fit needs a criterion, or criteria"),
    ([0.75], {"criteria": [0.75]}, "criterion and criteria cannot be given together"),
    ([0.75], {"sigmoid": []}, "sigmoid: no sigmoid named"),
    ([0.75], {"sigmoid": ["normal", "logistic", "normal"]}, "sigmoid: normal given twice"),
    ([0.75], {"sigmoid": ["normal", 1]},
     "sigmoid must be a name or a sequence of names, not ['normal', 1]"),
    ([0.75], {"sigmoid": b"normal"}, "sigmoid must be a name or a sequence of names, not b'normal'"),
    ([0.75], {"sigmoid": ("normal", "probit")},
     "sigmoid: 'probit' is not a sigmoid; the sigmoids are " + ", ".join(quilmera.sigmoids)),
    ([0.75], {"sigmoid": ["normal", "logistic"], "compatible": True},
     "sigmoid: the compatible fit has the cumulative normal only, not logistic"),
])
def test_bad_model_arguments_raise_value_error(arguments, keywords, message):
    with pytest.raises(ValueError) as raised:
        quilmera.fit(LEVELS, TRIALS, POSITIVE, *arguments, **keywords)
    assert str(raised.value) == message


def test_a_level_at_zero_on_a_log_axis_is_refused():
    with pytest.raises(ValueError) as raised:
        quilmera.fit([0.0] + LEVELS[1:], TRIALS, POSITIVE, 0.75, log_x=True)
    assert str(raised.value) == ("Stimulus level 0 is not positive: a log stimulus axis needs "
                                 "levels above 0!")
    # Among several sigmoids the refusal names the one fitted on ln x.
    with pytest.raises(ValueError) as raised:
        quilmera.fit([0.0] + LEVELS[1:], TRIALS, POSITIVE, 0.75, sigmoid=["normal", "weibull"])
    assert str(raised.value) == ("sigmoid weibull: Stimulus level 0 is not positive: a log "
                                 "stimulus axis needs levels above 0!")


# (data file, keyword arguments, the same as quilmera-batch options)
SEVERAL = [
    ("two_afc.txt", {"sigmoid": ["weibull", "normal", "logistic"], "afc": 2,
                     "criteria": [0.75, 0.9], "gof": True},
     ["--sigmoid", "weibull,normal,logistic", "--afc", "2", "--criterion", "0.75,0.9",
      "--gof"]),
    ("detection.txt", {"sigmoid": ("logistic", "cauchy", "gumbel"), "lapse_max": 0.05,
                       "interval": "bca", "criteria": [0.5]},
     ["--sigmoid", "logistic,cauchy,gumbel", "--lapse-max", "0.05", "--interval", "bca",
      "--criterion", "0.5"]),
]


@pytest.mark.parametrize("name, keywords, options", SEVERAL)
def test_several_sigmoids_give_the_batch_rows(name, keywords, options, batch_program,
                                              source_dir, tmp_path):
    # One result per sigmoid, in the order given; the batch's rows are by criterion, then
    # sigmoid, and each result holds its sigmoid's, best_aic included; its replicates are
    # the rows of the batch's replicates table that name its sigmoid.
    path = source_dir / "examples" / name
    rows, replicate_rows = batch_rows(batch_program, options, path, tmp_path)
    names = list(keywords["sigmoid"])
    results = quilmera.read_data_file(path).fit(replications=200, **keywords)
    assert isinstance(results, list) and [r.sigmoid for r in results] == names
    assert len(rows) == len(names) * len(keywords["criteria"])
    for i, row in enumerate(rows):
        c, k = divmod(i, len(names))
        result = results[k]
        assert row["sigmoid"] == names[k]
        if c == 0:
            for column in quilmera.result_columns:
                assert_cell_equals(column, row[column], getattr(result, column))
        for column, value in result.criteria[c].as_dict().items():
            assert_cell_equals(column, row[column], value)
    # best_aic: TRUE on the smallest AIC of the data set, FALSE on the others.
    smallest = min(results, key=lambda r: r.aic)
    assert [r.best_aic for r in results] == [r is smallest for r in results]
    for k, result in enumerate(results):
        mine = [r for r in replicate_rows if r["sigmoid"] == names[k]]
        assert len(mine) == len(result.replicates) == 200
        for column in ("intercept", "gradient", "threshold", "inverse_gradient", "lapse"):
            expected = np.array([np.float32(r[column]) for r in mine], dtype=np.float32)
            assert np.array_equal(expected.view(np.uint32),
                                  getattr(result.replicates, column).view(np.uint32)), column
        # Each result's own fit: its curve and predictions are its sigmoid's, as a call
        # with that sigmoid alone gives them.
        alone = quilmera.read_data_file(path).fit(
            replications=200, **dict(keywords, sigmoid=names[k]))
        assert alone.best_aic is None
        assert {**alone.as_dict(), "best_aic": result.best_aic} == result.as_dict()
        assert all(np.array_equal(a, b) for a, b in zip(alone.curve(), result.curve()))
        assert np.array_equal(alone.predict([1.5, 3.0]), result.predict([1.5, 3.0]))
    # A list of one name is a list of one result, without best_aic, as --sigmoid NAME.
    one = quilmera.read_data_file(path).fit(replications=50, **dict(keywords, sigmoid=names[:1]))
    assert isinstance(one, list) and len(one) == 1 and one[0].best_aic is None


def test_without_model_arguments_the_digits_are_the_plain_fits():
    plain = quilmera.fit(LEVELS, TRIALS, POSITIVE, 0.75, replications=100)
    explicit = quilmera.fit(LEVELS, TRIALS, POSITIVE, replications=100, guess=0.0, lapse=0.0,
                            criteria=[0.75])
    assert explicit.as_dict() == plain.as_dict()
    assert (plain.guess, plain.lapse, plain.deviance_p_mc, plain.gof_samples) == \
        (0.0, 0.0, None, None)
    assert len(plain.criteria) == 1 and plain.criteria[0].threshold == plain.threshold
    assert math.isfinite(plain.deviance) and 0.0 < plain.deviance_p <= 1.0
