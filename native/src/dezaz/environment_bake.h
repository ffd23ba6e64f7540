// The studio environment the glass reflects: its texture, the two samplers of the renderer, and
// the one-time bake that fills every mip level of the texture with a progressively blurred copy
// of the analytic studio. Everything here runs once, at prepare; nothing is per frame.
#pragma once

#include <cstdint>

#include "gpu/webgpu.h"

namespace qd::dezaz {

inline constexpr uint32_t kEnvironmentWidth = 1024;
inline constexpr uint32_t kEnvironmentHeight = 512;
// Down to 8 x 4: the coarsest level still resolves the key panel from the dark room.
inline constexpr uint32_t kEnvironmentMipLevels = 8;
inline constexpr WGPUTextureFormat kHdrFormat = WGPUTextureFormat_RGBA16Float;

// The caller owns the returned handles (wrap them in gpu::Handle).

// Clamps on every axis, bilinear, no mip blending: every screen-space pass.
WGPUSampler createSceneSampler(WGPUDevice device);
// Repeats in u so the equirectangular seam is invisible, clamps in v at the poles, trilinear
// across the environment's mips: the bake's blur passes and the two glass programs.
WGPUSampler createEnvironmentSampler(WGPUDevice device);
// "dezaz.environment_studio", all mips, filled only by bakeEnvironment's copies. The program
// passes no extra usage; tests add CopySrc to read the levels back.
WGPUTexture createStudioTexture(WGPUDevice device,
                                WGPUTextureUsage extraUsage = WGPUTextureUsage_None);

// Encodes and submits one command buffer that rasterizes the studio into level 0 and derives
// levels 1 to 7 by a 2:1 downsample and a separable blur each, then releases every temporary
// object. Does not wait: later submissions on the same queue see the finished texture.
// `studio` comes from createStudioTexture, `environmentSampler` from createEnvironmentSampler.
void bakeEnvironment(WGPUDevice device, WGPUQueue queue, WGPUTexture studio,
                     WGPUSampler environmentSampler);

}  // namespace qd::dezaz
