
/* Makes sin and cos reduce their angle the same way on every backend: the turns are rounded, then
   taken off in several separately rounded pieces, with contraction off or 'precise' set, and lerp
   or mix get one fixed formula. */
#define TAPELOOM_WINDOWS_MATH 1
#if defined(TAPELOOM_GRADE_HLSL)
#define VHS_PHASE_PRECISE precise
#define lerp(a, b, t) ((a) + ((b) - (a)) * (t))
#else
#pragma OPENCL FP_CONTRACT OFF
#define VHS_PHASE_PRECISE
#undef mix
#define mix(a, b, t) ((a) + ((b) - (a)) * (t))
#endif
VHS_PHASE_PRECISE float vhs_reduced_angle(float x)
{
    VHS_PHASE_PRECISE float turns = floor(x * 0.15915494309189535f + 0.5f);
    VHS_PHASE_PRECISE float r = x - turns * 6.0f;
    r = r - turns * 0.28125f;
    r = r - turns * 0.001953125f;
    return r + turns * 0.000017817820413523075f;
}
float vhs_consistent_sin(float x) { return sin(vhs_reduced_angle(x)); }
float vhs_consistent_cos(float x) { return cos(vhs_reduced_angle(x)); }
#undef sin
#define sin(x) vhs_consistent_sin(x)
#undef cos
#define cos(x) vhs_consistent_cos(x)
