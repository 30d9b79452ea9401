#pragma once
// The value log viewer's window: a tree of log files and their columns on the left, the columns
// plotted against time on a left and a right axis on the right, and the plotted files followed
// as they grow, once a second.
#include <wx/frame.h>
#include <wx/timer.h>
#include <wx/treectrl.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "vantrel/gui/plot/plotPanel.h"
#include "vantrel/util/valueLogSource.h"

class wxImageList;

namespace vantrel::gui {

inline constexpr const char* VALUE_LOG_VIEWER_TITLE = "value log viewer";

class ValueLogViewer : public wxFrame {
 public:
  explicit ValueLogViewer(wxWindow* parent = nullptr);
  ~ValueLogViewer() override;

  // Adds the files not shown yet, in order. Unless deferred, each is selected, which reads it
  // and plots all its columns. A file that cannot be opened is reported on standard error and
  // left out.
  void addFiles(const std::vector<std::filesystem::path>& files, bool deferred);
  // Reads what the plotted files gained and redraws: the once-a-second step.
  void followFiles();
  // Removes every trace and item, without asking.
  void removeAll();

  wxTreeCtrl* tree() const { return tree_; }
  PlotPanel* plot() const { return plot_; }
  // The item of a file (by any path naming it), or of one of its columns.
  wxTreeItemId fileItem(const std::filesystem::path& file) const;
  wxTreeItemId columnItem(const std::filesystem::path& file, const std::string& column) const;
  // The trace of a column item, or -1.
  int traceOf(const wxTreeItemId& item) const;
  // What the user sees of an item: "normal", "empty" (grey) or "error" (red).
  std::string stateOf(const wxTreeItemId& item) const;
  // The context menu's actions, as its entries run them.
  void removeFile(const wxTreeItemId& item);
  void swapAxis(const wxTreeItemId& item);
  void askRemoveAll();
  // The context menu for an item, as it is shown.
  std::unique_ptr<wxMenu> contextMenu(const wxTreeItemId& item);

  // The tree's images: 0 blank, then for each default trace colour an "L" and an "R" square.
  static int imageFor(size_t colourIndex, YAxis axis) { return 1 + int(colourIndex) * 2 + (axis == YAxis::Right); }

 private:
  enum class State { Normal, Empty, Error };
  struct Column {
    size_t index = 0;  // value column in the file (1 for the first after the time)
    wxTreeItemId item;
    int trace = -1;
    YAxis axis = YAxis::Left;
    std::optional<size_t> colour;  // index into the default cycle, kept once given
    State state = State::Normal;
  };
  struct File {
    std::unique_ptr<ValueLogSource> source;
    wxTreeItemId item;
    State state = State::Normal;
    bool expanded = false;  // has its column items
    std::vector<Column> columns;
  };
  class ItemData;

  void buildMenu();
  wxImageList* makeImages();
  void onSelectionChanged();
  void expandFile(File& file);
  void plotColumn(File& file, Column& column);
  void unplot(Column& column);
  void mark(const wxTreeItemId& item, State state);
  void rescale();
  File* fileOf(const wxTreeItemId& item);
  Column* columnOf(const wxTreeItemId& item);
  void removeFileAt(size_t index);
  void onOpenFiles();
  void onOpenFolder();

  wxTreeCtrl* tree_ = nullptr;
  PlotPanel* plot_ = nullptr;
  wxTimer timer_;
  std::vector<std::unique_ptr<File>> files_;
  size_t nextColour_ = 0;
  bool holding_ = false;  // tree events held off while the viewer changes the selection
  bool selectionPending_ = false;
};

}  // namespace vantrel::gui
