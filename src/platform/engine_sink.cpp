#include "talmora/desk/engine.h"
#include "talmora/platform/desk_input.h"

namespace talmora::platform {
namespace {

class EngineSink final : public InputSink {
 public:
  explicit EngineSink(desk::Engine& e) : e_(e) {}
  bool LocalMouseMove(int32_t x, int32_t y, int32_t dx, int32_t dy) override { return e_.LocalMouseMove(x, y, dx, dy); }
  bool LocalButton(uint8_t b, bool down) override { return e_.LocalButton(b, down); }
  bool LocalWheel(int32_t dx, int32_t dy) override { return e_.LocalWheel(dx, dy); }
  bool LocalKey(uint16_t hid, bool down) override { return e_.LocalKey(hid, down); }

 private:
  desk::Engine& e_;
};

}  // namespace

std::unique_ptr<InputSink> engineSink(desk::Engine& eng) { return std::make_unique<EngineSink>(eng); }

}  // namespace talmora::platform
