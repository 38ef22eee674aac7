#include "talmora/service/server.h"

#include <sys/stat.h>
#include <unistd.h>

#include "talmora/app/config.h"
#include "talmora/app/console.h"
#include "talmora/app/globals.h"
#include "talmora/app/ui_text.h"
#include "talmora/deskmgr/desk_manager.h"
#include "talmora/http/request.h"
#include "talmora/service/desk/desk_service.h"
#include "talmora/service/host/host_service.h"
#include "talmora/service/host/host_shell.h"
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

std::string sessionToken(const config& cfg) {
  Sha256Digest d = sha256(cfg.Secret + ":" + cfg.PIN);
  return toHex(std::string_view(reinterpret_cast<const char*>(d.data()), 20));
}

Server::Server() = default;
Server::~Server() = default;

Result<std::unique_ptr<Server>> newServer(const std::string& dir, int port, const config& cfg, Clock& clock, Env& env,
                                          std::optional<UpdateServiceOptions> updates) {
  std::unique_ptr<Server> s(new Server());
  s->ctx_ = std::make_unique<ServiceContext>(env, clock, cfg, sessionToken(cfg));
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
  if (Status st = makeDirs(ctx.out, 0755); !st) {
    return Error{uiText(Txt::kOutboxFolderFailed, {outboxName, st.error().text}), "", st.error().code};
  }
  Server* srv = s.get();
  s->recv_ = std::make_unique<Receiving>(ctx);
  s->text_ = std::make_unique<TextService>(ctx, s->recv_->act());
  SendDeps send;
  send.out = ctx.out;
  send.sharedFile = dataDir() + "/shared.json";
  send.addedTimes = [srv] { return srv->recv_->addedTimes(); };
  send.lastActivity = &ctx.lastActivity;
  send.console = &ctx.console;
  send.clock = &clock;
  send.env = &env;
  // The desk manager exists before the first request can share anything.
  send.offerPathsToMac = [srv](const std::vector<std::string>& paths) { srv->dm_->offerPathsToMac(paths); };
  s->send_ = std::make_unique<SendService>(std::move(send));
  DeskManagerOptions dopt;
  dopt.notify = [](const std::string& title, const std::string& text) { trayNotify(title, text, ""); };
  dopt.save = [&ctx](const deskConfig& d) {
    ctx.settings.change([&d](config& c) {
      c.OneDesk = d;
      normalize(c.OneDesk);
    });
  };
  s->dm_ = newDeskManager(cfg.PIN, ctx.hostname, port, cfg.OneDesk, std::move(dopt));
  s->dm_->setOutboxRefs([srv] {
    std::vector<outboxRef> refs;
    for (const refItem& r : srv->send_->references()) refs.push_back({r.ID, r.Name, r.Path, r.size});
    return refs;
  });
  s->desk_ = std::make_unique<deskService>(*s->dm_);
  HostDeps hostDeps{{ctx.login.pin(), ctx.dir, ctx.out, port, ctx.hostname}};
  hostDeps.env = &ctx.env;
  hostDeps.clock = &ctx.clock;
  s->host_ = std::make_unique<HostService>(std::move(hostDeps));
  if (updates) {
    updates->port = port;
    if (!updates->log) updates->log = [&ctx](std::string line) { ctx.console.push(std::move(line)); };
    s->updates_ = std::make_unique<UpdateService>(env, std::move(*updates));
  }
  cleanTempFolder(env, ctx.tmp, clock.nowMs(), kTempMaxAgeMs);
  return s;
}

}  // namespace talmora
