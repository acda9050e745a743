// Apartment initialisation, GUID text and in-process activation.
#include <cstdio>

#include "runtime/Com.h"
#include "runtime/Text.h"

namespace {
thread_local int t_initCount = 0;
}

extern "C" HRESULT CoInitialize(void*) { return t_initCount++ == 0 ? S_OK : S_FALSE; }

extern "C" void CoUninitialize() {
    if (t_initCount > 0) --t_initCount;
}

extern "C" int StringFromGUID2(REFGUID g, LPOLESTR buffer, int cchMax) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    if (!buffer || cchMax < 39) return 0;
    for (int i = 0; i < 39; ++i) buffer[i] = static_cast<OLECHAR>(text[i]);
    return 39;
}

extern "C" HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
    if (!text || !clsid) return E_INVALIDARG;
    const std::string s = com::Utf16ToUtf8({text, com::Utf16Length(text)});
    unsigned d1, d2, d3, b[8];
    char tail = 0;
    if (s.size() != 38 ||
        std::sscanf(s.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}%c", &d1, &d2, &d3, &b[0],
                    &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7], &tail) != 11)
        return MakeHr(0x800401F3);  // CO_E_CLASSSTRING
    clsid->Data1 = d1;
    clsid->Data2 = static_cast<std::uint16_t>(d2);
    clsid->Data3 = static_cast<std::uint16_t>(d3);
    for (int i = 0; i < 8; ++i) clsid->Data4[i] = static_cast<std::uint8_t>(b[i]);
    return S_OK;
}
