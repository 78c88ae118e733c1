#pragma once

#include <optional>
#include <string>
#include <utility>

namespace kv
{

// Why an input from outside (a document, a file, a typed text) was refused, in words a person reads.
struct Refusal
{
    std::string why;
};

struct Accepted
{
};

// What checking an input from outside gives: the value read from it, or the reason it was refused.
// Nothing of a refused input is kept, so a caller has nothing half-read to apply.
template <typename T = Accepted>
class [[nodiscard]] Checked
{
public:
    Checked(T value) : result(std::move(value)) {}
    Checked(Refusal refusal) : reason(std::move(refusal.why)) {}

    explicit operator bool() const noexcept { return result.has_value(); }
    // Valid only when accepted.
    T& operator*() noexcept { return *result; }
    const T& operator*() const noexcept { return *result; }
    T* operator->() noexcept { return &*result; }
    const T* operator->() const noexcept { return &*result; }
    // Empty when accepted.
    const std::string& why() const noexcept { return reason; }

private:
    std::optional<T> result;
    std::string reason;
};

} // namespace kv
