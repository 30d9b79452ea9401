/*
 * Forwards publications of one bus event into the wx event queue. The bus callback holds a shared
 * Link, and the Link's pointer, guarded by its mutex, decides whether an event is still queued.
 * Destruction of the parent, Destroy() and the destructor all go through unsubscribe(), which
 * clears that pointer.
 */
#include "vantrel/gui/evtEmitter.h"

#include <wx/app.h>
#include <wx/window.h>

#include <mutex>
#include <stdexcept>

namespace vantrel::gui {

wxDEFINE_EVENT(EVT_VANTREL_TYPE, VantrelEvent);

VantrelEvent::VantrelEvent(events::Args data) : wxEvent(0, EVT_VANTREL_TYPE), EventData(std::move(data)) {}

struct EvtEmitter::Link {
  std::mutex mutex;
  EvtEmitter* emitter = nullptr;
};

EvtEmitter::EvtEmitter(wxWindow* parent, const std::string& eventName)
    : parent_(parent), eventName_(eventName), link_(std::make_shared<Link>()) {
  if (!parent) throw std::invalid_argument("EvtEmitter needs a parent window");
  link_->emitter = this;
  subscription_ = events::subscribe(eventName_, [link = link_](const events::Event& e) {
    std::lock_guard l(link->mutex);
    // The mutex stays locked during QueueEvent(), so unsubscribe() waits for a publication in
    // progress before the emitter can go away.
    if (link->emitter) link->emitter->QueueEvent(new VantrelEvent(e.args));
  });
  parent_->Bind(wxEVT_DESTROY, &EvtEmitter::onParentDestroy, this);
}

EvtEmitter::~EvtEmitter() {
  unsubscribe();
  if (parent_) parent_->Unbind(wxEVT_DESTROY, &EvtEmitter::onParentDestroy, this);
}

void EvtEmitter::unsubscribe() {
  if (subscription_) events::unsubscribe(eventName_, subscription_);
  // Zeroing the id allows repeated calls: Destroy() unsubscribes, and the destructor does so again
  // later.
  subscription_ = 0;
  std::lock_guard l(link_->mutex);
  link_->emitter = nullptr;
}

void EvtEmitter::onParentDestroy(wxWindowDestroyEvent& event) {
  event.Skip();
  // Children send their own destroy events up the chain; only the parent's own counts.
  if (event.GetEventObject() != parent_) return;
  unsubscribe();
  parent_->Unbind(wxEVT_DESTROY, &EvtEmitter::onParentDestroy, this);
  // A null parent_ tells Destroy() and the destructor that the handler is already unbound.
  parent_ = nullptr;
}

void EvtEmitter::Destroy() {
  unsubscribe();
  if (parent_) parent_->Unbind(wxEVT_DESTROY, &EvtEmitter::onParentDestroy, this);
  parent_ = nullptr;
  // Deleting later lets events already queued on us be discarded safely by the toolkit.
  wxTheApp ? wxTheApp->ScheduleForDestruction(this) : delete this;
}

}  // namespace vantrel::gui
