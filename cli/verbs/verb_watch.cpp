// SPDX-License-Identifier: Apache-2.0
// watch: read the library at every interval and say what changed.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "cli/connection.h"
#include "cli/console.h"
#include "cli/output.h"
#include "cli/verbs/verbs.h"
#include "cli/watch.h"

namespace tq::cli {
namespace {

// A reading every 30 s costs a library nothing it notices; one a second is
// the most a person asks for.
constexpr double kDefaultIntervalSeconds = 30;
constexpr double kShortestIntervalSeconds = 1;
constexpr double kLongestIntervalSeconds = 86400;
// Tests follow a library in fractions of a second: the variable takes intervals
// down to this, and counts where --interval is not given.
constexpr const char* kIntervalVariable = "TQCHANGER_WATCH_INTERVAL";
constexpr double kShortestTestIntervalSeconds = 0.01;

struct WatchOptions {
  double interval = kDefaultIntervalSeconds;
  const CLI::Option* intervalOption = nullptr;
  std::uint64_t count = 0;  // 0: no end
  const CLI::Option* countOption = nullptr;
  bool initial = false;
};

double intervalOf(const WatchOptions& options) {
  if (options.intervalOption->count() > 0) return options.interval;
  const char* variable = std::getenv(kIntervalVariable);
  if (variable == nullptr || *variable == '\0') return kDefaultIntervalSeconds;
  const auto seconds = secondsValue(variable, kShortestTestIntervalSeconds, kLongestIntervalSeconds);
  if (!seconds) {
    throw usageError(std::string(kIntervalVariable) + ": " +
                     notSeconds(variable, kShortestTestIntervalSeconds, kLongestIntervalSeconds));
  }
  return *seconds;
}

// A failure below the library, which opening the device again may mend: the
// connection, the device, the simulated library's state file.
bool lostConnection(const Failure& failure) { return failure.code() == ExitCode::Transport; }

class Watch {
 public:
  Watch(const Context& context, const WatchOptions& options)
      : context_(context),
        options_(options),
        interval_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(intervalOf(options)))),
        // The simulated library is read under its lock, which another process
        // must be able to take between readings; any other device stays open.
        reopens_(simStatePath(context.options.device).has_value()) {}

  void run() {
    catchInterrupt();
    auto next = std::chrono::steady_clock::now();
    last_ = read();
    if (interrupted()) return;
    if (options_.initial && !print(presentElements(last_))) return;
    for (;;) {
      next += interval_;
      // A reading that outlasted the interval is not followed at once by another.
      if (const auto now = std::chrono::steady_clock::now(); next < now) next = now + interval_;
      if (!sleepUntil(next) || !follow()) return;
    }
  }

 private:
  // One reading and what it changed; false when watching is over.
  bool follow() {
    std::vector<Change> changes;
    try {
      LibraryStatus now = read();
      if (interrupted()) return false;
      if (std::exchange(lost_, false)) changes.push_back(Change{.kind = ChangeKind::Reconnected});
      for (const SenseFields& attention : attentions_) {
        changes.push_back(Change{.kind = ChangeKind::UnitAttention, .attention = attention});
      }
      for (Change& change : changesBetween(last_, now)) changes.push_back(std::move(change));
      last_ = std::move(now);
    } catch (const Failure& failure) {
      connection_.reset();
      if (!lostConnection(failure)) throw;
      if (interrupted()) return false;
      if (std::exchange(lost_, true)) return true;  // told once, however long it lasts
      changes.push_back(Change{.kind = ChangeKind::ConnectionLost, .reason = failure.what()});
    }
    return print(changes);
  }

  // The library as it is now, and the unit attentions it answered on the way.
  LibraryStatus read() {
    attentions_.clear();
    if (!connection_) connection_ = std::make_unique<Connection>(context_.options, SimUse::Look);
    // What the library leaves out it leaves out at every reading: warned of once.
    StatusOptions everything;
    everything.warnMissing = !read_;
    LibraryStatus status = readStatus(*connection_, context_.options, everything);
    read_ = true;
    attentions_ = connection_->takeUnitAttentions();
    if (connection_->dropsChanges()) leaveOutPending();
    if (reopens_) connection_.reset();
    return status;
  }

  // A simulated library that this user may only read keeps the attentions a
  // reading was told, and tells the next reading again: those it told before
  // are no news.
  void leaveOutPending() {
    const std::vector<SenseFields> told = std::exchange(pending_, attentions_);
    if (attentions_.size() >= told.size() && std::equal(told.begin(), told.end(), attentions_.begin())) {
      attentions_.erase(attentions_.begin(), attentions_.begin() + static_cast<std::ptrdiff_t>(told.size()));
    }
  }

  // The lines of one reading, sent at once: a script reading a pipe sees each
  // change as it happens. False once --count changes are printed, or when the
  // output is lost.
  bool print(const std::vector<Change>& changes) {
    const std::string time = localTime(std::chrono::system_clock::now());
    bool done = false;
    for (const Change& change : changes) {
      if (wantsJson(context_.options)) {
        printJsonLine(changeDocument(change, time));
      } else {
        printText(changeLine(change, time));
      }
      if (countsAsChange(change.kind) && options_.count > 0 && ++counted_ >= options_.count) {
        done = true;
        break;
      }
    }
    return !outputLoss() && !done;
  }

  const Context& context_;
  const WatchOptions& options_;
  std::chrono::steady_clock::duration interval_;
  bool reopens_;
  std::unique_ptr<Connection> connection_;
  LibraryStatus last_;
  std::vector<SenseFields> attentions_;
  std::vector<SenseFields> pending_;  // told by the last reading of a library that keeps them
  bool read_ = false;  // a reading has succeeded
  bool lost_ = false;
  std::uint64_t counted_ = 0;
};

}  // namespace

void addWatchVerb(CLI::App& app, Context& context) {
  const char* summary = "Follow the library: read it at every interval and print a line for each change";
  addVerb(app, "watch", summary, [&context](CLI::App& verb) {
    auto options = std::make_shared<WatchOptions>();
    options->intervalOption =
        verb.add_option("--interval", options->interval, "Seconds between two readings, 1 to 86400")
            ->type_name("SECONDS")
            ->check(secondsText(kShortestIntervalSeconds, kLongestIntervalSeconds))
            ->capture_default_str();
    options->countOption = verb.add_option("--count", options->count, "Stop after N changes")->check(numberText());
    verb.add_flag("--initial", options->initial, "Print the first reading, one \"present\" line per element");
    select(context, verb, [&context, options] {
      if (options->countOption->count() > 0 && options->count == 0) throw usageError("--count must be at least 1");
      context.jsonLines = true;
      Watch(context, *options).run();
    });
  });
}

}  // namespace tq::cli
