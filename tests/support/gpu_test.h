#pragma once
// A real WebGPU device (the software Vulkan driver where there is no GPU) shared by a suite.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "gpu/gpu_context.h"
#include "support/child_process.h"

namespace qd::test {

class GpuTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    runtimeDir_ = std::make_unique<ScratchDir>();
    setenv("XDG_RUNTIME_DIR", runtimeDir_->path().c_str(), 1);
    std::string error;
    context_ = gpu::GpuContext::create({}, &error);
    ASSERT_TRUE(context_) << error;
  }
  static void TearDownTestSuite() {
    context_.reset();
    runtimeDir_.reset();
  }

 protected:
  static gpu::GpuContext& ctx() { return *context_; }

 private:
  static inline std::unique_ptr<ScratchDir> runtimeDir_;
  static inline std::unique_ptr<gpu::GpuContext> context_;
};

}  // namespace qd::test
