// The `vantrel` module: its parts in dependency order.
#include "vantrel/scripting/bindings.h"

namespace vantrel::scripting {

void defineModule(py::module_& m) {
  m.doc() =
      "The running Vantrel program: vantrel.depot() (handlers by name, type and group), vantrel.stage() "
      "(positions and sites), vantrel.imager() (images and video mode), vantrel.events (the event bus), "
      "vantrel.settings (user settings), vantrel.experiment() and vantrel.ImmediateModeExperiment "
      "(acquisitions), vantrel.DataDoc (MRC files). Positions are micrometres, times milliseconds unless a "
      "name says seconds; images are read-only numpy arrays sharing the program's memory.";
  // The order matters because pybind11 writes signatures and converts default arguments at the
  // moment a function is bound. A part that names a class of another part has to come after the
  // one that registers that class.
  bindHandlers(m);
  bindServices(m);
  bindEvents(m);
  bindExperiments(m);
  bindDataDocs(m);
}

}  // namespace vantrel::scripting
