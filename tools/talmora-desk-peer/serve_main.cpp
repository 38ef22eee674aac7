#include "engine_serve.h"
#include "peer_common.h"
#include "responder.h"
#include "subcommands.h"

namespace talmora::desk::peer {

int serveMain(const std::vector<std::string>& args) {
  auto f = Flags::parse(args, {"engine"});
  if (!f) return usageError(f.error().text);
  const bool engine = f->has("engine");
  auto opt = serveOptionsFromFlags(*f, engine ? kEngineFlags : std::vector<std::string>{});
  if (!opt) return usageError(opt.error().text);
  Printer out;
  if (engine) {
    auto eo = engineOptionsFromFlags(*f);
    if (!eo) return usageError(eo.error().text);
    return runEngineResponder(*opt, *eo, out);
  }
  return runResponder(*opt, out, runRecordingLink);
}

}  // namespace talmora::desk::peer
