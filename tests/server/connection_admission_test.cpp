/*
 * Plays scripted timelines against ConnectionAdmission, with times passed in as plain numbers, so
 * no socket is opened and nothing waits. A script is a list of Op values: some report an event,
 * others state what next() or accepting() must answer at that point. Scripts know clients by
 * socket number, while the admission gives out its own id when a client starts, and the loop keeps
 * the mapping. A client can therefore be answering, draining or ended only after its start step.
 */
#include "server/connection_admission.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/server_limits.h"

namespace lumarest {
namespace {

using Kind = ConnectionAdmission::Step::Kind;

// One step of a script; clients are named by their socket number.
struct Op {
    // Fields that a step does not use keep their defaults. The helpers below use designated
    // initialisers, which must follow the order of declaration, so reordering these members breaks
    // them.
    enum class What { accept, next, answering, draining, ended, accepting } what;
    double time = 0;
    std::intptr_t client = 0;
    Kind kind = Kind::idle;  // next: what comes; a start or drop is of `client`
    double retry_at = 0;     // next: a retry's time
    bool accepting = true;   // accepting: what it says
};

Op accept(double time, std::intptr_t client) {
    return {.what = Op::What::accept, .time = time, .client = client};
}
// For idle the client stays 0 and is not compared.
Op next(double time, Kind kind, std::intptr_t client = 0) {
    return {.what = Op::What::next, .time = time, .client = client, .kind = kind};
}
Op retry(double time, double at) {
    return {.what = Op::What::next, .time = time, .kind = Kind::retry, .retry_at = at};
}
Op answering(std::intptr_t client) {
    return {.what = Op::What::answering, .client = client};
}
Op draining(std::intptr_t client) {
    return {.what = Op::What::draining, .client = client};
}
Op ended(std::intptr_t client) {
    return {.what = Op::What::ended, .client = client};
}
Op accepting(bool on) {
    return {.what = Op::What::accepting, .accepting = on};
}

// Taken from the server's own constant, but the scripts also use fixed times, so they need it
// above 0.01 and at most 1: a retry is expected at 0.01 while client 1 is in its grace, and
// another script expects a drop at time 1 of a client started at 0.
constexpr double G = HEAD_GRACE_SECONDS;

TEST(ConnectionAdmission, WhoIsServedAndWhoMakesRoom) {
    const struct {
        const char* name;
        std::size_t places;
        // Making room takes two steps, a drop and then a start. In the grace case with two places,
        // clients 1 and 2 come at 0 and 0.005 and client 3 at 0.01, so next() asks to be called
        // again at G. At G it drops 1, then starts 3. Client 4 must then wait for client 2's
        // grace, until 0.005 + G.
        std::vector<Op> script;
    } cases[] = {
        {"while there is room, clients start in the order they were accepted",
         3,
         {accept(0, 1), accept(0, 2), next(0, Kind::start, 1), next(0, Kind::start, 2), next(0, Kind::idle),
          accept(0, 3), next(0, Kind::start, 3)}},
        {"a place that ends is given to the next client",
         1,
         {accept(0, 1), next(0, Kind::start, 1), answering(1), accept(0, 2), next(0, Kind::idle), ended(1),
          next(0, Kind::start, 2)}},
        {"the oldest without a head is dropped only after its grace, asked again just then",
         2,
         {accept(0, 1), next(0, Kind::start, 1), accept(0.005, 2), next(0.005, Kind::start, 2), accept(0.01, 3),
          retry(0.01, G), next(G, Kind::drop, 1), next(G, Kind::start, 3), accept(G, 4), retry(G, 0.005 + G)}},
        {"a draining one is kept while one without a head is in its grace",
         2,
         {accept(0, 1), next(0, Kind::start, 1), answering(1), draining(1), accept(1, 2), next(1, Kind::start, 2),
          accept(1, 3), retry(1, 1 + G), next(1 + G, Kind::drop, 2), next(1 + G, Kind::start, 3)}},
        {"with none without a head, the one draining longest is dropped, not the oldest",
         2,
         {accept(0, 1), next(0, Kind::start, 1), accept(0, 2), next(0, Kind::start, 2), answering(2), draining(2),
          answering(1), draining(1), accept(5, 3), next(5, Kind::drop, 2), next(5, Kind::start, 3), answering(3),
          accept(5, 4), next(5, Kind::drop, 1), next(5, Kind::start, 4)}},
        {"connections being answered never make room",
         2,
         {accept(0, 1), next(0, Kind::start, 1), answering(1), accept(0, 2), next(0, Kind::start, 2), answering(2),
          accept(9, 3), next(9, Kind::idle), draining(2), next(9, Kind::drop, 2), next(9, Kind::start, 3)}},
        {"a dropped one that then ends frees its place once only",
         1,
         {accept(0, 1), next(0, Kind::start, 1), accept(1, 2), accept(1, 3), next(1, Kind::drop, 1), ended(1),
          next(1, Kind::start, 2), retry(1, 1 + G), ended(1), retry(1, 1 + G)}},
        {"the listening socket pauses while as many wait as may be served",
         2,
         {accept(0, 1), accepting(true), accept(0, 2), accepting(false), next(0, Kind::start, 1), accepting(true),
          accept(0, 3), accepting(false)}},
    };
    for (const auto& c : cases) {
        ConnectionAdmission admission(c.places);
        std::map<std::intptr_t, double> accepted;
        // Entries stay after a client has ended, so a script can report the same end twice and a
        // new id is compared with finished clients' ids too.
        std::map<std::intptr_t, ConnectionAdmission::Id> ids;
        for (std::size_t i = 0; i < c.script.size(); ++i) {
            const Op& op = c.script[i];
            const std::string at = std::string(c.name) + ", step " + std::to_string(i);
            switch (op.what) {
                case Op::What::accept:
                    admission.accepted(op.client, op.time);
                    accepted[op.client] = op.time;
                    break;
                case Op::What::answering:
                    // at() throws for a client that has not started, so a mistake in a script
                    // fails the test instead of passing an invented id.
                    admission.answering(ids.at(op.client));
                    break;
                case Op::What::draining:
                    admission.draining(ids.at(op.client));
                    break;
                case Op::What::ended:
                    admission.ended(ids.at(op.client));
                    break;
                case Op::What::accepting:
                    // Only waiting clients count, not those served. With two places, clients 1 and
                    // 2 waiting pause the socket, starting 1 resumes it, and client 3 joining 2
                    // pauses it again.
                    EXPECT_EQ(admission.accepting(), op.accepting) << at;
                    break;
                case Op::What::next: {
                    const ConnectionAdmission::Step step = admission.next(op.time);
                    // Fatal, because the later steps build on this one; it leaves the whole test,
                    // so the remaining cases are not run either.
                    ASSERT_EQ(step.kind, op.kind) << at;
                    if (op.kind == Kind::start) {
                        EXPECT_EQ(step.waiting.socket, op.client) << at;
                        // The accept time must come back unchanged with the socket.
                        EXPECT_EQ(step.waiting.accepted, accepted.at(op.client)) << at;
                        // emplace() reports false when the client already has an id, which catches
                        // a client started twice.
                        EXPECT_TRUE(ids.emplace(op.client, step.id).second) << at;
                        for (const auto& [client, id] : ids) {
                            if (client != op.client) {
                                EXPECT_NE(id, step.id) << at << ": an id given twice";
                            }
                        }
                    }
                    if (op.kind == Kind::drop) {
                        EXPECT_EQ(step.id, ids.at(op.client)) << at;
                    }
                    if (op.kind == Kind::retry) {
                        // The expected time may be a sum such as 0.005 + G, so a few units of
                        // rounding are allowed.
                        EXPECT_DOUBLE_EQ(step.at, op.retry_at) << at;
                    }
                    break;
                }
            }
        }
    }
}

}  // namespace
}  // namespace lumarest
