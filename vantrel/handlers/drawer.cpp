/*
 * Applies a chosen set of fixed filters by telling each camera handler its dye and wavelength.
 * Both changeDrawer forms end in apply, which looks the cameras up in the depot, updates them,
 * calls the selection listener and only then reports cameras it could not resolve. The first
 * drawer is applied when initialization completes. The selected index and the listener share one
 * mutex, while the hook that builds the button frame is common to all drawer handlers and has its
 * own.
 */
#include "vantrel/handlers/drawer.h"

#include <fmt/format.h>

#include <charconv>
#include <stdexcept>

#include "vantrel/depot.h"
#include "vantrel/handlers/camera.h"

namespace vantrel {

namespace {
std::mutex gFrameMakerMutex;
DrawerHandler::FrameMaker gFrameMaker;
}  // namespace

DrawerSettings::DrawerSettings(std::string name, std::vector<std::string> cameraNames,
                               std::vector<std::string> dyeNames, std::vector<std::string> wavelengths)
    : name(std::move(name)),
      cameraNames(std::move(cameraNames)),
      dyeNames(std::move(dyeNames)),
      wavelengths(std::move(wavelengths)) {
  // The parameters share the members' names and have been moved from, so this-> is needed to reach
  // the filled lists. Where a list is shorter than cameraNames, the remaining cameras get no entry
  // in that map.
  for (size_t i = 0; i < this->cameraNames.size(); ++i) {
    if (i < this->dyeNames.size()) cameraToDye[this->cameraNames[i]] = this->dyeNames[i];
    if (i < this->wavelengths.size()) cameraToWavelength[this->cameraNames[i]] = this->wavelengths[i];
  }
}

DrawerHandler::DrawerHandler(std::string name, std::string groupName, std::vector<DrawerSettings> settings,
                             int settingIndex, Callbacks callbacks)
    : DeviceHandler(std::move(name), std::move(groupName), false, std::move(callbacks), DRAWER),
      settings_(std::move(settings)),
      settingIndex_(settingIndex) {}

std::shared_ptr<DrawerHandler> DrawerHandler::create(std::string name, std::string groupName,
                                                     std::vector<DrawerSettings> settings, int settingIndex,
                                                     Callbacks callbacks) {
  std::shared_ptr<DrawerHandler> h(new DrawerHandler(std::move(name), std::move(groupName), std::move(settings),
                                                     settingIndex, std::move(callbacks)));
  // The weak pointer keeps the subscription from owning the handler, which would otherwise never
  // reach the destructor that unsubscribes it.
  std::weak_ptr<DrawerHandler> weak = h;
  h->initSubscription_ = events::subscribe(events::INITIALIZATION_COMPLETE, [weak](const events::Event&) {
    if (auto self = weak.lock()) self->changeDrawer();
  });
  return h;
}

DrawerHandler::~DrawerHandler() { events::unsubscribe(events::INITIALIZATION_COMPLETE, initSubscription_); }

int DrawerHandler::settingIndex() const {
  std::lock_guard l(mutex_);
  return settingIndex_;
}

void DrawerHandler::setSelectionListener(std::function<void(int)> listener) {
  std::lock_guard l(mutex_);
  selectionListener_ = std::move(listener);
}

void DrawerHandler::setFrameMaker(FrameMaker maker) {
  std::lock_guard l(gFrameMakerMutex);
  gFrameMaker = std::move(maker);
}

wxWindow* DrawerHandler::makeUI(wxWindow* parent) {
  if (settings_.size() < 2) return nullptr;
  FrameMaker maker;
  {
    std::lock_guard l(gFrameMakerMutex);
    maker = gFrameMaker;
  }
  if (maker) maker(std::static_pointer_cast<DrawerHandler>(shared_from_this()), parent);
  return nullptr;
}

void DrawerHandler::changeDrawer() {
  if (settings_.empty()) return;
  apply(settings_.front());
}

void DrawerHandler::changeDrawer(int index) {
  if (index < 0 || size_t(index) >= settings_.size())
    throw std::out_of_range(fmt::format("Drawer {} has no drawer number {}", name, index));
  {
    // The index is stored before the drawer is applied, so the selection stays changed even when
    // apply throws over an unresolved camera.
    std::lock_guard l(mutex_);
    settingIndex_ = index;
  }
  apply(settings_[size_t(index)]);
}

void DrawerHandler::apply(const DrawerSettings& drawer) {
  std::vector<std::string> unknown;
  for (size_t i = 0; i < drawer.cameraNames.size(); ++i) {
    const std::string& camera = drawer.cameraNames[i];
    auto found = depot().getHandler(camera, CAMERA);
    // No match and several matches are treated alike: the name is set aside and the loop goes on,
    // so the other cameras are still updated.
    if (found.size() != 1) {
      unknown.push_back(camera);
      continue;
    }
    std::optional<double> wavelength;
    const std::string& text = drawer.wavelengths[i];
    double w = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), w);
    // The wavelength counts only if the whole text is a number: "525" gives 525, while "525/50"
    // stops at the slash and leaves no value.
    if (ec == std::errc() && end == text.data() + text.size()) wavelength = w;
    std::static_pointer_cast<CameraHandler>(found[0])->updateFilter(drawer.dyeNames[i], wavelength);
  }
  std::function<void(int)> listener;
  int index;
  {
    std::lock_guard l(mutex_);
    // Taken out under the lock and called outside it, so the listener may call settingIndex or
    // changeDrawer.
    listener = selectionListener_;
    index = settingIndex_;
  }
  if (listener) listener(index);
  if (!unknown.empty()) {
    std::string names;
    for (auto& n : unknown) names += (names.empty() ? "" : ", ") + n;
    throw std::runtime_error(fmt::format("Drawer {}: no single camera handler for {}", drawer.name, names));
  }
}

}  // namespace vantrel
