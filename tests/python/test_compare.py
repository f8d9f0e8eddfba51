"""compare() and joint_fit() against quilmera-batch's comparisons of the same data sets,
condition= keeping fits of identical counts independent, and every refusal."""
import csv
import io
import math
import pickle
import subprocess

import pytest

import quilmera

LEVELS = [1, 2, 3, 4, 5, 6]
TRIALS = [40] * 6
COUNTS = {"far": [21, 24, 30, 35, 38, 40], "near": [20, 22, 25, 30, 36, 39],
          "same": [21, 24, 30, 35, 38, 40]}
OPTIONS = dict(criteria=[0.75, 0.9], afc=2, replications=300)


def batch_rows(batch_program, tmp_path, extra):
    """The batch's comparison rows of the three conditions (one --by column, so each
    condition's stream key is that of condition=its value)."""
    table = tmp_path / "conditions.csv"
    lines = ["condition,x,n,k"]
    for condition, counts in COUNTS.items():
        lines += ["%s,%d,%d,%d" % (condition, x, n, k) for x, n, k in zip(LEVELS, TRIALS, counts)]
    table.write_text("\n".join(lines) + "\n")
    out = tmp_path / "cmp.csv"
    subprocess.run([batch_program, "-q", "--table", str(table), "--x", "x", "--trials", "n",
                    "--positive", "k", "--by", "condition", "--compare", "condition", "--afc",
                    "2", "--criterion", "0.75,0.9", "-r", "300", "--comparisons", str(out),
                    "-o", str(tmp_path / "rows.csv")] + extra, check=True)
    return list(csv.DictReader(io.StringIO(out.read_text())))


def fits():
    return {c: quilmera.fit(LEVELS, TRIALS, k, condition=c, **OPTIONS) for c, k in COUNTS.items()}


def test_compare_gives_the_batch_rows(batch_program, tmp_path):
    rows = batch_rows(batch_program, tmp_path, [])
    fitted = fits()
    seen = 0
    for a, b in (("far", "near"), ("far", "same"), ("near", "same")):
        ours = quilmera.compare(fitted[a], fitted[b])
        theirs = [r for r in rows if r["condition_a"] == a and r["condition_b"] == b]
        assert len(ours) == len(theirs) == 6
        for mine, row in zip(ours, theirs):
            assert mine["quantity"] == row["quantity"]
            assert mine["criterion"] == pytest.approx(float(row["criterion"]))
            for key in ("estimate_a", "estimate_b", "difference", "sd", "lo95", "hi95", "lo90",
                        "hi90", "p"):
                # The batch writes the shortest digits of the float32 value.
                assert float(row[key]) == pytest.approx(mine[key], rel=1e-6, abs=1e-12), key
            assert mine["replicates"] == 300
            seen += 1
    assert seen == 18


def test_identical_counts_need_a_condition():
    a = quilmera.fit(LEVELS, TRIALS, COUNTS["far"], **OPTIONS)
    b = quilmera.fit(LEVELS, TRIALS, COUNTS["same"], **OPTIONS)
    with pytest.raises(ValueError, match="condition="):
        quilmera.compare(a, b)
    # Kept apart, the difference of identical counts is 0 with the spread of two
    # independent bootstraps.
    a = quilmera.fit(LEVELS, TRIALS, COUNTS["far"], condition="a", **OPTIONS)
    b = quilmera.fit(LEVELS, TRIALS, COUNTS["same"], condition="b", **OPTIONS)
    threshold = quilmera.compare(a, b)[0]
    assert threshold["quantity"] == "threshold" and threshold["difference"] == 0.0
    assert 1.15 < threshold["sd"] / a.threshold_sd < 1.7
    assert threshold["lo95"] < 0 < threshold["hi95"]
    # A condition changes the bootstrap, not the estimates.
    plain = quilmera.fit(LEVELS, TRIALS, COUNTS["far"], **OPTIONS)
    assert a.threshold == plain.threshold and a.threshold_lo95 != plain.threshold_lo95


@pytest.mark.parametrize("make, words", [
    (lambda: (quilmera.fit(LEVELS, TRIALS, COUNTS["far"], condition="a", criteria=[0.75], afc=2,
                           replications=0),
              quilmera.fit(LEVELS, TRIALS, COUNTS["near"], criteria=[0.75], afc=2)),
     "no complete bootstrap"),
    (lambda: (quilmera.fit(LEVELS, TRIALS, COUNTS["far"], criteria=[0.75], afc=2, compatible=True),
              quilmera.fit(LEVELS, TRIALS, COUNTS["near"], criteria=[0.75], afc=2)),
     "exact"),
    (lambda: (quilmera.fit(LEVELS, TRIALS, COUNTS["far"], criteria=[0.75], afc=2, replications=200),
              quilmera.fit(LEVELS, TRIALS, COUNTS["near"], criteria=[0.75], afc=2)),
     "replication counts"),
    (lambda: (quilmera.fit(LEVELS, TRIALS, COUNTS["far"], criteria=[0.8], afc=2),
              quilmera.fit(LEVELS, TRIALS, COUNTS["near"], criteria=[0.75], afc=2)),
     "criteria"),
    (lambda: (pickle.loads(pickle.dumps(quilmera.fit(LEVELS, TRIALS, COUNTS["far"], criteria=[0.75], afc=2))),
              quilmera.fit(LEVELS, TRIALS, COUNTS["near"], criteria=[0.75], afc=2)),
     "pickle"),
])
def test_compare_refusals(make, words):
    a, b = make()
    with pytest.raises(ValueError, match=words):
        quilmera.compare(a, b)


def test_condition_must_be_text():
    with pytest.raises(ValueError, match="condition must be a str"):
        quilmera.fit(LEVELS, TRIALS, COUNTS["far"], criterion=0.75, condition=3)


def test_joint_fit_gives_the_batch_test(batch_program, tmp_path):
    rows = batch_rows(batch_program, tmp_path, ["--shared", "threshold,gradient"])
    joint = [r for r in rows if r["kind"] == "joint"][0]
    data = [(LEVELS, TRIALS, COUNTS[c]) for c in ("far", "near", "same")]
    ours = quilmera.joint_fit(data, 0.75, shared=["threshold", "gradient"], afc=2,
                              replications=300, names=["far", "near", "same"])
    assert ours["df"] == int(joint["df"]) == 4
    for key in ("log_likelihood_lesser", "log_likelihood_fuller", "statistic", "p_chi_squared"):
        assert float(joint[key]) == pytest.approx(ours[key], rel=1e-6), key
    assert ours["mc_samples"] + ours["mc_failed"] == 300
    assert 0 < ours["p_monte_carlo"] <= 1
    lesser = [r for r in rows if r["kind"] == "lesser" and r["criterion"] == "0.75"]
    assert [c["name"] for c in ours["lesser"]] == [r["condition_a"] for r in lesser]
    for mine, row in zip(ours["lesser"], lesser):
        assert float(row["lesser_threshold"]) == pytest.approx(mine["threshold"], rel=1e-6)
        assert float(row["lesser_gradient"]) == pytest.approx(mine["gradient"], rel=1e-6)
    # The same test on every thread count.
    again = quilmera.joint_fit(data, 0.75, shared=["threshold", "gradient"], afc=2,
                               replications=300, names=["far", "near", "same"], threads=5)
    assert again == quilmera.joint_fit(data, 0.75, shared=["threshold", "gradient"], afc=2,
                                       replications=300, names=["far", "near", "same"], threads=1)


@pytest.mark.parametrize("args, kwargs, words", [
    ([[(LEVELS, TRIALS, COUNTS["far"])], 0.75], dict(shared="threshold"), "at least two"),
    ([[(LEVELS, TRIALS, COUNTS["far"])] * 2, 0.75], dict(shared="slope"), "'slope'"),
    ([[(LEVELS, TRIALS, COUNTS["far"])] * 2, 0.75], dict(shared="lapse"), "lapse_max"),
    ([[(LEVELS, TRIALS, COUNTS["far"])] * 2, 0.75], dict(shared="threshold", names=["a"]), "one name"),
    ([[(LEVELS, TRIALS)] * 2, 0.75], dict(shared="threshold"), "levels, trials, positive"),
    ([[(LEVELS, TRIALS, COUNTS["far"])] * 2, 1.5], dict(shared="threshold"), "criteria"),
])
def test_joint_fit_refusals(args, kwargs, words):
    with pytest.raises(ValueError, match=words):
        quilmera.joint_fit(*args, **kwargs)


def test_joint_fit_without_a_maximum():
    separated = [0, 0, 0, 40, 40, 40]
    with pytest.raises(ValueError, match="no maximum"):
        quilmera.joint_fit([(LEVELS, TRIALS, separated), (LEVELS, TRIALS, COUNTS["far"])], 0.5,
                           shared="threshold", names=["steep", "far"])
