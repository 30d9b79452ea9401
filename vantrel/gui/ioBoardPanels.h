#pragma once
// The I/O boards' controls: one button per excitation path, the current one pressed, and the
// Raspberry Pi's window of output-line toggles.
#include <wx/frame.h>
#include <wx/panel.h>

#include <memory>
#include <string>
#include <vector>

#include "vantrel/devices/ioBoard.h"
#include "vantrel/devices/piDIO.h"

class wxStaticText;
class wxToggleButton;

namespace vantrel::gui {

class ToggleButton;

// Chooses `path` on a worker thread, trying the server again first when it is unavailable; a
// failure is shown to the user. The buttons follow the board's current path either way.
void choosePath(const std::shared_ptr<IoBoard>& board, const std::string& path);

// "ERROR" under a board's caption while its server cannot be reached, with the reason as its
// tooltip; hidden otherwise.
class BoardStatus {
 public:
  BoardStatus(wxWindow* parent, std::shared_ptr<IoBoard> board);
  ~BoardStatus();
  wxStaticText* text() const { return text_; }
  void show();

 private:
  std::shared_ptr<IoBoard> board_;
  wxStaticText* text_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The Raspberry Pi's column: "Excitation path:" and a toggle button per path, full width.
class PiPathPanel : public wxPanel {
 public:
  PiPathPanel(wxWindow* parent, std::shared_ptr<IoBoard> board);
  ~PiPathPanel() override;
  const std::vector<wxToggleButton*>& buttons() const { return buttons_; }
  const BoardStatus& status() const { return *status_; }
  // Each button pressed exactly when it names the board's current path.
  void showCurrent();

 private:
  std::shared_ptr<IoBoard> board_;
  std::unique_ptr<BoardStatus> status_;
  std::vector<wxToggleButton*> buttons_;
  uint64_t watch_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The NI 6036E's column: a bold 14-point caption and a 180 x 50 toggle per path; a left-button
// press chooses it.
class NiPathPanel : public wxPanel {
 public:
  NiPathPanel(wxWindow* parent, std::shared_ptr<IoBoard> board);
  ~NiPathPanel() override;
  const std::vector<ToggleButton*>& buttons() const { return buttons_; }
  const BoardStatus& status() const { return *status_; }
  void showCurrent();

 private:
  std::shared_ptr<IoBoard> board_;
  std::unique_ptr<BoardStatus> status_;
  std::vector<ToggleButton*> buttons_;
  uint64_t watch_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// One toggle per output line, labelled with its name, four to a row; any toggle sets every line.
class PiDebugWindow : public wxFrame {
 public:
  PiDebugWindow(std::shared_ptr<RaspberryPi> board, wxWindow* parent);
  const std::vector<wxToggleButton*>& lineButtons() const { return lineButtons_; }
  // Sends the pressed state of every toggle to the board.
  void applyLines();

 private:
  std::shared_ptr<RaspberryPi> board_;
  std::vector<wxToggleButton*> lineButtons_;
};

// Installs the panels of both boards and the Raspberry Pi's debug window (one per board).
void installIoBoardPanels();

}  // namespace vantrel::gui
