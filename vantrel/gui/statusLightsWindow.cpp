/*
 * Keeps a row of named lights that other threads create and update through events. Each handler
 * decodes its arguments where it is called and posts plain values to the GUI thread, where
 * onNewLight adds a button or onNewStatus changes one. The posted calls reach the window through
 * self_, a shared pointer to a pointer that the destructor clears.
 */
#include "vantrel/gui/statusLightsWindow.h"

#include "vantrel/gui/toggleButton.h"
#include "vantrel/util/threads.h"

namespace vantrel::gui {
namespace {

constexpr const char* NEW_STATUS_LIGHT = "new status light";

// The optional third argument: (red, green, blue), each 0 to 255.
std::optional<wxColour> colourArgument(const events::Args& args) {
  // No colour is a valid answer: a new light then takes the default and an existing one keeps its
  // own.
  if (args.size() < 3 || args[2].isNone()) return std::nullopt;
  const Value::List& rgb = args[2].asList();
  if (rgb.size() != 3) throw std::invalid_argument("a status light colour needs red, green and blue, got " + args[2].str());
  auto channel = [&](size_t i) {
    int64_t v = rgb[i].asInt();
    // Checked before the narrowing cast, which would turn 256 into 0.
    if (v < 0 || v > 255) throw std::invalid_argument("a status light colour channel is 0 to 255, got " + args[2].str());
    return static_cast<unsigned char>(v);
  };
  return wxColour(channel(0), channel(1), channel(2));
}

}  // namespace

StatusLightsWindow::StatusLightsWindow(wxWindow* parent)
    : wxFrame(parent, wxID_ANY, "Status information", wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxRESIZE_BORDER | wxFRAME_NO_TASKBAR),
      self_(std::make_shared<StatusLightsWindow*>(this)) {
  // Publishers are experiments, savers and stage drivers on their own threads.
  auto subscribe = [this](const char* name, bool isUpdate) {
    subscriptions_.emplace_back(name, events::subscribe(name, [self = self_, isUpdate](const events::Event& e) {
      std::string light = e.args.at(0).asString();
      wxString text = e.args.size() > 1 ? wxString::FromUTF8(e.args[1].asString()) : wxString();
      // Throws on a malformed colour before anything is posted, so such an event changes no light.
      std::optional<wxColour> colour = colourArgument(e.args);
      callInMainThread([self, isUpdate, light, text, colour] {
        try {
          // Null once the window is gone; a call still in the queue then does nothing.
          if (StatusLightsWindow* w = *self) {
            if (isUpdate)
              w->onNewStatus(light, text, colour);
            else
              w->onNewLight(light, text, colour);
          }
        } catch (...) {
          reportCurrentException("status light " + light);
        }
      });
    }));
  };
  subscribe(NEW_STATUS_LIGHT, false);
  subscribe(events::UPDATE_STATUS_LIGHT, true);
  onNewLight("image count", "");
  onNewLight("device waiting", "");
}

StatusLightsWindow::~StatusLightsWindow() {
  *self_ = nullptr;
  for (auto& [name, id] : subscriptions_) events::unsubscribe(name, id);
}

// Finds a light by its exact name, or returns null, which onNewLight and onNewStatus use to tell
// new names from known ones.
ToggleButton* StatusLightsWindow::light(const std::string& name) const {
  for (auto& [n, l] : lights_)
    if (n == name) return l;
  return nullptr;
}

void StatusLightsWindow::onNewLight(const std::string& name, const wxString& text, std::optional<wxColour> colour) {
  // A name announced twice keeps its first button, text and colour.
  if (light(name)) return;
  ToggleButtonOptions options;
  options.activeColor = colour.value_or(STATUS_LIGHT_DEFAULT_COLOR);
  options.activeLabel = text;
  auto* button = new ToggleButton(this, "", options, STATUS_LIGHT_SIZE);
  // lights_ does not hold the new button yet, so its size is the free slot: the third light sits
  // at twice the width, and the window then grows to three widths.
  button->SetPosition(wxPoint(STATUS_LIGHT_SIZE.GetWidth() * int(lights_.size()), 0));
  lights_.emplace_back(name, button);
  SetClientSize(STATUS_LIGHT_SIZE.GetWidth() * int(lights_.size()), STATUS_LIGHT_SIZE.GetHeight());
}

void StatusLightsWindow::onNewStatus(const std::string& name, const wxString& text, std::optional<wxColour> colour) {
  ToggleButton* button = light(name);
  // An update may come before its light was announced; the light is then created from the same
  // arguments, so the second lookup finds it.
  if (!button) {
    onNewLight(name, text, colour);
    button = light(name);
  }
  // Both are set: the active label is what the button keeps for its active state, the other is the
  // text shown now.
  button->setActiveLabel(text);
  button->SetLabel(text);
  if (colour) {
    button->setActiveColor(*colour);
    button->SetBackgroundColour(*colour);
  }
  button->Refresh();
}

StatusLightsWindow* statusLightsWindow::makeWindow(wxWindow* parent) {
  auto* window = new StatusLightsWindow(parent);
  window->Show();
  return window;
}

}  // namespace vantrel::gui
