/*
 * Declares in plain C every type and call the rest of the program uses to drive the GPU. Each
 * struct's layout must match the loaded library byte for byte, since the library reads fields by
 * offset. Objects are opaque pointers. Descriptors are zero-filled structs whose optional
 * extensions hang off nextInChain as tagged WGPUChainedStruct links. Asynchronous calls take a
 * CallbackInfo struct and return a WGPUFuture to wait on. The prototypes come from
 * gpu/webgpu_functions.inc, the same list runtime.cpp expands into its pointer table and
 * forwarding stubs.
 */
#pragma once
// The WebGPU C API as the pinned Dawn build exports it: the standard names, values and layouts,
// declared for exactly the calls this program makes. Where this build is older than the current
// public header (feature numbers, the instance descriptor, a void wgpuSurfacePresent) the
// declarations follow the binary. The functions are resolved at start-up by gpu/runtime.h.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WGPU_EXPORT

// These mark "not set" for fields whose zero is a real value: a mip count, layer count, stride or
// query index of 0 means something. The largest value of the field's type therefore stands for
// undefined, and the library picks a default or skips the use. For example,
// WGPU_QUERY_SET_INDEX_UNDEFINED leaves one end of a pass without a timestamp.
#define WGPU_ARRAY_LAYER_COUNT_UNDEFINED UINT32_MAX
#define WGPU_COPY_STRIDE_UNDEFINED UINT32_MAX
#define WGPU_DEPTH_SLICE_UNDEFINED UINT32_MAX
#define WGPU_LIMIT_U32_UNDEFINED UINT32_MAX
#define WGPU_LIMIT_U64_UNDEFINED UINT64_MAX
#define WGPU_MIP_LEVEL_COUNT_UNDEFINED UINT32_MAX
#define WGPU_QUERY_SET_INDEX_UNDEFINED UINT32_MAX
// As a WGPUStringView length, this says the text is null-terminated and the library should measure
// it. Any other length is taken literally, so such text need not end in a null.
#define WGPU_STRLEN SIZE_MAX
// The map-range counterpart of WGPU_WHOLE_SIZE, in size_t: the range runs from the offset to the
// end of the buffer.
#define WGPU_WHOLE_MAP_SIZE SIZE_MAX
// As a size, this means "from the offset to the end of the buffer". For example, a
// WGPUBindGroupEntry with offset 256 and this size binds everything past byte 256.
#define WGPU_WHOLE_SIZE UINT64_MAX

// Every bit-flag type (buffer and texture usage, shader stage, color write mask, map mode) is this
// 64-bit integer. The flag constants are therefore static consts, not enums, and combining them
// with | stays in uint64_t without a cast.
typedef uint64_t WGPUFlags;
// A 32-bit boolean, not C++ bool. Fields of this type take 4 bytes in the layout and must hold 0
// or 1.
typedef uint32_t WGPUBool;

// Strings cross the boundary as pointer plus length in both directions. Text the library hands to
// a callback is read through its length, not up to a null.
typedef struct WGPUStringView {
  char const* data;
  size_t length;
} WGPUStringView;

// Each object is a pointer to a struct that is declared but never defined. The compiler keeps the
// handle types apart (a WGPUBuffer can't pass as a WGPUTexture), and no code outside the library
// can look inside one. A null pointer is the empty handle.
typedef struct WGPUInstanceImpl* WGPUInstance;
typedef struct WGPUSurfaceImpl* WGPUSurface;
typedef struct WGPUAdapterImpl* WGPUAdapter;
typedef struct WGPUDeviceImpl* WGPUDevice;
typedef struct WGPUBufferImpl* WGPUBuffer;
typedef struct WGPUTextureImpl* WGPUTexture;
typedef struct WGPUSamplerImpl* WGPUSampler;
typedef struct WGPUShaderModuleImpl* WGPUShaderModule;
typedef struct WGPUBindGroupLayoutImpl* WGPUBindGroupLayout;
typedef struct WGPUBindGroupImpl* WGPUBindGroup;
typedef struct WGPUTextureViewImpl* WGPUTextureView;
typedef struct WGPUPipelineLayoutImpl* WGPUPipelineLayout;
typedef struct WGPURenderPipelineImpl* WGPURenderPipeline;
typedef struct WGPUComputePipelineImpl* WGPUComputePipeline;
typedef struct WGPUCommandEncoderImpl* WGPUCommandEncoder;
typedef struct WGPUQueueImpl* WGPUQueue;
typedef struct WGPUCommandBufferImpl* WGPUCommandBuffer;
typedef struct WGPURenderPassEncoderImpl* WGPURenderPassEncoder;
typedef struct WGPUQuerySetImpl* WGPUQuerySet;
typedef struct WGPUComputePassEncoderImpl* WGPUComputePassEncoder;
// Forward declarations of the structs, so their typedef names can be used before the definitions
// below and descriptors can point at one another in any order.
typedef struct WGPURequestAdapterCallbackInfo WGPURequestAdapterCallbackInfo;
typedef struct WGPUDeviceLostCallbackInfo WGPUDeviceLostCallbackInfo;
typedef struct WGPUUncapturedErrorCallbackInfo WGPUUncapturedErrorCallbackInfo;
typedef struct WGPURequestDeviceCallbackInfo WGPURequestDeviceCallbackInfo;
typedef struct WGPUPopErrorScopeCallbackInfo WGPUPopErrorScopeCallbackInfo;
typedef struct WGPUQueueWorkDoneCallbackInfo WGPUQueueWorkDoneCallbackInfo;
typedef struct WGPUBufferMapCallbackInfo WGPUBufferMapCallbackInfo;
typedef struct WGPUCompilationInfoCallbackInfo WGPUCompilationInfoCallbackInfo;
typedef struct WGPUInstanceCapabilities WGPUInstanceCapabilities;
typedef struct WGPUInstanceDescriptor WGPUInstanceDescriptor;
typedef struct WGPUFuture WGPUFuture;
typedef struct WGPURequestAdapterOptions WGPURequestAdapterOptions;
typedef struct WGPUFutureWaitInfo WGPUFutureWaitInfo;
typedef struct WGPUSurfaceDescriptor WGPUSurfaceDescriptor;
typedef struct WGPUAdapterInfo WGPUAdapterInfo;
typedef struct WGPULimits WGPULimits;
typedef struct WGPUQueueDescriptor WGPUQueueDescriptor;
typedef struct WGPUDeviceDescriptor WGPUDeviceDescriptor;
typedef struct WGPUBufferDescriptor WGPUBufferDescriptor;
typedef struct WGPUExtent3D WGPUExtent3D;
typedef struct WGPUTextureDescriptor WGPUTextureDescriptor;
typedef struct WGPUSamplerDescriptor WGPUSamplerDescriptor;
typedef struct WGPUShaderModuleDescriptor WGPUShaderModuleDescriptor;
typedef struct WGPUBufferBindingLayout WGPUBufferBindingLayout;
typedef struct WGPUSamplerBindingLayout WGPUSamplerBindingLayout;
typedef struct WGPUTextureBindingLayout WGPUTextureBindingLayout;
typedef struct WGPUStorageTextureBindingLayout WGPUStorageTextureBindingLayout;
typedef struct WGPUBindGroupLayoutEntry WGPUBindGroupLayoutEntry;
typedef struct WGPUBindGroupLayoutDescriptor WGPUBindGroupLayoutDescriptor;
typedef struct WGPUBindGroupEntry WGPUBindGroupEntry;
typedef struct WGPUBindGroupDescriptor WGPUBindGroupDescriptor;
typedef struct WGPUPipelineLayoutDescriptor WGPUPipelineLayoutDescriptor;
typedef struct WGPUConstantEntry WGPUConstantEntry;
typedef struct WGPUVertexAttribute WGPUVertexAttribute;
typedef struct WGPUVertexBufferLayout WGPUVertexBufferLayout;
typedef struct WGPUVertexState WGPUVertexState;
typedef struct WGPUPrimitiveState WGPUPrimitiveState;
typedef struct WGPUStencilFaceState WGPUStencilFaceState;
typedef struct WGPUDepthStencilState WGPUDepthStencilState;
typedef struct WGPUMultisampleState WGPUMultisampleState;
typedef struct WGPUBlendComponent WGPUBlendComponent;
typedef struct WGPUBlendState WGPUBlendState;
typedef struct WGPUColorTargetState WGPUColorTargetState;
typedef struct WGPUFragmentState WGPUFragmentState;
typedef struct WGPURenderPipelineDescriptor WGPURenderPipelineDescriptor;
typedef struct WGPUComputeState WGPUComputeState;
typedef struct WGPUComputePipelineDescriptor WGPUComputePipelineDescriptor;
typedef struct WGPUCommandEncoderDescriptor WGPUCommandEncoderDescriptor;
typedef struct WGPUOrigin3D WGPUOrigin3D;
typedef struct WGPUTexelCopyTextureInfo WGPUTexelCopyTextureInfo;
typedef struct WGPUTexelCopyBufferLayout WGPUTexelCopyBufferLayout;
typedef struct WGPUTextureViewDescriptor WGPUTextureViewDescriptor;
typedef struct WGPUCompilationMessage WGPUCompilationMessage;
typedef struct WGPUCompilationInfo WGPUCompilationInfo;
typedef struct WGPUColor WGPUColor;
typedef struct WGPURenderPassColorAttachment WGPURenderPassColorAttachment;
typedef struct WGPURenderPassDepthStencilAttachment WGPURenderPassDepthStencilAttachment;
typedef struct WGPUPassTimestampWrites WGPUPassTimestampWrites;
typedef struct WGPURenderPassDescriptor WGPURenderPassDescriptor;
typedef struct WGPUComputePassDescriptor WGPUComputePassDescriptor;
typedef struct WGPUTexelCopyBufferInfo WGPUTexelCopyBufferInfo;
typedef struct WGPUCommandBufferDescriptor WGPUCommandBufferDescriptor;
typedef struct WGPUSurfaceConfiguration WGPUSurfaceConfiguration;
typedef struct WGPUSurfaceCapabilities WGPUSurfaceCapabilities;
typedef struct WGPUSurfaceTexture WGPUSurfaceTexture;
typedef struct WGPUSupportedFeatures WGPUSupportedFeatures;
typedef struct WGPUShaderSourceWGSL WGPUShaderSourceWGSL;
typedef struct WGPUSurfaceSourceXlibWindow WGPUSurfaceSourceXlibWindow;

// Every enum ends in a Force32 member of 0x7FFFFFFF, which gives it the 32-bit representation the
// library reads. Where an enum has an Undefined member it is 0, so a field left by a `= {}` zero
// fill hands that choice to the library. An example is featureLevel in WGPURequestAdapterOptions.
typedef enum WGPUFeatureLevel {
  WGPUFeatureLevel_Undefined = 0x00000000,
  WGPUFeatureLevel_Compatibility = 0x00000001,
  WGPUFeatureLevel_Core = 0x00000002,
  WGPUFeatureLevel_Force32 = 0x7FFFFFFF
} WGPUFeatureLevel;
typedef enum WGPUPowerPreference {
  WGPUPowerPreference_Undefined = 0x00000000,
  WGPUPowerPreference_LowPower = 0x00000001,
  WGPUPowerPreference_HighPerformance = 0x00000002,
  WGPUPowerPreference_Force32 = 0x7FFFFFFF
} WGPUPowerPreference;
// backendType in WGPURequestAdapterOptions takes one of these. Left at Undefined by zero fill, it
// lets the library choose. The same type reports the chosen backend in WGPUAdapterInfo.
typedef enum WGPUBackendType {
  WGPUBackendType_Undefined = 0x00000000,
  WGPUBackendType_Null = 0x00000001,
  WGPUBackendType_WebGPU = 0x00000002,
  WGPUBackendType_D3D11 = 0x00000003,
  WGPUBackendType_D3D12 = 0x00000004,
  WGPUBackendType_Metal = 0x00000005,
  WGPUBackendType_Vulkan = 0x00000006,
  WGPUBackendType_OpenGL = 0x00000007,
  WGPUBackendType_OpenGLES = 0x00000008,
  WGPUBackendType_Force32 = 0x7FFFFFFF
} WGPUBackendType;
// Status enums start at 1 and have no 0 member. A status still at its zero-filled value matches no
// named case and can't be read as Success.
typedef enum WGPURequestAdapterStatus {
  WGPURequestAdapterStatus_Success = 0x00000001,
  WGPURequestAdapterStatus_CallbackCancelled = 0x00000002,
  WGPURequestAdapterStatus_Unavailable = 0x00000003,
  WGPURequestAdapterStatus_Error = 0x00000004,
  WGPURequestAdapterStatus_Force32 = 0x7FFFFFFF
} WGPURequestAdapterStatus;
// The outcome of waiting on futures. Only Success means the wait saw a future complete; TimedOut
// and Error leave the callbacks not yet run.
typedef enum WGPUWaitStatus {
  WGPUWaitStatus_Success = 0x00000001,
  WGPUWaitStatus_TimedOut = 0x00000002,
  WGPUWaitStatus_Error = 0x00000003,
  WGPUWaitStatus_Force32 = 0x7FFFFFFF
} WGPUWaitStatus;
typedef enum WGPUStatus {
  WGPUStatus_Success = 0x00000001,
  WGPUStatus_Error = 0x00000002,
  WGPUStatus_Force32 = 0x7FFFFFFF
} WGPUStatus;
// Reported in WGPUAdapterInfo.adapterType. Unknown is a named value of its own, so 0 never appears
// in a valid report.
typedef enum WGPUAdapterType {
  WGPUAdapterType_DiscreteGPU = 0x00000001,
  WGPUAdapterType_IntegratedGPU = 0x00000002,
  WGPUAdapterType_CPU = 0x00000003,
  WGPUAdapterType_Unknown = 0x00000004,
  WGPUAdapterType_Force32 = 0x7FFFFFFF
} WGPUAdapterType;
// Numbered as this build has them, which differs from later headers.
typedef enum WGPUFeatureName {
  // The library compares requiredFeatures and WGPUSupportedFeatures against these numbers, so a
  // feature must be named through its constant here. TimestampQuery is the one a device needs
  // before PassTimestamps can create its query set.
  WGPUFeatureName_DepthClipControl = 0x00000001,
  WGPUFeatureName_Depth32FloatStencil8 = 0x00000002,
  WGPUFeatureName_TimestampQuery = 0x00000003,
  WGPUFeatureName_TextureCompressionBC = 0x00000004,
  WGPUFeatureName_TextureCompressionBCSliced3D = 0x00000005,
  WGPUFeatureName_TextureCompressionETC2 = 0x00000006,
  WGPUFeatureName_TextureCompressionASTC = 0x00000007,
  WGPUFeatureName_TextureCompressionASTCSliced3D = 0x00000008,
  WGPUFeatureName_IndirectFirstInstance = 0x00000009,
  WGPUFeatureName_ShaderF16 = 0x0000000A,
  WGPUFeatureName_RG11B10UfloatRenderable = 0x0000000B,
  WGPUFeatureName_BGRA8UnormStorage = 0x0000000C,
  WGPUFeatureName_Float32Filterable = 0x0000000D,
  WGPUFeatureName_Float32Blendable = 0x0000000E,
  WGPUFeatureName_ClipDistances = 0x0000000F,
  WGPUFeatureName_DualSourceBlending = 0x00000010,
  WGPUFeatureName_Subgroups = 0x00000011,
  WGPUFeatureName_CoreFeaturesAndLimits = 0x00000012,
  WGPUFeatureName_Force32 = 0x7FFFFFFF
} WGPUFeatureName;
// Passed to the device-lost callback. Destroyed follows a deliberate destroy, and FailedCreation
// means the device never came up.
typedef enum WGPUDeviceLostReason {
  WGPUDeviceLostReason_Unknown = 0x00000001,
  WGPUDeviceLostReason_Destroyed = 0x00000002,
  WGPUDeviceLostReason_CallbackCancelled = 0x00000003,
  WGPUDeviceLostReason_FailedCreation = 0x00000004,
  WGPUDeviceLostReason_Force32 = 0x7FFFFFFF
} WGPUDeviceLostReason;
// NoError is 1, not 0. It is what a popped error scope reports, together with a Success status,
// when nothing inside the scope failed.
typedef enum WGPUErrorType {
  WGPUErrorType_NoError = 0x00000001,
  WGPUErrorType_Validation = 0x00000002,
  WGPUErrorType_OutOfMemory = 0x00000003,
  WGPUErrorType_Internal = 0x00000004,
  WGPUErrorType_Unknown = 0x00000005,
  WGPUErrorType_Force32 = 0x7FFFFFFF
} WGPUErrorType;
typedef enum WGPURequestDeviceStatus {
  WGPURequestDeviceStatus_Success = 0x00000001,
  WGPURequestDeviceStatus_CallbackCancelled = 0x00000002,
  WGPURequestDeviceStatus_Error = 0x00000003,
  WGPURequestDeviceStatus_Force32 = 0x7FFFFFFF
} WGPURequestDeviceStatus;
typedef enum WGPUTextureDimension {
  WGPUTextureDimension_Undefined = 0x00000000,
  WGPUTextureDimension_1D = 0x00000001,
  WGPUTextureDimension_2D = 0x00000002,
  WGPUTextureDimension_3D = 0x00000003,
  WGPUTextureDimension_Force32 = 0x7FFFFFFF
} WGPUTextureDimension;
// Of these formats, readback's bytesPerTexel knows only the four 8-bit RGBA/BGRA variants,
// RG11B10Ufloat, R32Float, RGBA16Float and RGBA32Float, at 4, 4, 4, 8 and 16 bytes; any other
// gives 0. Each Srgb format shares the texel size of its linear twin, for example BGRA8UnormSrgb
// at 4.
typedef enum WGPUTextureFormat {
  WGPUTextureFormat_Undefined = 0x00000000,
  WGPUTextureFormat_R8Unorm = 0x00000001,
  WGPUTextureFormat_R8Snorm = 0x00000002,
  WGPUTextureFormat_R8Uint = 0x00000003,
  WGPUTextureFormat_R8Sint = 0x00000004,
  WGPUTextureFormat_R16Uint = 0x00000005,
  WGPUTextureFormat_R16Sint = 0x00000006,
  WGPUTextureFormat_R16Float = 0x00000007,
  WGPUTextureFormat_RG8Unorm = 0x00000008,
  WGPUTextureFormat_RG8Snorm = 0x00000009,
  WGPUTextureFormat_RG8Uint = 0x0000000A,
  WGPUTextureFormat_RG8Sint = 0x0000000B,
  WGPUTextureFormat_R32Float = 0x0000000C,
  WGPUTextureFormat_R32Uint = 0x0000000D,
  WGPUTextureFormat_R32Sint = 0x0000000E,
  WGPUTextureFormat_RG16Uint = 0x0000000F,
  WGPUTextureFormat_RG16Sint = 0x00000010,
  WGPUTextureFormat_RG16Float = 0x00000011,
  WGPUTextureFormat_RGBA8Unorm = 0x00000012,
  WGPUTextureFormat_RGBA8UnormSrgb = 0x00000013,
  WGPUTextureFormat_RGBA8Snorm = 0x00000014,
  WGPUTextureFormat_RGBA8Uint = 0x00000015,
  WGPUTextureFormat_RGBA8Sint = 0x00000016,
  WGPUTextureFormat_BGRA8Unorm = 0x00000017,
  WGPUTextureFormat_BGRA8UnormSrgb = 0x00000018,
  WGPUTextureFormat_RGB10A2Uint = 0x00000019,
  WGPUTextureFormat_RGB10A2Unorm = 0x0000001A,
  WGPUTextureFormat_RG11B10Ufloat = 0x0000001B,
  WGPUTextureFormat_RGB9E5Ufloat = 0x0000001C,
  WGPUTextureFormat_RG32Float = 0x0000001D,
  WGPUTextureFormat_RG32Uint = 0x0000001E,
  WGPUTextureFormat_RG32Sint = 0x0000001F,
  WGPUTextureFormat_RGBA16Uint = 0x00000020,
  WGPUTextureFormat_RGBA16Sint = 0x00000021,
  WGPUTextureFormat_RGBA16Float = 0x00000022,
  WGPUTextureFormat_RGBA32Float = 0x00000023,
  WGPUTextureFormat_RGBA32Uint = 0x00000024,
  WGPUTextureFormat_RGBA32Sint = 0x00000025,
  WGPUTextureFormat_Stencil8 = 0x00000026,
  WGPUTextureFormat_Depth16Unorm = 0x00000027,
  WGPUTextureFormat_Depth24Plus = 0x00000028,
  WGPUTextureFormat_Depth24PlusStencil8 = 0x00000029,
  WGPUTextureFormat_Depth32Float = 0x0000002A,
  WGPUTextureFormat_Depth32FloatStencil8 = 0x0000002B,
  WGPUTextureFormat_BC1RGBAUnorm = 0x0000002C,
  WGPUTextureFormat_BC1RGBAUnormSrgb = 0x0000002D,
  WGPUTextureFormat_BC2RGBAUnorm = 0x0000002E,
  WGPUTextureFormat_BC2RGBAUnormSrgb = 0x0000002F,
  WGPUTextureFormat_BC3RGBAUnorm = 0x00000030,
  WGPUTextureFormat_BC3RGBAUnormSrgb = 0x00000031,
  WGPUTextureFormat_BC4RUnorm = 0x00000032,
  WGPUTextureFormat_BC4RSnorm = 0x00000033,
  WGPUTextureFormat_BC5RGUnorm = 0x00000034,
  WGPUTextureFormat_BC5RGSnorm = 0x00000035,
  WGPUTextureFormat_BC6HRGBUfloat = 0x00000036,
  WGPUTextureFormat_BC6HRGBFloat = 0x00000037,
  WGPUTextureFormat_BC7RGBAUnorm = 0x00000038,
  WGPUTextureFormat_BC7RGBAUnormSrgb = 0x00000039,
  WGPUTextureFormat_ETC2RGB8Unorm = 0x0000003A,
  WGPUTextureFormat_ETC2RGB8UnormSrgb = 0x0000003B,
  WGPUTextureFormat_ETC2RGB8A1Unorm = 0x0000003C,
  WGPUTextureFormat_ETC2RGB8A1UnormSrgb = 0x0000003D,
  WGPUTextureFormat_ETC2RGBA8Unorm = 0x0000003E,
  WGPUTextureFormat_ETC2RGBA8UnormSrgb = 0x0000003F,
  WGPUTextureFormat_EACR11Unorm = 0x00000040,
  WGPUTextureFormat_EACR11Snorm = 0x00000041,
  WGPUTextureFormat_EACRG11Unorm = 0x00000042,
  WGPUTextureFormat_EACRG11Snorm = 0x00000043,
  WGPUTextureFormat_ASTC4x4Unorm = 0x00000044,
  WGPUTextureFormat_ASTC4x4UnormSrgb = 0x00000045,
  WGPUTextureFormat_ASTC5x4Unorm = 0x00000046,
  WGPUTextureFormat_ASTC5x4UnormSrgb = 0x00000047,
  WGPUTextureFormat_ASTC5x5Unorm = 0x00000048,
  WGPUTextureFormat_ASTC5x5UnormSrgb = 0x00000049,
  WGPUTextureFormat_ASTC6x5Unorm = 0x0000004A,
  WGPUTextureFormat_ASTC6x5UnormSrgb = 0x0000004B,
  WGPUTextureFormat_ASTC6x6Unorm = 0x0000004C,
  WGPUTextureFormat_ASTC6x6UnormSrgb = 0x0000004D,
  WGPUTextureFormat_ASTC8x5Unorm = 0x0000004E,
  WGPUTextureFormat_ASTC8x5UnormSrgb = 0x0000004F,
  WGPUTextureFormat_ASTC8x6Unorm = 0x00000050,
  WGPUTextureFormat_ASTC8x6UnormSrgb = 0x00000051,
  WGPUTextureFormat_ASTC8x8Unorm = 0x00000052,
  WGPUTextureFormat_ASTC8x8UnormSrgb = 0x00000053,
  WGPUTextureFormat_ASTC10x5Unorm = 0x00000054,
  WGPUTextureFormat_ASTC10x5UnormSrgb = 0x00000055,
  WGPUTextureFormat_ASTC10x6Unorm = 0x00000056,
  WGPUTextureFormat_ASTC10x6UnormSrgb = 0x00000057,
  WGPUTextureFormat_ASTC10x8Unorm = 0x00000058,
  WGPUTextureFormat_ASTC10x8UnormSrgb = 0x00000059,
  WGPUTextureFormat_ASTC10x10Unorm = 0x0000005A,
  WGPUTextureFormat_ASTC10x10UnormSrgb = 0x0000005B,
  WGPUTextureFormat_ASTC12x10Unorm = 0x0000005C,
  WGPUTextureFormat_ASTC12x10UnormSrgb = 0x0000005D,
  WGPUTextureFormat_ASTC12x12Unorm = 0x0000005E,
  WGPUTextureFormat_ASTC12x12UnormSrgb = 0x0000005F,
  WGPUTextureFormat_Force32 = 0x7FFFFFFF
} WGPUTextureFormat;
typedef enum WGPUAddressMode {
  WGPUAddressMode_Undefined = 0x00000000,
  WGPUAddressMode_ClampToEdge = 0x00000001,
  WGPUAddressMode_Repeat = 0x00000002,
  WGPUAddressMode_MirrorRepeat = 0x00000003,
  WGPUAddressMode_Force32 = 0x7FFFFFFF
} WGPUAddressMode;
typedef enum WGPUFilterMode {
  WGPUFilterMode_Undefined = 0x00000000,
  WGPUFilterMode_Nearest = 0x00000001,
  WGPUFilterMode_Linear = 0x00000002,
  WGPUFilterMode_Force32 = 0x7FFFFFFF
} WGPUFilterMode;
typedef enum WGPUMipmapFilterMode {
  WGPUMipmapFilterMode_Undefined = 0x00000000,
  WGPUMipmapFilterMode_Nearest = 0x00000001,
  WGPUMipmapFilterMode_Linear = 0x00000002,
  WGPUMipmapFilterMode_Force32 = 0x7FFFFFFF
} WGPUMipmapFilterMode;
// In WGPUSamplerDescriptor.compare, Undefined makes an ordinary sampler and any other value makes
// a comparison sampler. In WGPUDepthStencilState.depthCompare, this enum decides which fragments
// pass the depth test.
typedef enum WGPUCompareFunction {
  WGPUCompareFunction_Undefined = 0x00000000,
  WGPUCompareFunction_Never = 0x00000001,
  WGPUCompareFunction_Less = 0x00000002,
  WGPUCompareFunction_Equal = 0x00000003,
  WGPUCompareFunction_LessEqual = 0x00000004,
  WGPUCompareFunction_Greater = 0x00000005,
  WGPUCompareFunction_NotEqual = 0x00000006,
  WGPUCompareFunction_GreaterEqual = 0x00000007,
  WGPUCompareFunction_Always = 0x00000008,
  WGPUCompareFunction_Force32 = 0x7FFFFFFF
} WGPUCompareFunction;
typedef enum WGPUBufferBindingType {
  WGPUBufferBindingType_BindingNotUsed = 0x00000000,
  WGPUBufferBindingType_Undefined = 0x00000001,
  WGPUBufferBindingType_Uniform = 0x00000002,
  WGPUBufferBindingType_Storage = 0x00000003,
  WGPUBufferBindingType_ReadOnlyStorage = 0x00000004,
  WGPUBufferBindingType_Force32 = 0x7FFFFFFF
} WGPUBufferBindingType;
typedef enum WGPUSamplerBindingType {
  WGPUSamplerBindingType_BindingNotUsed = 0x00000000,
  WGPUSamplerBindingType_Undefined = 0x00000001,
  WGPUSamplerBindingType_Filtering = 0x00000002,
  WGPUSamplerBindingType_NonFiltering = 0x00000003,
  WGPUSamplerBindingType_Comparison = 0x00000004,
  WGPUSamplerBindingType_Force32 = 0x7FFFFFFF
} WGPUSamplerBindingType;
typedef enum WGPUTextureSampleType {
  WGPUTextureSampleType_BindingNotUsed = 0x00000000,
  WGPUTextureSampleType_Undefined = 0x00000001,
  WGPUTextureSampleType_Float = 0x00000002,
  WGPUTextureSampleType_UnfilterableFloat = 0x00000003,
  WGPUTextureSampleType_Depth = 0x00000004,
  WGPUTextureSampleType_Sint = 0x00000005,
  WGPUTextureSampleType_Uint = 0x00000006,
  WGPUTextureSampleType_Force32 = 0x7FFFFFFF
} WGPUTextureSampleType;
// Undefined lets a view take its dimension from the texture. A null view descriptor, as
// HeadlessTarget passes, makes a 2D view of a 2D texture.
typedef enum WGPUTextureViewDimension {
  WGPUTextureViewDimension_Undefined = 0x00000000,
  WGPUTextureViewDimension_1D = 0x00000001,
  WGPUTextureViewDimension_2D = 0x00000002,
  WGPUTextureViewDimension_2DArray = 0x00000003,
  WGPUTextureViewDimension_Cube = 0x00000004,
  WGPUTextureViewDimension_CubeArray = 0x00000005,
  WGPUTextureViewDimension_3D = 0x00000006,
  WGPUTextureViewDimension_Force32 = 0x7FFFFFFF
} WGPUTextureViewDimension;
typedef enum WGPUStorageTextureAccess {
  WGPUStorageTextureAccess_BindingNotUsed = 0x00000000,
  WGPUStorageTextureAccess_Undefined = 0x00000001,
  WGPUStorageTextureAccess_WriteOnly = 0x00000002,
  WGPUStorageTextureAccess_ReadOnly = 0x00000003,
  WGPUStorageTextureAccess_ReadWrite = 0x00000004,
  WGPUStorageTextureAccess_Force32 = 0x7FFFFFFF
} WGPUStorageTextureAccess;
typedef enum WGPUVertexStepMode {
  WGPUVertexStepMode_Undefined = 0x00000000,
  WGPUVertexStepMode_Vertex = 0x00000001,
  WGPUVertexStepMode_Instance = 0x00000002,
  WGPUVertexStepMode_Force32 = 0x7FFFFFFF
} WGPUVertexStepMode;
// There is no 0 or Undefined member, so every WGPUVertexAttribute must have its format written. A
// zero-filled attribute names no format at all.
typedef enum WGPUVertexFormat {
  WGPUVertexFormat_Uint8 = 0x00000001,
  WGPUVertexFormat_Uint8x2 = 0x00000002,
  WGPUVertexFormat_Uint8x4 = 0x00000003,
  WGPUVertexFormat_Sint8 = 0x00000004,
  WGPUVertexFormat_Sint8x2 = 0x00000005,
  WGPUVertexFormat_Sint8x4 = 0x00000006,
  WGPUVertexFormat_Unorm8 = 0x00000007,
  WGPUVertexFormat_Unorm8x2 = 0x00000008,
  WGPUVertexFormat_Unorm8x4 = 0x00000009,
  WGPUVertexFormat_Snorm8 = 0x0000000A,
  WGPUVertexFormat_Snorm8x2 = 0x0000000B,
  WGPUVertexFormat_Snorm8x4 = 0x0000000C,
  WGPUVertexFormat_Uint16 = 0x0000000D,
  WGPUVertexFormat_Uint16x2 = 0x0000000E,
  WGPUVertexFormat_Uint16x4 = 0x0000000F,
  WGPUVertexFormat_Sint16 = 0x00000010,
  WGPUVertexFormat_Sint16x2 = 0x00000011,
  WGPUVertexFormat_Sint16x4 = 0x00000012,
  WGPUVertexFormat_Unorm16 = 0x00000013,
  WGPUVertexFormat_Unorm16x2 = 0x00000014,
  WGPUVertexFormat_Unorm16x4 = 0x00000015,
  WGPUVertexFormat_Snorm16 = 0x00000016,
  WGPUVertexFormat_Snorm16x2 = 0x00000017,
  WGPUVertexFormat_Snorm16x4 = 0x00000018,
  WGPUVertexFormat_Float16 = 0x00000019,
  WGPUVertexFormat_Float16x2 = 0x0000001A,
  WGPUVertexFormat_Float16x4 = 0x0000001B,
  WGPUVertexFormat_Float32 = 0x0000001C,
  WGPUVertexFormat_Float32x2 = 0x0000001D,
  WGPUVertexFormat_Float32x3 = 0x0000001E,
  WGPUVertexFormat_Float32x4 = 0x0000001F,
  WGPUVertexFormat_Uint32 = 0x00000020,
  WGPUVertexFormat_Uint32x2 = 0x00000021,
  WGPUVertexFormat_Uint32x3 = 0x00000022,
  WGPUVertexFormat_Uint32x4 = 0x00000023,
  WGPUVertexFormat_Sint32 = 0x00000024,
  WGPUVertexFormat_Sint32x2 = 0x00000025,
  WGPUVertexFormat_Sint32x3 = 0x00000026,
  WGPUVertexFormat_Sint32x4 = 0x00000027,
  WGPUVertexFormat_Unorm1010102 = 0x00000028,
  WGPUVertexFormat_Unorm8x4BGRA = 0x00000029,
  WGPUVertexFormat_Force32 = 0x7FFFFFFF
} WGPUVertexFormat;
// Undefined, as left by zero fill, means a triangle list. stripIndexFormat matters only for the
// two strip topologies.
typedef enum WGPUPrimitiveTopology {
  WGPUPrimitiveTopology_Undefined = 0x00000000,
  WGPUPrimitiveTopology_PointList = 0x00000001,
  WGPUPrimitiveTopology_LineList = 0x00000002,
  WGPUPrimitiveTopology_LineStrip = 0x00000003,
  WGPUPrimitiveTopology_TriangleList = 0x00000004,
  WGPUPrimitiveTopology_TriangleStrip = 0x00000005,
  WGPUPrimitiveTopology_Force32 = 0x7FFFFFFF
} WGPUPrimitiveTopology;
typedef enum WGPUIndexFormat {
  WGPUIndexFormat_Undefined = 0x00000000,
  WGPUIndexFormat_Uint16 = 0x00000001,
  WGPUIndexFormat_Uint32 = 0x00000002,
  WGPUIndexFormat_Force32 = 0x7FFFFFFF
} WGPUIndexFormat;
typedef enum WGPUFrontFace {
  WGPUFrontFace_Undefined = 0x00000000,
  WGPUFrontFace_CCW = 0x00000001,
  WGPUFrontFace_CW = 0x00000002,
  WGPUFrontFace_Force32 = 0x7FFFFFFF
} WGPUFrontFace;
typedef enum WGPUCullMode {
  WGPUCullMode_Undefined = 0x00000000,
  WGPUCullMode_None = 0x00000001,
  WGPUCullMode_Front = 0x00000002,
  WGPUCullMode_Back = 0x00000003,
  WGPUCullMode_Force32 = 0x7FFFFFFF
} WGPUCullMode;
// Here False is 0 and Undefined is 2. A zero-filled WGPUDepthStencilState therefore has
// depthWriteEnabled False, and leaving it unset means writing Undefined explicitly.
typedef enum WGPUOptionalBool {
  WGPUOptionalBool_False = 0x00000000,
  WGPUOptionalBool_True = 0x00000001,
  WGPUOptionalBool_Undefined = 0x00000002,
  WGPUOptionalBool_Force32 = 0x7FFFFFFF
} WGPUOptionalBool;
typedef enum WGPUStencilOperation {
  WGPUStencilOperation_Undefined = 0x00000000,
  WGPUStencilOperation_Keep = 0x00000001,
  WGPUStencilOperation_Zero = 0x00000002,
  WGPUStencilOperation_Replace = 0x00000003,
  WGPUStencilOperation_Invert = 0x00000004,
  WGPUStencilOperation_IncrementClamp = 0x00000005,
  WGPUStencilOperation_DecrementClamp = 0x00000006,
  WGPUStencilOperation_IncrementWrap = 0x00000007,
  WGPUStencilOperation_DecrementWrap = 0x00000008,
  WGPUStencilOperation_Force32 = 0x7FFFFFFF
} WGPUStencilOperation;
typedef enum WGPUBlendOperation {
  WGPUBlendOperation_Undefined = 0x00000000,
  WGPUBlendOperation_Add = 0x00000001,
  WGPUBlendOperation_Subtract = 0x00000002,
  WGPUBlendOperation_ReverseSubtract = 0x00000003,
  WGPUBlendOperation_Min = 0x00000004,
  WGPUBlendOperation_Max = 0x00000005,
  WGPUBlendOperation_Force32 = 0x7FFFFFFF
} WGPUBlendOperation;
// The Src1 family reads a second fragment output and can only be used on a device with the
// DualSourceBlending feature.
typedef enum WGPUBlendFactor {
  WGPUBlendFactor_Undefined = 0x00000000,
  WGPUBlendFactor_Zero = 0x00000001,
  WGPUBlendFactor_One = 0x00000002,
  WGPUBlendFactor_Src = 0x00000003,
  WGPUBlendFactor_OneMinusSrc = 0x00000004,
  WGPUBlendFactor_SrcAlpha = 0x00000005,
  WGPUBlendFactor_OneMinusSrcAlpha = 0x00000006,
  WGPUBlendFactor_Dst = 0x00000007,
  WGPUBlendFactor_OneMinusDst = 0x00000008,
  WGPUBlendFactor_DstAlpha = 0x00000009,
  WGPUBlendFactor_OneMinusDstAlpha = 0x0000000A,
  WGPUBlendFactor_SrcAlphaSaturated = 0x0000000B,
  WGPUBlendFactor_Constant = 0x0000000C,
  WGPUBlendFactor_OneMinusConstant = 0x0000000D,
  WGPUBlendFactor_Src1 = 0x0000000E,
  WGPUBlendFactor_OneMinusSrc1 = 0x0000000F,
  WGPUBlendFactor_Src1Alpha = 0x00000010,
  WGPUBlendFactor_OneMinusSrc1Alpha = 0x00000011,
  WGPUBlendFactor_Force32 = 0x7FFFFFFF
} WGPUBlendFactor;
// A pushed scope catches only errors of its own filter. compileWgsl pushes Validation, so an
// out-of-memory error during module creation passes that scope by.
typedef enum WGPUErrorFilter {
  WGPUErrorFilter_Validation = 0x00000001,
  WGPUErrorFilter_OutOfMemory = 0x00000002,
  WGPUErrorFilter_Internal = 0x00000003,
  WGPUErrorFilter_Force32 = 0x7FFFFFFF
} WGPUErrorFilter;
// Error is the status when there is no scope left to pop, so each pop must match an earlier push.
typedef enum WGPUPopErrorScopeStatus {
  WGPUPopErrorScopeStatus_Success = 0x00000001,
  WGPUPopErrorScopeStatus_CallbackCancelled = 0x00000002,
  WGPUPopErrorScopeStatus_Error = 0x00000003,
  WGPUPopErrorScopeStatus_Force32 = 0x7FFFFFFF
} WGPUPopErrorScopeStatus;
typedef enum WGPUTextureAspect {
  WGPUTextureAspect_Undefined = 0x00000000,
  WGPUTextureAspect_All = 0x00000001,
  WGPUTextureAspect_StencilOnly = 0x00000002,
  WGPUTextureAspect_DepthOnly = 0x00000003,
  WGPUTextureAspect_Force32 = 0x7FFFFFFF
} WGPUTextureAspect;
// Reported once all work submitted to the queue before the request has finished on the GPU.
typedef enum WGPUQueueWorkDoneStatus {
  WGPUQueueWorkDoneStatus_Success = 0x00000001,
  WGPUQueueWorkDoneStatus_CallbackCancelled = 0x00000002,
  WGPUQueueWorkDoneStatus_Error = 0x00000003,
  WGPUQueueWorkDoneStatus_Force32 = 0x7FFFFFFF
} WGPUQueueWorkDoneStatus;
// mapAndCopy treats every value but Success as a failed map and returns nothing. Aborted covers a
// buffer unmapped or destroyed before its map finished.
typedef enum WGPUMapAsyncStatus {
  WGPUMapAsyncStatus_Success = 0x00000001,
  WGPUMapAsyncStatus_CallbackCancelled = 0x00000002,
  WGPUMapAsyncStatus_Error = 0x00000003,
  WGPUMapAsyncStatus_Aborted = 0x00000004,
  WGPUMapAsyncStatus_Force32 = 0x7FFFFFFF
} WGPUMapAsyncStatus;
// Only Success is relied on; the other values follow the reference header.
typedef enum WGPUCreatePipelineAsyncStatus {
  WGPUCreatePipelineAsyncStatus_Success = 0x00000001,
  WGPUCreatePipelineAsyncStatus_CallbackCancelled = 0x00000002,
  WGPUCreatePipelineAsyncStatus_ValidationError = 0x00000003,
  WGPUCreatePipelineAsyncStatus_InternalError = 0x00000004,
  WGPUCreatePipelineAsyncStatus_Force32 = 0x7FFFFFFF
} WGPUCreatePipelineAsyncStatus;
// compileWgsl reads messages only on Success. Under CallbackCancelled its counts stay at 0, and
// the module is judged by the error scope alone.
typedef enum WGPUCompilationInfoRequestStatus {
  WGPUCompilationInfoRequestStatus_Success = 0x00000001,
  WGPUCompilationInfoRequestStatus_CallbackCancelled = 0x00000002,
  WGPUCompilationInfoRequestStatus_Force32 = 0x7FFFFFFF
} WGPUCompilationInfoRequestStatus;
// compileWgsl counts Error and Warning messages. Info messages are kept in the text under the kind
// "info" but counted in neither.
typedef enum WGPUCompilationMessageType {
  WGPUCompilationMessageType_Error = 0x00000001,
  WGPUCompilationMessageType_Warning = 0x00000002,
  WGPUCompilationMessageType_Info = 0x00000003,
  WGPUCompilationMessageType_Force32 = 0x7FFFFFFF
} WGPUCompilationMessageType;
// Undefined is 0 for both load and store ops, so a zero-filled color attachment has neither set.
// Each pass must write them, for example Clear with a clearValue and Store.
typedef enum WGPULoadOp {
  WGPULoadOp_Undefined = 0x00000000,
  WGPULoadOp_Load = 0x00000001,
  WGPULoadOp_Clear = 0x00000002,
  WGPULoadOp_Force32 = 0x7FFFFFFF
} WGPULoadOp;
typedef enum WGPUStoreOp {
  WGPUStoreOp_Undefined = 0x00000000,
  WGPUStoreOp_Store = 0x00000001,
  WGPUStoreOp_Discard = 0x00000002,
  WGPUStoreOp_Force32 = 0x7FFFFFFF
} WGPUStoreOp;
// Auto, not an Undefined member, is the 0 here, so a zero-filled WGPUSurfaceConfiguration asks the
// library to pick the alpha mode.
typedef enum WGPUCompositeAlphaMode {
  WGPUCompositeAlphaMode_Auto = 0x00000000,
  WGPUCompositeAlphaMode_Opaque = 0x00000001,
  WGPUCompositeAlphaMode_Premultiplied = 0x00000002,
  WGPUCompositeAlphaMode_Unpremultiplied = 0x00000003,
  WGPUCompositeAlphaMode_Inherit = 0x00000004,
  WGPUCompositeAlphaMode_Force32 = 0x7FFFFFFF
} WGPUCompositeAlphaMode;
// Undefined, as left by zero fill, leaves the choice to the library. Fifo waits for the display to
// take each frame, so presenting blocks once the queue of frames is full.
typedef enum WGPUPresentMode {
  WGPUPresentMode_Undefined = 0x00000000,
  WGPUPresentMode_Fifo = 0x00000001,
  WGPUPresentMode_FifoRelaxed = 0x00000002,
  WGPUPresentMode_Immediate = 0x00000003,
  WGPUPresentMode_Mailbox = 0x00000004,
  WGPUPresentMode_Force32 = 0x7FFFFFFF
} WGPUPresentMode;
// Only the two Success values come with a texture to render into. Suboptimal still presents
// correctly, while Outdated and Lost need the surface configured again before the next frame.
typedef enum WGPUSurfaceGetCurrentTextureStatus {
  WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal = 0x00000001,
  WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal = 0x00000002,
  WGPUSurfaceGetCurrentTextureStatus_Timeout = 0x00000003,
  WGPUSurfaceGetCurrentTextureStatus_Outdated = 0x00000004,
  WGPUSurfaceGetCurrentTextureStatus_Lost = 0x00000005,
  WGPUSurfaceGetCurrentTextureStatus_Error = 0x00000006,
  WGPUSurfaceGetCurrentTextureStatus_Force32 = 0x7FFFFFFF
} WGPUSurfaceGetCurrentTextureStatus;
// The tag in WGPUChainedStruct.sType, which the library reads to learn which struct a link really
// is. Each tag must sit only on its own struct, as compileWgsl pairs ShaderSourceWGSL with
// WGPUShaderSourceWGSL.
typedef enum WGPUSType {
  WGPUSType_ShaderSourceSPIRV = 0x00000001,
  WGPUSType_ShaderSourceWGSL = 0x00000002,
  WGPUSType_RenderPassMaxDrawCount = 0x00000003,
  WGPUSType_SurfaceSourceMetalLayer = 0x00000004,
  WGPUSType_SurfaceSourceWindowsHWND = 0x00000005,
  WGPUSType_SurfaceSourceXlibWindow = 0x00000006,
  WGPUSType_SurfaceSourceWaylandSurface = 0x00000007,
  WGPUSType_SurfaceSourceAndroidNativeWindow = 0x00000008,
  WGPUSType_SurfaceSourceXCBWindow = 0x00000009,
  WGPUSType_SurfaceColorManagement = 0x0000000A,
  WGPUSType_RequestAdapterWebXROptions = 0x0000000B,
  WGPUSType_DawnTogglesDescriptor = 0x0005000A,
  WGPUSType_Force32 = 0x7FFFFFFF
} WGPUSType;
// WaitAnyOnly callbacks run only inside a wait on the returned future, on the waiting thread.
// Readback and compileWgsl rely on this to point userdata1 at a local and read it once
// context.wait returns. AllowSpontaneous callbacks, by contrast, may run on any thread at any
// time.
typedef enum WGPUCallbackMode {
  WGPUCallbackMode_WaitAnyOnly = 0x00000001,
  WGPUCallbackMode_AllowProcessEvents = 0x00000002,
  WGPUCallbackMode_AllowSpontaneous = 0x00000003,
  WGPUCallbackMode_Force32 = 0x7FFFFFFF
} WGPUCallbackMode;

// One link in a descriptor's extension list, ending at a null next. An extension struct starts
// with this as its first member, so a pointer to that member is also a pointer to the whole
// struct, as in desc.nextInChain = &wgsl.chain.
typedef struct WGPUChainedStruct {
  struct WGPUChainedStruct* next;
  WGPUSType sType;
} WGPUChainedStruct;

// Dawn's extension: runtime switches by name, chained to a device descriptor.
typedef struct WGPUDawnTogglesDescriptor {
  // Tag this chain with WGPUSType_DawnTogglesDescriptor and link it from a device descriptor's
  // nextInChain. Each count gives the number of null-terminated names in the array after it.
  WGPUChainedStruct chain;
  size_t enabledToggleCount;
  const char* const* enabledToggles;
  size_t disabledToggleCount;
  const char* const* disabledToggles;
} WGPUDawnTogglesDescriptor;

// The readback staging buffers use MapRead | CopyDst, which is 1 | 8 = 9. A buffer given to
// readBuffer needs CopySrc, and one that takes resolved query results needs QueryResolve.
typedef WGPUFlags WGPUBufferUsage;
static const WGPUBufferUsage WGPUBufferUsage_None = 0x0000000000000000;
static const WGPUBufferUsage WGPUBufferUsage_MapRead = 0x0000000000000001;
static const WGPUBufferUsage WGPUBufferUsage_MapWrite = 0x0000000000000002;
static const WGPUBufferUsage WGPUBufferUsage_CopySrc = 0x0000000000000004;
static const WGPUBufferUsage WGPUBufferUsage_CopyDst = 0x0000000000000008;
static const WGPUBufferUsage WGPUBufferUsage_Index = 0x0000000000000010;
static const WGPUBufferUsage WGPUBufferUsage_Vertex = 0x0000000000000020;
static const WGPUBufferUsage WGPUBufferUsage_Uniform = 0x0000000000000040;
static const WGPUBufferUsage WGPUBufferUsage_Storage = 0x0000000000000080;
static const WGPUBufferUsage WGPUBufferUsage_Indirect = 0x0000000000000100;
static const WGPUBufferUsage WGPUBufferUsage_QueryResolve = 0x0000000000000200;
// HeadlessTarget combines RenderAttachment | CopySrc | CopyDst | TextureBinding, 0x10 | 0x1 | 0x2
// | 0x4 = 0x17. That lets it be drawn into, read back, copied into and sampled.
typedef WGPUFlags WGPUTextureUsage;
static const WGPUTextureUsage WGPUTextureUsage_None = 0x0000000000000000;
static const WGPUTextureUsage WGPUTextureUsage_CopySrc = 0x0000000000000001;
static const WGPUTextureUsage WGPUTextureUsage_CopyDst = 0x0000000000000002;
static const WGPUTextureUsage WGPUTextureUsage_TextureBinding = 0x0000000000000004;
static const WGPUTextureUsage WGPUTextureUsage_StorageBinding = 0x0000000000000008;
static const WGPUTextureUsage WGPUTextureUsage_RenderAttachment = 0x0000000000000010;
// Used as a WGPUBindGroupLayoutEntry's visibility. None, the zero fill, leaves the binding visible
// to no stage.
typedef WGPUFlags WGPUShaderStage;
static const WGPUShaderStage WGPUShaderStage_None = 0x0000000000000000;
static const WGPUShaderStage WGPUShaderStage_Vertex = 0x0000000000000001;
static const WGPUShaderStage WGPUShaderStage_Fragment = 0x0000000000000002;
static const WGPUShaderStage WGPUShaderStage_Compute = 0x0000000000000004;
// All is Red | Green | Blue | Alpha, 1 | 2 | 4 | 8 = 15. A zero-filled WGPUColorTargetState has
// writeMask None and writes no channel, so each target must set its mask.
typedef WGPUFlags WGPUColorWriteMask;
static const WGPUColorWriteMask WGPUColorWriteMask_None = 0x0000000000000000;
static const WGPUColorWriteMask WGPUColorWriteMask_Red = 0x0000000000000001;
static const WGPUColorWriteMask WGPUColorWriteMask_Green = 0x0000000000000002;
static const WGPUColorWriteMask WGPUColorWriteMask_Blue = 0x0000000000000004;
static const WGPUColorWriteMask WGPUColorWriteMask_Alpha = 0x0000000000000008;
static const WGPUColorWriteMask WGPUColorWriteMask_All = 0x000000000000000F;
// Readback maps only for Read. The buffer's usage must hold MapRead for that, or MapWrite for
// Write.
typedef WGPUFlags WGPUMapMode;
static const WGPUMapMode WGPUMapMode_None = 0x0000000000000000;
static const WGPUMapMode WGPUMapMode_Read = 0x0000000000000001;
static const WGPUMapMode WGPUMapMode_Write = 0x0000000000000002;
// Every callback gets back the two userdata pointers from its CallbackInfo struct untouched. This
// code passes a pointer to its result object in userdata1 and leaves userdata2 null. A message
// string belongs to the library and is read during the call.
typedef void (*WGPURequestAdapterCallback)(WGPURequestAdapterStatus status, WGPUAdapter adapter,
                                           WGPUStringView message, void* userdata1,
                                           void* userdata2);
typedef struct WGPURequestAdapterCallbackInfo {
  WGPUChainedStruct* nextInChain;
  WGPUCallbackMode mode;
  WGPURequestAdapterCallback callback;
  void* userdata1;
  void* userdata2;
} WGPURequestAdapterCallbackInfo;
typedef void (*WGPUDeviceLostCallback)(WGPUDevice const* device, WGPUDeviceLostReason reason,
                                       WGPUStringView message, void* userdata1, void* userdata2);
typedef struct WGPUDeviceLostCallbackInfo {
  WGPUChainedStruct* nextInChain;
  WGPUCallbackMode mode;
  WGPUDeviceLostCallback callback;
  void* userdata1;
  void* userdata2;
} WGPUDeviceLostCallbackInfo;
typedef void (*WGPUUncapturedErrorCallback)(WGPUDevice const* device, WGPUErrorType type,
                                            WGPUStringView message, void* userdata1,
                                            void* userdata2);
// Unlike the other callback infos, this has no mode. Uncaptured errors are tied to no future and
// are reported whenever an error escapes every error scope.
typedef struct WGPUUncapturedErrorCallbackInfo {
  WGPUChainedStruct* nextInChain;
  WGPUUncapturedErrorCallback callback;
  void* userdata1;
  void* userdata2;
} WGPUUncapturedErrorCallbackInfo;
typedef void (*WGPURequestDeviceCallback)(WGPURequestDeviceStatus status, WGPUDevice device,
                                          WGPUStringView message, void* userdata1, void* userdata2);
typedef struct WGPURequestDeviceCallbackInfo {
  WGPUChainedStruct* nextInChain;
  WGPUCallbackMode mode;
  WGPURequestDeviceCallback callback;
  void* userdata1;
  void* userdata2;
} WGPURequestDeviceCallbackInfo;
typedef void (*WGPUPopErrorScopeCallback)(WGPUPopErrorScopeStatus status, WGPUErrorType type,
                                          WGPUStringView message, void* userdata1, void* userdata2);
typedef struct WGPUPopErrorScopeCallbackInfo {
  WGPUChainedStruct* nextInChain;
  WGPUCallbackMode mode;
  WGPUPopErrorScopeCallback callback;
  void* userdata1;
  void* userdata2;
} WGPUPopErrorScopeCallbackInfo;
typedef void (*WGPUQueueWorkDoneCallback)(WGPUQueueWorkDoneStatus status, WGPUStringView message,
                                          void* userdata1, void* userdata2);
typedef struct WGPUQueueWorkDoneCallbackInfo {
  WGPUChainedStruct* nextInChain;
  WGPUCallbackMode mode;
  WGPUQueueWorkDoneCallback callback;
  void* userdata1;
  void* userdata2;
} WGPUQueueWorkDoneCallbackInfo;
typedef void (*WGPUBufferMapCallback)(WGPUMapAsyncStatus status, WGPUStringView message,
                                      void* userdata1, void* userdata2);
typedef struct WGPUBufferMapCallbackInfo {
  WGPUChainedStruct* nextInChain;
  WGPUCallbackMode mode;
  WGPUBufferMapCallback callback;
  void* userdata1;
  void* userdata2;
} WGPUBufferMapCallbackInfo;
typedef void (*WGPUCompilationInfoCallback)(WGPUCompilationInfoRequestStatus status,
                                            WGPUCompilationInfo const* compilationInfo,
                                            void* userdata1, void* userdata2);
// compileWgsl fills this with a WaitAnyOnly callback whose userdata1 points at the
// ShaderCompileResult being built.
typedef struct WGPUCompilationInfoCallbackInfo {
  WGPUChainedStruct* nextInChain;
  WGPUCallbackMode mode;
  WGPUCompilationInfoCallback callback;
  void* userdata1;
  void* userdata2;
} WGPUCompilationInfoCallbackInfo;
typedef void (*WGPUCreateRenderPipelineAsyncCallback)(WGPUCreatePipelineAsyncStatus status,
                                                      WGPURenderPipeline pipeline,
                                                      WGPUStringView message, void* userdata1,
                                                      void* userdata2);
// The pipeline arrives through the callback, and only a Success status comes with one.
typedef struct WGPUCreateRenderPipelineAsyncCallbackInfo {
  WGPUChainedStruct* nextInChain;
  WGPUCallbackMode mode;
  WGPUCreateRenderPipelineAsyncCallback callback;
  void* userdata1;
  void* userdata2;
} WGPUCreateRenderPipelineAsyncCallbackInfo;
typedef void (*WGPUCreateComputePipelineAsyncCallback)(WGPUCreatePipelineAsyncStatus status,
                                                       WGPUComputePipeline pipeline,
                                                       WGPUStringView message, void* userdata1,
                                                       void* userdata2);
typedef struct WGPUCreateComputePipelineAsyncCallbackInfo {
  WGPUChainedStruct* nextInChain;
  WGPUCallbackMode mode;
  WGPUCreateComputePipelineAsyncCallback callback;
  void* userdata1;
  void* userdata2;
} WGPUCreateComputePipelineAsyncCallbackInfo;
// This build predates instance features and limits: the descriptor embeds the capabilities.
typedef struct WGPUInstanceCapabilities {
  // timedWaitAnyEnable must be set when the instance is created before a wait may use a non-zero
  // timeout. timedWaitAnyMaxCount bounds how many futures one such wait may list.
  WGPUChainedStruct* nextInChain;
  WGPUBool timedWaitAnyEnable;
  size_t timedWaitAnyMaxCount;
} WGPUInstanceCapabilities;
typedef struct WGPUInstanceDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUInstanceCapabilities capabilities;
} WGPUInstanceDescriptor;
// Names one pending asynchronous operation. The id is opaque and is only ever handed back to a
// wait.
typedef struct WGPUFuture {
  uint64_t id;
} WGPUFuture;
typedef struct WGPURequestAdapterOptions {
  WGPUChainedStruct* nextInChain;
  WGPUFeatureLevel featureLevel;
  WGPUPowerPreference powerPreference;
  WGPUBool forceFallbackAdapter;
  WGPUBackendType backendType;
  WGPUSurface compatibleSurface;
} WGPURequestAdapterOptions;
// The wait sets completed for each listed future that finished, so one wait over several futures
// tells which of them did.
typedef struct WGPUFutureWaitInfo {
  WGPUFuture future;
  WGPUBool completed;
} WGPUFutureWaitInfo;
typedef struct WGPUSurfaceDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
} WGPUSurfaceDescriptor;
// Filled by the library. backendType and adapterType use the enums above, and the strings are read
// through their lengths.
typedef struct WGPUAdapterInfo {
  WGPUChainedStruct* nextInChain;
  WGPUStringView vendor;
  WGPUStringView architecture;
  WGPUStringView device;
  WGPUStringView description;
  WGPUBackendType backendType;
  WGPUAdapterType adapterType;
  uint32_t vendorID;
  uint32_t deviceID;
  uint32_t subgroupMinSize;
  uint32_t subgroupMaxSize;
} WGPUAdapterInfo;
// The limits a device is asked for or reports, in the library's field order. In requiredLimits, a
// field holding WGPU_LIMIT_U32_UNDEFINED or WGPU_LIMIT_U64_UNDEFINED asks for the default, which
// is not what a zero-filled struct asks for. The two binding sizes and maxBufferSize are 64-bit,
// as their undefined value is.
typedef struct WGPULimits {
  WGPUChainedStruct* nextInChain;
  uint32_t maxTextureDimension1D;
  uint32_t maxTextureDimension2D;
  uint32_t maxTextureDimension3D;
  uint32_t maxTextureArrayLayers;
  uint32_t maxBindGroups;
  uint32_t maxBindGroupsPlusVertexBuffers;
  uint32_t maxBindingsPerBindGroup;
  uint32_t maxDynamicUniformBuffersPerPipelineLayout;
  uint32_t maxDynamicStorageBuffersPerPipelineLayout;
  uint32_t maxSampledTexturesPerShaderStage;
  uint32_t maxSamplersPerShaderStage;
  uint32_t maxStorageBuffersPerShaderStage;
  uint32_t maxStorageTexturesPerShaderStage;
  uint32_t maxUniformBuffersPerShaderStage;
  uint64_t maxUniformBufferBindingSize;
  uint64_t maxStorageBufferBindingSize;
  uint32_t minUniformBufferOffsetAlignment;
  uint32_t minStorageBufferOffsetAlignment;
  uint32_t maxVertexBuffers;
  uint64_t maxBufferSize;
  uint32_t maxVertexAttributes;
  uint32_t maxVertexBufferArrayStride;
  uint32_t maxInterStageShaderVariables;
  uint32_t maxColorAttachments;
  uint32_t maxColorAttachmentBytesPerSample;
  uint32_t maxComputeWorkgroupStorageSize;
  uint32_t maxComputeInvocationsPerWorkgroup;
  uint32_t maxComputeWorkgroupSizeX;
  uint32_t maxComputeWorkgroupSizeY;
  uint32_t maxComputeWorkgroupSizeZ;
  uint32_t maxComputeWorkgroupsPerDimension;
  uint32_t maxImmediateSize;
} WGPULimits;
typedef struct WGPUQueueDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
} WGPUQueueDescriptor;
// The lost and uncaptured-error callbacks are embedded by value, so they are set in the same
// struct that requests the device. requiredFeatures points at requiredFeatureCount entries.
typedef struct WGPUDeviceDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  size_t requiredFeatureCount;
  WGPUFeatureName const* requiredFeatures;
  WGPULimits const* requiredLimits;
  WGPUQueueDescriptor defaultQueue;
  WGPUDeviceLostCallbackInfo deviceLostCallbackInfo;
  WGPUUncapturedErrorCallbackInfo uncapturedErrorCallbackInfo;
} WGPUDeviceDescriptor;
// size is in bytes. mappedAtCreation lets data be written before the buffer's first use; readback
// leaves it 0 and maps later instead.
typedef struct WGPUBufferDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  WGPUBufferUsage usage;
  uint64_t size;
  WGPUBool mappedAtCreation;
} WGPUBufferDescriptor;
typedef struct WGPUExtent3D {
  uint32_t width;
  uint32_t height;
  uint32_t depthOrArrayLayers;
} WGPUExtent3D;
// HeadlessTarget sets mipLevelCount and sampleCount to 1, since a zero fill would leave both at 0.
// viewFormats lists any further formats views of the texture may use.
typedef struct WGPUTextureDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  WGPUTextureUsage usage;
  WGPUTextureDimension dimension;
  WGPUExtent3D size;
  WGPUTextureFormat format;
  uint32_t mipLevelCount;
  uint32_t sampleCount;
  size_t viewFormatCount;
  WGPUTextureFormat const* viewFormats;
} WGPUTextureDescriptor;
// Here the float and count fields are taken as written, with no default for zero. For example,
// lodMaxClamp left at 0 confines sampling to the top mip level.
typedef struct WGPUSamplerDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  WGPUAddressMode addressModeU;
  WGPUAddressMode addressModeV;
  WGPUAddressMode addressModeW;
  WGPUFilterMode magFilter;
  WGPUFilterMode minFilter;
  WGPUMipmapFilterMode mipmapFilter;
  float lodMinClamp;
  float lodMaxClamp;
  WGPUCompareFunction compare;
  uint16_t maxAnisotropy;
} WGPUSamplerDescriptor;
// Carries only a label. The source itself comes through a chained struct such as
// WGPUShaderSourceWGSL.
typedef struct WGPUShaderModuleDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
} WGPUShaderModuleDescriptor;
typedef struct WGPUBufferBindingLayout {
  WGPUChainedStruct* nextInChain;
  WGPUBufferBindingType type;
  WGPUBool hasDynamicOffset;
  uint64_t minBindingSize;
} WGPUBufferBindingLayout;
typedef struct WGPUSamplerBindingLayout {
  WGPUChainedStruct* nextInChain;
  WGPUSamplerBindingType type;
} WGPUSamplerBindingLayout;
typedef struct WGPUTextureBindingLayout {
  WGPUChainedStruct* nextInChain;
  WGPUTextureSampleType sampleType;
  WGPUTextureViewDimension viewDimension;
  WGPUBool multisampled;
} WGPUTextureBindingLayout;
typedef struct WGPUStorageTextureBindingLayout {
  WGPUChainedStruct* nextInChain;
  WGPUStorageTextureAccess access;
  WGPUTextureFormat format;
  WGPUTextureViewDimension viewDimension;
} WGPUStorageTextureBindingLayout;
// Exactly one of the four sub-layouts should have its kind set, and the other three stay at
// BindingNotUsed from the zero fill.
typedef struct WGPUBindGroupLayoutEntry {
  WGPUChainedStruct* nextInChain;
  uint32_t binding;
  WGPUShaderStage visibility;
  uint32_t bindingArraySize;
  WGPUBufferBindingLayout buffer;
  WGPUSamplerBindingLayout sampler;
  WGPUTextureBindingLayout texture;
  WGPUStorageTextureBindingLayout storageTexture;
} WGPUBindGroupLayoutEntry;
typedef struct WGPUBindGroupLayoutDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  size_t entryCount;
  WGPUBindGroupLayoutEntry const* entries;
} WGPUBindGroupLayoutDescriptor;
// Set buffer (with offset and size), sampler or textureView to match the kind of the layout entry
// with the same binding number. A size of WGPU_WHOLE_SIZE binds the rest of the buffer.
typedef struct WGPUBindGroupEntry {
  WGPUChainedStruct* nextInChain;
  uint32_t binding;
  WGPUBuffer buffer;
  uint64_t offset;
  uint64_t size;
  WGPUSampler sampler;
  WGPUTextureView textureView;
} WGPUBindGroupEntry;
typedef struct WGPUBindGroupDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  WGPUBindGroupLayout layout;
  size_t entryCount;
  WGPUBindGroupEntry const* entries;
} WGPUBindGroupDescriptor;
typedef struct WGPUPipelineLayoutDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  size_t bindGroupLayoutCount;
  WGPUBindGroupLayout const* bindGroupLayouts;
  uint32_t immediateSize;
} WGPUPipelineLayoutDescriptor;
typedef struct WGPUConstantEntry {
  WGPUChainedStruct* nextInChain;
  WGPUStringView key;
  double value;
} WGPUConstantEntry;
typedef struct WGPUVertexAttribute {
  WGPUChainedStruct* nextInChain;
  WGPUVertexFormat format;
  uint64_t offset;
  uint32_t shaderLocation;
} WGPUVertexAttribute;
// arrayStride is the byte step from one vertex or instance to the next. For example, a Float32x2
// position followed by a Float32x4 color takes 8 + 16 = 24.
typedef struct WGPUVertexBufferLayout {
  WGPUChainedStruct* nextInChain;
  WGPUVertexStepMode stepMode;
  uint64_t arrayStride;
  size_t attributeCount;
  WGPUVertexAttribute const* attributes;
} WGPUVertexBufferLayout;
// constants override a shader's pipeline-overridable values by key. buffers lists bufferCount
// vertex buffer layouts in slot order.
typedef struct WGPUVertexState {
  WGPUChainedStruct* nextInChain;
  WGPUShaderModule module;
  WGPUStringView entryPoint;
  size_t constantCount;
  WGPUConstantEntry const* constants;
  size_t bufferCount;
  WGPUVertexBufferLayout const* buffers;
} WGPUVertexState;
typedef struct WGPUPrimitiveState {
  WGPUChainedStruct* nextInChain;
  WGPUPrimitiveTopology topology;
  WGPUIndexFormat stripIndexFormat;
  WGPUFrontFace frontFace;
  WGPUCullMode cullMode;
  WGPUBool unclippedDepth;
} WGPUPrimitiveState;
typedef struct WGPUStencilFaceState {
  WGPUCompareFunction compare;
  WGPUStencilOperation failOp;
  WGPUStencilOperation depthFailOp;
  WGPUStencilOperation passOp;
} WGPUStencilFaceState;
// None of these fields default from zero. For example, stencilReadMask and stencilWriteMask at 0
// let the stencil test see and change no bits.
typedef struct WGPUDepthStencilState {
  WGPUChainedStruct* nextInChain;
  WGPUTextureFormat format;
  WGPUOptionalBool depthWriteEnabled;
  WGPUCompareFunction depthCompare;
  WGPUStencilFaceState stencilFront;
  WGPUStencilFaceState stencilBack;
  uint32_t stencilReadMask;
  uint32_t stencilWriteMask;
  int32_t depthBias;
  float depthBiasSlopeScale;
  float depthBiasClamp;
} WGPUDepthStencilState;
// mask selects which samples are written. A zero fill gives 0, so a pipeline sets 0xFFFFFFFF to
// keep every sample and count 1 for no multisampling.
typedef struct WGPUMultisampleState {
  WGPUChainedStruct* nextInChain;
  uint32_t count;
  uint32_t mask;
  WGPUBool alphaToCoverageEnabled;
} WGPUMultisampleState;
typedef struct WGPUBlendComponent {
  WGPUBlendOperation operation;
  WGPUBlendFactor srcFactor;
  WGPUBlendFactor dstFactor;
} WGPUBlendComponent;
typedef struct WGPUBlendState {
  WGPUBlendComponent color;
  WGPUBlendComponent alpha;
} WGPUBlendState;
// A null blend writes the fragment's color over the target unchanged.
typedef struct WGPUColorTargetState {
  WGPUChainedStruct* nextInChain;
  WGPUTextureFormat format;
  WGPUBlendState const* blend;
  WGPUColorWriteMask writeMask;
} WGPUColorTargetState;
typedef struct WGPUFragmentState {
  WGPUChainedStruct* nextInChain;
  WGPUShaderModule module;
  WGPUStringView entryPoint;
  size_t constantCount;
  WGPUConstantEntry const* constants;
  size_t targetCount;
  WGPUColorTargetState const* targets;
} WGPUFragmentState;
// A null fragment makes a pipeline with no fragment stage, one that only writes depth or stencil.
typedef struct WGPURenderPipelineDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  WGPUPipelineLayout layout;
  WGPUVertexState vertex;
  WGPUPrimitiveState primitive;
  WGPUDepthStencilState const* depthStencil;
  WGPUMultisampleState multisample;
  WGPUFragmentState const* fragment;
} WGPURenderPipelineDescriptor;
typedef struct WGPUComputeState {
  WGPUChainedStruct* nextInChain;
  WGPUShaderModule module;
  WGPUStringView entryPoint;
  size_t constantCount;
  WGPUConstantEntry const* constants;
} WGPUComputeState;
typedef struct WGPUComputePipelineDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  WGPUPipelineLayout layout;
  WGPUComputeState compute;
} WGPUComputePipelineDescriptor;
typedef struct WGPUCommandEncoderDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
} WGPUCommandEncoderDescriptor;
typedef struct WGPUOrigin3D {
  uint32_t x;
  uint32_t y;
  uint32_t z;
} WGPUOrigin3D;
// readPixels leaves mipLevel 0 and origin {0, 0, 0} from the zero fill, so its copy starts at the
// top-left texel of level 0. aspect has to be written, since 0 is Undefined.
typedef struct WGPUTexelCopyTextureInfo {
  WGPUTexture texture;
  uint32_t mipLevel;
  WGPUOrigin3D origin;
  WGPUTextureAspect aspect;
} WGPUTexelCopyTextureInfo;
// For texture-to-buffer copies, bytesPerRow must be a multiple of 256, which paddedBytesPerRow
// provides: 100 texels of 4 bytes make 400, padded to 512. rowsPerImage only matters for copies of
// more than one layer or depth slice.
typedef struct WGPUTexelCopyBufferLayout {
  uint64_t offset;
  uint32_t bytesPerRow;
  uint32_t rowsPerImage;
} WGPUTexelCopyBufferLayout;
typedef struct WGPUTextureViewDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  WGPUTextureFormat format;
  WGPUTextureViewDimension dimension;
  uint32_t baseMipLevel;
  uint32_t mipLevelCount;
  uint32_t baseArrayLayer;
  uint32_t arrayLayerCount;
  WGPUTextureAspect aspect;
  WGPUTextureUsage usage;
} WGPUTextureViewDescriptor;
// lineNum and linePos place the message in the source, and offset and length give the span it
// covers. compileWgsl prints only the first two.
typedef struct WGPUCompilationMessage {
  WGPUChainedStruct* nextInChain;
  WGPUStringView message;
  WGPUCompilationMessageType type;
  uint64_t lineNum;
  uint64_t linePos;
  uint64_t offset;
  uint64_t length;
} WGPUCompilationMessage;
// messages points at messageCount entries, which the callback reads while it runs. compileWgsl
// copies their text into its own string.
typedef struct WGPUCompilationInfo {
  WGPUChainedStruct* nextInChain;
  size_t messageCount;
  WGPUCompilationMessage const* messages;
} WGPUCompilationInfo;
typedef struct WGPUColor {
  double r;
  double g;
  double b;
  double a;
} WGPUColor;
// depthSlice must hold WGPU_DEPTH_SLICE_UNDEFINED for a view that is not 3D, rather than the 0 of
// a zero fill. resolveTarget stays null unless the view is multisampled.
typedef struct WGPURenderPassColorAttachment {
  WGPUChainedStruct* nextInChain;
  WGPUTextureView view;
  uint32_t depthSlice;
  WGPUTextureView resolveTarget;
  WGPULoadOp loadOp;
  WGPUStoreOp storeOp;
  WGPUColor clearValue;
} WGPURenderPassColorAttachment;
// The load and store ops of an aspect stay Undefined when that aspect is read-only or the format
// has no such aspect, for example the stencil ops with Depth32Float.
typedef struct WGPURenderPassDepthStencilAttachment {
  WGPUChainedStruct* nextInChain;
  WGPUTextureView view;
  WGPULoadOp depthLoadOp;
  WGPUStoreOp depthStoreOp;
  float depthClearValue;
  WGPUBool depthReadOnly;
  WGPULoadOp stencilLoadOp;
  WGPUStoreOp stencilStoreOp;
  uint32_t stencilClearValue;
  WGPUBool stencilReadOnly;
} WGPURenderPassDepthStencilAttachment;
// Indices into querySet. PassTimestamps has pass i write 2i at its start and 2i + 1 at its end,
// and either index may be WGPU_QUERY_SET_INDEX_UNDEFINED to skip that write.
typedef struct WGPUPassTimestampWrites {
  WGPUChainedStruct* nextInChain;
  WGPUQuerySet querySet;
  uint32_t beginningOfPassWriteIndex;
  uint32_t endOfPassWriteIndex;
} WGPUPassTimestampWrites;
// occlusionQuerySet and timestampWrites stay null for a pass that takes no queries.
typedef struct WGPURenderPassDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  size_t colorAttachmentCount;
  WGPURenderPassColorAttachment const* colorAttachments;
  WGPURenderPassDepthStencilAttachment const* depthStencilAttachment;
  WGPUQuerySet occlusionQuerySet;
  WGPUPassTimestampWrites const* timestampWrites;
} WGPURenderPassDescriptor;
typedef struct WGPUComputePassDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  WGPUPassTimestampWrites const* timestampWrites;
} WGPUComputePassDescriptor;
// Here the layout comes before the buffer, the reverse of the texture info's leading texture.
// Field order follows the library, so designated or zero-filled setup is the way to fill it.
typedef struct WGPUTexelCopyBufferInfo {
  WGPUTexelCopyBufferLayout layout;
  WGPUBuffer buffer;
} WGPUTexelCopyBufferInfo;
typedef struct WGPUCommandBufferDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
} WGPUCommandBufferDescriptor;
// usage must include RenderAttachment. Adding CopyDst lets the renderer copy a kept image onto the
// surface, and FrameContext.surfaceTexture is set only then.
typedef struct WGPUSurfaceConfiguration {
  WGPUChainedStruct* nextInChain;
  WGPUDevice device;
  WGPUTextureFormat format;
  WGPUTextureUsage usage;
  uint32_t width;
  uint32_t height;
  size_t viewFormatCount;
  WGPUTextureFormat const* viewFormats;
  WGPUCompositeAlphaMode alphaMode;
  WGPUPresentMode presentMode;
} WGPUSurfaceConfiguration;
// Filled by the library per adapter. Each count gives the length of the array after it, and a
// configuration should pick its format, present mode and alpha mode from these lists.
typedef struct WGPUSurfaceCapabilities {
  WGPUChainedStruct* nextInChain;
  WGPUTextureUsage usages;
  size_t formatCount;
  WGPUTextureFormat const* formats;
  size_t presentModeCount;
  WGPUPresentMode const* presentModes;
  size_t alphaModeCount;
  WGPUCompositeAlphaMode const* alphaModes;
} WGPUSurfaceCapabilities;
// texture is usable only when status is one of the two Success values.
typedef struct WGPUSurfaceTexture {
  WGPUChainedStruct* nextInChain;
  WGPUTexture texture;
  WGPUSurfaceGetCurrentTextureStatus status;
} WGPUSurfaceTexture;
// Filled by the library with featureCount entries. A device can be created with TimestampQuery
// only when this list holds it.
typedef struct WGPUSupportedFeatures {
  size_t featureCount;
  WGPUFeatureName const* features;
} WGPUSupportedFeatures;
typedef struct WGPUShaderSourceWGSL {
  WGPUChainedStruct chain;
  WGPUStringView code;
} WGPUShaderSourceWGSL;
// display is the Xlib display connection, and window is the X window id widened to 64 bits. The
// struct is chained with the SurfaceSourceXlibWindow tag.
typedef struct WGPUSurfaceSourceXlibWindow {
  WGPUChainedStruct chain;
  void* display;
  uint64_t window;
} WGPUSurfaceSourceXlibWindow;

// Timestamp queries, for the per-pass GPU profile (feature WGPUFeatureName_TimestampQuery).
// Results resolve to 64-bit nanosecond counts.
typedef enum WGPUQueryType {
  // Occlusion counts samples that passed, while Timestamp records GPU time; PassTimestamps uses
  // Timestamp.
  WGPUQueryType_Occlusion = 0x00000001,
  WGPUQueryType_Timestamp = 0x00000002,
  WGPUQueryType_Force32 = 0x7FFFFFFF
} WGPUQueryType;
// count is the number of queries in the set. Pass 15 writes indices 30 and 31, so covering all 16
// passes of PassTimestamps needs a count of 32.
typedef struct WGPUQuerySetDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  WGPUQueryType type;
  uint32_t count;
} WGPUQuerySetDescriptor;

// Declares each function in webgpu_functions.inc from its return type, name and parameter list;
// the argument list is used only by runtime.cpp's stubs. A function added to that list is declared
// here, resolved by load and forwarded in one step, and load fails if the library lacks it.
#define QD_WGPU_FUNCTION(ret, name, params, args) WGPU_EXPORT ret name params;
#include "gpu/webgpu_functions.inc"
#undef QD_WGPU_FUNCTION

#ifdef __cplusplus
}  // extern "C"
#endif
