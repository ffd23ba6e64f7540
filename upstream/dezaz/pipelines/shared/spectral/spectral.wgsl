// Beam colour of the 128 mesh wavelengths: rgb is the linear beam colour rounded to f32, w the
// wavelength in nanometres (not read by the light program). The rows are written by the build
// from the scene model's colour function, so the shader and the CPU optics cannot drift apart.

const SPECTRAL_LUT = array<vec4f, 128>(
// @SPECTRAL_LUT_ROWS@
);

// The table read at an evenly spaced mesh density: the last index of any density maps onto the
// last entry, and at 128 samples every index reads its own entry.
fn spectralSampleAt(index: u32, sampleCount: u32) -> vec4f {
  let coordinate = f32(min(index, sampleCount - 1u)) * 127.0 / f32(max(sampleCount - 1u, 1u));
  let lower = min(u32(floor(coordinate)), 126u);
  let weight = coordinate - f32(lower);
  // Written out rather than mix(): a + (b - a) * w need not return b exactly at w = 1.
  return SPECTRAL_LUT[lower] * (1.0 - weight) + SPECTRAL_LUT[lower + 1u] * weight;
}
