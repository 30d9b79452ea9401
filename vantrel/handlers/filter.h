#pragma once
// An emission or neutral-density filter wheel: it tells the cameras behind it which dye and
// wavelength they now see.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/handlers/deviceHandler.h"

namespace vantrel {

struct Filter {
  int position = 0;
  std::string label;  // the dye name
  Value value;        // the wavelength, when set

  Filter() = default;
  Filter(int position, std::string label, Value value = Value());
  // "%d: %s, %s", or "%d: %s" when the value is unset, empty or zero.
  std::string str() const;
  // The value as a wavelength, when it reads as a number.
  std::optional<double> wavelength() const;
  bool operator==(const Filter& other) const;
};

class FilterHandler : public DeviceHandler {
 public:
  struct Callbacks : DeviceHandler::Callbacks {
    std::function<std::vector<Filter>()> getFilters;
    std::function<int()> getPosition;
    // Starts a move; `done` is called when the wheel has arrived.
    std::function<void(int position, std::function<void()> done)> setPosition;
  };

  static std::shared_ptr<FilterHandler> create(std::string name, std::string groupName,
                                               bool isEligibleForExperiments, Callbacks callbacks,
                                               std::vector<std::string> cameras, std::vector<std::string> lights);

  const std::vector<std::string> cameras;  // camera device names behind the wheel
  const std::vector<std::string> lights;   // lights whose path it filters

  std::vector<Filter> filters();
  std::optional<Filter> currentFilter();
  void setFilter(const Filter& filter);
  // Records the filter now in place and passes its dye and wavelength to the cameras.
  void updateAfterMove();
  std::optional<Filter> lastFilter() const;
  void finalizeInitialization() override { updateAfterMove(); }
  void onSaveSettings(Value::Map& settings) override;
  void onLoadSettings(const Value::Map& settings) override;

 protected:
  // Kinds of wheel that are not light filters (a sectioning slide) pass their own device type.
  FilterHandler(std::string name, std::string groupName, bool isEligibleForExperiments, Callbacks callbacks,
                std::vector<std::string> cameras, std::vector<std::string> lights, std::string deviceType);

 private:

  Callbacks callbacks_;
  mutable std::mutex mutex_;
  std::optional<Filter> lastFilter_;
};

}  // namespace vantrel
