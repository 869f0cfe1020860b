#pragma once
// Reads the backend's connection-state answers: which game state records are taken (a record older
// than the last one of the same game is not), the public overlay state each answer makes, what the
// control session gets, and the operator's status text; and makes the held state safe when contact
// is lost or the device is refused. Holds the last public state, the last version and whether the
// device is refused; no thread, no transport, no callbacks. Not thread-safe: its owner guards it.

#include <string>

#include "core/json_text.h"

namespace lumarest {

// A fresh game state taken; also what a pairing approved for one game says.
inline constexpr const char* GAME_CONNECTED = "Игра подключена";

class ConnectionReader {
public:
    // What an answer asks of the session.
    struct Reading {
        enum class Kind {
            taken,     // a game state record or a waiting answer: publish, hand on, renew contact, say
            ignored,   // a record older than the last one of its game: nothing at all
            unusable,  // as `invalidate` without preserving roles (hand on null, publish), then say;
                       // contact is not renewed
        };
        Kind kind = Kind::ignored;
        json state;            // the public state, now held; null when ignored
        json record;           // for the control session; null when it must not act on game data
        long long rtt_ms = 0;  // handed on with `record` (0 with null)
        std::string status;    // the operator text; empty when ignored
    };

    // What making the held state safe asks of the session.
    struct Invalidation {
        json state;                  // the public state, now held
        bool first_refusal = false;  // the first refusal since an accepted answer: tell the coordinator
    };

    // `origin` is the backend origin without a trailing "/", the base of overlay URLs. The held state
    // starts as the session's first state.
    explicit ConnectionReader(std::string origin);

    // Takes a connection-state envelope. Fails with ValueError for a record without `gameId`,
    // `broadcastVersion` or a cue, a `presentationRevision` that is not a number, a waiting answer
    // without `serverNowMs`, and the projection's errors; nothing is changed then.
    Reading accept_connection(const json& envelope, long long rtt_ms);
    // Takes a game state record; `controls_available` false shows it stale and hands on nothing.
    Reading accept(const json& record, long long rtt_ms, bool controls_available = true);

    // A refusal by the backend (`revoked`) or an unusable answer (`preserve_roles` false) hides the
    // roles; otherwise they are kept and the state shows contact lost.
    Invalidation invalidate(bool revoked, bool preserve_roles);

    // After a re-pair: `placeholder` is held and any version of any game is taken next.
    void start_over(json placeholder);

    // The text after a failed attempt: the refusal's, or "no connection" with the roles kept or
    // hidden and the back-off delay rounded up to whole seconds.
    std::string failure_text(bool refused, double delay_seconds) const;
    // The text once the contact limit has passed without a usable answer.
    std::string contact_lost_text() const;

    const json& last_public() const { return last_public_; }
    bool access_revoked() const { return access_revoked_; }

private:
    // (broadcastVersion, presentationRevision), ordered by the first, then the second.
    struct Version {
        long long broadcast = -1;
        double presentation = -1;
        bool operator<(const Version& other) const {
            return broadcast != other.broadcast ? broadcast < other.broadcast : presentation < other.presentation;
        }
    };

    std::string roles_text() const;

    std::string origin_;
    json last_public_;
    bool access_revoked_ = false;
    Version last_version_;
};

}  // namespace lumarest
