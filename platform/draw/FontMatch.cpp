// Finding the face file for a logical font record through fontconfig.
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "platform/draw/Font.h"

namespace platform {

namespace {

// Resolves a logical font record to a face file in two stages: it settles on a family name, then
// asks fontconfig for the closest face of that family. MatchFace drives both, swapping known
// document faces for metric-compatible families and falling back on the record's pitch and family
// bits when the name is empty or not installed. Weight and slant play no part in choosing the
// family; they go into the fontconfig query, and what the found face lacks is flagged for
// synthesis. Fontconfig must initialise before a query runs, and that happens once per process.
struct Alias {
    std::string_view face;
    std::string_view family;
};

// Faces that documents made elsewhere name, and the families with the same metrics.
constexpr std::array kAliases = {
    Alias{"Times New Roman", "Liberation Serif"},
    Alias{"Times", "Liberation Serif"},
    Alias{"MS Serif", "Liberation Serif"},
    Alias{"Tms Rmn", "Liberation Serif"},
    Alias{"Arial", "Liberation Sans"},
    Alias{"MS Sans Serif", "Liberation Sans"},
    Alias{"MS Shell Dlg", "Liberation Sans"},
    Alias{"MS Shell Dlg 2", "Liberation Sans"},
    Alias{"Helvetica", "Liberation Sans"},
    Alias{"Helv", "Liberation Sans"},
    Alias{"System", "Liberation Sans"},
    Alias{"Courier New", "Liberation Mono"},
    Alias{"Courier", "Liberation Mono"},
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

// The flag below is written inside call_once and read after it, so readers need no lock. A failed
// initialisation is remembered and not tried again.
std::once_flag g_fcInit;
bool g_fcReady = false;

bool FontconfigReady() {
    // The configuration is the process's, shared with whatever else uses fontconfig (a host's
    // toolkit draws its own text with it), so it is never torn down here: finishing it at exit
    // or when a module is closed would pull it from under the other users.
    std::call_once(g_fcInit, [] { g_fcReady = FcInit() == FcTrue; });
    return g_fcReady;
}

// True when some installed scalable face carries this family name.
bool FamilyInstalled(const std::string& family) {
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return false;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Listing only the family property keeps the query small, since the answer needed is whether
    // the set is empty.
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* set = objects ? FcFontList(nullptr, pattern, objects) : nullptr;
    const bool found = set && set->nfont > 0;
    if (set) FcFontSetDestroy(set);
    if (objects) FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return found;
}

// Fixed pitch is tested before the roman family, so 0x11 (roman and fixed) gives the monospaced
// family while 0x12 gives the serif one. With generic set, the result is a fontconfig generic name
// rather than a concrete family.
std::string_view DefaultFamily(std::uint8_t pitchAndFamily, bool generic) {
    const std::uint8_t family = pitchAndFamily & 0xF0;
    if ((pitchAndFamily & 0x03) == FIXED_PITCH || family == FF_MODERN)
        return generic ? "monospace" : "Liberation Mono";
    if (family == FF_ROMAN) return generic ? "serif" : "Liberation Serif";
    return generic ? "sans-serif" : "Liberation Sans";
}

}  // namespace

bool MatchFace(const LOGFONTA& logFont, FaceMatch& match) {
    if (!FontconfigReady()) return false;
    match = FaceMatch{};

    std::string family = FaceNameOf(logFont);
    for (const Alias& a : kAliases)
        if (SameName(a.face, family)) family = std::string(a.family);
    if (family.empty() || !FamilyInstalled(family)) {
        family = std::string(DefaultFamily(logFont.lfPitchAndFamily, false));
        // The generic name is not checked for being installed: fontconfig resolves it to some real
        // family during the match.
        if (!FamilyInstalled(family))
            family = std::string(DefaultFamily(logFont.lfPitchAndFamily, true));
    }
    match.family = family;

    // A weight of 0 becomes 400 and anything outside 1 to 1000 is pulled in, so 2000 asks for
    // 1000.
    const int weight =
        std::clamp(logFont.lfWeight == FW_DONTCARE ? FW_NORMAL : logFont.lfWeight, 1, 1000);
    match.bold = weight >= 600;
    match.italic = logFont.lfItalic != 0;

    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return false;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
    FcPatternAddInteger(pattern, FC_SLANT, match.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // FcFontMatch expects a pattern that has been through both substitutions, the configuration's
    // rules first and then the library defaults.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* found = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!found) return false;

    FcChar8* file = nullptr;
    FcChar8* name = nullptr;
    // These starting values stand when the face lacks a property: first face in the file, regular
    // weight, upright.
    int index = 0, foundWeight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
    const bool ok = FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch && file;
    if (ok) {
        // The string belongs to the found pattern, so it is copied before that pattern is
        // destroyed.
        match.path = reinterpret_cast<const char*>(file);
        if (FcPatternGetString(found, FC_FAMILY, 0, &name) == FcResultMatch && name)
            match.matchedFamily = reinterpret_cast<const char*>(name);
        FcPatternGetInteger(found, FC_INDEX, 0, &index);
        FcPatternGetInteger(found, FC_WEIGHT, 0, &foundWeight);
        FcPatternGetInteger(found, FC_SLANT, 0, &slant);
        match.index = index;
        // A record of weight 700 matched to a regular face (400) is emboldened; a semi-bold face
        // of 600 is used as it is.
        match.syntheticBold = match.bold && FcWeightToOpenType(foundWeight) < 600;
        // An oblique face already slants, so only a roman one is marked.
        match.syntheticItalic = match.italic && slant == FC_SLANT_ROMAN;
    }
    FcPatternDestroy(found);
    return ok;
}

}  // namespace platform
