#pragma once
// Bridges a bus event to the GUI thread: each publication queues a VantrelEvent on the emitter,
// delivered later to whoever binds EVT_VANTREL on it.
#include <wx/event.h>

#include <memory>
#include <string>

#include "vantrel/events.h"

class wxWindow;
class wxWindowDestroyEvent;

namespace vantrel::gui {

class VantrelEvent : public wxEvent {
 public:
  explicit VantrelEvent(events::Args data = {});
  wxEvent* Clone() const override { return new VantrelEvent(*this); }
  // The publication's positional values, in order.
  events::Args EventData;
};

wxDECLARE_EVENT(EVT_VANTREL_TYPE, VantrelEvent);
#define EVT_VANTREL EVT_VANTREL_TYPE

class EvtEmitter : public wxEvtHandler {
 public:
  EvtEmitter(wxWindow* parent, const std::string& eventName);
  ~EvtEmitter() override;
  // Unsubscribes, then destroys the emitter (later, once pending events are handled).
  void Destroy();

 private:
  void onParentDestroy(wxWindowDestroyEvent& event);
  void unsubscribe();

  wxWindow* parent_;
  std::string eventName_;
  events::SubscriptionId subscription_ = 0;
  // Shared with the bus subscriber: cleared on unsubscribe so that a publication already in
  // flight on another thread never queues onto a dead emitter.
  struct Link;
  std::shared_ptr<Link> link_;
};

}  // namespace vantrel::gui
