/*
 * Number entry that keeps a pending value, which the user is still choosing, apart from the
 * committed one. Input stores pending_ and posts a pending event; Commit makes it the committed
 * value and posts a commit event, while Cancel drops it. The text field is driven by keys, wheel
 * and spin arrows, the gauge by the mouse, and the gauge also shows measurements fetched in worker
 * threads. SpinGauge joins the two and mirrors the events of one onto the other. Control state
 * belongs to the GUI thread: SetValue calls and measurements from other threads get there through
 * callWhileAlive.
 */
#include "vantrel/gui/safeControls.h"

#include <wx/dcbuffer.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/spinbutt.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cmath>

#include "vantrel/gui/guiUtils.h"
#include "vantrel/util/numberText.h"
#include "vantrel/util/threads.h"

namespace vantrel::gui {

wxDEFINE_EVENT(EVT_SAFE_CONTROL_COMMIT, SafeControlCommitEvent);
wxDEFINE_EVENT(EVT_SAFE_CONTROL_PENDING, SafeControlPendingEvent);

SafeControlCommitEvent::SafeControlCommitEvent(double value) : wxCommandEvent(EVT_SAFE_CONTROL_COMMIT), Value(value) {}

SafeControlPendingEvent::SafeControlPendingEvent(std::optional<double> value)
    : wxEvent(wxID_ANY, EVT_SAFE_CONTROL_PENDING), Value(value) {}

// The guard is tested when the job runs, not when it is queued, so a control destroyed in between
// turns the job into a no-op.
void callWhileAlive(LivenessGuard guard, std::function<void()> job) {
  callInMainThread([guard = std::move(guard), job = std::move(job)] {
    if (guard.lock()) job();
  });
}

// ---- SafeControl

SafeControl::SafeControl(wxWindow* self) : self_(self) {}

// Posts no event, which lets linked controls set each other without a loop; Commit and Cancel post
// theirs separately. A call from another thread is queued and returns before the value has
// changed.
void SafeControl::SetValue(double value) {
  if (!isMainThread()) {
    callWhileAlive(liveness_, [this, value] { SetValue(value); });
    return;
  }
  show(value);
  committed_ = value;
  pending_.reset();
  setHighlight(false);
  self_->Refresh();
}

// SetBackgroundColour is virtual, so the spin control can direct the highlight to its text field.
void SafeControl::setHighlight(bool on) {
  self_->SetBackgroundColour(on ? wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT)
                                : wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
}

// Without a value this drops the entry and shows the committed value again. It posts nothing:
// callers that want linked controls to know call postPending afterwards.
void SafeControl::SetPending(std::optional<double> pending) {
  if (!pending) {
    pending_.reset();
    setHighlight(false);
    show(committed_);
    return;
  }
  pending_ = *pending;
  setHighlight(true);
}

// QueueEvent takes ownership of the event and delivers it after the current handler. The event is
// a plain wxEvent, so it does not climb to parent windows.
void SafeControl::postPending() {
  auto* event = new SafeControlPendingEvent(pending_);
  event->SetEventObject(self_);
  self_->GetEventHandler()->QueueEvent(event);
}

// This one is a command event and does climb to the parents, which is how SpinGauge hears the
// commits of both its children.
void SafeControl::postCommit(double value) {
  auto* event = new SafeControlCommitEvent(value);
  event->SetEventObject(self_);
  event->SetId(self_->GetId());
  self_->GetEventHandler()->QueueEvent(event);
}

void SafeControl::Commit() {
  if (!pending_) return;
  // Copied first, because SetValue clears pending_.
  double value = *pending_;
  SetValue(value);
  postCommit(value);
}

void SafeControl::Cancel() {
  if (!pending_) return;
  SetValue(committed_);
  // pending_ is already empty here, so the event carries no value, which tells linked controls to
  // drop theirs.
  postPending();
}

void SafeControl::PostEvent(bool cancel) {
  if (cancel || pending_) {
    postPending();
    return;
  }
  if (auto shown = displayedValue()) postCommit(*shown);
}

void SafeControl::ReleaseFocus() {
  for (wxWindow* w = self_->GetParent(); w; w = w->GetParent())
    if (w->AcceptsFocus()) {
      w->SetFocus();
      return;
    }
}

// ---- SafeSpinCtrlDouble

SafeSpinCtrlDouble::SafeSpinCtrlDouble(wxWindow* parent, double minValue, std::optional<double> maxValue, double inc,
                                       double value, wxSize size)
    : wxPanel(parent, wxID_ANY),
      SafeControl(this),
      min_(minValue),
      max_(maxValue),
      inc_(inc),
      places_(numberText::decimalPlaces(inc)),
      focusTimer_(this) {
  text_ = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER,
                         FLOATVALIDATOR);
  spin_ = new wxSpinButton(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_VERTICAL);
  // The button rests at 1, in the middle of 0 to 2, so that both arrows always have room to move;
  // step puts it back after each click.
  spin_->SetRange(0, 2);
  spin_->SetValue(1);
  if (size == wxDefaultSize) {
    std::string minText = numberText::textForIncrement(minValue, places_);
    std::string maxText = maxValue ? numberText::textForIncrement(*maxValue, places_) : "inf";
    // Room for the longer limit plus the decimals and two spare digits: limits of 4 and 5
    // characters with 2 places give 5 + 2 + 2 = 9 zeros, to which a sign and a point are added.
    size_t n = std::max(minText.size(), maxText.size()) + size_t(places_) + 2;
    int width = text_->GetTextExtent(wxString(n, '0') + "-.").x;
    text_->SetMinSize(wxSize(width, -1));
  } else {
    text_->SetMinSize(size);
  }
  spin_->SetMaxSize(wxSize(-1, text_->GetBestSize().y));
  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  sizer->Add(text_, 1, wxEXPAND);
  sizer->Add(spin_, 0);
  SetSizer(sizer);
  SetValue(value);

  // The hook comes before normal key handling, so Return, Escape and Tab are dealt with here
  // before a dialog can act on them.
  text_->Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
    if (!handleKey(e.GetKeyCode(), e.ShiftDown())) e.Skip();
  });
  text_->Bind(wxEVT_TEXT, &SafeSpinCtrlDouble::onText, this);
  text_->Bind(wxEVT_TEXT_ENTER, [](wxCommandEvent&) {});  // handled as a key
  text_->Bind(wxEVT_MOUSEWHEEL, [this](wxMouseEvent& e) {
    if (e.GetWheelRotation() == 0) return;
    step(e.GetWheelRotation() > 0 ? 1 : -1);
  });
  spin_->Bind(wxEVT_SPIN_UP, [this](wxSpinEvent&) { step(1); });
  spin_->Bind(wxEVT_SPIN_DOWN, [this](wxSpinEvent&) { step(-1); });
  // Leaving the field cancels what is pending. Tab is not affected, since handleKey has committed
  // the value before the focus moves.
  text_->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
    e.Skip();
    refusing_ = false;
    Cancel();
  });
  text_->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
    e.Skip();
    refusing_ = false;
    focusTimer_.StartOnce(500);
  });
  // A click into the field starts a new entry.
  text_->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) {
    e.Skip();
    refusing_ = false;
  });
  // The field's own copy of the validator tells when it swallows a key.
  if (auto* validator = dynamic_cast<BaseValidator*>(text_->GetValidator()))
    validator->setOnRefused([this] { refuseEntry(); });
  // Runs after the validator: characters it let through are refused too while an entry is
  // being refused, so that "1e9" cannot end as 19.
  text_->Bind(wxEVT_CHAR, [this](wxKeyEvent& e) {
    int key = e.GetUnicodeKey() != WXK_NONE ? int(e.GetUnicodeKey()) : e.GetKeyCode();
    // Control characters such as Backspace (8), and Delete (127), still pass, so the text can be
    // erased during a refusal.
    if (refusing_ && key >= ' ' && key != 127) return;
    e.Skip();
  });
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { checkFocus(); });
}

SafeSpinCtrlDouble::~SafeSpinCtrlDouble() { focusTimer_.Stop(); }

// text_ is null until the constructor has made the field; until then the panel itself takes the
// colour.
bool SafeSpinCtrlDouble::SetBackgroundColour(const wxColour& colour) {
  return text_ ? text_->SetBackgroundColour(colour) : wxPanel::SetBackgroundColour(colour);
}

// Readable text comes first, even when it lies outside the limits; otherwise the pending value and
// then the committed one stand in for it.
std::optional<double> SafeSpinCtrlDouble::displayedValue() const {
  if (auto v = numberText::parseDouble(text_->GetValue().utf8_string())) return v;
  return pending_ ? *pending_ : committed_;
}

wxString SafeSpinCtrlDouble::GetValue() const { return text_->GetValue(); }

double SafeSpinCtrlDouble::limited(double v) const {
  v = std::max(v, min_);
  if (max_) v = std::min(v, *max_);
  return v;
}

void SafeSpinCtrlDouble::showText(double value) {
  // Text that already reads as this value stays as it is, which keeps the user's spelling and
  // cursor: "2.50" is not rewritten for 2.5.
  if (numberText::parseDouble(text_->GetValue().utf8_string()) == value) return;
  updatingText_ = true;
  text_->ChangeValue(wxString::FromUTF8(numberText::textForIncrement(value, places_)));
  updatingText_ = false;
}

void SafeSpinCtrlDouble::SetPending(std::optional<double> pending) {
  // Each new pending value restarts the 500 ms, so one mirrored from a gauge is not cancelled by
  // checkFocus while it keeps changing.
  focusTimer_.StartOnce(500);
  SafeControl::SetPending(pending);
  if (pending)
    showText(*pending);
  else
    text_->SelectNone();
}

// Unlike Cancel, this also resets the field when nothing is pending, as after a lone "-", which
// highlights the field but stores no value.
void SafeSpinCtrlDouble::restoreCommitted() {
  bool wasPending = pending_.has_value();
  SetValue(committed_);
  // Linked controls learn that the input was cancelled.
  if (wasPending) postPending();
}

void SafeSpinCtrlDouble::refuseEntry() {
  restoreCommitted();
  // The focus stays: the keys still coming for this entry (its Return above all) must not reach
  // whatever would take the focus next, such as a light's on/off button.
  refusing_ = true;
}

bool SafeSpinCtrlDouble::handleKey(int key, bool shift) {
  switch (key) {
    case WXK_ESCAPE:
      refusing_ = false;
      restoreCommitted();
      // CallAfter delays the focus change until this key has been handled, so the key cannot act
      // on the window that gets the focus.
      CallAfter([this] { ReleaseFocus(); });
      return true;
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
    case WXK_SPACE:
    case WXK_TAB:
    case WXK_NUMPAD_TAB: {
      // Only text that reads whole as a number is committed; anything else (a refused entry,
      // "-", an emptied field) brings the committed value back.
      auto typed = numberText::parseDouble(text_->GetValue().utf8_string());
      // After a refused "1e9" the field shows the committed value again, which reads as a number;
      // refusing_ keeps Return from committing it as if it had been typed.
      if (refusing_ || !typed) {
        restoreCommitted();
      } else {
        // Typed values are limited here and not while typing: with a maximum of 100, typing 250 is
        // pending as 250 and Return commits 100.
        SetPending(limited(*typed));
        Commit();
      }
      refusing_ = false;
      if (key != WXK_TAB && key != WXK_NUMPAD_TAB) CallAfter([this] { ReleaseFocus(); });
      // Tab moves the focus on; the others are consumed here (a space must not be typed).
      if (key == WXK_TAB || key == WXK_NUMPAD_TAB) return false;
      return true;
    }
    case WXK_UP:
    case WXK_NUMPAD_UP:
    case WXK_DOWN:
    case WXK_NUMPAD_DOWN: {
      double sign = (key == WXK_UP || key == WXK_NUMPAD_UP) ? 1 : -1;
      // Shift makes the step ten times larger: with an increment of 0.1, Shift+Up takes 2 to 3.
      SetPending(displayedValue().value_or(committed_) + sign * (shift ? 10 : 1) * inc_);
      postPending();
      return true;
    }
    default:
      return false;
  }
}

void SafeSpinCtrlDouble::onText(wxCommandEvent&) {
  if (updatingText_) return;
  std::string text = text_->GetValue().utf8_string();
  // Pasted or set text that typing could not have made is refused whole, never read in part.
  if (!numberText::typeable(numberText::FieldKind::FLOAT, text)) {
    refuseEntry();
    return;
  }
  // Comes before the parse, so that unfinished text is also marked as not yet committed.
  setHighlight(true);
  auto value = numberText::parseDouble(text);
  // "", "-", "." and "-." are numbers still being typed.
  if (!value || text == ".") return;
  // The text already shows it: store the pending value without rewriting the text.
  focusTimer_.StartOnce(500);
  SafeControl::SetPending(*value);
  postPending();
}

void SafeSpinCtrlDouble::step(int direction) {
  // The focus must be in the field, or checkFocus would cancel the new pending value.
  text_->SetFocus();
  SetPending(limited(displayedValue().value_or(committed_) + direction * inc_));
  postPending();
  spin_->SetValue(1);
}

// A one-shot timer that restarts itself. After a cancel it stays stopped until the field gets the
// focus or a new pending value.
void SafeSpinCtrlDouble::checkFocus() {
  wxWindow* focus = wxWindow::FindFocus();
  if (pending_ && focus != text_ && focus != this) {
    Cancel();
    return;
  }
  focusTimer_.StartOnce(500);
}

// ---- SetPointGauge

namespace {
const wxColour SETPOINT_COLOUR("yellow");
const wxColour ON_TARGET(127, 255, 0);
const wxColour OFF_TARGET("firebrick");
const wxColour SCALE_COLOUR("cyan");
const wxColour NEEDLE_COLOUR("magenta");
}  // namespace

SetPointGauge::SetPointGauge(wxWindow* parent, wxWindowID id, double tolerance, double minValue, double maxValue,
                             std::function<std::optional<double>()> fetchCurrent, wxPoint position, wxSize size,
                             long style)
    : wxWindow(parent, id, position, size, wxFULL_REPAINT_ON_RESIZE),
      SafeControl(this),
      vertical_((style & wxSL_VERTICAL) != 0),
      timer_(this) {
  value_.min = minValue;
  value_.max = maxValue;
  value_.tol = tolerance;
  value_.fetch = std::move(fetchCurrent);
  SetMinSize(vertical_ ? wxSize(18, 96) : wxSize(96, 18));
  // wxAutoBufferedPaintDC requires this style; onPaint then has to fill the whole background
  // itself.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  value_.setpoint = 50;
  committed_ = 50;
  displayed_ = 50;
  Bind(wxEVT_PAINT, &SetPointGauge::onPaint, this);
  for (auto type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_MOTION, wxEVT_LEAVE_WINDOW, wxEVT_LEFT_DCLICK})
    Bind(type, &SetPointGauge::onMouse, this);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { tick(); });
  timer_.Start(50);
}

SetPointGauge::~SetPointGauge() { timer_.Stop(); }

void SetPointGauge::SetFetchCurrent(std::function<std::optional<double>()> fetch) { value_.fetch = std::move(fetch); }

void SetPointGauge::show(double value) {
  value_.setpoint = value;
  // The bar does not jump: it starts from where it is drawn now, even in the middle of an earlier
  // move, and tick takes one step at a time.
  steps_ = setPointSteps(displayed_, value, value_.range());
}

double SetPointGauge::PosToValue(wxPoint p) const {
  wxSize s = GetClientSize();
  // Pixel rows count downwards while the gauge fills upwards: in a gauge 200 pixels high, row 50
  // gives (200 - 50) / 200 = 0.75.
  if (vertical_) return value_.fromQuotient(double(s.y - p.y) / s.y);
  return value_.fromQuotient(double(p.x) / s.x);
}

std::pair<int, int> SetPointGauge::GetRange() const {
  wxSize s = GetClientSize();
  return {0, vertical_ ? s.y : s.x};
}

void SetPointGauge::tick() {
  // measuring_ allows one measurement at a time, so a slow device does not pile up threads. It is
  // set and cleared on the GUI thread only.
  if (value_.fetch && !measuring_) {
    measuring_ = true;
    auto fetch = value_.fetch;
    LivenessGuard guard = liveness_;
    callInNewThread("gauge measurement", [fetch, guard, this] {
      std::optional<double> result;
      try {
        result = fetch();
      } catch (...) {
        result.reset();  // a failing measurement shows as none
      }
      // The worker uses the captured control only inside this job, which is skipped when the gauge
      // has gone.
      callWhileAlive(guard, [this, result] {
        value_.last = result;
        measuring_ = false;
      });
    });
  }
  // One step per 50 ms tick, so a move of 4 steps takes about 200 ms.
  if (!steps_.empty()) {
    displayed_ = steps_.front();
    steps_.erase(steps_.begin());
  }
  Refresh();
}

// Pressing and dragging only move the pending value, the release commits it, and leaving the gauge
// before that cancels it.
void SetPointGauge::onMouse(wxMouseEvent& e) {
  e.Skip();
  wxEventType type = e.GetEventType();
  // A double click commits at once; the release that follows finds nothing pending and does
  // nothing.
  if (type == wxEVT_LEFT_DCLICK) {
    SafeControl::SetPending(PosToValue(e.GetPosition()));
    Commit();
  } else if ((type == wxEVT_MOTION && e.LeftIsDown()) || type == wxEVT_LEFT_DOWN) {
    SafeControl::SetPending(PosToValue(e.GetPosition()));
    postPending();
  } else if (type == wxEVT_LEFT_UP) {
    Commit();
  } else if (type == wxEVT_LEAVE_WINDOW && pending_) {
    Cancel();
  }
  Refresh();
}

void SetPointGauge::onPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  wxSize s = GetClientSize();
  dc.SetBackground(wxBrush(GetBackgroundColour()));
  dc.Clear();
  int extent = vertical_ ? s.y : s.x;
  int across = vertical_ ? s.x : s.y;
  // A rectangle along the gauge from the origin end, `length` long, `thick` wide, centred across.
  auto along = [&](double length, int margin, int thick) {
    int l = int(std::lround(length));
    return vertical_ ? wxRect(margin, s.y - l, thick, l) : wxRect(0, margin, l, thick);
  };
  double q = std::clamp(value_.toQuotient(displayed_), 0.0, 1.0);
  dc.GradientFillLinear(along(q * extent, 3, across - 6), *wxBLACK, SETPOINT_COLOUR, vertical_ ? wxNORTH : wxEAST);
  // A gauge without a fetch function has nothing to measure, so its inner bar follows the
  // displayed setpoint. With one, no inner bar is drawn while there is no result.
  std::optional<double> measured = value_.fetch ? value_.last : std::optional<double>(displayed_);
  if (measured) {
    double mq = std::clamp(value_.toQuotient(*measured), 0.0, 1.0);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(value_.onTarget() ? ON_TARGET : OFF_TARGET));
    dc.DrawRectangle(along(mq * extent, across / 3, across / 3));
  }
  if (value_.last && (*value_.last < value_.min || *value_.last > value_.max)) {
    dc.SetPen(wxPen(ON_TARGET, 2));
    bool high = *value_.last > value_.max;
    // Three chevrons, 6 pixels apart. In a gauge 200 long and 18 across, a high reading puts the
    // tips at 199, 193 and 187, with each back 9 pixels behind.
    for (int i = 0; i < 3; ++i) {
      // Tip at the end of the gauge, pointing outwards; positions measured along the gauge.
      double tip = high ? extent - 1 - 6 * i : 1 + 6 * i;
      double back = high ? tip - across / 2.0 : tip + across / 2.0;
      auto pt = [&](double a, double c) {
        return vertical_ ? wxPoint(int(c), int(s.y - a)) : wxPoint(int(a), int(c));
      };
      dc.DrawLine(pt(tip, across / 2.0), pt(back, 0));
      dc.DrawLine(pt(tip, across / 2.0), pt(back, across));
    }
  }
  if (int n = scaleDivisions(extent); n > 0) {
    dc.SetPen(wxPen(SCALE_COLOUR, 1, wxPENSTYLE_DOT));
    // Starts at 1 and stops before n, since the ends need no line: an extent of 200 with n = 4
    // gives lines at 50, 100 and 150.
    for (int i = 1; i < n; ++i) {
      int a = std::min(extent - 1, int(std::lround(i * double(extent) / n)));
      if (vertical_)
        dc.DrawLine(2, s.y - a, s.x - 2, s.y - a);
      else
        dc.DrawLine(a, 2, a, s.y - 2);
    }
  }
  // Drawn last, so that the needle lies on top of the bars and the scale.
  if (pending_) {
    wxPen needle(NEEDLE_COLOUR, 3);
    needle.SetCap(wxCAP_ROUND);
    dc.SetPen(needle);
    int a = int(std::lround(std::clamp(value_.toQuotient(*pending_), 0.0, 1.0) * extent));
    if (vertical_)
      dc.DrawLine(0, s.y - a, s.x, s.y - a);
    else
      dc.DrawLine(a, 0, a, s.y);
  }
}

// ---- SpinGauge

SpinGauge::SpinGauge(wxWindow* parent, double minValue, double maxValue, std::optional<double> increment,
                     std::function<std::optional<double>()> fetchCurrent)
    : wxPanel(parent, wxID_ANY) {
  double inc = increment.value_or(numberText::defaultIncrement(maxValue - minValue));
  spin_ = new SafeSpinCtrlDouble(this, minValue, maxValue, inc);
  gauge_ = new SetPointGauge(this, wxID_ANY, 0.005, minValue, maxValue, std::move(fetchCurrent));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(spin_, 0, wxEXPAND);
  sizer->Add(gauge_, 0, wxEXPAND);
  SetSizer(sizer);
  // Pending events stay with their control: mirror each onto the other one.
  spin_->Bind(EVT_SAFE_CONTROL_PENDING, [this](SafeControlPendingEvent& e) {
    // Neither control's SetPending posts an event, so the mirrored value does not bounce back.
    gauge_->SafeControl::SetPending(e.Value);
    gauge_->Refresh();
  });
  gauge_->Bind(EVT_SAFE_CONTROL_PENDING, [this](SafeControlPendingEvent& e) { spin_->SetPending(e.Value); });
  // The commit arrives from either child, and the other one takes it through SetValue, which also
  // ends its mirrored pending state and posts nothing.
  Bind(EVT_SAFE_CONTROL_COMMIT, [this](SafeControlCommitEvent& e) {
    if (e.GetEventObject() == spin_)
      gauge_->SetValue(e.Value);
    else if (e.GetEventObject() == gauge_)
      spin_->SetValue(e.Value);
    value_ = e.Value;
    // Seen as coming from this control by its owner.
    e.SetEventObject(this);
    // Without Skip the event would end here and never reach the owner.
    e.Skip();
  });
}

SpinGauge::~SpinGauge() = default;

void SpinGauge::SetValue(double value) {
  if (!isMainThread()) {
    callWhileAlive(liveness_, [this, value] { SetValue(value); });
    return;
  }
  value_ = value;
  // Drops an entry the user has under way without posting a cancel; the owner gets no commit event
  // for a value it sets itself.
  gauge_->SafeControl::SetPending(std::nullopt);
  gauge_->SetValue(value);
  spin_->SetValue(value);
}

}  // namespace vantrel::gui
