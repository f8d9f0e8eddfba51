// comparison_section.h -- the report's comparisons section: a table of the comparison
// rows (the differences with their 95% intervals, p and p_holm; the joint fits' tests) and
// one figure per family, criterion and quantity, each pair's difference with its 95% and
// 90% intervals against zero.
#ifndef QUILMERA_REPORT_COMPARISON_SECTION_H
#define QUILMERA_REPORT_COMPARISON_SECTION_H

#include <map>
#include <string>
#include <vector>

#include "output/comparison_row.h"

namespace quilmera {

// The section's HTML; the figures' text symbols are added to symbols, for the page to
// define once. family_columns: the names of the rows' family cells. False with error set
// when a figure cannot be drawn.
bool comparison_section(const std::vector<std::string>& family_columns,
                        const std::vector<ComparisonRow>& rows, std::string& html,
                        std::map<std::string, std::string>& symbols, std::string& error);

}  // namespace quilmera

#endif  // QUILMERA_REPORT_COMPARISON_SECTION_H
