#pragma once
// What the coordinator holds of the design update checks: the worker of the club site, or a
// stand-in that checks nothing (the packaged self-check's).

namespace lumarest {

class RendererUpdateWorker {
public:
    virtual ~RendererUpdateWorker() = default;

    virtual void start() = 0;
    // Asks for a check now (the window thread's "check" button).
    virtual void request_check() = 0;
    // Stops the worker; false when its thread missed the join limit.
    virtual bool close() = 0;
};

}  // namespace lumarest
