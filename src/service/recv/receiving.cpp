#include "talmora/service/recv/receiving.h"

#include "talmora/service/messages.h"

namespace talmora {

Receiving::Receiving(ServiceContext& ctx)
    : ctx_(ctx),
      added_(ctx.outboxAdded),
      act_(ctx.transfers),
      files_(ctx.env, ctx.dir, ctx.tmp, ctx.out, DownloadSink{nullptr, &ctx.lastActivity, &ctx.env.clock()}) {}

Dest Receiving::saveDest() const { return {ctx_.dir, false, outboxName, ctx_.tmp}; }

Dest Receiving::outboxDest() const { return {ctx_.out, true, outboxName, ctx_.tmp}; }

void Receiving::handlePlan(http::Request& req, http::Response& res) { plan(req, res, saveDest()); }

void Receiving::handleHostPlan(http::Request& req, http::Response& res) { plan(req, res, outboxDest()); }

void Receiving::handleUp(http::Request& req, http::Response& res) { up(req, res, saveDest()); }

void Receiving::handleHostUp(http::Request& req, http::Response& res) { up(req, res, outboxDest()); }

}  // namespace talmora
