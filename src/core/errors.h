#pragma once
// The error kinds of the program. Callers decide by kind; `what()` is an operator text or a short code.

#include <stdexcept>
#include <string>

#include "core/http_headers.h"

namespace lumarest {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bad input or data: a port, a selection, a manifest, a file.
class ValueError : public Error {
public:
    using Error::Error;
};

// A JSON text that does not parse or nests too deeply; `detail` is the parser's own message.
class JsonSyntaxError : public ValueError {
public:
    explicit JsonSyntaxError(std::string parser_message)
        : ValueError("invalid_json"), detail(std::move(parser_message)) {}
    std::string detail;
};

// An operation refused, not confirmed or not possible in the present state.
class RuntimeError : public Error {
public:
    using Error::Error;
};

// OBS refused a request.
class ObsRequestError : public RuntimeError {
public:
    ObsRequestError(const std::string& message, std::string type, int status_code, std::string resource_name)
        : RuntimeError(message), request_type(std::move(type)), code(status_code), resource(std::move(resource_name)) {}
    std::string request_type;
    int code;
    std::string resource;
};

// A backend request given up because its generation changed or the transport closed.
class RequestCancelled : public RuntimeError {
public:
    using RuntimeError::RuntimeError;
};

// An automatic design update put off until it is safe.
class AutoDeferred : public RuntimeError {
public:
    using RuntimeError::RuntimeError;
};

// The peer cannot be reached or the transport failed.
class ConnectionError : public Error {
public:
    using Error::Error;
};

class ObsUnavailable : public ConnectionError {
public:
    using ConnectionError::ConnectionError;
};

class TimeoutError : public Error {
public:
    using Error::Error;
};

// A stopped download or wait.
class InterruptedError : public Error {
public:
    using Error::Error;
};

// A file-system failure that is not a std::filesystem::filesystem_error.
class FileSystemError : public Error {
public:
    using Error::Error;
};

// A backend answer outside 200..299.
class HttpStatusError : public Error {
public:
    HttpStatusError(const std::string& message, int status, HttpHeaders reply_headers)
        : Error(message), code(status), headers(std::move(reply_headers)) {}
    int code;
    HttpHeaders headers;
};

}  // namespace lumarest
