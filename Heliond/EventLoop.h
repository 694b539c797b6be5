#pragma once

// The daemon's one thread of work: a poll loop over the descriptors it
// watches. Every handler runs on the loop's thread, one at a time, so the
// daemon's state needs no lock. Within one turn, ready descriptors are served
// by their order: the child's output before its exit (so that its last bytes
// count) and both before any request (so that output that arrived before a
// request is taken in before the request is answered), and the connections
// already served before new ones are taken (so that a flood of new
// connections delays an established client's request by no more than one
// turn's bounded accept work).

#include <poll.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace heliond {

class EventLoop {
public:
    using WatchId = std::uint64_t;
    using Handler = std::function<void(short revents)>;

    enum class Order : int { childOutput = 0, childExit = 1, signals = 2, connection = 3, listener = 4 };

    EventLoop() = default;
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Calls the handler with the poll events whenever the descriptor is ready
    // for one of the events (errors and hang-ups are always reported). The
    // descriptor stays the caller's.
    WatchId watch(int fd, short events, Order order, Handler handler);
    // Changes the events a watch waits for; zero pauses it.
    void setEvents(WatchId id, short events);
    // Ends a watch; its handler is not called again, not even later in the
    // turn that is running. Unknown ids are ignored.
    void unwatch(WatchId id);
    bool isWatching(WatchId id) const { return watches_.contains(id); }
    std::size_t watchCount() const { return watches_.size(); }

    // Serves the watches until stop() is called from a handler.
    void run();
    void stop() { stopping_ = true; }

    // Serves one turn: waits at most the timeout (-1: no limit) for a ready
    // descriptor and runs the handlers of those ready. False when poll failed.
    bool runOnce(int timeoutMilliseconds);

private:
    struct Watch {
        int fd;
        short events;
        Order order;
        std::shared_ptr<Handler> handler;
    };

    std::map<WatchId, Watch> watches_;
    WatchId nextId_ = 1;
    bool stopping_ = false;
};

}  // namespace heliond
