#pragma once
// The objectives with their pixel sizes, image orientations, stage offsets and colours; every
// change of objective is announced as "objective change".
#include <array>
#include <string>
#include <vector>

#include "vantrel/handlers/deviceHandler.h"
#include "vantrel/util/orderedMap.h"

namespace vantrel {

struct ObjectiveSpec {
  double pixelSize = 0;                         // micrometres per pixel
  std::array<bool, 3> transform{};              // flip left-right, flip up-down, rotate 90
  std::array<double, 3> offset{};               // x, y, z in micrometres
  std::array<double, 3> colour{1, 0, 0};        // red, green, blue 0 to 1
  int lensID = 0;
};

class ObjectiveHandler : public DeviceHandler {
 public:
  struct Callbacks : DeviceHandler::Callbacks {
    std::function<void(const std::string& name, const std::string& objective)> setObjective;  // optional
  };

  static std::shared_ptr<ObjectiveHandler> create(std::string name, std::string groupName,
                                                  OrderedMap<std::string, ObjectiveSpec> objectives,
                                                  std::string curObjective, Callbacks callbacks = {});

  void changeObjective(const std::string& newName);
  void makeInitialPublications() override;
  std::string curObjective() const;
  double getPixelSize() const;
  std::array<double, 3> getOffset() const;
  // Every objective's offset, in configuration order.
  std::vector<std::array<double, 3>> allOffsets() const;
  std::array<bool, 3> getTransform() const;
  int getLensID() const;
  std::array<double, 3> getColour() const;
  // Every objective's colour, in configuration order.
  std::vector<std::array<double, 3>> allColours() const;
  size_t numObjectives() const { return objectives_.size(); }
  std::vector<std::string> names() const { return objectives_.keys(); }
  // Sorted by the first decimal number in each name (its magnification).
  std::vector<std::string> sortedObjectives() const;

  void onSaveSettings(Value::Map& settings) override;
  void onLoadSettings(const Value::Map& settings) override;

 private:
  ObjectiveHandler(std::string name, std::string groupName, OrderedMap<std::string, ObjectiveSpec> objectives,
                   std::string curObjective, Callbacks callbacks);
  const ObjectiveSpec& current() const;

  Callbacks callbacks_;
  OrderedMap<std::string, ObjectiveSpec> objectives_;
  mutable std::mutex mutex_;
  std::string curObjective_;
};

// One objective from its configuration text: pixel size, optional lens ID, transform "(a,b,c)",
// optional offset "(x, y, z)" and colour "(r, g, b)"; anything else fails with
// "Bad config: objectives.".
ObjectiveSpec parseObjective(const std::string& text);
// The objectives used when the configuration has none.
OrderedMap<std::string, ObjectiveSpec> simulatedObjectives();

// The depot's first objective handler (the one the mosaic and the simulated cameras use), or
// null.
std::shared_ptr<ObjectiveHandler> firstObjectiveHandler();

}  // namespace vantrel
