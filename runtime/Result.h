// Early-return helpers: any non-zero result ends the operation and is passed on unchanged.
#pragma once

#include "runtime/Com.h"

#define RETURN_IF_FAILED(expr)       \
    do {                             \
        const HRESULT hr_ = (expr);  \
        if (FAILED(hr_)) return hr_; \
    } while (0)

// The product's own rule: a result is tested against zero, so a success code other than S_OK
// also ends the operation.
#define RETURN_IF_NONZERO(expr)      \
    do {                             \
        const HRESULT hr_ = (expr);  \
        if (hr_ != S_OK) return hr_; \
    } while (0)
