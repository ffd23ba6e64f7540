/*
 * Creates a WGSL shader module inside a validation error scope, then waits for the compiler's
 * messages and turns them into text and counts. The result is ok only when the scope caught
 * nothing and no message was an error.
 */
#include "gpu/shader.h"

namespace qd::gpu {

ShaderCompileResult compileWgsl(GpuContext& context, std::string_view source,
                                std::string_view label) {
  WGPUShaderSourceWGSL wgsl = {};
  wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
  wgsl.code = toStringView(source);
  WGPUShaderModuleDescriptor desc = {};
  desc.nextInChain = &wgsl.chain;
  desc.label = toStringView(label);

  ShaderCompileResult result;
  // Pushed just before creation and popped just after, so the scope catches only this module's
  // creation errors.
  context.pushErrorScope(WGPUErrorFilter_Validation);
  result.module.reset(wgpuDeviceCreateShaderModule(context.device(), &desc));
  const auto scopeError = context.popErrorScope();

  WGPUCompilationInfoCallbackInfo callback = {};
  callback.mode = WGPUCallbackMode_WaitAnyOnly;
  callback.callback = [](WGPUCompilationInfoRequestStatus status, WGPUCompilationInfo const* info,
                         void* userdata, void*) {
    auto* out = static_cast<ShaderCompileResult*>(userdata);
    if (status != WGPUCompilationInfoRequestStatus_Success || !info) return;
    for (size_t i = 0; i < info->messageCount; ++i) {
      const WGPUCompilationMessage& m = info->messages[i];
      const char* kind = "info";
      if (m.type == WGPUCompilationMessageType_Error) {
        kind = "error";
        ++out->errorCount;
      } else if (m.type == WGPUCompilationMessageType_Warning) {
        kind = "warning";
        ++out->warningCount;
      }
      out->messages += std::string(kind) + " " + std::to_string(m.lineNum) + ":" +
                       std::to_string(m.linePos) + ": " + toString(m.message) + "\n";
    }
  };
  callback.userdata1 = &result;
  // Compilation info is requested only when a module came back, and context.wait ensures the
  // callback has filled `result` before the checks below.
  if (result.module)
    context.wait(wgpuShaderModuleGetCompilationInfo(result.module.get(), callback));

  // A scope error is listed only when the compiler reported none, so one failure isn't counted
  // twice. For example, with 2 compiler errors plus a scope error, errorCount stays 2 and ok is
  // false.
  if (scopeError && result.errorCount == 0) {
    result.messages += "error: " + *scopeError + "\n";
    ++result.errorCount;
  }
  result.ok = !scopeError && result.errorCount == 0;
  return result;
}

}  // namespace qd::gpu
