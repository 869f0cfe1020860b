/*
 * The body and a slot for its exception travel in a Job on the caller's stack, which stays valid
 * because the caller joins the thread before returning.
 */
#include "support/small_stack.h"

#include <pthread.h>

#include <exception>
#include <stdexcept>
#include <string>

namespace lumarest::testing {

namespace {

struct Job {
    const std::function<void()>* body;
    std::exception_ptr error;
};

// An exception must not leave a thread's start function, so it is stored for the caller to
// rethrow.
void* run_job(void* argument) {
    auto* job = static_cast<Job*>(argument);
    try {
        (*job->body)();
    } catch (...) {
        job->error = std::current_exception();
    }
    return nullptr;
}

}  // namespace

void run_on_stack(std::size_t bytes, const std::function<void()>& body) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    const int sized = pthread_attr_setstacksize(&attributes, bytes);
    Job job{&body, nullptr};
    pthread_t thread;
    // A rejected stack size skips the start and is reported as an error, so the body never runs on
    // a default-sized stack.
    const int created = sized == 0 ? pthread_create(&thread, &attributes, run_job, &job) : sized;
    pthread_attr_destroy(&attributes);
    if (created != 0) throw std::runtime_error("cannot start a thread: " + std::to_string(created));
    pthread_join(thread, nullptr);
    if (job.error) std::rethrow_exception(job.error);
}

}  // namespace lumarest::testing
