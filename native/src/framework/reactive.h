#pragma once
// Signals, derived values and effects. UI thread only (the bookkeeping is per thread).
//
// Reading a signal or derived value with get() inside a Derived's computation or an Effect's body
// makes that computation depend on it; dependencies are re-collected on every run, so a branch not
// taken last time costs nothing. Writing a value equal to the current one notifies nobody.
// Propagation is synchronous inside set(): dependents are first marked, then the queued effects
// run, and a Derived is recomputed on demand when read, so an effect never sees a Derived older
// than the signals it derives from, and a Derived whose value did not change re-runs nobody.

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace qd::framework {
namespace detail {

class Observer;

// Something that can be read with tracking: a Signal or a Derived.
class Source {
 public:
  Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  // Brings the value up to date before an observer compares it (a Derived recomputes if stale).
  virtual void refresh() {}

 protected:
  ~Source();
  // Records the running computation, if any, as depending on this source.
  void track() const;
  // This source's value changed: its observers are stale, then queued effects run.
  void changed();
  // This Derived's value changed during a refresh: its direct observers must re-run.
  void invalidateObservers();

 private:
  friend class Observer;
  mutable std::vector<Observer*> observers_;
};

// A computation with dependencies: a Derived or an Effect.
class Observer {
 public:
  enum class State { Clean, Check, Dirty };
  Observer() = default;
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;

 protected:
  ~Observer();
  // Runs `body` with this observer collecting dependencies afresh.
  void collect(const std::function<void()>& body);
  // Re-runs if a dependency really changed (recomputing stale Derived sources first).
  void update();
  virtual void run() = 0;
  // The Derived itself when this observer is one: its own observers become stale with it.
  virtual const Source* asSource() const { return nullptr; }
  virtual bool isEffect() const { return false; }

 private:
  friend class Source;
  friend struct Runtime;
  void markStale(State state);
  void dropSources();
  std::vector<Source*> sources_;
  State state_ = State::Dirty;
  bool queued_ = false;
};

}  // namespace detail

// Runs `work` without recording what it reads as a dependency of the running computation (for
// work an effect does on behalf of others, such as building a window).
void untracked(const std::function<void()>& work);

template <class T>
class Signal final : public detail::Source {
 public:
  explicit Signal(T initial) : value_(std::move(initial)) {}
  const T& get() const {
    track();
    return value_;
  }
  const T& peek() const { return value_; }
  void set(T value) {
    if (value == value_) return;
    value_ = std::move(value);
    changed();
  }

 private:
  T value_;
};

template <class T>
class Derived final : public detail::Source, public detail::Observer {
 public:
  explicit Derived(std::function<T()> compute) : compute_(std::move(compute)) {}
  ~Derived() = default;
  const T& get() const {
    // Brought up to date before the reader subscribes, so a change found now is not mistaken
    // for one the reader has yet to see.
    const_cast<Derived*>(this)->update();
    track();
    return *value_;
  }
  void refresh() override { update(); }

 private:
  const Source* asSource() const override { return this; }
  void run() override {
    std::optional<T> next;
    collect([&] { next.emplace(compute_()); });
    if (value_ && *value_ == *next) return;
    const bool first = !value_;
    value_ = std::move(next);
    if (!first) invalidateObservers();
  }

  std::function<T()> compute_;
  std::optional<T> value_;
};

// Runs its body once when constructed and again whenever a value it read changes, until destroyed.
class Effect final : public detail::Observer {
 public:
  explicit Effect(std::function<void()> body);
  ~Effect();

 private:
  void run() override;
  bool isEffect() const override { return true; }
  std::function<void()> body_;
};

}  // namespace qd::framework
