#include "peer_common.h"
#include "responder.h"
#include "subcommands.h"

namespace talmora::desk::peer {

int serveMain(const std::vector<std::string>& args) {
  auto f = Flags::parse(args, {});
  if (!f) return usageError(f.error().text);
  auto opt = serveOptionsFromFlags(*f);
  if (!opt) return usageError(opt.error().text);
  Printer out;
  return runResponder(*opt, out, runRecordingLink);
}

}  // namespace talmora::desk::peer
