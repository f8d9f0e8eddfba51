// compare_batch.cpp -- quilmera-batch's comparisons of conditions.
#include "batch/compare_batch.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include <CLI/CLI.hpp>

#include "batch/option_set.h"
#include "input/table.h"

namespace quilmera {

// Registers the comparison options, checks them once parsed, and turns the outcomes of analysed
// data sets into comparison rows. The options are bound to the caller's structs by reference, so
// both must outlive the parse. The constructor fixes the families and the order of their
// conditions before any work; each condition holds a data set's index, under which add stores that
// set's values and rows reads them back. A data set that was never added counts as incomplete, so
// rows comes last. The table groups are held by pointer and must outlive the object.
void add_compare_options(OptionSet& set, BatchOptions& options, CompareOptionText& text) {
  set.add("--compare", [&](CLI::App& app, const std::string& names) {
    return app.add_option(names, options.compare,
                          "With --table: compare the conditions of COLUMN (one of --by) within "
                          "each combination of the other --by columns, pair by pair (needs "
                          "--comparisons)")
        ->type_name("COLUMN");
  });
  set.add("--compare-files", [&](CLI::App& app, const std::string& names) {
    return app.add_flag(names, options.compare_files,
                        "Compare every pair of the data files (needs --comparisons)");
  });
  set.add("--comparisons", [&](CLI::App& app, const std::string& names) {
    return app.add_option(names, options.comparisons,
                          "Write the comparison rows to FILE in the output format, complete or "
                          "not at all")
        ->type_name("FILE");
  });
  // Each --shared takes a single argument, split at commas, so a data file after it isn't
  // swallowed: "--shared threshold,lapse a.csv" gives two names and leaves a.csv. Repeated uses
  // add to the list.
  text.shared_option = set.add("--shared", [&](CLI::App& app, const std::string& names) {
    return app.add_option(names, text.shared,
                          "With --compare: a joint fit per family with these parameters "
                          "(threshold, gradient, lapse) shared by its conditions, tested "
                          "against the separate fits")
        ->type_name("PARAM[,PARAM...]")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->take_all();
  });
}

bool finish_compare_options(BatchOptions& options, const CompareOptionText& text,
                            std::string& error) {
  const bool shared_given = given(text.shared_option);
  // Without a comparison the options that depend on one are refused here, and the requirements
  // further down don't apply.
  if (!comparing(options)) {
    if (!options.comparisons.empty()) {
      error = "--comparisons needs --compare or --compare-files";
      return false;
    }
    if (shared_given) {
      error = "--shared needs --compare";
      return false;
    }
    return true;
  }
  if (!options.compare.empty() && options.compare_files) {
    error = "--compare and --compare-files cannot be given together";
    return false;
  }
  if (!options.compare.empty()) {
    if (options.tables.empty() || options.table.by.empty()) {
      error = "--compare needs --table and --by (use --compare-files for data files)";
      return false;
    }
    // The constructor looks the column up in the same list and uses its position as an index, so
    // it relies on this check.
    const std::vector<std::string>& by = options.table.by;
    if (std::find(by.begin(), by.end(), options.compare) == by.end()) {
      error = "--compare: '" + options.compare + "' is not one of the --by columns";
      return false;
    }
  }
  if (options.compare_files && !options.tables.empty()) {
    error = "--compare-files compares data files; with --table use --compare COLUMN";
    return false;
  }
  if (options.comparisons.empty()) {
    error = std::string(options.compare_files ? "--compare-files" : "--compare") +
            " needs --comparisons FILE for its rows";
    return false;
  }
  const AnalysisOptions& analysis = options.analysis;
  if (analysis.replications < 1) {
    error = "comparisons need the bootstrap: -r 0 gives no replicates to compare";
    return false;
  }
  if (analysis.fit == FitMethod::compatible) {
    error = "comparisons need the exact fit: --compatible draws every data set's bootstrap "
            "from one seed, so two conditions' replicates would not be independent";
    return false;
  }
  // add keeps the replicates of the first sigmoid only, so a second one would go uncompared.
  if (analysis.sigmoids.size() > 1) {
    error = "comparisons take one sigmoid: run once per --sigmoid";
    return false;
  }
  if (options.shard_count > 1) {
    error = "comparisons need every data set of a family in one run: --shard cannot be given";
    return false;
  }
  if (shared_given) {
    if (options.compare.empty()) {
      error = "--shared needs --compare (a table's conditions)";
      return false;
    }
    // Fills options.shared, which is 0 until now; the test of the lapse bit below therefore has to
    // come after it.
    if (!parse_shared_parameters(text.shared, options.shared, error)) {
      error = "--shared: " + error;
      return false;
    }
    if (analysis.overdispersion) {
      error = "--shared: the joint fit has binomial counts only, not --overdispersion";
      return false;
    }
    if ((options.shared & shared_lapse) && !analysis.model.lapse_free) {
      error = "--shared: lapse needs --lapse-max (a fixed lapse rate is shared already)";
      return false;
    }
  }
  return true;
}

namespace {

// Accepts a text only when strtod consumes all of it: "12" and "1e3" read as numbers, "12ms" does
// not. The empty text is refused first, because there the end pointer would equal the end of the
// text and pass the test.
bool read_number(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size();
}

}  // namespace

Comparisons::Comparisons(const BatchOptions& options, const std::vector<const TableDataSet*>& groups,
                         const std::vector<std::string>& files)
    : options_(options), groups_(groups) {
  // One family holds all files, with condition i standing for data set i. Returning here skips the
  // sort below, which keeps the argument order; the family's values and key stay empty.
  if (options.compare_files) {
    Family family;
    for (std::size_t i = 0; i < files.size(); ++i) family.conditions.push_back({i, files[i]});
    families_.push_back(std::move(family));
    kept_.resize(files.size());
    return;
  }
  const std::vector<std::string>& by = options.table.by;
  const std::size_t column =
      static_cast<std::size_t>(std::find(by.begin(), by.end(), options.compare) - by.begin());
  for (std::size_t k = 0; k < by.size(); ++k) {
    if (k != column) family_columns_.push_back(by[k]);
  }
  // Maps a family's key to its position in families_. Families therefore stand in order of first
  // appearance, not in the map's sorted order.
  std::map<std::vector<std::string>, std::size_t> index;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const std::vector<std::string>& values = groups[i]->group.values;
    // The file leads the key, so equal values from two tables stay apart. With --by subject,eye
    // and --compare eye, the group (s1, left) of a.csv has the key (a.csv, s1) and the label
    // "left".
    std::vector<std::string> key = {groups[i]->file};
    std::vector<std::string> family_values;
    for (std::size_t k = 0; k < values.size(); ++k) {
      if (k == column) continue;
      key.push_back(values[k]);
      family_values.push_back(values[k]);
    }
    // families_.size() is the position a new family is about to take. For a known key emplace
    // changes nothing and returns the existing entry, so the condition joins the earlier family.
    const auto found = index.emplace(key, families_.size());
    if (found.second) {
      Family family;
      family.values = family_values;
      family.key = condition_key(key);
      families_.push_back(std::move(family));
    }
    families_[found.first->second].conditions.push_back(
        {i, column < values.size() ? values[column] : std::string()});
  }
  for (Family& family : families_) {
    // A single label that isn't a number switches the whole family to byte order: 2 and 10 sort as
    // 2, 10, but with "x" among them as 10, 2, x.
    bool numbers = true;
    for (const Condition& c : family.conditions) {
      double unused = 0.0;
      numbers = numbers && read_number(c.label, unused);
    }
    // Stable, so labels equal as numbers, such as "1" and "1.0", keep the order of their data
    // sets. This order also decides which condition of a pair is A and which is B.
    std::stable_sort(family.conditions.begin(), family.conditions.end(),
                     [numbers](const Condition& a, const Condition& b) {
                       if (!numbers) return a.label < b.label;
                       double x = 0.0, y = 0.0;
                       read_number(a.label, x);
                       read_number(b.label, y);
                       return x < y;
                     });
  }
  kept_.resize(groups.size());
}

std::vector<std::string> Comparisons::columns() const {
  // The family's columns come first, in --by order without the compared one, matching the order in
  // which the constructor collects each family's values.
  std::vector<std::string> columns = family_columns_;
  columns.insert(columns.end(), comparison_columns().begin(), comparison_columns().end());
  return columns;
}

// The outcome must have at least one row. The first row's status and gradient and the first set of
// replicates decide whether the data set can be compared.
void Comparisons::add(std::size_t i, const DataSetOutcome& outcome) {
  Kept& kept = kept_[i];
  const ResultRow& first = outcome.rows.front();
  kept.status = row_status_name(first.status);
  kept.complete = first.status == RowStatus::ok && !outcome.replicates.empty() &&
                  !outcome.replicates.front().replicates.empty() && first.gradient.has_value();
  // An incomplete data set keeps only its status, which rows quotes in the message of the failed
  // pairs.
  if (!kept.complete) return;
  std::vector<CriterionEstimate> criteria;
  for (const ResultRow& row : outcome.rows) {
    CriterionEstimate estimate;
    estimate.criterion = row.criterion.value_or(0.0f);
    estimate.threshold = row.threshold.value_or(0.0f);
    if (row.slope_at_threshold) estimate.slope_at_threshold = *row.slope_at_threshold;
    criteria.push_back(estimate);
  }
  const DataSetOutcome::SigmoidReplicates& run = outcome.replicates.front();
  kept.values = compared_values(run.options, criteria, *first.gradient, run.replicates);
}

std::vector<ComparisonRow> Comparisons::rows(int threads) const {
  std::vector<ComparisonRow> rows;
  for (const Family& family : families_) {
    std::vector<Cell> family_cells;
    for (const std::string& value : family.values) family_cells.push_back(Cell::of_text(value));
    // Marks where this family's rows begin, so that Holm's adjustment below doesn't reach into
    // earlier families.
    const std::size_t first_row = rows.size();
    if (family.conditions.size() < 2) {
      ComparisonRow row;
      row.family = family_cells;
      row.kind = "difference";
      row.condition_a = family.conditions.empty() ? std::string() : family.conditions[0].label;
      row.status = "one_condition";
      row.message = "only one condition in this family: nothing to compare";
      rows.push_back(row);
      continue;
    }
    for (std::size_t a = 0; a < family.conditions.size(); ++a) {
      // Starting at a + 1 gives each pair once: conditions A, B, C give A-B, A-C and B-C.
      for (std::size_t b = a + 1; b < family.conditions.size(); ++b) {
        const Condition& ca = family.conditions[a];
        const Condition& cb = family.conditions[b];
        const Kept& ka = kept_[ca.data_set];
        const Kept& kb = kept_[cb.data_set];
        ComparisonRow base;
        base.family = family_cells;
        base.kind = "difference";
        base.condition_a = ca.label;
        base.condition_b = cb.label;
        if (!ka.complete || !kb.complete) {
          // When both analyses are incomplete, the message names the first condition.
          const Condition& failed = ka.complete ? cb : ca;
          const Kept& kf = ka.complete ? kb : ka;
          base.status = "failed";
          base.message = "the analysis of " + failed.label + " is " + kf.status +
                         ", without a complete bootstrap: no comparison";
          rows.push_back(base);
          continue;
        }
        // Values are paired by position, so both data sets must list their criteria and quantities
        // in the same order.
        for (std::size_t q = 0; q < ka.values.size() && q < kb.values.size(); ++q) {
          ComparisonRow row = base;
          row.criterion = ka.values[q].criterion;
          row.quantity = compared_quantity_name(ka.values[q].quantity);
          Difference d;
          if (difference_of(ka.values[q], kb.values[q], d)) {
            row.difference = d;
          } else {
            row.status = "failed";
            row.message = "the two bootstraps have different numbers of replicates";
          }
          rows.push_back(row);
        }
      }
    }
    // Holm's adjustment over the family's pairs, criterion by criterion and quantity by
    // quantity.
    std::map<std::pair<float, std::string>, std::vector<std::size_t>> sets;
    for (std::size_t r = first_row; r < rows.size(); ++r) {
      // Failed pairs have no p-value and don't count in the adjustment. Four conditions give six
      // pairs; if one analysis is incomplete, three p-values are left in each set.
      if (rows[r].difference) sets[{*rows[r].criterion, rows[r].quantity}].push_back(r);
    }
    for (const auto& set : sets) {
      std::vector<double> p;
      for (std::size_t r : set.second) p.push_back(rows[r].difference->p);
      const std::vector<double> adjusted = holm_adjusted(p);
      // p was filled in the order of set.second, so adjusted[k] belongs to row set.second[k].
      for (std::size_t k = 0; k < set.second.size(); ++k) rows[set.second[k]].p_holm = adjusted[k];
    }
    if (options_.shared == 0) continue;
    ComparisonRow joint;
    joint.family = family_cells;
    joint.kind = "joint";
    joint.shared = shared_parameters_text(options_.shared);
    std::vector<LevelTable> tables;
    std::vector<std::string> names;
    for (const Condition& c : family.conditions) {
      // Indexing groups_ is valid because --shared is accepted only with --compare, where the data
      // sets are the table's groups.
      const DataFile data =
          table_data_file(groups_[c.data_set]->group, options_.analysis.criteria.front(),
                          level_limit(options_.analysis.fit));
      if (data.status != ReadStatus::ok) {
        joint.status = "failed";
        joint.message = "the data set of " + c.label + " was refused: no joint fit";
        // One refused data set ends the joint fit for the whole family; the status set above keeps
        // joint_test from running.
        break;
      }
      tables.push_back(data.table);
      names.push_back(c.label);
    }
    if (joint.status == "ok") {
      // A copy, because the thread count is set for this call only.
      AnalysisOptions analysis = options_.analysis;
      analysis.threads = threads;
      // The stream depends on the seed and the family's key, not on the family's position, so
      // reordering families leaves its draws unchanged.
      const JointTest test =
          joint_test(tables, names, analysis, options_.shared,
                     keyed_stream("quilmera joint fit 1", analysis.seed, family.key));
      if (!test.complete) {
        joint.status = "failed";
        joint.message = test.message;
      }
      joint.joint = test;
    }
    rows.push_back(joint);
    // An incomplete test is stored in its row too, so its presence alone doesn't show that there
    // are lesser results.
    if (!joint.joint || !joint.joint->complete) continue;
    // One row per condition and criterion: three conditions and two criteria give six. lesser[c]
    // follows the order in which the tables were handed to joint_test.
    for (std::size_t c = 0; c < family.conditions.size(); ++c) {
      for (std::size_t k = 0; k < options_.analysis.criteria.size(); ++k) {
        ComparisonRow lesser;
        lesser.family = family_cells;
        lesser.kind = "lesser";
        lesser.condition_a = family.conditions[c].label;
        lesser.criterion = options_.analysis.criteria[k];
        lesser.shared = joint.shared;
        lesser.lesser = joint.joint->lesser[c];
        lesser.lesser_criterion = k;
        rows.push_back(lesser);
      }
    }
  }
  return rows;
}

}  // namespace quilmera
