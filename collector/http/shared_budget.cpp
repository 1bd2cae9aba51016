/*
 * Keeps a running total and a count per network, and grants or refuses bytes against both. A grant
 * from take must later be matched by give_back with the same network and size. Networks with
 * nothing held have no entry, so the map's size is the divisor for the shares.
 */
#include "collector/http/shared_budget.h"

uint64_t shared_budget::holding(const std::string& network) const {
  auto found = by_network_.find(network);
  return found == by_network_.end() ? 0 : found->second;
}

uint64_t shared_budget::share(const std::string& network) const {
  // A newcomer counts itself: with a limit of 100 and one other holder, its share is 50.
  return limit_ / (by_network_.size() + (by_network_.contains(network) ? 0 : 1));
}

bool shared_budget::take(const std::string& network, uint64_t size, bool alone_may_exceed) {
  bool alone = by_network_.empty() || (by_network_.size() == 1 && by_network_.contains(network));
  bool fits = held_ + size <= limit_ && (alone || holding(network) + size <= share(network));
  if (!fits && !(alone_may_exceed && held_ == 0)) return false;
  // A zero-size entry would shrink the others' shares.
  if (size == 0) return true;
  held_ += size;
  by_network_[network] += size;
  return true;
}

void shared_budget::give_back(const std::string& network, uint64_t size) {
  if (size == 0) return;
  held_ -= size;
  auto found = by_network_.find(network);
  found->second -= size;
  if (found->second == 0) by_network_.erase(found);
}

std::optional<std::string> shared_budget::over_share(const std::string& network,
                                                     uint64_t size) const {
  uint64_t fair = share(network);
  // A network past its own share gets no candidate.
  if (holding(network) + size > fair) return std::nullopt;
  const std::string* most = nullptr;
  uint64_t most_over = 0;
  for (const auto& [other, held] : by_network_) {
    if (other != network && held > fair && held - fair > most_over) {
      most = &other;
      most_over = held - fair;
    }
  }
  return most ? std::optional<std::string>(*most) : std::nullopt;
}
