/*
 * Compiles HLSL compute source to SPIR-V words through shaderc, and wraps raw bytes as blobs.
 * CompileHlsl checks the profile, sets up the compiler and its options, and copies words and
 * messages into its own result before releasing the shaderc objects. On failure ok stays false and
 * spirv stays empty.
 */
#include "platform/graphics/hlsl_compiler.h"

#include <shaderc/shaderc.h>

#include <cstring>
#include <string>

#include "platform/graphics/com_object.h"

namespace platform {

namespace {

class Blob final : public ComObject<ID3D10Blob> {
 public:
  Blob(const void* data, size_t size) : bytes_(size) {
    // An empty blob may come with null data, which memcpy must not be given.
    if (size > 0) std::memcpy(bytes_.data(), data, size);
  }
  void* GetBufferPointer() override { return bytes_.data(); }
  size_t GetBufferSize() override { return bytes_.size(); }

 private:
  std::vector<unsigned char> bytes_;
};

}  // namespace

ID3D10Blob* MakeBlob(const void* data, size_t size) { return new Blob(data, size); }

HlslCompileResult CompileHlsl(std::string_view source, const char* fileName,
                              const char* entryPoint, const char* profile) {
  HlslCompileResult result;
  // The profile must not be null, as the view measures its length. It only acts as a gate: the
  // three accepted names compile with identical options.
  const std::string_view p(profile);
  if (!(p == "cs_4_0" || p == "cs_4_1" || p == "cs_5_0")) {
    result.messages = "error: unsupported profile '" + std::string(p) + "'\n";
    return result;
  }
  shaderc_compiler_t compiler = shaderc_compiler_initialize();
  shaderc_compile_options_t options = shaderc_compile_options_initialize();
  if (compiler == nullptr || options == nullptr) {
    result.messages = "error: the shader compiler could not start\n";
    // Either object may have been created without the other, so each is released on its own test.
    if (options) shaderc_compile_options_release(options);
    if (compiler) shaderc_compiler_release(compiler);
    return result;
  }
  shaderc_compile_options_set_source_language(options, shaderc_source_language_hlsl);
  shaderc_compile_options_set_target_env(options, shaderc_target_env_vulkan,
                                         shaderc_env_version_vulkan_1_1);
  shaderc_compile_options_set_optimization_level(options, shaderc_optimization_level_performance);
  shaderc_compile_options_set_auto_bind_uniforms(options, true);
  shaderc_compile_options_set_hlsl_io_mapping(options, true);
  // The bases keep register classes apart in one descriptor set: t3 lands on 16 + 3 = 19 and u1 on
  // 32 + 1 = 33. ReflectComputeShader subtracts the same constants to get the slots back.
  shaderc_compile_options_set_binding_base(options, shaderc_uniform_kind_buffer,
                                           kConstantBufferBindingBase);
  shaderc_compile_options_set_binding_base(options, shaderc_uniform_kind_texture,
                                           kShaderResourceBindingBase);
  shaderc_compile_options_set_binding_base(options, shaderc_uniform_kind_unordered_access_view,
                                           kUnorderedAccessBindingBase);
  // Same base as unordered access views, so a writable buffer gets the same number under either
  // class.
  shaderc_compile_options_set_binding_base(options, shaderc_uniform_kind_storage_buffer,
                                           kUnorderedAccessBindingBase);
  const std::string text(source);
  const char* name = (fileName != nullptr && *fileName != '\0') ? fileName : "memory";
  shaderc_compilation_result_t r = shaderc_compile_into_spv(
      compiler, text.data(), text.size(), shaderc_compute_shader, name, entryPoint, options);
  if (r != nullptr) {
    // Taken before the status is checked, so warnings from a successful compile are kept too.
    if (const char* msg = shaderc_result_get_error_message(r)) result.messages = msg;
    if (shaderc_result_get_compilation_status(r) == shaderc_compilation_status_success) {
      const size_t bytes = shaderc_result_get_length(r);
      // shaderc reports bytes while the vector holds 32-bit words: 400 bytes become 100 words. The
      // copy below is sized from the vector, so it cannot run past it.
      result.spirv.resize(bytes / 4);
      std::memcpy(result.spirv.data(), shaderc_result_get_bytes(r), result.spirv.size() * 4);
      result.ok = !result.spirv.empty();
    }
    shaderc_result_release(r);
  } else {
    result.messages = "error: the shader compiler failed\n";
  }
  shaderc_compile_options_release(options);
  shaderc_compiler_release(compiler);
  return result;
}

}  // namespace platform
