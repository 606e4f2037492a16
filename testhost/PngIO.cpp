#include "PngIO.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct FileCloser {
  void operator()(FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

}  // namespace

bool ReadPng(const std::string& path, RgbaImage* image, std::string* error) {
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  png_byte header[8];
  if (std::fread(header, 1, 8, file.get()) != 8 || png_sig_cmp(header, 0, 8) != 0) {
    *error = path + " is not a PNG file";
    return false;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) {
    png_destroy_read_struct(&png, &info, nullptr);
    *error = "out of memory reading " + path;
    return false;
  }
  std::vector<png_bytep> rows;
  std::vector<uint8_t> data;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    *error = path + " is damaged or unreadable";
    return false;
  }
  png_init_io(png, file.get());
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  const int depth = png_get_bit_depth(png, info);
  const int color = png_get_color_type(png, info);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  const int out_depth = depth == 16 ? 16 : 8;
  if (out_depth == 16) png_set_swap(png);  // host order words
  png_set_filler(png, out_depth == 16 ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  const size_t rowbytes = png_get_rowbytes(png, info);
  if (w == 0 || h == 0 || w > 65535 || h > 65535 || rowbytes != static_cast<size_t>(w) * 4 * (out_depth / 8)) {
    png_destroy_read_struct(&png, &info, nullptr);
    *error = path + ": unsupported picture size or layout";
    return false;
  }
  data.resize(rowbytes * h);
  rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = data.data() + y * rowbytes;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);

  image->width = static_cast<int>(w);
  image->height = static_cast<int>(h);
  image->bit_depth = out_depth;
  image->pixels.resize(static_cast<size_t>(w) * h * 4);
  if (out_depth == 16) {
    std::memcpy(image->pixels.data(), data.data(), data.size());
  } else {
    for (size_t i = 0; i < data.size(); ++i) image->pixels[i] = data[i];
  }
  return true;
}

namespace {

// Everything that libpng may long-jump out of, with no local that changes after setjmp.
bool EncodePng(png_structp png, png_infop info, FILE* file, const RgbaImage* image, int depth,
               uint8_t* row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image->width),
               static_cast<png_uint_32>(image->height), depth, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < image->height; ++y) {
    const uint16_t* src = image->pixels.data() + static_cast<size_t>(y) * image->width * 4;
    for (size_t i = 0; i < static_cast<size_t>(image->width) * 4; ++i) {
      if (depth == 16) {
        row[2 * i] = static_cast<uint8_t>(src[i] >> 8);  // PNG words are big-endian
        row[2 * i + 1] = static_cast<uint8_t>(src[i] & 0xFF);
      } else {
        row[i] = static_cast<uint8_t>(src[i]);
      }
    }
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

bool WritePng(const std::string& path, const RgbaImage& image, std::string* error) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4) {
    *error = "cannot write " + path + ": empty or malformed picture";
    return false;
  }
  const std::string temp = path + ".tmp-" + std::to_string(getpid());
  FilePtr file(std::fopen(temp.c_str(), "wb"));
  if (!file) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  const int depth = image.bit_depth == 16 ? 16 : 8;
  std::vector<uint8_t> row(static_cast<size_t>(image.width) * 4 * (depth / 8));
  const bool encoded =
      png != nullptr && info != nullptr && EncodePng(png, info, file.get(), &image, depth, row.data());
  png_destroy_write_struct(&png, &info);
  const bool flushed = encoded && std::fflush(file.get()) == 0 && !std::ferror(file.get());
  file.reset();
  if (!flushed || std::rename(temp.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    std::remove(temp.c_str());
    *error = "cannot write " + path + (flushed ? std::string(": ") + std::strerror(saved) : "");
    return false;
  }
  return true;
}
