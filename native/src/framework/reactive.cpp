#include "framework/reactive.h"

#include <algorithm>
#include <deque>

namespace qd::framework {
namespace detail {

struct Runtime {
  Observer* collecting = nullptr;  // the computation whose reads are being recorded
  bool flushing = false;           // effects are running; a nested set() only queues
  std::deque<Observer*> queue;     // effects to bring up to date; null entries were destroyed

  // Runs `work` as one batch: effects it makes stale run before the outermost batch ends, never
  // nested inside another effect's run.
  template <class Work>
  void batch(Work&& work) {
    if (flushing) {
      work();
      return;
    }
    flushing = true;
    struct Reset {
      Runtime& runtime;
      ~Reset() { runtime.flushing = false; }
    } reset{*this};
    work();
    while (!queue.empty()) {
      Observer* effect = queue.front();
      queue.pop_front();
      if (effect == nullptr) continue;
      effect->queued_ = false;
      effect->update();
    }
  }

  // Runs `body` with its reads recorded for `observer` (none when null).
  void collectAs(Observer* observer, const std::function<void()>& body) {
    Observer* const outer = collecting;
    collecting = observer;
    struct Restore {
      Runtime& runtime;
      Observer* outer;
      ~Restore() { runtime.collecting = outer; }
    } restore{*this, outer};
    body();
  }

  static void remove(std::vector<Observer*>& list, const Observer* item) {
    list.erase(std::find(list.begin(), list.end(), item));
  }
};

namespace {
thread_local Runtime runtime;
}

Source::~Source() {
  for (Observer* observer : observers_) {
    auto& sources = observer->sources_;
    sources.erase(std::find(sources.begin(), sources.end(), this));
  }
}

void Source::track() const {
  Observer* observer = runtime.collecting;
  if (observer == nullptr) return;
  auto& sources = observer->sources_;
  if (std::find(sources.begin(), sources.end(), this) != sources.end()) return;
  sources.push_back(const_cast<Source*>(this));
  observers_.push_back(observer);
}

void Source::changed() {
  runtime.batch([&] {
    for (Observer* observer : observers_) observer->markStale(Observer::State::Dirty);
  });
}

void Source::invalidateObservers() {
  // Observers reached through this Derived were marked Check (and queued, if effects) when it
  // went stale; one that is Clean again has already re-run with the new value.
  for (Observer* observer : observers_) {
    if (observer->state_ == Observer::State::Check) observer->state_ = Observer::State::Dirty;
  }
}

Observer::~Observer() {
  dropSources();
  if (queued_) std::replace(runtime.queue.begin(), runtime.queue.end(), this, (Observer*)nullptr);
}

void Observer::dropSources() {
  for (Source* source : sources_) Runtime::remove(source->observers_, this);
  sources_.clear();
}

void Observer::markStale(State state) {
  if (state_ >= state) return;
  const bool wasClean = state_ == State::Clean;
  state_ = state;
  if (!wasClean) return;  // observers further down were marked when this one first went stale
  if (isEffect()) {
    if (!queued_) {
      queued_ = true;
      runtime.queue.push_back(this);
    }
  } else if (const Source* self = asSource()) {
    for (Observer* observer : self->observers_) observer->markStale(State::Check);
  }
}

void Observer::collect(const std::function<void()>& body) {
  dropSources();
  runtime.collectAs(this, body);
}

void Observer::update() {
  if (state_ == State::Check) {
    // Sources in the order they were read: an earlier one may change which later ones matter.
    for (size_t i = 0; i < sources_.size() && state_ == State::Check; ++i) sources_[i]->refresh();
    if (state_ == State::Check) state_ = State::Clean;  // nothing it read really changed
  }
  if (state_ == State::Dirty) {
    // Clean before running, so a write made by the run itself can mark this stale again.
    state_ = State::Clean;
    run();
  }
}

}  // namespace detail

void untracked(const std::function<void()>& work) {
  detail::runtime.collectAs(nullptr, work);
}

Effect::Effect(std::function<void()> body) : body_(std::move(body)) {
  detail::runtime.batch([&] { update(); });
}

Effect::~Effect() = default;

void Effect::run() {
  collect(body_);
}

}  // namespace qd::framework
