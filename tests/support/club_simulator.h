#pragma once
// The club simulator of tools/club-simulator, started for one test on a free loopback port and
// stopped by its own PID.
//
//   ClubSimulator club({"--approve-after", "0.3"});
//   transport = BackendTransport(club.origin(), ...);

#include <memory>
#include <string>
#include <vector>

#include <QProcess>

#include "core/json_text.h"
#include "support/temp_dir.h"

namespace lumarest::testing {

class ClubSimulator {
public:
    // Starts the simulator with `arguments` (besides the port options) and returns once it
    // answers. Fails with std::runtime_error when it does not within 30 s.
    explicit ClubSimulator(const std::vector<std::string>& arguments = {});
    ~ClubSimulator();
    ClubSimulator(const ClubSimulator&) = delete;
    ClubSimulator& operator=(const ClubSimulator&) = delete;

    // "http://127.0.0.1:PORT"
    const std::string& origin() const { return origin_; }
    // Sends a simulator command (e.g. "stall", "ok", "approve", "covers redirect").
    void command(const std::string& text);
    // What /_sim/status answers: the game, the faults, the cover addresses of the design
    // ("covers") and every cover request so far with its "path", "accept" and "authorization"
    // ("coverRequests").
    json status();
    // The address of the "standby" or "night" cover that the club's design names now.
    std::string cover(const std::string& name);
    void stop();

private:
    // One request on a connection of its own; the answer's body.
    std::string exchange(const std::string& method, const std::string& path, const std::string& body);

    TempDir work_;
    QProcess process_;
    std::string origin_;
};

// The digest that the simulator's cover address is named after (".../{sha256}.jpg").
std::string cover_digest(const std::string& address);

}  // namespace lumarest::testing
