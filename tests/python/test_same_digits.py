# The module against the programs on every end-to-end case whose data file the reader
# accepts: each value of the result equals quilmera-batch's cell for the same file, count
# and seed, bit for bit as a float32; rounded as quilmera prints it, each gives the number
# in the case's expected_stdout.txt; the curve gives expected_curve.txt byte for byte. A
# file the reader refuses raises the batch row's message.
import csv
import io
import pathlib
import re
import subprocess

import numpy as np
import pytest

import quilmera

E2E_DIR = pathlib.Path(__file__).resolve().parent.parent / "e2e"
CASES = sorted(p.name for p in E2E_DIR.iterdir() if (p / "expected_status").is_file())


def atol(text):
    """The replication count as quilmera reads its argument: atol, saturated."""
    match = re.match(r"\s*([+-]?\d+)", text)
    return int(match.group(1)) if match else 0


def case_arguments(case_dir):
    args_file = case_dir / "args"
    if not args_file.is_file():
        return []
    return args_file.read_text().splitlines()


def case_count(args):
    """The case's replication count: the one argument after the data file, else 1000. A
    count the programs refuse (quilmera-batch takes 0 to 1000000) is replaced by 1000: the
    data set is what is compared."""
    count = atol(args[1]) if len(args) == 2 else 1000
    return count if 0 <= count <= quilmera.max_replications else 1000


def batch_row(program, path, count, fit=("--compatible",)):
    run = subprocess.run([program, "-q", *fit, "-r", str(count), str(path)],
                         capture_output=True,
                         text=True, check=False)
    assert run.returncode in (0, 1), run.stderr
    rows = list(csv.DictReader(io.StringIO(run.stdout)))
    assert len(rows) == 1
    return rows[0]


def float32_bits(value):
    return np.array([value], dtype=np.float32).view(np.uint32)[0]


def assert_cell_equals(name, cell, value):
    if isinstance(value, str):
        assert value == cell, f"{name}: batch {cell!r}, module {value!r}"
    elif cell == "":
        assert value is None, f"{name}: batch cell empty, module {value!r}"
    elif cell in ("TRUE", "FALSE"):
        assert value is (cell == "TRUE"), f"{name}: batch {cell}, module {value!r}"
    elif isinstance(value, bool):
        pytest.fail(f"{name}: batch {cell!r}, module {value!r}")
    elif isinstance(value, int):
        assert value == int(cell), f"{name}: batch {cell}, module {value}"
    elif isinstance(value, float):
        # The module's float holds a float32 exactly; the batch's nine digits read back as
        # that float32.
        assert float(np.float32(value)) == value or np.isnan(value), name
        assert float32_bits(np.float32(cell)) == float32_bits(value), (
            f"{name}: batch {cell}, module {value!r}")
    else:
        pytest.fail(f"{name}: batch {cell!r}, module {value!r}")


def assert_printed(name, text, value, form="%.4f"):
    assert value is not None, name
    assert text == (form % float(np.float32(value))).strip(), (
        f"{name}: quilmera printed {text}, the module's value {value!r} prints otherwise")


def check_console_digits(result, stdout):
    """The numbers quilmera printed, against the module's values rounded as it rounds."""
    fit = re.search(r"threshold:\s+(\S+)\ngradient:\s+(\S+)\n1/gradient:\s+(\S+)\n", stdout)
    if fit is None:
        return False
    for name, text in zip(("threshold", "gradient", "inverse_gradient"), fit.groups()):
        assert_printed(name, text, getattr(result, name))
    chi = re.search(r"chi-squared = (\S+) with df = (-?\d+)\.", stdout)
    assert chi is not None
    assert_printed("chi_squared", chi.group(1), result.chi_squared, "%.1f")
    assert int(chi.group(2)) == result.df
    number = r"\s*(-?[\d.]+|-?nan|-?inf)"
    for label, name in (("threshold:", "threshold"), ("gradient:", "gradient"),
                        ("1/gradient:", "inverse_gradient")):
        row = re.search(rf"^{re.escape(label)}{number}\s+\[{number},{number}\]\s+"
                        rf"\[{number},{number}\]$", stdout, re.MULTILINE)
        if row is None:
            continue
        for suffix, text in zip(("sd", "lo95", "hi95", "lo90", "hi90"), row.groups()):
            assert_printed(f"{name}_{suffix}", text, getattr(result, f"{name}_{suffix}"))
    return True


@pytest.mark.parametrize("case", CASES)
def test_case_gives_the_programs_digits(case, batch_program):
    case_dir = E2E_DIR / case
    args = case_arguments(case_dir)
    if not args:
        pytest.skip("no data file argument")
    path = case_dir / args[0]
    count = case_count(args)
    row = batch_row(batch_program, path, count)

    if row["message"].startswith("Number of stimulus levels > 500"):
        # The module's reader, as the exact fit's, has no level limit: its message is the
        # batch's without --compatible.
        row = batch_row(batch_program, path, count, fit=())
    if row["status"] == "error":
        error = OSError if row["message"].startswith("Failed to open") else ValueError
        with pytest.raises(error) as raised:
            quilmera.read_data_file(str(path))
        assert str(raised.value) == row["message"]
        return

    data = quilmera.read_data_file(path)
    result = data.fit(replications=count, compatible=True)
    for name in quilmera.result_columns:
        assert name in row, f"quilmera-batch has no column {name}"
        assert_cell_equals(name, row[name], getattr(result, name))
    assert set(row) - set(quilmera.result_columns) == {"file"}

    # The arrays and the criterion the reader gave, handed to fit(), give the same result
    # and the same replicates (unless the file's criterion was replaced, which fit refuses)
    # when the file's levels increase; otherwise fit() pools and sorts them, so its result
    # is that of the levels in increasing order, whatever their order in the arrays.
    if not data.criterion_replaced:
        again = quilmera.fit(data.levels, data.trials, data.positive, data.criterion,
                             replications=count, compatible=True)
        if np.all(np.diff(data.levels) > 0):
            expected = result
        else:
            order = np.argsort(data.levels, kind="stable")[::-1]
            expected = quilmera.fit(data.levels[order], data.trials[order],
                                    data.positive[order], data.criterion,
                                    replications=count, compatible=True)
            assert again.levels == len(np.unique(data.levels))
        assert again.as_dict() == expected.as_dict()
        for column in ("intercept", "gradient", "threshold", "inverse_gradient"):
            assert np.array_equal(getattr(again.replicates, column).view(np.uint32),
                                  getattr(expected.replicates, column).view(np.uint32))

    # What quilmera printed and wrote, when its run got that far with this count.
    stdout = (case_dir / "expected_stdout.txt").read_text(errors="replace")
    check_console_digits(result, stdout)
    # expected_curve.txt is the curve quilmera wrote, unless it refused to write over the
    # data file, which the case then expects unchanged.
    refused = 'Not writing "fitted_curve.txt"' in stdout
    if (case_dir / "expected_curve.txt").is_file() and not refused:
        x, p = result.curve()
        written = "".join("%f %f\n" % (float(a), float(b)) for a, b in zip(x, p))
        assert written == (case_dir / "expected_curve.txt").read_text()


def test_every_case_with_a_fit_was_compared_with_the_console():
    # The comparison above must not pass by finding nothing to compare: most cases print
    # a fit, and the typical one prints the bootstrap table too.
    typical = E2E_DIR / "typical_detection_default_count"
    result = quilmera.read_data_file(typical / "data.txt").fit(compatible=True)
    stdout = (typical / "expected_stdout.txt").read_text()
    assert check_console_digits(result, stdout)
    assert "%.4f" % result.threshold_hi90 in stdout


def test_replicates_match_the_batch_replicates_table(batch_program, source_dir, tmp_path):
    path = source_dir / "examples" / "two_afc.txt"
    table = tmp_path / "replicates.csv"
    subprocess.run([batch_program, "-q", "-r", "300", "--seed=-7", "--replicates", str(table),
                    "-o", str(tmp_path / "rows.csv"), str(path)], check=True)
    rows = list(csv.DictReader(table.open()))
    result = quilmera.read_data_file(path).fit(replications=300, seed=-7)
    assert len(rows) == len(result.replicates) == 300
    for column in ("intercept", "gradient", "threshold", "inverse_gradient"):
        expected = np.array([np.float32(r[column]) for r in rows], dtype=np.float32)
        actual = getattr(result.replicates, column)
        assert actual.dtype == np.float32
        assert np.array_equal(expected.view(np.uint32), actual.view(np.uint32)), column


def test_replication_limit_is_the_batch_programs(batch_program, tmp_path):
    missing = str(tmp_path / "missing.txt")
    at_limit = subprocess.run([batch_program, "-q", "-r", str(quilmera.max_replications),
                               missing], capture_output=True, check=False)
    above = subprocess.run([batch_program, "-q", "-r", str(quilmera.max_replications + 1),
                            missing], capture_output=True, check=False)
    # 1: the one row is an error row; 2: a usage error.
    assert (at_limit.returncode, above.returncode) == (1, 2)
