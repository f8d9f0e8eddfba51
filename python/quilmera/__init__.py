"""quilmera: maximum-likelihood fits of psychometric functions (the cumulative normal,
or another sigmoid).

fit() analyses one data set given as Python sequences or NumPy arrays (equal levels
pooled, as the tables pool them) and returns a Result whose attributes are the columns of
a quilmera-batch row, with the very same digits; fit_trials() takes one entry per trial;
fit_frame() fits every group of a pandas DataFrame as quilmera-batch --table does;
read_data_file() reads a data file with quilmera's own reader. compare() gives the
differences between two fits with bootstrap intervals and p-values; joint_fit() tests
parameters shared by several data sets against their separate fits.
"""
try:
    import numpy as _numpy  # noqa: F401  (the module's arrays are NumPy's)
except ImportError as _error:
    raise ImportError("quilmera needs NumPy, which is not installed (Debian: python3-numpy; "
                      "pip: pip install numpy)") from _error

from ._quilmera import (
    Criterion,
    DataSet,
    Replicates,
    Result,
    __version__,
    available_cores,
    compare,
    default_replications,
    default_seed,
    fit,
    joint_fit,
    max_levels,
    max_replications,
    read_data_file,
    result_columns,
    sigmoids,
)
from ._frames import fit_frame, fit_trials

__all__ = [
    "Criterion",
    "DataSet",
    "Replicates",
    "Result",
    "__version__",
    "available_cores",
    "compare",
    "default_replications",
    "default_seed",
    "fit",
    "fit_frame",
    "fit_trials",
    "joint_fit",
    "max_levels",
    "max_replications",
    "read_data_file",
    "result_columns",
    "sigmoids",
]
