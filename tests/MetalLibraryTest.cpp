// The nine functions of the Metal library, each dispatched alone on the stand-in and fed
// the processor road's own input for its pass, against the processor road's result. One
// source of pixel arithmetic compiled with the processor's floating-point flags should
// give the same bits, but for the processor's own pow, exp, sine and cosine (written for
// its vector passes), which come within a few units in the last place of the library's
// functions: there the signal passes agree within 1e-6. The figures (unequal values and the largest
// difference) are printed for every function, look and frame size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "MetalHalf.h"
#include "Passes.h"
#include "support/MetalSession.h"
#include "support/StageFrame.h"
#include "support/StandardLook.h"

namespace {

// Tally for one function against the processor: values compared, values that differ, and the
// largest absolute difference. Equality is by bits, so 0.0 against -0.0 counts as unequal, while
// two NaNs with the same bits count as equal.
struct Figures {
  size_t unequal = 0;
  size_t count = 0;
  float maxDiff = 0.0f;
  void Add(float metal, float processor) {
    ++count;
    if (std::memcmp(&metal, &processor, sizeof metal) == 0) return;
    ++unequal;
    const float d = std::fabs(metal - processor);
    // std::max keeps its first argument when the second is NaN, so a NaN difference would vanish.
    // Recording it as infinity makes every later tolerance check fail.
    maxDiff = std::max(maxDiff, std::isnan(d) ? INFINITY : d);
  }
};

// A named variation of the standard settings. The name goes into each trace and report line, and
// the function edits a copy of the settings before the frame is built.
struct Look {
  const char* name;
  void (*change)(TapeloomInfo*);
};

// Every frame size is run under all five variations, so each kernel is also checked with these
// switches and styles changed from the standard.
const Look kLooks[] = {
    {"Standard", [](TapeloomInfo*) {}},
    {"plain carrier, distorted, glow",
     [](TapeloomInfo* i) {
       i->reduce_stripes = false;
       i->distortion_amount = 0.7f;
       i->bloom_mix = 0.4f;
     }},
    {"Cinematic, Soft Film",
     [](TapeloomInfo* i) {
       i->tape_style = kTapeStyleCinematic;
       i->grade_style = kGradeStyleSoftFilm;
     }},
    {"raw input", [](TapeloomInfo* i) { i->input_raw_signal = true; }},
    {"raw view, Cinematic",
     [](TapeloomInfo* i) {
       i->output_raw_signal = true;
       i->tape_style = kTapeStyleCinematic;
     }},
};

// Fixture that adds one renderer to the session, giving the tests its compiled pipelines and grade
// table. Textures, buffers and command buffers come from the session's device and queue.
class Library : public MetalSession {
 protected:
  void SetUp() override {
    MetalSession::SetUp();
    renderer_ = MakeRenderer();
    ASSERT_TRUE(renderer_);
  }
  void TearDown() override {
    renderer_.reset();
    MetalSession::TearDown();
  }

  // Makes a 2D texture without mipmaps that kernels may read and write. When data is given, it
  // uploads tightly packed rows through a staging buffer and a blit, then waits, so the contents
  // are in place before any later dispatch. Bytes per pixel are 4 for R32Float and 16 for any
  // other format: a 64x36 RGBA32Float frame copies rows of 1024 bytes, 36864 bytes in all.
  NS::SharedPtr<MTL::Texture> Texture(MTL::PixelFormat format, int w, int h, const float* data) {
    MTL::TextureDescriptor* d = MTL::TextureDescriptor::texture2DDescriptor(format, w, h, false);
    d->setUsage(static_cast<MTL::TextureUsage>(MTL::TextureUsageShaderRead | MTL::TextureUsageShaderWrite));
    NS::SharedPtr<MTL::Texture> t = NS::TransferPtr(device_->newTexture(d));
    if (data != nullptr) {
      const NS::UInteger bpp = format == MTL::PixelFormatR32Float ? 4 : 16;
      NS::SharedPtr<MTL::Buffer> staging = Buffer(bpp * w * h, data);
      MTL::CommandBuffer* b = queue_->commandBuffer();
      MTL::BlitCommandEncoder* blit = b->blitCommandEncoder();
      blit->copyFromBuffer(staging.get(), 0, bpp * w, bpp * w * h, MTL::Size{NS::UInteger(w), NS::UInteger(h), 1},
                           t.get(), 0, 0, MTL::Origin{0, 0, 0});
      blit->endEncoding();
      b->commit();
      b->waitUntilCompleted();
      EXPECT_EQ(MTL::CommandBufferStatusCompleted, b->status());
    }
    return t;
  }

  // Dispatches one function over a w by h frame with the caller's bindings, then waits for the GPU
  // so the output can be read at once. With groups of 32 by 16, a 97x31 frame gets 4 by 2 groups,
  // or 128 by 32 threads, so kernels must leave the threads past the frame alone. A failed ASSERT
  // here returns only from Run.
  void Run(TapeloomMetalFunction f, int w, int h, const std::function<void(MTL::ComputeCommandEncoder*)>& bind) {
    MTL::ComputePipelineState* p = renderer_->Resources()->Pipeline(f);
    MTL::CommandBuffer* b = queue_->commandBuffer();
    MTL::ComputeCommandEncoder* e = b->computeCommandEncoder();
    e->setComputePipelineState(p);
    bind(e);
    // Groups of 32 x 16 over the frame: the right and bottom groups reach past it.
    e->dispatchThreadgroups(MTL::Size{NS::UInteger(w + 31) / 32, NS::UInteger(h + 15) / 16, 1},
                            MTL::Size{32, 16, 1});
    e->endEncoding();
    b->commit();
    b->waitUntilCompleted();
    ASSERT_EQ(MTL::CommandBufferStatusCompleted, b->status())
        << (b->error() ? b->error()->localizedDescription()->utf8String() : "");
  }

  // Prints the figures whether or not the expectations hold, so agreement can be read from the
  // log.
  static void Report(const char* function, const std::string& where, const Figures& f) {
    std::printf("metal agreement %-24s %-40s unequal %zu of %zu, max |diff| %g\n", function, where.c_str(),
                f.unequal, f.count, static_cast<double>(f.maxDiff));
  }

  std::unique_ptr<MetalRenderer> renderer_;
};

// The processor's source as the GPU sees it: RGBA floats at the output's pixels.
std::vector<float> PackedSource(StageFrame& frame) {
  const int w = frame.ctx.width_px;
  std::vector<float> rgba(static_cast<size_t>(w) * frame.ctx.height_px * 4);
  // A pitch equal to the width packs the rows with no gap: w*h*4 floats, the layout Texture
  // uploads.
  PackSourceRGBA(&frame.ctx, rgba.data(), w);
  return rgba;
}

// The 97x31 size divides by neither group dimension, so the right and bottom groups of every pass
// run partly outside the frame.
TEST_F(Library, TheNineFunctionsComputeWhatTheProcessorComputes) {
  const int sizes[][2] = {{64, 36}, {97, 31}};
  for (const auto& size : sizes) {
    const int w = size[0];
    const int h = size[1];
    const size_t n = static_cast<size_t>(w) * h;
    for (const Look& look : kLooks) {
      const std::string where = std::string(look.name) + " " + std::to_string(w) + "x" + std::to_string(h);
      SCOPED_TRACE(where);
      TapeloomInfo info = StandardInfo();
      look.change(&info);
      StageFrame frame(w, h, info, kPixelFormatARGBFloat, 1.37f);
      frame.Encode();
      // Encode then Decode fill the processor's stage 0 and stage 1, which serve as inputs and
      // references for the passes below.
      frame.Decode();
      TapeloomUniforms u;
      BuildUniforms(&frame.ctx, &u);
      const std::vector<float> source = PackedSource(frame);

      // Host loads: BGRA floats (and halves of them) in, the source texture out.
      Figures load;
      Figures load16;
      {
        // Input rows are three pixels wider than the frame. The gap holds NaN, and a fixed half
        // value in the half copy, so a load that reads padding or uses the wrong pitch brings in
        // values that can't match.
        const int pitch = w + 3;
        std::vector<float> bgra(static_cast<size_t>(pitch) * h * 4, NAN);
        std::vector<uint16_t> bgra16(static_cast<size_t>(pitch) * h * 4, 0x7e00);
        for (size_t y = 0; y < size_t(h); ++y) {
          for (size_t x = 0; x < size_t(w); ++x) {
            const float* s = &source[(y * w + x) * 4];
            // The processor's RGBA is reordered into the host's BGRA. The loads must turn it back,
            // which is why their output is compared with the source unchanged.
            const float p[4] = {s[2], s[1], s[0], s[3]};
            for (int c = 0; c < 4; ++c) {
              bgra[(y * pitch + x) * 4 + c] = p[c];
              bgra16[(y * pitch + x) * 4 + c] = metal_cpu::FloatToHalf(p[c]);
            }
          }
        }
        NS::SharedPtr<MTL::Buffer> in = Buffer(bgra.size() * 4, bgra.data());
        NS::SharedPtr<MTL::Buffer> in16 = Buffer(bgra16.size() * 2, bgra16.data());
        NS::SharedPtr<MTL::Texture> t = Texture(MTL::PixelFormatRGBA32Float, w, h, nullptr);
        NS::SharedPtr<MTL::Texture> t16 = Texture(MTL::PixelFormatRGBA32Float, w, h, nullptr);
        for (auto* pass : {&load, &load16}) {
          const bool half = pass == &load16;
          Run(half ? kMetal_tapeloom_host_load_bgra16 : kMetal_tapeloom_host_load_bgra, w, h,
              [&](MTL::ComputeCommandEncoder* e) {
                e->setBuffer(half ? in16.get() : in.get(), 0, 0);
                // The pitch is passed in pixels, not bytes, for both the float and the half input.
                e->setBytes(&pitch, sizeof pitch, 1);
                e->setTexture(half ? t16.get() : t.get(), 0);
              });
          const std::vector<float> got = MTLStandIn::TextureContents(half ? t16.get() : t.get(), 0);
          for (size_t i = 0; i < n * 4; ++i) {
            // A half load can only be exact to what a half holds. Its reference is therefore the
            // source rounded to half and widened back, and the match must still be bit for bit.
            pass->Add(got[i], half ? metal_cpu::HalfToFloat(metal_cpu::FloatToHalf(source[i])) : source[i]);
          }
        }
      }

      // Encode: the source texture in, the signal out, against stage 0.
      Figures encode;
      NS::SharedPtr<MTL::Texture> src = Texture(MTL::PixelFormatRGBA32Float, w, h, source.data());
      {
        NS::SharedPtr<MTL::Texture> signal = Texture(MTL::PixelFormatR32Float, w, h, nullptr);
        Run(kMetal_tapeloom_encode, w, h, [&](MTL::ComputeCommandEncoder* e) {
          e->setBytes(&u, sizeof u, 0);
          e->setTexture(src.get(), 0);
          e->setTexture(signal.get(), 1);
        });
        const std::vector<float> got = MTLStandIn::TextureContents(signal.get(), 0);
        // Stage 0 holds one float per pixel, row after row, the same order the single-channel
        // texture reads back in.
        for (size_t i = 0; i < n; ++i) encode.Add(got[i], frame.stage0[i]);
      }

      // Decode: the processor's stage 0 in, against its stage 1 (alpha 1).
      Figures decode;
      {
        // Decode starts from the processor's stage 0, not the GPU's encode output, so a difference
        // in one pass doesn't carry into the next pass's figures.
        NS::SharedPtr<MTL::Texture> signal = Texture(MTL::PixelFormatR32Float, w, h, frame.stage0.data());
        NS::SharedPtr<MTL::Texture> decoded = Texture(MTL::PixelFormatRGBA32Float, w, h, nullptr);
        Run(kMetal_tapeloom_decode, w, h, [&](MTL::ComputeCommandEncoder* e) {
          e->setBytes(&u, sizeof u, 0);
          e->setTexture(signal.get(), 0);
          e->setTexture(decoded.get(), 1);
        });
        const std::vector<float> got = MTLStandIn::TextureContents(decoded.get(), 0);
        for (size_t i = 0; i < n; ++i) {
          // Stage 1 is planar, with channel c starting at n*c, while the texture interleaves RGBA.
          // For 64x36, n is 2304, and the green of pixel 10 is stage1[2314], compared with
          // got[41].
          for (int c = 0; c < 3; ++c) decode.Add(got[i * 4 + c], frame.stage1[n * c + i]);
          decode.Add(got[i * 4 + 3], 1.0f);
        }
      }

      // Finishes: the processor's stage 1 and source in, against its finished pixels,
      // written at an output pitch wider than the frame.
      std::vector<float> stage1(n * 4);
      // Stage 1 is interleaved with alpha 1, the layout the decode writes, so each finish starts
      // from the processor's own input.
      for (size_t i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) stage1[i * 4 + c] = frame.stage1[n * c + i];
        stage1[i * 4 + 3] = 1.0f;
      }
      NS::SharedPtr<MTL::Texture> decoded = Texture(MTL::PixelFormatRGBA32Float, w, h, stage1.data());
      std::vector<VHSPixel> expected(n);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) expected[size_t(y) * w + x] = FinishPixel(&frame.ctx, frame.U(x), frame.V(y));
      }
      const TapeloomMetalFunction finishes[] = {kMetal_tapeloom_finish_rgba, kMetal_tapeloom_finish_bgra,
                                                kMetal_tapeloom_finish_bgra16};
      const char* finishNames[] = {"tapeloom_finish_rgba", "tapeloom_finish_bgra", "tapeloom_finish_bgra16"};
      for (int k = 0; k < 3; ++k) {
        const bool half = finishes[k] == kMetal_tapeloom_finish_bgra16;
        const bool bgr = finishes[k] != kMetal_tapeloom_finish_rgba;
        // Output rows are two pixels wider than the frame, and those two pixels must keep the 0xAB
        // fill. This shows the finish writes by the pitch and skips the threads past the width.
        const int pitch = w + 2;
        const size_t pixelBytes = half ? 8 : 16;
        NS::SharedPtr<MTL::Buffer> out = Buffer(pixelBytes * pitch * h);
        std::memset(out->contents(), 0xAB, out->length());
        Run(finishes[k], w, h, [&](MTL::ComputeCommandEncoder* e) {
          e->setBytes(&u, sizeof u, 0);
          e->setBuffer(renderer_->Resources()->GradeLUT(), 0, 1);
          e->setBuffer(out.get(), 0, 2);
          e->setBytes(&pitch, sizeof pitch, 3);
          e->setTexture(decoded.get(), 0);
          e->setTexture(src.get(), 2);
        });
        Figures f;
        size_t padding = 0;
        const auto* bytes = static_cast<const uint8_t*>(out->contents());
        for (int y = 0; y < h; ++y) {
          // The walk covers the padding too. Pixels at x >= w only count bytes that lost the fill.
          for (int x = 0; x < pitch; ++x) {
            const uint8_t* px = bytes + (size_t(y) * pitch + x) * pixelBytes;
            if (x >= w) {
              for (size_t b = 0; b < pixelBytes; ++b) padding += px[b] != 0xAB;
              continue;
            }
            const VHSPixel& e = expected[size_t(y) * w + x];
            float want[4] = {e.red, e.green, e.blue, e.alpha};
            if (bgr) std::swap(want[0], want[2]);
            for (int c = 0; c < 4; ++c) {
              if (half) {
                uint16_t hv;
                std::memcpy(&hv, px + c * 2, 2);
                // The expected value is rounded to half the same way, so the half output must
                // match the rounded processor result bit for bit.
                f.Add(metal_cpu::HalfToFloat(hv), metal_cpu::HalfToFloat(metal_cpu::FloatToHalf(want[c])));
              } else {
                float v;
                std::memcpy(&v, px + c * 4, 4);
                f.Add(v, want[c]);
              }
            }
          }
        }
        EXPECT_EQ(0u, padding) << finishNames[k] << " wrote outside the frame";
        EXPECT_EQ(0u, f.unequal) << finishNames[k];
        Report(finishNames[k], where, f);
      }

      EXPECT_EQ(0u, load.unequal);
      EXPECT_EQ(0u, load16.unequal);
      // An absolute bound. A NaN difference, recorded as infinity, fails it as well.
      EXPECT_LE(encode.maxDiff, 1e-6f);
      EXPECT_LE(decode.maxDiff, 1e-6f);
      Report("tapeloom_host_load_bgra", where, load);
      Report("tapeloom_host_load_bgra16", where, load16);
      Report("tapeloom_encode", where, encode);
      Report("tapeloom_decode", where, decode);
    }
  }
}

// The pass-through copies move pixels as bits (NaN payloads included) between pitches,
// and touch nothing between the frame's rows.
TEST_F(Library, CopiesMovePixelsBitForBit) {
  const int w = 97;
  const int h = 31;
  for (const bool half : {false, true}) {
    SCOPED_TRACE(half ? "copy64" : "copy128");
    const size_t pixelBytes = half ? 8 : 16;
    // The pitches differ, 102 in and 98 out, so a copy that used one pitch for both would misplace
    // pixels from the second row on.
    const int inPitch = w + 5;
    const int outPitch = w + 1;
    std::vector<uint8_t> in(pixelBytes * inPitch * h);
    // Every input byte, padding included, takes a value from its index. The bytes form no chosen
    // floats, so a pixel taken from the wrong place differs from the expected one.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 131 + 7);
    NS::SharedPtr<MTL::Buffer> input = Buffer(in.size(), in.data());
    NS::SharedPtr<MTL::Buffer> output = Buffer(pixelBytes * outPitch * h);
    std::memset(output->contents(), 0xAB, output->length());
    const int extent[4] = {w, h, inPitch, outPitch};
    Run(half ? kMetal_tapeloom_host_copy64 : kMetal_tapeloom_host_copy128, w, h, [&](MTL::ComputeCommandEncoder* e) {
      e->setBuffer(input.get(), 0, 0);
      e->setBuffer(output.get(), 0, 1);
      e->setBytes(extent, sizeof extent, 2);
    });
    const auto* out = static_cast<const uint8_t*>(output->contents());
    size_t wrong = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < outPitch; ++x) {
        const uint8_t* o = out + (size_t(y) * outPitch + x) * pixelBytes;
        if (x < w) {
          // Each frame pixel must equal the input pixel at the same x and y, located by the input
          // pitch.
          wrong += std::memcmp(o, in.data() + (size_t(y) * inPitch + x) * pixelBytes, pixelBytes) != 0;
        } else {
          for (size_t b = 0; b < pixelBytes; ++b) wrong += o[b] != 0xAB;
        }
      }
    }
    EXPECT_EQ(0u, wrong);
    // Copies have no difference to measure, so the figures carry only the wrong count, with zero
    // as the largest difference.
    Report(half ? "tapeloom_host_copy64" : "tapeloom_host_copy128", "97x31, pitches 102 -> 98",
           Figures{wrong, size_t(w) * h, 0.0f});
  }
}

}  // namespace
