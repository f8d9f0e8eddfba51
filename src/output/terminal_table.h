// terminal_table.h -- the results table for a person at a terminal, and the choice of
// columns by name for every format.
//
// The full row has some forty columns (773 characters of aligned text); -f table shows
// instead a compact view of the few a reader looks at first, within 100 columns: the
// data set's name (the file, or a table's grouping values), its status, the criterion,
// the threshold with its 95% interval, the gradient, the deviance p-value and the
// cautions as short words. Its numbers are rounded for reading (four significant
// digits); the other formats keep every digit.
#ifndef QUILMERA_OUTPUT_TERMINAL_TABLE_H
#define QUILMERA_OUTPUT_TERMINAL_TABLE_H

#include <string>
#include <vector>

#include "output/result_row.h"
#include "output/row_writer.h"

namespace quilmera {

// The width the compact view keeps within.
constexpr int terminal_width = 100;
// The longest file name shown whole; a longer one shows "..." and its last characters.
constexpr int compact_file_width = 16;

// The compact view's column names after the name column(s): status, crit (the
// criterion), "threshold [95%]", gradient, dev_p and cautions.
const std::vector<std::string>& compact_columns();

// A file name of at most width characters: the name itself, or "..." and its end.
std::string shortened_name(const std::string& name, int width);

// The compact cells of a row, after its name cells: the status (bootstrap_gave_up,
// no_maximum and not_converged shortened to gave_up, no_max and no_conv), the criterion, the threshold and its 95% bounds ("2.392 [2.172,
// 2.603]"), the gradient, the deviance p-value (the Monte-Carlo one when the row has it;
// "<0.001" below 0.001) and the cautions as short words (crit: the file's criterion was
// replaced; degen: possibly degenerate data; noconv: the fit did not converge, "fit
// inadequate"; prec: levels far from zero for their spread; misfit: a deviance p-value
// below 0.05), or, where the words would run past message_width, as two-letter codes
// (cr, dg, nc, pr, mf: all five in 14 characters), and where those would too, as many
// codes as fit and "+N" for the N others. A row without estimates (no line,
// an error) has its message in the threshold's place instead, cut with "..." to
// message_width characters, the rest of the line.
std::vector<Cell> compact_cells(const ResultRow& row, int message_width);

// The least widths of the compact columns, and the room a message has after name columns
// of the given widths (at least 10).
std::vector<int> compact_widths();
int compact_message_width(const std::vector<int>& name_widths);

// The indices of the named columns in all (in the order of names); false with error set
// naming the first name that is not a column, or one given twice.
bool select_columns(const std::vector<std::string>& all, const std::vector<std::string>& names,
                    std::vector<std::size_t>& indices, std::string& error);

}  // namespace quilmera

#endif  // QUILMERA_OUTPUT_TERMINAL_TABLE_H
