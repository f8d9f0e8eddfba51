// overlay_plots.h -- the plots of --overlay: a table run's data sets gathered by the
// values of the --by columns other than the overlaid one (and by table), each gathering
// drawn as one plot, to the plot folder and the report.
//
// The run and quilmera-batch report gather alike (overlay_gatherings), so the rebuilt
// page finds each overlay's plot file under the name the run gave it and shows the
// overlays in the run's order.
#ifndef QUILMERA_BATCH_OVERLAY_PLOTS_H
#define QUILMERA_BATCH_OVERLAY_PLOTS_H

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "plot/plot.h"
#include "plot/plot_data.h"

namespace quilmera {

// A data set as the gathering sees it: its table and its grouping values (in --by order).
struct OverlayMember {
  std::string table;
  std::vector<std::string> values;
};

struct OverlayGathering {
  std::string title;  // "observer ann, session 2": the other --by columns and values
  std::string name;   // the plot file's name without extension (unique in the run)
  std::vector<std::size_t> members;  // the data sets gathered, ascending
  std::vector<std::string> labels;   // each member's value of the overlaid column
};

// The gatherings of the data sets, in order of their first member. by: the --by columns;
// column: the overlaid one (one of by); several_tables: the run reads more than one
// table, so each name starts with its table's (as it does when column is the only --by
// column). Two gatherings whose names would be the same file: the later gets -2, -3, ...
std::vector<OverlayGathering> overlay_gatherings(const std::vector<std::string>& by,
                                                 const std::string& column,
                                                 const std::vector<OverlayMember>& data_sets,
                                                 bool several_tables);

// The gathering of each data set (an index into gatherings) and its place among the
// gathering's members.
struct OverlayPlace {
  std::size_t gathering = 0;
  std::size_t slot = 0;
};
std::vector<OverlayPlace> overlay_places(const std::vector<OverlayGathering>& gatherings,
                                         std::size_t data_sets);

// The drawing of the run's overlays, on the workers: each worker hands in the plot data
// of its data set (add_plot); the one that hands in a gathering's last draws it, writes
// its plot file and keeps its report figure. The writing thread then takes the figure
// once it has written the gathering's last member (figure): by then every member's work
// has returned, the drawing among it. The bytes do not depend on which worker drew.
class OverlayPlots {
 public:
  // plots: the plot folder ("" for none); format its files'; report: draw the report's
  // figures too.
  OverlayPlots(std::vector<OverlayGathering> gatherings, std::size_t data_sets,
               std::string column, std::string plots, PlotFormat format, bool report);

  // Hands in data set i's plot data (from any thread).
  void add_plot(std::size_t i, PlotData plot);

  // True when data set i is the last member of its gathering: the gathering is then
  // drawn (figure and symbols set, or false with error set when it could not be drawn
  // or written). Only for the thread that writes the rows, in order.
  bool is_last(std::size_t i) const;
  bool figure(std::size_t i, PageFigure& figure, std::map<std::string, std::string>& symbols,
              std::string& error);
  const OverlayGathering& gathering_of(std::size_t i) const;

 private:
  struct Drawing {
    std::vector<PlotData> plots;  // by slot
    std::size_t handed_in = 0;
    PageFigure figure;
    std::map<std::string, std::string> symbols;
    std::string error;
  };
  void draw(std::size_t g, std::vector<PlotData> plots);

  std::vector<OverlayGathering> gatherings_;
  std::vector<OverlayPlace> places_;
  std::string column_;
  std::string plots_;
  PlotFormat format_;
  bool report_;
  std::mutex mutex_;
  std::vector<Drawing> drawings_;
};

}  // namespace quilmera

#endif  // QUILMERA_BATCH_OVERLAY_PLOTS_H
