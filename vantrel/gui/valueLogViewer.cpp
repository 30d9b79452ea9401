/*
 * Plots columns of value logs chosen in a tree. The tree's selection drives everything: a change
 * queues onSelectionChanged, which reads newly chosen files and then adds or removes traces until
 * they match the selected columns. A timer runs followFiles, which appends new rows to the traces
 * on show and retries files that were empty. files_ owns each File through a pointer, so the raw
 * pointers kept in the tree's items survive growth of the vector. While holding_ is set, the
 * viewer's own changes to the tree do not queue another pass.
 */
#include "vantrel/gui/valueLogViewer.h"

#include <fmt/format.h>
#include <wx/dcmemory.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/imaglist.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/utils.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "vantrel/gui/exceptionBox.h"

namespace vantrel::gui {

namespace {
constexpr int TREE_WIDTH = 160;
constexpr int IMAGE_SIZE = 16;
constexpr int FOLLOW_PERIOD_MS = 1000;
// A file is shown as data once it holds more rows than this.
constexpr size_t FEW_ROWS = 2;

wxColour colourOf(const Rgb& c) { return wxColour(c.r, c.g, c.b); }

// A square of `colour` with `letter` centred on it, in black or white, whichever reads better.
wxBitmap letterSquare(const Rgb& colour, const wxString& letter) {
  wxBitmap bitmap(IMAGE_SIZE, IMAGE_SIZE);
  wxMemoryDC dc(bitmap);
  dc.SetBackground(wxBrush(colourOf(colour)));
  dc.Clear();
  // Brightness weighted by the eye's response, from 0 to 255: pure yellow gives about 226 and a
  // black letter, pure blue about 29 and a white one.
  const double luminance = 0.299 * colour.r + 0.587 * colour.g + 0.114 * colour.b;
  dc.SetTextForeground(luminance > 140 ? *wxBLACK : *wxWHITE);
  wxFont font(wxFontInfo(9).Bold());
  dc.SetFont(font);
  wxSize extent = dc.GetTextExtent(letter);
  dc.DrawText(letter, (IMAGE_SIZE - extent.x) / 2, (IMAGE_SIZE - extent.y) / 2);
  // The bitmap must be released from the DC before it is used elsewhere.
  dc.SelectObject(wxNullBitmap);
  return bitmap;
}

// Also true for an empty vector.
bool allNaN(const std::vector<double>& values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isnan(v); });
}

// The last `count` entries of `v`.
std::span<const double> tail(const std::vector<double>& v, size_t count) {
  // `count` must not exceed the size, or the subtraction wraps round. With 103 entries and a count
  // of 3 the span starts at entry 100. It points into `v`, so it lasts only until `v` changes.
  return std::span<const double>(v).subspan(v.size() - count);
}
}  // namespace

// Which file, and which of its columns (-1 for the file itself), a tree item stands for.
class ValueLogViewer::ItemData : public wxTreeItemData {
 public:
  // The tree owns and deletes this object, but not the File it points to, so an item has to go
  // before its File does. `column` is a position in File::columns, one less than the column's
  // number in the source.
  ItemData(File* f, int c) : file(f), column(c) {}
  File* file;
  int column;
};

ValueLogViewer::ValueLogViewer(wxWindow* parent)
    : wxFrame(parent, wxID_ANY, VALUE_LOG_VIEWER_TITLE, wxDefaultPosition, wxSize(900, 620)), timer_(this) {
  buildMenu();
  CreateStatusBar();
  auto* splitter = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                        wxSP_LIVE_UPDATE | wxSP_3D);
  tree_ = new wxTreeCtrl(splitter, wxID_ANY, wxDefaultPosition, wxSize(TREE_WIDTH, -1),
                         wxTR_MULTIPLE | wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT);
  // The tree takes ownership of the image list.
  tree_->AssignImageList(makeImages());
  // The root is hidden; files appear as its children at the top level.
  tree_->AddRoot("Files");
  plot_ = new PlotPanel(splitter, wxID_ANY, wxSize(400, 400));
  plot_->SetMinSize(wxSize(400, 400));
  plot_->setTimeAxis("%H:%M");
  plot_->setLegend(false);  // the tree's coloured squares say which line is which
  plot_->setPlotArea(PlotArea{0.1, 0.9, 0.1, 0.9});
  // A minimum above zero keeps a pane from being dragged shut.
  splitter->SetMinimumPaneSize(40);
  splitter->SplitVertically(tree_, plot_, TREE_WIDTH);

  // Handled once the tree has finished with the click: it may change the selection again on the
  // button's release, which would undo the columns chosen here.
  tree_->Bind(wxEVT_TREE_SEL_CHANGED, [this](wxTreeEvent&) {
    // One click can raise several events; the first queues a pass and the rest are dropped until
    // it runs, as the pass reads the whole selection anyway.
    if (holding_ || selectionPending_) return;
    selectionPending_ = true;
    CallAfter([this] {
      selectionPending_ = false;
      onSelectionChanged();
    });
  });
  tree_->Bind(wxEVT_TREE_ITEM_MENU, [this](wxTreeEvent& e) {
    if (!e.GetItem().IsOk()) return;
    std::unique_ptr<wxMenu> menu = contextMenu(e.GetItem());
    // PopupMenu returns once the menu is closed, so the menu can be freed at the end of this
    // handler.
    tree_->PopupMenu(menu.get());
  });
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { followFiles(); });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
    // A close that cannot be vetoed, such as a forced one, goes ahead without the question.
    if (e.CanVeto()) {
      wxMessageDialog ask(this, "Exit?", VALUE_LOG_VIEWER_TITLE, wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
      if (showModal(ask) != wxID_YES) {
        e.Veto();
        return;
      }
    }
    // Destroy on a frame is delayed, so the timer is stopped first and does not fire in between.
    timer_.Stop();
    Destroy();
  });
  timer_.Start(FOLLOW_PERIOD_MS);
}

ValueLogViewer::~ValueLogViewer() { timer_.Stop(); }

void ValueLogViewer::buildMenu() {
  auto* file = new wxMenu;
  file->Append(wxID_OPEN, "Open &file(s)", "Open a file");
  int folder = wxWindow::NewControlId();
  file->Append(folder, "Open fol&der", "Open a folder");
  file->AppendSeparator();
  file->Append(wxID_EXIT, "&Quit", "Quit application");
  auto* bar = new wxMenuBar;
  bar->Append(file, "&File");
  SetMenuBar(bar);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { onOpenFiles(); }, wxID_OPEN);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { onOpenFolder(); }, folder);
  // Quit goes through Close, so the close handler still asks its question.
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { Close(); }, wxID_EXIT);
}

wxImageList* ValueLogViewer::makeImages() {
  auto* images = new wxImageList(IMAGE_SIZE, IMAGE_SIZE, false);
  wxBitmap blank(IMAGE_SIZE, IMAGE_SIZE);
  {
    // The inner scope ends the DC, and with it the hold on `blank`, before the bitmap is added to
    // the list.
    wxMemoryDC dc(blank);
    dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX)));
    dc.Clear();
  }
  images->Add(blank);
  // The order must match imageFor: colour 0 has images 1 and 2, colour 3 has 7 ("L") and 8 ("R").
  for (const Rgb& colour : defaultTraceColours()) {
    images->Add(letterSquare(colour, "L"));
    images->Add(letterSquare(colour, "R"));
  }
  return images;
}

void ValueLogViewer::addFiles(const std::vector<std::filesystem::path>& paths, bool deferred) {
  for (const auto& path : paths) {
    auto source = std::make_unique<ValueLogSource>(path);
    // Each accepted file is in files_ before the next path is checked, so a path given twice in
    // one call is also added once.
    if (fileItem(source->path()).IsOk()) continue;
    auto file = std::make_unique<File>();
    file->item = tree_->AppendItem(tree_->GetRootItem(), "empty", 0);
    if (!source->readColumnNames()) {
      std::fprintf(stderr, "Could not open %s.\n%s\n", source->path().c_str(), source->error().c_str());
      std::fflush(stderr);
      // The item was added before the file was opened, so a failure has to take it out again. It
      // has no ItemData yet and no entry in files_.
      tree_->Delete(file->item);
      continue;
    }
    tree_->SetItemText(file->item, wxString::FromUTF8(source->label()));
    // The item keeps the File's address, which stays the same when the unique_ptr is moved into
    // files_ below.
    tree_->SetItemData(file->item, new ItemData(file.get(), -1));
    file->source = std::move(source);
    files_.push_back(std::move(file));
    // This raises the selection event, so the reading happens in the queued pass, after addFiles
    // has returned.
    if (!deferred) tree_->SelectItem(files_.back()->item);  // reads and plots it
  }
}

void ValueLogViewer::onSelectionChanged() {
  // expandFile selects items and step 4 unselects some; without this flag those events would queue
  // another pass.
  holding_ = true;
  wxBusyCursor busy;
  wxArrayTreeItemIds selected;
  tree_->GetSelections(selected);
  // 1. Files chosen for the first time get their columns, all of them chosen.
  for (const wxTreeItemId& id : selected) {
    auto* data = static_cast<ItemData*>(tree_->GetItemData(id));
    // A file that failed to expand keeps `expanded` false, so choosing it again makes another
    // attempt. Items without data are skipped.
    if (data && data->column < 0 && !data->file->expanded) expandFile(*data->file);
  }
  // 2. and 3. Traces follow the chosen columns.
  for (auto& file : files_)
    for (Column& column : file->columns) {
      // Only column items count here. Choosing just the item of a file that is already expanded
      // therefore takes its traces off the plot.
      const bool chosen = tree_->IsSelected(column.item);
      if (!chosen && column.trace >= 0) unplot(column);
      // Comparing with `trace` leaves columns that already match untouched, so a pass without
      // changes adds and removes nothing.
      if (chosen && column.trace < 0) plotColumn(*file, column);
    }
  // 4. Items that show nothing cannot stay chosen.
  for (auto& file : files_) {
    for (Column& column : file->columns)
      if (column.state != State::Normal && tree_->IsSelected(column.item)) tree_->UnselectItem(column.item);
    // Only the file's own item is unselected; its columns that are still Normal stay chosen and
    // plotted, as after a file has gone.
    if (file->state != State::Normal && tree_->IsSelected(file->item)) tree_->UnselectItem(file->item);
  }
  rescale();
  holding_ = false;
}

void ValueLogViewer::expandFile(File& file) {
  ValueLogSource& source = *file.source;
  if (!source.loaded() && !source.load()) {
    mark(file.item, State::Error);
    return;
  }
  SetStatusText(wxString::Format("%s: %zu rows", wxString::FromUTF8(source.label()), source.rows()));
  // The first column is the time, so fewer than two names means there is nothing to plot.
  if (source.columnNames().size() < 2) {
    mark(file.item, State::Empty);
    return;
  }
  file.columns.reserve(source.columnNames().size() - 1);
  // Starts at 1 to pass over the time. For the names time, A, B, column A gets index 1 and
  // position 0 in file.columns.
  for (size_t i = 1; i < source.columnNames().size(); ++i) {
    Column column;
    column.index = i;
    column.item = tree_->AppendItem(file.item, wxString::FromUTF8(source.columnNames()[i]), 0);
    // The size is taken before push_back, so it is the position this column is about to get.
    tree_->SetItemData(column.item, new ItemData(&file, int(file.columns.size())));
    file.columns.push_back(column);
    // Selecting only marks the column as chosen; onSelectionChanged plots it in its next step.
    tree_->SelectItem(column.item);
  }
  file.expanded = true;
  tree_->Expand(file.item);
}

void ValueLogViewer::plotColumn(File& file, Column& column) {
  const ValueLogSource& source = *file.source;
  if (source.rows() < FEW_ROWS) {
    mark(column.item, State::Empty);
    // Marking the file as well makes followFiles read it again each second.
    mark(file.item, State::Empty);
    return;
  }
  const std::vector<double>& values = source.values(column.index);
  // A column of nothing but NaN is marked alone, so the file's other columns can still be plotted.
  if (allNaN(values)) {
    mark(column.item, State::Empty);
    return;
  }
  const auto& colours = defaultTraceColours();
  // The colour is given at the first plotting and kept through later hiding and showing. The
  // remainder wraps the cycle: with 10 colours, the eleventh column gets colour 0 again.
  if (!column.colour) column.colour = nextColour_++ % colours.size();
  TraceOptions options;
  options.colour = colours[*column.colour];
  options.axis = column.axis;
  column.trace = plot_->addTrace(source.label() + ": " + source.columnNames()[column.index], source.times(), values,
                                 options);
  // A negative number from addTrace means that no trace was made.
  if (column.trace < 0) {
    mark(column.item, State::Error);
    mark(file.item, State::Error);
    return;
  }
  tree_->SetItemImage(column.item, imageFor(*column.colour, column.axis));
}

// Colour and axis are kept, so the column looks the same when it is plotted again.
void ValueLogViewer::unplot(Column& column) {
  if (column.trace >= 0) plot_->removeTrace(column.trace);
  column.trace = -1;
  tree_->SetItemImage(column.item, 0);
}

void ValueLogViewer::mark(const wxTreeItemId& item, State state) {
  // An item's data stands for either a column or a file, so at most one of the two lookups
  // succeeds.
  if (auto* c = columnOf(item)) c->state = state;
  else if (auto* f = fileOf(item)) f->state = state;
  tree_->SetItemTextColour(item, state == State::Error   ? *wxRED
                                 : state == State::Empty ? wxColour(128, 128, 128)
                                                         : wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
  // Leaving Normal clears the image and takes a column's trace off the plot. For a file item the
  // traces of its columns stay. Going back to Normal restores only the text colour; the image
  // returns when the column is plotted.
  if (state != State::Normal) {
    tree_->SetItemImage(item, 0);
    if (auto* c = columnOf(item); c && c->trace >= 0) unplot(*c);
  }
}

void ValueLogViewer::rescale() {
  // Both vertical axes follow their data; a zoom or pan keeps its time range.
  if (plot_->model().followsData() || plot_->model().traces().empty()) return;
  // Works on a copy of the current view in which only the left and right ranges are replaced.
  ViewRanges view = plot_->model().view(), fitted = plot_->model().autoRanges();
  view.left = fitted.left;
  view.right = fitted.right;
  plot_->setView(view);
}

void ValueLogViewer::followFiles() {
  bool plotted = false;
  for (auto& file : files_) {
    ValueLogSource& source = *file->source;
    if (file->state == State::Empty) {
      // Read again from the top until it holds data.
      if (source.load() && source.rows() > FEW_ROWS && source.columnNames().size() >= 2) {
        // This only lifts the mark. The items were unselected when they were marked, so nothing is
        // plotted until the user chooses them again.
        mark(file->item, State::Normal);
        for (Column& column : file->columns) mark(column.item, State::Normal);
      }
      continue;
    }
    // Files without a trace on the plot are not read, so files that are merely listed cost no
    // reading here.
    const bool shown = std::any_of(file->columns.begin(), file->columns.end(),
                                   [](const Column& c) { return c.trace >= 0; });
    // A file already known to be gone is passed over, since its mark was set when that was found
    // out.
    if (!shown || source.gone()) continue;
    plotted = true;
    // The new rows are already at the end of the source's vectors when this returns, and the count
    // says how many to pass on. follow() can also be what finds the file gone, hence the second
    // check.
    const size_t added = source.follow();
    if (source.gone()) {
      // Removed or replaced: what was read stays on the plot, marked.
      mark(file->item, State::Error);
      continue;
    }
    if (added == 0) continue;
    for (Column& column : file->columns)
      if (column.trace >= 0)
        plot_->appendPoints(column.trace, tail(source.times(), added), tail(source.values(column.index), added));
  }
  if (plotted) rescale();
}

ValueLogViewer::File* ValueLogViewer::fileOf(const wxTreeItemId& item) {
  if (!item.IsOk()) return nullptr;
  auto* data = static_cast<ItemData*>(tree_->GetItemData(item));
  // A column item gives null here and a file item gives null in columnOf; an item without data,
  // such as the root, gives null in both.
  return data && data->column < 0 ? data->file : nullptr;
}

ValueLogViewer::Column* ValueLogViewer::columnOf(const wxTreeItemId& item) {
  if (!item.IsOk()) return nullptr;
  auto* data = static_cast<ItemData*>(tree_->GetItemData(item));
  // The pointer leads into the File's vector, so it must not be kept past removal of the file.
  return data && data->column >= 0 ? &data->file->columns[size_t(data->column)] : nullptr;
}

wxTreeItemId ValueLogViewer::fileItem(const std::filesystem::path& path) const {
  // Made absolute first, so a relative path is compared from the current directory.
  const std::filesystem::path absolute = std::filesystem::absolute(path);
  for (const auto& file : files_)
    if (file->source->path() == absolute) return file->item;
  // A default item is not IsOk, which is what addFiles tests to find files not shown yet.
  return {};
}

wxTreeItemId ValueLogViewer::columnItem(const std::filesystem::path& path, const std::string& name) const {
  const std::filesystem::path absolute = std::filesystem::absolute(path);
  for (const auto& file : files_)
    if (file->source->path() == absolute)
      for (const Column& column : file->columns)
        if (file->source->columnNames()[column.index] == name) return column.item;
  // Reached as well when the file is listed but not expanded, since it has no column items until
  // then. Of two columns with the same name the first is returned.
  return {};
}

int ValueLogViewer::traceOf(const wxTreeItemId& item) const {
  // columnOf is not const because it hands out a pointer that can be written through; here it is
  // only read.
  auto* self = const_cast<ValueLogViewer*>(this);
  const Column* c = self->columnOf(item);
  return c ? c->trace : -1;
}

std::string ValueLogViewer::stateOf(const wxTreeItemId& item) const {
  auto* self = const_cast<ValueLogViewer*>(this);
  State state = State::Normal;
  if (const Column* c = self->columnOf(item)) state = c->state;
  else if (const File* f = self->fileOf(item)) state = f->state;
  return state == State::Error ? "error" : state == State::Empty ? "empty" : "normal";
}

std::unique_ptr<wxMenu> ValueLogViewer::contextMenu(const wxTreeItemId& item) {
  auto menu = std::make_unique<wxMenu>();
  // Each action holds its own copy of the item, because it runs after this method has returned.
  auto add = [&](const wxString& label, std::function<void()> action) {
    int id = wxWindow::NewControlId();
    menu->Append(id, label);
    // Bound to the menu itself, so the binding ends when the menu is freed.
    menu->Bind(wxEVT_MENU, [action = std::move(action)](wxCommandEvent&) { action(); }, id);
  };
  // A file's menu reads "remove", "remove all"; a column's reads "swap y-axis", a separator,
  // "remove all".
  if (fileOf(item)) add("remove", [this, item] { removeFile(item); });
  if (columnOf(item)) {
    add("swap y-axis", [this, item] { swapAxis(item); });
    menu->AppendSeparator();
  }
  add("remove all", [this] { askRemoveAll(); });
  return menu;
}

void ValueLogViewer::removeFile(const wxTreeItemId& item) {
  // Only file items are compared, so a column's item removes nothing.
  for (size_t i = 0; i < files_.size(); ++i)
    if (files_[i]->item == item) {
      removeFileAt(i);
      return;
    }
}

void ValueLogViewer::removeFileAt(size_t index) {
  // Deleting selected items can raise selection events, which must not queue a pass.
  holding_ = true;
  File& file = *files_[index];
  // Traces go first, because their numbers are kept in the columns that are about to be destroyed.
  for (Column& column : file.columns)
    if (column.trace >= 0) plot_->removeTrace(column.trace);
  // Deletes the column items too. It comes before the erase because the items' data point to this
  // File; after the erase `file` must not be used.
  tree_->Delete(file.item);
  files_.erase(files_.begin() + long(index));
  holding_ = false;
}

void ValueLogViewer::swapAxis(const wxTreeItemId& item) {
  Column* column = columnOf(item);
  if (!column) return;
  // A column that is not plotted only remembers the new axis, and plotColumn uses it next time.
  column->axis = column->axis == YAxis::Left ? YAxis::Right : YAxis::Left;
  if (column->trace >= 0) {
    plot_->setTraceAxis(column->trace, column->axis);
    // The colour is set whenever there is a trace, since plotColumn assigns it before adding one.
    tree_->SetItemImage(column->item, imageFor(*column->colour, column->axis));
    rescale();
  }
}

void ValueLogViewer::askRemoveAll() {
  wxMessageDialog ask(this, "Remove all data sources?", VALUE_LOG_VIEWER_TITLE,
                      wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
  if (showModal(ask) == wxID_YES) removeAll();
}

// Works from the end, so that no erase has to shift the remaining files.
void ValueLogViewer::removeAll() {
  while (!files_.empty()) removeFileAt(files_.size() - 1);
  plot_->clear();
  // Files added afterwards start again from the first colour.
  nextColour_ = 0;
}

void ValueLogViewer::onOpenFiles() {
  wxFileDialog dialog(this, "Open files", "", "", "Value logs (*.log)|*.log|All files|*",
                      wxFD_OPEN | wxFD_MULTIPLE | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() != wxID_OK) return;
  wxArrayString chosen;
  dialog.GetPaths(chosen);
  std::vector<std::filesystem::path> paths;
  for (const wxString& p : chosen) paths.emplace_back(p.utf8_string());
  // One or two files are selected and plotted at once; three or more are only listed until the
  // user chooses them.
  addFiles(paths, paths.size() > 2);
}

void ValueLogViewer::onOpenFolder() {
  wxDirDialog dialog(this, "Open folder", "", wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
  if (dialog.ShowModal() != wxID_OK) return;
  std::vector<std::filesystem::path> paths;
  std::error_code ec;
  // With the error code a folder that cannot be opened gives an empty loop instead of an
  // exception. Subfolders are not entered, and regular files are taken whatever their extension.
  for (const auto& entry : std::filesystem::directory_iterator(dialog.GetPath().utf8_string(), ec))
    if (entry.is_regular_file(ec)) paths.push_back(entry.path());
  // directory_iterator gives entries in no particular order, so they are sorted for a steady order
  // in the tree.
  std::sort(paths.begin(), paths.end());
  addFiles(paths, paths.size() > 2);
}

}  // namespace vantrel::gui
