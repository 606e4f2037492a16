// PNG files in and out for the test host and the command line: pictures are held as
// RGBA with 8- or 16-bit channels, exactly as the file stores them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RgbaImage {
  int width = 0;
  int height = 0;
  int bit_depth = 8;             // 8 or 16
  std::vector<uint16_t> pixels;  // RGBA, row-major; 0..255 or 0..65535
};

// Reads any 8- or 16-bit PNG (grey, palette, RGB, with or without alpha; no alpha
// means opaque). Returns false and sets error when the file can't be read.
bool ReadPng(const std::string& path, RgbaImage* image, std::string* error);

// Writes an RGBA PNG of the image's bit depth through a temporary file that is renamed
// into place, so nothing half-written is left. Returns false and sets error on failure.
bool WritePng(const std::string& path, const RgbaImage& image, std::string* error);
