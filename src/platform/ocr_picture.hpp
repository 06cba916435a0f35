// A picture made ready for the recognition engine. Screen text is far
// smaller than the print Tesseract learned from, and comes light on dark as
// often as dark on light: the engine reads it much better grey, dark on an
// even light ground, without window edges and rules, and scaled up to the
// size of print. Used by the Tesseract engine only.
#pragma once

#include <leptonica/allheaders.h>

#include <memory>
#include <string_view>

namespace tovel {

struct OcrPixFree {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using OcrPix = std::unique_ptr<Pix, OcrPixFree>;

// What the snip holds, by its text's extent: one line, a block of lines,
// or a page or window whose layout the engine must find itself.
enum class OcrShape { Line, Block, Page };

struct OcrPicture {
  OcrPix pix;  // 8-bit grey, dark text on a white ground
  OcrShape shape = OcrShape::Page;
};

// Decodes `image` and prepares it; false when it cannot be decoded.
bool ocr_prepare_picture(std::string_view image, OcrPicture& out);

}  // namespace tovel
