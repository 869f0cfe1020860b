#pragma once
// Which accepted clients of the overlay server are served and which wait, and which served one
// makes room for a newcomer when every place is taken. Bookkeeping on ids and times only: the
// listener starts and ends the connections that it names.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <unordered_map>

namespace lumarest {

class ConnectionAdmission {
public:
    using Id = std::uint64_t;

    // A client that the listening socket accepted and that waits, unread, for a place.
    struct Waiting {
        std::intptr_t socket;
        double accepted;
    };

    // What the listener does next for the waiting clients.
    struct Step {
        enum class Kind {
            idle,   // nothing until a client is accepted or a connection moves on or ends
            start,  // serve `waiting` as connection `id`
            drop,   // end connection `id` to make room; its place is free already
            retry,  // ask again at `at`, when the oldest connection without a head has had its grace
        };
        Kind kind = Kind::idle;
        Id id = 0;
        Waiting waiting{};
        double at = 0;
    };

    explicit ConnectionAdmission(std::size_t max_connections) : max_connections_(max_connections) {}

    void accepted(std::intptr_t socket, double now) { waiting_.push_back({socket, now}); }
    // Whether the listening socket should go on accepting: with as many waiting as may be served, the
    // system's listen queue holds further clients.
    bool accepting() const { return waiting_.size() < max_connections_; }
    const std::deque<Waiting>& waiting() const { return waiting_; }

    // Clients start in the order they were accepted while there is room. With every place taken,
    // the oldest connection without a whole head is dropped once it has had HEAD_GRACE_SECONDS, or
    // when there is none the one that has been draining longest; connections being answered never
    // make room. A connection just started keeps its grace because its head may be on the way, and
    // connections that took each other's places at once would starve everyone.
    Step next(double now);

    // Connection `id` writes its reply: it never makes room.
    void answering(Id id) { place(id, nullptr); }
    // Its reply is out and only a declared body is read away: the client has what it asked for.
    void draining(Id id) { place(id, &draining_); }
    // It has ended, for whatever reason; an id no longer served (one dropped) is ignored.
    void ended(Id id);

private:
    using Queue = std::list<Id>;
    struct Served {
        double started;
        // Where it is listed among those that may make room, if it is.
        Queue* queue = nullptr;
        Queue::iterator at;
    };

    void place(Id id, Queue* queue);
    static void place(Served& served, Id id, Queue* queue);
    Step drop(Queue& queue);

    std::size_t max_connections_;
    std::deque<Waiting> waiting_;
    std::unordered_map<Id, Served> served_;
    // Those that may make room, each in the order connections entered it, so the front has been
    // there longest.
    Queue without_head_;
    Queue draining_;
    Id next_id_ = 1;
};

}  // namespace lumarest
