#pragma once
// The side view of Z: the hard limits, the saved stack top and bottom, the slide and dish
// altitudes, the Z safety minimum, the current Z with its step and motion, and histograms of the
// altitudes past experiments ran at (a big one around the current Z, a mini one closer in).
// Double-click moves in Z.
#include <optional>
#include <vector>

#include "vantrel/gui/macroStage/macroStageBase.h"
#include "vantrel/gui/macroStage/stageGeometry.h"

namespace vantrel::gui {

// The configured altitudes the Z view marks and "Touch down" goes to.
struct StageAltitudes {
  double slide = 7370;
  double dish = 7570;
  double slideTouchdown = 7900;
};

class MacroStageZ : public MacroStageBase {
 public:
  MacroStageZ(wxWindow* parent, wxSize size, StageAltitudes altitudes = {});
  ~MacroStageZ() override;

  const std::vector<double>& experimentAltitudes() const { return altitudes_; }
  const std::vector<int>& bucketCounts() const { return counts_; }
  const std::vector<Histogram>& histograms() const { return histograms_; }
  std::optional<double> safetyMinimum() const { return safetyMin_; }
  double extent() const { return extent_; }
  double zHorizOffset() const { return zHorizOffset_; }
  // The stored altitudes with the current Z added (what an experiment's end does).
  void addExperimentAltitude();
  // Window pixels to the Z move a double-click there makes; false when refused.
  bool moveToClick(int x, int y);

 protected:
  void paintScene() override;
  std::string paintErrorFormat() const override { return "Error drawing Z macro stage: {}"; }
  void onPosition(int axis) override;

 private:
  void loadAltitudes();
  void recountBuckets();
  void drawHistograms();
  void drawLine(double altitude, double lineLength, std::optional<unsigned short> stipple, Colour colour, double width,
                const std::string& label, bool isLabelOnLeft);

  StageAltitudes configured_;
  Range hardZ_{0, 1000};
  double extent_ = 1000;
  double zHorizOffset_ = 0;
  std::vector<double> altitudes_;
  std::vector<int> counts_;
  std::vector<Histogram> histograms_;
  std::optional<double> safetyMin_;
  double lastHistogramZ_ = 0;
  bool haveHistogramZ_ = false;
};

// A small canvas with the Z position of every positioner and the Z step.
class MacroStageZKey : public MacroStageBase {
 public:
  MacroStageZKey(wxWindow* parent, wxSize size);
  ~MacroStageZKey() override;

 protected:
  void paintScene() override;
  std::string paintErrorFormat() const override { return "Error drawing Z macro stage key: {}"; }
};

}  // namespace vantrel::gui
