// Control requests to the status page as anyone on the machine may send them: headers and body.
// Nothing but the right request, with both tokens, reaches the control.
#include <stdexcept>

#include "status/status_control.hpp"
#include "status/status_request.hpp"

namespace {

using json = nlohmann::ordered_json;
const std::string kToken = "0123456789abcdef0123456789abcdef";
const std::string kControl = "fedcba9876543210fedcba9876543210";

class CountingControl : public corvantis::StatusControl {
 public:
  int acted = 0;
  std::string act(const std::string&, const json& args, const std::string&) override {
    if (!args.is_object()) throw std::logic_error("the body reached the control without being an object");
    ++acted;
    return "ok";
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvantis;
  // "TARGET\nAUTHORIZATION\nCONTROL\nORIGIN\nFETCH_SITE\nCONTENT_TYPE\nBODY"
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string parts[7];
  std::size_t at = 0;
  for (int i = 0; i < 6; ++i) {
    const std::size_t end = input.find('\n', at);
    if (end == std::string::npos) {
      parts[i] = input.substr(std::min(at, input.size()));
      at = input.size();
      break;
    }
    parts[i] = input.substr(at, end - at);
    at = end + 1;
  }
  parts[6] = input.substr(std::min(at, input.size()));
  PageRequest r;
  r.method = "POST";
  r.target = parts[0];
  r.authorization = parts[1];
  r.control = parts[2];
  r.origin = parts[3];
  r.fetch_site = parts[4];
  r.content_type = parts[5];
  r.body = parts[6];
  r.host = "127.0.0.1:4000";
  r.peer = "127.0.0.1";
  CountingControl control;
  const StatusReply reply = answer_control(r, kToken, kControl, &control);
  if (control.acted > 0 && (parts[2] != kControl || bearer_token(parts[1]) != kToken)) __builtin_trap();
  if (reply.status == 200 && control.acted != 1) __builtin_trap();
  return 0;
}
