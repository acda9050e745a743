// The data-exchange and validation table of the still/title properties dialog: the values it
// opens with, the typed durations OK takes and those it refuses. Every provider that shows
// the dialog (scripted, terminal, GTK) is held to the same rows.
#pragma once

namespace zmtest {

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
