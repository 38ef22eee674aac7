#include "talmora/service/server.h"

#include <unistd.h>

#include "talmora/app/config.h"
#include "talmora/app/globals.h"
#include "talmora/app/ui_text.h"
#include "talmora/deskmgr/desk_manager.h"
#include "talmora/http/request.h"
#include "talmora/service/desk/desk_service.h"
#include "talmora/service/host/host_service.h"
#include "talmora/service/recv/receiving.h"
#include "talmora/service/send/send_service.h"
#include "talmora/service/recv/temp_folder.h"
#include "talmora/service/text/text_service.h"
#include "talmora/service/update/update_service.h"
#include "talmora/util/crypto.h"
#include "talmora/util/fs.h"

namespace talmora {
namespace {

constexpr int64_t kTempMaxAgeMs = 14LL * 24 * 3600 * 1000;

std::string joinPath(const std::string& a, std::string_view b) {
  if (!a.empty() && a.back() == '/') return a + std::string(b);
  return a + "/" + std::string(b);
}

}  // namespace

std::string sessionToken(const Config& cfg) {
  Sha256Digest d = sha256(cfg.Secret + ":" + cfg.PIN);
  return toHex(std::string_view(reinterpret_cast<const char*>(d.data()), 20));
}

Server::Server() = default;
Server::~Server() = default;

DeskManager& Server::dm() { return desk_->manager(); }

Result<std::unique_ptr<Server>> newServer(const std::string& dir, int port, const Config& cfg, Env& env,
                                          platform::ServicePlatform platform,
                                          std::optional<UpdateServiceOptions> updates) {
  std::unique_ptr<Server> s(new Server());
  s->ctx_ = std::make_unique<ServiceContext>(env, std::move(platform), cfg, sessionToken(cfg));
  ServiceContext& ctx = *s->ctx_;
  ctx.dir = dir;
  ctx.tmp = joinPath(dir, kTempFolder);
  ctx.out = joinPath(dir, outboxName);
  ctx.port = port;
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) ctx.hostname = host;

  if (Status st = makeTempFolder(env, ctx.tmp); !st) {
    return Error{uiText(Txt::kServiceFolderFailed, {st.error().text}), "", st.error().code};
  }
  if (Status st = makeDirs(env, ctx.out, 0755); !st) {
    return Error{uiText(Txt::kOutboxFolderFailed, {outboxName, st.error().text}), "", st.error().code};
  }
  Server* srv = s.get();
  s->recv_ = std::make_unique<Receiving>(ctx);
  s->text_ = std::make_unique<TextService>(ctx);
  s->send_ = std::make_unique<SendService>(ctx, SendOptions{dataDir() + "/shared.json"});
  s->desk_ = std::make_unique<deskService>(ctx);
  s->desk_->manager().setOutboxRefs([srv] {
    std::vector<outboxRef> refs;
    for (const RefItem& r : srv->send_->references()) refs.push_back({r.id, r.name, r.path, r.size});
    return refs;
  });
  // The desk manager exists before the first request can share anything.
  ctx.offerToDesk = [srv](const std::vector<std::string>& paths) { srv->dm().offerPathsToMac(paths); };
  s->host_ = std::make_unique<HostService>(ctx);
  if (updates) s->updates_ = std::make_unique<UpdateService>(ctx, std::move(*updates));
  cleanTempFolder(env, ctx.tmp, env.clock().nowMs(), kTempMaxAgeMs);
  return s;
}

}  // namespace talmora
