#include "PngIO.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "OutputFile.h"
#include "ShownName.h"

namespace {

// zlib's level for written files: one of its fast levels, which match only nearby runs.
constexpr int kWriteCompressionLevel = 2;

struct FileCloser {
  void operator()(FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// What libpng's callbacks share with the reader and the writer.
struct PngStream {
  FILE* file = nullptr;
  const png_byte* pending = nullptr;  // read from the file already; handed to libpng first
  size_t pending_size = 0;
  char failure[160] = "";  // libpng's first error, kept for the one-line report
  int os_error = 0;        // errno of a failed write
};

PngStream* StreamOf(png_structp png) { return static_cast<PngStream*>(png_get_io_ptr(png)); }

void OnPngError(png_structp png, png_const_charp message) {
  auto* stream = static_cast<PngStream*>(png_get_error_ptr(png));
  if (stream->failure[0] == '\0') std::snprintf(stream->failure, sizeof stream->failure, "%s", message);
  png_longjmp(png, 1);
}

// Warnings never stop a read or a write, and the command line reports in one line.
void OnPngWarning(png_structp, png_const_charp) {}

void ReadFromFile(png_structp png, png_bytep data, size_t size) {
  PngStream* stream = StreamOf(png);
  const size_t early = std::min(size, stream->pending_size);
  std::memcpy(data, stream->pending, early);
  stream->pending += early;
  stream->pending_size -= early;
  if (std::fread(data + early, 1, size - early, stream->file) != size - early) {
    png_error(png, std::ferror(stream->file) ? "the file can't be read" : "the file ends early");
  }
}

void WriteToFile(png_structp png, png_bytep data, size_t size) {
  PngStream* stream = StreamOf(png);
  if (std::fwrite(data, 1, size, stream->file) != size) {
    stream->os_error = errno;
    png_error(png, "write failed");
  }
}

void FlushNothing(png_structp) {}  // the output is flushed once, when it is committed

template <bool kRead>
struct PngHandle {
  explicit PngHandle(PngStream* stream) {
    png = kRead ? png_create_read_struct(PNG_LIBPNG_VER_STRING, stream, OnPngError, OnPngWarning)
                : png_create_write_struct(PNG_LIBPNG_VER_STRING, stream, OnPngError, OnPngWarning);
    if (png != nullptr) info = png_create_info_struct(png);
  }
  ~PngHandle() {
    if (kRead) {
      png_destroy_read_struct(&png, &info, nullptr);
    } else {
      png_destroy_write_struct(&png, &info);
    }
  }
  PngHandle(const PngHandle&) = delete;
  PngHandle& operator=(const PngHandle&) = delete;
  bool ok() const { return png != nullptr && info != nullptr; }

  png_structp png = nullptr;
  png_infop info = nullptr;
};

// The signature, then the first chunk's length and type, and the picture's width and
// height when that chunk is the header, as every PNG begins.
constexpr size_t kHeadBytes = 24;
// libpng holds no chunk larger than this, and no more than this many ancillary chunks.
constexpr png_alloc_size_t kMaxChunkBytes = 1 << 20;
constexpr png_uint_32 kMaxHeldChunks = 64;

uint32_t BigEndian32(const png_byte* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Widens one decoded row (bytes, or host-order words) onto the picture. The picture grows
// with the rows that arrive, never past its declared size.
void AppendRow(const png_byte* row, size_t samples, int depth, size_t total,
               std::vector<uint16_t>* pixels) {
  const size_t at = pixels->size();
  if (pixels->capacity() - at < samples) {
    pixels->reserve(std::min(total, std::max(2 * pixels->capacity(), at + samples)));
  }
  pixels->resize(at + samples);
  uint16_t* out = pixels->data() + at;
  if (depth == 16) {
    std::memcpy(out, row, samples * sizeof(uint16_t));
  } else {
    std::copy(row, row + samples, out);
  }
}

// Buffers for DecodePng, owned outside it so that a long jump out of libpng leaves
// nothing there to destroy.
struct DecodeBuffers {
  std::vector<png_byte> row;          // a progressive picture, one row at a time
  std::unique_ptr<png_byte[]> whole;  // an interlaced one, left uninitialised so that
                                      // only the rows decoded take memory
  std::vector<png_bytep> rows;
};

bool DecodePng(png_structp png, png_infop info, PngStream* stream, DecodeBuffers* buffers,
               RgbaImage* image) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, stream, ReadFromFile);
  png_set_sig_bytes(png, 8);
  png_set_user_limits(png, kMaxPictureSide, kMaxPictureSide);
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  png_set_chunk_cache_max(png, kMaxHeldChunks);
  // Every chunk but IHDR, PLTE, tRNS, IDAT and IEND is skipped as it streams past.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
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
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  const size_t rowbytes = png_get_rowbytes(png, info);
  const size_t samples = static_cast<size_t>(w) * 4;
  if (rowbytes != samples * (out_depth / 8)) png_error(png, "unsupported layout");

  image->width = static_cast<int>(w);
  image->height = static_cast<int>(h);
  image->bit_depth = out_depth;
  image->pixels.clear();
  if (passes == 1) {
    buffers->row.resize(rowbytes);
    for (png_uint_32 y = 0; y < h; ++y) {
      png_read_row(png, buffers->row.data(), nullptr);
      AppendRow(buffers->row.data(), samples, out_depth, samples * h, &image->pixels);
    }
  } else {
    buffers->whole.reset(new png_byte[rowbytes * h]);
    buffers->rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) buffers->rows[y] = buffers->whole.get() + y * rowbytes;
    png_read_image(png, buffers->rows.data());
    for (png_uint_32 y = 0; y < h; ++y) {
      AppendRow(buffers->rows[y], samples, out_depth, samples * h, &image->pixels);
    }
  }
  png_read_end(png, nullptr);
  return true;
}

// Everything that libpng may long-jump out of, with no local that changes after setjmp.
bool EncodePng(png_structp png, png_infop info, PngStream* stream, const RgbaImage* image,
               int depth, uint8_t* row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, stream, WriteToFile, FlushNothing);
  // Speed over size: at the default level deflate took longer than rendering a frame.
  // The left-neighbour filter at a fast level costs about a fifth more bytes.
  png_set_compression_level(png, kWriteCompressionLevel);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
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

bool ReadPng(const std::string& path, RgbaImage* image, std::string* error) {
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    *error = "cannot open " + ShownName(path) + ": " + std::strerror(errno);
    return false;
  }
  png_byte head[kHeadBytes];
  const size_t got = std::fread(head, 1, kHeadBytes, file.get());
  if (got < 8 || png_sig_cmp(head, 0, 8) != 0) {
    *error = ShownName(path) + " is not a PNG file";
    return false;
  }
  if (got == kHeadBytes && std::memcmp(head + 12, "IHDR", 4) == 0) {
    const uint32_t w = BigEndian32(head + 16);
    const uint32_t h = BigEndian32(head + 20);
    if (w > kMaxPictureSide || h > kMaxPictureSide) {
      *error = ShownName(path) + " is " + std::to_string(w) + "x" + std::to_string(h) +
               " pixels; pictures are read up to " + std::to_string(kMaxPictureSide) +
               " pixels a side";
      return false;
    }
  }
  PngStream stream;
  stream.file = file.get();
  stream.pending = head + 8;
  stream.pending_size = got - 8;
  PngHandle<true> handle(&stream);
  if (!handle.ok()) throw std::bad_alloc();
  DecodeBuffers buffers;
  RgbaImage decoded;
  if (!DecodePng(handle.png, handle.info, &stream, &buffers, &decoded)) {
    *error = ShownName(path) + " is damaged or unreadable (" + stream.failure + ")";
    return false;
  }
  *image = std::move(decoded);
  return true;
}

bool WritePng(const std::string& path, const RgbaImage& image, std::string* error) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4) {
    *error = "cannot write " + ShownName(path) + ": empty or malformed picture";
    return false;
  }
  OutputFile output;
  if (!output.Open(path, error)) return false;
  PngStream stream;
  stream.file = output.stream();
  PngHandle<false> handle(&stream);
  if (!handle.ok()) throw std::bad_alloc();
  const int depth = image.bit_depth == 16 ? 16 : 8;
  std::vector<uint8_t> row(static_cast<size_t>(image.width) * 4 * (depth / 8));
  if (!EncodePng(handle.png, handle.info, &stream, &image, depth, row.data())) {
    *error = "cannot write " + ShownName(path) + ": " +
             (stream.os_error != 0 ? std::strerror(stream.os_error) : stream.failure);
    return false;
  }
  return output.Commit(error);
}
