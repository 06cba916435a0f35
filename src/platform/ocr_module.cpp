// The recognition module's entry. Everything else in the module is hidden,
// so its engine calls never bind to the program's own of the same names.
#include "platform/ocr_module.hpp"

extern "C" __attribute__((visibility("default"))) const tovel::OcrModule* tovel_ocr_module() {
  static const tovel::OcrModule module{&tovel::ocr_recognize, &tovel::ocr_cancel_running};
  return &module;
}
