// Result codes as Python exceptions: zorvan.ComError carries the code, its name and meaning
// from the host's one table of result codes, and the call that failed.
#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <string>

#include "runtime/Com.h"

namespace zpy {

// Thrown by the module's C++ code; turned into zorvan.ComError at the Python boundary.
struct ComFailure : std::exception {
    ComFailure(HRESULT code, std::string call, int arg = -1)
        : hr(code), where(std::move(call)), argument(arg) {}
    const char* what() const noexcept override { return "component call failed"; }
    HRESULT hr;
    std::string where;  // "ITitleImage.CreateTitle", "CoCreateInstance(...)"
    int argument;       // the argument at fault (0-based, as given), -1 for none
};

// Throws ComFailure for a failure code; returns the code otherwise.
HRESULT Check(HRESULT hr, const std::string& where, int argument = -1);

// "0xB1000003 (MEDIA_E_PICTURE: picture not made)", or the hex alone.
std::string CodeText(HRESULT hr);

void InitErrors(pybind11::module_& m);

}  // namespace zpy
