// report_command.cpp -- quilmera-batch report.
#include "batch/report_command.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "batch/batch.h"
#include "batch/overlay_plots.h"
#include "batch/run_outputs.h"
#include "batch/signals.h"
#include "batch/table_batch.h"
#include "input/csv_records.h"
#include "output/output_file.h"
#include "plot/plot.h"
#include "plot/plot_record.h"
#include "report/comparison_section.h"
#include "report/report.h"

namespace quilmera {

namespace {

constexpr const char* program_name = "quilmera-batch";

void complain(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", program_name, message.c_str());
}

bool same_leading(const ResultRow& a, const ResultRow& b) {
  if (a.file != b.file || a.leading.size() != b.leading.size()) return false;
  for (std::size_t i = 0; i < a.leading.size(); ++i) {
    if (a.leading[i].text != b.leading[i].text) return false;
  }
  return true;
}

// The whole file, or false with error set to the system's reason.
bool read_whole_file(const std::string& path, std::string& bytes, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::strerror(errno != 0 ? errno : ENOENT);
    return false;
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) {
    error = std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  bytes = content.str();
  return true;
}

// Adds a data set's plot file to the report: the page's figure drawn from the plot data
// the file keeps, as the run that wrote the file drew it for its own page; a file without
// them (drawn by an earlier version) shown as it is, an image of its own. False, after a
// message, when the file's plot data are malformed or the report cannot take them.
// The page's figure of a plot file, drawn from its plot data (read from record). False,
// after a message, when they are malformed or cannot be drawn.
bool page_figure_of(const std::string& path, const std::string& record, PageFigure& figure,
                    std::map<std::string, std::string>& symbols) {
  PlotData plot;
  std::string error;
  if (!read_plot_record(record, plot, error)) {
    complain(path + ": " + error);
    return false;
  }
  if (!render_page_figure(plot, figure, symbols, error)) {
    complain("cannot draw the plot of " + path + ": " + error);
    return false;
  }
  return true;
}

bool add_plot_file(Report& report, const std::vector<PlotData>& summaries,
                   const std::string& path, const std::string& svg) {
  std::string record;
  std::string error;
  if (!find_plot_record(svg, record)) {
    if (report.add(summaries, svg, error)) return true;
    complain(error);
    return false;
  }
  PageFigure figure;
  std::map<std::string, std::string> symbols;
  if (!page_figure_of(path, record, figure, symbols)) return false;
  if (!report.add(summaries, figure, symbols, error)) {
    complain(error);
    return false;
  }
  return true;
}

// The same for an overlay's plot file, titled title, with the summaries of its
// conditions; a file without plot data cannot be shown with them (an overlay's figure
// on the page is always drawn for it).
bool add_overlay_file(Report& report, const std::vector<PlotData>& summaries,
                      const std::string& title, const std::string& path,
                      const std::string& svg) {
  std::string record;
  std::string error;
  if (!find_plot_record(svg, record)) {
    complain(path + ": no plot data (a plot file of an earlier version): draw the overlays "
             "again with this version");
    return false;
  }
  PageFigure figure;
  std::map<std::string, std::string> symbols;
  if (!page_figure_of(path, record, figure, symbols)) return false;
  if (!report.add_overlay(summaries, title, figure, symbols, error)) {
    complain(error);
    return false;
  }
  return true;
}

// Reads the CSV table at path ("-": standard input) record by record into columns (the
// header line) and take (each row, with its record number): header checks the header
// line, take a row, each setting the problem when it refuses. False, after a message that
// names the source, when the file cannot be read or a record is refused.
using TableRecord = std::function<bool(const std::vector<std::string>&, std::vector<std::string>&,
                                       long, std::string&)>;
bool read_csv_table(const std::string& path, std::vector<std::string>& columns,
                    const std::function<bool(const std::vector<std::string>&, std::string&)>& header,
                    const TableRecord& take) {
  const std::string source = path == "-" ? std::string("standard input") : path;
  std::FILE* in = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!in) {
    complain("cannot read " + source + ": " + std::strerror(errno));
    return false;
  }
  std::string error;
  const CsvRecordSink sink = [&](std::vector<std::string>& fields, long record,
                                 std::string& problem) {
    if (record == 1) {
      columns = std::move(fields);
      return header(columns, problem);
    }
    if (!take(columns, fields, record, problem)) {
      problem = "record " + std::to_string(record) + ": " + problem;
      return false;
    }
    return true;
  };
  const bool read = read_csv_records(in, sink, error);
  if (in != stdin) std::fclose(in);
  if (read && columns.empty()) error = "no header line with column names";
  if (!read || columns.empty()) {
    complain(source + ": " + error);
    return false;
  }
  return true;
}

// Reads the run's comparison rows (CSV) and gives the report their section, as the run
// drew it. False, after a message, when the file cannot be read or holds no comparisons.
bool add_comparisons_file(Report& report, const std::string& path) {
  std::vector<std::string> columns;
  std::vector<ComparisonRow> rows;
  const auto header = [](const std::vector<std::string>& names, std::string& problem) {
    if (std::find(names.begin(), names.end(), "kind") != names.end()) return true;
    problem = "no column 'kind': not a table of comparisons";
    return false;
  };
  const TableRecord take = [&rows](const std::vector<std::string>& names,
                                   std::vector<std::string>& fields, long, std::string& problem) {
    ComparisonRow row;
    if (!read_comparison_row(names, fields, row, problem)) return false;
    rows.push_back(std::move(row));
    return true;
  };
  if (!read_csv_table(path, columns, header, take)) return false;
  const std::string source = path == "-" ? std::string("standard input") : path;
  std::string error;
  const std::vector<std::string> family(
      columns.begin(), std::find(columns.begin(), columns.end(), "kind"));
  std::string html;
  std::map<std::string, std::string> symbols;
  if (!comparison_section(family, rows, html, symbols, error)) {
    complain("cannot draw the comparisons of " + source + ": " + error);
    return false;
  }
  report.set_comparisons(std::move(html), symbols);
  return true;
}

}  // namespace

std::size_t grouping_column_count(const std::vector<std::string>& leading_names) {
  return !leading_names.empty() && leading_names.back() == "dropped_rows"
             ? leading_names.size() - 1
             : leading_names.size();
}

bool report_data_sets(const std::vector<std::string>& leading_names,
                      std::vector<ResultRow> rows, std::vector<ReportDataSet>& data_sets,
                      std::string& error) {
  data_sets.clear();
  for (ResultRow& row : rows) {
    if (data_sets.empty() || !same_leading(data_sets.back().rows.front(), row)) {
      data_sets.emplace_back();
    }
    data_sets.back().rows.push_back(std::move(row));
  }
  if (leading_names.empty()) {
    for (ReportDataSet& data_set : data_sets) {
      std::string name;
      if (!plot_file_name(data_set.rows.front().file, PlotFormat::svg, name, error)) return false;
      data_set.name = name.substr(0, name.size() - std::strlen(".svg"));
    }
    return true;
  }
  // A table's groups: the names the run gave them, from their grouping values.
  const std::size_t values = grouping_column_count(leading_names);
  std::vector<TableDataSet> groups(data_sets.size());
  std::set<std::string> tables;
  for (std::size_t i = 0; i < data_sets.size(); ++i) {
    const ResultRow& row = data_sets[i].rows.front();
    groups[i].file = row.file;
    tables.insert(row.file);
    for (std::size_t j = 0; j < values && j < row.leading.size(); ++j) {
      data_sets[i].group.push_back(row.leading[j].text);
    }
    groups[i].group.values = data_sets[i].group;
  }
  name_data_sets(groups, tables.size() > 1);
  for (std::size_t i = 0; i < data_sets.size(); ++i) data_sets[i].name = groups[i].name;
  return true;
}

int run_report(const BatchOptions& options) {
  end_cleanly_on_signals();
  // The page is never written onto the table it is made from, nor onto a plot.
  RunInputs inputs;
  FileIdentity identity;
  if (input_identity(options.rows, identity)) {
    inputs.identities.push_back(identity);
    inputs.identity_names.push_back(options.rows);
  }
  const std::string page_path = options.report.empty() ? "-" : options.report;
  std::string message;
  if (const int status = check_not_inputs({{"--output", page_path}}, inputs, message)) {
    complain(message);
    return status;
  }
  const std::string& source = options.rows == "-" ? std::string("standard input") : options.rows;
  std::vector<std::string> columns;
  std::vector<ResultRow> rows;
  std::string error;
  const TableRecord take = [&rows](const std::vector<std::string>& names,
                                   std::vector<std::string>& fields, long, std::string& problem) {
    ResultRow row;
    if (!read_result_row(names, fields, row, problem)) return false;
    rows.push_back(std::move(row));
    return true;
  };
  if (!read_csv_table(options.rows, columns, is_result_table, take)) return 1;
  std::vector<std::string> leading_names;
  for (const std::string& column : columns) {
    if (column == "file") break;
    leading_names.push_back(column);
  }
  // The report shows every column of the run's table; one cut with --columns lacks some.
  for (const std::string& column : result_columns()) {
    if (std::find(columns.begin(), columns.end(), column) == columns.end()) {
      complain(source + ": no column '" + column + "', which the report shows (a table cut "
               "with --columns cannot give the report)");
      return 1;
    }
  }
  std::vector<ReportDataSet> data_sets;
  if (!report_data_sets(leading_names, std::move(rows), data_sets, error)) {
    complain(source + ": " + error);
    return 1;
  }
  ReportSettings settings = report_settings_of(options);
  settings.group_columns.assign(
      leading_names.begin(),
      leading_names.begin() + static_cast<std::ptrdiff_t>(grouping_column_count(leading_names)));
  // The plots of the page: one per data set, or with --overlay one per gathering, in the
  // order the run added them (a gathering once its last member was written).
  std::vector<OverlayGathering> gatherings;
  if (!options.overlay.empty()) {
    const std::vector<std::string>& by = settings.group_columns;
    if (std::find(by.begin(), by.end(), options.overlay) == by.end()) {
      complain("--overlay: '" + options.overlay + "' is not one of the grouping columns of " +
               source);
      return 2;
    }
    std::vector<OverlayMember> members;
    std::set<std::string> tables;
    for (const ReportDataSet& data_set : data_sets) {
      members.push_back({data_set.rows.front().file, data_set.group});
      tables.insert(data_set.rows.front().file);
    }
    gatherings = overlay_gatherings(by, options.overlay, members, tables.size() > 1);
    std::stable_sort(gatherings.begin(), gatherings.end(),
                     [](const OverlayGathering& a, const OverlayGathering& b) {
                       return a.members.back() < b.members.back();
                     });
  }
  std::vector<std::string> plot_paths;
  for (const ReportDataSet& data_set : data_sets) {
    if (gatherings.empty()) plot_paths.push_back(options.plots + "/" + data_set.name + ".svg");
  }
  for (const OverlayGathering& gathering : gatherings) {
    plot_paths.push_back(options.plots + "/" + gathering.name + ".svg");
  }
  for (const std::string& path : plot_paths) {
    if (input_identity(path, identity)) {
      inputs.identities.push_back(identity);
      inputs.identity_names.push_back(path);
    }
  }
  if (!options.comparisons.empty() && input_identity(options.comparisons, identity)) {
    inputs.identities.push_back(identity);
    inputs.identity_names.push_back(options.comparisons);
  }
  if (const int status = check_not_inputs({{"--output", page_path}}, inputs, message)) {
    complain(message);
    return status;
  }

  Report report(settings);
  if (!options.comparisons.empty() && !add_comparisons_file(report, options.comparisons)) return 1;
  for (std::size_t k = 0; k < plot_paths.size(); ++k) {
    const std::string& path = plot_paths[k];
    std::string svg;
    if (!read_whole_file(path, svg, error)) {
      complain("cannot read " + path + ": " + error);
      return 1;
    }
    if (gatherings.empty()) {
      const ReportDataSet& data_set = data_sets[k];
      const std::vector<PlotData> summaries =
          report_summaries(data_set.name, data_set.group, data_set.rows);
      if (!add_plot_file(report, summaries, path, svg)) return 1;
      continue;
    }
    std::vector<PlotData> summaries;
    for (std::size_t i : gatherings[k].members) {
      summaries.push_back(
          report_summary(data_sets[i].name, data_sets[i].group, data_sets[i].rows));
    }
    if (!add_overlay_file(report, summaries, gatherings[k].title, path, svg)) return 1;
  }

  // The page appears complete or not at all, as the run's --report.
  OutputFile page;
  if (!page.open(page_path, error) || !report.write(page.stream(), error) ||
      !page.commit(error)) {
    complain("cannot write " + output_name(page_path) + ": " +
             (error.empty() ? "write error" : error));
    return 1;
  }
  return 0;
}

}  // namespace quilmera
