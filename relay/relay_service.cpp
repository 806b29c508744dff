/*
 * Runs a relay from start to stop in one loop: fetch the feed, have a reader child judge the
 * answer, archive its weeks, decide which weeks to serve, and publish them with a status file and
 * page. begin prepares the state directory and starts the server, step does one round, end takes
 * things down. A fetch runs on a thread of its own and hands its result over through a locked
 * slot. What is served follows from decision(), computed afresh from the archive, the fetch record
 * and the clock; keyOf turns it into a text, and a changed text leads to a new publish.
 */
#include "relay/relay_service.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "calendar/limits.h"
#include "calendar/time_zone.h"
#include "relay/archive_names.h"
#include "relay/fetch_record.h"
#include "relay/fetch_schedule.h"
#include "relay/import_command.h"
#include "relay/reader.h"
#include "relay/relay_log.h"
#include "relay/relay_requests.h"
#include "relay/served_decision.h"
#include "relay/status_page.h"
#include "relay/status_text.h"
#include "relay/week_archive.h"

#ifndef CALENDAR_RELAY_VERSION
#define CALENDAR_RELAY_VERSION "0"
#endif

namespace quillon::relay {

namespace {

// The longest the loop sleeps without a wake, and so about how late a due fetch, a new day or a
// server in trouble is noticed.
constexpr int tickMs = 500;

// The wall clock, not a steady one: these times are kept in files across restarts and compared
// with calendar days.
double epochNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string isoTime(double epoch) {
  return utcSecondText(static_cast<std::int64_t>(std::floor(epoch)));
}

JsonValue isoOrNull(std::optional<double> epoch) {
  return epoch ? JsonValue(isoTime(*epoch)) : JsonValue();
}

// Without a zone the calendar's days are those of UTC. The constructor calls this, so its Refusal
// leaves runRelay before `ready` was ever called.
calendar::TimeZone zoneOrUtc(const std::optional<std::string>& name) {
  std::string error;
  std::optional<calendar::TimeZone> zone = calendar::TimeZone::load(name.value_or("UTC"), error);
  if (!zone) throw Refusal(error);
  return std::move(*zone);
}

// `startedAt` is when the fetch was begun, not when it ended; fetched records both.
struct FetchResult {
  FetchOutcome outcome;
  double startedAt = 0;
};

// The object belongs to the thread that calls run. The fetch's thread has no pointer to it, only
// the fetcher, the slot, its request and its start time, so a relay that stops need not wait for
// it.
class Relay {
 public:
  Relay(const RelaySettings& settings, RelayEdges edges, std::optional<FileLock> lock)
      : settings_(settings),
        edges_(std::move(edges)),
        lock_(std::move(lock)),
        calendarClock_(zoneOrUtc(settings.calendarZone)) {}

  int run(const ReadyCall& ready);

 private:
  void begin();
  void end();
  void step();
  void waitTick();
  void startFetch();
  void fetched(FetchResult result);
  void judge(const FetchResult& result, std::string& reason, bool& refused);
  void scheduleAfter(bool ok, std::optional<std::int64_t> retryAfter, double now);
  ServedDecision decision() const;
  void update(bool force = false);
  void publish(const ServedDecision& decision);
  void withdraw(const std::string& reason);
  void applyServed(ReaderOutcome& outcome,
                   std::optional<std::optional<std::string>> publishedEarly);
  std::string keyOf(const ServedDecision& decided) const;
  ServedDecision prospectiveDecision() const;
  DecisionFacts decisionFacts() const;
  void serveWithAnswer();
  std::string storeAnswer(const std::vector<ReceivedPart>& parts, const JsonValue& summary,
                          calendar::Day today);
  bool servesAsPlanned(const ServedDecision& prospective, const JsonValue& about) const;
  JsonValue plan(const ServedDecision& decision) const;
  // Both ends are included: a single week has the same Sunday in both.
  struct PictureWeeks {
    calendar::Day first = 0, last = 0;  // Sundays
  };
  PictureWeeks pictureWeeks(const ServedDecision& decision) const;
  JsonValue facts() const;
  void writeFacts(bool stopped = false);
  void writeState(std::string_view name, std::string_view bytes, unsigned mode = 0600);
  void log(const std::string& line) {
    if (log_) log_->line(line);
  }

  // A reference, so the settings must outlive the relay.
  const RelaySettings& settings_;
  RelayEdges edges_;
  std::optional<FileLock> lock_;
  calendar::TimeZone calendarClock_;
  // Declared before the log, which keeps a reference to this directory: members are destroyed in
  // reverse order, so the log goes first.
  std::optional<Directory> state_;
  std::unique_ptr<RelayLog> log_;
  std::unique_ptr<WeekArchive> archive_;
  std::unique_ptr<CalendarServer> server_;
  std::shared_ptr<void> control_;
  FetchRecord record_;

  std::thread fetching_;
  // True from startFetch until fetched has taken the result, so at most one fetch is under way.
  bool fetchRunning_ = false;
  // Where the fetch's thread leaves its result: shared with the thread, which a relay that
  // stops leaves to end by its own deadline, so that it never outlives what it writes to.
  struct FetchSlot {
    std::mutex mutex;
    std::optional<FetchResult> result;
  };
  std::shared_ptr<FetchSlot> slot_ = std::make_shared<FetchSlot>();
  // Taken out of edges_, which is declared earlier and so is already built; edges_.fetcher is
  // empty from then on.
  std::shared_ptr<FeedFetcher> fetcher_ = std::move(edges_.fetcher);
  double nextFetch_ = 0;  // epoch seconds
  std::string waitNote_;

  // keyOf of the decision last acted on; update compares against it.
  std::string servedKey_;
  // Null until something was published or withdrawn; while it is null no status page is made.
  JsonValue serving_;
  JsonValue history_ = JsonValue::object();
  std::optional<JsonValue> example_;
  std::optional<std::string> picture_;
  bool published_ = false;
  ServedDecision lastDecision_;
  // The latest write or publish that failed, shown in the status. A later publish that succeeds
  // clears it.
  std::string writeProblem_;
  // The facts last written, without their time. When it is empty the next writeFacts writes in any
  // case.
  std::string factsWritten_;
  std::pair<std::string, std::string> refusedDates_;        // of the answer being refused
  std::optional<std::int64_t> currentEvents_, nextEvents_;  // as last served
  // The document the answer reader built with an accepted answer, and what it was built for.
  struct ServedWithAnswer {
    ServedDecision prospective;
    ReaderOutcome outcome;
    // Two layers: the outer one is empty while the server has not been given the document; once it
    // has, the inner one holds the problem, or nothing when the publish succeeded.
    std::optional<std::optional<std::string>> publishedEarly;
  };
  std::optional<ServedWithAnswer> servedWithAnswer_;
  // Raised whenever the archive's entries may have changed. It is part of keyOf, so the same weeks
  // with new content are published again.
  int archiveGeneration_ = 0;
};

// `ready` hears how the start went, with the exit status and one line. It is called again, with
// exitFailed, when an exception ends the loop after a good start, so the caller must bear a second
// call.
int Relay::run(const ReadyCall& ready) {
  // Opened before anything else, so a stop asked while begin still works is remembered and ends
  // the loops below at their first look.
  if (!openRelayRequests()) {
    ready(exitFailed, "the relay could not make its wake for signals and requests");
    return exitFailed;
  }
  try {
    begin();
  } catch (const Refusal& refusal) {
    ready(exitRefused, refusal.what());
    end();
    return exitRefused;
  } catch (const std::exception& failure) {
    ready(exitFailed, failure.what());
    end();
    return exitFailed;
  }
  int status = exitDone;
  try {
    // A live relay waits for its first fetch before it says it is ready, so the message tells what
    // that fetch led to. A stop ends the wait too, and offline there is nothing to wait for.
    if (!settings_.offline && !stopRequested()) {
      startFetch();
      while (!stopRequested() && fetchRunning_) {
        waitTick();
        std::optional<FetchResult> result;
        {
          std::lock_guard<std::mutex> guard(slot_->mutex);
          result.swap(slot_->result);
        }
        if (result) fetched(std::move(*result));
        server_->watch();
      }
    }
    // Offline, or when a stop cut the first fetch short, this is the first publish. It must come
    // before facts() is read for the message, which otherwise would have nothing served to tell
    // of.
    update(true);
    const std::string serves = servingText(facts());
    const std::string message = "calendar relay running (pid " + std::to_string(::getpid()) +
                                ") from " + state_->path() +
                                ": http://localhost/ffcal_week_this.xml serves " + serves;
    ready(exitDone, message);
    edges_.manager->ready(oneLine(serves, 200));
    log(message);
    while (!stopRequested()) {
      waitTick();
      step();
    }
  } catch (const std::exception& failure) {
    log(std::string("the relay failed: ") + failure.what());
    ready(exitFailed, failure.what());
    status = exitFailed;
  }
  edges_.manager->stopping();
  end();
  // Stopped by Ctrl-C, it ends as any command ended so does; by the service manager, well.
  if (status == exitDone && interruptRequested()) return exitInterrupted;
  return status;
}

// The order matters: the directory, then its lock, then the steps that change what another relay
// there would be using, such as its temporaries, its pid and its archive. The server comes last,
// so a refusal on the way has none to stop.
void Relay::begin() {
  StateOptions options;
  options.workerUser = edges_.workerUser;
  options.account = edges_.stateAccount;
  state_.emplace(openState(settings_.state, options));
  // The caller may hand over a lock it holds already; otherwise it is tried here without waiting.
  // It stays with the object, and so is held until the relay is destroyed.
  if (!lock_) {
    lock_.emplace(*state_, lockName);
    if (!lock_->tryExclusive()) {
      throw Refusal("a relay already runs from " + state_->path() + ": stop it first");
    }
  }
  state_->removeStaleTemporaries();
  log_ = std::make_unique<RelayLog>(*state_);
  if (edges_.logCopy) log_->copyTo(edges_.logCopy);
  // What this returns is held only to keep the control alive; end lets go of it.
  if (edges_.attachControl) control_ = edges_.attachControl(*state_);
  writeState(pidName, JsonValue::object({{"pid", static_cast<std::int64_t>(::getpid())}}).dump());
  archive_ = std::make_unique<WeekArchive>(*state_);
  // Refused before anything is fetched, and before this start's settings take the place of
  // those an older relay named the archive's zone in.
  takeArchiveZone(*state_, archive_->directory(), settings_.calendarZone);
  writeState(settingsName, settingsRecord(settings_).dump(1));
  // The imports' lock, tried only: an import never holds up the relay, and the older imported
  // entries are cut into weeks at a start no import runs beside.
  std::optional<std::string> scanned;
  {
    // The lock lives to the end of this block, so scan still runs under it. If the lock cannot
    // even be made, `held` stays false and the relay starts without the tidying.
    std::optional<FileLock> imports;
    bool held = false;
    try {
      imports.emplace(archive_->directory(), ".lock");
      held = imports->tryExclusive();
    } catch (const StateError&) {
    }
    // With no import at work, what a killed import or relay left is finished or dropped.
    if (held) {
      try {
        recoverImport(archive_->directory());
      } catch (const std::exception& failure) {
        log(std::string("what an earlier import left could not be put in order: ") +
            failure.what());
      }
    }
    scanned = archive_->scan(held);
  }
  if (scanned) log(*scanned);
  // The count of failures and the last good fetch carry over from the run before, so a restart
  // does not make an old copy look fresh. The recorded time of the next fetch is not taken over: a
  // live relay fetches at once.
  record_ = readFetchRecord(*state_);
  nextFetch_ = epochNow();
  server_ = edges_.makeServer(*state_, *log_);
  server_->start();
}

// Also called when begin threw, so the server and the directory are tested before use. Errors in
// the last writes are dropped, as the relay ends either way.
void Relay::end() {
  // Detached, not joined: joining would hold up the stop until the network answers. The thread
  // shares ownership of the slot it writes to. A thread still joinable at its destruction would
  // end the process.
  if (fetching_.joinable()) fetching_.detach();  // a fetch ends by its own deadline
  if (server_) {
    server_->withdrawCalendar("the calendar relay is stopped");
    server_->stop();
  }
  control_.reset();
  if (state_) {
    try {
      // The last status is written before the pid is removed, and carries "stopped" so a reader of
      // the file can tell it from a running relay's.
      writeFacts(true);
      state_->remove(pidName);
    } catch (const std::exception&) {
    }
    log("calendar relay stopped");
  }
  closeRelayRequests();
}

void Relay::waitTick() { waitForRequest(tickMs); }

// The result of a fetch and a rescan are taken in before the one update at the end, so that update
// decides on the archive as it now stands.
void Relay::step() {
  server_->watch();
  std::optional<FetchResult> result;
  {
    // The lock covers the swap only. Taking in the result runs a reader child, and the fetch's
    // thread should not wait on that.
    std::lock_guard<std::mutex> guard(slot_->mutex);
    result.swap(slot_->result);
  }
  if (result) fetched(std::move(*result));
  if (takeRescanRequest()) {
    // Passes false, as the imports' lock is not held here. The generation is raised even when the
    // scan reports a problem, as other entries may have changed.
    if (std::optional<std::string> problem = archive_->scan(false)) log(*problem);
    ++archiveGeneration_;
  }
  // The order of the tests matters: while a fetch runs takeFetchRequest is not called, so a
  // request made meanwhile stays set and starts another fetch right after.
  if (!settings_.offline && !fetchRunning_ && (takeFetchRequest() || epochNow() >= nextFetch_)) {
    startFetch();
  }
  update();
}

// Only for a relay with a feed, as settings_.feed is read without a test.
void Relay::startFetch() {
  // Assigning to a std::thread that is still joinable would end the process.
  if (fetching_.joinable()) fetching_.join();
  fetchRunning_ = true;
  FetchRequest request;
  request.feed = *settings_.feed;
  request.caCertificates = settings_.caPem;
  request.userAgent = "calendar-relay/" + relayVersion();
  const double started = epochNow();
  // The thread gets copies and shared pointers, never `this`. An exception leaving it would end
  // the process, so the fetcher has to tell of failures through its outcome.
  fetching_ =
      std::thread([fetcher = fetcher_, slot = slot_, request = std::move(request), started] {
        FetchResult result{fetcher->fetch(request), started};
        {
          std::lock_guard<std::mutex> guard(slot->mutex);
          slot->result = std::move(result);
        }
        // Asked after the result is in the slot, so the woken loop finds it instead of sleeping
        // out its tick.
        askRelay(RelayRequest::wake);
      });
}

// On return an empty `reason` means the answer was accepted and its weeks are stored. A reason
// alone is a failed fetch; a reason with `refused` set is an answer that was read but not taken.
// An accepted answer may also leave a finished document in servedWithAnswer_.
void Relay::judge(const FetchResult& result, std::string& reason, bool& refused) {
  const calendar::Day today =
      calendar::todayOn(calendarClock_, static_cast<std::int64_t>(epochNow()));
  ReaderRun run;
  run.arguments = {"answer", "--state", state_->path(), "--today", calendar::dayName(today)};
  if (settings_.calendarZone && settings_.terminalZone) {
    run.arguments.insert(run.arguments.end(), {"--calendar-zone", *settings_.calendarZone,
                                               "--terminal-zone", *settings_.terminalZone});
  }
  // One pass: the reader judges the answer, merges it into the archive's weeks and, when it is
  // accepted, builds the document served as if it brought this week.
  const ServedDecision prospective = prospectiveDecision();
  // With --publish the input is the plan on one line, then the feed's body. Without it the input
  // is the body alone.
  std::string input;
  if (prospective.serve) {
    run.arguments.emplace_back("--publish");
    input = plan(prospective).dump() + "\n";
  }
  input += *result.outcome.body;
  run.input = input;
  // The answer's weeks are kept the moment the reader has judged them, and the document it then
  // builds with them is served the moment it is whole, when it is what is to be served now.
  bool stored = false;
  std::string storeProblem;
  std::optional<std::optional<std::string>> publishedEarly;
  run.onSummary = [&](const std::vector<ReceivedPart>& parts, const JsonValue& summary) {
    storeProblem = storeAnswer(parts, summary, today);
    stored = storeProblem.empty();
  };
  run.onDocument = [&](const ReceivedPart& part) {
    // Decided after the weeks were stored, since storing changes the archive and the last good
    // fetch that decision() reads. A document whose weeks could not be stored is not served.
    if (stored && servesAsPlanned(prospective, part.about)) {
      publishedEarly = server_->publishCalendar(part.document);
    }
  };
  ReaderOutcome outcome = runReaderChild(run);
  const bool answered = outcome.summary && !outcome.failure;
  if (answered && !outcome.problem.empty()) {
    // It failed after the answer's weeks were whole: they are kept, and served apart.
    log("the served document could not be built with the answer: " +
        readerProblemText(outcome.problem));
    // Without a document nothing is kept for serveWithAnswer, so the update after it asks a
    // publishing reader, working from the weeks just stored.
    outcome.document.reset();
  } else if (!outcome.problem.empty()) {
    refused = true;
    reason = "the feed's answer could not be read: " + readerProblemText(outcome.problem);
    return;
  }
  if (outcome.failure) {
    // A body that is no calendar at all is a failed fetch, as a cut or garbled body is; an
    // answer that reads but may not take this week's place (another week's, an unreadable
    // event) is refused, so the status and `refresh` say which.
    if (outcome.failure->text("group") == "document") {
      reason = "the feed's answer is no calendar to keep: " + outcome.failure->text("message");
    } else {
      refused = true;
      reason = outcome.failure->text("message");
      // Fetched puts these dates into the record of the refusal, and clears them before each
      // judgement.
      refusedDates_ = {outcome.failure->text("first"), outcome.failure->text("last")};
    }
    return;
  }
  if (!outcome.summary) {
    refused = true;
    reason = "the feed's answer could not be read: the reader gave no summary";
    return;
  }
  // The answer was good but could not be written: this counts as a failed fetch, not as a refusal.
  if (!storeProblem.empty()) {
    reason = storeProblem;
    return;
  }
  // Reached with the weeks unstored when the summary came without a call of onSummary; they are
  // stored now from the outcome.
  if (!stored) storeProblem = storeAnswer(outcome.parts, *outcome.summary, today);
  if (!storeProblem.empty()) {
    reason = storeProblem;
    return;
  }
  if (prospective.serve && outcome.document && outcome.documentFacts) {
    servedWithAnswer_.emplace(ServedWithAnswer{prospective, std::move(outcome), publishedEarly});
  }
}

// Keeps an accepted answer's weeks in the archive; why not, when they could not be written.
std::string Relay::storeAnswer(const std::vector<ReceivedPart>& parts, const JsonValue& summary,
                               calendar::Day today) {
  try {
    for (const ReceivedPart& part : parts) archive_->storeFetched(part);
  } catch (const Failure& failure) {
    writeProblem_ = failure.what();
    return std::string("the checked calendar could not be archived: ") + failure.what();
  }
  ++archiveGeneration_;
  const calendar::Day current = calendar::sundayOf(today);
  const std::vector<std::string> entries = archive_->entriesOf(current);
  // The week's name is its last entry in the archive, or empty when the answer brought other weeks
  // and the current one has no entry.
  record_.lastGood = LastGood{epochNow(), entries.empty() ? std::string() : entries.back(),
                              summary.text("first"), summary.integerAt("events").value_or(0)};
  return {};
}

// Whether a document built for `prospective` is what is to be served now.
bool Relay::servesAsPlanned(const ServedDecision& prospective, const JsonValue& about) const {
  const ServedDecision now = decision();
  bool servesNext = false;
  if (const JsonValue::Array* rows = about["weeks"].items()) {
    for (const JsonValue& row : *rows) servesNext = servesNext || row.text("role") == "next";
  }
  return now.serve && now.current == prospective.current && now.history == prospective.history &&
         now.next.has_value() == servesNext;
}

// What would be served were the answer being judged of this week: the plan the answer reader
// serves with, in the same pass.
ServedDecision Relay::prospectiveDecision() const {
  // Changes a copy of the facts: this week counts as fetched, just now, with no failure behind it.
  // Neither the archive nor the record is touched.
  DecisionFacts facts = decisionFacts();
  facts.fetchedWeeks.insert(calendar::sundayOf(facts.today));
  facts.lastGoodAt = facts.now;
  facts.lastFetchFailure.reset();
  ServedDecision prospective = decideServed(facts);
  // Next week as well: the answer may bring it (the reader leaves it out when it does not).
  if (prospective.serve && !prospective.next) {
    prospective.next = prospective.current + calendar::daysPerWeek;
  }
  return prospective;
}

// The document the answer reader built, served when what is to be served now is what it was
// built for; otherwise the next update asks a publishing reader.
void Relay::serveWithAnswer() {
  if (!servedWithAnswer_) return;
  // Moved out and cleared first, so a document is considered once and cannot be served after a
  // later fetch.
  ServedWithAnswer served = std::move(*servedWithAnswer_);
  servedWithAnswer_.reset();
  if (!servesAsPlanned(served.prospective, *served.outcome.documentFacts)) return;
  const ServedDecision now = decision();
  lastDecision_ = now;
  applyServed(served.outcome, served.publishedEarly);
  // With the key recorded, the update that follows in fetched sees no change and starts no second
  // reader for the same weeks.
  servedKey_ = keyOf(now);
}

// The order matters: the failures are counted before the next fetch is planned from them, and the
// fetch is recorded before serveWithAnswer and update, whose decision reads whether the last fetch
// failed.
void Relay::fetched(FetchResult result) {
  // The result is already in the slot, so the thread is about to end and this wait is short.
  if (fetching_.joinable()) fetching_.join();
  fetchRunning_ = false;
  const double now = epochNow();
  std::string reason = result.outcome.reason;
  bool refused = false;
  refusedDates_ = {};
  if (result.outcome.body) judge(result, reason, refused);
  std::optional<std::int64_t> retryAfter;
  waitNote_.clear();
  if (!reason.empty()) {
    // Refused and failed fetches count alike here, so both affect the delay of the next try; a
    // good fetch sets the count back to 0.
    ++record_.failures;
    if (refused) {
      record_.lastRefused =
          Stamped{now, oneLine(reason), refusedDates_.first, refusedDates_.second};
    } else {
      record_.lastFailure = Stamped{now, oneLine(reason), {}, {}};
    }
    // A Retry-After is looked at only after a failure or refusal; after a good fetch the usual
    // delay applies.
    if (std::optional<RetryAfter> asked =
            retryAfterOf(result.outcome.retryAfter, static_cast<std::int64_t>(now))) {
      retryAfter = asked->seconds;
      waitNote_ = "the feed asked to wait " + shownDuration(asked->seconds) +
                  (asked->capped ? " (at most a day is waited)" : "");
    }
  } else {
    record_.failures = 0;
  }
  scheduleAfter(reason.empty(), retryAfter, now);
  record_.lastFetch = LastFetch{result.startedAt, now, reason.empty(), refused, oneLine(reason)};
  writeState(fetchRecordName, record_.json().dump());
  serveWithAnswer();
  update();
  if (reason.empty()) {
    log("fetch ok: " + servingText(facts()));
  } else {
    log((refused ? "refused: " : "fetch failed: ") + oneLine(reason));
  }
}

void Relay::scheduleAfter(bool ok, std::optional<std::int64_t> retryAfter, double now) {
  double delay = static_cast<double>(
      delayAfter(ok, record_.failures, settings_.freshSeconds, settings_.retrySeconds, retryAfter));
  // At the turn of the week the new week is asked for within a few minutes, spread at random
  // so that relays do not all ask at once; a Retry-After in force says later.
  const std::int64_t turn = nextWeekTurn(calendarClock_, static_cast<std::int64_t>(now));
  static thread_local std::mt19937 spread{std::random_device{}()};
  // Seconds from now to a random moment after the turn. With a delay of 3,600, a turn in 1,200 and
  // a spread of 100, the fetch comes in 1,300. Under a Retry-After of 1,800 those 1,300 are too
  // soon, and the delay stays as delayAfter gave it.
  const double atTurn = static_cast<double>(turn) +
                        static_cast<double>(std::uniform_int_distribution<std::int64_t>(
                            0, weekTurnSpreadSeconds)(spread)) -
                        now;
  const double retryFloor = retryAfter ? static_cast<double>(*retryAfter) : 0;
  if (atTurn < delay && atTurn >= retryFloor) delay = atTurn;
  nextFetch_ = now + delay;
  record_.nextFetchAt = nextFetch_;
}

DecisionFacts Relay::decisionFacts() const {
  DecisionFacts facts;
  // One reading of the clock serves both `today` and `now`, so the two cannot fall on different
  // sides of midnight.
  const double now = epochNow();
  facts.offline = settings_.offline;
  facts.today = calendar::todayOn(calendarClock_, static_cast<std::int64_t>(now));
  facts.chosenWeek = settings_.week;
  facts.historyWeeks = settings_.historyWeeks;
  facts.now = static_cast<std::int64_t>(now);
  facts.staleSeconds = settings_.staleSeconds;
  if (record_.lastGood) facts.lastGoodAt = static_cast<std::int64_t>(record_.lastGood->at);
  if (record_.lastFetchFailed()) facts.lastFetchFailure = record_.lastFetch->reason;
  facts.fetchedWeeks = archive_->fetchedWeeks();
  facts.allWeeks = archive_->weeks();
  return facts;
}

ServedDecision Relay::decision() const { return decideServed(decisionFacts()); }

// Tells the reader which archive entries make up each served week, in which zones to write them,
// and what to draw.
JsonValue Relay::plan(const ServedDecision& decision) const {
  JsonValue weeks = JsonValue::array();
  const auto add = [&](calendar::Day sunday, std::string_view role) {
    JsonValue names = JsonValue::array();
    for (const std::string& name : archive_->entriesOf(sunday)) names.push(name);
    weeks.push(JsonValue::object(
        {{"sunday", calendar::dayName(sunday)}, {"role", role}, {"entries", std::move(names)}}));
  };
  // The plan lists the weeks oldest first; the decision names the history newest first.
  for (auto week = decision.history.rbegin(); week != decision.history.rend(); ++week) {
    add(*week, "history");
  }
  add(decision.current, "current");
  if (decision.next) add(*decision.next, "next");
  JsonValue plan = JsonValue::object({{"weeks", std::move(weeks)}});
  if (settings_.calendarZone && settings_.terminalZone) {
    plan.set("zones", JsonValue::object({{"calendar", *settings_.calendarZone},
                                         {"terminal", *settings_.terminalZone}}));
  }
  // Drawn from the served document, so in the clock the terminals get it in.
  const std::string clock = settings_.terminalZone.value_or("UTC");
  const std::string clocks = pictureClocksText(facts());
  const PictureWeeks shown = pictureWeeks(decision);
  // The last shown week is named by its Sunday, so 6 days more give its Saturday, the picture's
  // last day.
  plan.set("picture", JsonValue::object({{"from", calendar::dayName(shown.first)},
                                         {"to", calendar::dayName(shown.last + 6)},
                                         {"clock", clock},
                                         {"clocks", clocks},
                                         {"now", static_cast<std::int64_t>(epochNow())}}));
  return plan;
}

// The weeks the page's picture shows: the current one; offline with zones, where a tester
// looks at the clocks, the served weeks around the newest clock change of either zone (the US
// and Europe change weeks apart: up to four weeks are shown together).
Relay::PictureWeeks Relay::pictureWeeks(const ServedDecision& decision) const {
  PictureWeeks shown{decision.current, decision.current};
  if (!settings_.offline || !settings_.calendarZone || !settings_.terminalZone) return shown;
  std::string error;
  const std::optional<calendar::TimeZone> terminal =
      calendar::TimeZone::load(*settings_.terminalZone, error);
  const auto changes = [&](calendar::Day sunday) {
    // Day numbers times 86,400 are UTC midnights, while a zone's own midnight lies to either side.
    // So a day is added at both ends of the week: from the Saturday before it to the end of the
    // Sunday after it.
    const std::int64_t from = (sunday - 1) * 86400, to = (sunday + 8) * 86400;
    return !calendarClock_.changesBetween(from, to).empty() ||
           (terminal && !terminal->changesBetween(from, to).empty());
  };
  // The current week, then the history newest first: the first week found with a change is
  // therefore the newest.
  std::vector<calendar::Day> weeks{decision.current};
  weeks.insert(weeks.end(), decision.history.begin(), decision.history.end());
  std::optional<calendar::Day> newest;
  for (const calendar::Day sunday : weeks) {
    if (!newest && changes(sunday)) {
      newest = sunday;
      shown = {sunday, sunday};
    } else if (newest && sunday >= *newest - 3 * calendar::daysPerWeek && changes(sunday)) {
      shown.first = sunday;
    }
  }
  return shown;
}

// What is served, as a text: a change of it is published.
std::string Relay::keyOf(const ServedDecision& decided) const {
  // Two weeks of history may give "serve 19813 gen 2 next 19806 19799". When nothing is served,
  // the reason is part of the key, so a new reason is published as well.
  std::string key =
      decided.serve ? "serve " + std::to_string(decided.current) : "503 " + decided.reason;
  if (decided.serve) {
    key += " gen " + std::to_string(archiveGeneration_);
    if (decided.next) key += " next";
    for (const calendar::Day week : decided.history) key += " " + std::to_string(week);
  }
  return key;
}

// Called at each tick, so it has to be cheap when nothing changed: a reader is started only for a
// new key or when forced, and writeFacts skips facts it has already written.
void Relay::update(bool force) {
  const ServedDecision now = decision();
  const std::string key = keyOf(now);
  if (force || key != servedKey_) {
    // Set before publish: plan() reads facts(), and those take the current and next week from
    // lastDecision_.
    lastDecision_ = now;
    publish(now);
    servedKey_ = key;
  }
  writeFacts();
}

// The status says 503 from here on even when the server could not withdraw the calendar; that
// problem is logged and shown beside it. The picture and the example go too, as they belonged to
// the calendar.
void Relay::withdraw(const std::string& reason) {
  if (std::optional<std::string> problem = server_->withdrawCalendar(oneLine(reason))) {
    writeProblem_ = *problem;
    log("the calendar could not be withdrawn: " + *problem);
  }
  serving_ = JsonValue::object({{"status", 503}, {"reason", oneLine(reason)}});
  published_ = false;
  example_.reset();
  picture_.reset();
}

void Relay::publish(const ServedDecision& decision) {
  if (!decision.serve) {
    withdraw(decision.reason);
    return;
  }
  ReaderRun run;
  run.arguments = {"publish", "--state", state_->path()};
  const std::string planText = plan(decision).dump();
  run.input = planText;
  // The calendar is served the moment the reader has checked it whole; its picture follows.
  std::optional<std::optional<std::string>> publishedEarly;
  run.onDocument = [&](const ReceivedPart& part) {
    publishedEarly = server_->publishCalendar(part.document);
  };
  ReaderOutcome outcome = runReaderChild(run);
  applyServed(outcome, publishedEarly);
}

// Takes in what a reader built, whether from publish or from judging an answer. A reader that gave
// no usable document leads to withdraw. A document that the server could not publish leaves the
// facts of the earlier one as they were.
void Relay::applyServed(ReaderOutcome& outcome,
                        std::optional<std::optional<std::string>> publishedEarly) {
  std::string why;
  if (publishedEarly && outcome.document && outcome.documentFacts && !outcome.problem.empty()) {
    // The reader failed after the calendar it had checked whole: only its picture is lost.
    log("the week's picture could not be drawn: " + readerProblemText(outcome.problem));
    outcome.picture.reset();
  } else if (!outcome.problem.empty()) {
    why = "the calendar could not be published: " + readerProblemText(outcome.problem);
  } else if (outcome.failure) {
    why = "the calendar could not be published: " + outcome.failure->text("message");
  } else if (!outcome.document || !outcome.documentFacts) {
    why = "the calendar could not be published: the reader gave no document";
  }
  if (!why.empty()) {
    log("publish failed: " + oneLine(why));
    withdraw(why);
    return;
  }
  // Served here only when the document was not published while the reader still ran; otherwise it
  // would be written twice.
  if (!publishedEarly) publishedEarly = server_->publishCalendar(*outcome.document);
  if (std::optional<std::string> problem = *publishedEarly) {
    writeProblem_ = *problem;
    log("publish failed: " + *problem);
    return;  // what was served before stays; tried again at the next tick
  }
  writeProblem_.clear();
  const JsonValue& about = *outcome.documentFacts;
  std::int64_t historyServed = 0;
  currentEvents_.reset();
  nextEvents_.reset();
  JsonValue leftOut = JsonValue::array(), refused = JsonValue::object();
  std::int64_t weeks = 0;
  // A week asked for may be missing from the document, so each row's "included" is looked at. With
  // the current week and three of history, one of them left out, `weeks` is 3, `historyServed` is
  // 2 and `leftOut` names one Sunday.
  if (const JsonValue::Array* rows = about["weeks"].items()) {
    for (const JsonValue& row : *rows) {
      const bool included = row.flag("included");
      if (included) ++weeks;
      if (row.text("role") == "current") currentEvents_ = row.integerAt("events");
      if (row.text("role") == "next") nextEvents_ = row.integerAt("events");
      if (row.text("role") != "history") continue;
      if (included) {
        ++historyServed;
      } else {
        leftOut.push(row.text("sunday"));
        if (!row.text("refused").empty()) refused.set(row.text("sunday"), row.text("refused"));
      }
    }
  }
  history_ = JsonValue::object({{"served", historyServed},
                                {"leftOut", std::move(leftOut)},
                                {"refused", std::move(refused)}});
  serving_ = JsonValue::object({{"status", 200},
                                {"events", about["events"]},
                                {"firstDate", about["first"]},
                                {"lastDate", about["last"]},
                                {"weeks", weeks}});
  if (about["example"].isObject()) {
    example_ = about["example"];
  } else {
    example_.reset();
  }
  picture_ = outcome.picture;
  published_ = true;
}

// Built from memory alone. begin may have stopped early and end still asks for the facts, so the
// directory, archive and server are each tested and have a stand-by value.
JsonValue Relay::facts() const {
  JsonValue facts = JsonValue::object({{"version", relayVersion()},
                                       {"zoneData", calendar::zoneDataVersion()},
                                       {"pid", static_cast<std::int64_t>(::getpid())},
                                       {"state", state_ ? state_->path() : settings_.state},
                                       {"mode", settings_.offline ? "offline" : "live"},
                                       {"updatedAt", isoTime(epochNow())},
                                       {"serving", serving_}});
  if (!settings_.offline) {
    // The status shows the feed's origin(), not its whole URL; only the settings record holds the
    // latter.
    JsonValue feed = JsonValue::object({{"url", settings_.feed->origin()}});
    if (record_.lastGood) {
      feed.set("lastGoodFetch", JsonValue::object({{"at", isoTime(record_.lastGood->at)},
                                                   {"week", record_.lastGood->week},
                                                   {"events", record_.lastGood->events}}));
    } else {
      feed.set("lastGoodFetch", {});
    }
    const auto stamped = [](const std::optional<Stamped>& value) {
      if (!value) return JsonValue();
      // The dates appear only where they are known, which is for some refusals; a failed fetch has
      // none.
      JsonValue json = JsonValue::object({{"at", isoTime(value->at)}, {"reason", value->reason}});
      if (!value->first.empty()) json.set("first", value->first);
      if (!value->last.empty()) json.set("last", value->last);
      return json;
    };
    feed.set("lastFailure", stamped(record_.lastFailure));
    feed.set("lastRefused", stamped(record_.lastRefused));
    feed.set("failuresInARow", record_.failures);
    // Null while a fetch runs, as the recorded time is then that of the fetch under way.
    feed.set("nextFetch", fetchRunning_ ? JsonValue() : isoOrNull(record_.nextFetchAt));
    feed.set("waitNote", waitNote_);
    feed.set("lastFetch", record_.json()["lastFetch"]);
    facts.set("feed", std::move(feed));
  } else {
    facts.set("feed", {});
  }
  if (settings_.calendarZone && settings_.terminalZone) {
    facts.set("zones", JsonValue::object({{"calendar", *settings_.calendarZone},
                                          {"terminal", *settings_.terminalZone},
                                          {"example", example_ ? *example_ : JsonValue()}}));
  } else {
    facts.set("zones", {});
  }
  JsonValue archive = JsonValue::object();
  const std::set<calendar::Day> weeks = archive_ ? archive_->weeks() : std::set<calendar::Day>{};
  archive.set("weeks", weeks.size());
  std::optional<calendar::Day> first, last;
  if (archive_) {
    for (const auto& [name, entry] : archive_->entries()) {
      if (!first || entry.first < *first) first = entry.first;
      if (!last || entry.last > *last) last = entry.last;
    }
  }
  archive.set("firstDate", first ? JsonValue(calendar::dayName(*first)) : JsonValue());
  archive.set("lastDate", last ? JsonValue(calendar::dayName(*last)) : JsonValue());
  JsonValue problems = JsonValue::object();
  if (archive_) {
    for (const auto& [name, problem] : archive_->problems()) problems.set(name, problem);
  }
  archive.set("problems", std::move(problems));
  facts.set("archive", std::move(archive));
  // history_ keeps its last values after a withdrawal, so while nothing is published zeros and
  // empty lists are shown in its place.
  JsonValue history =
      published_
          ? history_
          : JsonValue::object(
                {{"served", 0}, {"leftOut", JsonValue::array()}, {"refused", JsonValue::object()}});
  JsonValue asked = settings_.historyWeeks ? JsonValue(*settings_.historyWeeks) : JsonValue("all");
  JsonValue historyFacts = JsonValue::object({{"asked", std::move(asked)}});
  for (const std::string_view name : {"served", "leftOut", "refused"}) {
    historyFacts.set(name, history[name]);
  }
  facts.set("history", std::move(historyFacts));
  JsonValue week = JsonValue::object(
      {{"current", calendar::dayName(lastDecision_.current)},
       {"next",
        lastDecision_.next ? JsonValue(calendar::dayName(*lastDecision_.next)) : JsonValue()}});
  if (published_ && currentEvents_) week.set("currentEvents", *currentEvents_);
  if (published_ && nextEvents_) week.set("nextEvents", *nextEvents_);
  facts.set("week", std::move(week));
  facts.set("writeProblem", writeProblem_.empty() ? JsonValue() : JsonValue(writeProblem_));
  const ServerFacts server = server_ ? server_->facts() : ServerFacts{};
  // The server itself names the key its facts stand under.
  facts.set(
      server.statusKey,
      JsonValue::object(
          {{"pid", server.pid ? JsonValue(static_cast<std::int64_t>(*server.pid)) : JsonValue()},
           {"restarts", server.restarts},
           {"problem", server.problem}}));
  return facts;
}

void Relay::writeFacts(bool stopped) {
  JsonValue now = facts();
  if (stopped) now.set("stopped", true);
  JsonValue comparable = now;
  // The time is blanked in the compared copy, or the facts would differ from one second to the
  // next and be written again and again. "updatedAt" in the file is thus the time of the last
  // change.
  comparable.set("updatedAt", {});
  const std::string key = comparable.dump();
  if (key == factsWritten_) return;
  // Mode 0644 lets other users read the status, unlike the other state files, which take the
  // default of 0600.
  writeState(statusName, now.dump(1), 0644);
  factsWritten_ = key;
  if (!stopped && server_ && !serving_.isNull()) {
    const std::optional<std::string_view> picture =
        picture_ ? std::optional<std::string_view>(*picture_) : std::nullopt;
    if (std::optional<std::string> problem =
            server_->publishPage(statusPage(now, picture_.has_value()), picture)) {
      writeProblem_ = *problem;
      // Cleared so that the next update writes the status, now with this problem in it, and tries
      // the page again.
      factsWritten_.clear();
    }
  }
}

// A WriteFailed does not end the relay: it is kept for the status instead. Other exceptions pass
// through to the caller.
void Relay::writeState(std::string_view name, std::string_view bytes, unsigned mode) {
  try {
    state_->write(name, bytes, mode);
  } catch (const WriteFailed& failure) {
    // Logged only when the message differs from the last one, so a full disk does not add a line
    // at each attempt.
    if (writeProblem_ != failure.what()) log(std::string("write failed: ") + failure.what());
    writeProblem_ = failure.what();
    factsWritten_.clear();
  }
}

}  // namespace

std::string relayVersion() { return CALENDAR_RELAY_VERSION; }

// Holds the feed's whole URL, and begin writes it with the default mode 0600, so only its owner
// can read it. Settings that are absent are written as null, except the week, which is then left
// out.
JsonValue settingsRecord(const RelaySettings& settings) {
  JsonValue record = JsonValue::object();
  record.set("upstream", settings.feed ? JsonValue(settings.feed->url()) : JsonValue());
  record.set("shownUpstream", settings.feed ? JsonValue(settings.feed->origin()) : JsonValue());
  record.set("offline", settings.offline);
  record.set("ca", JsonValue::orNull(settings.caPath));
  record.set("freshSeconds", settings.freshSeconds);
  record.set("staleSeconds", settings.staleSeconds);
  record.set("retrySeconds", settings.retrySeconds);
  record.set("calendarZone", JsonValue::orNull(settings.calendarZone));
  record.set("terminalZone", JsonValue::orNull(settings.terminalZone));
  record.set("history",
             settings.historyWeeks ? JsonValue(*settings.historyWeeks) : JsonValue("all"));
  if (settings.week) record.set("week", calendar::dayName(*settings.week));
  return record;
}

// Does not return until the relay has stopped. The relay keeps a reference to `settings`, which
// lives in the caller for that long.
int runRelay(const RelaySettings& settings, RelayEdges edges, std::optional<FileLock> lock,
             const ReadyCall& ready) {
  Relay relay(settings, std::move(edges), std::move(lock));
  return relay.run(ready);
}

}  // namespace quillon::relay
