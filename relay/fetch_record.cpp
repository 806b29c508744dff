/*
 * Turns a FetchRecord into JSON and back, and reads it from the state directory. Writing puts down
 * every top-level key, with an empty JsonValue for what is absent; reading takes a missing or
 * unfit member as absent or as a default, so older or damaged records still load. A key renamed on
 * one side must be renamed on the other.
 */
#include "relay/fetch_record.h"

namespace quillon::relay {

namespace {

JsonValue stamped(const std::optional<Stamped>& value) {
  if (!value) return {};
  JsonValue json = JsonValue::object({{"at", value->at}, {"reason", value->reason}});
  // The dates are written only when there are some, so an ordinary failure carries just "at" and
  // "reason".
  if (!value->first.empty()) json.set("first", value->first);
  if (!value->last.empty()) json.set("last", value->last);
  return json;
}

std::optional<Stamped> stampedOf(const JsonValue& json) {
  // The empty value that stamped() writes for "none" is no object and so comes back as nullopt.
  if (!json.isObject()) return std::nullopt;
  return Stamped{json.numberAt("at").value_or(0), json.text("reason"), json.text("first"),
                 json.text("last")};
}

}  // namespace

JsonValue FetchRecord::json() const {
  JsonValue json = JsonValue::object();
  if (lastGood) {
    json.set("lastGood", JsonValue::object({{"at", lastGood->at},
                                            {"entry", lastGood->entry},
                                            {"events", lastGood->events},
                                            {"week", lastGood->week}}));
  } else {
    json.set("lastGood", {});
  }
  json.set("failures", failures);
  json.set("lastFailure", stamped(lastFailure));
  json.set("lastRefused", stamped(lastRefused));
  json.set("nextFetchAt", nextFetchAt ? JsonValue(*nextFetchAt) : JsonValue());
  if (lastFetch) {
    json.set("lastFetch", JsonValue::object({{"startedAt", lastFetch->startedAt},
                                             {"endedAt", lastFetch->endedAt},
                                             {"ok", lastFetch->ok},
                                             {"refused", lastFetch->refused},
                                             {"reason", lastFetch->reason}}));
  } else {
    json.set("lastFetch", {});
  }
  return json;
}

FetchRecord FetchRecord::fromJson(const JsonValue& json) {
  FetchRecord record;
  // A good copy without a numeric time is dropped whole, whereas the other stamps fall back to 0.
  if (const JsonValue& good = json["lastGood"]; good.isObject() && good.numberAt("at")) {
    // The values follow the order of the struct's members, entry before week; both are strings, so
    // a swap would still compile.
    record.lastGood = LastGood{*good.numberAt("at"), good.text("entry"), good.text("week"),
                               good.integerAt("events").value_or(0)};
  }
  record.failures = static_cast<int>(json.integerAt("failures").value_or(0));
  // A negative count makes no sense as a number of failures in a row, so it starts again at none.
  if (record.failures < 0) record.failures = 0;
  record.lastFailure = stampedOf(json["lastFailure"]);
  record.lastRefused = stampedOf(json["lastRefused"]);
  record.nextFetchAt = json.numberAt("nextFetchAt");
  if (const JsonValue& last = json["lastFetch"]; last.isObject()) {
    record.lastFetch =
        LastFetch{last.numberAt("startedAt").value_or(0), last.numberAt("endedAt").value_or(0),
                  last.flag("ok"), last.flag("refused"), last.text("reason")};
  }
  return record;
}

FetchRecord readFetchRecord(const Directory& state) {
  // The limit handed to read is 1 MiB. No text, broken JSON and JSON that is no object all end in
  // an empty record.
  const std::optional<std::string> text = state.read(fetchRecordName, std::size_t{1} << 20);
  if (!text) return {};
  const std::optional<JsonValue> json = parseJson(*text);
  if (!json || !json->isObject()) return {};
  return FetchRecord::fromJson(*json);
}

}  // namespace quillon::relay
