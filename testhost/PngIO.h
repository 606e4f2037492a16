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

// The largest side of a picture read from a file or made as the test card.
constexpr int kMaxPictureSide = 16384;

// Reads any 8- or 16-bit PNG (grey, palette, RGB, with or without alpha; no alpha
// means opaque). Returns false and sets error when the file can't be read. Memory follows
// what the file holds, not what it claims: a picture declaring a side above
// kMaxPictureSide is refused before anything is allocated for it, the chunks that don't
// make the picture (text, profiles and the like) are skipped without being held, and a
// file that ends early fails having allocated only the rows it held.
bool ReadPng(const std::string& path, RgbaImage* image, std::string* error);

// Writes an RGBA PNG of the image's bit depth as an OutputFile (see OutputFile.h).
// Returns false and sets error on failure.
bool WritePng(const std::string& path, const RgbaImage& image, std::string* error);
