// The still/title properties dialog as the suites run it: its variables and their exchange,
// its template read from the module's resources, and the data-exchange and validation table:
// the values it opens with, the typed durations OK takes and those it refuses. Every provider
// that shows the dialog (scripted, component, terminal, GTK) is held to the same rows.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/ui/DialogTemplate.h"
#include "platform/ui/ModalDialog.h"

namespace zmtest {

// The control ids of the duration box and the aspect check box.
inline constexpr int kDuration = 204;
inline constexpr int kAspect = 205;

// The variables and exchange of the dialog.
struct PropertiesDialog final : platform::DialogClass {
    float duration = 0.0f;
    int maintainAspect = 1;
    void DoDataExchange(platform::DataExchange& dx) override {
        dx.Text(kDuration, duration);
        dx.MinMax(duration, 0.0f, 60.0f);
        dx.Check(kAspect, maintainAspect);
    }
};

// The dialog's template (resource 206), read once per suite; a template that cannot be read
// fails the case that first asks for it.
inline const platform::DialogTemplate& Properties() {
    static const platform::DialogTemplate t = [] {
        std::string error;
        auto parsed = platform::DialogTemplate::FromResource(206, &error);
        EXPECT_TRUE(parsed) << error;
        return parsed.value_or(platform::DialogTemplate{});
    }();
    return t;
}

struct OpeningRow {
    const char* name;
    float duration;
    int aspect;
    const char* text;  // what the duration box shows
    int check;         // the aspect box
};
inline constexpr OpeningRow kOpeningRows[] = {
    {"five seconds", 5.0f, 1, "5", 1},
    {"a tenth", 0.1f, 0, "0.1", 0},
    {"sixty", 60.0f, 1, "60", 1},
    {"many digits", 1.0f / 3.0f, 1, "0.333333", 1},
    {"any non-zero aspect ticks the box", 0.0f, 7, "0", 1},
};

struct AcceptedRow {
    const char* name;
    const char* text;
    float expected;
};
inline constexpr AcceptedRow kAcceptedRows[] = {
    {"lower bound", "0", 0.0f},      {"upper bound", "60", 60.0f}, {"fraction", "12.5", 12.5f},
    {"blanks around", "  7 ", 7.0f}, {"plus sign", "+3", 3.0f},    {"exponent", "1e1", 10.0f},
};

struct RefusedRow {
    const char* name;
    const char* text;
};
inline constexpr RefusedRow kRefusedRows[] = {
    {"above the range", "60.5"},
    {"below the range", "-1"},
    {"empty", ""},
    {"a word", "five"},
    {"trailing junk", "5x"},
    {"infinity", "inf"},
    {"not a number", "nan"},
    {"too large for a float", "1e300"},
    {"two signs", "+-3"},
};

}  // namespace zmtest
