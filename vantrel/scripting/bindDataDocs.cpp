// Data documents from Python: an MRC file opened in the (wavelength, time, Z, Y, X) layout, its
// arrays read-only numpy views of the document's memory (the arrays keep the document alive).
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "vantrel/scripting/bindings.h"
#include "vantrel/scripting/pyValue.h"
#include "vantrel/util/datadoc.h"

namespace vantrel::scripting {

// The shared_ptr holder lets the array getters receive the document as a shared_ptr and hand it to
// arrayView() next to the array. A getter returning a view needs that form; size, filePath, dtype
// and __repr__ build new Python values, so a plain reference is enough for them.
void bindDataDocs(py::module_& m) {
  py::class_<DataDoc, std::shared_ptr<DataDoc>>(
      m, "DataDoc", "An MRC file opened as a (wavelength, time, Z, Y, X) image array with its headers.")
      .def(py::init([](const std::filesystem::path& path) {
             // Other Python threads can run while the file is opened. The path is already a C++
             // value, so no Python object is touched without the lock; if opening throws, r takes
             // the lock back during unwinding, before pybind11 translates the exception.
             py::gil_scoped_release r;
             return std::make_shared<DataDoc>(path);
           }),
           py::arg("path"), "Opens the file (read-only).")
      .def_property_readonly(
          "imageArray",
          [](const std::shared_ptr<DataDoc>& d) { return arrayView(d->imageArray, d); },
          "All pixels as a read-only array indexed [wavelength, time, z, y, x].")
      .def("getImageArray", [](const std::shared_ptr<DataDoc>& d) { return arrayView(d->imageArray, d); },
           "The same as imageArray.")
      .def_property_readonly(
          "image", [](const std::shared_ptr<DataDoc>& d) { return arrayView(d->image.array, d); },
          "The file's pixels as mapped, in the file's own section order.")
      .def_property_readonly(
          "extendedHeaderInts",
          [](const std::shared_ptr<DataDoc>& d) { return arrayView(d->extendedHeaderInts, d); },
          "The integer values of each plane's extended-header record, [w, t, z, 0, k].")
      .def_property_readonly(
          "extendedHeaderFloats",
          [](const std::shared_ptr<DataDoc>& d) { return arrayView(d->extendedHeaderFloats, d); },
          "The float values of each plane's extended-header record, [w, t, z, 0, k].")
      .def_property_readonly(
          "size", [](const DataDoc& d) { return py::make_tuple(d.size[0], d.size[1], d.size[2], d.size[3], d.size[4]); },
          "(wavelengths, times, Z, Y, X) as the header says.")
      .def_property_readonly(
          "filePath", [](const DataDoc& d) { return d.filePath.string(); }, "The file's absolute path.")
      .def_readonly("numWavelengths", &DataDoc::numWavelengths, "The number of wavelengths.")
      .def_property_readonly(
          "dtype", [](const DataDoc& d) { return std::string(dtypeName(d.dtype)); }, "The pixel type's name.")
      .def_readonly("averages", &DataDoc::averages, "The mean of each wavelength's pixels.")
      .def("getNPlanes", &DataDoc::getNPlanes, "wavelengths x times x Z planes.")
      .def("isPlaneIncomplete", &DataDoc::isPlaneIncomplete, py::arg("w"), py::arg("t"), py::arg("z"),
           "Whether a saved run never wrote that plane.")
      .def("__repr__", [](const DataDoc& d) { return "<DataDoc " + d.filePath.string() + ">"; });
  // Does the same as the constructor. The returned shared_ptr matches the class's holder, so
  // Python shares ownership of the document.
  m.def(
      "openDataDoc",
      [](const std::filesystem::path& path) {
        // Holds until the lambda ends, so code added below it must not use Python objects.
        py::gil_scoped_release r;
        // Each call builds a new DataDoc, even for a path that is already open.
        return std::make_shared<DataDoc>(path);
      },
      py::arg("path"), "Opens an MRC file as a DataDoc.");
}

}  // namespace vantrel::scripting
