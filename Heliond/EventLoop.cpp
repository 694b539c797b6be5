/*
 * Each turn lists the current watches, sorts them, polls their descriptors and calls the handlers
 * of the ready ones in that sequence. Handlers may change the watches meanwhile: a new watch or
 * new events count from the next turn, while an ended watch is skipped at once. After a stop, the
 * turn's remaining handlers are not called.
 */
#include "EventLoop.h"

#include "Base/Io.h"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace heliond {

EventLoop::WatchId EventLoop::watch(int fd, short events, Order order, Handler handler)
{
    // Ids are not reused, so an id left in a running turn cannot reach a newer watch.
    const WatchId id = nextId_++;
    watches_.emplace(id, Watch{fd, events, order, std::make_shared<Handler>(std::move(handler))});
    return id;
}

void EventLoop::setEvents(WatchId id, short events)
{
    if (auto it = watches_.find(id); it != watches_.end()) {
        it->second.events = events;
    }
}

void EventLoop::unwatch(WatchId id)
{
    watches_.erase(id);
}

void EventLoop::run()
{
    stopping_ = false;
    while (!stopping_) {
        runOnce(-1);
    }
}

bool EventLoop::runOnce(int timeoutMilliseconds)
{
    std::vector<std::pair<Order, WatchId>> turn;
    turn.reserve(watches_.size());
    for (const auto& [id, watch] : watches_) {
        turn.emplace_back(watch.order, id);
    }
    // Within one order the lower id, the older watch, goes first.
    std::sort(turn.begin(), turn.end());

    std::vector<pollfd> fds;
    fds.reserve(turn.size());
    for (const auto& [order, id] : turn) {
        const Watch& watch = watches_.at(id);
        // A paused watch still sits in the set (negative descriptors are
        // skipped by poll), so indices match the turn.
        fds.push_back(pollfd{watch.events == 0 ? -1 : watch.fd, watch.events, 0});
    }

    if (base::pollFor(fds.data(), fds.size(), timeoutMilliseconds) < 0) {
        return false;
    }
    for (std::size_t i = 0; i < fds.size() && !stopping_; ++i) {
        if (fds[i].revents == 0) {
            continue;
        }
        const auto it = watches_.find(turn[i].second);
        if (it == watches_.end()) {
            continue;  // ended by an earlier handler of this turn
        }
        // This copy keeps the handler alive while it runs, even if it ends its own watch.
        const std::shared_ptr<Handler> handler = it->second.handler;
        (*handler)(fds[i].revents);
    }
    return true;
}

}  // namespace heliond
