// What an epoll set has ready, served in batches within the bounds of one
// turn of the loop, so that the library's connections are served between.
#pragma once
#include <sys/epoll.h>

// Calls `each` with every ready event's data pointer, then `after_batch`
// once a batch is done: entries closed in a batch may still be named by its
// later events, so they are forgotten only then.
template <typename Each, typename After>
void serve_ready_events(int epoll_fd, Each each, After after_batch) {
  constexpr int events_per_wait = 64, waits_per_turn = 16;
  epoll_event events[events_per_wait];
  for (int turn = 0; turn < waits_per_turn; ++turn) {
    int ready = epoll_wait(epoll_fd, events, events_per_wait, 0);
    for (int i = 0; i < ready; ++i) each(events[i].data.ptr, events[i].events);
    after_batch();
    if (ready < events_per_wait) break;
  }
}
