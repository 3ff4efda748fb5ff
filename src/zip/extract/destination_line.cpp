// The process-wide line of extractions by destination (destination_line.h).
#include "zip/extract/destination_line.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zv::zip {
namespace {

// How often a waiting extraction asks whether its caller gave up.
constexpr std::chrono::milliseconds kGiveUpPollInterval{5};

std::vector<std::string> parts_of(std::string_view path) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(at, end - at);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    at = end + 1;
  }
  return parts;
}

std::string joined(const std::vector<std::string>& parts, size_t count) {
  std::string path;
  for (size_t i = 0; i < count; ++i) {
    path += '/';
    path += parts[i];
  }
  return path.empty() ? "/" : path;
}

std::optional<std::string> real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// One folder contains the other (or they are the same): their extractions
// could write to the same files.
bool overlaps(const std::string& a, const std::string& b) {
  const std::string& shorter = a.size() <= b.size() ? a : b;
  const std::string& longer = a.size() <= b.size() ? b : a;
  if (shorter == "/") return true;
  return longer.compare(0, shorter.size(), shorter) == 0 &&
         (longer.size() == shorter.size() || longer[shorter.size()] == '/');
}

struct Place {
  uint64_t id;
  std::string key;
};

struct Line {
  std::mutex lock;
  std::condition_variable changed;
  std::list<Place> places;  // in the order they joined; guarded by lock
  uint64_t next_id = 1;     // guarded by lock

  std::list<Place>::iterator find(uint64_t id) {
    for (auto it = places.begin(); it != places.end(); ++it) {
      if (it->id == id) return it;
    }
    return places.end();
  }
  bool blocked(std::list<Place>::iterator place) {
    for (auto it = places.begin(); it != place; ++it) {
      if (overlaps(it->key, place->key)) return true;
    }
    return false;
  }
};

// Never destroyed: detached extraction threads may still leave the line
// while the process exits.
Line& line() {
  static Line* const instance = new Line();
  return *instance;
}

}  // namespace

std::string destination_key(std::string_view destination) {
  std::string absolute(destination);
  if (absolute.empty() || absolute.front() != '/') {
    std::unique_ptr<char, decltype(&::free)> cwd(::getcwd(nullptr, 0), &::free);
    absolute = std::string(cwd ? cwd.get() : "") + "/" + absolute;
  }
  std::vector<std::string> parts = parts_of(absolute);
  // The deepest prefix the system can resolve; the rest does not exist yet
  // and will be created as plain folders, so its ".." are resolved by name.
  size_t existing = parts.size();
  std::optional<std::string> base;
  for (;; --existing) {
    base = real_path(joined(parts, existing));
    if (base || existing == 0) break;
  }
  std::vector<std::string> key = parts_of(base ? *base : std::string("/"));
  for (size_t i = existing; i < parts.size(); ++i) {
    if (parts[i] == "..") {
      if (!key.empty()) key.pop_back();
    } else {
      key.push_back(parts[i]);
    }
  }
  return joined(key, key.size());
}

DestinationTurn DestinationTurn::join(std::string key) {
  Line& l = line();
  std::lock_guard guard(l.lock);
  const uint64_t id = l.next_id++;
  l.places.push_back(Place{id, std::move(key)});
  return DestinationTurn(id);
}

bool DestinationTurn::wait(const std::function<bool()>& give_up) {
  if (id_ == 0) return true;
  Line& l = line();
  for (;;) {
    {
      std::unique_lock guard(l.lock);
      const auto place = l.find(id_);
      if (place == l.places.end() || !l.blocked(place)) return true;
      l.changed.wait_for(guard, kGiveUpPollInterval);
      if (!l.blocked(place)) return true;
    }
    // Asked outside the line's lock: the question may wait for the caller's
    // environment.
    if (give_up()) {
      leave();
      return false;
    }
  }
}

void DestinationTurn::leave() {
  if (id_ == 0) return;
  Line& l = line();
  {
    std::lock_guard guard(l.lock);
    const auto place = l.find(id_);
    if (place != l.places.end()) l.places.erase(place);
  }
  id_ = 0;
  l.changed.notify_all();
}

DestinationTurn::DestinationTurn(DestinationTurn&& other) noexcept : id_(other.id_) { other.id_ = 0; }

DestinationTurn& DestinationTurn::operator=(DestinationTurn&& other) noexcept {
  if (this != &other) {
    leave();
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

DestinationTurn::~DestinationTurn() { leave(); }

}  // namespace zv::zip
