// terminal_table.cpp -- the compact results table and the choice of columns.
#include "output/terminal_table.h"

#include <algorithm>
#include <cstdio>

namespace quilmera {

namespace {

// Below this p-value the fit is cautioned (the plots' and the report's rule too).
constexpr double misfit_p = 0.05;

constexpr const char* table_gap = "  ";  // as the aligned writer separates columns

// status, criterion, threshold [95%], gradient, dev_p: the least widths.
constexpr int status_width = 7;
constexpr int criterion_width = 5;
constexpr int threshold_width = 24;
constexpr int gradient_width = 8;
constexpr int p_width = 6;

std::string four_digits(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", static_cast<double>(value));
  return text;
}

std::string p_text(float p) {
  if (p < 0.001f) return "<0.001";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(p));
  return text;
}

}  // namespace

const std::vector<std::string>& compact_columns() {
  static const std::vector<std::string> columns = {
      "status", "crit", "threshold [95%]", "gradient", "dev_p", "cautions"};
  return columns;
}

std::string shortened_name(const std::string& name, int width) {
  const std::string& shown = name;
  if (static_cast<int>(shown.size()) <= width || width < 4) return shown;
  return "..." + shown.substr(shown.size() - static_cast<std::size_t>(width - 3));
}

std::vector<Cell> compact_cells(const ResultRow& row, int message_width) {
  std::vector<Cell> cells;
  cells.push_back(Cell::of_text(row.status == RowStatus::bootstrap_gave_up ? "gave_up"
                                : row.status == RowStatus::no_maximum      ? "no_max"
                                : row.status == RowStatus::not_converged   ? "no_conv"
                                                                           : row_status_name(row.status)));
  cells.push_back(row.criterion ? Cell::of_text(four_digits(*row.criterion)) : Cell::none());
  const std::optional<float> p = row.deviance_p_mc ? row.deviance_p_mc : row.deviance_p;
  // The cautions: each its word, and its two-letter code for a line with too little
  // room for the words.
  struct Caution {
    bool on;
    const char* word;
    const char* code;
  };
  const Caution cautions[] = {
      {row.criterion_replaced.value_or(false), "crit", "cr"},
      {row.caution_degenerate.value_or(false), "degen", "dg"},
      {row.caution_fit_inadequate.value_or(false), "noconv", "nc"},
      {row.caution_precision.value_or(false), "prec", "pr"},
      {p && *p < misfit_p, "misfit", "mf"},
  };
  // The words, or the codes; with room for the codes, as many as fit before "+N" for the
  // N left out (room < 0: no limit).
  const auto joined = [&](bool codes, int room) {
    std::string text;
    int left = 0;
    for (const Caution& caution : cautions) left += caution.on ? 1 : 0;
    for (const Caution& caution : cautions) {
      if (!caution.on) continue;
      std::string longer = text + (text.empty() ? "" : ",") + (codes ? caution.code : caution.word);
      const std::string more = left > 1 ? ",+" + std::to_string(left - 1) : "";
      if (room >= 0 && static_cast<int>((longer + more).size()) > room) {
        return text + (text.empty() ? "+" : ",+") + std::to_string(left);
      }
      text = longer;
      --left;
    }
    return text;
  };
  std::string notes = joined(false, -1);
  std::string threshold;
  if (row.status != RowStatus::ok && row.status != RowStatus::bootstrap_gave_up) {
    // No estimates: the message and the cautions take their place, to the end of the line.
    threshold = table_field(row.message);
    if (!notes.empty()) threshold += " [" + notes + "]";
    notes.clear();
    if (static_cast<int>(threshold.size()) > message_width) {
      threshold =
          threshold.substr(0, static_cast<std::size_t>(std::max(0, message_width - 3))) + "...";
    }
  } else if (row.threshold) {
    threshold = four_digits(*row.threshold);
    if (row.threshold_summary) {
      threshold += " [" + four_digits(row.threshold_summary->lo95) + ", " +
                   four_digits(row.threshold_summary->hi95) + "]";
    }
  }
  const std::string gradient = row.gradient ? four_digits(*row.gradient) : "";
  const std::string p_value = p ? p_text(*p) : "";
  // What is left of the line for the cautions, after the threshold, gradient and dev_p
  // columns at their widths (their least, or their cell's when wider).
  const int gap = static_cast<int>(std::char_traits<char>::length(table_gap));
  const auto shown = [&](int least, const std::string& name, const std::string& text) {
    return std::max({least, static_cast<int>(name.size()), static_cast<int>(text.size())}) + gap;
  };
  const int room = message_width - shown(threshold_width, compact_columns()[2], threshold) -
                   shown(gradient_width, compact_columns()[3], gradient) -
                   shown(p_width, compact_columns()[4], p_value);
  if (!notes.empty() && static_cast<int>(notes.size()) > room) {
    notes = joined(true, std::max(room, 3));
  }
  cells.push_back(Cell::of_text(threshold));
  cells.push_back(row.gradient ? Cell::of_text(gradient) : Cell::none());
  cells.push_back(p ? Cell::of_text(p_value) : Cell::none());
  cells.push_back(Cell::of_text(notes));
  return cells;
}

std::vector<int> compact_widths() {
  return {status_width, criterion_width, threshold_width, gradient_width, p_width, 0};
}

int compact_message_width(const std::vector<int>& name_widths) {
  const int gap = static_cast<int>(std::char_traits<char>::length(table_gap));
  int used = 0;
  for (int width : name_widths) used += width + gap;
  used += status_width + gap + criterion_width + gap;
  return std::max(10, terminal_width - used);
}

bool select_columns(const std::vector<std::string>& all, const std::vector<std::string>& names,
                    std::vector<std::size_t>& indices, std::string& error) {
  indices.clear();
  for (const std::string& name : names) {
    const auto found = std::find(all.begin(), all.end(), name);
    if (found == all.end()) {
      error = "--columns: '" + name + "' is not a column (the manual page lists them)";
      return false;
    }
    const std::size_t index = static_cast<std::size_t>(found - all.begin());
    if (std::find(indices.begin(), indices.end(), index) != indices.end()) {
      error = "--columns: '" + name + "' given twice";
      return false;
    }
    indices.push_back(index);
  }
  return true;
}

}  // namespace quilmera
