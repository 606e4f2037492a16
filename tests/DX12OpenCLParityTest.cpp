// The Direct3D 12 road against the Windows OpenCL road on the test card over the parity
// control sets: the staging renderer's shaders and the Windows program text's kernels on
// PoCL (dispatched as the staged OpenCL backend dispatches them) share the prelude that
// pins the floating-point behaviour, so they agree far more closely than either does with
// the processor. The figures show with `ctest -R d3d12_opencl_parity -V`.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "DX12StagingRenderer.h"
#include "TapeloomColorTables.h"
#include "TapeloomOpenCLSource.h"
#include "support/D3D12Harness.h"
#include "support/LookSets.h"
#include "support/OpenCLSession.h"

namespace {

constexpr size_t kLutBytes = 1293732;

// The Windows OpenCL road: encode and decode unless the look is Cinematic without a raw
// view, then finish, over the frame rounded up to 16 x 16.
std::vector<float> OpenCLRoad(OpenCLSession& cl, cl_program program, const TapeloomUniforms& u,
                              const std::vector<float>& src, int w, int h) {
  const size_t n = static_cast<size_t>(w) * h;
  cl_mem s = cl.Buffer(n * 16, src.data());
  cl_mem s0 = cl.Buffer(n * 4);
  cl_mem s1 = cl.Buffer(n * 16);
  cl_mem dst = cl.Buffer(n * 16);
  cl_mem ub = cl.Buffer(sizeof u, &u);
  cl_mem lut = cl.Buffer(kLutBytes, kTapeloomVintageTapeLUT);
  const size_t gx = (static_cast<size_t>(w) + 15) / 16 * 16, gy = (static_cast<size_t>(h) + 15) / 16 * 16;
  auto arg = [](cl_kernel k, cl_uint i, const auto& v) { clSetKernelArg(k, i, sizeof v, &v); };
  if (!(u.tape_style == 2 && u.input_raw_signal == 0 && u.output_raw_signal == 0)) {
    cl_kernel e = cl.Kernel(program, "tapeloom_cl_encode");
    arg(e, 0, s), arg(e, 1, s0), arg(e, 2, ub), arg(e, 3, w), arg(e, 4, h), arg(e, 5, w);
    EXPECT_TRUE(cl.Run(e, gx, gy));
    cl_kernel d = cl.Kernel(program, "tapeloom_cl_decode");
    arg(d, 0, s0), arg(d, 1, s1), arg(d, 2, ub), arg(d, 3, w), arg(d, 4, h);
    EXPECT_TRUE(cl.Run(d, gx, gy));
  }
  cl_kernel f = cl.Kernel(program, "tapeloom_cl_finish");
  arg(f, 0, s1), arg(f, 1, dst), arg(f, 2, ub), arg(f, 3, w), arg(f, 4, h), arg(f, 5, w), arg(f, 6, lut),
      arg(f, 7, s), arg(f, 8, w);
  EXPECT_TRUE(cl.Run(f, gx, gy));
  std::vector<float> out(n * 4);
  cl.Read(dst, out.data(), n * 16);
  return out;
}

TEST(Parity, DirectXRoadAgreesWithTheWindowsOpenCLRoad) {
  OpenCLSession cl;
  ASSERT_TRUE(cl.ok()) << "needs an OpenCL device (PoCL)";
  std::string log;
  cl_program program = cl.Build(kTapeloomOpenCLSource, "", &log);
  ASSERT_NE(nullptr, program) << log;
  D3D12StandInScope scope;
  std::unique_ptr<VHSDX12StagingRenderer> staging = VHSDX12CreateStagingRenderer();
  ASSERT_TRUE(staging);
  double largest = 0.0;
  std::printf("%-26s %10s %10s %10s\n", "D3D12 vs OpenCL (0..1)", "mean", "p99", "max");
  // The sets that take every path of the passes, on the odd size (PoCL is slow to run the
  // unrelaxed Windows text, and this comparison has nothing to find in more frames).
  const std::set<std::string> sets = {"preset Standard", "preset Damaged Tape", "preset Camcorder",
                                      "Cinematic graded", "raw input", "raw view",
                                      "grade Vintage Tape full", "all_effects 0.0011"};
  for (const ControlSet& set : ControlSets()) {
    if (sets.count(set.name) == 0) continue;
    std::vector<double> diffs;
    {
      const int w = 97, h = 31;
      const TapeloomUniforms u = UniformsFor(set.info, w, h, 1.37f);
      std::vector<float> src;
      for (const VHSPixel& p : CardPicture(w, h)) src.insert(src.end(), {p.red, p.green, p.blue, p.alpha});
      std::vector<float> dx(src.size());
      ASSERT_TRUE(staging->Render(u, src.data(), w, h, dx.data())) << set.name;
      const std::vector<float> ocl = OpenCLRoad(cl, program, u, src, w, h);
      for (size_t i = 0; i < dx.size(); ++i) diffs.push_back(std::fabs(static_cast<double>(dx[i]) - ocl[i]));
    }
    const Figures f = Compare(diffs);
    largest = std::max(largest, f.max);
    std::printf("%-26s %10.7f %10.7f %10.7f\n", set.name.c_str(), f.mean, f.p99, f.max);
  }
  // Far tighter than the processor parity bounds: float rounding differences only.
  EXPECT_LE(largest, 1e-4) << "largest difference of any value";
  staging.reset();
  DestroyPipelineCache();
}

}  // namespace
