// The one way a step of the program fails: it gives either its value or the
// reason it could not, a short text for the user ("file is truncated").
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace ddm2it {

// Why a step failed.
struct failure {
    std::string reason;
    // The system's error number (errno) when a system call failed, else 0:
    // for a caller that deals with some of those failures itself.
    int error_number = 0;
};

inline failure fail(std::string reason) {
    return failure{std::move(reason), 0};
}

// The words for an error number (errno), as the Linux C library prints them
// ("No such file or directory"), on every system: the system side of the
// program (system/) defines it.
const char* error_text(int error_number);

// A system call's failure, given `error_number` (errno); its reason is the
// words for it.
inline failure system_failure(int error_number) {
    return failure{error_text(error_number), error_number};
}

// A value, or the failure that stood in its way.
template <typename T>
class [[nodiscard]] result {
  public:
    result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    result(failure why) : state_(std::in_place_index<1>, std::move(why)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // Only for a failed result.
    const std::string& reason() const { return std::get<1>(state_).reason; }
    failure& error() { return std::get<1>(state_); }
    const failure& error() const { return std::get<1>(state_); }

  private:
    std::variant<T, failure> state_;
};

// A step that gives nothing but success or its failure: checks, writes.
template <>
class [[nodiscard]] result<void> {
  public:
    result() = default;
    result(failure why) : failed_(true), why_(std::move(why)) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }

    // Only for a failed result.
    const std::string& reason() const { return why_.reason; }
    failure& error() { return why_; }
    const failure& error() const { return why_; }

  private:
    bool failed_ = false;
    failure why_;
};

using checked = result<void>;

}  // namespace ddm2it
