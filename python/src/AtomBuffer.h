// zorvan.Atom: a media atom read in place through the buffer protocol (memoryview, numpy), and
// pictures (image atoms, icons) written as PNG files.
#pragma once

#include <pybind11/pybind11.h>

namespace zpy {

class ComObject;

// The Atom class (a subclass of Object) and Object.save_png.
void DefineAtomClass(pybind11::module_& m, pybind11::class_<ComObject>& object);

}  // namespace zpy
