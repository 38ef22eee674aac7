// Planning an upload batch: per file skip, resume offset or refusal.
#include <limits>

#include "talmora/app/globals.h"
#include "talmora/service/messages.h"
#include "talmora/service/recv/errors.h"
#include "talmora/service/recv/file_facts.h"
#include "talmora/service/recv/plan_items.h"
#include "talmora/service/recv/receiving.h"

namespace talmora {

void Receiving::plan(http::Request& req, http::Response& res, const Dest& d) {
  auto body = req.readBody(kMaxPlanBody);
  if (!body) {
    apiErr(res, req, 400, msgKey(recvError::bad_request));
    return;
  }
  auto items = parsePlanItems(*body);
  if (!items) {
    apiErr(res, req, 400, items.error().key);
    return;
  }
  std::string lang = reqLang(req);
  int64_t need = 0;
  ordered_json out = ordered_json::array();
  for (const planItem& it : *items) {
    PlanResult pr;
    auto rel = d.rel(it.p);
    if (!rel) {
      pr.code = rel.error().key;
      pr.err = msgFor(lang, pr.code);
    } else if (it.s < 0) {
      pr.code = msgKey(recvError::bad_size);
      pr.err = msgFor(lang, pr.code);
    } else {
      std::string key = fileKey(d.keyPath(*rel), it.s, it.m);
      auto have = regularFile(ctx_.env, d.base + "/" + *rel);
      if (done_.name(ctx_.env, d.base, key, it.s) || (have && have->size == it.s && sameFileTime(have->mtimeMs, it.m))) {
        pr.skip = true;
      } else {
        auto part = regularFile(ctx_.env, ctx_.tmp + "/" + partialName(key));
        if (part && part->size <= it.s) pr.o = part->size;
        // A batch of huge sizes must not wrap around into a small number.
        if (__builtin_add_overflow(need, it.s - pr.o, &need)) need = std::numeric_limits<int64_t>::max();
      }
    }
    out.push_back(toJSON(pr));
  }
  ordered_json v = ordered_json::object();
  auto free = ctx_.env.freeBytes(d.base);
  v["free"] = free ? *free : -1;
  v["items"] = std::move(out);
  v["need"] = need;
  writeJSON(res, 200, v);
}

}  // namespace talmora
