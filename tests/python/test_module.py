# The module's interface: arguments and their checks, the result's values and their types,
# and the messages of refused input, which are the data file reader's.
import ast
import math
import pathlib

import numpy as np
import pytest

import quilmera

LEVELS = [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0]
TRIALS = [40] * 8
POSITIVE = [2, 5, 10, 17, 25, 31, 36, 39]
SUMMARY_COLUMNS = [f"{estimate}_{part}"
                   for estimate in ("threshold", "gradient", "inverse_gradient")
                   for part in ("sd", "lo95", "hi95", "lo90", "hi90")]


def detection(**options):
    return quilmera.fit(LEVELS, TRIALS, POSITIVE, 0.75, **options)


def test_result_holds_every_column_as_a_python_value():
    result = detection()
    values = result.as_dict()
    assert list(values) == list(quilmera.result_columns)
    assert quilmera.result_columns[:3] == ("status", "message", "levels")
    assert values["status"] == "ok" and values["message"] == ""
    assert (values["levels"], values["df"], values["replications"]) == (8, 6, 1000)
    assert values["attempts"] >= 1000
    for name, value in values.items():
        assert getattr(result, name) == value
        if isinstance(value, float):
            # A float32 held exactly.
            assert float(np.float32(value)) == value, name
    assert all(isinstance(values[name], float) for name in SUMMARY_COLUMNS)
    assert result.threshold_lo95 < result.threshold_lo90 < result.threshold < \
        result.threshold_hi90 < result.threshold_hi95
    assert repr(result).startswith("quilmera.Result(status='ok', levels=8, criterion=0.75, ")


def test_stub_declares_every_result_column():
    stub = pathlib.Path(quilmera.__file__).with_name("__init__.pyi")
    assert (stub.parent / "py.typed").is_file()
    tree = ast.parse(stub.read_text())
    result_class = next(node for node in tree.body
                        if isinstance(node, ast.ClassDef) and node.name == "Result")
    declared = {node.name for node in result_class.body if isinstance(node, ast.FunctionDef)}
    methods = {"replicates", "criteria", "curve", "as_dict", "predict", "threshold_at",
               "summary", "_repr_html_"}
    assert set(quilmera.result_columns) | methods == declared
    assert all(hasattr(quilmera.Result, name) for name in declared)
    public = {node.name for node in tree.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    assert public <= set(quilmera.__all__)


def test_replicates_and_curve_are_float32_arrays():
    result = detection(replications=200)
    replicates = result.replicates
    assert len(replicates) == 200
    for column in ("intercept", "gradient", "threshold", "inverse_gradient"):
        array = getattr(replicates, column)
        assert array.dtype == np.float32 and array.shape == (200,)
    # The gradient of each replicate is 1 / its inverse gradient rounded once to float32.
    expected = (1.0 / replicates.inverse_gradient.astype(np.float64)).astype(np.float32)
    assert np.array_equal(replicates.gradient, expected)
    # The percentiles come from these replicates.
    assert replicates.threshold.min() <= result.threshold_lo95 <= result.threshold_hi95 \
        <= replicates.threshold.max()
    x, p = result.curve()
    assert x.dtype == p.dtype == np.float32 and len(x) == len(p) >= 50
    assert x[0] <= LEVELS[0] and x[-1] >= LEVELS[-1]
    assert np.all(np.diff(p) > 0) and 0.0 < p[0] < p[-1] < 1.0


def test_input_types_give_the_same_digits():
    reference = detection(replications=100).as_dict()
    variants = [
        (np.array(LEVELS, dtype=np.float32), np.array(TRIALS, dtype=np.int32),
         np.array(POSITIVE, dtype=np.int64)),
        (np.arange(1, 9), np.full(8, 40.0), np.array(POSITIVE, dtype=np.float64)),
        (tuple(LEVELS), tuple(TRIALS), tuple(np.int16(v) for v in POSITIVE)),
    ]
    for levels, trials, positive in variants:
        result = quilmera.fit(levels, trials, positive, np.float32(0.75), replications=100)
        assert result.as_dict() == reference


def test_level_is_rounded_once_to_float32():
    # 0.1 + 2**-30 and 0.1 round to the same float32; the results are the same.
    levels = [0.1, 0.2, 0.3, 0.4]
    shifted = [levels[0] + 2.0**-30] + levels[1:]
    assert np.float32(shifted[0]) == np.float32(levels[0]) and shifted[0] != levels[0]
    counts = ([20] * 4, [3, 8, 13, 18])
    assert quilmera.fit(levels, *counts, 0.5, replications=50).as_dict() == \
        quilmera.fit(shifted, *counts, 0.5, replications=50).as_dict()


def test_options_seed_threads_and_fit_only():
    reference = detection(replications=300, seed=5)
    for threads in (1, 2, 7):
        assert detection(replications=300, seed=5, threads=threads).as_dict() == \
            reference.as_dict()
    assert detection(replications=300, seed=6).threshold_sd != reference.threshold_sd
    assert detection(replications=300, seed=-2**31).status == "ok"
    fit_only = detection(replications=0)
    assert fit_only.status == "ok" and fit_only.replications == 0
    assert fit_only.threshold == reference.threshold
    assert all(getattr(fit_only, name) is None for name in SUMMARY_COLUMNS)
    assert len(fit_only.replicates) == 0
    assert quilmera.default_seed == 19961996
    assert detection(replications=100).as_dict() == \
        detection(replications=100, seed=19961996).as_dict()


@pytest.mark.parametrize("options, message", [
    ({"replications": -1}, "replications: -1 is not a whole number from 0 to 1000000"),
    ({"replications": 1000001}, "replications: 1000001 is not a whole number from 0 to 1000000"),
    ({"replications": 10.0}, "replications: 10.0 is not a whole number from 0 to 1000000"),
    ({"replications": True}, "replications: True is not a whole number from 0 to 1000000"),
    ({"seed": 2**31}, "seed: 2147483648 is not a whole number from -2147483648 to 2147483647"),
    ({"seed": "1"}, "seed: '1' is not a whole number from -2147483648 to 2147483647"),
    ({"threads": 0}, "threads: 0 is not a whole number from 1 to 2147483647"),
])
def test_bad_options_raise_value_error(options, message):
    with pytest.raises(ValueError) as raised:
        detection(**options)
    assert str(raised.value) == message


def test_interval_bca_gives_its_bounds_and_names_the_method():
    percentile = detection(replications=300, interval="percentile")
    bca = detection(replications=300, interval="bca")
    assert percentile.interval == "percentile" and bca.interval == "bca"
    # The default: BCa for yes/no data, percentile for forced choice and a free lapse rate.
    assert detection(replications=300).as_dict() == bca.as_dict()
    assert detection(replications=300, afc=2).interval == "percentile"
    assert detection(replications=300, lapse_max=0.06).interval == "percentile"
    assert detection(replications=300, compatible=True).interval == "percentile"
    assert bca.threshold_sd == percentile.threshold_sd and bca.gradient == percentile.gradient
    assert (bca.gradient_lo95, bca.gradient_hi95) != \
        (percentile.gradient_lo95, percentile.gradient_hi95)
    assert bca.gradient_lo95 < bca.gradient < bca.gradient_hi95
    with pytest.raises(ValueError) as raised:
        detection(interval="bca", compatible=True)
    assert str(raised.value).startswith("interval: BCa bounds need the default fit")
    for bad in ("BCa", "", 1):
        with pytest.raises(ValueError) as raised:
            detection(interval=bad)
        assert str(raised.value) == \
            "interval must be 'percentile', 'bca' or 'studentized', not %r" % (bad,)


def test_overdispersion_reports_the_dispersion_and_widens_the_intervals():
    # Counts that scatter about the probit line more than binomial counts do.
    levels, trials = [1, 2, 3, 4, 5, 6, 7, 8], [40] * 8
    positive = [1, 9, 6, 22, 16, 34, 29, 40]
    binomial = quilmera.fit(levels, trials, positive, 0.75, replications=300)
    beta = quilmera.fit(levels, trials, positive, 0.75, replications=300, overdispersion=True)
    assert binomial.dispersion is None and 0.02 < beta.dispersion < 0.2
    assert beta.df == binomial.df - 1 and beta.deviance < binomial.deviance
    assert beta.threshold_hi95 - beta.threshold_lo95 > \
        1.25 * (binomial.threshold_hi95 - binomial.threshold_lo95)
    assert "dispersion rho" in beta.summary() and "dispersion" not in binomial.summary()
    with pytest.raises(ValueError) as raised:
        detection(overdispersion=True, compatible=True)
    assert str(raised.value).startswith("overdispersion: beta-binomial counts need the default fit")
    with pytest.raises(ValueError) as raised:
        detection(overdispersion=1)
    assert str(raised.value) == "overdispersion must be True or False"


def test_studentized_is_the_default_with_overdispersion_and_refused_without():
    levels, trials = [1, 2, 3, 4, 5, 6, 7, 8], [40] * 8
    positive = [1, 9, 6, 22, 16, 34, 29, 40]
    fit = lambda p=0.75, **options: quilmera.fit(levels, trials, positive, p, replications=400,
                                                 overdispersion=True, **options)
    beta = fit()
    assert beta.interval == "studentized"
    assert beta.as_dict() == fit(interval="studentized").as_dict()
    percentile = fit(interval="percentile")
    assert percentile.interval == "percentile"
    # The same replicates and SDs; the studentized bounds are wider (the counts' Pearson
    # scale and the t-like tails of an estimated scale) and hold the estimate.
    assert beta.threshold_sd == percentile.threshold_sd
    assert beta.threshold_hi95 - beta.threshold_lo95 > \
        percentile.threshold_hi95 - percentile.threshold_lo95
    assert beta.threshold_lo95 < beta.threshold_lo90 < beta.threshold < \
        beta.threshold_hi90 < beta.threshold_hi95
    assert beta.gradient_lo95 < beta.gradient < beta.gradient_hi95
    # At the fit's own criterion threshold_at gives the row's bounds; at another it gives
    # that criterion's studentized bounds, as a run with that criterion does.
    at = beta.threshold_at(0.75)
    assert (at.threshold_lo95, at.threshold_hi95) == (beta.threshold_lo95, beta.threshold_hi95)
    other = beta.threshold_at(0.6)
    row = fit(0.6)
    assert (other.threshold_lo95, other.threshold_hi90) == (row.threshold_lo95, row.threshold_hi90)
    with pytest.raises(ValueError) as raised:
        detection(interval="studentized")
    assert str(raised.value).startswith(
        "interval: studentized bounds are defined for beta-binomial counts (overdispersion)")


def test_options_are_keyword_only():
    with pytest.raises(TypeError):
        quilmera.fit(LEVELS, TRIALS, POSITIVE, 0.75, 1000)


# Refused tables: (file text, levels, trials, positive, criterion). The file and the arrays
# must give the same message.
REFUSED = {
    "zero_trials": ("3 0.5\n1 10 2\n2 10 5\n3 0 0\n", [1, 2, 3], [10, 10, 0], [2, 5, 0]),
    "positives_above_trials": ("2 0.5\n1 10 2\n2 10 11\n", [1, 2], [10, 10], [2, 11]),
    "negative_positives": ("2 0.5\n1 10 -1\n2 10 5\n", [1, 2], [10, 10], [-1, 5]),
    "infinite_level": ("2 0.5\n1 10 2\ninf 10 5\n", [1, math.inf], [10, 10], [2, 5]),
    "nan_level": ("2 0.5\nnan 10 2\n2 10 5\n", [math.nan, 2], [10, 10], [2, 5]),
    "level_overflows_float": ("2 0.5\n1 10 2\n1e39 10 5\n", [1, 1e39], [10, 10], [2, 5]),
    "trials_overflow": ("2 0.5\n1 10 2\n2 2147483648 5\n", [1, 2], [10, 2**31], [2, 5]),
    "earlier_record_first": ("2 0.5\n1 0 0\ninf 10 5\n", [1, math.inf], [0, 10], [0, 5]),
    "no_levels": ("0 0.5\n", [], [], []),
}


@pytest.mark.parametrize("name", sorted(REFUSED))
def test_refused_table_gives_the_readers_message(name, tmp_path):
    text, levels, trials, positive = REFUSED[name]
    path = tmp_path / "data.txt"
    path.write_text(text)
    with pytest.raises(ValueError) as from_file:
        quilmera.read_data_file(path)
    with pytest.raises(ValueError) as from_arrays:
        quilmera.fit(levels, trials, positive, 0.5)
    assert str(from_arrays.value) == str(from_file.value)
    assert str(from_file.value).endswith(("!", "."))


def test_only_the_compatible_fit_has_the_console_s_level_limit(tmp_path):
    levels = [float(i) for i in range(501)]
    positive = [i * 10 // 501 for i in range(501)]
    path = tmp_path / "data.txt"
    path.write_text("501 0.5\n" + "".join(f"{x} 10 {r}\n" for x, r in zip(levels, positive)))
    data = quilmera.read_data_file(path)
    assert len(data) == 501
    with pytest.raises(ValueError) as from_arrays:
        quilmera.fit(levels, [10] * 501, positive, 0.5, replications=0, compatible=True)
    assert str(from_arrays.value) == "Number of stimulus levels > 500.  Increase source code limit NLEVEL."
    with pytest.raises(ValueError) as from_file:
        data.fit(replications=0, compatible=True)
    assert "the compatible fit takes at most 500" in str(from_file.value)


@pytest.mark.parametrize("arguments, message", [
    (([1, 2], [10, 2.5], [1, 1], 0.5),
     "Data for stimulus level 2: trials must be a whole number, not 2.5!"),
    (([1, 2], [10, 10], [1, 0.5], 0.5),
     "Data for stimulus level 2: positive responses must be a whole number, not 0.5!"),
    (([1, 2], [10, math.nan], [1, 1], 0.5), "Data for stimulus level 2 missing or not a number!"),
    (([1, 2], [10, 10], [1, 1], 1.0),
     "Criterion performance must lie between 0 and 1 (both excluded), not 1.0!"),
    (([1, 2], [10, 10], [1, 1], 0.0),
     "Criterion performance must lie between 0 and 1 (both excluded), not 0.0!"),
    # Rounded to float32 this is 1.
    (([1, 2], [10, 10], [1, 1], 0.99999999),
     "Criterion performance must lie between 0 and 1 (both excluded), not 0.99999999!"),
    (([1, 2], [10, 10], [1, 1], math.nan),
     "Criterion performance must lie between 0 and 1 (both excluded), not nan!"),
    (([1, 2], [10, 10], [1, 1], "0.5"), "criterion must be a number, not '0.5'"),
    (([1, 2], [10], [1, 1], 0.5), "levels, trials and positive must have the same length, "
                                  "not 2, 1 and 2"),
    (([[1, 2]], [[10, 10]], [[1, 1]], 0.5), "levels must be one-dimensional"),
])
def test_bad_arguments_raise_value_error(arguments, message):
    with pytest.raises(ValueError) as raised:
        quilmera.fit(*arguments)
    assert str(raised.value) == message


@pytest.mark.parametrize("levels, message", [
    # NumPy would convert each of these to doubles without a word: the mask dropped, "1.5"
    # read as 1.5, a date as its day number, a complex number as its real part.
    (np.ma.masked_array([1.0, 2.0], mask=[False, True]),
     "levels is a masked array: drop the masked entries (.compressed()) or fill them "
     "(.filled()) first"),
    (["1", "2"], "levels must hold real numbers, not text (dtype <U1)"),
    (np.array([b"1", b"2"]), "levels must hold real numbers, not text (dtype |S1)"),
    (np.array(["2026-01-01", "2026-01-02"], dtype="datetime64[D]"),
     "levels must hold real numbers, not dates or times (dtype datetime64[D])"),
    (np.array([1, 2], dtype="timedelta64[s]"),
     "levels must hold real numbers, not dates or times (dtype timedelta64[s])"),
    (np.array([1, 2]) + 0j, "levels must hold real numbers, not complex numbers (dtype complex128)"),
    ([1, None], "levels must hold real numbers, not objects that are not all numbers (dtype object)"),
])
def test_arrays_of_anything_but_real_numbers_raise_type_error(levels, message):
    with pytest.raises(TypeError) as raised:
        quilmera.fit(levels, [10, 10], [1, 9], 0.5, replications=0)
    assert str(raised.value) == message
    # The same values as plain numbers are taken, in any integer or float type.
    fitted = quilmera.fit(np.array([1, 2], dtype=np.int16), np.array([10, 10], dtype=np.uint8),
                          np.array([1.0, 9.0], dtype=np.float32), 0.5, replications=0)
    assert fitted.levels == 2


def test_paths_are_taken_as_open_takes_them(source_dir, tmp_path):
    path = source_dir / "examples" / "detection.txt"
    expected = quilmera.read_data_file(path).fit(replications=0).as_dict()
    for given in (str(path), bytes(path), path):
        assert quilmera.read_data_file(given).fit(replications=0).as_dict() == expected
    # A NUL ends no path early: ValueError, as open() raises, for str and bytes alike.
    for given in (str(path) + "\0.txt", bytes(path) + b"\0.txt"):
        with pytest.raises(ValueError, match="embedded null byte"):
            quilmera.read_data_file(given)
    # A bytes path that is no UTF-8 is the file's own name, named by its escapes.
    missing = bytes(tmp_path) + b"/caf\xe9.txt"
    with pytest.raises(OSError) as raised:
        quilmera.read_data_file(missing)
    assert str(raised.value) == f'Failed to open data file "{tmp_path}/caf\\udce9.txt"!'
    with pytest.raises(TypeError):
        quilmera.read_data_file(3.5)


def test_no_line_and_no_maximum_are_results_not_exceptions():
    compatible = quilmera.fit([1, 2, 3], [10, 10, 10], [5, 5, 5], 0.5, compatible=True)
    assert compatible.status == "no_line" and compatible.fit == "compatible"
    assert compatible.message.startswith("No line could be fitted")
    separated = quilmera.fit([1, 2, 3], [10, 10, 10], [0, 0, 10], 0.5)
    assert separated.status == "no_maximum" and separated.fit == "ml"
    assert "separated at stimulus level 2.5" in separated.message
    assert separated.threshold is None and separated.caution_not_maximum is None
    result = quilmera.fit([1, 2, 3], [10, 10, 10], [5, 5, 5], 0.5)
    assert result.status == "no_line"
    assert result.message.startswith("The fitted function is flat")
    assert result.levels == 3 and result.criterion == 0.5
    assert result.intercept is None and result.threshold is None and result.attempts is None
    x, p = result.curve()
    assert len(x) == len(p) == 0 and x.dtype == np.float32


def test_read_data_file_gives_the_reader_s_table(source_dir, tmp_path):
    data = quilmera.read_data_file(source_dir / "examples" / "detection.txt")
    assert len(data) == 8 and data.criterion == 0.75 and not data.criterion_replaced
    assert data.levels.dtype == np.float32 and data.trials.dtype == np.int32
    assert list(data.positive) == POSITIVE
    assert data.fit(replications=100).as_dict() == detection(replications=100).as_dict()
    replaced = tmp_path / "replaced.txt"
    replaced.write_text("2 75\n1 10 2\n2 10 8\n")
    data = quilmera.read_data_file(str(replaced))
    assert data.criterion == 0.5 and data.criterion_replaced
    assert data.fit(replications=0).criterion_replaced is True
    with pytest.raises(OSError) as raised:
        quilmera.read_data_file(tmp_path / "missing.txt")
    assert str(raised.value) == f'Failed to open data file "{tmp_path / "missing.txt"}"!'


def test_the_module_prints_nothing(capfd):
    detection(replications=100)
    quilmera.fit([1, 2, 3], [10, 10, 10], [5, 5, 5], 0.5)
    captured = capfd.readouterr()
    assert captured.out == "" and captured.err == ""


def test_readme_example_runs_and_prints_the_libraries_numbers(source_dir, capsys):
    # The README's Python example, run as it stands: its printed threshold is the row's.
    readme = (source_dir / "README.md").read_text()
    start = readme.index("```python\n") + len("```python\n")
    example = readme[start:readme.index("```", start)]
    exec(compile(example, "README.md", "exec"), {})
    printed = capsys.readouterr().out.splitlines()
    expected = detection()
    assert printed[0] == (f"ok: threshold {expected.threshold:.4f}, 95% CI "
                          f"{expected.threshold_lo95:.4f} to {expected.threshold_hi95:.4f}")
    assert printed[1] == "50 curve points, 1000 replicates"
    assert printed[2].startswith("[(0.75, ") and " p_mc " in printed[2]
    # One line per sigmoid, in the order given, one of them the best.
    assert [line.split(":")[0] for line in printed[3:]] == ["normal", "logistic", "weibull"]
    assert sum(line.endswith(" (best)") for line in printed[3:]) == 1


def test_sigmoid_keyword_selects_the_function_and_its_columns():
    # The default is the normal, and naming it changes no value.
    default, named = detection(replications=0), detection(replications=0, sigmoid="normal")
    assert default.as_dict() == named.as_dict() and default.sigmoid == "normal"
    assert quilmera.sigmoids[0] == "normal" and "weibull" in quilmera.sigmoids
    fits = {name: detection(replications=0, sigmoid=name) for name in quilmera.sigmoids}
    for name, result in fits.items():
        assert result.status == "ok" and result.sigmoid == name
        assert result.aic == pytest.approx(-2 * result.log_likelihood + 4, rel=1e-6)
        assert result.width > 0 and result.slope_at_threshold > 0
        # Only the Weibull has its alpha and beta.
        assert (result.weibull_alpha is None) == (name != "weibull")
    # Different functions give different fits of the same counts.
    assert len({r.threshold for r in fits.values()}) == len(fits)
    weibull = fits["weibull"]
    # The Weibull's threshold at 0.75: 1 - exp(-(x / alpha)^beta) = 0.75.
    assert weibull.threshold == pytest.approx(
        weibull.weibull_alpha * math.log(4.0) ** (1.0 / weibull.weibull_beta), rel=1e-5)
    with pytest.raises(ValueError, match="^sigmoid: 'probit' is not a sigmoid; the sigmoids are normal, "):
        detection(sigmoid="probit")
    with pytest.raises(ValueError, match="^sigmoid: the compatible fit has the cumulative normal only"):
        detection(sigmoid="logistic", compatible=True)
    with pytest.raises(ValueError, match="^sigmoid must be a name"):
        detection(sigmoid=1)


def test_results_of_several_sigmoids_pickle_and_show_their_sigmoid():
    import pickle
    results = quilmera.fit(LEVELS, TRIALS, POSITIVE, replications=200, criteria=[0.75, 0.9],
                           sigmoid=["normal", "logistic", "cauchy"], threads=2)
    assert sum(r.best_aic for r in results) == 1
    again = pickle.loads(pickle.dumps(results))
    assert [r.sigmoid for r in again] == ["normal", "logistic", "cauchy"]
    assert all(_same_result(a, b) for a, b in zip(again, results))
    for result in results:
        assert repr(result).endswith(f", sigmoid={result.sigmoid!r}, "
                                     f"best_aic={result.best_aic})")
        aic_note = result.summary().splitlines()[-2]
        assert ("AIC" in aic_note and
                ("the smallest of the sigmoids fitted" in aic_note) == result.best_aic)


def _fit_with_two_criteria(positive):
    return quilmera.fit(LEVELS, TRIALS, positive, replications=200, criteria=[0.75, 0.9],
                        threads=1)


def _same_result(a, b):
    replicate_arrays = ("intercept", "gradient", "threshold", "inverse_gradient", "lapse")
    return (a.as_dict() == b.as_dict() and
            [c.as_dict() for c in a.criteria] == [c.as_dict() for c in b.criteria] and
            all(np.array_equal(getattr(a.replicates, name), getattr(b.replicates, name),
                               equal_nan=True) and
                getattr(a.replicates, name).dtype == np.float32 for name in replicate_arrays) and
            all(np.array_equal(x, y) and x.dtype == np.float32
                for x, y in zip(a.curve(), b.curve())))


def test_results_pickle_and_come_back_equal_even_from_other_processes():
    import multiprocessing
    import pickle
    sets = [POSITIVE, [1, 4, 11, 18, 24, 30, 37, 40], [20] * 8]  # the last: no line
    direct = [_fit_with_two_criteria(positive) for positive in sets]
    assert direct[2].status != "ok" and len(direct[2].curve()[0]) == 0
    for result in direct:
        again = pickle.loads(pickle.dumps(result))
        assert _same_result(again, result)
        assert _same_result(pickle.loads(pickle.dumps(again)), result)
    with multiprocessing.get_context("fork").Pool(2) as pool:
        pooled = pool.map(_fit_with_two_criteria, sets)
    assert all(_same_result(a, b) for a, b in zip(pooled, direct))
    state = direct[0].__getstate__()
    with pytest.raises(ValueError, match="not the state of a quilmera.Result"):
        quilmera.Result.__new__(quilmera.Result).__setstate__((2,) + tuple(state[1:]))
