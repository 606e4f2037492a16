// One frame on a Metal renderer: the host frame checked against the renderer's device and
// the buffers' lengths, then either a pass-through copy or the chain load, encode, decode,
// finish, committed to the renderer's queue with a texture set and frame slot of the
// device. Host frames are not waited for; the staged backend waits and times the stages.
#include <algorithm>
#include <memory>

#include "MetalRenderer.h"
#include "TapeloomLog.h"
#include "TapeloomPerformance.h"

namespace {

// The four ints of a pass-through copy.
struct CopyExtent {
  int32_t width;
  int32_t height;
  int32_t inputPitch;
  int32_t outputPitch;
};

const char* Describe(const NS::Error* error, const char* none) {
  return error != nullptr ? error->localizedDescription()->utf8String() : none;
}

// Groups of w x h threads: w the execution width (16 when it reports 0), h as many rows
// as the group allows, at most 16; the grid covers the frame in whole groups. A pipeline
// whose group limit is below its execution width (heavy register use can do that) gets
// groups of one row as wide as the limit: a wider group fails every dispatch on the GPU.
void Dispatch(MTL::ComputeCommandEncoder* encoder, const MTL::ComputePipelineState* pipeline,
              int32_t width, int32_t height) {
  NS::UInteger w = pipeline->threadExecutionWidth();
  if (w == 0) w = 16;
  const NS::UInteger m = pipeline->maxTotalThreadsPerThreadgroup();
  if (m != 0 && m < w) w = m;
  const NS::UInteger h = m == 0 ? 1 : std::min<NS::UInteger>(m / w, 16);
  const auto fw = static_cast<NS::UInteger>(width);
  const auto fh = static_cast<NS::UInteger>(height);
  encoder->dispatchThreadgroups(MTL::Size{(fw + w - 1) / w, (fh + h - 1) / h, 1}, MTL::Size{w, h, 1});
}

void CopyPass(MTL::ComputeCommandEncoder* encoder, const MTL::ComputePipelineState* pipeline,
              const MTL::Buffer* input, const MTL::Buffer* output, const CopyExtent& extent) {
  encoder->setComputePipelineState(pipeline);
  encoder->setBuffer(input, 0, 0);
  encoder->setBuffer(output, 0, 1);
  encoder->setBytes(&extent, sizeof extent, 2);
  Dispatch(encoder, pipeline, extent.width, extent.height);
}

// GPU milliseconds of a command buffer; 0 unless both times are usable.
double Span(const MTL::CommandBuffer* buffer) {
  const double start = buffer->GPUStartTime();
  const double end = buffer->GPUEndTime();
  return start > 0.0 && end > start ? (end - start) * 1000.0 : 0.0;
}

bool Succeeded(const MTL::CommandBuffer* buffer) {
  return buffer->status() == MTL::CommandBufferStatusCompleted && buffer->error() == nullptr;
}

// A full frame's texture set with its frame slot, from AcquireSet until the frame is
// done. Run and the completion handler share it; the set goes back exactly once: by the
// handler when the GPU has finished, or, when the frame never gets that far (a command
// buffer missing, an allocation failing before the handler is registered, a handler
// discarded without running), by whoever lets go of it last.
class FrameSet {
 public:
  explicit FrameSet(std::shared_ptr<MetalDeviceResources> resources) : resources_(std::move(resources)) {}
  FrameSet(const FrameSet&) = delete;
  FrameSet& operator=(const FrameSet&) = delete;
  ~FrameSet() { GiveBack(); }

  // Waits for a slot; false (no slot held) when the textures cannot be made.
  bool Acquire(int32_t width, int32_t height, bool signalPasses) {
    set_ = resources_->AcquireSet(width, height, signalPasses);
    return set_ != nullptr;
  }
  const TextureSet& Set() const { return *set_; }
  void GiveBack() {
    if (set_ != nullptr) resources_->ReleaseSet(std::move(set_));
  }

 private:
  std::shared_ptr<MetalDeviceResources> resources_;
  std::unique_ptr<TextureSet> set_;
};

// The completion block of a full frame: logs a failure nobody waits for and gives the
// set and the frame slot back.
struct RunCompletionHandler {
  std::shared_ptr<FrameSet> frame;
  bool logFailure;

  void operator()(MTL::CommandBuffer* buffer) const {
    if (logFailure && buffer->status() == MTL::CommandBufferStatusError) {
      TAPELOOM_LOG_SITE("Metal: frame failed on GPU: %s", Describe(buffer->error(), "unknown"));
    }
    frame->GiveBack();
  }
};

}  // namespace

bool MetalRenderer::Render(const TapeloomUniforms& uniforms, const VHSPrFrame& frame) {
  if (!IsValidFrame(frame)) {
    TAPELOOM_LOG_SITE("Metal: invalid frame %dx%d rowbytes %d/%d half=%d", frame.width, frame.height,
                      frame.inputRowBytes, frame.outputRowBytes, frame.isHalf);
    return false;
  }
  TapeloomAutoreleaseScope scope;
  auto* input = static_cast<MTL::Buffer*>(frame.input);
  auto* output = static_cast<MTL::Buffer*>(frame.output);
  if (input->device() != device_.get() || output->device() != device_.get()) {
    TAPELOOM_LOG_SITE("Metal: frame buffers are on a different MTLDevice than the renderer");
    return false;
  }
  // The last row need not be padded to a whole pitch.
  const uint64_t pixelBytes = frame.isHalf != 0 ? 8 : 16;
  const uint64_t rows = static_cast<uint64_t>(frame.height) - 1;
  const uint64_t inputNeed = static_cast<uint64_t>(frame.width) * pixelBytes +
                             rows * static_cast<uint64_t>(frame.inputRowBytes);
  const uint64_t outputNeed = static_cast<uint64_t>(frame.width) * pixelBytes +
                              rows * static_cast<uint64_t>(frame.outputRowBytes);
  if (input->length() < inputNeed || output->length() < outputNeed) {
    TAPELOOM_LOG_SITE("Metal: buffer too small in=%lu/%lu out=%lu/%lu",
                      static_cast<unsigned long>(input->length()), static_cast<unsigned long>(inputNeed),
                      static_cast<unsigned long>(output->length()),
                      static_cast<unsigned long>(outputNeed));
    return false;
  }
  const Layout layout{input, static_cast<uint64_t>(frame.inputRowBytes), output,
                      static_cast<uint64_t>(frame.outputRowBytes), frame.isHalf != 0 ? 1 : 0};
  return Run(uniforms, frame.width, frame.height, layout, false, nullptr);
}

bool MetalRenderer::RunPassthrough(int32_t width, int32_t height, const Layout& layout, bool wait) {
  if (layout.input == layout.output && layout.inputRowBytes == layout.outputRowBytes) return true;
  MTL::CommandBuffer* buffer = queue_->commandBuffer();
  if (buffer == nullptr) {
    TAPELOOM_LOG_SITE("Metal: host queue returned no command buffer");
    return false;
  }
  const uint64_t pixelBytes = layout.format == 1 ? 8 : 16;
  const MTL::ComputePipelineState* copy =
      resources_->Pipeline(layout.format == 1 ? kMetal_tapeloom_host_copy64 : kMetal_tapeloom_host_copy128);
  const auto inputPitch = static_cast<int32_t>(layout.inputRowBytes / pixelBytes);
  const auto outputPitch = static_cast<int32_t>(layout.outputRowBytes / pixelBytes);
  MTL::ComputeCommandEncoder* encoder = buffer->computeCommandEncoder();
  if (layout.input != layout.output) {
    CopyPass(encoder, copy, layout.input, layout.output, CopyExtent{width, height, inputPitch, outputPitch});
  } else {
    // One buffer, two pitches: a copy in place would overwrite rows before they are
    // read, so the frame goes through tight rows of a temporary the command buffer keeps.
    const uint64_t tightBytes = static_cast<uint64_t>(width) * pixelBytes * static_cast<uint64_t>(height);
    NS::SharedPtr<MTL::Buffer> tight =
        NS::TransferPtr(device_->newBuffer(tightBytes, MTL::ResourceStorageModePrivate));
    if (!tight) {
      encoder->endEncoding();
      TAPELOOM_LOG_SITE("Metal: pass-through temporary of %lu bytes failed",
                        static_cast<unsigned long>(tightBytes));
      return false;
    }
    CopyPass(encoder, copy, layout.input, tight.get(), CopyExtent{width, height, inputPitch, width});
    CopyPass(encoder, copy, tight.get(), layout.output, CopyExtent{width, height, width, outputPitch});
  }
  encoder->endEncoding();
  buffer->commit();
  if (!wait) return true;
  buffer->waitUntilCompleted();
  return Succeeded(buffer);
}

bool MetalRenderer::Run(const TapeloomUniforms& uniforms, int32_t width, int32_t height,
                        const Layout& layout, bool wait, StageTiming* timing) {
  if (IsPassThroughAmount(uniforms.all_effects)) return RunPassthrough(width, height, layout, wait);

  const bool signalPasses = RunsSignalPasses(uniforms);
  const std::shared_ptr<MetalDeviceResources> resources = resources_;
  // Made before the slot is taken, so nothing between AcquireSet and the handler's
  // registration can fail with the set in no one's hands.
  const auto frame = std::make_shared<FrameSet>(resources);
  if (!frame->Acquire(width, height, signalPasses)) {
    TAPELOOM_LOG_SITE("Metal: texture allocation failed for %dx%d", width, height);
    return false;
  }
  const TextureSet& s = frame->Set();

  MTL::CommandBuffer* load = queue_->commandBuffer();
  MTL::CommandBuffer* decode = load;
  MTL::CommandBuffer* finish = load;
  if (timing != nullptr) {
    decode = queue_->commandBuffer();
    finish = queue_->commandBuffer();
  }
  if (load == nullptr || decode == nullptr || finish == nullptr) {
    TAPELOOM_LOG_SITE("Metal: host queue returned no command buffer");
    return false;
  }

  const uint64_t pixelBytes = layout.format == 1 ? 8 : 16;
  const auto inputPitch = static_cast<int32_t>(layout.inputRowBytes / pixelBytes);
  const auto outputPitch = static_cast<int32_t>(layout.outputRowBytes / pixelBytes);
  const auto w = static_cast<NS::UInteger>(width);
  const auto h = static_cast<NS::UInteger>(height);

  if (layout.format == 2) {
    MTL::BlitCommandEncoder* blit = load->blitCommandEncoder();
    blit->copyFromBuffer(layout.input, 0, layout.inputRowBytes, layout.inputRowBytes * h,
                         MTL::Size{w, h, 1}, s.source.get(), 0, 0, MTL::Origin{0, 0, 0});
    blit->endEncoding();
  } else {
    const MTL::ComputePipelineState* pipeline = resources->Pipeline(
        layout.format == 1 ? kMetal_tapeloom_host_load_bgra16 : kMetal_tapeloom_host_load_bgra);
    MTL::ComputeCommandEncoder* encoder = load->computeCommandEncoder();
    encoder->setComputePipelineState(pipeline);
    encoder->setBuffer(layout.input, 0, 0);
    encoder->setBytes(&inputPitch, sizeof inputPitch, 1);
    encoder->setTexture(s.source.get(), 0);
    Dispatch(encoder, pipeline, width, height);
    encoder->endEncoding();
  }

  const bool mipLevels = signalPasses && resources->MipLevels();
  if (signalPasses) {
    if (mipLevels) {
      MTL::BlitCommandEncoder* sourceMips = load->blitCommandEncoder();
      sourceMips->generateMipmaps(s.source.get());
      sourceMips->endEncoding();
    }

    const MTL::ComputePipelineState* encode = resources->Pipeline(kMetal_tapeloom_encode);
    MTL::ComputeCommandEncoder* encoder = load->computeCommandEncoder();
    encoder->setComputePipelineState(encode);
    encoder->setBytes(&uniforms, sizeof uniforms, 0);
    encoder->setTexture(s.source.get(), 0);
    encoder->setTexture(s.signal.get(), 1);
    Dispatch(encoder, encode, width, height);
    encoder->endEncoding();

    const MTL::ComputePipelineState* decodePass = resources->Pipeline(kMetal_tapeloom_decode);
    encoder = decode->computeCommandEncoder();
    encoder->setComputePipelineState(decodePass);
    encoder->setBytes(&uniforms, sizeof uniforms, 0);
    encoder->setTexture(s.signal.get(), 0);
    encoder->setTexture(s.decoded.get(), 1);
    Dispatch(encoder, decodePass, width, height);
    encoder->endEncoding();

    if (mipLevels) {
      MTL::BlitCommandEncoder* decodedMips = decode->blitCommandEncoder();
      decodedMips->generateMipmaps(s.decoded.get());
      decodedMips->endEncoding();
    }
  }

  const TapeloomMetalFunction finishFunction =
      layout.format == 0 ? kMetal_tapeloom_finish_bgra
                         : layout.format == 1 ? kMetal_tapeloom_finish_bgra16 : kMetal_tapeloom_finish_rgba;
  const MTL::ComputePipelineState* finishPass = resources->Pipeline(finishFunction);
  MTL::ComputeCommandEncoder* encoder = finish->computeCommandEncoder();
  encoder->setComputePipelineState(finishPass);
  encoder->setBytes(&uniforms, sizeof uniforms, 0);
  encoder->setBuffer(resources->GradeLUT(), 0, 1);
  encoder->setBuffer(layout.output, 0, 2);
  encoder->setBytes(&outputPitch, sizeof outputPitch, 3);
  encoder->setTexture(signalPasses ? s.decoded.get() : s.source.get(), 0);
  encoder->setTexture(s.source.get(), 2);
  Dispatch(encoder, finishPass, width, height);
  encoder->endEncoding();

  finish->addCompletedHandler(RunCompletionHandler{frame, !wait});

  const double t0 = TapeloomPerformanceNowMs();
  load->commit();
  if (timing != nullptr) {
    decode->commit();
    finish->commit();
  }
  if (!wait) return true;

  finish->waitUntilCompleted();
  load->waitUntilCompleted();
  decode->waitUntilCompleted();
  const double t1 = TapeloomPerformanceNowMs();
  for (const MTL::CommandBuffer* buffer : {load, decode, finish}) {
    if (!Succeeded(buffer)) {
      TAPELOOM_LOG_SITE("Metal: command buffer status=%ld error=%s", static_cast<long>(buffer->status()),
                        Describe(buffer->error(), "none"));
      return false;
    }
    if (timing == nullptr) break;  // one buffer serves all three stages
  }
  if (timing != nullptr) *timing = StageTiming{Span(load), Span(decode), Span(finish), t1 - t0};
  return true;
}
