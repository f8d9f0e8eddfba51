"""quilmera: maximum-likelihood probit fits of psychometric functions.

fit() analyses one data set given as Python sequences or NumPy arrays and returns a
Result whose attributes are the columns of a quilmera-batch row, with the very same
digits; read_data_file() reads a data file with quilmera's own reader.
"""
from ._quilmera import (
    Criterion,
    DataSet,
    Replicates,
    Result,
    __version__,
    available_cores,
    default_replications,
    default_seed,
    fit,
    max_levels,
    max_replications,
    read_data_file,
    result_columns,
    sigmoids,
)

__all__ = [
    "Criterion",
    "DataSet",
    "Replicates",
    "Result",
    "__version__",
    "available_cores",
    "default_replications",
    "default_seed",
    "fit",
    "max_levels",
    "max_replications",
    "read_data_file",
    "result_columns",
    "sigmoids",
]
