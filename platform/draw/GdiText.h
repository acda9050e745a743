// Fonts as drawing objects, and text on device contexts: CreateFontIndirectA, measuring and
// metrics in the selected font, and text output into the context's selected bitmap. Text is
// UTF-8; counts are in characters.
#pragma once

#include <string_view>

#include "platform/draw/Font.h"
#include "platform/draw/Gdi.h"
#include "platform/draw/LogFont.h"

namespace platform {

// A font object from a logical font record (see Font::Create for the face rules); 0 when no
// font can be made. Select it with SelectObject, free it with DeleteObject; GetObject on it
// gives back the record.
HFONT CreateFontIndirectA(const LOGFONTA* logFont) noexcept;

// Width of the first `characters` characters of text in the context's font (fewer when the
// text is shorter), and the font's cell height.
BOOL GetTextExtentPoint32A(HDC dc, std::string_view text, int characters, SIZE* size) noexcept;
BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* metrics) noexcept;

// Draws text with the top-left corner of its first cell at (x, y), in the context's font and
// text colour; in OPAQUE background mode the cells are first painted in the background colour.
// A context without a bitmap (a window's) draws nothing and succeeds.
BOOL TextOutA(HDC dc, int x, int y, std::string_view text) noexcept;

// For the drawing code: the record of a font object (GetObject), and the font a context would
// draw with.
int GetFontObject(HGDIOBJ font, int size, void* out) noexcept;
std::shared_ptr<const Font> SelectedFont(HDC dc) noexcept;

}  // namespace platform
