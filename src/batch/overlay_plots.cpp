// overlay_plots.cpp -- the plots of --overlay.
#include "batch/overlay_plots.h"

#include <algorithm>
#include <set>
#include <utility>

#include "batch/table_batch.h"
#include "output/output_file.h"

namespace quilmera {

// Groups the data sets that share a table and all grouping values but the overlaid one, then draws
// each group as one plot while several threads work. Workers hand plot data to add_plot, which
// files it by gathering and slot under the mutex; the call that fills a gathering's last slot
// draws it. The writing thread asks is_last after each data set and then collects the result with
// figure. Nothing here waits for a drawing, so figure may be called only once add_plot has
// returned for every member of the gathering.
std::vector<OverlayGathering> overlay_gatherings(const std::vector<std::string>& by,
                                                 const std::string& column,
                                                 const std::vector<OverlayMember>& data_sets,
                                                 bool several_tables) {
  // Equals by.size() when column is not in by; the loop below then skips no value.
  const std::size_t overlaid =
      static_cast<std::size_t>(std::find(by.begin(), by.end(), column) - by.begin());
  std::vector<OverlayGathering> gatherings;
  std::vector<std::vector<std::string>> keys;
  std::set<std::string> names;
  for (std::size_t i = 0; i < data_sets.size(); ++i) {
    const OverlayMember& data_set = data_sets[i];
    // Gatherings are matched on the whole list of values, not on the joined name: "a_b", "c" and
    // "a", "b_c" both give the name "a_b_c" but stay apart.
    std::vector<std::string> key = {data_set.table};
    std::string title;
    std::string name;
    for (std::size_t k = 0; k < by.size() && k < data_set.values.size(); ++k) {
      if (k == overlaid) continue;
      key.push_back(data_set.values[k]);
      title += (title.empty() ? "" : ", ") + by[k] + " " + data_set.values[k];
      name += (name.empty() ? "" : "_") + data_set.values[k];
    }
    if (several_tables || name.empty()) {
      std::string table = data_set.table;
      const std::size_t slash = table.rfind('/');
      if (slash != std::string::npos) table.erase(0, slash + 1);
      const std::size_t dot = table.rfind('.');
      // A dot in first place is kept, so ".csv" does not become an empty name; "runs/day1.csv"
      // gives "day1".
      if (dot != std::string::npos && dot > 0) table.erase(dot);
      name = name.empty() ? table : table + "_" + name;
      if (title.empty()) title = table;
    }
    auto found = std::find(keys.begin(), keys.end(), key);
    if (found == keys.end()) {
      keys.push_back(key);
      gatherings.emplace_back();
      gatherings.back().title = title;
      // Two gatherings whose values make the same file name: the later gets -2, -3, ...
      const std::string base = safe_file_name(name);
      std::string unique = base;
      // insert fails on a taken name, so a second "ann_2" becomes "ann_2-2"; the suffixed name is
      // tested too, and moves on to "-3" if an earlier gathering already has it.
      for (int n = 2; !names.insert(unique).second; ++n) unique = base + "-" + std::to_string(n);
      gatherings.back().name = unique;
      found = keys.end() - 1;
    }
    OverlayGathering& gathering = gatherings[static_cast<std::size_t>(found - keys.begin())];
    // i only grows, which keeps members ascending; is_last relies on that.
    gathering.members.push_back(i);
    gathering.labels.push_back(overlaid < data_set.values.size() ? data_set.values[overlaid]
                                                                 : std::string());
  }
  return gatherings;
}

std::vector<OverlayPlace> overlay_places(const std::vector<OverlayGathering>& gatherings,
                                         std::size_t data_sets) {
  std::vector<OverlayPlace> places(data_sets);
  for (std::size_t g = 0; g < gatherings.size(); ++g) {
    for (std::size_t slot = 0; slot < gatherings[g].members.size(); ++slot) {
      places[gatherings[g].members[slot]] = {g, slot};
    }
  }
  return places;
}

// places_ is built from the member gatherings_, since the parameter has been moved from by then;
// this needs gatherings_ declared before places_.
OverlayPlots::OverlayPlots(std::vector<OverlayGathering> gatherings, std::size_t data_sets,
                           std::string column, std::string plots, PlotFormat format,
                           bool report)
    : gatherings_(std::move(gatherings)),
      places_(overlay_places(gatherings_, data_sets)),
      column_(std::move(column)),
      plots_(std::move(plots)),
      format_(format),
      report_(report),
      drawings_(gatherings_.size()) {
  for (std::size_t g = 0; g < gatherings_.size(); ++g) {
    drawings_[g].plots.resize(gatherings_[g].members.size());
  }
}

void OverlayPlots::add_plot(std::size_t i, PlotData plot) {
  const OverlayPlace place = places_[i];
  std::vector<PlotData> complete;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Drawing& drawing = drawings_[place.gathering];
    drawing.plots[place.slot] = std::move(plot);
    // With three members the first two calls return at counts 1 and 2, and the third goes on to
    // draw. Each data set must be handed in exactly once, as the count does not look at which
    // slots are filled.
    if (++drawing.handed_in < drawing.plots.size()) return;
    complete = std::move(drawing.plots);
    drawing.plots = std::vector<PlotData>();  // the memory back
  }
  // Drawn after the lock is released, so other workers can hand in their plots meanwhile.
  draw(place.gathering, std::move(complete));
}

void OverlayPlots::draw(std::size_t g, std::vector<PlotData> plots) {
  const OverlayGathering& gathering = gatherings_[g];
  const PlotData plot = overlay_of(gathering.title, column_, gathering.labels, plots);
  std::string error;
  PageFigure figure;
  std::map<std::string, std::string> symbols;
  std::string bytes;
  if (!plots_.empty()) {
    if (!render_plot(plot, format_, bytes, error)) {
      error = "cannot draw the plot of " + gathering.title + ": " + error;
    } else {
      write_whole_file(plots_ + "/" + gathering.name + "." + plot_format_extension(format_),
                       bytes, error);
    }
  }
  // A non-empty error from the plot file skips the page figure, so the first failure is the one
  // kept.
  if (error.empty() && report_ && !render_page_figure(plot, figure, symbols, error)) {
    error = "cannot draw the plot of " + gathering.title + ": " + error;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  Drawing& drawing = drawings_[g];
  drawing.figure = std::move(figure);
  drawing.symbols = std::move(symbols);
  drawing.error = std::move(error);
}

bool OverlayPlots::is_last(std::size_t i) const {
  const OverlayPlace place = places_[i];
  return gatherings_[place.gathering].members.back() == i;
}

const OverlayGathering& OverlayPlots::gathering_of(std::size_t i) const {
  return gatherings_[places_[i].gathering];
}

bool OverlayPlots::figure(std::size_t i, PageFigure& figure,
                          std::map<std::string, std::string>& symbols, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  Drawing& drawing = drawings_[places_[i].gathering];
  if (!drawing.error.empty()) {
    error = drawing.error;
    return false;
  }
  figure = std::move(drawing.figure);
  symbols = std::move(drawing.symbols);
  // Releases what is left of the drawing; the result can be taken only once.
  drawing = Drawing();
  return true;
}

}  // namespace quilmera
