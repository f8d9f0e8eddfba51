# Type stub of the quilmera module: the names and types of its functions and results.
import os
from typing import Any, Dict, List, Optional, Sequence, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

__version__: str
default_seed: int
default_replications: int
max_replications: int
max_levels: int
# The names of Result's values, in the order of quilmera-batch's columns (file excluded).
result_columns: Tuple[str, ...]
sigmoids: Tuple[str, ...]  # the names sigmoid= takes, the default first

_Numbers = Union[Sequence[float], npt.ArrayLike]
_Counts = Union[Sequence[int], npt.ArrayLike]
_Float32Array = npt.NDArray[np.float32]
_Value = Union[None, str, bool, int, float]

class Replicates:
    """The accepted bootstrap replicates, in acceptance order (float32 arrays)."""

    @property
    def intercept(self) -> _Float32Array: ...
    @property
    def gradient(self) -> _Float32Array: ...
    @property
    def threshold(self) -> _Float32Array: ...
    @property
    def inverse_gradient(self) -> _Float32Array: ...
    @property
    def lapse(self) -> _Float32Array: ...
    def __len__(self) -> int: ...

class Criterion:
    """The threshold at one criterion (the threshold columns of its quilmera-batch row)."""

    @property
    def criterion(self) -> float: ...
    @property
    def threshold(self) -> Optional[float]: ...
    @property
    def threshold_sd(self) -> Optional[float]: ...
    @property
    def threshold_lo95(self) -> Optional[float]: ...
    @property
    def threshold_hi95(self) -> Optional[float]: ...
    @property
    def threshold_lo90(self) -> Optional[float]: ...
    @property
    def threshold_hi90(self) -> Optional[float]: ...
    def as_dict(self) -> dict[str, _Value]: ...

class Result:
    """One data set's analysis: the values of a quilmera-batch row under its column names.

    Floats hold single-precision values exactly; None where the row's cell is empty.
    """

    @property
    def status(self) -> str: ...  # "ok", "no_maximum", "no_line", "not_converged" or "bootstrap_gave_up"
    @property
    def message(self) -> str: ...  # empty for "ok"
    @property
    def levels(self) -> int: ...
    @property
    def criterion(self) -> float: ...
    @property
    def criterion_replaced(self) -> bool: ...
    @property
    def caution_degenerate(self) -> bool: ...
    @property
    def caution_fit_inadequate(self) -> bool: ...
    @property
    def intercept(self) -> Optional[float]: ...
    @property
    def gradient(self) -> Optional[float]: ...
    @property
    def inverse_gradient(self) -> Optional[float]: ...
    @property
    def threshold(self) -> Optional[float]: ...
    @property
    def chi_squared(self) -> Optional[float]: ...
    @property
    def df(self) -> Optional[int]: ...
    @property
    def replications(self) -> Optional[int]: ...
    @property
    def attempts(self) -> Optional[int]: ...
    @property
    def threshold_sd(self) -> Optional[float]: ...
    @property
    def threshold_lo95(self) -> Optional[float]: ...
    @property
    def threshold_hi95(self) -> Optional[float]: ...
    @property
    def threshold_lo90(self) -> Optional[float]: ...
    @property
    def threshold_hi90(self) -> Optional[float]: ...
    @property
    def gradient_sd(self) -> Optional[float]: ...
    @property
    def gradient_lo95(self) -> Optional[float]: ...
    @property
    def gradient_hi95(self) -> Optional[float]: ...
    @property
    def gradient_lo90(self) -> Optional[float]: ...
    @property
    def gradient_hi90(self) -> Optional[float]: ...
    @property
    def inverse_gradient_sd(self) -> Optional[float]: ...
    @property
    def inverse_gradient_lo95(self) -> Optional[float]: ...
    @property
    def inverse_gradient_hi95(self) -> Optional[float]: ...
    @property
    def inverse_gradient_lo90(self) -> Optional[float]: ...
    @property
    def inverse_gradient_hi90(self) -> Optional[float]: ...
    @property
    def caution_precision(self) -> bool: ...
    @property
    def guess(self) -> Optional[float]: ...
    @property
    def lapse(self) -> Optional[float]: ...  # fixed, or estimated with lapse_max
    @property
    def deviance(self) -> Optional[float]: ...
    @property
    def deviance_p(self) -> Optional[float]: ...  # None when the model's df < 1
    @property
    def chi_squared_p(self) -> Optional[float]: ...
    @property
    def deviance_p_mc(self) -> Optional[float]: ...  # with gof=True
    @property
    def gof_samples(self) -> Optional[int]: ...  # with gof=True
    @property
    def fit(self) -> str: ...  # "ml" (the maximum of the likelihood) or "compatible"
    @property
    def caution_not_maximum(self) -> Optional[bool]: ...  # the compatible fit short of it
    @property
    def sigmoid(self) -> str: ...  # one of sigmoids
    @property
    def log_likelihood(self) -> Optional[float]: ...
    @property
    def aic(self) -> Optional[float]: ...  # -2 log_likelihood + 2 (free parameters)
    @property
    def slope_at_threshold(self) -> Optional[float]: ...  # dP/dx at the threshold
    @property
    def width(self) -> Optional[float]: ...  # F from 0.05 to 0.95, on the fitting axis
    @property
    def slope_at_threshold_sd(self) -> Optional[float]: ...
    @property
    def slope_at_threshold_lo95(self) -> Optional[float]: ...
    @property
    def slope_at_threshold_hi95(self) -> Optional[float]: ...
    @property
    def slope_at_threshold_lo90(self) -> Optional[float]: ...
    @property
    def slope_at_threshold_hi90(self) -> Optional[float]: ...
    @property
    def width_sd(self) -> Optional[float]: ...
    @property
    def width_lo95(self) -> Optional[float]: ...
    @property
    def width_hi95(self) -> Optional[float]: ...
    @property
    def width_lo90(self) -> Optional[float]: ...
    @property
    def width_hi90(self) -> Optional[float]: ...
    @property
    def best_aic(self) -> Optional[bool]: ...  # several sigmoids: the smallest AIC
    @property
    def weibull_alpha(self) -> Optional[float]: ...  # sigmoid="weibull": exp(-a / b)
    @property
    def weibull_beta(self) -> Optional[float]: ...  # sigmoid="weibull": b on ln x
    @property
    def interval(self) -> str: ...  # how the bounds were read: "percentile", "bca", "studentized"
    @property
    def dispersion(self) -> Optional[float]: ...  # overdispersion=True: rho
    @property
    def criteria(self) -> list[Criterion]:
        """One entry per criterion, in order; the threshold attributes are the first's."""
    @property
    def replicates(self) -> Replicates: ...
    def curve(self) -> Tuple[_Float32Array, _Float32Array]:
        """The fitted curve's points (x, p): what quilmera writes to fitted_curve.txt."""
    def as_dict(self) -> dict[str, _Value]: ...
    def predict(self, x: _Numbers) -> npt.NDArray[np.float64]:
        """The fitted proportion at each level of x (float64, of x's shape)."""
    def threshold_at(self, p: float) -> Criterion:
        """The threshold at criterion p with its bootstrap summary from the replicates."""
    def summary(self) -> str:
        """A short text table of the estimates and the fit."""
    def _repr_html_(self) -> str: ...

class DataSet:
    """A data file as quilmera's reader read it."""

    @property
    def levels(self) -> _Float32Array: ...
    @property
    def trials(self) -> npt.NDArray[np.int32]: ...
    @property
    def positive(self) -> npt.NDArray[np.int32]: ...
    @property
    def criterion(self) -> float: ...
    @property
    def criterion_replaced(self) -> bool: ...
    @overload
    def fit(
        self,
        *,
        replications: int = 1000,
        seed: int = 19961996,
        threads: Optional[int] = None,
        guess: float = 0.0,
        afc: Optional[int] = None,
        lapse: float = 0.0,
        lapse_max: Optional[float] = None,
        log_x: bool = False,
        criteria: Optional[Sequence[float]] = None,
        gof: bool = False,
        compatible: bool = False,
        sigmoid: str = "normal",
        interval: Optional[str] = None,
        condition: Optional[str] = None,
        overdispersion: bool = False,
    ) -> Result: ...
    @overload
    def fit(
        self,
        *,
        sigmoid: Sequence[str],
        replications: int = 1000,
        seed: int = 19961996,
        threads: Optional[int] = None,
        guess: float = 0.0,
        afc: Optional[int] = None,
        lapse: float = 0.0,
        lapse_max: Optional[float] = None,
        log_x: bool = False,
        criteria: Optional[Sequence[float]] = None,
        gof: bool = False,
        compatible: bool = False,
        interval: Optional[str] = None,
        condition: Optional[str] = None,
        overdispersion: bool = False,
    ) -> list[Result]:
        """With a sequence of sigmoids, one result per sigmoid, in their order."""
    def __len__(self) -> int: ...

@overload
def fit(
    levels: _Numbers,
    trials: _Counts,
    positive: _Counts,
    criterion: Optional[float] = None,
    *,
    replications: int = 1000,
    seed: int = 19961996,
    threads: Optional[int] = None,
    guess: float = 0.0,
    afc: Optional[int] = None,
    lapse: float = 0.0,
    lapse_max: Optional[float] = None,
    log_x: bool = False,
    criteria: Optional[Sequence[float]] = None,
    gof: bool = False,
    compatible: bool = False,
    sigmoid: str = "normal",
    interval: Optional[str] = None,
    condition: Optional[str] = None,
    overdispersion: bool = False,
) -> Result:
    """Fits P(x) = guess + (1 - guess - lapse) F(a + b t(x)) to the counts and bootstraps
    it; F the sigmoid (one of sigmoids, the cumulative normal by default), t(x) = x, or
    log10 x with log_x (ln x for the Weibull). Give criterion or criteria. Entries at the
    same level (one per trial, say) are pooled and the levels sorted, as the tables pool
    rows.

    The fit is the maximum of the likelihood; a data set whose likelihood has none (its
    responses separated, say) is a result with status "no_maximum" and its reason.
    compatible=True fits as quilmera does instead, for its digits. interval="bca" reads
    bias-corrected and accelerated bounds from the replicates (the acceleration from a
    jackknife over trials) in place of the percentile ones; a BCa bound that is undefined
    (every replicate on one side of the estimate) is None, and the message says which.
    interval="studentized" (with overdispersion=True only) reads bootstrap-t bounds: each
    replicate's deviation from the estimate over its standard error (the Pearson scale of its
    own counts times the binomial standard error at its line), the quantiles of these times
    the data set's own standard error, so the bounds carry the uncertainty of the estimated
    dispersion; where the counts give no Pearson scale (no more
    levels than parameters) they are None. interval=None (the default) takes studentized
    bounds with overdispersion=True, else BCa for yes/no data (guess 0, a fixed lapse rate)
    and percentile bounds otherwise, the methods nearer their nominal coverage there.
    overdispersion=True takes the counts as beta-binomial, with one dispersion rho for the
    data set (variance n p (1 - p) (1 + (n - 1) rho); 0 is binomial) estimated with the
    function and reported as dispersion; the bootstrap draws beta-binomial counts with it.

    sigmoid names one function, or a sequence of them (["normal", "weibull"]): each is
    fitted and bootstrapped, and the call returns a list of one result per sigmoid in the
    order given, each with its own replicates, curve and predictions, and best_aic True on
    the one with the smallest AIC (False on the others), as quilmera-batch --sigmoid
    NAME,NAME... marks its rows.

    Ctrl-C (SIGINT) stops the fit within a fraction of a second and raises
    KeyboardInterrupt, or whatever the program's SIGINT handler raised.

    Raises ValueError, with the data file reader's message, for counts it would refuse,
    for a criterion outside (0, 1) or outside the model's range, for a model that does
    not apply (a level at or below 0 with log_x) and for bad options.

    condition names the data set's condition for compare(): it is mixed into the
    bootstrap's stream, so two fits of identical counts with different conditions draw
    independent replicates (their estimates are the same; their bootstrap digits differ
    from a fit without condition).
    """
@overload
def fit(
    levels: _Numbers,
    trials: _Counts,
    positive: _Counts,
    criterion: Optional[float] = None,
    *,
    sigmoid: Sequence[str],
    replications: int = 1000,
    seed: int = 19961996,
    threads: Optional[int] = None,
    guess: float = 0.0,
    afc: Optional[int] = None,
    lapse: float = 0.0,
    lapse_max: Optional[float] = None,
    log_x: bool = False,
    criteria: Optional[Sequence[float]] = None,
    gof: bool = False,
    compatible: bool = False,
    interval: Optional[str] = None,
    condition: Optional[str] = None,
    overdispersion: bool = False,
) -> list[Result]:
    """With a sequence of sigmoids: one result per sigmoid, in their order (see above)."""

def compare(a: Result, b: Result) -> List[Dict[str, Any]]:
    """The differences b - a of two fits' thresholds, gradients and slopes at threshold,
    one dict per criterion and quantity (criterion, quantity, estimate_a, estimate_b,
    difference, sd, lo95, hi95, lo90, hi90, p, replicates), from the pairwise differences
    of their replicates: p = min(1, 2 min(1 + #{d <= 0}, 1 + #{d >= 0}) / (B + 1)).
    ValueError when a fit has no complete bootstrap, is a compatible fit or a pickle, the
    two differ in replications or criteria, or drew the same stream (identical counts,
    model and seed without different condition=), which would make every difference 0."""

def joint_fit(
    data_sets: Sequence[Union[DataSet, Tuple[_Numbers, _Counts, _Counts]]],
    criterion: float,
    *,
    shared: Union[str, Sequence[str]],
    names: Optional[Sequence[str]] = None,
    replications: int = 1000,
    seed: int = 19961996,
    threads: Optional[int] = None,
    guess: float = 0.0,
    afc: Optional[int] = None,
    lapse: float = 0.0,
    lapse_max: Optional[float] = None,
    log_x: bool = False,
    sigmoid: str = "normal",
) -> Dict[str, Any]:
    """The likelihood-ratio test of the model whose shared parameters ("threshold" at
    criterion, "gradient", "lapse" with lapse_max) are common to every data set against
    their separate fits: log_likelihood_lesser, log_likelihood_fuller, df, statistic,
    p_chi_squared, p_monte_carlo (from replications data sets simulated from the lesser
    model and refitted under both; mc_samples converged, mc_failed not), and lesser, the
    lesser model's threshold, slope_at_threshold, gradient and lapse of each data set.
    ValueError when a fit has no maximum or for bad arguments."""

@overload
def fit_trials(
    x: _Numbers,
    response: Union[Sequence[bool], Sequence[int], npt.ArrayLike],
    criterion: Optional[float] = None,
    *,
    sigmoid: str = "normal",
    **options: Any,
) -> Result:
    """Fits one entry per trial (response 0/1 or False/True); options are fit()'s (a
    sequence of sigmoids: a list of results, one per sigmoid)."""
@overload
def fit_trials(
    x: _Numbers,
    response: Union[Sequence[bool], Sequence[int], npt.ArrayLike],
    criterion: Optional[float] = None,
    *,
    sigmoid: Sequence[str],
    **options: Any,
) -> list[Result]: ...

def fit_frame(
    frame: Any,
    x: str,
    response: Optional[str] = None,
    trials: Optional[str] = None,
    positive: Optional[str] = None,
    by: Union[str, Sequence[str]] = (),
    *,
    criterion: Optional[float] = None,
    criteria: Optional[Sequence[float]] = None,
    skip_missing: bool = False,
    replicates: bool = False,
    **model: Any,
) -> Any:
    """Fits every group of a pandas DataFrame as quilmera-batch --table does: a DataFrame
    of the grouping columns and the batch's columns, one row per group and criterion (and
    sigmoid, with a sequence of sigmoids, best_aic marking each group's and criterion's
    smallest AIC), or with replicates=True the pair of it and the long DataFrame of the
    replicates. Needs pandas."""

def read_data_file(path: Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]) -> DataSet:
    """Reads a data file with quilmera's reader; OSError or ValueError with its message
    (ValueError too for a NUL in the path)."""

def available_cores() -> int: ...
